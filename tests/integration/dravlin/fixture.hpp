// A stand-in core shared by a suite, a runtime, and a client state for either transport.
#pragma once

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "base/runtime.hpp"
#include "dravlin/client/operations.hpp"
#include "dravlin/client/rest.hpp"
#include "dravlin/client/state.hpp"
#include "dravlin/client/streams.hpp"
#include "support/standin_core.hpp"

namespace dravlin::it {

using mihomo::Protocol;
using Json = nlohmann::ordered_json;

inline const std::string kSecret = "s3cret";

class CoreApiTest : public ::testing::TestWithParam<Protocol> {
  protected:
    static void SetUpTestSuite() {
        core_ = new tw_test::StandinCore(tw_test::StandinCore::Options{true, true, kSecret});
    }
    static void TearDownTestSuite() {
        delete core_;
        core_ = nullptr;
    }
    void SetUp() override {
        core().reset();
        state_ = make_state(GetParam());
    }
    void TearDown() override {
        if (state_) mihomo::clear_all_ws_connections(*state_);
    }

    static tw_test::StandinCore& core() { return *core_; }
    mihomo::Mihomo& state() { return *state_; }
    std::shared_ptr<mihomo::Mihomo> state_ptr() { return state_; }
    bool tcp() const { return GetParam() == Protocol::Http; }

    std::shared_ptr<mihomo::Mihomo> make_state(Protocol p) {
        mihomo::ControllerSettings s;
        s.protocol = p;
        s.socket_path = core().socket_path();
        s.external_host = "127.0.0.1";
        s.external_port = core().tcp_port();
        s.secret = kSecret;  // must never travel over the local socket
        s.client = *mihomo::build_http_client(p, s.socket_path);
        return mihomo::create_state(std::move(s), rt_.executor());
    }

    template <class T>
    T run(boost::asio::awaitable<T> a) {
        return start(std::move(a)).get();
    }
    template <class T>
    std::future<T> start(boost::asio::awaitable<T> a) {
        return boost::asio::co_spawn(rt_.executor(), std::move(a), boost::asio::use_future);
    }

    // The requests the core recorded, without the control traffic.
    Json requests() { return core().requests(); }

    base::Runtime rt_{2};
    std::shared_ptr<mihomo::Mihomo> state_;
    static inline tw_test::StandinCore* core_ = nullptr;
};

// Polls a condition that other threads make true; gives up after ten seconds.
template <class F>
bool eventually(F f) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        if (f()) return true;
        std::this_thread::yield();
    }
    return f();
}

inline std::string header_of(const Json& record, const std::string& name) {
    for (auto& h : record["headers"]) {
        if (h[0].get<std::string>() == name) return h[1];
    }
    return "<absent>";
}

inline std::vector<std::string> header_names(const Json& record) {
    std::vector<std::string> out;
    for (auto& h : record["headers"]) out.push_back(h[0]);
    return out;
}

inline std::string transport_name(const ::testing::TestParamInfo<Protocol>& info) {
    return info.param == Protocol::Http ? "Tcp" : "LocalSocket";
}

}  // namespace dravlin::it

// A channel the page opened with a call: what the command sends on it goes to the page's
// connection as channel messages, cut into parts when long.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "shell/ipc.hpp"

namespace shell {

struct WsSession;

struct ChannelState final : ipc::ChannelSink {
    std::uint64_t channel_id = 0;
    std::weak_ptr<WsSession> session;
    mutable std::mutex mutex;
    bool is_dropped = false;
    std::vector<std::function<void()>> drop_handlers;
    std::atomic<std::size_t> unsent_bound = 0;

    std::uint64_t id() const override { return channel_id; }
    void bound_unsent(std::size_t messages) override { unsent_bound = messages; }
    bool send(const Json& message) override;
    bool send_text(std::string_view json) override;
    // Null once the channel is dropped or its page connection is gone.
    std::shared_ptr<WsSession> live_session() const;
    void send_framed(WsSession& live, std::string_view json) const;
    bool dropped() const override {
        std::lock_guard lock(mutex);
        return is_dropped;
    }
    void on_drop(std::function<void()> fn) override;
    void drop();
};

}  // namespace shell

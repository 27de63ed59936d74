// An operating-system proxy setting kept in memory, for tests that must not touch the
// desktop's: it records the writes and fails the ones a test asks it to.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "netveil/windows.hpp"

namespace tw_test {

class MemoryProxyBackend final : public netveil::windows::Backend {
  public:
    std::string name() const override { return "memory"; }

    base::Result<netveil::Zuzudodu> get_system_proxy() override {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        held_.wait(lock, [&] { return !holding_; });
        reads_.push_back("get_system_proxy");
        changed_.notify_all();
        if (auto e = failure("get_system_proxy")) return base::fail(*e);
        auto z = zuzudodu_;
        z.bypass = netveil::stored_bypass(z.bypass);
        return z;
    }
    base::Result<netveil::Autoproxy> get_auto_proxy() override {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        held_.wait(lock, [&] { return !holding_; });
        reads_.push_back("get_auto_proxy");
        changed_.notify_all();
        if (auto e = failure("get_auto_proxy")) return base::fail(*e);
        return autoproxy_;
    }
    base::Status set_system_proxy(const netveil::Zuzudodu& z) override {
        std::lock_guard lock(mutex_);
        writes_.push_back("set_system_proxy " + netveil::debug_form(z));
        changed_.notify_all();
        if (auto e = failure("set_system_proxy")) return base::fail(*e);
        zuzudodu_ = z;
        zuzudodu_.enable = true;
        autoproxy_.enable = false;
        return {};
    }
    base::Status set_auto_proxy(std::string_view url) override {
        std::lock_guard lock(mutex_);
        writes_.push_back("set_auto_proxy " + std::string(url));
        changed_.notify_all();
        if (auto e = failure("set_auto_proxy")) return base::fail(*e);
        autoproxy_ = {std::string(url), true};
        zuzudodu_.enable = false;
        return {};
    }
    base::Status reset_proxy() override {
        std::lock_guard lock(mutex_);
        writes_.push_back("reset_proxy");
        changed_.notify_all();
        if (auto e = failure("reset_proxy")) return base::fail(*e);
        zuzudodu_.enable = false;
        autoproxy_.enable = false;
        return {};
    }

    // Every later call of `operation` fails with `error` (an empty name: every write).
    void fail(std::string operation, base::Error error) {
        std::lock_guard lock(mutex_);
        failures_.push_back({std::move(operation), std::move(error)});
    }
    // Reads wait until released: a guard check stays busy in the middle.
    void hold_reads() {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }
    void release_reads() {
        std::lock_guard lock(mutex_);
        holding_ = false;
        held_.notify_all();
    }
    // Reads that have begun, held ones included.
    std::size_t waiting_reads() const {
        std::lock_guard lock(mutex_);
        return waiting_;
    }
    void heal() {
        std::lock_guard lock(mutex_);
        failures_.clear();
    }
    // As if another program changed the setting.
    void put(netveil::Zuzudodu z, netveil::Autoproxy a) {
        std::lock_guard lock(mutex_);
        zuzudodu_ = std::move(z);
        autoproxy_ = std::move(a);
    }
    netveil::Zuzudodu zuzudodu() const {
        std::lock_guard lock(mutex_);
        return zuzudodu_;
    }
    netveil::Autoproxy autoproxy() const {
        std::lock_guard lock(mutex_);
        return autoproxy_;
    }
    std::vector<std::string> writes() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }
    std::size_t reads() const {
        std::lock_guard lock(mutex_);
        return reads_.size();
    }
    // Blocks until the reads (writes) reach `n`; false when that takes longer than a test
    // could ever need.
    bool wait_reads(std::size_t n) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20),
                                 [&] { return reads_.size() >= n; });
    }
    bool wait_waiting_reads(std::size_t n) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return waiting_ >= n; });
    }
    bool wait_writes(std::size_t n) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20),
                                 [&] { return writes_.size() >= n; });
    }
    void clear_log() {
        std::lock_guard lock(mutex_);
        writes_.clear();
        reads_.clear();
    }

  private:
    std::optional<base::Error> failure(std::string_view operation) const {
        const bool write = operation.rfind("set_", 0) == 0 || operation == "reset_proxy";
        for (const auto& [name, error] : failures_)
            if (name == operation || (name.empty() && write)) return error;
        return std::nullopt;
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::condition_variable held_;
    bool holding_ = false;
    std::size_t waiting_ = 0;
    netveil::Zuzudodu zuzudodu_;
    netveil::Autoproxy autoproxy_;
    std::vector<std::string> writes_;
    std::vector<std::string> reads_;
    std::vector<std::pair<std::string, base::Error>> failures_;
};

// The desktop's proxy store as a hung settings service is: from hang() on, no call comes
// back until the test lets them.
class HungProxyBackend final : public netveil::windows::Backend {
  public:
    std::string name() const override { return "hung"; }
    base::Result<netveil::Zuzudodu> get_system_proxy() override {
        wait_while_hung();
        return inner_.get_system_proxy();
    }
    base::Result<netveil::Autoproxy> get_auto_proxy() override {
        wait_while_hung();
        return inner_.get_auto_proxy();
    }
    base::Status set_system_proxy(const netveil::Zuzudodu& z) override {
        wait_while_hung();
        return inner_.set_system_proxy(z);
    }
    base::Status set_auto_proxy(std::string_view url) override {
        wait_while_hung();
        return inner_.set_auto_proxy(url);
    }
    base::Status reset_proxy() override {
        wait_while_hung();
        return inner_.reset_proxy();
    }
    void hang() {
        std::lock_guard l(mutex_);
        hung_ = true;
    }
    void answer_again() {
        std::lock_guard l(mutex_);
        hung_ = false;
        changed_.notify_all();
    }
    int unanswered() const {
        std::lock_guard l(mutex_);
        return waiting_;
    }

  private:
    void wait_while_hung() {
        std::unique_lock l(mutex_);
        ++waiting_;
        changed_.wait(l, [&] { return !hung_; });
        --waiting_;
    }
    MemoryProxyBackend inner_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool hung_ = false;
    int waiting_ = 0;
};

}  // namespace tw_test

// Test doubles of the interfaces through which modules reach their surroundings, and the
// neutral set every test program of the application starts with (installed by the test
// main): a test replaces one for its own scope with base::ScopedInstall.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/seam.hpp"
#include "cmd/profile.hpp"
#include "config/announce.hpp"
#include "config/chain.hpp"
#include "config/core_api.hpp"
#include "feat/profile.hpp"
#include "utils/dirs.hpp"
#include "utils/network.hpp"
#include "utils/yaml_transform.hpp"

namespace tw_test {

// A function a test sets (and may set again) while other threads call it.
template <class Sig>
class Slot {
  public:
    Slot& operator=(std::function<Sig> f) {
        std::lock_guard lock(mutex_);
        fn_ = std::move(f);
        return *this;
    }
    std::function<Sig> get() const {
        std::lock_guard lock(mutex_);
        return fn_;
    }

  private:
    mutable std::mutex mutex_;
    std::function<Sig> fn_;
};

// One notice as the interface would get it.
struct Notice {
    std::string status;
    std::string message;
    bool operator==(const Notice&) const = default;
};

// Keeps every notice; thread-safe.
class NoticeLog {
  public:
    void add(std::string_view status, std::string message) {
        std::lock_guard lock(mutex_);
        notices_.push_back({std::string(status), std::move(message)});
    }
    std::vector<Notice> notices() const {
        std::lock_guard lock(mutex_);
        return notices_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        notices_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Notice> notices_;
};

struct RecordedYamlNotices final : utils::help::Notices, NoticeLog {
    void notice_message(std::string_view status, std::string message) override { add(status, std::move(message)); }
};

struct FakeProxySources final : utils::network::ProxySources {
    std::function<std::uint16_t()> mixed = [] { return std::uint16_t{7897}; };
    std::function<base::Result<utils::network::SystemProxy>()> system = [] {
        return base::Result<utils::network::SystemProxy>(base::fail("no proxy store"));
    };
    boost::asio::awaitable<std::uint16_t> mixed_port() override { co_return mixed(); }
    base::Result<utils::network::SystemProxy> system_proxy() override { return system(); }
};

struct FakeCoreRunMode final : utils::dirs::CoreRunMode {
    bool service = false;
    bool through_service() const override { return service; }
};

// ---- config ----

// Installed while it lives; an unset function does nothing (the tray update succeeds).
class TestAnnouncer final : public config::announce::Announcer {
  public:
    Slot<void(std::string_view status, std::string message)> notice;
    Slot<void(config::announce::RefreshKind)> refresh;
    Slot<boost::asio::awaitable<base::Status>()> tray;

    void notice_message(std::string_view status, std::string message) override {
        if (auto f = notice.get()) f(status, std::move(message));
    }
    void queue_refresh(config::announce::RefreshKind kind) override {
        if (auto f = refresh.get()) f(kind);
    }
    boost::asio::awaitable<base::Status> update_tray_menu() override {
        auto f = tray.get();
        if (f) co_return co_await f();
        co_return base::Status{};
    }

  private:
    base::ScopedInstall<config::announce::Announcer> installed_{config::announce::announcer, *this};
};

// Installed while it lives: the enhancement stage is the test's function (failing when
// unset), the tunnel check does nothing unless set, and the path relocation is the real one.
class TestStages final : public config::chain::Stages {
  public:
    Slot<boost::asio::awaitable<base::Result<config::chain::ChainOutput>>(config::profiles::IProfiles)> enhance_fn;
    Slot<void(base::YamlMapping&)> check_fn;

    boost::asio::awaitable<base::Result<config::chain::ChainOutput>> enhance(config::profiles::IProfiles p) override;
    base::Status relocate_provider_paths(base::YamlMapping& config, const std::filesystem::path& root) override;
    void check_tunnels(base::YamlMapping& config) override {
        if (auto f = check_fn.get()) f(config);
    }

  private:
    base::ScopedInstall<config::chain::Stages> installed_{config::chain::stages, *this};
};

// The core-API client a test hands out (none unless set).
class TestCoreApi final : public config::core_api::Client {
  public:
    Slot<std::shared_ptr<dravlin::mihomo::Mihomo>()> state;
    std::shared_ptr<dravlin::mihomo::Mihomo> mihomo() override {
        auto f = state.get();
        return f ? f() : nullptr;
    }

  private:
    base::ScopedInstall<config::core_api::Client> installed_{config::core_api::client, *this};
};

// ---- feat ----

// Installed while it lives; an unset operation fails.
class TestCoreApply final : public feat::profile::CoreApply {
  public:
    Slot<boost::asio::awaitable<base::Result<core::validate::ValidationOutcome>>(bool force)> with_force;
    Slot<boost::asio::awaitable<base::Result<feat::profile::ProfilesUpdateOutcome>>(config::profiles::IProfiles next,
                                                                                    config::profiles::IProfiles previous)>
        forced_with_profiles;

    boost::asio::awaitable<base::Result<core::validate::ValidationOutcome>> update_config_with_force(bool force) override;
    boost::asio::awaitable<base::Result<feat::profile::ProfilesUpdateOutcome>> update_config_forced_with_profiles(
        config::profiles::IProfiles next, config::profiles::IProfiles previous) override;

  private:
    base::ScopedInstall<feat::profile::CoreApply> installed_{feat::profile::core_apply, *this};
};

// ---- cmd ----

// Counts timer refreshes and keeps the events (name, payload) of the profile commands.
class RecordingProfileMediator final : public cmd::profile::Mediator {
  public:
    boost::asio::awaitable<void> refresh_timer() override {
        std::lock_guard lock(mutex_);
        ++timer_refreshes_;
        co_return;
    }
    void send_event(std::string event, std::string payload) override {
        {
            std::lock_guard lock(mutex_);
            events_.emplace_back(std::move(event), std::move(payload));
        }
        cv_.notify_all();
    }
    // The events once there are at least `n` (or after 10 s).
    std::vector<std::pair<std::string, std::string>> wait_for_events(std::size_t n) const {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(10), [&] { return events_.size() >= n; });
        return events_;
    }
    int timer_refreshes() const {
        std::lock_guard lock(mutex_);
        return timer_refreshes_;
    }
    std::vector<std::pair<std::string, std::string>> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
        timer_refreshes_ = 0;
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    int timer_refreshes_ = 0;
    std::vector<std::pair<std::string, std::string>> events_;
    base::ScopedInstall<cmd::profile::Mediator> installed_{cmd::profile::mediator, *this};
};

// Installs the neutral doubles: nothing is sent anywhere, the core runs as a sidecar on the
// default mixed port, there is no system proxy and no core-API client, and runtime
// generation runs the application's real stages.
void install_neutral_neighbours();

}  // namespace tw_test

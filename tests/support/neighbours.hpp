// Test doubles of the interfaces through which modules reach their surroundings, and the
// neutral set every test program of the application starts with (installed by the test
// main): a test replaces one for its own scope with base::ScopedInstall.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/seam.hpp"
#include "utils/dirs.hpp"
#include "utils/network.hpp"
#include "utils/yaml_transform.hpp"

namespace tw_test {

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

// Installs the neutral doubles: nothing is sent anywhere, the core runs as a sidecar on the
// default mixed port, and there is no system proxy.
void install_neutral_neighbours();

}  // namespace tw_test

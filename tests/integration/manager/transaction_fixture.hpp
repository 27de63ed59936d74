// The manager tests' fixture over the real configuration object and transaction, shared by
// the settings tests and the system-proxy tests.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "cmd/pelmar.hpp"
#include "cmd/ruruv.hpp"
#include "cmd/system.hpp"
#include "config/announce.hpp"
#include "config/config.hpp"
#include "config/profiles.hpp"
#include "core/autostart.hpp"
#include "core/manager/config.hpp"
#include "core/manager/lifecycle.hpp"
#include "core/notify/desktop.hpp"
#include "core/notify/handle.hpp"
#include "core/notify/notification.hpp"
#include "core/port.hpp"
#include "feat/proxy.hpp"
#include "fixture.hpp"
#include "i18n/i18n.hpp"
#include "logging/log.hpp"
#include "netveil/windows.hpp"
#include "shell/plugins/autostart.hpp"
#include "support/async.hpp"
#include "support/log_capture.hpp"
#include "support/neighbours.hpp"
#include "support/own_config.hpp"
#include "support/ports.hpp"
#include "support/system_proxy.hpp"
#include "support/temp_home.hpp"

namespace manager_test {
namespace cc = config::config;
using config::pelmar::IPelmar;

inline bool listening(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// The real configuration object and transaction; the runtime configuration is the core
// settings template as it stands (so a patched key reaches the core) plus the TUN switch.
class TransactionTest : public ManagerTest {
  protected:
    // On the manager the set-up builds.
    std::optional<cmd::pelmar::Transaction> settings_transaction_;
    std::optional<cmd::pelmar::Context> settings_commands_;
    std::optional<cmd::ruruv::Context> core_commands_;

    void SetUp() override {
        ManagerTest::SetUp();
        if (IsSkipped()) return;
        tw_test::renew_config();
        // On the object the renewal built.
        settings_transaction_.emplace(effects());
        settings_commands_.emplace(*settings_transaction_, tw_test::own_config());
        core_commands_.emplace(validator(), effects(), desktop_shell());
        chain_.emplace();
        chain_->enhance_fn =
            [](enhance::ChainInputs) -> boost::asio::awaitable<base::Result<enhance::ChainResult>> {
            auto templ = (co_await tw_test::own_config().ruruv()).latest();
            auto settings = (co_await tw_test::own_config().pelmar()).latest();
            enhance::ChainResult out;
            out.config = static_cast<const base::YamlMapping&>(*templ);
            base::YamlMapping tun;
            tun.insert(base::YamlValue("enable"),
                       base::YamlValue(settings->enable_tun_mode.value_or(false)));
            out.config.insert(base::YamlValue("tun"), base::YamlValue(std::move(tun)));
            co_return out;
        };
        announcer_.emplace();
        auto shared = events_;
        announcer_->refresh = [shared](config::announce::RefreshKind k) {
            std::lock_guard l(shared->mutex);
            shared->refreshes.push_back(static_cast<int>(k));
        };
        announcer_->notice = [shared](std::string_view status, std::string message) {
            std::lock_guard l(shared->mutex);
            shared->notices.emplace_back(status);
            shared->messages.push_back(std::move(message));
        };
        port_ = tw_test::free_loopback_port();
        home_->write("config.yaml", fmt::format("mixed-port: {}\nmode: rule\n", port_));
    }
    void TearDown() override {
        ManagerTest::TearDown();
        chain_.reset();
        announcer_.reset();
    }

    void start_core() { ASSERT_TRUE(tw_test::start_generated_core(manager())); }
    std::vector<int> refreshes() {
        std::lock_guard l(events_->mutex);
        return events_->refreshes;
    }
    std::vector<std::string> notices() {
        std::lock_guard l(events_->mutex);
        return events_->notices;
    }
    // The notices' messages, in the order of `notices`.
    std::vector<std::string> notice_messages() {
        std::lock_guard l(events_->mutex);
        return events_->messages;
    }
    void clear_events() {
        std::lock_guard l(events_->mutex);
        events_->refreshes.clear();
        events_->notices.clear();
        events_->messages.clear();
    }
    static base::YamlMapping mapping(std::string_view yaml) {
        auto v = base::yaml::parse(yaml);
        return v && v->as_mapping() ? *v->as_mapping() : base::YamlMapping{};
    }
    std::expected<void, cmd::CommandFailure> patch(IPelmar p) {
        return tw_test::block_on(
            cmd::pelmar::patch_pelmar_config(*settings_commands_, std::move(p)));
    }
    std::expected<void, cmd::CommandFailure> patch_ruruv(std::string_view yaml) {
        return tw_test::block_on(cmd::ruruv::patch_ruruv_config(*core_commands_, mapping(yaml)));
    }

    struct Events {
        std::mutex mutex;
        std::vector<int> refreshes;
        std::vector<std::string> notices;
        std::vector<std::string> messages;
    };
    std::shared_ptr<Events> events_ = std::make_shared<Events>();
    std::optional<tw_test::TestChain> chain_;
    std::optional<tw_test::TestAnnouncer> announcer_;
    std::uint16_t port_ = 0;
};

}  // namespace manager_test

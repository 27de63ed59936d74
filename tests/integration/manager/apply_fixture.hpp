// The core manager against the stand-in core with the real global configuration object
// and runtime generation: the fixture of the apply tests and of the command tests.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <thread>

#include "config/announce.hpp"
#include "config/config.hpp"
#include "config/profiles.hpp"
#include "core/manager/config.hpp"
#include "core/manager/lifecycle.hpp"
#include "core/manager/record.hpp"
#include "core/manager/startup.hpp"
#include "core/port.hpp"
#include "core/runstate/state.hpp"
#include "feat/listener.hpp"
#include "fixture.hpp"
#include "generate/runtime.hpp"
#include "support/log_capture.hpp"
#include "support/neighbours.hpp"
#include "support/own_config.hpp"
#include "support/ports.hpp"

namespace manager_test {

namespace cc = config::config;
namespace mc = core::manager::config;
using core::manager::CoreManager;
using core::manager::RunningMode;
using core::validate::ValidationOutcome;
using Status = ValidationOutcome::Status;
using tw_test::free_loopback_port;
inline std::uint16_t free_port() {
    return free_loopback_port();
}

// Another program listening on 127.0.0.1. Bound as servers bind (SO_REUSEADDR): a port an
// earlier test's server closed can still have connections in TIME_WAIT, which a plain bind
// counts as in use although nothing listens there.
struct Occupied {
    int fd = -1;
    explicit Occupied(std::uint16_t port) : fd(tw_test::loopback_listener(port)) {
        EXPECT_GE(fd, 0) << "port " << port << " is taken";
    }
    ~Occupied() {
        if (fd >= 0) ::close(fd);
    }
};

// The real global configuration object and runtime generation, with a chain that gives
// the template's mixed port plus the extra keys the test chooses.
class ApplyTest : public ManagerTest {
  protected:
    void SetUp() override {
        ManagerTest::SetUp();
        if (IsSkipped()) return;
        tw_test::renew_config();
        auto extras = extras_;
        chain_.emplace();
        chain_->enhance_fn = [extras](enhance::ChainInputs in)
            -> boost::asio::awaitable<base::Result<enhance::ChainResult>> {
            std::string fail_with;
            {
                std::lock_guard l(extras->mutex);
                fail_with = extras->fail_with;
            }
            if (!fail_with.empty()) co_return base::fail(std::move(fail_with));
            auto ruruv = co_await tw_test::own_config().ruruv();
            auto templ = ruruv.latest();
            const auto port = config::ruruv::read_port(*templ, "mixed-port", 7897);
            std::string text = fmt::format("mode: rule\nmixed-port: {}\n", port);
            {
                std::lock_guard l(extras->mutex);
                text += extras->all;
                if (auto it = extras->by_port.find(port); it != extras->by_port.end())
                    text += it->second;
                if (in.profiles.current) {
                    text += "x-standin-profile: " + *in.profiles.current + "\n";
                    if (auto it = extras->by_profile.find(*in.profiles.current);
                        it != extras->by_profile.end()) {
                        text += it->second;
                    }
                }
            }
            auto parsed = base::yaml::parse(text);
            if (!parsed) co_return std::unexpected(parsed.error());
            enhance::ChainResult out;
            out.config = *parsed->as_mapping();
            co_return out;
        };
        announcer_.emplace();
        announcer_->refresh = [extras](config::announce::RefreshKind k) {
            std::lock_guard l(extras->mutex);
            extras->refreshes.push_back(static_cast<int>(k));
        };
        announcer_->notice = [extras](std::string_view status, std::string message) {
            std::lock_guard l(extras->mutex);
            extras->notices.emplace_back(std::string(status), std::move(message));
        };
    }
    void TearDown() override {
        ManagerTest::TearDown();
        chain_.reset();
        announcer_.reset();
    }

    void set_extra(std::string yaml) {
        std::lock_guard l(extras_->mutex);
        extras_->all = std::move(yaml);
    }
    void set_extra_for_port(std::uint16_t port, std::string yaml) {
        std::lock_guard l(extras_->mutex);
        extras_->by_port[port] = std::move(yaml);
    }
    std::vector<int> refreshes() {
        std::lock_guard l(extras_->mutex);
        return extras_->refreshes;
    }

    // The configuration the running core has loaded, by its top-level keys.
    nlohmann::ordered_json loaded() { return core_control("GET", "/__loaded")["keys"]; }
    int core_pid() { return core_control("GET", "/__launch")["pid"].get<int>(); }
    // How the last apply reached the core, as the manager logs it.
    std::string last_outcome() const { return log_.after_last("configuration apply outcome: "); }
    std::string committed_key(std::string_view key) {
        auto rt = tw_test::block_on(tw_test::own_config().records())->runtime.committed();
        if (!rt->config) return "";
        auto* v = rt->config->get(key);
        if (!v) return "";
        if (auto s = v->as_str()) return std::string(*s);
        if (auto u = v->as_u64()) return std::to_string(*u);
        return "?";
    }

    ValidationOutcome update(bool force = true) {
        auto r = tw_test::block_on(mc::update_config_with_force(manager(), force));
        if (!r) throw std::runtime_error(r.error().chained());
        return *r;
    }

    // Generated and committed, then started, as start-up does.
    void start_with(std::uint16_t port) {
        home_->write("config.yaml", fmt::format("mixed-port: {}\n", port));
        ASSERT_TRUE(tw_test::start_generated_core(manager()));
    }

    struct Extras {
        std::mutex mutex;
        std::string all;
        std::map<std::uint16_t, std::string> by_port;
        std::map<std::string, std::string> by_profile;
        std::string fail_with;
        std::vector<int> refreshes;
        std::vector<std::pair<std::string, std::string>> notices;
    };
    std::shared_ptr<Extras> extras_ = std::make_shared<Extras>();
    std::optional<tw_test::TestChain> chain_;
    std::optional<tw_test::TestAnnouncer> announcer_;
    // The records since the fixture was built.
    tw_test::LogCapture log_;
};

}  // namespace manager_test

// The composition root's implementations where they do more than pass a call on.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "core/manager/env.hpp"
#include "core/manager/lifecycle.hpp"
#include "core/notify/handle.hpp"
#include "core/port.hpp"
#include "core/proxy_control.hpp"
#include "core/validate.hpp"
#include "lib/neighbours.hpp"
#include "support/async.hpp"
#include "support/neighbours.hpp"
#include "support/own_config.hpp"
#include "support/temp_home.hpp"
#include "utils/network.hpp"

namespace {

namespace cc = config::config;
using core::notify::handle::FrontendEvent;
using core::notify::handle::Handle;

class RootNeighbours : public ::testing::Test {
  protected:
    tw_test::TempAppHome home;
    tw_test::TestValidator validator;
    core::port::PortFallback port{validator.validator, tw_test::chosen_chain(),
                                  tw_test::test_runtime()};
};

// The real settings side stores the name, commits it and writes the settings file; the
// core change then runs the configuration update.
TEST_F(RootNeighbours, ACoreChangeStoresTheNameInTheSavedSettings) {
    home.write("pelmar.yaml", "ruruv_core: pelmar-mihomo\nlanguage: en\n");
    struct Settings final : core::manager::Configuration {
        explicit Settings(core::manager::CoreManager& manager)
            : real(manager, tw_test::own_config(), platform::sidecar::executable_dir()) {}
        app_lib::neighbours::ManagerConfiguration real;
        int updates = 0;
        config::config::Config& config() override { return real.config(); }
        core::manager::CoreSettings settings() override { return real.settings(); }
        const platform::sidecar::SearchDir& core_dir() override { return real.core_dir(); }
        boost::asio::awaitable<std::shared_ptr<void>> lock_config_change() override {
            return real.lock_config_change();
        }
        void commit_runtime(config::runtime::IRuntime next) override {
            real.commit_runtime(std::move(next));
        }
        boost::asio::awaitable<base::Status> disable_tun_and_save() override {
            return real.disable_tun_and_save();
        }
        boost::asio::awaitable<base::Status> store_core_name(std::string name) override {
            return real.store_core_name(std::move(name));
        }
        boost::asio::awaitable<base::Status> update_config() override {
            ++updates;
            co_return base::Status{};
        }
        boost::asio::awaitable<void> wait_for_selection_restore() override { co_return; }
    };
    // The settings side is handed the manager built after it.
    struct Built {
        Settings side{manager};
        tw_test::TestServiceRoad road;
        core::manager::UserExecution execution;
        core::proxy_control::Control proxy{port, sysopt, publisher.state};
        tw_test::RecordingPublisher publisher;
        tw_test::TestValidator validator;
        core::port::PortFallback port{validator.validator, tw_test::chosen_chain(),
                                      tw_test::test_runtime()};
        tw_test::FixedServerPort server_port;
        core::notify::notification::PendingFailures failures{[] {}};
        netveil::windows::ProxySettings desktop_proxy{
            std::make_shared<tw_test::MemoryProxyBackend>()};
        core::sysopt::Sysopt sysopt{server_port, failures, tw_test::test_runtime(), desktop_proxy};
        core::manager::CoreManager manager{side,
                                           road,
                                           execution,
                                           proxy,
                                           publisher.state,
                                           validator.validator,
                                           port,
                                           tw_test::chosen_chain(),
                                           validator.notices,
                                           tw_test::test_runtime(),
                                           tw_test::unreached_core_client()};
    } built;
    auto& side = built.side;

    ASSERT_TRUE(tw_test::block_on(
        core::manager::lifecycle::change_core(built.manager, "pelmar-mihomo-alpha")));
    EXPECT_EQ(side.updates, 1);
    auto settings = tw_test::block_on(tw_test::own_config().records())->pelmar;
    EXPECT_FALSE(settings.has_draft());
    EXPECT_EQ(settings.committed()->ruruv_core, "pelmar-mihomo-alpha");
    EXPECT_EQ(built.manager.core_name(), "pelmar-mihomo-alpha");
    const std::string file = home.read("pelmar.yaml");
    EXPECT_NE(file.find("ruruv_core: pelmar-mihomo-alpha"), std::string::npos) << file;
    EXPECT_NE(file.find("language: en"), std::string::npos) << file;

    // A settings file that cannot be written fails the change; the committed name stays.
    std::filesystem::remove(home.path() / "pelmar.yaml");
    std::filesystem::create_directory(home.path() / "pelmar.yaml");
    EXPECT_FALSE(
        tw_test::block_on(core::manager::lifecycle::change_core(built.manager, "pelmar-mihomo")));
    EXPECT_EQ(side.updates, 1);
    EXPECT_EQ(settings.committed()->ruruv_core, "pelmar-mihomo");
}

// Downloads through the core's proxy use the configured mixed port, not the default one.
TEST_F(RootNeighbours, TheDownloadClientsCoreRouteUsesTheConfiguredMixedPort) {
    tw_test::TestManager managed;
    core::notify::handle::Handle notices{tw_test::test_runtime()};
    app_lib::neighbours::UtilsNeighbours utils_side{managed.manager, notices,
                                                    managed.desktop_proxy};
    base::ScopedInstall<utils::network::ProxySources> installed(utils::network::proxy_sources,
                                                                utils_side);
    // Both files, as the ports dialog saves them.
    home.write("pelmar.yaml", "pelmar_mixed_port: 7999\n");
    home.write("config.yaml", "mixed-port: 7999\n");
    EXPECT_EQ(
        tw_test::block_on(utils::network::proxy_url_for(utils::network::ProxyChoice::LocalCore)),
        "http://127.0.0.1:7999");
    // A port the session fell back to wins.
    managed.manager.port().set_mixed_port_override(8123);
    EXPECT_EQ(
        tw_test::block_on(utils::network::proxy_url_for(utils::network::ProxyChoice::LocalCore)),
        "http://127.0.0.1:8123");
    EXPECT_EQ(tw_test::block_on(utils::network::proxy_url_for(utils::network::ProxyChoice::System)),
              std::nullopt);
}

// The notices of the leaf helpers reach the interface as notice events.
TEST_F(RootNeighbours, LeafNoticesReachTheInterface) {
    std::mutex m;
    std::vector<FrontendEvent> events;
    tw_test::EventSink sink([&](const FrontendEvent& e) {
        std::lock_guard l(m);
        events.push_back(e);
    });
    tw_test::TestManager managed;
    app_lib::neighbours::UtilsNeighbours utils_side{managed.manager, sink.handle,
                                                    managed.desktop_proxy};
    utils_side.notice_message("config_validate::yaml_syntax_error",
                              "YAML syntax error in x.yaml: bad");
    std::lock_guard l(m);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "pelmar://notice-message");
    EXPECT_EQ(events[0].payload,
              nlohmann::ordered_json::array(
                  {"config_validate::yaml_syntax_error", "YAML syntax error in x.yaml: bad"}));
}

// A test's own validator checks scripts with the script runner's interpreter.
TEST_F(RootNeighbours, ScriptFilesAreCheckedByTheInterpreter) {
    tw_test::test_runtime();
    using core::validate::ValidationOutcome;
    tw_test::TestValidator own;
    auto check = [&](std::string name, std::string text) {
        auto path = home.write("profiles/" + name, text);
        auto r = tw_test::block_on(own.validator.validate_file(path.string(), false));
        EXPECT_TRUE(r.has_value()) << r.error().chained();
        return r ? *r : ValidationOutcome::valid();
    };
    EXPECT_TRUE(check("good.js", "function main(config) { return config; }\n").is_valid());
    auto bad = check("bad.js", "function main(config) { return config;\n");
    EXPECT_EQ(bad.status, ValidationOutcome::Status::Invalid);
    EXPECT_EQ(bad.kind, core::validate::ValidationErrorKind::ScriptSyntax);
    EXPECT_TRUE(bad.message.starts_with("Script syntax error: ")) << bad.message;
    EXPECT_EQ(bad.message.find("no script interpreter"), std::string::npos) << bad.message;
}

}  // namespace

#include "support/neighbours.hpp"

#include "config/config.hpp"
#include "core/manager/config.hpp"
#include "core/runtime_bundle.hpp"
#include "lib/neighbours.hpp"

namespace tw_test {

boost::asio::awaitable<base::Result<config::chain::ChainOutput>> TestStages::enhance(
    config::profiles::IProfiles p) {
    auto f = enhance_fn.get();
    if (!f) co_return base::fail("this test installed no enhancement chain");
    co_return co_await f(std::move(p));
}

base::Status TestStages::relocate_provider_paths(base::YamlMapping& config,
                                                 const std::filesystem::path& root) {
    return core::runtime_bundle::relocate_provider_paths(config, root);
}

boost::asio::awaitable<base::Result<core::validate::ValidationOutcome>>
TestCoreApply::update_config_with_force(bool force) {
    auto f = with_force.get();
    if (!f) co_return base::fail("this test installed no configuration update");
    co_return co_await f(force);
}

boost::asio::awaitable<base::Result<feat::profile::ProfilesUpdateOutcome>>
TestCoreApply::update_config_forced_with_profiles(config::profiles::IProfiles next,
                                                  config::profiles::IProfiles previous) {
    auto f = forced_with_profiles.get();
    if (!f) co_return base::fail("this test installed no configuration update");
    co_return co_await f(std::move(next), std::move(previous));
}

// ---- core ----

core::manager::CoreSettings TestConfiguration::settings() {
    auto f = settings_fn.get();
    return f ? f() : core::manager::CoreSettings{};
}

boost::asio::awaitable<base::Result<std::string>> TestConfiguration::serialize_runtime() {
    auto f = serialize_fn.get();
    if (f) co_return co_await f();
    co_return co_await config::config::serialize_runtime();
}

boost::asio::awaitable<base::Result<std::filesystem::path>> TestConfiguration::write_runtime_file(
    std::string text) {
    co_return co_await config::config::write_runtime_file(std::move(text));
}

boost::asio::awaitable<std::shared_ptr<void>> TestConfiguration::lock_config_change() {
    auto guard = std::make_shared<base::AsyncMutex::Guard>(co_await config::config::lock_update());
    co_return std::static_pointer_cast<void>(guard);
}

boost::asio::awaitable<base::Status> TestConfiguration::generate_runtime() {
    auto f = generate_fn.get();
    if (f) co_return co_await f();
    co_return base::Status{};
}

void TestConfiguration::commit_runtime_draft() {
    if (auto f = commit_fn.get()) f();
}

boost::asio::awaitable<base::Status> TestConfiguration::disable_tun_and_save() {
    auto f = disable_tun_fn.get();
    if (f) co_return co_await f();
    co_return base::Status{};
}

boost::asio::awaitable<base::Status> TestConfiguration::store_core_name(std::string name) {
    auto f = store_core_name_fn.get();
    if (f) co_return co_await f(std::move(name));
    co_return base::fail("settings are not available");
}

boost::asio::awaitable<base::Status> TestConfiguration::update_config() {
    auto f = update_fn.get();
    if (f) co_return co_await f();
    co_return co_await core::manager::config::update_config();
}

boost::asio::awaitable<void> TestConfiguration::wait_for_selection_restore() {
    auto f = selection_restore_fn.get();
    if (f) co_await f();
}

namespace {
base::Status no_service() {
    return base::fail("service mode is not available");
}
}  // namespace

boost::asio::awaitable<base::Status> TestServiceRoad::start_core_by_service() {
    auto f = start_fn.get();
    if (f) co_return co_await f();
    co_return no_service();
}

boost::asio::awaitable<base::Status> TestServiceRoad::request_service_core_stop() {
    auto f = stop_fn.get();
    if (f) co_return co_await f();
    co_return no_service();
}

boost::asio::awaitable<void> TestServiceRoad::wait_service_ready() {
    auto f = wait_ready_fn.get();
    if (f) co_await f();
}

std::pair<bool, bool> TestServiceRoad::service_session() {
    auto f = session_fn.get();
    return f ? f() : std::pair<bool, bool>{false, false};
}

boost::asio::awaitable<core::manager::config::StageAttempt>
TestServiceRoad::stage_runtime_by_service(std::string path) {
    auto f = stage_fn.get();
    if (f) co_return co_await f(std::move(path));
    co_return core::manager::config::StageAttempt::no_answer("service staging is not available");
}

boost::asio::awaitable<base::Status> TestServiceRoad::start_core_by_service_with_config(
    std::string path) {
    auto f = start_with_config_fn.get();
    if (f) co_return co_await f(std::move(path));
    co_return no_service();
}

boost::asio::awaitable<base::Result<std::optional<core::manager::ServiceCoreStatus>>>
TestServiceRoad::service_core_status() {
    auto f = status_fn.get();
    if (f) co_return co_await f();
    co_return base::fail(no_service().error());
}

// ---- feat ----

boost::asio::awaitable<base::Status> TestLeaving::stop_core() {
    auto f = stop_core_fn.get();
    if (f) co_return co_await f();
    co_return base::Status{};
}

boost::asio::awaitable<void> TestLeaving::save_drafts() {
    auto f = save_drafts_fn.get();
    if (f) co_await f();
}

// ---- the composition root ----

boost::asio::awaitable<base::Status> TestStartupServices::start_core_at_launch() {
    auto f = start_core_at_launch_fn.get();
    if (f) co_return co_await f();
    co_return base::Status{};
}

boost::asio::awaitable<void> TestStartupServices::entry_lightweight_mode() {
    auto f = entry_lightweight_mode_fn.get();
    if (f) co_await f();
}

boost::asio::awaitable<bool> TestStartupServices::ask_install_update(std::string version) {
    auto f = ask_install_update_fn.get();
    if (f) co_return co_await f(std::move(version));
    co_return false;
}

boost::asio::awaitable<bool> TestStartupServices::install_cached_update(std::string version) {
    auto f = install_cached_update_fn.get();
    if (f) co_return co_await f(std::move(version));
    co_return false;
}

void install_neutral_neighbours() {
    // Process-long: a test that installs its own puts these back when it ends.
    static RecordedYamlNotices yaml_notices;
    static FakeProxySources proxy_sources;
    static FakeCoreRunMode core_run_mode;
    utils::help::notices.install(yaml_notices);
    utils::network::proxy_sources.install(proxy_sources);
    utils::dirs::core_run_mode.install(core_run_mode);

    static TestAnnouncer announcer;
    static TestCoreApi core_api;
    static app_lib::neighbours::RuntimeStages stages;
    config::chain::stages.install(stages);

    static TestConfiguration configuration;
    static TestServiceRoad service_road;
    static RecordingPublisher publisher;
    static CountingLightweightWindow lightweight_window;
    static TestLeaving leaving;

    static RecordingProfileMediator profile_mediator;
    static TestServerRoutes server_routes;
}

}  // namespace tw_test

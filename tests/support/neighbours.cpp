#include "support/neighbours.hpp"

#include "config/config.hpp"
#include "core/manager/config.hpp"
#include "core/runtime_bundle.hpp"
#include "lib/neighbours.hpp"
#include "netveil/windows.hpp"
#include "support/system_proxy.hpp"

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

boost::asio::awaitable<base::Status> TestTimerRuns::update_profile(std::string uid) {
    auto f = update_fn.get();
    if (!f) co_return base::fail("this test installed no profile update");
    co_return co_await f(std::move(uid));
}

boost::asio::awaitable<base::Status> RecordingTrayHost::create(std::string id,
                                                               std::vector<std::uint8_t> icon,
                                                               bool menu_on_left_click) {
    if (fail_create) co_return base::fail(*fail_create);
    {
        std::lock_guard lock(mutex_);
        state_ = State{
            .id = std::move(id), .icon = std::move(icon), .menu_on_left_click = menu_on_left_click};
    }
    changed_.notify_all();
    co_return base::Status{};
}

bool RecordingTrayHost::exists(std::string_view id) {
    std::lock_guard lock(mutex_);
    return state_ && state_->id == id;
}

namespace {

template <class F>
base::Status change_tray(std::mutex& m, std::condition_variable& cv,
                         std::optional<RecordingTrayHost::State>& state,
                         const std::optional<std::string>& fail, F f) {
    if (fail) return base::fail(*fail);
    {
        std::lock_guard lock(m);
        if (!state) return base::fail("no tray");
        f(*state);
    }
    cv.notify_all();
    return {};
}

}  // namespace

boost::asio::awaitable<base::Status> RecordingTrayHost::set_icon(std::vector<std::uint8_t> icon) {
    co_return change_tray(mutex_, changed_, state_, fail_set, [&](State& s) {
        s.icon = std::move(icon);
        ++s.icon_sets;
    });
}

boost::asio::awaitable<base::Status> RecordingTrayHost::set_tooltip(std::string text) {
    co_return change_tray(mutex_, changed_, state_, fail_set, [&](State& s) {
        s.tooltip = std::move(text);
        ++s.tooltip_sets;
    });
}

boost::asio::awaitable<base::Status> RecordingTrayHost::set_menu(core::tray::Menu menu) {
    co_return change_tray(mutex_, changed_, state_, fail_set, [&](State& s) {
        s.menu = std::move(menu);
        ++s.menu_sets;
    });
}

boost::asio::awaitable<base::Status> RecordingTrayHost::set_menu_on_left_click(bool on) {
    co_return change_tray(mutex_, changed_, state_, fail_set,
                          [&](State& s) { s.menu_on_left_click = on; });
}

std::optional<RecordingTrayHost::State> RecordingTrayHost::current() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void RecordingTrayHost::reset() {
    std::lock_guard lock(mutex_);
    state_.reset();
    fail_create.reset();
    fail_set.reset();
}

bool RecordingTrayHost::wait_until(const std::function<bool(const State&)>& pred,
                                   std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return state_ && pred(*state_); });
}

base::Status RecordingTrayActions::record(std::string call) {
    auto f = result_fn.get();
    base::Status st = f ? f(call) : base::Status{};
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    changed_.notify_all();
    return st;
}

boost::asio::awaitable<void> RecordingTrayActions::show_main_window() {
    (void)record("show");
    co_return;
}
boost::asio::awaitable<void> RecordingTrayActions::change_ruruv_mode(std::string mode) {
    (void)record("mode " + mode);
    co_return;
}
boost::asio::awaitable<base::Status> RecordingTrayActions::switch_profile(std::string uid) {
    co_return record("profile " + uid);
}
boost::asio::awaitable<base::Status> RecordingTrayActions::switch_proxy_node(std::string group,
                                                                             std::string node) {
    co_return record("node " + group + " " + node);
}
boost::asio::awaitable<void> RecordingTrayActions::toggle_system_proxy() {
    (void)record("system_proxy");
    co_return;
}
boost::asio::awaitable<void> RecordingTrayActions::toggle_tun_mode() {
    (void)record("tun");
    co_return;
}
boost::asio::awaitable<base::Status> RecordingTrayActions::copy_env() {
    co_return record("copy_env");
}
boost::asio::awaitable<base::Status> RecordingTrayActions::open_dir(Dir dir) {
    co_return record(dir == Dir::App ? "dir app" : dir == Dir::Core ? "dir core" : "dir logs");
}
boost::asio::awaitable<void> RecordingTrayActions::restart_app() {
    (void)record("restart_app");
    co_return;
}
boost::asio::awaitable<void> RecordingTrayActions::quit() {
    (void)record("quit");
    co_return;
}

std::vector<std::string> RecordingTrayActions::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<std::string> RecordingTrayActions::wait_for(std::size_t n,
                                                        std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return calls_.size() >= n; });
    return calls_;
}

void RecordingTrayActions::clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

void install_neutral_neighbours() {
    // Process-long: a test that installs its own puts these back when it ends.
    static RecordedYamlNotices yaml_notices;
    static FakeProxySources proxy_sources;
    static FakeCoreRunMode core_run_mode;
    utils::help::notices.install(yaml_notices);
    utils::network::proxy_sources.install(proxy_sources);
    utils::dirs::core_run_mode.install(core_run_mode);

    static app_lib::neighbours::LocalArchiver archiver;
    core::auto_backup::archiver.install(archiver);

    static TestAnnouncer announcer;
    static TestCoreApi core_api;
    static app_lib::neighbours::RuntimeStages stages;
    config::chain::stages.install(stages);

    static TestConfiguration configuration;
    static TestServiceRoad service_road;
    static RecordingPublisher publisher;
    static CountingLightweightWindow lightweight_window;
    static TestTimerRuns timer_runs;
    static TestLeaving leaving;
    static RecordingTrayHost tray_host;
    static RecordingTrayActions tray_actions;

    static RecordingProfileMediator profile_mediator;
    static TestServerRoutes server_routes;

    // The desktop's proxy setting is never touched by a test that did not ask for it.
    netveil::windows::set_backend(std::make_shared<MemoryProxyBackend>());
    static FixedServerPort server_port;
    core::sysopt::surroundings.install(server_port);
}

}  // namespace tw_test

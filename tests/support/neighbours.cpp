#include "support/neighbours.hpp"

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "cmd/pelmar.hpp"
#include "cmd/system.hpp"
#include "config/config.hpp"
#include "core/manager/config.hpp"
#include "core/port.hpp"
#include "feat/backup.hpp"
#include "feat/profile.hpp"
#include "generate/runtime.hpp"
#include "netveil/windows.hpp"
#include "support/async.hpp"
#include "support/system_proxy.hpp"

namespace tw_test {

namespace {

std::atomic<TestChain*> living_chain{nullptr};

class ChosenChain final : public generate::Chain {
  public:
    boost::asio::awaitable<base::Result<enhance::ChainResult>> run(
        enhance::ChainInputs inputs) override {
        if (auto* chain = living_chain.load()) co_return co_await chain->run(std::move(inputs));
        co_return co_await real_.run(std::move(inputs));
    }

  private:
    generate::EnhanceChain real_{test_runtime()};
};

}  // namespace

TestChain::TestChain() : previous_(living_chain.exchange(this)) {}

namespace {
std::atomic<core::manager::CoreManager*> living_manager{nullptr};
}  // namespace

LatestManager::LatestManager(core::manager::CoreManager& manager)
    : previous_(living_manager.exchange(&manager)) {}

LatestManager::~LatestManager() {
    living_manager.store(previous_);
}

std::string RecordingPublisher::core_name() {
    auto f = core_name_fn.get();
    return f ? f() : std::string(core::manager::kDefaultCore);
}

TestManager::TestManager(core::proxy_control::SystemProxy& proxy,
                         core::runstate::RunState& run_state,
                         core::notify::notification::PendingFailures& failures,
                         std::shared_ptr<dravlin::mihomo::Mihomo> own_client)
    : failures_(failures),
      real_proxy_{port, sysopt, run_state},
      client(std::move(own_client)),
      manager(configuration, road, execution, proxy, run_state, validator, port, chosen_chain(),
              notices, test_runtime(), client) {
    notices.set_app_handle(page);
    publisher.core_name_fn = [this] { return manager.core_name(); };
}

std::shared_ptr<dravlin::mihomo::Mihomo> unreached_core_client() {
    dravlin::mihomo::ControllerSettings settings;
    settings.socket_path = "/nonexistent/tarnwick-test/core.sock";
    settings.client = *dravlin::mihomo::build_http_client(settings.protocol, settings.socket_path);
    // Its requests run where they are awaited; no stream is opened on it, and the test
    // runtime, which a test may make its own, is not made here.
    static boost::asio::io_context never_run;
    return dravlin::mihomo::create_state(std::move(settings), never_run.get_executor());
}

core::manager::CoreManager& latest_manager() {
    auto* m = living_manager.load();
    if (m == nullptr) {
        std::fputs("no test manager lives\n", stderr);
        std::abort();
    }
    return *m;
}

TestChain::~TestChain() {
    living_chain.store(previous_);
}

generate::Chain& chosen_chain() {
    static ChosenChain chain;
    return chain;
}

boost::asio::awaitable<base::Result<enhance::ChainResult>> TestChain::run(
    enhance::ChainInputs inputs) {
    auto f = enhance_fn.get();
    if (!f) co_return base::fail("this test installed no enhancement chain");
    co_return co_await f(std::move(inputs));
}

boost::asio::awaitable<base::Result<core::validate::ValidationOutcome>>
TestCoreApply::update_config_with_force(bool force) {
    auto f = with_force.get();
    if (!f) co_return base::fail("this test installed no configuration update");
    co_return co_await f(force);
}

boost::asio::awaitable<base::Result<core::validate::ValidationOutcome>>
TestCoreApply::update_config_in_turn() {
    if (auto f = in_turn.get()) co_return co_await f();
    co_return co_await update_config_with_force(true);
}

boost::asio::awaitable<base::Result<core::validate::ValidationOutcome>> TestCoreApply::apply(
    core::manager::config::Candidate candidate) {
    auto f = apply_fn.get();
    if (!f) co_return base::fail("this test installed no configuration update");
    config::profiles::IProfiles list = candidate.profiles.value_or(config::profiles::IProfiles{});
    auto r = co_await f(list);
    if (!r || !r->is_valid() || !candidate.commit_over) co_return r;
    std::optional<config::config::ListCommit> commit =
        config::config::ListCommit{std::move(candidate.commit_over), std::move(list)};
    if (auto st = co_await tw_test::own_config().commit_applied(std::nullopt, std::move(commit));
        !st)
        co_return std::unexpected(std::move(st.error()));
    co_return r;
}

// ---- core ----

core::manager::CoreSettings TestConfiguration::settings() {
    auto f = settings_fn.get();
    return f ? f() : core::manager::CoreSettings{};
}

boost::asio::awaitable<std::shared_ptr<void>> TestConfiguration::lock_config_change() {
    auto guard =
        std::make_shared<base::AsyncMutex::Guard>(co_await tw_test::own_config().lock_update());
    co_return std::static_pointer_cast<void>(guard);
}

void TestConfiguration::commit_runtime(config::runtime::IRuntime) {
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
    co_return co_await core::manager::config::update_config(latest_manager());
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

boost::asio::awaitable<base::Status> TestServiceRoad::start_core_by_service(
    std::optional<std::string>) {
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

void TestLeaving::set_exiting(bool exiting) {
    latest_manager().notice_handle().set_exiting(exiting);
}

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

boost::asio::awaitable<bool> TestStartupServices::install_cached_update() {
    auto f = install_cached_update_fn.get();
    if (f) co_return co_await f();
    co_return false;
}

boost::asio::awaitable<void> TestStartupServices::restart_app() {
    auto f = restart_app_fn.get();
    if (f) co_await f();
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
        changed_.notify_all();
    }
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
        cv.notify_all();
    }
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
        // Woken under the lock: the waiter may end the test, and the double with it, as
        // soon as it sees the call.
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
        changed_.notify_all();
    }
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
using core::validate::ValidationOutcome;

boost::asio::awaitable<base::Result<ValidationOutcome>>
InstalledManagerApply::update_config_with_force(bool force) {
    return core::manager::config::update_config_with_force(latest_manager(), force);
}
boost::asio::awaitable<base::Result<ValidationOutcome>>
InstalledManagerApply::update_config_in_turn() {
    return core::manager::config::update_config_in_turn(latest_manager());
}
boost::asio::awaitable<base::Result<ValidationOutcome>> InstalledManagerApply::apply(
    core::manager::config::Candidate candidate) {
    return core::manager::config::apply(latest_manager(), std::move(candidate));
}
boost::asio::awaitable<base::Result<ValidationOutcome>> InstalledManagerApply::apply_in_turn(
    core::manager::config::Candidate candidate) {
    return core::manager::config::apply_in_turn(latest_manager(), std::move(candidate));
}
boost::asio::awaitable<base::Result<ValidationOutcome>>
InstalledManagerApply::apply_restoring_after(core::manager::config::Candidate candidate,
                                             std::shared_ptr<std::atomic<bool>> left) {
    return feat::profile::ManagerApply(latest_manager())
        .apply_restoring_after(std::move(candidate), std::move(left));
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

// ---- lightweight mode and hotkeys ----

void CountingLightweightWindow::destroy_main_window() {
    ++closes;
    std::lock_guard lock(mutex_);
    exists_ = false;
    listeners_.clear();
}

boost::asio::any_io_executor CountingLightweightWindow::task_executor() {
    return test_runtime().task_executor();
}

boost::asio::awaitable<void> CountingLightweightWindow::show_main_window() {
    ++shows;
    std::lock_guard lock(mutex_);
    exists_ = true;
    co_return;
}

std::optional<std::uint32_t> CountingLightweightWindow::listen(core::lightweight::ListenerKind kind,
                                                               std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    if (!exists_) return std::nullopt;
    const std::uint32_t id = next_id_++;
    listeners_[id] = {kind, std::move(handler)};
    return id;
}

void CountingLightweightWindow::unlisten(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    listeners_.erase(id);
}

void CountingLightweightWindow::fire(core::lightweight::ListenerKind kind) {
    std::vector<std::function<void()>> handlers;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, l] : listeners_) {
            if (l.first == kind) handlers.push_back(l.second);
        }
    }
    for (auto& h : handlers) h();
}

void CountingLightweightWindow::close() {
    fire(core::lightweight::ListenerKind::Close);
}

void CountingLightweightWindow::focus() {
    fire(core::lightweight::ListenerKind::Focus);
}

bool CountingLightweightWindow::exists() const {
    std::lock_guard lock(mutex_);
    return exists_;
}

std::size_t CountingLightweightWindow::listeners() const {
    std::lock_guard lock(mutex_);
    return listeners_.size();
}

boost::asio::awaitable<bool> RecordingHotkeyFacility::is_registered(std::string key) {
    std::lock_guard lock(mutex_);
    co_return handlers_.contains(key);
}

boost::asio::awaitable<base::Status> RecordingHotkeyFacility::register_shortcut(std::string key,
                                                                                Handler handler) {
    std::lock_guard lock(mutex_);
    calls_.push_back("register " + key);
    if (key.starts_with("!")) co_return base::failf("invalid shortcut {}", key);
    handlers_[key] = std::move(handler);
    co_return base::Status{};
}

boost::asio::awaitable<base::Status> RecordingHotkeyFacility::unregister(std::string key) {
    std::lock_guard lock(mutex_);
    calls_.push_back("unregister " + key);
    handlers_.erase(key);
    co_return base::Status{};
}

base::Status RecordingHotkeyFacility::unregister_all() {
    std::lock_guard lock(mutex_);
    calls_.push_back("unregister_all");
    handlers_.clear();
    return {};
}

bool RecordingHotkeyFacility::press(const std::string& key, core::hotkey::ShortcutState state) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        auto it = handlers_.find(key);
        if (it == handlers_.end()) return false;
        handler = it->second;
    }
    const bool q = !key.empty() && (key.back() == 'Q' || key.back() == 'q');
    handler(core::hotkey::Shortcut{"HotKey { keys: " + key + " }", q}, state);
    return true;
}

std::vector<std::string> RecordingHotkeyFacility::keys() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [k, h] : handlers_) out.push_back(k);
    return out;
}

std::vector<std::string> RecordingHotkeyFacility::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void RecordingHotkeyFacility::clear_calls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

void TestHotkeySurroundings::record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}

std::vector<std::string> TestHotkeySurroundings::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::optional<core::hotkey::MainWindowView> TestHotkeySurroundings::main_window_now() {
    return window;
}

boost::asio::awaitable<std::optional<core::hotkey::MainWindowView>>
TestHotkeySurroundings::main_window() {
    co_return window;
}

boost::asio::awaitable<void> TestHotkeySurroundings::toggle_dashboard() {
    record("toggle_dashboard");
    co_return;
}

boost::asio::awaitable<void> TestHotkeySurroundings::change_ruruv_mode(std::string mode) {
    record("mode " + mode);
    co_return;
}

boost::asio::awaitable<std::optional<bool>> TestHotkeySurroundings::toggle_system_proxy() {
    record("toggle_system_proxy");
    co_return system_proxy_result;
}

boost::asio::awaitable<bool> TestHotkeySurroundings::toggle_tun_mode() {
    record("toggle_tun_mode");
    co_return tun_result;
}

boost::asio::awaitable<void> TestHotkeySurroundings::entry_lightweight_mode() {
    if (lightweight != nullptr) (void)co_await lightweight->entry_lightweight_mode();
}

boost::asio::awaitable<base::Result<core::validate::ValidationOutcome>>
TestHotkeySurroundings::enhance_profiles() {
    record("enhance_profiles");
    auto f = enhance_fn.get();
    if (f) co_return f();
    co_return core::validate::ValidationOutcome::valid();
}

boost::asio::awaitable<void> TestHotkeySurroundings::quit() {
    record("quit");
    co_return;
}

namespace {

// Each test starts with a core manager (with its notice handle, run state, validator, mixed
// port fallback and system proxy guard) of its own.
class FreshServices final : public ::testing::EmptyTestEventListener {
  public:
    void OnTestStart(const ::testing::TestInfo&) override { manager_.emplace(); }
    void OnTestEnd(const ::testing::TestInfo&) override { manager_.reset(); }

  private:
    std::optional<TestManager> manager_;
};

}  // namespace

void install_neutral_neighbours() {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshServices);
    // Process-long: a test that installs its own puts these back when it ends.
    static RecordedYamlNotices yaml_notices;
    static FakeProxySources proxy_sources;
    static FakeCoreRunMode core_run_mode;
    utils::help::notices.install(yaml_notices);
    utils::network::proxy_sources.install(proxy_sources);
    utils::dirs::core_run_mode.install(core_run_mode);

    static TestAnnouncer announcer;

    static TestManager manager;
    static TestLeaving leaving;
}

}  // namespace tw_test

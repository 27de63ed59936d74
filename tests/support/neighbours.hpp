// Test doubles of the interfaces through which modules reach their surroundings, and the
// neutral set every test program of the application starts with (installed by the test
// main): a test replaces one for its own scope with base::ScopedInstall.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/seam.hpp"
#include "cmd/app.hpp"
#include "cmd/network.hpp"
#include "cmd/profile.hpp"
#include "config/announce.hpp"
#include "core/autostart.hpp"
#include "core/hotkey.hpp"
#include "core/lightweight.hpp"
#include "core/manager/env.hpp"
#include "core/manager/record.hpp"
#include "core/notify/handle.hpp"
#include "core/port.hpp"
#include "core/proxy_control.hpp"
#include "core/runstate/state.hpp"
#include "core/sysopt/state.hpp"
#include "core/timer.hpp"
#include "core/tray.hpp"
#include "core/validate.hpp"
#include "dravlin/client/state.hpp"
#include "feat/profile.hpp"
#include "feat/proxy.hpp"
#include "feat/window.hpp"
#include "generate/runtime.hpp"
#include "lib/resolve/resolve.hpp"
#include "lib/server.hpp"
#include "support/async.hpp"
#include "support/hotkey_facility.hpp"
#include "support/latest_manager.hpp"
#include "support/own_config.hpp"
#include "support/proxy_backend.hpp"
#include "support/recording_opener.hpp"
#include "support/system_proxy.hpp"
#include "support/tray_host.hpp"
#include "support/updater_doubles.hpp"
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
    void notice_message(std::string_view status, std::string message) override {
        add(status, std::move(message));
    }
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

// The test's enhancement chain (failing when unset). While it lives, the latest one made is
// what `chosen_chain()` runs.
class TestChain final : public generate::Chain {
  public:
    TestChain();
    ~TestChain() override;
    TestChain(const TestChain&) = delete;
    TestChain& operator=(const TestChain&) = delete;

    Slot<boost::asio::awaitable<base::Result<enhance::ChainResult>>(enhance::ChainInputs)>
        enhance_fn;

    boost::asio::awaitable<base::Result<enhance::ChainResult>> run(
        enhance::ChainInputs inputs) override;

  private:
    TestChain* previous_;
};

// The enhancement chain the managers and port fallbacks built here are handed: the latest
// living TestChain, else the real chain.
generate::Chain& chosen_chain();

// A client of the core's controller whose socket leads nowhere: every call fails at once.
std::shared_ptr<dravlin::mihomo::Mihomo> unreached_core_client();

// ---- core ----

// The start-up registration of a desktop without one: no entry, and writing one fails.
class NoRegistration final : public core::autostart::Registration {
  public:
    base::Status enable() override { return base::fail("no start-up registration in this test"); }
    base::Status disable() override { return {}; }
    bool is_enabled() override { return false; }
    bool runs_this_executable() override { return false; }
};

// The core manager's configuration side; an unset function does as the manager alone did:
// settings all absent, the real update lock, nothing committed, TUN left alone, no settings
// for the core name, its own update, no selection restore; `cores`: the test program's dir.
class TestConfiguration final : public core::manager::Configuration {
  public:
    Slot<core::manager::CoreSettings()> settings_fn;
    Slot<void()> commit_fn;
    Slot<boost::asio::awaitable<base::Status>()> disable_tun_fn;
    Slot<boost::asio::awaitable<base::Status>(std::string)> store_core_name_fn;
    Slot<boost::asio::awaitable<base::Status>()> update_fn;
    Slot<boost::asio::awaitable<void>()> selection_restore_fn;
    platform::sidecar::SearchDir cores = platform::sidecar::executable_dir();

    // The running test's object, as renewed last.
    config::config::Config& config() override { return own_config(); }
    core::manager::CoreSettings settings() override;
    const platform::sidecar::SearchDir& core_dir() override { return cores; }
    boost::asio::awaitable<std::shared_ptr<void>> lock_config_change() override;
    void commit_runtime(config::runtime::IRuntime next) override;
    boost::asio::awaitable<base::Status> disable_tun_and_save() override;
    boost::asio::awaitable<base::Status> store_core_name(std::string name) override;
    boost::asio::awaitable<base::Status> update_config() override;
    boost::asio::awaitable<void> wait_for_selection_restore() override;
};

// The service road; an unset function answers as without a service.
class TestServiceRoad final : public core::manager::ServiceRoad {
  public:
    Slot<boost::asio::awaitable<base::Status>()> start_fn;
    Slot<boost::asio::awaitable<base::Status>()> stop_fn;
    Slot<boost::asio::awaitable<void>()> wait_ready_fn;
    Slot<std::pair<bool, bool>()> session_fn;
    Slot<boost::asio::awaitable<core::manager::config::StageAttempt>(std::string)> stage_fn;
    Slot<boost::asio::awaitable<base::Status>(std::string)> start_with_config_fn;
    Slot<boost::asio::awaitable<base::Result<std::optional<core::manager::ServiceCoreStatus>>>()>
        status_fn;

    boost::asio::awaitable<base::Status> start_core_by_service(
        std::optional<std::string> runtime_text) override;
    boost::asio::awaitable<base::Status> request_service_core_stop() override;
    boost::asio::awaitable<void> wait_service_ready() override;
    std::pair<bool, bool> service_session() override;
    boost::asio::awaitable<core::manager::config::StageAttempt> stage_runtime_by_service(
        std::string path) override;
    boost::asio::awaitable<base::Status> start_core_by_service_with_config(
        std::string path) override;
    boost::asio::awaitable<base::Result<std::optional<core::manager::ServiceCoreStatus>>>
    service_core_status() override;
    boost::asio::awaitable<void> sync_geo_databases() override { co_return; }
};

// An application handle whose events are kept.
class RecordingAppHandle final : public core::notify::handle::AppHandle {
  public:
    void emit_to(std::string_view window, std::string_view event,
                 const nlohmann::ordered_json& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(window), std::string(event), payload});
    }
    struct Emitted {
        std::string window, event;
        nlohmann::ordered_json payload;
    };
    std::vector<Emitted> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Emitted> events_;
};

// A validator of the test's own: the script interpreter's check, and no service to copy
// the geo databases for.
struct TestValidator {
    core::validate::InterpreterCheck interpreter;
    TestServiceRoad road;
    // Names no core: the check runs the default one.
    TestConfiguration configuration;
    // Never exiting.
    core::notify::handle::Handle notices{test_runtime()};
    core::validate::Validator validator{interpreter, road, configuration, notices};
};

// Run-state publications: kept (mode text and view) and counted TUN checks; no
// administrator flag unless set, the default core unless a core name is set. It owns a
// fresh run state publishing to it.
class RecordingPublisher final : public core::runstate::Publisher {
  public:
    std::optional<bool> admin;
    bool net_admin = false;
    Slot<std::string()> core_name_fn;

    void tun_check() override {
        std::lock_guard lock(mutex_);
        ++tun_checks_;
    }
    void to_interface(std::string_view mode_text, const nlohmann::ordered_json& view) override {
        std::lock_guard lock(mutex_);
        modes_.emplace_back(mode_text);
        views_.push_back(view);
    }
    std::optional<bool> is_admin() override { return admin; }
    bool core_net_admin() override { return net_admin; }
    std::string core_name() override;
    // No tray.
    boost::asio::awaitable<base::Status> refresh_tray() override { co_return base::Status{}; }
    std::vector<std::string> modes() const {
        std::lock_guard lock(mutex_);
        return modes_;
    }
    std::vector<nlohmann::ordered_json> views() const {
        std::lock_guard lock(mutex_);
        return views_;
    }
    int tun_checks() const {
        std::lock_guard lock(mutex_);
        return tun_checks_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> modes_;
    std::vector<nlohmann::ordered_json> views_;
    int tun_checks_ = 0;

  public:
    core::runstate::RunState state{*this};
};

// A core manager of the test's own: the configuration side and the service road are the
// test's doubles, the execution lock, the validator (over the script interpreter), the
// mixed port fallback (over that validator) and the system proxy guard (over the test
// server's port) are the real ones, the chain is `chosen_chain()`, and so is the system-proxy
// control unless the test hands its own; the run state is its own (`publisher`'s, which
// names this manager's core) unless the test hands one; the guard files its failures in a
// table of its own unless the test hands one. Its notice handle is its own: its exiting flag
// is the one the manager, its validator and the test's leaving read, and its page events
// are kept in `page`. The latest manager while it lives.
class TestManager {
  public:
    TestManager() : TestManager(real_proxy_, publisher.state) {}
    explicit TestManager(core::proxy_control::SystemProxy& proxy)
        : TestManager(proxy, publisher.state) {}
    explicit TestManager(core::runstate::RunState& run_state)
        : TestManager(real_proxy_, run_state) {}
    TestManager(core::proxy_control::SystemProxy& proxy, core::runstate::RunState& run_state)
        : TestManager(proxy, run_state, own_failures_) {}
    TestManager(core::runstate::RunState& run_state,
                core::notify::notification::PendingFailures& failures)
        : TestManager(real_proxy_, run_state, failures) {}
    // Over the test's own client of its core.
    explicit TestManager(std::shared_ptr<dravlin::mihomo::Mihomo> own_client)
        : TestManager(real_proxy_, publisher.state, own_failures_, std::move(own_client)) {}
    TestManager(core::proxy_control::SystemProxy& proxy, core::runstate::RunState& run_state,
                core::notify::notification::PendingFailures& failures,
                std::shared_ptr<dravlin::mihomo::Mihomo> own_client = unreached_core_client());

  private:
    core::notify::notification::PendingFailures own_failures_{[] {}};
    core::notify::notification::PendingFailures& failures_;
    // Points at the fallback and the guard built further down; it reads them only once the
    // test runs.
    core::proxy_control::Control real_proxy_;
    core::validate::InterpreterCheck interpreter_;

  public:
    RecordingPublisher publisher;

  public:
    RecordingAppHandle page;
    core::notify::handle::Handle notices{test_runtime()};
    TestConfiguration configuration;
    TestServiceRoad road;
    core::manager::UserExecution execution;
    core::validate::Validator validator{interpreter_, road, configuration, notices};
    core::port::PortFallback port{validator, tw_test::chosen_chain(), tw_test::test_runtime()};
    FixedServerPort server_port;
    // The desktop's proxy setting in memory; a test puts its own store in.
    netveil::windows::ProxySettings desktop_proxy{std::make_shared<MemoryProxyBackend>()};
    core::sysopt::Sysopt sysopt{server_port, failures_, tw_test::test_runtime(), desktop_proxy};
    // One that leads nowhere unless the test hands its own.
    std::shared_ptr<dravlin::mihomo::Mihomo> client;
    core::manager::CoreManager manager;

  private:
    LatestManager latest_{manager};
};

// The main window as lightweight mode sees it: one window that exists until destroyed and
// comes back when shown; its listeners by id, fired by close() and focus().
class CountingLightweightWindow final : public core::lightweight::Mediator {
  public:
    void destroy_main_window() override;
    boost::asio::awaitable<void> show_main_window() override;
    std::optional<std::uint32_t> listen(core::lightweight::ListenerKind kind,
                                        std::function<void()> handler) override;
    void unlisten(std::uint32_t id) override;
    boost::asio::awaitable<void> init_timer() override {
        ++timer_inits;
        co_return;
    }
    // The test process's runtime.
    boost::asio::any_io_executor task_executor() override;

    // The user closing or focusing the window: its listeners of that kind run.
    void close();
    void focus();
    bool exists() const;
    std::size_t listeners() const;

    std::atomic<int> closes{0}, shows{0}, timer_inits{0};

  private:
    void fire(core::lightweight::ListenerKind kind);
    mutable std::mutex mutex_;
    bool exists_ = true;
    std::uint32_t next_id_ = 1;
    std::map<std::uint32_t, std::pair<core::lightweight::ListenerKind, std::function<void()>>>
        listeners_;
};

// What the hotkey functions reach: each call recorded by name, answers set by the test.
class TestHotkeySurroundings final : public core::hotkey::Surroundings {
  public:
    std::optional<core::hotkey::MainWindowView> window;  // none: no main window
    std::optional<bool> system_proxy_result = true;
    bool tun_result = true;
    Slot<base::Result<core::validate::ValidationOutcome>()> enhance_fn;
    // Entered, unrecorded, when set.
    core::lightweight::Lightweight* lightweight = nullptr;

    std::optional<core::hotkey::MainWindowView> main_window_now() override;
    boost::asio::awaitable<std::optional<core::hotkey::MainWindowView>> main_window() override;
    boost::asio::awaitable<void> toggle_dashboard() override;
    boost::asio::awaitable<void> change_ruruv_mode(std::string mode) override;
    boost::asio::awaitable<std::optional<bool>> toggle_system_proxy() override;
    boost::asio::awaitable<bool> toggle_tun_mode() override;
    boost::asio::awaitable<void> entry_lightweight_mode() override;
    boost::asio::awaitable<base::Result<core::validate::ValidationOutcome>> enhance_profiles()
        override;
    boost::asio::awaitable<void> quit() override;

    std::vector<std::string> calls() const;

  private:
    void record(std::string call);
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// The script checker a test decides; unset: every script passes.
class TestScriptChecker final : public core::validate::ScriptChecker {
  public:
    Slot<std::optional<std::string>(std::string)> check_fn;
    std::optional<std::string> check(std::string script) override {
        auto f = check_fn.get();
        return f ? f(std::move(script)) : std::nullopt;
    }
};

// The subscription timer's update runs: start-up done unless told otherwise; an unset
// update fails.
class TestTimerRuns final : public core::timer::Mediator {
  public:
    std::atomic<bool> done{true};
    Slot<boost::asio::awaitable<base::Status>(std::string uid)> update_fn;

    bool startup_done() override { return done.load(); }
    boost::asio::awaitable<base::Status> update_profile(std::string uid) override;
};

// A notice handle of a test's own: its events go to `sink`.
class EventSink final : public core::notify::handle::AppHandle {
  public:
    explicit EventSink(std::function<void(const core::notify::handle::FrontendEvent&)> sink)
        : sink_(std::move(sink)) {
        handle.set_app_handle(*this);
    }
    void emit_to(std::string_view, std::string_view event,
                 const nlohmann::ordered_json& payload) override {
        sink_({std::string(event), payload});
    }
    core::notify::handle::Handle handle{test_runtime()};

  private:
    std::function<void(const core::notify::handle::FrontendEvent&)> sink_;
};

// ---- feat ----

// The desktop shell the commands and the tray are handed: the developer tools' toggles
// counted (failing with `devtools_error`), the executable's path from `exe`, the
// clipboard's texts kept (a write failing with `clipboard_error`) and a main window that
// shows while `window_shows`. One thread at a time.
class TestDesktop final : public cmd::app::Desktop,
                          public feat::proxy::Clipboard,
                          public feat::proxy::MainWindow {
  public:
    std::atomic<bool> window_shows{false};
    std::optional<std::string> devtools_error;
    std::optional<std::string> clipboard_error;
    int toggles = 0;
    std::vector<std::string> clipboard;
    std::function<base::Result<std::filesystem::path>()> exe = [] {
        return cmd::app::read_executable_path();
    };

    base::Status toggle_devtools() override {
        ++toggles;
        if (devtools_error) return base::fail(*devtools_error);
        return {};
    }
    base::Result<std::filesystem::path> executable_path() override { return exe(); }
    base::Status write_text(const std::string& text) override {
        if (clipboard_error) return base::fail(*clipboard_error);
        clipboard.push_back(text);
        return {};
    }
    bool visible() override { return window_shows.load(); }
};

// The tray's actions, each call written down as one line ("mode global", "node G n");
// the results a test sets, success otherwise.
class RecordingTrayActions final : public core::tray::Actions {
  public:
    Slot<base::Status(std::string)> result_fn;

    boost::asio::awaitable<void> show_main_window() override;
    boost::asio::awaitable<void> change_ruruv_mode(std::string mode) override;
    boost::asio::awaitable<base::Status> switch_profile(std::string uid) override;
    boost::asio::awaitable<base::Status> switch_proxy_node(std::string group,
                                                           std::string node) override;
    boost::asio::awaitable<void> toggle_system_proxy() override;
    boost::asio::awaitable<void> toggle_tun_mode() override;
    boost::asio::awaitable<base::Status> copy_env() override;
    boost::asio::awaitable<base::Status> open_dir(Dir dir) override;
    boost::asio::awaitable<void> restart_app() override;
    boost::asio::awaitable<void> quit() override;

    std::vector<std::string> calls() const;
    // Waits (real time) for at least n calls.
    std::vector<std::string> wait_for(std::size_t n,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void clear();

  private:
    base::Status record(std::string call);
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> calls_;
};

// Leaving the application; an unset function does nothing (stops succeed), exit requests
// are taken, and restarts and exits counted.
class TestLeaving final : public feat::window::Mediator {
  public:
    Slot<boost::asio::awaitable<base::Status>()> stop_core_fn;
    Slot<boost::asio::awaitable<void>()> save_drafts_fn;
    Slot<void()> stop_server_fn;
    Slot<bool(int)> request_exit_fn;
    Slot<void(int)> exit_now_fn;
    std::atomic<int> restarts{0};

    // The latest manager's flag.
    void set_exiting(bool exiting) override;
    boost::asio::awaitable<base::Status> stop_core() override;
    boost::asio::awaitable<void> save_drafts() override;
    void stop_server() override {
        if (auto f = stop_server_fn.get()) f();
    }
    bool request_exit(int code) override {
        auto f = request_exit_fn.get();
        return f ? f(code) : true;
    }
    void request_restart() override { ++restarts; }
    void exit_now(int code) override {
        if (auto f = exit_now_fn.get()) f(code);
    }

  private:
    base::ScopedInstall<feat::window::Mediator> installed_{feat::window::mediator, *this};
};

// An unset operation fails. It stands in for the core's run only: a candidate list the core
// would commit is committed by production's commit.
class TestCoreApply final : public feat::profile::CoreApply {
  public:
    Slot<boost::asio::awaitable<base::Result<core::validate::ValidationOutcome>>(bool force)>
        with_force;
    // The update that waits its turn; unset, it is with_force(true).
    Slot<boost::asio::awaitable<base::Result<core::validate::ValidationOutcome>>()> in_turn;
    Slot<boost::asio::awaitable<base::Result<core::validate::ValidationOutcome>>(
        config::profiles::IProfiles candidate)>
        apply_fn;

    boost::asio::awaitable<base::Result<core::validate::ValidationOutcome>>
    update_config_with_force(bool force) override;
    boost::asio::awaitable<base::Result<core::validate::ValidationOutcome>> update_config_in_turn()
        override;
    boost::asio::awaitable<base::Result<core::validate::ValidationOutcome>> apply(
        core::manager::config::Candidate candidate) override;
};

// ---- cmd ----

// The machine's interfaces as a test gives them; an unset function reads the system's.
class TestInterfaces final : public cmd::network::Interfaces {
  public:
    std::function<std::vector<std::string>()> names_fn;
    std::function<base::Result<std::vector<cmd::network::ListedInterface>>()> listing_fn;

    std::vector<std::string> names() override { return names_fn ? names_fn() : system_.names(); }
    base::Result<std::vector<cmd::network::ListedInterface>> listing() override {
        return listing_fn ? listing_fn() : system_.listing();
    }

  private:
    cmd::network::SystemInterfaces system_;
};

// The core apply of the manager installed when it runs, so a fixture's context built before
// the test's own manager reaches that one.
class InstalledManagerApply final : public feat::profile::CoreApply {
  public:
    boost::asio::awaitable<base::Result<core::validate::ValidationOutcome>>
    update_config_with_force(bool force) override;
    boost::asio::awaitable<base::Result<core::validate::ValidationOutcome>> update_config_in_turn()
        override;
    boost::asio::awaitable<base::Result<core::validate::ValidationOutcome>> apply(
        core::manager::config::Candidate candidate) override;
    boost::asio::awaitable<base::Result<core::validate::ValidationOutcome>> apply_in_turn(
        core::manager::config::Candidate candidate) override;
    boost::asio::awaitable<base::Result<core::validate::ValidationOutcome>> apply_restoring_after(
        core::manager::config::Candidate candidate,
        std::shared_ptr<std::atomic<bool>> left) override;
};

// The profile commands' context of a test: counts timer refreshes, keeps the events (name, text
// payload) sent through its own notices and records what it opens; its timer schedules nothing.
class RecordingProfileContext final : public core::timer::Refresher,
                                      public core::notify::handle::AppHandle {
  public:
    RecordingProfileContext() { notices_.set_app_handle(*this); }
    RecordingProfileContext(const RecordingProfileContext&) = delete;
    RecordingProfileContext& operator=(const RecordingProfileContext&) = delete;
    RecordingOpener opener;

    // Over the real configuration apply, or over the test's own; on the test's current
    // configuration object and the latest manager's client. A context handed out earlier
    // stays valid after a renewal.
    const cmd::profile::Context& context() {
        std::lock_guard lock(mutex_);
        auto& config = own_config();
        const auto& client = latest_manager().client();
        if (contexts_.empty() || &contexts_.back().config != &config ||
            contexts_.back().client != client)
            contexts_.push_back(
                cmd::profile::Context{apply_, timer_, *this, notices_, config, client, opener});
        return contexts_.back();
    }
    cmd::profile::Context context(feat::profile::CoreApply& core) noexcept {
        return {core, timer_, *this, notices_, own_config(), latest_manager().client(), opener};
    }

    boost::asio::awaitable<void> refresh() override {
        std::lock_guard lock(mutex_);
        ++timer_refreshes_;
        co_return;
    }
    void emit_to(std::string_view, std::string_view event,
                 const nlohmann::ordered_json& payload) override {
        {
            std::lock_guard lock(mutex_);
            events_.emplace_back(std::string(event),
                                 payload.is_string() ? payload.get<std::string>() : payload.dump());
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
    TestTimerRuns runs_;
    core::notify::handle::Handle notices_{test_runtime()};
    core::timer::Timer timer_{runs_, notices_, own_config(), test_runtime()};
    InstalledManagerApply apply_;
    std::deque<cmd::profile::Context> contexts_;
};

// ---- the composition root ----

// The local server's routes: a restored window and deep links are kept, the PAC script,
// the mixed port and whether a core runs are the test's (none, 7897 and none unless set).
class TestServerRoutes final : public app_lib::server::Mediator {
  public:
    Slot<void()> restore_fn;
    Slot<void(std::string)> scheme_fn;
    Slot<std::optional<std::string>()> pac_fn;
    std::atomic<std::uint16_t> port{7897};
    std::atomic<bool> running{false};

    boost::asio::awaitable<void> restore_window() override {
        if (auto f = restore_fn.get()) f();
        co_return;
    }
    boost::asio::awaitable<void> handle_scheme(std::string link) override {
        if (auto f = scheme_fn.get()) f(std::move(link));
        co_return;
    }
    std::optional<std::string> pac_content() override {
        auto f = pac_fn.get();
        return f ? f() : std::nullopt;
    }
    std::uint16_t mixed_port() override { return port.load(); }
    bool core_running() override { return running.load(); }
};

// The start-up sequence's services; an unset function: the core start succeeds, an
// update is not installed, and nothing else happens.
class TestStartupServices final : public app_lib::resolve::StartupServices {
  public:
    Slot<boost::asio::awaitable<base::Status>()> start_core_at_launch_fn;
    Slot<void(std::string)> set_pending_start_when_idle_fn;
    Slot<void()> enable_auto_light_weight_mode_fn;
    Slot<boost::asio::awaitable<void>()> entry_lightweight_mode_fn;
    Slot<boost::asio::awaitable<bool>()> install_cached_update_fn;
    Slot<boost::asio::awaitable<void>()> restart_app_fn;
    // The tray the start-up creates and refreshes; none when unset.
    core::tray::Tray* tray = nullptr;

    boost::asio::awaitable<base::Status> start_core_at_launch() override;
    void set_pending_start_when_idle(std::string failure) override {
        if (auto f = set_pending_start_when_idle_fn.get()) f(std::move(failure));
    }
    boost::asio::awaitable<void> refresh_service_state() override { co_return; }
    boost::asio::awaitable<void> disable_tun_without_service(config::config::Config&) override {
        co_return;
    }
    boost::asio::awaitable<void> enable_auto_light_weight_mode() override {
        if (auto f = enable_auto_light_weight_mode_fn.get()) f();
        co_return;
    }
    boost::asio::awaitable<void> entry_lightweight_mode() override;
    boost::asio::awaitable<bool> install_cached_update() override;
    boost::asio::awaitable<void> restart_app() override;
    void start_silent_updater() override {}
    boost::asio::awaitable<void> init_timer() override { co_return; }
    boost::asio::awaitable<void> init_tray() override {
        if (tray != nullptr) co_await tray->init();
    }
    boost::asio::awaitable<base::Status> update_tray() override {
        if (tray == nullptr) co_return base::Status{};
        co_return co_await tray->update_all();
    }
    void publish_auto_backups(core::auto_backup::AutoBackupSettings) override {}
    boost::asio::awaitable<void> init_hotkeys(bool) override { co_return; }
};

// Installs the neutral doubles: nothing is sent anywhere, the core runs as a sidecar on the
// default mixed port, there is no system proxy and no core-API client, and runtime
// generation runs the application's real stages.
void install_neutral_neighbours();

}  // namespace tw_test

#include "fixture.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <set>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "base/yaml.hpp"
#include "cmd/listener.hpp"
#include "cmd/media_unlock_checker.hpp"
#include "cmd/notice.hpp"
#include "cmd/runtime.hpp"
#include "cmd/ruruv.hpp"
#include "cmd/save_profile.hpp"
#include "cmd/service.hpp"
#include "config/config.hpp"
#include "core/manager/lifecycle.hpp"
#include "core/manager/record.hpp"
#include "core/manager/sidecar.hpp"
#include "core/notify/handle.hpp"
#include "core/runstate/state.hpp"
#include "core/validate.hpp"
#include "dravlin/client/state.hpp"
#include "ipc/handler.hpp"
#include "platform/process_sidecar.hpp"
#include "support/core_process.hpp"
#include "support/own_config.hpp"
#include "support/standin_core.hpp"
#include "utils/dirs.hpp"

namespace manager_test {

namespace asio = boost::asio;
namespace http = boost::beast::http;

struct ManagerTest::Shared {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<nlohmann::ordered_json> views;
    core::manager::CoreSettings settings;
    std::atomic<bool> net_admin{false};
    std::atomic<bool> elevated{false};
};

// The run-state views, as the interface would get them.
struct ManagerTest::ViewPublisher final : core::runstate::Publisher {
    explicit ViewPublisher(std::shared_ptr<Shared> sh) : sh(std::move(sh)) { state.emplace(*this); }
    void tun_check() override {}
    void to_interface(std::string_view, const nlohmann::ordered_json& view) override {
        {
            std::lock_guard l(sh->mutex);
            sh->views.push_back(view);
        }
        sh->cv.notify_all();
    }
    std::optional<bool> is_admin() override {
        return sh->elevated.load() ? std::optional<bool>(true) : std::nullopt;
    }
    bool core_net_admin() override { return sh->net_admin.load(); }
    std::string core_name() override {
        std::lock_guard l(sh->mutex);
        return core::manager::chosen_core(sh->settings);
    }
    // No tray.
    boost::asio::awaitable<base::Status> refresh_tray() override { co_return base::Status{}; }

    std::shared_ptr<Shared> sh;
    // The run state publishing here, handed to the test's manager. Built again in place for
    // a fresh one, so the manager's reference stays good.
    std::optional<core::runstate::RunState> state;
};

boost::asio::awaitable<base::Status> RecordingProxy::update_system_proxy() {
    bool fail;
    std::optional<base::Error> error;
    {
        std::lock_guard l(mutex_);
        calls_.push_back("update");
        fail = fail_update_;
        error = update_error_;
    }
    if (during_update) during_update();
    if (error) co_return base::fail(std::move(*error));
    if (fail) co_return base::fail("writing the system proxy failed");
    co_return base::Status{};
}

boost::asio::awaitable<base::Status> RecordingProxy::clear_system_proxy() {
    bool fail;
    {
        std::lock_guard l(mutex_);
        calls_.push_back("clear");
        fail = fail_clear_;
    }
    if (fail) {
        co_return base::fail(core::proxy_control::system_proxy_failure(
            core::proxy_control::FailureKind::SystemCallFailed,
            "clearing the system proxy failed"));
    }
    co_return base::Status{};
}

boost::asio::awaitable<bool> RecordingProxy::pause_system_proxy_guard() {
    std::lock_guard l(mutex_);
    calls_.push_back("pause");
    co_return true;
}

boost::asio::awaitable<base::Status> RecordingProxy::refresh_guard() {
    std::lock_guard l(mutex_);
    calls_.push_back("refresh");
    co_return base::Status{};
}

boost::asio::awaitable<base::Status> RecordingProxy::clear_local_system_proxy() {
    std::lock_guard l(mutex_);
    calls_.push_back("clear_local");
    co_return base::Status{};
}

std::vector<std::string> RecordingProxy::calls() const {
    std::lock_guard l(mutex_);
    return calls_;
}

fs::path standin_core_binary() {
    return tw_test::StandinCore::binary_path();
}

fs::path sidecar_host_binary() {
    return standin_core_binary().parent_path().parent_path() / "sidecar_host" / "sidecar-host";
}

ManagerTest::ManagerTest() = default;
ManagerTest::~ManagerTest() = default;

void ManagerTest::SetUp() {
    home_ = std::make_unique<tw_test::TempAppHome>();
    core_dir_ = home_->root() / "bin";
    fs::create_directories(core_dir_);
    for (auto name : {"pelmar-mihomo", "pelmar-mihomo-alpha"}) {
        fs::copy_file(tw_test::core_executable(), core_dir_ / name,
                      fs::copy_options::overwrite_existing);
    }
    proxy_ = std::make_shared<RecordingProxy>();
    shared_ = std::make_shared<Shared>();
    auto sh = shared_;
    publisher_ = std::make_unique<ViewPublisher>(sh);
    // No service on this machine: the start goes straight to the Sidecar.
    publisher_->state->update_service_state({core::runstate::ServiceHealthKind::NotInstalled, {}});

    if (real_system_proxy_ && real_failures_ != nullptr)
        managed_.emplace(*publisher_->state, *real_failures_);
    else if (real_system_proxy_)
        managed_.emplace(*publisher_->state);
    else
        managed_.emplace(*proxy_, *publisher_->state);
    auto pointed =
        dravlin::mihomo::update_socket_path(*managed_->manager.client(), socket_path().string());
    ASSERT_TRUE(pointed) << pointed.error().display();
    configuration_ = &managed_->configuration;
    configuration_->cores = core_dir_;
    road_ = &managed_->road;
    configuration_->settings_fn = [sh] {
        std::lock_guard l(sh->mutex);
        return sh->settings;
    };
    set_runtime("mode: rule\n");
    // Set up in full all the same: the tear-down does not know what was skipped.
    if (tw_test::real_core_path() && !works_with_real_core())
        GTEST_SKIP() << tw_test::kNeedsStandin;
}

bool ManagerTest::works_with_real_core() {
    // The tests that use nothing but what a real core does.
    static const std::set<std::string, std::less<>> names = {
        "AnyCoreStartsOnItsSocketAndStopsOnSigterm",
    };
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return info != nullptr && names.contains(info->name());
}

void ManagerTest::TearDown() {
    manual_.reset();
    // Whatever a test left running goes now.
    if (auto child = manager().take_sidecar_child()) (void)child->kill();
    manager().set_job_handle(nullptr);
    (void)tw_test::block_on(core::manager::state::wait_sidecar_exit(manager()));
    manager().notice_handle().set_exiting(false);
    configuration_ = nullptr;
    road_ = nullptr;
    // As the application's stop: a core update's follow-up may still be writing the
    // settings into the test's home.
    (void)managed_->manager.wait_follow_ups(std::chrono::seconds(10));
    managed_.reset();
    publisher_.reset();
    home_.reset();
}

void ManagerTest::set_runtime(std::string yaml) {
    auto parsed = base::yaml::parse(yaml);
    ASSERT_TRUE(parsed.has_value()) << yaml;
    ASSERT_NE(parsed->as_mapping(), nullptr) << yaml;
    base::YamlMapping chosen = *parsed->as_mapping();
    tw_test::block_on([](base::YamlMapping config) -> boost::asio::awaitable<void> {
        auto runtime = co_await tw_test::own_config().runtime();
        runtime.edit_draft([&](config::runtime::IRuntime& r) {
            r = config::runtime::IRuntime{};
            r.config = std::move(config);
        });
        runtime.apply();
    }(std::move(chosen)));
}

void generate_chosen_runtime(tw_test::TestChain& chain, std::function<void()> on_run) {
    chain.enhance_fn =
        [on_run = std::move(on_run)](
            enhance::ChainInputs) -> boost::asio::awaitable<base::Result<enhance::ChainResult>> {
        if (on_run) on_run();
        auto runtime = co_await tw_test::own_config().runtime();
        enhance::ChainResult out;
        if (const auto& config = runtime.committed()->config) out.config = *config;
        co_return out;
    };
}

void ManagerTest::fresh_run_state() {
    publisher_->state.reset();
    publisher_->state.emplace(*publisher_);
}

void ManagerTest::set_tun(bool on) {
    std::lock_guard l(shared_->mutex);
    shared_->settings.enable_tun_mode = on;
}

void ManagerTest::set_core(std::optional<std::string> name) {
    std::lock_guard l(shared_->mutex);
    shared_->settings.ruruv_core = std::move(name);
}

void ManagerTest::set_core_net_admin(bool on) {
    shared_->net_admin.store(on);
}

void ManagerTest::set_elevated(bool on) {
    shared_->elevated.store(on);
}

std::vector<nlohmann::ordered_json> ManagerTest::views() const {
    std::lock_guard l(shared_->mutex);
    return shared_->views;
}

std::vector<std::string> ManagerTest::published_modes() const {
    std::vector<std::string> out;
    for (auto& v : views()) {
        auto m = v["mode"].get<std::string>();
        if (out.empty() || out.back() != m) out.push_back(m);
    }
    return out;
}

bool ManagerTest::wait_for_mode(const std::string& mode, std::chrono::seconds limit) {
    std::unique_lock l(shared_->mutex);
    return shared_->cv.wait_for(
        l, limit, [&] { return !shared_->views.empty() && shared_->views.back()["mode"] == mode; });
}

bool ManagerTest::core_spawned() {
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
        std::ifstream children(task.path() / "children");
        for (std::string pid; children >> pid;) {
            std::ifstream comm(fs::path("/proc") / pid / "comm");
            std::string name;
            if (std::getline(comm, name) && name.starts_with("pelmar-mihomo")) return true;
        }
    }
    return false;
}

std::optional<std::uint32_t> ManagerTest::sidecar_pid() {
    const auto cores = tw_test::child_cores();
    if (cores.empty()) return std::nullopt;
    EXPECT_EQ(cores.size(), 1u) << "more than one core runs";
    return static_cast<std::uint32_t>(cores.front());
}

bool ManagerTest::socket_answers() const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = socket_path().string();
    if (path.size() >= sizeof addr.sun_path) {
        ::close(fd);
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

fs::path ManagerTest::socket_path() const {
    return *utils::dirs::sidecar_ipc_path();
}

nlohmann::ordered_json ManagerTest::core_control(const std::string& method,
                                                 const std::string& target,
                                                 const nlohmann::ordered_json& body) {
    asio::io_context io;
    http::request<http::string_body> req{http::string_to_verb(method), target, 11};
    req.set(http::field::host, "localhost");
    if (!body.is_null()) req.body() = body.dump();
    req.prepare_payload();
    asio::local::stream_protocol::socket s(io);
    s.connect(asio::local::stream_protocol::endpoint(socket_path().string()));
    http::write(s, req);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(s, buffer, res);
    return res.body().empty() ? nlohmann::ordered_json()
                              : nlohmann::ordered_json::parse(res.body());
}

nlohmann::ordered_json invoke_command(const std::string& command, nlohmann::ordered_json args,
                                      const ipc::Contexts& contexts) {
    std::promise<ipc::InvokeResult> done;
    auto answered = done.get_future();
    ipc::Invocation inv;
    inv.command = command;
    inv.args = std::move(args);
    auto& manager = tw_test::latest_manager();
    const cmd::notice::Context notice{manager, tw_test::own_config()};
    const cmd::service::Context service{manager};
    tw_test::TestEffects effects;
    tw_test::TestDesktop shell;
    const cmd::ruruv::Context core{manager.validator(), effects.over(manager), shell};
    const cmd::runtime::Context runtime{manager, tw_test::own_config()};
    feat::profile::ManagerApply apply{manager};
    const cmd::save_profile::Context saves{manager.validator(), apply, effects.auto_backups,
                                           tw_test::own_config()};
    const cmd::media_unlock_checker::Context unlock{manager.port(), *manager.client()};
    bool known = ipc::dispatch(
        ipc::command_table(),
        ipc::Call{std::move(inv), [&done](ipc::InvokeResult r) { done.set_value(std::move(r)); }},
        tw_test::test_runtime().executor(),
        ipc::Contexts(notice, service, core, runtime, saves, unlock).overlaid(contexts));
    EXPECT_TRUE(known) << command;
    if (!known) return {{"ok", false}, {"error", "not found"}};
    auto r = answered.get();
    if (r) return {{"ok", true}, {"value", *r}};
    return {{"ok", false}, {"error", r.error()}};
}

bool process_alive(int pid) {
    return ::kill(pid, 0) == 0;
}

bool wait_process_gone(int pid, std::chrono::milliseconds limit) {
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return errno == ESRCH;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(limit.count()));
    ::close(fd);
    return r > 0;
}

}  // namespace manager_test

namespace manager_test {
std::vector<int> processes_of(const std::filesystem::path& exe) {
    std::vector<int> out;
    std::error_code ec;
    for (auto& entry : fs::directory_iterator("/proc", ec)) {
        auto name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code e2;
        auto target = fs::read_symlink(entry.path() / "exe", e2);
        if (!e2 && target == exe) out.push_back(std::stoi(name));
    }
    return out;
}
}  // namespace manager_test

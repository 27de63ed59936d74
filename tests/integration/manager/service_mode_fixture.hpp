// The fixture of the service-mode tests: the stand-in service and its tool programs in the
// application's resources, started and registered as the installer would.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <sys/stat.h>
#include <thread>
#include "base/yaml.hpp"
#include "cmd/pelmar.hpp"
#include "config/config.hpp"
#include "core/manager/config.hpp"
#include "core/manager/handoff.hpp"
#include "core/manager/lifecycle.hpp"
#include "core/manager/second_core.hpp"
#include "core/notify/handle.hpp"
#include "core/owner_identity/owner_token.hpp"
#include "core/proxy_control.hpp"
#include "core/runstate/probe.hpp"
#include "core/runstate/state.hpp"
#include "core/service/actions.hpp"
#include "core/service/core_control.hpp"
#include "core/service/notices.hpp"
#include "core/service/owner_monitor.hpp"
#include "core/service/places.hpp"
#include "core/service/provider_sync.hpp"
#include "core/service/road.hpp"
#include "core/service/runtime.hpp"
#include "core/service/session.hpp"
#include "core/tray.hpp"
#include "dravlin/client/operations.hpp"
#include "fixture.hpp"
#include "i18n/i18n.hpp"
#include "platform/elevation.hpp"
#include "service_ipc/client.hpp"
#include "service_ipc/protocol.hpp"
#include "service_ipc/scm.hpp"
#include "support/log_capture.hpp"
#include "support/places.hpp"
#include "support/recording_opener.hpp"
#include "support/run_as.hpp"
#include "utils/dirs.hpp"

extern char** environ;

namespace manager_test {

namespace ipc = tarnwick_service_ipc;
using core::runstate::ServiceHealthKind;

inline fs::path standins_dir() {
    return standin_core_binary().parent_path().parent_path();
}

inline pid_t spawn_quiet(const std::vector<std::string>& args, int stdout_fd) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&fa, stdout_fd, 1);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, args[0].c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
    return pid;
}

class ServiceModeTest : public ManagerTest {
  protected:
    void SetUp() override {
        ManagerTest::SetUp();
        if (IsSkipped()) return;
        const fs::path root = home_->root();
        resources_ = root / "app" / "resources";
        fs::create_directories(resources_);
        fs::copy_file(standins_dir() / "service_tools" / "standin-service-install",
                      resources_ / "tarnwick-service-install");
        fs::copy_file(standins_dir() / "service_tools" / "standin-service-uninstall",
                      resources_ / "tarnwick-service-uninstall");
        fs::copy_file(standins_dir() / "service" / "standin-service",
                      resources_ / "tarnwick-service");
        places_.emplace();
        places_->install_dir_fn = [r = root / "app"]() -> base::Result<fs::path> { return r; };
        // The cores the service has approved: the minimal core under both names.
        service_cores_ = root / "service-cores";
        fs::create_directories(service_cores_);
        for (auto name : {"pelmar-mihomo", "pelmar-mihomo-alpha"})
            fs::copy_file(standins_dir() / "service" / "standin-service-core",
                          service_cores_ / name);
        record_ = root / "tools.jsonl";
        ::setenv("STANDIN_TOOL_RECORD", record_.c_str(), 1);
        ::setenv("TARNWICK_ELEVATION_TOOL",
                 (standins_dir() / "service_tools" / "standin-elevate").c_str(), 1);
        // The service's core listens in this test's own directory: in the user's shared one,
        // a test running beside this one would replace or remove its socket.
        ::setenv("TARNWICK_PIPE_DIR", (root / "pipes").c_str(), 1);
        // The tools go through the elevation launcher as for a user without rights.
        ::setenv("TARNWICK_ELEVATED", "0", 1);
        tw_test::block_on(ipc::client::store_ipc_config(
            {std::chrono::seconds(2), 2, std::chrono::milliseconds(50)}));
        start_service();
    }

    void TearDown() override {
        stop_service();
        for (pid_t p : others_) {
            ::kill(p, SIGKILL);
            ::waitpid(p, nullptr, 0);
        }
        for (const char* v :
             {"STANDIN_TOOL_RECORD", "TARNWICK_ELEVATION_TOOL", "STANDIN_SERVICE_PID",
              "STANDIN_INSTALL_MODE", "STANDIN_UNINSTALL_EXIT", "STANDIN_ELEVATION",
              "TARNWICK_PIPE_DIR", "TARNWICK_ELEVATED"})
            ::unsetenv(v);
        places_.reset();
        tw_test::block_on(ipc::client::store_ipc_config({}));
        core::service::clear_owner_session();
        (void)manager().notices().take_service_failure();
        ManagerTest::TearDown();
    }

    // Listening but not registered: as after a removal, until the installer registers it.
    void start_service() {
        const fs::path root = home_->root();
        int out[2];
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        service_pid_ = spawn_quiet(
            {(standins_dir() / "service" / "standin-service").string(), "--socket",
             (root / "svc.sock").string(), "--registry", (root / "registry.json").string(),
             "--coordination-dir", (root / "coord").string(), "--state-dir",
             (root / "state").string(), "--cores-dir", service_cores_.string(),
             "--isolate-processes", "--no-register"},
            out[1]);
        ::close(out[1]);
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        ASSERT_EQ(line, "ready");
        ::setenv("STANDIN_SERVICE_PID", std::to_string(service_pid_).c_str(), 1);
    }
    void stop_service() {
        if (service_pid_ == 0) return;
        ::kill(service_pid_, SIGTERM);
        if (!wait_process_gone(service_pid_, std::chrono::seconds(10)))
            ::kill(service_pid_, SIGKILL);
        ::waitpid(service_pid_, nullptr, 0);
        service_pid_ = 0;
    }
    void register_service() {
        ipc::scm::ServiceRecord rec;
        rec.state = 4;
        rec.pid = static_cast<std::uint32_t>(service_pid_);
        rec.account = "LocalSystem";
        rec.uid = ::getuid();
        ASSERT_TRUE(registry().register_service(ipc::kServiceName, rec));
    }
    // The registry as the application finds it (the test home's, which the tool programs
    // and the service find too).
    static ipc::scm::Registry registry() {
        return ipc::scm::Registry(core::service::service_places().registry);
    }
    // A test control of the stand-in service.
    void service_control(const std::string& path, const nlohmann::json& body) {
        boost::asio::io_context io;
        boost::asio::local::stream_protocol::socket sock(io);
        sock.connect(
            boost::asio::local::stream_protocol::endpoint((home_->root() / "svc.sock").string()));
        std::string text = body.dump();
        std::string req = "POST " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" +
                          "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
        boost::asio::write(sock, boost::asio::buffer(req));
        boost::system::error_code ec;
        std::string reply;
        boost::asio::read(sock, boost::asio::dynamic_buffer(reply), ec);
    }

    // The stand-in service answers every start with this refusal from now on.
    void refuse_starts(int code, const std::string& message) {
        service_control(
            "/__standin/behaviour",
            {{"route", "/ruruv/start"}, {"mode", "refuse"}, {"code", code}, {"message", message}});
    }
    std::vector<nlohmann::json> tool_runs() const {
        std::vector<nlohmann::json> out;
        std::ifstream in(record_);
        std::string line;
        while (std::getline(in, line)) out.push_back(nlohmann::json::parse(line));
        return out;
    }
    static ServiceHealthKind health() { return run_state().snapshot().service.kind; }

    // A copy of the minimal core under the core's name, run outside this application as
    // `uid`; it has started when this returns.
    pid_t start_outside_core(uid_t uid) {
        fs::create_directories(home_->root() / "elsewhere");
        fs::permissions(home_->root(), fs::perms::others_exec, fs::perm_options::add);
        const fs::path path = home_->root() / "elsewhere" / "pelmar-mihomo";
        fs::copy_file(standins_dir() / "service" / "standin-service-core", path,
                      fs::copy_options::overwrite_existing);
        const pid_t pid = tw_test::start_as(uid, path.string());
        if (pid < 0) throw std::runtime_error("fork failed");
        others_.push_back(pid);
        std::error_code ec;
        if (fs::read_symlink(fmt::format("/proc/{}/exe", pid), ec).filename() != "pelmar-mihomo")
            throw std::runtime_error("the outside core did not start");
        return pid;
    }

    fs::path resources_;
    std::optional<tw_test::OwnPlaces> places_;
    fs::path service_cores_;
    fs::path record_;
    pid_t service_pid_ = 0;
    std::vector<pid_t> others_;
};

}  // namespace manager_test

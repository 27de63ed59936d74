#include "standin.hpp"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "service_ipc/client.hpp"
#include "service_ipc/protocol.hpp"

extern char** environ;

namespace standin {

namespace fs = std::filesystem;
namespace ipc = tarnwick_service_ipc;
namespace http = boost::beast::http;

base::Runtime& runtime() {
    static base::Runtime* rt = [] {
        auto* r = new base::Runtime(2);  // lives to the end of the process, as the app's does
        base::set_global_runtime(*r);
        return r;
    }();
    return *rt;
}

std::string binary_dir() {
    if (const char* b = std::getenv("TARNWICK_BINARY_DIR"); b != nullptr && *b != '\0') return b;
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path().string();
}

namespace {
std::string hex(const std::string& bytes) {
    std::string out;
    for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

pid_t spawn(const std::vector<std::string>& args, int stdout_fd) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (stdout_fd >= 0)
        posix_spawn_file_actions_adddup2(&fa, stdout_fd, 1);
    else
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, args[0].c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
    return pid;
}
}  // namespace

Sandbox::Sandbox() {
    runtime();
    std::string tmpl = (fs::temp_directory_path() / "twsv-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    fs::create_directories(coordination());
    fs::create_directories(cores());
    fs::create_directories(app_home());
    fs::copy_file(binary_dir() + "/tests/standins/service/standin-service-core", core_path());
    std::string bytes(32, '\0');
    std::random_device rd;
    for (auto& c : bytes) c = static_cast<char>(rd());
    std::ofstream(app_home() + "/.tarnwick-service-owner-token", std::ios::binary) << bytes;
    token_ = hex(bytes);

    ::setenv("TARNWICK_PIPE_DIR", (dir_ + "/pipes").c_str(), 1);
    places_.service_socket = socket();
    places_.registry = registry();
    places_.coordination = coordination();
    places_.processes = std::make_shared<ipc::scm::SubtreeProcessSource>(::getpid());
    block_on(ipc::client::store_ipc_config(
        {std::chrono::seconds(2), 3, std::chrono::milliseconds(100)}));
}

Sandbox::~Sandbox() {
    for (pid_t p : children_) stop_process(p);
    block_on(ipc::client::store_ipc_config({}));
    ::unsetenv("TARNWICK_PIPE_DIR");
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

ipc::OwnerCredentials Sandbox::credentials() const {
    return ipc::OwnerCredentials{app_home(), ipc::uid_identity_text(::getuid()), token_};
}

pid_t Sandbox::start_core_copy(const std::string& name) {
    std::string path = dir_ + "/" + name;
    fs::create_directories(dir_ + "/leftover");
    path = dir_ + "/leftover/" + name;
    fs::copy_file(binary_dir() + "/tests/standins/service/standin-service-core", path,
                  fs::copy_options::overwrite_existing);
    pid_t pid = spawn({path}, -1);
    children_.push_back(pid);
    return pid;
}

void Sandbox::stop_process(pid_t pid) {
    if (::kill(pid, SIGTERM) == 0) ::waitpid(pid, nullptr, 0);
    std::erase(children_, pid);
}

Service::Service(Sandbox& box, std::vector<std::string> extra) : box_(box) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> args{binary_dir() + "/tests/standins/service/standin-service",
                                  "--socket",
                                  box.socket(),
                                  "--registry",
                                  box.registry(),
                                  "--coordination-dir",
                                  box.coordination(),
                                  "--state-dir",
                                  box.dir() + "/state",
                                  "--cores-dir",
                                  box.cores(),
                                  "--isolate-processes"};
    args.insert(args.end(), extra.begin(), extra.end());
    pid_ = spawn(args, out[1]);
    ::close(out[1]);
    // The service says "ready" once its socket listens and it is registered.
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (line != "ready") throw std::runtime_error("stand-in service did not start: " + line);
}

Service::~Service() {
    if (pid_ != 0) stop();
}

void Service::stop() {
    if (pid_ == 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
}

void Service::kill_hard() {
    if (pid_ == 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
}

nlohmann::json Service::control(const std::string& method, const std::string& path,
                                const nlohmann::json& body) {
    boost::asio::io_context io;
    boost::asio::local::stream_protocol::socket sock(io);
    sock.connect(boost::asio::local::stream_protocol::endpoint(box_.socket()));
    http::request<http::string_body> req{http::string_to_verb(method), path, 11};
    req.set(http::field::host, "localhost");
    if (!body.is_null()) req.body() = body.dump();
    req.prepare_payload();
    http::write(sock, req);
    boost::beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(sock, buf, res);
    return res.body().empty() ? nlohmann::json() : nlohmann::json::parse(res.body());
}

void Service::behave(const std::string& route, nlohmann::json b) {
    b["route"] = route;
    control("POST", "/__standin/behaviour", b);
}

}  // namespace standin

#include "standin_core.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace tw_test {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace http = boost::beast::http;

std::string StandinCore::binary_path() {
    if (const char* p = std::getenv("TARNWICK_STANDIN_CORE")) return p;
    std::vector<fs::path> candidates;
    if (const char* b = std::getenv("TARNWICK_BINARY_DIR")) {
        candidates.push_back(fs::path(b) / "tests/standins/core/standin-core");
    }
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec).parent_path();
    candidates.push_back(exe / "standins/core/standin-core");
    candidates.push_back(exe / "../tests/standins/core/standin-core");
    for (auto& c : candidates) {
        if (fs::exists(c)) return c.lexically_normal().string();
    }
    throw std::runtime_error("standin-core executable not found");
}

std::optional<std::string> real_core_path() {
    const char* p = std::getenv("TARNWICK_REAL_CORE");
    if (p == nullptr || *p == '\0') return std::nullopt;
    return std::string(p);
}

std::string core_executable() {
    if (auto real = real_core_path()) return *real;
    return StandinCore::binary_path();
}

StandinCore::StandinCore(Options options) {
    std::string tmpl = (fs::temp_directory_path() / "tw-core-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    socket_path_ = dir_ + "/core.sock";

    std::vector<std::string> args = {binary_path()};
    if (options.unix_socket) args.insert(args.end(), {"--unix", socket_path_});
    if (options.tcp) args.insert(args.end(), {"--tcp", "0"});
    if (options.secret) args.insert(args.end(), {"--secret", *options.secret});

    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    // Made before the fork: a child that allocates while another thread held the heap's
    // lock at the fork hangs.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string buffered;
    bool ready = false;
    while (!ready) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) break;
        char buf[256];
        ssize_t n = ::read(out[0], buf, sizeof(buf));
        if (n <= 0) break;
        buffered.append(buf, static_cast<std::size_t>(n));
        std::size_t nl;
        while ((nl = buffered.find('\n')) != std::string::npos) {
            std::string line = buffered.substr(0, nl);
            buffered.erase(0, nl + 1);
            if (line.rfind("tcp-port ", 0) == 0)
                tcp_port_ = static_cast<unsigned short>(std::stoi(line.substr(9)));
            if (line == "ready") ready = true;
        }
    }
    ::close(out[0]);
    if (!ready) {
        this->~StandinCore();
        throw std::runtime_error("standin-core did not start");
    }
}

StandinCore::~StandinCore() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    if (!dir_.empty()) {
        std::error_code ec;
        fs::remove_all(dir_, ec);
        dir_.clear();
    }
}

nlohmann::ordered_json StandinCore::control(const std::string& method, const std::string& target,
                                            const nlohmann::ordered_json& body) {
    asio::io_context io;
    http::request<http::string_body> req{http::string_to_verb(method), target, 11};
    req.set(http::field::host, "localhost");
    if (!body.is_null()) req.body() = body.dump();
    req.prepare_payload();
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> res;
    if (!socket_path_.empty() && fs::exists(socket_path_)) {
        asio::local::stream_protocol::socket s(io);
        s.connect(asio::local::stream_protocol::endpoint(socket_path_));
        http::write(s, req);
        http::read(s, buffer, res);
    } else {
        asio::ip::tcp::socket s(io);
        s.connect({asio::ip::make_address("127.0.0.1"), tcp_port_});
        http::write(s, req);
        http::read(s, buffer, res);
    }
    if (res.body().empty()) return nullptr;
    return nlohmann::ordered_json::parse(res.body());
}

}  // namespace tw_test

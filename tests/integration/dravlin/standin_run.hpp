// The stand-in core run by the tests of its own behaviour: to its end (the configuration
// test, a refused command line), or serving its controller for the length of a test.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "support/scratch_dir.hpp"
#include "support/standin_core.hpp"

namespace standin_test {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using unix_proto = asio::local::stream_protocol;
using OJson = nlohmann::ordered_json;

struct CoreRun {
    int status = -1;  // exit status; -1 when ended by a signal
    std::string out;
    std::string err;
};

inline std::string drain(int fd) {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    return text;
}

// Runs the stand-in to its end (the configuration test, a refused command line).
inline CoreRun run_core(std::vector<std::string> args, const fs::path& cwd) {
    args.insert(args.begin(), tw_test::StandinCore::binary_path());
    int out[2];
    int err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe");
    pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        ::close(out[0]);
        ::close(err[0]);
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    CoreRun r;
    r.out = drain(out[0]);
    r.err = drain(err[0]);
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

inline void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

struct Reply {
    unsigned status = 0;
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool chunked = false;

    std::vector<std::string> all(const std::string& name) const {
        std::vector<std::string> out;
        for (const auto& [k, v] : headers)
            if (k == name) out.push_back(v);
        return out;
    }
};

// A core started as the manager starts one, on a Unix socket of its own home.
class RunningCore {
  public:
    RunningCore(const fs::path& home, const std::string& config,
                std::optional<fs::path> config_file = std::nullopt)
        : socket_((home / "run/ctl.sock").string()) {
        const fs::path file = config_file.value_or(home / "config.yaml");
        write_file(file, config);
        std::vector<std::string> args = {tw_test::StandinCore::binary_path(),
                                         "-d",
                                         home.string(),
                                         "-f",
                                         file.string(),
                                         "-ext-ctl-unix",
                                         socket_};
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        // Its log lines up to "ready" (or its end).
        std::string buffered;
        for (;;) {
            char buf[512];
            ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            buffered.append(buf, static_cast<std::size_t>(n));
            if (buffered.find("\nready\n") != std::string::npos ||
                buffered.rfind("ready\n", 0) == 0)
                break;
        }
        ::close(out[0]);
        log_ = buffered;
    }
    ~RunningCore() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    RunningCore(const RunningCore&) = delete;
    RunningCore& operator=(const RunningCore&) = delete;

    const std::string& log() const { return log_; }
    const std::string& socket_path() const { return socket_; }

    Reply request(const std::string& method, const std::string& target,
                  const std::string& body = "") {
        asio::io_context io;
        unix_proto::socket s(io);
        s.connect(unix_proto::endpoint(socket_));
        http::request<http::string_body> req{http::string_to_verb(method), target, 11};
        req.set(http::field::host, "localhost");
        if (!body.empty()) req.body() = body;
        req.prepare_payload();
        http::write(s, req);
        boost::beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        http::read(s, buffer, parser);
        const auto& res = parser.get();
        Reply reply{res.result_int(), std::string(res[http::field::content_type]), res.body()};
        for (const auto& f : res)
            reply.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
        reply.chunked = parser.chunked();
        return reply;
    }
    // A control route's reply, as JSON.
    OJson control(const std::string& target, const OJson& body) {
        return OJson::parse(request("POST", target, body.dump()).body);
    }
    OJson get_json(const std::string& target) {
        Reply r = request("GET", target);
        EXPECT_EQ(r.status, 200u) << target << ": " << r.body;
        return OJson::parse(r.body);
    }

  private:
    pid_t pid_ = -1;
    std::string socket_;
    std::string log_;
};

class StandinCoreTest : public ::testing::Test {
  protected:
    tw_test::ScratchDir dir_;
    fs::path home() const { return dir_.path() / "home"; }
};

// The lines of a text.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
    if (start < text.size()) out.push_back(text.substr(start));
    return out;
}

// The "msg=" part of each log line of `level`, in order.
inline std::vector<std::string> messages_at(const std::string& out, const std::string& level) {
    std::vector<std::string> found;
    for (const auto& line : lines_of(out)) {
        const auto at = line.find(" level=" + level + " msg=");
        if (at != std::string::npos) found.push_back(line.substr(line.find("msg=", at)));
    }
    return found;
}

}  // namespace standin_test

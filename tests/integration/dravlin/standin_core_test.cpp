// The stand-in core answers as the real core does on Linux, so the client tests meet the
// real behaviour: its command line and configuration test, regexp2 group filters, the
// router's plain-text 404 and 405, the handlers' error bodies, the JSON encoding, the
// secret on TCP, a taken mixed port, and the streams.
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

namespace {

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

std::string drain(int fd) {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    return text;
}

// Runs the stand-in to its end (the configuration test, a refused command line).
CoreRun run_core(std::vector<std::string> args, const fs::path& cwd) {
    args.insert(args.begin(), testsupport::StandinCore::binary_path());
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

void write_file(const fs::path& p, const std::string& text) {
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
        std::vector<std::string> args = {testsupport::StandinCore::binary_path(),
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
    testsupport::ScratchDir dir_;
    fs::path home() const { return dir_.path() / "home"; }
};

constexpr const char* kNodes = R"(
proxies:
  - {name: HK-01, type: ss, server: a, port: 1, cipher: aes-128-gcm, password: p}
  - {name: hk02 fast, type: ss, server: a, port: 1, cipher: aes-128-gcm, password: p}
  - {name: 香港 03, type: ss, server: a, port: 1, cipher: aes-128-gcm, password: p}
  - {name: JP 01, type: trojan, server: a, port: 1, password: p}
  - {name: Japan-hk relay, type: ss, server: a, port: 1, cipher: aes-128-gcm, password: p}
)";

TEST_F(StandinCoreTest, GroupFiltersAreRegexp2Patterns) {
    struct Case {
        std::string filter;
        std::string exclude;
        std::vector<std::string> members;
    };
    const std::vector<Case> cases = {
        {"(?i)港|hk", "", {"HK-01", "hk02 fast", "香港 03", "Japan-hk relay"}},
        {"^HK", "", {"HK-01"}},
        {"\\p{Han}", "", {"香港 03"}},
        {"^J.*?01$", "", {"JP 01"}},
        // Each "`"-separated pattern in turn: the Japanese nodes come first.
        {"^J`(?i)^hk", "", {"JP 01", "Japan-hk relay", "HK-01", "hk02 fast"}},
        {"(?i)hk", "relay|fast", {"HK-01"}},
        {"", "[0-9]{2}$", {"hk02 fast", "Japan-hk relay"}},
        // .NET's look-arounds and back-references.
        {"(?<=J)P", "", {"JP 01"}},
        {"^(?!J)", "(?<=h)k0", {"HK-01", "香港 03"}},
        {"(a)p\\1", "", {"Japan-hk relay"}},
    };
    for (const Case& c : cases) {
        std::string config = kNodes;
        config += "proxy-groups:\n  - {name: G, type: select, include-all-proxies: true";
        if (!c.filter.empty()) config += ", filter: '" + c.filter + "'";
        if (!c.exclude.empty()) config += ", exclude-filter: '" + c.exclude + "'";
        config += "}\n";
        fs::remove_all(home());
        RunningCore core(home(), config);
        OJson group = core.get_json("/proxies/G");
        EXPECT_EQ(group["all"], OJson(c.members)) << c.filter << " / " << c.exclude;
    }
}

// The lines of a text.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
    if (start < text.size()) out.push_back(text.substr(start));
    return out;
}

// The "msg=" part of each log line of `level`, in order.
std::vector<std::string> messages_at(const std::string& out, const std::string& level) {
    std::vector<std::string> found;
    for (const auto& line : lines_of(out)) {
        const auto at = line.find(" level=" + level + " msg=");
        if (at != std::string::npos) found.push_back(line.substr(line.find("msg=", at)));
    }
    return found;
}

TEST_F(StandinCoreTest, ConfigurationTestAnswersAsTheCore) {
    // `error` is the error line's msg as logrus writes it; `panic` the value of the Go panic
    // on standard error. Refusals of unmarshaling come before the loading's info lines.
    struct Case {
        std::string name;
        std::string config;
        std::vector<std::string> home_files;
        int status;
        std::string error;  // empty: any
        std::string panic;
        bool loading;  // the info lines of loading come before the verdict
    };
    const std::string ss_node =
        "proxies:\n  - {name: a, type: ss, server: s, port: 1, cipher: aes-128-gcm, password: p}\n";
    const auto group = [&](const std::string& fields) {
        return ss_node + "proxy-groups:\n  - {name: G, type: select, proxies: [a]" + fields + "}\n";
    };
    const std::vector<Case> cases = {
        {"valid",
         "mode: Rule\nmixed-port: 7890\nallow-lan: yes\n" + ss_node +
             "rules:\n  - DOMAIN,x.example,a\n  - MATCH,DIRECT\n",
         {},
         0,
         "",
         "",
         true},
        {"a text for a port",
         "mixed-port: abc\n",
         {},
         1,
         R"(msg="yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `abc` into int")",
         "",
         false},
        {"a long text for a port and a number for a switch",
         "port: seventy-eight-ninety\nipv6: 1\n",
         {},
         1,
         R"(msg="yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `seventy...` into int\n  line 2: cannot unmarshal !!int `1` into bool")",
         "",
         false},
        {"an unknown mode",
         "mixed-port: abc\nmode: script\n",
         {},
         1,
         R"(msg="invalid mode")",
         "",
         false},
        {"a repeated key",
         "mixed-port: 1\nallow-lan: true\nmixed-port: 2\n",
         {},
         1,
         R"(msg="yaml: unmarshal errors:\n  line 3: mapping key \"mixed-port\" already defined at line 1")",
         "",
         false},
        {"a loop between groups",
         ss_node + "proxy-groups:\n  - {name: top, type: select, proxies: [G]}\n"
                   "  - {name: G, type: select, proxies: [H, a]}\n"
                   "  - {name: H, type: select, proxies: [G]}\n",
         {},
         1,
         R"(msg="loop is detected in ProxyGroup, please check following ProxyGroups: [G H]")",
         "",
         true},
        {"ss without password",
         "proxies:\n  - {name: a, type: ss, server: s, port: 1, cipher: aes-128-gcm}\n",
         {},
         1,
         R"(msg="proxy 0: key 'password' missing")",
         "",
         true},
        {"unknown rule target", ss_node + "rules:\n  - MATCH,nowhere\n", {}, 1, "", "", true},
        {"group member unknown",
         ss_node + "proxy-groups:\n  - {name: G, type: select, proxies: [a, b]}\n",
         {},
         1,
         R"(msg="proxy group[0]: G: 'b' not found")",
         "",
         true},
        {"GEOIP without its database", "rules:\n  - GEOIP,CN,DIRECT\n", {}, 1, "", "", true},
        {"GEOIP with its database",
         "rules:\n  - GEOIP,CN,DIRECT\n",
         {"Country.mmdb"},
         0,
         "",
         "",
         true},
        {"GEOSITE without its database",
         "rules:\n  - GEOSITE,cn,DIRECT\n",
         {"Country.mmdb"},
         1,
         "",
         "",
         true},
        {"look-arounds and a back-reference",
         group(R"(, filter: '(?<=x)a`(?!x)b`(a)\1', exclude-filter: '(?i)\p{Han}')"),
         {},
         0,
         "",
         "",
         true},
        {"a filter without its closing parenthesis",
         group(", include-all: true, filter: '(?<=a'"),
         {},
         2,
         "",
         "regexp2: Compile(`(?<=a`): error parsing regexp: missing closing ) in `(?<=a`",
         true},
        // Every group compiles its patterns, also one that filters nothing.
        {"an open set in the exclude filter of a group of its own members",
         group(", exclude-filter: 'x`[a'"),
         {},
         2,
         "",
         "regexp2: Compile(`[a`): error parsing regexp: unterminated [] set in `[a`",
         true},
        {"not YAML", "proxies: [\n", {}, 1, "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home());
        for (const auto& f : c.home_files) write_file(home() / f, "x");
        write_file(home() / "in/c.yaml", c.config);
        // A relative -f is taken from the working directory; Go's flag forms.
        CoreRun r = run_core({"-t", "--d", home().string(), "-f=in/c.yaml"}, home());
        const std::string path = (home() / "in/c.yaml").string();
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        const auto out = lines_of(r.out);
        const auto info = messages_at(r.out, "info");
        if (c.loading) {
            ASSERT_GE(info.size(), 2u) << r.out;
            EXPECT_EQ(info[0], R"(msg="Start initial configuration in progress")");
            EXPECT_EQ(info[1], R"(msg="Geodata Loader mode: memconservative")");
            EXPECT_NE(out.front().find(" level=info "), std::string::npos) << r.out;
        } else {
            EXPECT_TRUE(info.empty()) << r.out;
        }
        if (c.status == 0) {
            EXPECT_EQ(out.back(), "configuration file " + path + " test is successful");
            EXPECT_TRUE(messages_at(r.out, "error").empty()) << r.out;
            EXPECT_EQ(r.err, "");
        } else if (c.status == 1) {
            const auto errors = messages_at(r.out, "error");
            ASSERT_EQ(errors.size(), 1u) << r.out;
            if (!c.error.empty()) {
                EXPECT_EQ(errors[0], c.error);
            }
            // The verdict comes last, after the error line.
            ASSERT_GE(out.size(), 2u);
            EXPECT_EQ(out.back(), "configuration file " + path + " test failed");
            EXPECT_NE(out[out.size() - 2].find(" level=error "), std::string::npos) << r.out;
        } else {
            // A panic: no error line, no verdict, the panic and its trace on standard error.
            EXPECT_TRUE(messages_at(r.out, "error").empty()) << r.out;
            EXPECT_EQ(r.out.find("test "), std::string::npos) << r.out;
            EXPECT_TRUE(r.err.starts_with("panic: " + c.panic + "\n\ngoroutine 1 [running]:\n"))
                << r.err;
        }
    }
}

TEST_F(StandinCoreTest, AStartOnAFilterTheCoreCannotCompilePanicsAfterItsInfoLines) {
    write_file(home() / "config.yaml",
               "proxy-groups:\n  - {name: G, type: select, proxies: [DIRECT], filter: '(a'}\n");
    CoreRun r = run_core({"-d", home().string(), "-f", (home() / "config.yaml").string(),
                          "-ext-ctl-unix", (home() / "run/ctl.sock").string()},
                         home());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find(R"(level=info msg="Start initial configuration in progress")"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("ready"), std::string::npos) << r.out;
    EXPECT_TRUE(
        r.err.starts_with("panic: regexp2: Compile(`(a`): error parsing regexp: missing "
                          "closing ) in `(a`\n\ngoroutine 1 [running]:\n"))
        << r.err;
    EXPECT_FALSE(fs::exists(home() / "run/ctl.sock"));
}

TEST_F(StandinCoreTest, ConfigurationTestOfBase64TextAndRefusedFlags) {
    fs::create_directories(home());
    CoreRun ok = run_core({"-t", "-d", home().string(), "-config", "bWl4ZWQtcG9ydDogNzg5MAo="},
                          home());  // "mixed-port: 7890"
    EXPECT_EQ(ok.status, 0);
    EXPECT_TRUE(ok.out.ends_with("\nconfiguration test is successful\n")) << ok.out;
    EXPECT_EQ(messages_at(ok.out, "info").front(),
              R"(msg="Start initial configuration in progress")");
    CoreRun bad = run_core({"-t", "-d", home().string(), "-config", "cnVsZXM6IFsnTUFUQ0gseCddCg=="},
                           home());  // "rules: ['MATCH,x']"
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.out.find("proxy [x] not found"), std::string::npos) << bad.out;
    EXPECT_NE(bad.out.find("configuration test failed\n"), std::string::npos) << bad.out;

    CoreRun unknown = run_core({"-bogus"}, home());
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("flag provided but not defined: -bogus"), std::string::npos);
    EXPECT_NE(unknown.err.find("Usage of "), std::string::npos);
    EXPECT_EQ(unknown.out, "");
    CoreRun missing = run_core({"-d"}, home());
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("flag needs an argument: -d"), std::string::npos);
}

TEST_F(StandinCoreTest, ErrorRepliesAreTheRoutersAndTheHandlers) {
    RunningCore core(home(), std::string(kNodes) + R"(
  - {name: slow, type: ss, server: a, port: 1, cipher: aes-128-gcm, password: p, x-standin-delay: 900}
proxy-groups:
  - {name: G, type: select, proxies: [HK-01, slow]}
  - {name: LB, type: load-balance, proxies: [HK-01]}
  - {name: U, type: url-test, proxies: [HK-01, slow]}
rules:
  - MATCH,G
)");
    struct Case {
        std::string method;
        std::string target;
        std::string body;
        unsigned status;
        std::string reply;  // the exact body
    };
    const std::vector<Case> cases = {
        {"GET", "/nowhere", "", 404, "404 page not found\n"},
        {"POST", "/proxies", "", 405, ""},
        {"GET", "/proxies/none", "", 404, "{\"message\":\"Resource not found\"}\n"},
        {"PUT", "/proxies/HK-01", R"({"name":"x"})", 400, "{\"message\":\"Must be a Selector\"}\n"},
        {"PUT", "/proxies/LB", R"({"name":"HK-01"})", 400,
         "{\"message\":\"Must be a Selector\"}\n"},
        {"PUT", "/proxies/G", R"({"name":"JP 01"})", 400,
         "{\"message\":\"Selector update error: proxy not exist\"}\n"},
        {"PUT", "/proxies/G", "not json", 400, "{\"message\":\"Body invalid\"}\n"},
        {"GET", "/proxies/HK-01/delay?url=http%3A%2F%2Fx%2F&timeout=70000", "", 400,
         "{\"message\":\"Body invalid\"}\n"},
        {"GET", "/proxies/HK-01/delay?url=http%3A%2F%2Fx%2F&timeout=5000&expected=200", "", 503,
         "{\"message\":\"An error occurred in the delay test\"}\n"},
        {"GET", "/proxies/slow/delay?url=http%3A%2F%2Fx%2F&timeout=500", "", 504,
         "{\"message\":\"Timeout\"}\n"},
        {"GET", "/proxies/HK-01/delay?url=http%3A%2F%2Fx%2F&timeout=5000&expected=200-299", "", 200,
         "{\"delay\":100}\n"},
        {"GET", "/group/HK-01", "", 404, "{\"message\":\"Resource not found\"}\n"},
        {"PUT", "/configs", R"({"path":"rel/c.yaml"})", 400,
         "{\"message\":\"path is not a absolute path\"}\n"},
        {"POST", "/cache/dns/flush", "", 404, "404 page not found\n"},
        // Only an automatic group has a pin to release.
        {"DELETE", "/proxies/G", "", 400, "{\"message\":\"Body invalid\"}\n"},
        {"DELETE", "/proxies/GLOBAL", "", 400, "{\"message\":\"Body invalid\"}\n"},
        {"DELETE", "/proxies/HK-01", "", 400, "{\"message\":\"Body invalid\"}\n"},
        {"DELETE", "/proxies/LB", "", 204, ""},
        {"GET", "/logs?level=loud", "", 400, "{\"message\":\"Body invalid\"}\n"},
        {"GET", "/version", "", 200, "{\"meta\":true,\"version\":\"v1.19.12\"}\n"},
        {"GET", "/", "", 200, "{\"hello\":\"mihomo\"}\n"},
    };
    for (const Case& c : cases) {
        Reply r = core.request(c.method, c.target, c.body);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.target << ": " << r.body;
        EXPECT_EQ(r.body, c.reply) << c.method << " " << c.target;
        if (c.status == 404 && c.reply.front() != '{') {
            EXPECT_EQ(r.content_type, "text/plain; charset=utf-8");
        }
    }
    // A selection the core accepts is what it reports; a pinned automatic group is released.
    EXPECT_EQ(core.request("PUT", "/proxies/G", R"({"name":"slow"})").status, 204u);
    EXPECT_EQ(core.get_json("/proxies/G")["now"], "slow");
    EXPECT_EQ(core.request("PUT", "/proxies/U", R"({"name":"slow"})").status, 204u);
    EXPECT_EQ(core.get_json("/proxies/U")["fixed"], "slow");
    EXPECT_EQ(core.request("DELETE", "/proxies/U").status, 204u);
    EXPECT_EQ(core.get_json("/proxies/U")["fixed"], "");

    // The router names the methods a path takes; JSON replies vary by origin; a reply past
    // Go's 2,048-byte buffer is chunked, a shorter one sized.
    Reply wrong = core.request("POST", "/proxies/G");
    EXPECT_EQ(wrong.status, 405u);
    auto allow = wrong.all("Allow");
    std::sort(allow.begin(), allow.end());
    EXPECT_EQ(allow, (std::vector<std::string>{"DELETE", "GET", "PUT"}));
    EXPECT_EQ(core.request("POST", "/version").all("Allow"), std::vector<std::string>{"GET"});
    Reply small = core.request("GET", "/version");
    EXPECT_EQ(small.all("Vary"), std::vector<std::string>{"Origin"});
    EXPECT_FALSE(small.chunked);
    EXPECT_EQ(small.all("Content-Length"), std::vector<std::string>{"35"});
    EXPECT_EQ(core.request("GET", "/proxies/none").all("Vary"), std::vector<std::string>{"Origin"});
    EXPECT_TRUE(core.request("GET", "/nowhere").all("Vary").empty());
    Reply big = core.request("GET", "/proxies");
    ASSERT_GT(big.body.size(), 2048u);
    EXPECT_TRUE(big.chunked);
    EXPECT_TRUE(big.all("Content-Length").empty());
    EXPECT_EQ(big.all("Vary"), std::vector<std::string>{"Origin"});
}

TEST_F(StandinCoreTest, ReloadTakesThePayloadBeforeThePathAndRefusesWhatTheParserRefuses) {
    RunningCore core(home(), "mixed-port: 0\n");
    const std::string good =
        R"(proxies:\n  - {name: from-payload, type: ss, server: a, port: 1, cipher: c, password: p}\n)";
    Reply r = core.request("PUT", "/configs?force=true",
                           R"({"path":"/no/such/file.yaml","payload":")" + good + R"("})");
    EXPECT_EQ(r.status, 204u) << r.body;
    EXPECT_TRUE(core.get_json("/proxies")["proxies"].contains("from-payload"));

    Reply missing =
        core.request("PUT", "/configs",
                     R"({"payload":"proxies:\n  - {name: x, type: ss, server: a, port: 1}\n"})");
    EXPECT_EQ(missing.status, 400u);
    EXPECT_EQ(missing.body, "{\"message\":\"proxy 0: key 'cipher' missing\"}\n");
    // A refused reload leaves what runs as it was.
    EXPECT_TRUE(core.get_json("/proxies")["proxies"].contains("from-payload"));

    Reply absent = core.request("PUT", "/configs", R"({"path":"/no/such/file.yaml"})");
    EXPECT_EQ(absent.status, 400u);
    EXPECT_EQ(absent.body,
              "{\"message\":\"stat /no/such/file.yaml: no such file or directory\"}\n");
}

TEST_F(StandinCoreTest, RepliesAreEncodedAsGoEncodesThem) {
    RunningCore core(home(), R"(proxies:
  - {name: "a<b>&c", type: socks5, server: s, port: 1}
proxy-providers:
  sub: {type: inline, payload: [{name: from-sub, type: socks5, server: s, port: 1}]}
proxy-groups:
  - {name: G, type: select, proxies: ["a<b>&c"], use: [sub]}
)");
    Reply proxies = core.request("GET", "/proxies");
    EXPECT_NE(proxies.body.find("\"a\\u003cb\\u003e\\u0026c\""), std::string::npos);
    EXPECT_EQ(proxies.body.back(), '\n');
    EXPECT_EQ(proxies.content_type, "application/json; charset=utf-8");
    OJson all = OJson::parse(proxies.body)["proxies"];
    // A provider's proxies are listed at the top level too.
    EXPECT_TRUE(all.contains("from-sub"));
    // Map keys sorted, as Go writes a map.
    std::vector<std::string> keys;
    for (auto& [k, v] : all["G"].items()) keys.push_back(k);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << all["G"].dump();
    std::vector<std::string> names;
    for (auto& [k, v] : all.items()) names.push_back(k);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));

    OJson providers = core.get_json("/providers/proxies")["providers"];
    ASSERT_TRUE(providers.contains("G"));
    EXPECT_EQ(providers["G"]["vehicleType"], "Compatible");
    EXPECT_EQ(providers["default"]["vehicleType"], "Compatible");
    EXPECT_EQ(providers["sub"]["vehicleType"], "Inline");

    // The general settings in the core's field order.
    OJson configs = core.get_json("/configs");
    std::vector<std::string> order;
    for (auto& [k, v] : configs.items()) order.push_back(k);
    const std::vector<std::string> expected = {"port",
                                               "socks-port",
                                               "redir-port",
                                               "tproxy-port",
                                               "mixed-port",
                                               "tun",
                                               "tuic-server",
                                               "ss-config",
                                               "vmess-config",
                                               "authentication",
                                               "skip-auth-prefixes",
                                               "lan-allowed-ips",
                                               "lan-disallowed-ips",
                                               "allow-lan",
                                               "bind-address",
                                               "inbound-tfo",
                                               "inbound-mptcp",
                                               "mode",
                                               "unified-delay",
                                               "log-level",
                                               "ipv6",
                                               "interface-name",
                                               "routing-mark",
                                               "geox-url",
                                               "geo-auto-update",
                                               "geo-update-interval",
                                               "geodata-mode",
                                               "geodata-loader",
                                               "geosite-matcher",
                                               "tcp-concurrent",
                                               "find-process-mode",
                                               "sniffing",
                                               "global-client-fingerprint",
                                               "global-ua",
                                               "etag-support",
                                               "keep-alive-idle",
                                               "keep-alive-interval",
                                               "disable-keep-alive"};
    EXPECT_EQ(order, expected);
}

TEST_F(StandinCoreTest, FileProvidersResolveAgainstTheHomeAndOnlyGeoRulesHaveASize) {
    write_file(home() / "providers/p.yaml",
               "proxies:\n  - {name: in-home, type: socks5, server: s, port: 1}\n");
    write_file(dir_.path() / "elsewhere/providers/p.yaml",
               "proxies:\n  - {name: beside-the-file, type: socks5, server: s, port: 1}\n");
    fs::create_directories(home());
    write_file(home() / "Country.mmdb", "x");
    write_file(home() / "geosite.dat", "x");
    RunningCore core(home(), R"(proxy-providers:
  p: {type: file, path: ./providers/p.yaml}
rule-providers:
  r: {type: inline, behavior: domain, payload: [a.example, b.example]}
rules:
  - RULE-SET,r,DIRECT
  - GEOIP,CN,DIRECT
  - GEOSITE,cn,DIRECT
  - MATCH,DIRECT
)",
                     dir_.path() / "elsewhere/config.yaml");
    OJson provider = core.get_json("/providers/proxies/p");
    ASSERT_EQ(provider["proxies"].size(), 1u) << provider.dump();
    EXPECT_EQ(provider["proxies"][0]["name"], "in-home");
    std::vector<long> sizes;
    const OJson rules = core.get_json("/rules")["rules"];
    for (const auto& r : rules) sizes.push_back(r["size"].get<long>());
    ASSERT_EQ(sizes.size(), 4u);
    EXPECT_EQ(sizes[0], -1) << "a rule set has no size of its own";
    EXPECT_GT(sizes[1], 0);
    EXPECT_GT(sizes[2], 0);
    EXPECT_EQ(sizes[3], -1);
}

TEST_F(StandinCoreTest, RecordsCarryWhatTheCoreReports) {
    const fs::path nodes = home() / "providers/nodes.yaml";
    write_file(nodes, "proxies:\n  - {name: P1, type: socks5, server: s, port: 1}\n");
    // A provider's time is its file's: an exact one shows Go's form of it.
    fs::last_write_time(nodes, fs::file_time_type::clock::from_sys(
                                   std::chrono::sys_days{std::chrono::March / 4 / 2026} +
                                   std::chrono::hours(5) + std::chrono::minutes(6) +
                                   std::chrono::seconds(7) + std::chrono::milliseconds(500)));
    RunningCore core(home(), R"(proxies:
  - {name: T1, type: ss, server: a, port: 1, cipher: aes-128-gcm, password: p}
  - {name: U1, type: ss, server: a, port: 1, cipher: aes-128-gcm, password: p, udp: true}
  - {name: H2, type: hysteria2, server: a, port: 1, password: p}
proxy-providers:
  file: {type: file, path: ./providers/nodes.yaml, health-check: {enable: true, url: "http://t.example/204", interval: 300, expected-status: "204"}}
  inl: {type: inline, payload: [{name: P2, type: socks5, server: s, port: 1}]}
proxy-groups:
  - {name: S, type: select, proxies: [T1, U1]}
  - {name: A, type: url-test, proxies: [U1, T1]}
rules:
  - DOMAIN-SUFFIX,x.example,S
  - MATCH,DIRECT
)");
    // Written from the core's record: a selector has no id and no test of its own, and its
    // UDP is its current node's.
    EXPECT_EQ(core.request("GET", "/proxies/S").body,
              R"({"alive":true,"all":["T1","U1"],"dialer-proxy":"","extra":{},"hidden":false,)"
              R"("history":[],"icon":"","interface":"","mptcp":false,"name":"S","now":"T1",)"
              R"("routing-mark":0,"smux":false,"tfo":false,"type":"Selector","udp":false,)"
              R"("uot":false,"xudp":false})"
              "\n");
    EXPECT_EQ(core.request("PUT", "/proxies/S", R"({"name":"U1"})").status, 204u);
    OJson all = core.get_json("/proxies")["proxies"];
    EXPECT_EQ(all["S"]["udp"], true);
    EXPECT_EQ(all["A"]["udp"], true) << "its current node U1 carries UDP";
    for (const char* key : {"id", "testUrl", "expectedStatus"}) {
        EXPECT_FALSE(all["GLOBAL"].contains(key)) << key;
        EXPECT_TRUE(all["A"].contains(key)) << key;
    }
    EXPECT_EQ(all["A"]["expectedStatus"], "*");
    EXPECT_EQ(all["A"]["fixed"], "");
    struct Udp {
        const char* name;
        bool udp;
    };
    for (const Udp& u : {Udp{"T1", false}, Udp{"U1", true}, Udp{"H2", true}, Udp{"REJECT", true},
                         Udp{"COMPATIBLE", true}, Udp{"DIRECT", true}})
        EXPECT_EQ(all[u.name]["udp"], u.udp) << u.name;

    OJson providers = core.get_json("/providers/proxies")["providers"];
    EXPECT_EQ(providers["file"]["testUrl"], "http://t.example/204");
    EXPECT_EQ(providers["file"]["expectedStatus"], "204");
    EXPECT_EQ(providers["file"]["updatedAt"], "2026-03-04T05:06:07.5Z");
    EXPECT_EQ(providers["inl"]["testUrl"], "");
    EXPECT_EQ(providers["inl"]["expectedStatus"], "*");
    const std::string loaded = providers["inl"]["updatedAt"];
    EXPECT_EQ(loaded.size() >= 20 && loaded.back() == 'Z' && loaded[10] == 'T', true) << loaded;

    // Rules carry no index; lists the file leaves out, and no connections, are null.
    EXPECT_EQ(core.request("GET", "/rules").body,
              R"({"rules":[{"type":"DomainSuffix","payload":"x.example","proxy":"S","size":-1},)"
              R"({"type":"Match","payload":"","proxy":"DIRECT","size":-1}]})"
              "\n");
    const std::string configs = core.request("GET", "/configs").body;
    for (const char* part :
         {R"("authentication":null)", R"("skip-auth-prefixes":null)",
          R"("lan-disallowed-ips":null)", R"("lan-allowed-ips":["0.0.0.0/0","::/0"])"})
        EXPECT_NE(configs.find(part), std::string::npos) << part;
    EXPECT_EQ(core.request("GET", "/connections").body,
              R"({"downloadTotal":0,"uploadTotal":0,"connections":null,"memory":0})"
              "\n");
}

TEST_F(StandinCoreTest, AGroupDelayTestLeavesOutTheMembersThatFailed) {
    RunningCore core(home(), R"(proxies:
  - {name: fast, type: ss, server: a, port: 1, cipher: aes-128-gcm, password: p, x-standin-delay: 40}
  - {name: slow, type: ss, server: a, port: 1, cipher: aes-128-gcm, password: p, x-standin-delay: 900}
  - {name: broken, type: ss, server: a, port: 1, cipher: aes-128-gcm, password: p, x-standin-delay: error}
proxy-groups:
  - {name: G, type: select, proxies: [fast, slow, broken, REJECT]}
  - {name: D, type: select, proxies: [slow, broken]}
)");
    Reply some = core.request("GET", "/group/G/delay?url=http%3A%2F%2Fx%2F&timeout=500");
    EXPECT_EQ(some.status, 200u);
    EXPECT_EQ(some.body, "{\"fast\":40}\n");
    Reply none = core.request("GET", "/group/D/delay?url=http%3A%2F%2Fx%2F&timeout=500");
    EXPECT_EQ(none.status, 504u);
    EXPECT_EQ(none.body, "{\"message\":\"Timeout\"}\n");
}

TEST_F(StandinCoreTest, ATakenMixedPortIsAnErrorLineAndTheCoreRunsWithoutIt) {
    asio::io_context io;
    asio::ip::tcp::acceptor taken(io, {asio::ip::make_address("127.0.0.1"), 0});
    const int port = taken.local_endpoint().port();
    RunningCore core(home(), "mixed-port: " + std::to_string(port) + "\n");
    EXPECT_NE(core.log().find("level=error msg=\"Start Mixed(http+socks) server error: listen "
                              "tcp 127.0.0.1:" +
                              std::to_string(port) + ": bind: address already in use\""),
              std::string::npos)
        << core.log();
    EXPECT_EQ(core.get_json("/configs")["mixed-port"], 0);
}

TEST_F(StandinCoreTest, TheUnixControllerIsMadeAsTheCoreMakesIt) {
    RunningCore core(home(), "secret: s3cret\n");
    struct stat st {};
    ASSERT_EQ(::stat(core.socket_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    ASSERT_EQ(::stat((home() / "run").c_str(), &st), 0);
    EXPECT_EQ(
        st.st_mode & 0777, 0755u & ~[] {
            mode_t m = ::umask(0);
            ::umask(m);
            return m;
        }());
    // No secret on the Unix socket.
    EXPECT_EQ(core.request("GET", "/version").status, 200u);
}

TEST_F(StandinCoreTest, TheSecretIsCheckedOnTcp) {
    testsupport::StandinCore core(testsupport::StandinCore::Options{false, true, "s3cret"});
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    s.connect({asio::ip::make_address("127.0.0.1"), core.tcp_port()});
    http::request<http::string_body> req{http::verb::get, "/version", 11};
    req.set(http::field::host, "localhost");
    req.set(http::field::authorization, "Bearer wrong");
    http::write(s, req);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(s, buffer, res);
    EXPECT_EQ(res.result_int(), 401u);
    EXPECT_EQ(res.body(), "{\"message\":\"Unauthorized\"}\n");
}

// A WebSocket stream of a running core, its frames as text with when each came.
class CoreStream {
  public:
    CoreStream(const RunningCore& core, const std::string& target) : ws_(io_) {
        requested_ = std::chrono::steady_clock::now();
        ws_.next_layer().connect(unix_proto::endpoint(core.socket_path()));
        ws_.handshake("localhost", target);
        opened_ = std::chrono::steady_clock::now();
    }
    std::string next() {
        boost::beast::flat_buffer frame;
        ws_.read(frame);
        last_ = std::chrono::steady_clock::now();
        return boost::beast::buffers_to_string(frame.data());
    }
    // Since the opening, or since the frame before the last one.
    std::chrono::milliseconds waited(std::chrono::steady_clock::time_point since) const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(last_ - since);
    }
    std::chrono::steady_clock::time_point opened() const { return opened_; }
    // Before the connection was asked for: the core cannot have sent anything before it.
    std::chrono::steady_clock::time_point requested() const { return requested_; }
    std::chrono::steady_clock::time_point last() const { return last_; }
    websocket::stream<unix_proto::socket>& ws() { return ws_; }
    asio::io_context& io() { return io_; }

  private:
    asio::io_context io_;
    websocket::stream<unix_proto::socket> ws_;
    std::chrono::steady_clock::time_point requested_;
    std::chrono::steady_clock::time_point opened_;
    std::chrono::steady_clock::time_point last_;
};

TEST_F(StandinCoreTest, TrafficAndMemoryTickWithRealFiguresAndACloseFrameGoesUnanswered) {
    using namespace std::chrono_literals;
    RunningCore core(home(), "mixed-port: 0\n");
    // A shorter tick than the core's second keeps the test quick; the first message still
    // waits one tick.
    core.control("/__features", {{"tick_ms", 300}});
    core.control("/__connections",
                 {{"connections", OJson::array({{{"id", "c1"}, {"upload", 5}, {"download", 7}},
                                                {{"id", "c2"}, {"upload", 0}, {"download", 0}}})},
                  {"rates", {{"c2", {{"upload", 11}, {"download", 22}}}}}});
    {
        CoreStream traffic(core, "/traffic");
        EXPECT_EQ(traffic.next(), "{\"up\":11,\"down\":22}\n");
        EXPECT_GE(traffic.waited(traffic.opened()), 300ms);
        // The core never reads the stream: the next thing to arrive is another frame, not
        // the answer to our close.
        traffic.ws().async_close(websocket::close_code::normal, [](boost::system::error_code) {});
        traffic.io().run_one();
        char head[2] = {};
        asio::read(traffic.ws().next_layer(), asio::buffer(head));
        EXPECT_EQ(static_cast<unsigned char>(head[0]) & 0x0f, 0x1) << "a text frame";
    }
    {
        CoreStream memory(core, "/memory");
        EXPECT_EQ(memory.next(), "{\"inuse\":0,\"oslimit\":0}\n");
        EXPECT_GE(memory.waited(memory.opened()), 300ms);
        OJson second = OJson::parse(memory.next());
        EXPECT_GT(second["inuse"].get<std::uint64_t>(), 0u);
        EXPECT_EQ(second["oslimit"], 0);
    }
    // Newer cores add the totals: here the bytes of the connections, none moving.
    core.control("/__features", {{"traffic_totals", true}, {"tick_ms", 20}});
    core.control("/__connections",
                 {{"connections", OJson::array({{{"id", "c1"}, {"upload", 5}, {"download", 7}}})}});
    {
        CoreStream traffic(core, "/traffic");
        EXPECT_EQ(traffic.next(), "{\"up\":0,\"down\":0,\"upTotal\":5,\"downTotal\":7}\n");
    }
    // The connections come at once, then every interval asked for, not every tick. Counted
    // from the request: a gap between two arrivals is short by however late the first came.
    CoreStream connections(core, "/connections?interval=400");
    EXPECT_EQ(OJson::parse(connections.next())["connections"][0]["id"], "c1");
    for (int i = 1; i <= 2; ++i) {
        connections.next();
        EXPECT_GE(connections.waited(connections.requested()), i * 400ms);
    }
}

TEST_F(StandinCoreTest, LogsCarryTheCoresOwnEventsFromTheirLevelOn) {
    asio::io_context io;
    asio::ip::tcp::acceptor taken(io, {asio::ip::make_address("127.0.0.1"), 0});
    const int port = taken.local_endpoint().port();
    RunningCore core(home(), "mixed-port: 0\n");
    CoreStream info(core, "/logs");
    CoreStream errors(core, "/logs?level=error");
    CoreStream none(core, "/logs?level=silent");
    EXPECT_EQ(core.request("PUT", "/configs", R"({"payload":"mixed-port: 0\n"})").status, 204u);
    EXPECT_EQ(
        core.request("PATCH", "/configs", "{\"mixed-port\":" + std::to_string(port) + "}").status,
        204u);
    const std::string refused =
        "{\"type\":\"error\",\"payload\":\"Start Mixed(http+socks) server error: listen tcp "
        "127.0.0.1:" +
        std::to_string(port) + ": bind: address already in use\"}\n";
    // The first line is the reload's: nothing canned comes before it.
    EXPECT_EQ(info.next(), R"({"type":"info","payload":"Start initial configuration in progress"})"
                           "\n");
    EXPECT_NE(info.next().find("Initial configuration complete"), std::string::npos);
    EXPECT_EQ(info.next(), refused);
    EXPECT_EQ(errors.next(), refused);
    // A stream at "silent" gets nothing: a close frame asked for now comes after whatever
    // events it was sent.
    core.control("/__close_streams", nullptr);
    EXPECT_THROW(none.next(), boost::system::system_error);

    // A level the core does not know is refused before the upgrade.
    asio::io_context io2;
    websocket::stream<unix_proto::socket> loud(io2);
    loud.next_layer().connect(unix_proto::endpoint(core.socket_path()));
    websocket::response_type res;
    EXPECT_THROW(loud.handshake(res, "localhost", "/logs?level=loud"), boost::system::system_error);
    EXPECT_EQ(res.result_int(), 400u);
}

}  // namespace

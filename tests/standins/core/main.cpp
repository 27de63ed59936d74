// Stand-in for the proxy core; its command line, its controls and where it differs from
// the real core are in README.md beside this file.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <boost/asio.hpp>

#include "check.hpp"
#include "server.hpp"
#include "state.hpp"

namespace asio = boost::asio;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using unix_proto = asio::local::stream_protocol;
using error_code = boost::system::error_code;

namespace standin {

State g;

namespace {

// A fixed time keeps the lines tests compare whole the same on every run.
std::string now_text() {
    return "2026-01-01T00:00:00.000000000Z";
}

}  // namespace

void log_line(const std::string& level, const std::string& message) {
    std::cout << "time=\"" << now_text() << "\" level=" << level << " msg=" << go_quote(message)
              << std::endl;
    publish_log(level, message);
}

// Top-level "key: value" lines; enough for the controls and the mixed port.
std::map<std::string, std::string> top_level_keys(const std::string& text) {
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == ' ' || line[0] == '#' || line[0] == '-') continue;
        auto colon = line.find(": ");
        if (colon == std::string::npos) continue;
        auto value = line.substr(colon + 2);
        while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\''))
            value = value.substr(1, value.size() - 2);
        out.emplace(line.substr(0, colon), value);
    }
    return out;
}

// Binds the mixed port on 127.0.0.1, closing the previous one only once the new one holds.
// With `relay` (x-standin-mixed-relay) its connections go on to that port.
bool bind_mixed(int port, int relay) {
    if (port <= 0) {
        g.mixed->reset();
        return true;
    }
    error_code ec;
    tcp::acceptor next(*g.io);
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
    next.open(ep.protocol(), ec);
    if (!ec) next.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) next.bind(ep, ec);
    if (!ec) next.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return false;
    g.mixed->reset();
    g.mixed->emplace(std::move(next));
    accept_mixed_relay(**g.mixed, relay);
    return true;
}

int relay_port(std::map<std::string, std::string>& keys) {
    return keys.contains("x-standin-mixed-relay") ? std::atoi(keys["x-standin-mixed-relay"].c_str())
                                                  : 0;
}

// Every change of `g.proxies` goes through here, so no reply written before it is served after.
void proxies_changed() {
    g.proxies_text.reset();
    g.providers_text.reset();
}

// A configuration of unexpected shape leaves the proxies as they were.
bool load_proxies(const json& config, const std::string& home) {
    if (!config.is_object()) return false;
    try {
        g.proxies = derive_proxies(config, home);
        proxies_changed();
        g.rules = derive_rules(config);
        g.config = config;
    } catch (const std::exception& e) {
        std::cerr << "stand-in: proxies not derived: " << e.what() << std::endl;
        return false;
    }
    return true;
}

}  // namespace standin

using namespace standin;

namespace {

// The flags as Go's `flag` package declares them: name, whether it is boolean, its usage.
struct FlagDef {
    const char* name;
    bool boolean;
    const char* usage;
};

const std::vector<FlagDef> kFlags = {
    {"config", false, "specify base64-encoded configuration string"},
    {"d", false, "set configuration directory"},
    {"ext-ctl", false, "override external controller address"},
    {"ext-ctl-pipe", false, "override external controller pipe address"},
    {"ext-ctl-unix", false, "override external controller unix address"},
    {"ext-ui", false, "override external ui directory"},
    {"f", false, "specify configuration file"},
    {"m", true, "set geodata mode"},
    {"secret", false, "override secret for RESTful API"},
    {"t", true, "test configuration and exit"},
    {"v", true, "show current version of mihomo"},
    // The test form's own.
    {"tcp", false, "(stand-in) controller on 127.0.0.1:PORT"},
    {"unix", false, "(stand-in) controller on this Unix socket"},
};

int usage(const std::string& program, const std::string& error) {
    if (!error.empty()) std::cerr << error << "\n";
    std::cerr << "Usage of " << program << ":\n";
    for (const auto& f : kFlags) {
        std::cerr << "  -" << f.name << (f.boolean ? "" : " string") << "\n    \t" << f.usage
                  << "\n";
    }
    return 2;
}

struct CommandLine {
    std::map<std::string, std::string> values;
    bool has(const char* name) const { return values.contains(name); }
    std::optional<std::string> get(const char* name) const {
        auto it = values.find(name);
        return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    bool on(const char* name) const {
        auto v = get(name);
        return v && (*v == "true" || *v == "1" || *v == "t" || *v == "T" || *v == "TRUE" ||
                     *v == "True");
    }
};

// Go's flag.Parse: the result, or the exit status of a refused command line.
std::variant<CommandLine, int> parse_command_line(int argc, char** argv) {
    CommandLine out;
    const std::string program = argv[0];
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.size() < 2 || a[0] != '-') break;
        if (a == "--") break;
        std::string name = a.substr(a[1] == '-' ? 2 : 1);
        if (name.empty() || name[0] == '-' || name[0] == '=')
            return usage(program, "bad flag syntax: " + a);
        std::optional<std::string> value;
        if (auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        if (name == "h" || name == "help") {
            usage(program, "");
            return 0;
        }
        auto def = std::find_if(kFlags.begin(), kFlags.end(),
                                [&](const FlagDef& f) { return name == f.name; });
        if (def == kFlags.end()) return usage(program, "flag provided but not defined: -" + name);
        if (def->boolean) {
            const std::string v = value.value_or("true");
            static const std::vector<std::string> bools = {
                "1", "0", "t", "f", "T", "F", "true", "false", "TRUE", "FALSE", "True", "False"};
            if (std::find(bools.begin(), bools.end(), v) == bools.end())
                return usage(program,
                             "invalid boolean value \"" + v + "\" for -" + name + ": parse error");
            out.values[name] = v;
            continue;
        }
        if (!value) {
            if (i + 1 >= argc) return usage(program, "flag needs an argument: -" + name);
            value = argv[++i];
        }
        out.values[name] = *value;
    }
    return out;
}

std::string absolute(const std::string& path) {
    if (path.empty() || path.front() == '/') return path;
    return (fs::current_path() / path).lexically_normal().string();
}

std::string base64_decode(const std::string& in, bool& ok) {
    static const std::string chars =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    int val = 0;
    int bits = -8;
    std::size_t pad = 0;
    ok = in.size() % 4 == 0;
    for (char c : in) {
        if (c == '=') {
            ++pad;
            continue;
        }
        auto pos = chars.find(c);
        if (pos == std::string::npos || pad > 0) {
            ok = false;
            return out;
        }
        val = (val << 6) + static_cast<int>(pos);
        bits += 6;
        if (bits >= 0) {
            out += static_cast<char>((val >> bits) & 0xff);
            bits -= 8;
        }
    }
    if (pad > 2) ok = false;
    return out;
}

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The configuration the core is given: its text, or the error the core stops with.
struct Source {
    std::string text;
    std::optional<std::string> error;
};

Source read_source(const std::optional<std::string>& b64, const std::string& file) {
    Source s;
    if (b64) {
        bool ok = false;
        s.text = base64_decode(*b64, ok);
        if (!ok) s.error = "illegal base64 data";
        return s;
    }
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        s.error = "stat " + file + ": no such file or directory";
        return s;
    }
    s.text = read_file(file).value_or("");
    if (s.text.empty()) s.error = "configuration file " + file + " is empty";
    return s;
}

// The core's loading of a configuration's text, as far as it gets: the info lines it logs on
// the way, then the configuration, the error it stops with, or the panic that ends it.
struct Loading {
    std::vector<std::string> info;
    json config;
    std::optional<std::string> error;
    bool panic = false;
};

Loading load(const std::string& text, const std::string& home) {
    Loading out;
    Parsed parsed = parse_config_text(text);
    if (parsed.error) {
        out.error = std::move(parsed.error);
        return out;
    }
    out.info = loading_lines(parsed.config);
    if (auto r = refuse_config(parsed.config, home)) {
        out.error = std::move(r->message);
        out.panic = r->panic;
        return out;
    }
    out.info.emplace_back(kLoadedLine);
    out.config = std::move(parsed.config);
    return out;
}

// A Go panic as the core's runtime prints it: the value, the trace of the goroutine, exit 2.
[[noreturn]] void go_panic(const std::string& text) {
    std::cout.flush();
    std::cerr << "panic: " << text << "\n\ngoroutine 1 [running]:\n"
              << "github.com/dlclark/regexp2.MustCompile({0xc0001b6000, 0x6}, 0x0)\n"
              << "\t/home/runner/go/pkg/mod/github.com/dlclark/regexp2@v1.11.5/regexp.go:77 "
                 "+0x11c\n"
              << "github.com/metacubex/mihomo/adapter/outboundgroup.NewGroupBase(...)\n"
              << "\t/home/runner/work/mihomo/mihomo/adapter/outboundgroup/groupbase.go:62\n"
              << "github.com/metacubex/mihomo/config.parseProxies(0xc000188000)\n"
              << "\t/home/runner/work/mihomo/mihomo/config/config.go:893 +0x1a5c\n"
              << "main.main()\n"
              << "\t/home/runner/work/mihomo/mihomo/main.go:157 +0x6d8\n"
              << std::flush;
    std::_Exit(2);
}

// Its info lines, then an end of the process for a panic.
Loading load_logged(const std::string& text, const std::string& home) {
    Loading loaded = load(text, home);
    for (const auto& line : loaded.info) log_line("info", line);
    if (loaded.panic) go_panic(*loaded.error);
    return loaded;
}

int config_test(const Source& source, const std::string& file, bool from_b64,
                const std::string& home) {
    const std::string failed =
        from_b64 ? "configuration test failed" : "configuration file " + file + " test failed";
    const std::string passed = from_b64 ? "configuration test is successful"
                                        : "configuration file " + file + " test is successful";
    if (source.error) {
        log_line("error", *source.error);
        std::cout << failed << std::endl;
        return 1;
    }
    auto keys = top_level_keys(source.text);
    std::string mode = keys.contains("x-standin-test") ? keys["x-standin-test"] : "ok";
    if (mode == "reject") {
        log_line("error", "proxy group[0]: 'auto' missing");
        std::cout << failed << std::endl;
        return 1;
    }
    if (auto loaded = load_logged(source.text, home); loaded.error) {
        log_line("error", *loaded.error);
        std::cout << failed << std::endl;
        return 1;
    }
    if (mode == "fatal-stderr") {
        std::cerr
            << "level=fatal msg=\"Parse config error: yaml: line 3: did not find expected key\""
            << std::endl;
        return 0;
    }
    if (mode == "fatal-stdout") {
        std::cout << "level=fatal msg=\"only on standard output\"" << std::endl;
        std::cout << passed << std::endl;
        return 0;
    }
    if (mode == "parse-error") {
        std::cerr << "Parse config error: mapping values are not allowed in this context"
                  << std::endl;
        return 0;
    }
    if (mode == "silent-fail") return 1;
    if (mode == "signal") {
        ::kill(::getpid(), SIGKILL);
        return 0;
    }
    if (mode == "hang") {
        for (;;) ::pause();
    }
    std::cout << passed << std::endl;
    return 0;
}

// The last bytes of the running executable, where tests append their lines.
std::string own_trailer() {
    std::ifstream in("/proc/self/exe", std::ios::binary | std::ios::ate);
    const std::streamoff size = in.tellg();
    const std::streamoff take = std::min<std::streamoff>(size, 4096);
    std::string tail(static_cast<std::size_t>(take), '\0');
    in.seekg(size - take);
    in.read(tail.data(), take);
    return tail;
}

std::string own_version() {
    const std::string tail = own_trailer();
    const std::string mark = "\n#standin-v ";
    if (auto pos = tail.rfind(mark); pos != std::string::npos) {
        const auto from = pos + mark.size();
        return tail.substr(from, tail.find('\n', from) - from);
    }
    return g.version;
}

int print_version() {
    const std::string version = own_version();
    if (version == "hang") {
        for (;;) ::pause();
    }
    std::cout << "Mihomo Meta " << version
              << " linux amd64 with go1.22.0 Mon Jan  1 00:00:00 UTC 2026\nUse tags: with_gvisor\n";
    return 0;
}

// The Unix controller as the core makes it: its folder (0755) when missing, no old file,
// and a socket anyone may connect to (0666).
bool listen_unix(std::optional<unix_proto::acceptor>& acceptor, const std::string& path) {
    std::error_code fec;
    const fs::path dir = fs::path(path).parent_path();
    if (!dir.empty() && !fs::exists(dir, fec)) {
        fs::create_directories(dir, fec);
        ::chmod(dir.c_str(), 0755);
    }
    ::unlink(path.c_str());
    try {
        acceptor.emplace(*g.io, unix_proto::endpoint(path));
    } catch (const std::exception& e) {
        log_line("error", fmt::format("External controller unix listen error: {}", e.what()));
        return false;
    }
    ::chmod(path.c_str(), 0666);
    log_line("info", "RESTful API unix listening at: " + path);
    accept_unix(*acceptor);
    return true;
}

// The core's home and configuration file from -d and -f. The core makes a missing home and
// a first config.yaml; the stand-in only under -d.
void start_home(const CommandLine& cl, bool core_mode, bool from_base64) {
    if (cl.has("d")) {
        g.home = absolute(*cl.get("d"));
    } else if (const char* h = std::getenv("HOME"); h && core_mode) {
        g.home = std::string(h) + "/.config/mihomo";
    }
    g.config_path = cl.has("f") ? absolute(*cl.get("f")) : g.home + "/config.yaml";
    if (cl.has("d") && !from_base64) {
        std::error_code ec;
        fs::create_directories(g.home, ec);
        if (!fs::exists(g.config_path, ec)) {
            log_line("info", "Can't find config, create a initial config file");
            std::ofstream(g.config_path) << "mixed-port: 7890\n";
        }
    }
}

// The configuration the core starts on and its top-level keys; false, with the fatal line
// written, when the core refuses it.
bool load_start_config(const Source& source, std::map<std::string, std::string>& keys,
                       json& config) {
    std::optional<std::string> refused = source.error;
    if (!refused) {
        keys = top_level_keys(source.text);
        Loading loaded = load_logged(source.text, g.home);
        refused = std::move(loaded.error);
        config = std::move(loaded.config);
    }
    if (refused) {
        log_line("fatal", "Parse config error: " + *refused);
        return false;
    }
    return true;
}

std::optional<std::string> config_text(const json& config, const char* key) {
    if (config.contains(key) && config[key].is_string()) return config[key].get<std::string>();
    return std::nullopt;
}

// The command line's secret, else the configuration's; an empty one sets none.
void take_secret(const CommandLine& cl, const json& config) {
    if (auto s = cl.get("secret")) {
        if (!s->empty()) g.secret = *s;
    } else if (auto fs_secret = config_text(config, "secret"); fs_secret && !fs_secret->empty()) {
        g.secret = *fs_secret;
    }
}

void open_mixed_port(bool core_mode, const json& config, std::map<std::string, std::string>& keys) {
    if (!core_mode) {
        g.mixed_port = 7897;  // the test form reports a usual port
        return;
    }
    g.mixed_port = 0;
    const int port = config.contains("mixed-port") && config["mixed-port"].is_number_integer()
                         ? config["mixed-port"].get<int>()
                         : 0;
    if (port <= 0) return;
    if (bind_mixed(port, relay_port(keys))) {
        g.mixed_port = port;
        log_line("info", fmt::format("Mixed(http+socks) proxy listening at: 127.0.0.1:{}", port));
    } else {
        log_line("error", fmt::format("Start Mixed(http+socks) server error: listen tcp "
                                      "127.0.0.1:{}: bind: address already in use",
                                      port));
    }
}

// The controllers: the command line's, else the configuration's. The pipe flag and key
// exist only on Windows and are ignored here.
std::optional<std::string> unix_controller(const CommandLine& cl, const json& config) {
    std::optional<std::string> unix_path = cl.get("unix");
    if (auto u = cl.get("ext-ctl-unix")) {
        unix_path = *u;
    } else if (auto u = config_text(config, "external-controller-unix"); u && !u->empty()) {
        unix_path = *u;
    }
    if (unix_path && unix_path->empty()) unix_path.reset();
    return unix_path;
}

std::optional<std::string> tcp_controller(const CommandLine& cl, const json& config) {
    std::optional<std::string> tcp_addr;
    if (auto t = cl.get("ext-ctl")) {
        tcp_addr = *t;
    } else if (auto t = config_text(config, "external-controller")) {
        tcp_addr = *t;
    }
    if (tcp_addr && tcp_addr->empty()) tcp_addr.reset();
    return tcp_addr;
}

void listen_tcp_controller(asio::io_context& io, std::optional<tcp::acceptor>& ta,
                           const std::string& tcp_addr) {
    const auto colon = tcp_addr.rfind(':');
    std::string host = colon == std::string::npos ? tcp_addr : tcp_addr.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    if (host.empty()) host = "0.0.0.0";
    try {
        const int port = std::stoi(tcp_addr.substr(colon + 1));
        ta.emplace(io,
                   tcp::endpoint(asio::ip::make_address(host), static_cast<unsigned short>(port)));
        log_line("info", "RESTful API listening at: " + tcp_addr);
        accept_tcp(*ta);
    } catch (const std::exception& e) {
        log_line("error", fmt::format("External controller listen error: {}", e.what()));
    }
}

}  // namespace

int main(int argc, char** argv) {
    auto parsed = parse_command_line(argc, argv);
    if (std::holds_alternative<int>(parsed)) return std::get<int>(parsed);
    const CommandLine cl = std::get<CommandLine>(parsed);
    if (cl.on("v")) return print_version();
    g.version = own_version();

    json args = json::array();
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    const auto b64 = cl.get("config");
    const bool core_mode = cl.has("f") || cl.has("d") || b64.has_value() || cl.on("t");
    start_home(cl, core_mode, b64.has_value());
    if (core_mode && b64) {
        bool ok = false;
        base64_decode(*b64, ok);
        if (!ok) {
            log_line("fatal", "Initial configuration error: illegal base64 data");
            return 1;
        }
    }
    Source source;
    if (core_mode) source = read_source(b64, g.config_path);
    if (cl.on("t")) return config_test(source, g.config_path, b64.has_value(), g.home);

    std::signal(SIGPIPE, SIG_IGN);
    const char* sddl = std::getenv("LISTEN_NAMEDPIPE_SDDL");
    g.launch = {{"args", args}, {"sddl", sddl ? json(sddl) : json(nullptr)}, {"pid", ::getpid()}};
    std::map<std::string, std::string> keys;
    json config = json::object();
    if (core_mode && !load_start_config(source, keys, config)) return 1;
    const bool refuse = own_trailer().find("\n#standin-refuse-start") != std::string::npos;
    if (refuse || (keys.contains("x-standin-start") && keys["x-standin-start"] == "fail")) {
        log_line("fatal", "Start refused by the stand-in");
        return 1;
    }

    asio::io_context io;
    // x-standin-signal-log: PATH gets a line per signal ("TERM", "INT") and "exit" at a clean
    // end; x-standin-ignore-sigterm: true leaves SIGTERM unanswered, so only SIGKILL ends it.
    const std::string signal_log =
        keys.contains("x-standin-signal-log") ? keys["x-standin-signal-log"] : std::string();
    const bool ignore_term =
        keys.contains("x-standin-ignore-sigterm") && keys["x-standin-ignore-sigterm"] == "true";
    auto note_signal = [&](const char* what) {
        if (!signal_log.empty()) std::ofstream(signal_log, std::ios::app) << what << std::endl;
    };
    // As the core ends on SIGTERM or SIGINT: its shutdown line, and its socket file stays.
    // Taken before the controllers open, so a stop sent once the core answers finds it.
    asio::signal_set signals(io, SIGTERM, SIGINT);
    std::function<void(const error_code&, int)> on_signal = [&](const error_code& ec, int sig) {
        if (ec) return;
        note_signal(sig == SIGTERM ? "TERM" : "INT");
        if (sig == SIGTERM && ignore_term) return signals.async_wait(on_signal);
        if (core_mode) log_line("warning", "Mihomo shutting down");
        io.stop();
    };
    signals.async_wait(on_signal);
    std::optional<tcp::acceptor> mixed;
    g.io = &io;
    g.mixed = &mixed;
    g.core_mode = core_mode;
    if (core_mode) {
        g.loaded_path = b64 ? std::string() : g.config_path;
        load_proxies(config, g.home);
    }
    g.loaded = keys;
    take_secret(cl, config);
    open_mixed_port(core_mode, config, keys);
    if (core_mode) remake_tun();
    int ready_delay = keys.contains("x-standin-ready-delay-ms")
                          ? std::atoi(keys["x-standin-ready-delay-ms"].c_str())
                          : 0;

    const std::optional<std::string> unix_path = unix_controller(cl, config);
    const std::optional<std::string> tcp_addr = tcp_controller(cl, config);

    std::optional<unix_proto::acceptor> ua;
    std::optional<tcp::acceptor> ta;
    std::optional<tcp::acceptor> test_ta;
    asio::steady_timer ready_timer(io);
    const std::string ready_file =
        keys.contains("x-standin-ready-file") ? keys["x-standin-ready-file"] : std::string();
    std::function<void(const error_code&)> wait_ready_file = [&](const error_code& ec) {
        if (ec) return;
        std::error_code missing;
        if (fs::exists(ready_file, missing)) {
            listen_unix(ua, *unix_path);
            return;
        }
        ready_timer.expires_after(std::chrono::milliseconds(10));
        ready_timer.async_wait(wait_ready_file);
    };
    if (unix_path) {
        if (!ready_file.empty()) {
            wait_ready_file({});
        } else if (ready_delay == 0) {
            listen_unix(ua, *unix_path);
        } else if (ready_delay > 0) {
            ready_timer.expires_after(std::chrono::milliseconds(ready_delay));
            ready_timer.async_wait([&](const error_code& ec) {
                if (!ec) listen_unix(ua, *unix_path);
            });
        }
    }
    if (tcp_addr) listen_tcp_controller(io, ta, *tcp_addr);
    if (auto t = cl.get("tcp")) {
        test_ta.emplace(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                                          static_cast<unsigned short>(std::stoi(*t))));
        std::cout << "tcp-port " << test_ta->local_endpoint().port() << "\n";
        accept_tcp(*test_ta);
    }
    std::cout << "ready" << std::endl;
    io.run();
    note_signal("exit");
    return 0;
}

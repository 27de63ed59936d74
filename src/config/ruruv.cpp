#include "config/ruruv.hpp"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "base/text.hpp"
#include "config/config.hpp"
#include "logging/log.hpp"
#include "utils/dirs.hpp"
#include "utils/help.hpp"

#ifndef TARNWICK_CONTROLLER_SECRET
#define TARNWICK_CONTROLLER_SECRET "set-your-secret"
#endif

namespace config::ruruv {

namespace {

using base::YamlMapping;
using base::YamlValue;

// The controller's Unix socket; a Linux core serves none on the pipe key of earlier versions.
constexpr std::string_view kControllerSocketKey = "external-controller-unix";
constexpr std::string_view kLegacyControllerPipeKey = "external-controller-pipe";

std::optional<std::uint16_t> parse_u16_text(std::string_view t) {
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
    for (char c : t)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint32_t v = 0;
    for (char c : t) {
        v = v * 10 + static_cast<std::uint32_t>(c - '0');
        if (v > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(v);
}

std::optional<std::uint16_t> parse_port_digits(std::string_view t) {
    if (t.empty() || t.front() == '+') return std::nullopt;
    return parse_u16_text(t);
}

// Dotted decimal with exactly four parts and no leading zeros.
bool valid_ipv4(std::string_view t) {
    int parts = 0;
    std::size_t i = 0;
    while (true) {
        std::size_t j = i;
        while (j < t.size() && t[j] >= '0' && t[j] <= '9') ++j;
        std::size_t n = j - i;
        if (n == 0 || n > 3 || (n > 1 && t[i] == '0')) return false;
        int v = 0;
        std::from_chars(t.data() + i, t.data() + j, v);
        if (v > 255) return false;
        ++parts;
        if (j == t.size()) break;
        if (t[j] != '.' || parts == 4) return false;
        i = j + 1;
    }
    return parts == 4;
}

void set_key(YamlMapping& m, std::string_view key, YamlValue v) {
    m.insert(YamlValue(key), std::move(v));
}

// Files of earlier versions name the controller by the pipe key, which a Linux core ignores;
// the socket key takes its place (and its position).
YamlMapping migrate_controller_keys(YamlMapping config) {
    if (!config.contains(kLegacyControllerPipeKey)) return config;
    const bool has_socket = config.contains(kControllerSocketKey);
    YamlMapping out;
    out.reserve(config.size());
    for (std::size_t i = 0; i < config.size(); ++i) {
        const YamlValue& key = config.entry(i).first;
        if (auto name = key.as_str(); name && *name == kLegacyControllerPipeKey) {
            if (!has_socket) out.push_back(YamlValue(kControllerSocketKey), config.value_at(i));
            continue;
        }
        out.push_back(key, std::move(config.value_at(i)));
    }
    return out;
}

}  // namespace

static_assert(sizeof(TARNWICK_CONTROLLER_SECRET) == 16, "the placeholder secret has 15 characters");

std::string default_controller_secret() {
    return std::string(TARNWICK_CONTROLLER_SECRET);
}

bool SocketAddr::unspecified() const {
    return v6 ? host == "::" : host == "0.0.0.0";
}

std::string SocketAddr::text() const {
    if (!v6) return fmt::format("{}:{}", host, port);
    if (scope) return fmt::format("[{}%{}]:{}", host, *scope, port);
    return fmt::format("[{}]:{}", host, port);
}

std::optional<SocketAddr> parse_socket_addr(std::string_view text) {
    SocketAddr out;
    if (!text.empty() && text.front() == '[') {
        auto close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return std::nullopt;
        std::string_view inner = text.substr(1, close - 1);
        auto port = parse_port_digits(text.substr(close + 2));
        if (!port) return std::nullopt;
        std::optional<std::string> scope;
        if (auto pct = inner.find('%'); pct != std::string_view::npos) {
            std::string_view s = inner.substr(pct + 1);
            if (s.empty()) return std::nullopt;
            std::uint32_t id = 0;
            auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), id);
            if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
            if (id != 0) scope = std::to_string(id);
            inner = inner.substr(0, pct);
        }
        std::string addr(inner);
        in6_addr a6{};
        if (inet_pton(AF_INET6, addr.c_str(), &a6) != 1) return std::nullopt;
        char buf[INET6_ADDRSTRLEN];
        inet_ntop(AF_INET6, &a6, buf, sizeof buf);
        out.host = buf;
        out.scope = std::move(scope);
        out.port = *port;
        out.v6 = true;
        return out;
    }
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view host = text.substr(0, colon);
    auto port = parse_port_digits(text.substr(colon + 1));
    if (!port || !valid_ipv4(host)) return std::nullopt;
    out.host = std::string(host);
    out.port = *port;
    return out;
}

IRuruvTemp template_() {
    YamlMapping tun{
        {"enable", false},
        {"stack", kDefaultTunStack},
        {"auto-route", true},
        {"strict-route", false},
        {"auto-detect-interface", true},
        {"dns-hijack", YamlValue(base::YamlSequence{YamlValue("any:53")})},
    };
    YamlMapping cors{
        {"allow-private-network", true},
        {"allow-origins", YamlValue(base::YamlSequence{
                              YamlValue("tarnwick://localhost"),
                              YamlValue("http://tarnwick.localhost"),
                              YamlValue("https://yacd.metacubex.one"),
                              YamlValue("https://metacubex.github.io"),
                              YamlValue("https://board.zash.run.place"),
                          })},
    };
    return IRuruvTemp{
        {"mixed-port", kDefaultMixedPort},
        {"socks-port", kDefaultSocksPort},
        {"port", kDefaultHttpPort},
        {"log-level", "info"},
        {"allow-lan", false},
        {"ipv6", true},
        {"mode", "rule"},
        {"external-controller", kDefaultController},
        {"external-controller-unix", controller_socket_path()},
        {"tun", YamlValue(std::move(tun))},
        {"secret", default_controller_secret()},
        {"external-controller-cors", YamlValue(std::move(cors))},
        {"unified-delay", true},
    };
}

std::uint16_t read_port(const YamlMapping& config, std::string_view key, std::uint16_t fallback) {
    const YamlValue* v = config.get(key);
    if (!v) return fallback;
    if (v->is_number()) {
        auto u = v->is_u64() ? v->as_u64() : std::nullopt;
        if (u && *u >= 1 && *u <= 65535) return static_cast<std::uint16_t>(*u);
        return fallback;
    }
    if (auto s = v->as_str()) {
        auto p = parse_u16_text(*s);
        return p && *p != 0 ? *p : fallback;
    }
    return fallback;
}

std::string controller_address(const YamlMapping& config) {
    const YamlValue* v = config.get("external-controller");
    if (!v) return std::string(kDefaultController);
    auto s = v->untagged().as_str();
    if (!s) return std::string(kDefaultController);
    std::string text(base::text::trim_unicode(*s));
    if (!text.empty() && text.front() == ':') text = "127.0.0.1" + text;
    auto addr = parse_socket_addr(text);
    if (!addr) return std::string(kDefaultController);
    return addr->text();
}

// The name stays from the pipe the controller once was; it gives the Unix socket path.
std::string controller_socket_path() {
    auto path = utils::dirs::sidecar_ipc_path();
    if (path) {
        if (auto text = utils::dirs::path_to_str(*path)) return std::string(*text);
    }
    TLOG_ERROR(Config, "Failed to get IPC path");
    return std::string(kDefaultController);
}

YamlMapping guard_ports_and_controller(YamlMapping config) {
    auto mixed = read_port(config, "mixed-port", kDefaultMixedPort);
    auto socks = read_port(config, "socks-port", kDefaultSocksPort);
    auto http = read_port(config, "port", kDefaultHttpPort);
    auto controller = controller_address(config);
    auto socket = controller_socket_path();
    set_key(config, "mixed-port", mixed);
    set_key(config, "socks-port", socks);
    set_key(config, "port", http);
    set_key(config, "external-controller", controller);
    set_key(config, kControllerSocketKey, socket);
    config.erase(kLegacyControllerPipeKey);
    return config;
}

RuruvInfo get_client_info(const YamlMapping& config) {
    RuruvInfo info;
    info.mixed_port = read_port(config, "mixed-port", kDefaultMixedPort);
    info.socks_port = read_port(config, "socks-port", kDefaultSocksPort);
    info.port = read_port(config, "port", kDefaultHttpPort);
    if (auto addr = parse_socket_addr(controller_address(config))) {
        if (addr->unspecified())
            info.server = fmt::format("127.0.0.1:{}", addr->port);
        else
            info.server = addr->text();
    } else {
        info.server = std::string(kDefaultController);
    }
    if (const YamlValue* s = config.get("secret")) {
        if (auto t = s->as_str())
            info.secret = std::string(*t);
        else if (auto u = s->as_u64(); u && s->is_u64())
            info.secret = std::to_string(*u);
        else if (s->is_number() && s->number_kind() == base::NumberKind::Signed)
            info.secret = std::to_string(*s->as_i64());
        else if (s->is_f64())
            info.secret = fmt::format("{}", *s->as_f64());
        else if (auto b = s->as_bool())
            info.secret = *b ? "true" : "false";
    }
    return info;
}

base::JsonValue to_json(const RuruvInfo& info) {
    base::JsonValue j = base::JsonValue::object();
    j["mixed_port"] = info.mixed_port;
    j["socks_port"] = info.socks_port;
    j["port"] = info.port;
    j["server"] = info.server;
    j["secret"] = info.secret ? base::JsonValue(*info.secret) : base::JsonValue(nullptr);
    return j;
}

void patch_config(YamlMapping& record, const YamlMapping& patch) {
    for (const auto& [k, v] : patch) record.insert(k, v);
}

boost::asio::awaitable<IRuruvTemp> new_ruruv_temp(::config::config::Config& configuration) {
    auto path = utils::dirs::ruruv_path();
    base::Result<YamlMapping> loaded = base::fail(base::Error("Failed to get ruruv path"));
    if (path) {
        auto read = utils::help::read_mapping(*path);
        loaded = co_await std::move(read);
    } else {
        loaded = base::fail(base::Error("Failed to get ruruv path", path.error()));
    }
    if (!loaded) {
        TLOG_ERROR(Config, "failed to load ruruv config, using template: {:#}", loaded.error());
        // The user's ports and controller must not vanish under the defaults saved later.
        std::error_code ec;
        if (path && std::filesystem::exists(*path, ec)) {
            const std::string name = path->filename().string();
            auto copy = utils::help::keep_unreadable_copy(*path);
            configuration.note_file_problem(
                copy ? fmt::format("{} could not be used ({:#}). It was kept as {}; the "
                                   "defaults are in use.",
                                   name, loaded.error(), copy->filename().string())
                     : fmt::format("{} could not be used ({:#}) and could not be copied "
                                   "aside; the defaults are in use.",
                                   name, loaded.error()));
        }
        co_return template_();
    }
    YamlMapping config = migrate_controller_keys(std::move(*loaded));
    for (const auto& [k, v] : template_()) {
        if (!config.contains(k)) config.push_back(k, v);
    }
    if (YamlValue* secret = config.get_mut("secret")) {
        if (auto s = secret->as_str(); s && s->empty())
            *secret = YamlValue(default_controller_secret());
    }
    co_return IRuruvTemp(guard_ports_and_controller(std::move(config)));
}

boost::asio::awaitable<base::Status> save_config(IRuruvTemp record) {
    auto path = utils::dirs::ruruv_path();
    if (!path) co_return std::unexpected(path.error());
    base::YamlValue value(static_cast<YamlMapping&&>(std::move(record)));
    auto save =
        utils::help::save_yaml_value(std::move(*path), std::move(value), std::string(kHeader));
    co_return co_await std::move(save);
}

}  // namespace config::ruruv

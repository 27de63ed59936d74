#include "core/listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>

#include <sys/socket.h>
#include <unistd.h>
#include <array>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "base/text.hpp"
#include "config/pelmar_json.hpp"
#include "logging/log.hpp"

namespace core::listener {

namespace ip = boost::asio::ip;

namespace {

std::optional<std::uint16_t> parse_u16(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    unsigned value = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || p != s.data() + s.size() || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::optional<ip::address> parse_ip(std::string_view text) {
    boost::system::error_code ec;
    auto v4 = ip::make_address_v4(std::string(text), ec);
    if (!ec) return ip::address(v4);
    auto v6 = ip::make_address_v6(std::string(text), ec);
    if (!ec && v6.scope_id() == 0) return ip::address(v6);
    return std::nullopt;
}

std::string os_text(int err) {
    return fmt::format("{} (os error {})", std::system_category().message(err), err);
}

struct Failure {
    int err = 0;          // errno, 0 for the findings below
    bool in_use = false;  // the table shows a listener on the unspecified address
    std::string message;
};

// The kernel's listening sockets through sock_diag: only the listening table is walked,
// which keeps a probe cheap where /proc/net/tcp walks every connection. Nothing when the
// facility is unavailable.
std::optional<bool> diag_unspecified_listener(bool v6, std::uint16_t port) {
    int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct {
        nlmsghdr nlh;
        inet_diag_req_v2 req;
    } msg{};
    msg.nlh.nlmsg_len = sizeof msg;
    msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    msg.nlh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    msg.req.sdiag_family = v6 ? AF_INET6 : AF_INET;
    msg.req.sdiag_protocol = IPPROTO_TCP;
    msg.req.idiag_states = 1u << TCP_LISTEN;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return std::nullopt;
    alignas(nlmsghdr) char buffer[16384];
    bool found = false;
    for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return std::nullopt;
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, static_cast<unsigned>(n));
             h = NLMSG_NEXT(h, n)) {
            if (h->nlmsg_type == NLMSG_DONE) return found;
            if (h->nlmsg_type == NLMSG_ERROR) return std::nullopt;
            const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            if (ntohs(m->id.idiag_sport) != port) continue;
            const std::size_t words = v6 ? 4 : 1;
            bool zero = true;
            for (std::size_t i = 0; i < words; ++i) zero = zero && m->id.idiag_src[i] == 0;
            found = found || zero;
        }
    }
}

}  // namespace

std::expected<bool, std::string> KernelListenerTable::unspecified_listener(bool v6,
                                                                           std::uint16_t port) {
    if (auto found = diag_unspecified_listener(v6, port)) return *found;
    return ProcListenerTable().unspecified_listener(v6, port);
}

std::expected<bool, std::string> ProcListenerTable::unspecified_listener(bool v6,
                                                                         std::uint16_t port) {
    std::ifstream in(v6 ? v6_path_ : v4_path_);
    if (!in)
        return std::unexpected(
            fmt::format("unable to read the TCP listener table: {}", os_text(errno)));
    std::string line;
    if (!std::getline(in, line))
        return std::unexpected(std::string("Windows returned an empty TCP listener table"));
    const std::size_t addr_len = v6 ? 32 : 8;
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string slot, local, remote, state;
        if (!(row >> slot >> local >> remote >> state)) {
            if (base::text::trim_ascii(line).empty()) continue;
            return std::unexpected(std::string("Windows returned a malformed TCP listener table"));
        }
        auto colon = local.find(':');
        if (colon != addr_len || local.size() != addr_len + 5) {
            return std::unexpected(std::string("Windows returned a malformed TCP listener table"));
        }
        if (state != "0A") continue;  // listeners only
        if (local.substr(0, addr_len).find_first_not_of('0') != std::string::npos) continue;
        unsigned p = 0;
        auto hex = std::string_view(local).substr(colon + 1);
        auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), p, 16);
        if (ec != std::errc() || end != hex.data() + hex.size()) {
            return std::unexpected(std::string("Windows returned a malformed TCP listener table"));
        }
        if (p == port) return true;
    }
    return false;
}

ListenerTable& system_listener_table() {
    // Holds nothing: every question goes to the kernel.
    static KernelListenerTable table;
    return table;
}

namespace {

void fill(const ip::address& a, std::uint16_t port, sockaddr_storage& ss, socklen_t& len) {
    ss = {};
    if (a.is_v6()) {
        auto* s6 = reinterpret_cast<sockaddr_in6*>(&ss);
        s6->sin6_family = AF_INET6;
        s6->sin6_port = htons(port);
        auto bytes = a.to_v6().to_bytes();
        std::memcpy(&s6->sin6_addr, bytes.data(), bytes.size());
        len = sizeof(sockaddr_in6);
    } else {
        auto* s4 = reinterpret_cast<sockaddr_in*>(&ss);
        s4->sin_family = AF_INET;
        s4->sin_port = htons(port);
        auto bytes = a.to_v4().to_bytes();
        std::memcpy(&s4->sin_addr, bytes.data(), bytes.size());
        len = sizeof(sockaddr_in);
    }
}

// Claims the listener: the socket stays open in `fd` on success.
std::optional<Failure> claim(const ListenerSpec& want, ListenerTable& table, int& fd) {
    const bool v6 = want.address.is_v6();
    const bool tcp = want.transport == ListenerTransport::Tcp;
    fd = ::socket(v6 ? AF_INET6 : AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC,
                  tcp ? IPPROTO_TCP : IPPROTO_UDP);
    if (fd < 0) return Failure{errno, false, os_text(errno)};
    int one = 1, zero = 0;
    if (v6 && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) != 0)
        return Failure{errno, false, os_text(errno)};
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &zero, sizeof zero) != 0)
        return Failure{errno, false, os_text(errno)};
    sockaddr_storage ss;
    socklen_t len = 0;
    fill(want.address, want.port, ss, len);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0)
        return Failure{errno, false, os_text(errno)};
    if (!tcp) return std::nullopt;
    if (::listen(fd, 1) != 0) return Failure{errno, false, os_text(errno)};
    if (want.address.is_unspecified()) return std::nullopt;
    auto found = table.unspecified_listener(v6, want.port);
    if (!found) return Failure{0, false, found.error()};
    if (*found) return Failure{EADDRINUSE, true, os_text(EADDRINUSE)};
    return std::nullopt;
}

// A connection attempt of at most 200 ms: refused means nothing serves there.
bool connection_refused(const ip::address& address, std::uint16_t port) {
    int fd = ::socket(address.is_v6() ? AF_INET6 : AF_INET,
                      SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (fd < 0) return false;
    sockaddr_storage ss;
    socklen_t len = 0;
    fill(address, port, ss, len);
    bool refused = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
        if (errno == ECONNREFUSED) {
            refused = true;
        } else if (errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 200) == 1) {
                int err = 0;
                socklen_t el = sizeof err;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el);
                refused = err == ECONNREFUSED;
            }
        }
    }
    ::close(fd);
    return refused;
}

const char* transport_upper(ListenerTransport t) {
    return t == ListenerTransport::Tcp ? "TCP" : "UDP";
}

bool is_yaml_true(const base::YamlValue* v) {
    if (!v) return false;
    auto b = v->untagged().as_bool();
    return b && *b;
}

std::string chain_text(const base::Error& e) {
    return e.chained();
}

}  // namespace

std::string_view to_text(ListenerTransport t) {
    return t == ListenerTransport::Tcp ? "tcp" : "udp";
}

base::Result<ListenerTransport> transport_from_text(std::string_view text) {
    if (text == "tcp") return ListenerTransport::Tcp;
    if (text == "udp") return ListenerTransport::Udp;
    return base::failf("unknown variant `{}`, expected `tcp` or `udp`", text);
}

namespace {

using Json = nlohmann::ordered_json;

base::Error wrong_type(const Json& found, std::string_view expected) {
    return base::Error(fmt::format("invalid type: {}, expected {}",
                                   config::pelmar::describe_json(found), expected));
}
base::Error wrong_value(const Json& found, std::string_view expected) {
    return base::Error(fmt::format("invalid value: {}, expected {}",
                                   config::pelmar::describe_json(found), expected));
}
base::Error wrong_length(std::size_t n, std::string_view expected) {
    return base::Error(fmt::format("invalid length {}, expected {}", n, expected));
}
base::Error missing(std::string_view field) {
    return base::Error(fmt::format("missing field `{}`", field));
}

// Each entry "tcp" or "udp", or the same as the only key of an object whose value is null.
base::Result<std::vector<ListenerTransport>> transports_from_json(const Json& j) {
    if (!j.is_array()) return std::unexpected(wrong_type(j, "a sequence"));
    std::vector<ListenerTransport> out;
    for (const auto& t : j) {
        if (t.is_string()) {
            auto parsed = transport_from_text(t.get<std::string>());
            if (!parsed) return std::unexpected(parsed.error());
            out.push_back(*parsed);
        } else if (t.is_object()) {
            if (t.size() != 1) return std::unexpected(wrong_value(t, "map with a single key"));
            auto parsed = transport_from_text(t.begin().key());
            if (!parsed) return std::unexpected(parsed.error());
            if (!t.begin().value().is_null())
                return std::unexpected(wrong_type(t.begin().value(), "unit"));
            out.push_back(*parsed);
        } else {
            return std::unexpected(wrong_type(t, "string or map"));
        }
    }
    return out;
}

base::Result<std::string> address_from_json(const Json& j) {
    if (!j.is_string()) return std::unexpected(wrong_type(j, "a string"));
    return j.get<std::string>();
}

}  // namespace

base::Result<ListenerProbe> ListenerProbe::from_json(const nlohmann::ordered_json& j) {
    constexpr std::string_view kTwo = "struct ListenerProbe with 2 elements";
    const Json* address = nullptr;
    const Json* transports = nullptr;
    if (j.is_array()) {
        if (j.empty()) return std::unexpected(wrong_length(0, kTwo));
        address = &j[0];
        if (j.size() == 1) {
            if (auto a = address_from_json(*address); !a) return std::unexpected(a.error());
            return std::unexpected(wrong_length(1, kTwo));
        }
        transports = &j[1];
    } else if (j.is_object()) {
        if (auto it = j.find("address"); it != j.end()) address = &*it;
        if (auto it = j.find("transports"); it != j.end()) transports = &*it;
    } else {
        return std::unexpected(wrong_type(j, "struct ListenerProbe"));
    }
    if (address == nullptr) return std::unexpected(missing("address"));
    auto a = address_from_json(*address);
    if (!a) return std::unexpected(a.error());
    if (transports == nullptr) return std::unexpected(missing("transports"));
    auto t = transports_from_json(*transports);
    if (!t) return std::unexpected(t.error());
    if (j.is_array() && j.size() > 2)
        return std::unexpected(wrong_length(j.size(), "fewer elements in array"));
    return ListenerProbe{std::move(*a), std::move(*t)};
}

nlohmann::ordered_json ListenerProbeOutcome::to_json() const {
    switch (status) {
        case Status::Available:
            return {{"status", "available"}};
        case Status::Conflict:
            return {{"status", "conflict"}, {"port", port}, {"transport", to_text(transport)}};
        case Status::Invalid:
            return {{"status", "invalid"}, {"message", message}};
        case Status::Indeterminate:
            return {{"status", "indeterminate"}, {"message", message}};
    }
    return {{"status", "available"}};
}

namespace {

base::Result<std::uint16_t> port_from_json(const Json& j) {
    constexpr std::string_view kU16 = "u16";
    if (!j.is_number_integer()) return std::unexpected(wrong_type(j, kU16));
    if (j.is_number_unsigned() ? j.get<std::uint64_t>() > 65535
                               : (j.get<std::int64_t>() < 0 || j.get<std::int64_t>() > 65535))
        return std::unexpected(wrong_value(j, kU16));
    return static_cast<std::uint16_t>(j.get<std::uint64_t>());
}

base::Result<bool> enabled_from_json(const Json& j) {
    if (!j.is_boolean()) return std::unexpected(wrong_type(j, "a boolean"));
    return j.get<bool>();
}

// An object {enabled, port} (other keys ignored), or the array [enabled, port].
base::Result<ToggleableProxyPort> toggle_from_json(const Json& j) {
    constexpr std::string_view kTwo = "struct ToggleableProxyPort with 2 elements";
    if (j.is_array()) {
        if (j.empty()) return std::unexpected(wrong_length(0, kTwo));
        auto enabled = enabled_from_json(j[0]);
        if (!enabled) return std::unexpected(enabled.error());
        if (j.size() == 1) return std::unexpected(wrong_length(1, kTwo));
        auto port = port_from_json(j[1]);
        if (!port) return std::unexpected(port.error());
        if (j.size() > 2) return std::unexpected(wrong_length(j.size(), "fewer elements in array"));
        return ToggleableProxyPort{*enabled, *port};
    }
    if (!j.is_object()) return std::unexpected(wrong_type(j, "struct ToggleableProxyPort"));
    // Members are checked in key order: "enabled" before "port".
    std::optional<bool> enabled;
    std::optional<std::uint16_t> port;
    if (auto it = j.find("enabled"); it != j.end()) {
        auto e = enabled_from_json(*it);
        if (!e) return std::unexpected(e.error());
        enabled = *e;
    }
    if (auto it = j.find("port"); it != j.end()) {
        auto p = port_from_json(*it);
        if (!p) return std::unexpected(p.error());
        port = *p;
    }
    if (!enabled) return std::unexpected(missing("enabled"));
    if (!port) return std::unexpected(missing("port"));
    return ToggleableProxyPort{*enabled, *port};
}

}  // namespace

// An object by key (other keys ignored), or an array of the five values in order.
base::Result<ProxyPortSettings> ProxyPortSettings::from_json(const nlohmann::ordered_json& j) {
    static constexpr const char* kKeys[] = {"mixedPort", "socks", "http", "redir", "tproxy"};
    std::array<const nlohmann::ordered_json*, 5> values{};
    if (j.is_object()) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (!j.contains(kKeys[i])) return base::failf("missing field `{}`", kKeys[i]);
            values[i] = &j[kKeys[i]];
        }
    } else if (j.is_array()) {
        if (j.size() < values.size())
            return std::unexpected(
                wrong_length(j.size(), "struct ProxyPortSettings with 5 elements"));
        if (j.size() > values.size())
            return std::unexpected(wrong_length(j.size(), "fewer elements in array"));
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = &j[i];
    } else {
        return std::unexpected(wrong_type(j, "struct ProxyPortSettings"));
    }
    ProxyPortSettings s;
    auto mixed = port_from_json(*values[0]);
    if (!mixed) return std::unexpected(mixed.error());
    s.mixed_port = *mixed;
    ToggleableProxyPort* slots[] = {&s.socks, &s.http, &s.redir, &s.tproxy};
    for (std::size_t i = 0; i < 4; ++i) {
        auto t = toggle_from_json(*values[i + 1]);
        if (!t) return std::unexpected(t.error());
        *slots[i] = *t;
    }
    return s;
}

nlohmann::ordered_json ProxyPortSettings::to_json() const {
    auto t = [](const ToggleableProxyPort& p) {
        return nlohmann::ordered_json{{"enabled", p.enabled}, {"port", p.port}};
    };
    return {{"mixedPort", mixed_port},
            {"socks", t(socks)},
            {"http", t(http)},
            {"redir", t(redir)},
            {"tproxy", t(tproxy)}};
}

std::optional<std::uint16_t> read_u16(const base::YamlValue& value) {
    const auto& v = value.untagged();
    if (v.is_u64()) {
        auto u = v.as_u64();
        if (u && *u <= 65535) return static_cast<std::uint16_t>(*u);
        return std::nullopt;
    }
    if (auto s = v.as_str()) return parse_u16(*s);
    return std::nullopt;
}

std::string socket_text(const ip::address& address, std::uint16_t port) {
    if (address.is_v6()) return fmt::format("[{}]:{}", address.to_string(), port);
    return fmt::format("{}:{}", address.to_string(), port);
}

base::Result<ListenerScope> derive_listener_scope(const base::YamlMapping& config) {
    bool ipv6 = true;
    if (auto* v = config.get("ipv6")) {
        if (auto b = v->untagged().as_bool()) ipv6 = *b;
    }
    if (!is_yaml_true(config.get("allow-lan")))
        return ListenerScope{ip::make_address_v4("127.0.0.1")};
    std::string bind = "*";
    if (auto* v = config.get("bind-address")) {
        if (auto s = v->untagged().as_str()) {
            auto t = base::text::trim_ascii(*s);
            if (!t.empty()) bind = std::string(t);
        }
    }
    if (base::text::ascii_lower(bind) == "localhost")
        return ListenerScope{ip::make_address_v4("127.0.0.1")};
    if (bind == "*") {
        ListenerScope scope{ip::address_v4::any()};
        if (ipv6) scope.push_back(ip::address_v6::any());
        return scope;
    }
    std::string_view inner = bind;
    if (inner.size() >= 2 && inner.front() == '[' && inner.back() == ']')
        inner = inner.substr(1, inner.size() - 2);
    if (auto a = parse_ip(inner)) return ListenerScope{*a};
    return base::fail(base::Error(fmt::format("invalid bind-address {}", bind),
                                  base::Error("invalid IP address syntax")));
}

base::Result<std::vector<ListenerSpec>> proxy_listener_specs(const base::YamlMapping& config) {
    auto scope = derive_listener_scope(config);
    if (!scope) return std::unexpected(scope.error());
    std::vector<ListenerSpec> wanted;
    for (const auto& row : kProxyListenerTable) {
        if (!row.probed) continue;
        const auto* v = config.get(row.key);
        if (!v) continue;
        auto port = read_u16(*v);
        if (!port || *port == 0)
            return base::failf("{} must be an integer between 1 and 65535", row.key);
        for (const auto& a : *scope) {
            wanted.push_back({std::string(row.name), *port, a, ListenerTransport::Tcp});
            if (row.udp)
                wanted.push_back({std::string(row.name), *port, a, ListenerTransport::Udp});
        }
    }
    return wanted;
}

bool listeners_overlap(const ListenerSpec& a, const ListenerSpec& b) {
    if (a.port != b.port || a.transport != b.transport || a.address.is_v6() != b.address.is_v6())
        return false;
    return a.address.is_unspecified() || b.address.is_unspecified() || a.address == b.address;
}

ListenerProbeOutcome probe_listener_specs(const std::vector<ListenerSpec>& wanted,
                                          ListenerTable& table) {
    std::vector<int> held;
    struct Closer {
        std::vector<int>& fds;
        ~Closer() {
            for (int fd : fds) ::close(fd);
        }
    } closer{held};
    for (const auto& want : wanted) {
        int fd = -1;
        auto failure = claim(want, table, fd);
        if (!failure) {
            held.push_back(fd);
            continue;
        }
        if (fd >= 0) ::close(fd);
        const auto where = socket_text(want.address, want.port);
        const char* over = transport_upper(want.transport);
        if (failure->in_use || failure->err == EADDRINUSE || failure->err == EACCES) {
            if (want.transport == ListenerTransport::Tcp && !want.address.is_unspecified() &&
                connection_refused(want.address, want.port)) {
                TLOG_INFO(
                    Network,
                    "{} could not bind {} ({}), but nothing answers there; treating it as free",
                    want.name, where, failure->message);
                continue;
            }
            TLOG_WARN(Network, "{} cannot claim {} over {}: {}", want.name, where, over,
                      failure->message);
            return ListenerProbeOutcome::conflict(want.port, want.transport);
        }
        switch (failure->err) {
            case EADDRNOTAVAIL:
            case EINVAL:
            case EOPNOTSUPP:
            case EAFNOSUPPORT:
            case EPROTONOSUPPORT:
                return ListenerProbeOutcome::invalid(
                    fmt::format("{} cannot listen on {} over {}: {}", want.name, where, over,
                                failure->message));
            default:
                return ListenerProbeOutcome::indeterminate(
                    fmt::format("unable to verify {} on {} over {}: {}", want.name, where, over,
                                failure->message));
        }
    }
    return ListenerProbeOutcome::available();
}

ListenerProbeOutcome probe_listener_address(const ListenerProbe& probe) {
    const auto text = base::text::trim_ascii(probe.address);
    ip::address address;
    std::uint16_t port = 0;
    bool parsed = false;
    // A whole socket address: "1.2.3.4:80" or "[::1]:80".
    if (auto colon = text.rfind(':'); colon != std::string_view::npos) {
        auto host = text.substr(0, colon);
        auto p = parse_u16(text.substr(colon + 1));
        const bool plus = colon + 1 < text.size() && text[colon + 1] == '+';
        std::optional<ip::address> a;
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
            a = parse_ip(host.substr(1, host.size() - 2));
            if (a && !a->is_v6()) a.reset();
        } else if (auto v4 = parse_ip(host); v4 && v4->is_v4()) {
            a = v4;
        }
        if (a && p && !plus) {
            if (*p == 0)
                return ListenerProbeOutcome::invalid("listener port must be between 1 and 65535");
            address = *a;
            port = *p;
            parsed = true;
        }
    }
    if (!parsed) {
        auto colon = text.rfind(':');
        if (colon == std::string_view::npos)
            return ListenerProbeOutcome::invalid("listener address must include a port");
        auto port_text = text.substr(colon + 1);
        auto p = parse_u16(port_text);
        if (!p)
            return ListenerProbeOutcome::invalid(
                fmt::format("invalid listener port {}", port_text));
        if (*p == 0)
            return ListenerProbeOutcome::invalid("listener port must be between 1 and 65535");
        auto host = base::text::trim_ascii(text.substr(0, colon));
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        if (base::text::ascii_lower(host) == "localhost") {
            address = ip::make_address_v4("127.0.0.1");
        } else if (auto a = parse_ip(host)) {
            address = *a;
        } else {
            return ListenerProbeOutcome::invalid(fmt::format("invalid listener host {}", host));
        }
        port = *p;
    }
    std::vector<ListenerTransport> transports;
    for (auto t : probe.transports) {
        if (std::find(transports.begin(), transports.end(), t) == transports.end())
            transports.push_back(t);
    }
    if (transports.empty())
        return ListenerProbeOutcome::invalid("listener transport list cannot be empty");
    std::vector<ListenerSpec> wanted;
    for (auto t : transports) wanted.push_back({"listener", port, address, t});
    return probe_listener_specs(wanted);
}

ListenerProbeOutcome check_proxy_listener_change(const base::YamlMapping& current,
                                                 const base::YamlMapping& candidate,
                                                 bool core_running) {
    std::vector<ListenerSpec> held;
    if (core_running) {
        auto c = proxy_listener_specs(current);
        if (!c) {
            return ListenerProbeOutcome::invalid(fmt::format(
                "current proxy listener configuration is invalid: {}", chain_text(c.error())));
        }
        held = std::move(*c);
    }
    auto next = proxy_listener_specs(candidate);
    if (!next) {
        return ListenerProbeOutcome::invalid(fmt::format(
            "candidate proxy listener configuration is invalid: {}", chain_text(next.error())));
    }
    for (std::size_t i = 1; i < next->size(); ++i) {
        for (std::size_t k = 0; k < i; ++k) {
            if (listeners_overlap((*next)[i], (*next)[k])) {
                return ListenerProbeOutcome::conflict((*next)[i].port, (*next)[i].transport);
            }
        }
    }
    std::vector<ListenerSpec> remaining;
    for (auto& want : *next) {
        bool own = false;
        for (auto& h : held) own = own || listeners_overlap(want, h);
        if (!own) remaining.push_back(want);
    }
    return probe_listener_specs(remaining);
}

}  // namespace core::listener

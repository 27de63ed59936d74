#include "net_util.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cctype>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/url.hpp"

namespace dravlin::net {

namespace {

bool host_char_ok(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' ||
           c == '~' || c == '%';
}

}  // namespace

std::variant<Url, std::string> parse_url(std::string_view url, std::string_view scheme,
                                         unsigned short default_port) {
    std::string prefix = fmt::format("{}://", scheme);
    if (url.substr(0, prefix.size()) != prefix) return std::string("relative URL without a base");
    std::string_view rest = url.substr(prefix.size());
    auto slash = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, slash);
    std::string_view target =
        slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    Url out;
    out.port = default_port;
    std::string_view host = authority;
    std::string_view port;
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return std::string("invalid IPv6 address");
        host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::string("invalid port number");
            port = after.substr(1);
        }
        for (char c : host) {
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') {
                return std::string("invalid IPv6 address");
            }
        }
    } else {
        auto colon = authority.rfind(':');
        if (colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
        }
        for (char c : host) {
            if (c == ':') return std::string("invalid port number");
            if (!host_char_ok(c)) return std::string("invalid domain character");
        }
    }
    if (host.empty()) return std::string("empty host");
    if (!port.empty()) {
        unsigned long v = 0;
        for (char c : port) {
            if (!std::isdigit(static_cast<unsigned char>(c)))
                return std::string("invalid port number");
            v = v * 10 + static_cast<unsigned long>(c - '0');
            if (v > 65535) return std::string("invalid port number");
        }
        out.port = static_cast<unsigned short>(v);
    }
    out.host = std::string(host);
    std::string t(target);
    if (t.empty() || t.front() != '/') t.insert(t.begin(), '/');
    // Bytes a URL may not hold are escaped, as a URL parser would.
    std::string escaped = base::url::percent_encode(t, R"(!#$%&'()*+,-./:;=?@[\]^_|~)");
    auto hash = escaped.find('#');
    if (hash != std::string::npos) escaped.resize(hash);
    out.target = std::move(escaped);
    return out;
}

std::string os_error_text(const error_code& ec) {
    if (ec.category() == boost::system::system_category() ||
        ec.category() == boost::system::generic_category()) {
        return fmt::format("{} (os error {})", ec.message(), ec.value());
    }
    return ec.message();
}

error_code check_socket_peer(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return error_code(errno, boost::system::system_category());
    // The core's socket takes requests without a secret: only our own user's core (or one
    // run by root, the service's) may answer on it.
    if (cred.uid != ::geteuid() && cred.uid != 0)
        return error_code(EACCES, boost::system::system_category());
    return {};
}

asio::awaitable<std::optional<Lookup>> look_up_within(
    std::chrono::steady_clock::time_point deadline, const std::string& host,
    const std::string& port) {
    tcp::resolver resolver(co_await asio::this_coro::executor);
    auto [ec, results] =
        co_await resolver.async_resolve(host, port, asio::as_tuple(asio::use_awaitable));
    if (base::steady_now() >= deadline) co_return std::nullopt;
    co_return Lookup{ec, std::move(results)};
}

}  // namespace dravlin::net

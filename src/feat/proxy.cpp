#include "feat/proxy.hpp"

#include <arpa/inet.h>

#include <cstdlib>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "config/announce.hpp"
#include "config/config.hpp"
#include "core/manager/lifecycle.hpp"
#include "core/manager/record.hpp"
#include "core/notify/desktop.hpp"
#include "core/notify/handle.hpp"
#include "core/notify/notification.hpp"
#include "core/port.hpp"
#include "core/proxy_control.hpp"
#include "core/runstate/state.hpp"
#include "dravlin/client/operations.hpp"
#include "feat/config.hpp"
#include "logging/log.hpp"

namespace feat::proxy {

namespace asio = boost::asio;
using ::config::pelmar::IPelmar;

namespace {

asio::awaitable<std::shared_ptr<const IPelmar>> latest_pelmar(::config::config::Config& config) {
    co_return (co_await config.pelmar()).latest();
}

asio::awaitable<void> close_connections_before_switching_off(dravlin::mihomo::Mihomo& client) {
    if (auto r = co_await dravlin::mihomo::close_all_connections(client); !r)
        TLOG_ERROR(ProxMode, "toggle system proxy: failed to close all connections: {}",
                   r.error().to_base().message());
}

bool is_ipv4(std::string_view text) {
    in_addr a{};
    return ::inet_pton(AF_INET, std::string(text).c_str(), &a) == 1;
}

bool is_ipv6(std::string_view text) {
    in6_addr a{};
    return ::inet_pton(AF_INET6, std::string(text).c_str(), &a) == 1;
}

// Labels of letters, digits and inner hyphens, 1 to 63 bytes each, 253 in all; a final dot
// is allowed.
bool is_host_name(std::string_view text) {
    if (text.ends_with('.')) text.remove_suffix(1);
    if (text.empty() || text.size() > 253) return false;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('.', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view label = text.substr(start, end - start);
        if (label.empty() || label.size() > 63) return false;
        if (label.front() == '-' || label.back() == '-') return false;
        for (char c : label) {
            const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-';
            if (!ok) return false;
        }
        start = end + 1;
    }
    return true;
}

}  // namespace

bool safe_env_host(std::string_view host) {
    if (host.empty()) return true;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        return is_ipv6(host.substr(1, host.size() - 2));
    return is_ipv4(host) || is_ipv6(host) || is_host_name(host);
}

base::Result<std::string> env_text(std::string_view env_type, std::string_view host,
                                   std::uint16_t port) {
    const std::string http = fmt::format("http://{}:{}", host, port);
    if (env_type == "bash") {
        return fmt::format("export https_proxy={0} http_proxy={0} all_proxy=socks5://{1}:{2}", http,
                           host, port);
    }
    if (env_type == "cmd") return fmt::format("set http_proxy={0}\r\nset https_proxy={0}", http);
    if (env_type == "powershell")
        return fmt::format("$env:HTTP_PROXY=\"{0}\"; $env:HTTPS_PROXY=\"{0}\"", http);
    if (env_type == "nushell")
        return fmt::format("load-env {{ http_proxy: \"{0}\", https_proxy: \"{0}\" }}", http);
    if (env_type == "fish")
        return fmt::format("set -x http_proxy {0}; set -x https_proxy {0}", http);
    return base::failf("Invalid environment variable format: {}", env_type);
}

base::Status system_proxy_can_turn_on(const core::manager::CoreManager& manager) {
    // Without a core the desktop would send every connection to a port nobody serves.
    if (manager.run_state().running_mode() == core::manager::RunningMode::NotRunning)
        return base::fail(core::manager::not_ready_error());
    return {};
}

asio::awaitable<std::optional<bool>> toggle_system_proxy(executor::Components components,
                                                         core::notify::desktop::Desktop& desktop,
                                                         MainWindow& window) {
    const auto settings = co_await latest_pelmar(components.config);
    const bool current = settings->enable_system_proxy.value_or(false);
    // Switching on never closes connections; switching off does only on an explicit true.
    if (current && settings->auto_close_connection == std::optional<bool>(true))
        co_await close_connections_before_switching_off(*components.manager.client());

    IPelmar patch;
    patch.enable_system_proxy = !current;
    const auto op = current ? core::notify::notification::FailedOperation::SystemProxyDisable
                            : core::notify::notification::FailedOperation::SystemProxyEnable;
    base::Status st = current ? base::Status{} : system_proxy_can_turn_on(components.manager);
    auto& failures = components.manager.system_proxy().failures();
    if (!st) {
        core::proxy_control::report_failure(failures, op, st.error());
    } else {
        auto run = core::notify::notification::with_notification_scope(
            failures, op, feat::config::patch_pelmar(components, std::move(patch), false));
        st = co_await std::move(run);
    }
    if (st) co_return !current;

    TLOG_ERROR(ProxMode, "toggle system proxy failed: {}", st.error().chained());
    // A failure already waiting in the table would go unseen behind a hidden window.
    if (core::proxy_control::failure_already_pending(failures, st.error()) && !window.visible())
        co_await desktop.notify_event(core::notify::desktop::SystemProxyFailed{});
    co_return std::nullopt;
}

asio::awaitable<bool> toggle_tun_mode(executor::Components components, std::optional<bool> option) {
    const bool current =
        (co_await latest_pelmar(components.config))->enable_tun_mode.value_or(false);
    IPelmar patch;
    patch.enable_tun_mode = !current;
    auto st =
        co_await feat::config::patch_pelmar(components, std::move(patch), option.value_or(false));
    if (!st) {
        TLOG_ERROR(ProxMode, "toggle tun mode failed: {}", st.error().chained());
        co_return current;
    }
    ::config::announce::queue_refresh(::config::announce::RefreshKind::PelmarConfig);
    co_return (co_await latest_pelmar(components.config))->enable_tun_mode.value_or(false);
}

asio::awaitable<base::Status> copy_ruruv_env(::config::config::Config& config,
                                             const core::port::PortFallback& fallback,
                                             dravlin::mihomo::Mihomo& client,
                                             Clipboard& clipboard) {
    const auto settings = co_await latest_pelmar(config);
    std::string host = "127.0.0.1";
    if (const char* ip = std::getenv("TARNWICK_IP"); ip != nullptr && base::utf8::is_valid(ip)) {
        host = ip;
    } else if (settings->proxy_host) {
        host = *settings->proxy_host;
    }
    if (!safe_env_host(host))
        co_return base::failf("Invalid proxy host for environment variables: {:?}", host);
    const std::uint16_t port = co_await fallback.reported_listen_port(client);
    auto text = env_text(settings->env_type.value_or("powershell"), host, port);
    if (!text) co_return base::fail(std::move(text).error());
    if (auto written = clipboard.write_text(*text); !written)
        co_return base::fail(base::Error("Failed to write proxy environment variables to clipboard",
                                         std::move(written).error()));
    co_return base::Status{};
}

}  // namespace feat::proxy

// The network side of the core upgrade: the version file over three routes, the package
// and the release's checksum list.
#include <array>

#include <fmt/format.h>

#include "base/text.hpp"
#include "feat/core_upgrade.hpp"
#include "logging/log.hpp"
#include "platform/sha256.hpp"

namespace feat::core_upgrade {

namespace {

namespace network = utils::network;

constexpr std::array<Route, 3> kRouteOrder = {Route::LocalCore, Route::System, Route::None};

bool is_https(std::string_view url) {
    return base::text::ascii_lower(url.substr(0, 8)) == "https://";
}

std::string release_dir(const ReleaseSettings& s, bool alpha, std::string_view version) {
    if (alpha) return fmt::format("{}/releases/download/{}", s.base, kAlphaRelease);
    return fmt::format("{}/releases/download/{}", s.base, version);
}

std::string asset_name(const ReleaseSettings& s, std::string_view version) {
    return fmt::format("{}-{}.{}", s.asset_stem, version, s.extension);
}

}  // namespace

std::string_view route_name(Route route) {
    switch (route) {
        case Route::None:
            return "None";
        case Route::LocalCore:
            return "Localhost";
        case Route::System:
            return "System";
    }
    return "None";
}

bool is_usable_version(std::string_view text) {
    if (text.empty() || text.size() > kMaxVersionLength) return false;
    auto alnum = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    if (!alnum(text.front())) return false;
    for (char c : text)
        if (!alnum(c) && c != '.' && c != '-' && c != '_') return false;
    return true;
}

std::string version_file_url(const ReleaseSettings& s, bool alpha) {
    if (alpha) return fmt::format("{}/releases/download/{}/version.txt", s.base, kAlphaRelease);
    return fmt::format("{}/releases/latest/download/version.txt", s.base);
}

std::string core_package_url(const ReleaseSettings& s, bool alpha, std::string_view version) {
    return fmt::format("{}/{}", release_dir(s, alpha, version), asset_name(s, version));
}

std::string checksum_list_url(const ReleaseSettings& s, bool alpha, std::string_view version) {
    return fmt::format("{}/{}", release_dir(s, alpha, version), s.checksum_file);
}

boost::asio::awaitable<base::Result<std::pair<std::string, Route>>> resolve_latest_version(
    const ReleaseSettings& release, bool alpha) {
    logging::Span span("resolve_latest_version");
    const std::string url = version_file_url(release, alpha);
    std::optional<base::Error> last;
    for (const Route route : kRouteOrder) {
        auto reply = co_await network::get_with_tls_fallback(kVersionTimeoutSeconds, std::nullopt,
                                                             url, false, route);
        if (!reply) {
            TLOG_DEBUG(Core, "core upgrade: version probe via {} failed: {}", route_name(route),
                       reply.error().chained());
            last = base::Error(fmt::format("{} could not reach {}", route_name(route), url),
                               std::move(reply.error()));
            continue;
        }
        if (reply->status < 200 || reply->status > 299) {
            TLOG_DEBUG(Core, "core upgrade: version probe via {}: status {}", route_name(route),
                       reply->status);
            last = base::Error(fmt::format("{} returned status {}", url, reply->status));
            continue;
        }
        const std::string_view text = base::text::trim_unicode(reply->body);
        if (is_usable_version(text)) co_return std::pair(std::string(text), route);
        TLOG_WARN(Core, "core upgrade: {} returned an unusable version: {}", url, text);
        last = base::Error(fmt::format("{} returned an unusable version", url));
    }
    if (!last) co_return base::failf("failed to read the latest core version from {}", url);
    co_return base::fail(std::move(*last));
}

boost::asio::awaitable<base::Result<std::string>> download_core_package(
    const ReleaseSettings& release, std::string url, Route route) {
    TLOG_INFO(Core, "core upgrade: downloading {}", url);
    const std::string outer = fmt::format("failed to download {}", url);
    // What is fetched here is run: no plain HTTP, not even after a redirect.
    if (!is_https(url))
        co_return base::fail(
            base::Error(outer, base::Error("the core is only fetched over https")));
    const std::uint64_t limit = release.package_limit;
    auto first =
        co_await network::fetch_bytes(url, limit, kPackageTimeoutSeconds, route, false, true);
    if (first) co_return first;
    if (!network::is_tls_error(first.error()) || network::is_revocation_error(first.error()))
        co_return base::fail(base::Error(outer, std::move(first.error())));
    auto second =
        co_await network::fetch_bytes(url, limit, kPackageTimeoutSeconds, route, true, true);
    if (second) co_return second;
    co_return base::fail(base::Error(
        outer, base::Error("static webpki roots fallback failed after platform TLS verifier failed",
                           std::move(second.error()))));
}

base::Status check_sha256_entry(std::string_view list, std::string_view asset,
                                std::string_view package) {
    while (!list.empty()) {
        const auto eol = list.find('\n');
        std::string_view line = base::text::trim_ascii(list.substr(0, eol), " \t\r");
        list.remove_prefix(eol == std::string_view::npos ? list.size() : eol + 1);
        // "<hex>  <name>", the name possibly marked binary with "*".
        const auto gap = line.find_first_of(" \t");
        if (gap == std::string_view::npos) continue;
        std::string_view name = base::text::trim_ascii(line.substr(gap), " \t");
        if (name.starts_with('*')) name.remove_prefix(1);
        if (name != asset) continue;
        const std::string want = base::text::ascii_lower(line.substr(0, gap));
        const std::string got = platform::sha256_hex(package);
        if (want != got)
            return base::failf("the SHA-256 of {} is {}, the release lists {}", asset, got, want);
        return {};
    }
    return base::failf("the release's checksum list has no entry for {}", asset);
}

boost::asio::awaitable<base::Status> verify_core_package(const ReleaseSettings& release, bool alpha,
                                                         std::string version,
                                                         std::string_view package, Route route) {
    const std::string url = checksum_list_url(release, alpha, version);
    const std::string outer = fmt::format("failed to verify the core package of {}", version);
    if (!is_https(url))
        co_return base::fail(
            base::Error(outer, base::Error("the core is only fetched over https")));
    network::ClientSettings client;
    client.timeout_seconds = kVersionTimeoutSeconds;
    client.proxy = route;
    client.https_only = true;
    network::RawRequest request;
    request.url = url;
    request.max_bytes = kChecksumListLimit;
    request.max_redirects = 10;
    auto reply = co_await network::send_raw(client, request);
    if (!reply && network::is_tls_error(reply.error().error) &&
        !network::is_revocation_error(reply.error().error)) {
        client.use_builtin_roots = true;
        reply = co_await network::send_raw(client, request);
    }
    if (!reply)
        co_return base::fail(base::Error(outer, base::Error(fmt::format("could not read {}", url),
                                                            std::move(reply.error().error))));
    if (reply->status == 404) {
        TLOG_INFO(Core, "core upgrade: the release publishes no checksum list at {}", url);
        co_return base::Status{};
    }
    if (reply->status < 200 || reply->status > 299)
        co_return base::fail(base::Error(
            outer, base::Error(fmt::format("{} returned status {}", url, reply->status))));
    if (auto checked = check_sha256_entry(reply->body, asset_name(release, version), package);
        !checked)
        co_return base::fail(base::Error(outer, std::move(checked.error())));
    co_return base::Status{};
}

}  // namespace feat::core_upgrade

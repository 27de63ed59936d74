#include "dravlin/client/command_operations.hpp"

#include <limits>

#include "base/text.hpp"
#include "base/url.hpp"
#include "json_scan.hpp"
#include "logging/log.hpp"
#include "rest_call.hpp"

namespace dravlin::mihomo {

namespace {

using json_scan::type_name;

std::expected<std::uint32_t, std::string> read_u32(const json_scan::JsonValue& v) {
    if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
        auto n = v.get<std::uint64_t>();
        if (n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(n);
        return std::unexpected(fmt::format("invalid value: integer `{}`, expected u32", n));
    }
    if (v.is_number_integer()) {
        return std::unexpected(fmt::format("invalid value: integer `{}`, expected u32", v.dump()));
    }
    return std::unexpected(fmt::format("invalid type: {}, expected u32", type_name(v)));
}

// The delay test of one proxy: a refused test (error status, readable body) is a delay of 0.
Task<ProxyDelay> delay_test(const Mihomo& state, const RestCall& call, std::string_view proxy,
                            std::string_view log_text) {
    auto response = co_await send_call(state, call);
    if (!response) co_return std::unexpected(std::move(response.error()));
    const unsigned status = response->status();
    if (status >= 200 && status <= 299) {
        const std::string url = response->url();
        auto body = co_await response->read_body();
        if (!body) co_return std::unexpected(Error::http_client(std::move(body.error())));
        auto delay = decode_delay(*body);
        if (!delay)
            co_return std::unexpected(Error::http_client(decode_failure(url, delay.error())));
        co_return *delay;
    }
    auto message = co_await read_error_message(std::move(*response));
    if (!message)
        co_return std::unexpected(Error::failed_response(call.fail_text(message.error().text)));
    PLOG_DEBUG("dravlin::mihomo", "{}", fmt::format(fmt::runtime(log_text), proxy, *message));
    co_return ProxyDelay{0};
}

std::string text_of(std::uint32_t n) {
    return std::to_string(n);
}

}  // namespace

std::string_view name(CoreUpdateChannel channel) {
    switch (channel) {
        case CoreUpdateChannel::Release:
            return "release";
        case CoreUpdateChannel::Alpha:
            return "alpha";
        case CoreUpdateChannel::Auto:
            return "auto";
    }
    return "release";
}

std::chrono::nanoseconds delay_request_timeout(std::uint32_t timeout_ms) {
    return std::chrono::seconds(timeout_ms / 1000 + 5) +
           std::chrono::milliseconds(timeout_ms % 1000);
}

std::expected<ProxyDelay, std::string> decode_delay(std::string_view body) {
    auto scanned = json_scan::scan(body);
    if (!scanned) return std::unexpected(scanned.error());
    if (!scanned->value.is_object()) {
        return std::unexpected(
            fmt::format("invalid type: {}, expected struct ProxyDelay", type_name(scanned->value)));
    }
    int seen = 0;
    for (auto& k : scanned->top_keys) seen += k == "delay";
    if (seen > 1) return std::unexpected(std::string("duplicate field `delay`"));
    if (seen == 0) return ProxyDelay{0};
    auto n = read_u32(scanned->value["delay"]);
    if (!n) return std::unexpected(n.error());
    return ProxyDelay{*n};
}

std::expected<GroupDelay, std::string> decode_group_delay(std::string_view body) {
    auto scanned = json_scan::scan(body);
    if (!scanned) return std::unexpected(scanned.error());
    if (!scanned->value.is_object()) {
        return std::unexpected(
            fmt::format("invalid type: {}, expected a map", type_name(scanned->value)));
    }
    GroupDelay out;
    for (auto& [member, value] : scanned->value.items()) {
        auto n = read_u32(value);
        if (!n) return std::unexpected(n.error());
        out.emplace_back(member, *n);
    }
    return out;
}

Task<models::Groups> get_groups(const Mihomo& state) {
    const RestCall call = make_call("GET", "/group", true, prefixed("get all groups failed, "));
    co_return co_await record_body<models::Groups>(state, call, models::read_groups_body,
                                                   "struct Groups");
}

Task<GroupDelay> delay_group(const Mihomo& state, std::string_view group, std::string_view test_url,
                             std::uint32_t timeout_ms) {
    std::string g(group);
    RestCall call = make_call(
        "GET", "/group/" + base::url::percent_encode(group) + "/delay", true,
        [g](const std::string& why) { return fmt::format("delay group[{}] failed, {}", g, why); });
    call.query = {{"url", std::string(test_url)}, {"timeout", text_of(timeout_ms)}};
    call.timeout = delay_request_timeout(timeout_ms);
    auto r = co_await perform(state, call);
    if (!r) co_return std::unexpected(std::move(r.error()));
    auto delays = decode_group_delay(r->body);
    if (!delays)
        co_return std::unexpected(Error::http_client(decode_failure(r->url, delays.error())));
    co_return std::move(*delays);
}

Task<models::Rules> get_rules(const Mihomo& state) {
    const RestCall call = make_call("GET", "/rules", true, prefixed("get all rules failed, "));
    co_return co_await record_body<models::Rules>(state, call, models::read_rules, "struct Rules");
}

Task<void> update_rule_provider(const Mihomo& state, std::string_view provider) {
    std::string p(provider);
    RestCall call = make_call("PUT", "/providers/rules/" + base::url::percent_encode(provider),
                              false, [p](const std::string& why) {
                                  return fmt::format("update rule provider[{}] failed, {}", p, why);
                              });
    call.timeout = std::chrono::seconds(30);
    co_return co_await no_body(state, call);
}

Task<models::ProxyProvider> get_proxy_provider_by_name(const Mihomo& state,
                                                       std::string_view provider) {
    std::string p(provider);
    const RestCall call =
        make_call("GET", "/providers/proxies/" + base::url::percent_encode(provider), true,
                  [p](const std::string& why) {
                      return fmt::format("get proxy provider[{}] failed, {}", p, why);
                  });
    co_return co_await record_body<models::ProxyProvider>(
        state, call, models::read_proxy_provider_body, "struct ProxyProvider");
}

Task<void> update_proxy_provider(const Mihomo& state, std::string_view provider) {
    std::string p(provider);
    RestCall call =
        make_call("PUT", "/providers/proxies/" + base::url::percent_encode(provider), false,
                  [p](const std::string& why) {
                      return fmt::format("update proxy provider[{}] failed, {}", p, why);
                  });
    call.timeout = std::chrono::seconds(30);
    co_return co_await no_body(state, call);
}

Task<void> healthcheck_proxy_provider(const Mihomo& state, std::string_view provider) {
    std::string p(provider);
    RestCall call = make_call(
        "GET", "/providers/proxies/" + base::url::percent_encode(provider) + "/healthcheck", false,
        [p](const std::string& why) {
            return fmt::format("healthcheck proxy provider[{}] failed, {}", p, why);
        });
    call.timeout = std::chrono::seconds(60);
    co_return co_await no_body(state, call);
}

Task<ProxyDelay> delay_proxy_by_name(const Mihomo& state, std::string_view proxy,
                                     std::string_view test_url, std::uint32_t timeout_ms) {
    std::string p(proxy);
    RestCall call = make_call(
        "GET", "/proxies/" + base::url::percent_encode(proxy) + "/delay", true,
        [p](const std::string& why) { return fmt::format("delay proxy[{}] failed, {}", p, why); });
    call.query = {{"timeout", text_of(timeout_ms)}, {"url", std::string(test_url)}};
    call.timeout = delay_request_timeout(timeout_ms);
    co_return co_await delay_test(state, call, p,
                                  "delay proxy[{}], mark it timeout, response error message: {}");
}

Task<ProxyDelay> healthcheck_node_in_provider(const Mihomo& state, std::string_view provider,
                                              std::string_view proxy, std::string_view test_url,
                                              std::uint32_t timeout_ms) {
    std::string p(proxy);
    RestCall call = make_call("GET",
                              "/providers/proxies/" + base::url::percent_encode(provider) + "/" +
                                  base::url::percent_encode(proxy) + "/healthcheck",
                              true, [p](const std::string& why) {
                                  return fmt::format("healthcheck node[{}] failed, {}", p, why);
                              });
    call.query = {{"url", std::string(test_url)}, {"timeout", text_of(timeout_ms)}};
    call.timeout = delay_request_timeout(timeout_ms);
    co_return co_await delay_test(state, call, p, "healthcheck node[{}] error: {}");
}

Task<void> flush_dns(const Mihomo& state) {
    const RestCall call =
        make_call("POST", "/cache/dns/flush", false, prefixed("flush dns cache failed, "));
    co_return co_await no_body(state, call);
}

Task<void> flush_fakeip(const Mihomo& state) {
    const RestCall call =
        make_call("POST", "/cache/fakeip/flush", false, prefixed("flush fakeip cache failed, "));
    co_return co_await no_body(state, call);
}

Task<void> patch_base_config(const Mihomo& state, std::string data_json) {
    RestCall call = make_call("PATCH", "/configs", false, prefixed("patch base config failed, "));
    call.body = std::move(data_json);
    co_return co_await no_body(state, call);
}

Task<void> update_geo(const Mihomo& state) {
    RestCall call =
        make_call("POST", "/configs/geo", false, prefixed("update geo database failed, "));
    call.timeout = std::chrono::seconds(60);
    co_return co_await no_body(state, call);
}

Task<void> restart(const Mihomo& state) {
    const RestCall call = make_call("POST", "/restart", false, prefixed("restart core failed, "));
    co_return co_await no_body(state, call);
}

Task<void> upgrade_core(const Mihomo& state, CoreUpdateChannel channel, bool force) {
    RestCall call = make_call("POST", "/upgrade", false, prefixed("upgrade core failed, "));
    call.query = {{"channel", std::string(name(channel))}, {"force", force ? "true" : "false"}};
    call.timeout = std::chrono::seconds(90);
    auto response = co_await send_call(state, call);
    if (!response) co_return std::unexpected(std::move(response.error()));
    const unsigned status = response->status();
    if (status >= 200 && status <= 299) co_return Status{};
    auto message = co_await read_error_message(std::move(*response));
    if (!message)
        co_return std::unexpected(Error::failed_response(call.fail_text(message.error().text)));
    // The core words "already latest" in several ways; the interface knows only this one.
    static constexpr std::string_view kLatest = "already using latest version";
    const std::string lower = base::text::ascii_lower(*message);
    if (lower.find(kLatest) != std::string::npos) {
        co_return std::unexpected(Error::failed_response(std::string(kLatest)));
    }
    co_return std::unexpected(Error::failed_response(std::move(*message)));
}

Task<void> upgrade_ui(const Mihomo& state) {
    RestCall call = make_call("POST", "/upgrade/ui", false, prefixed("upgrade ui failed, "));
    call.timeout = std::chrono::seconds(90);
    co_return co_await no_body(state, call);
}

Task<void> upgrade_geo(const Mihomo& state) {
    RestCall call =
        make_call("POST", "/upgrade/geo", false, prefixed("upgrade geo database failed, "));
    call.timeout = std::chrono::seconds(90);
    co_return co_await no_body(state, call);
}

}  // namespace dravlin::mihomo

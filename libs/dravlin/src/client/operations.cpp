#include "dravlin/client/operations.hpp"

#include <algorithm>
#include <thread>

#include "dravlin/client/command_operations.hpp"

#include "base/url.hpp"
#include "dravlin/client/http_client.hpp"
#include "json_scan.hpp"
#include "rest_call.hpp"

namespace dravlin::mihomo {

namespace {

using json_scan::type_name;

// The body as one JSON object: the record's top-level members.
Result<json_scan::Scanned> read_object(const RestReply& reply, std::string_view record) {
    auto scanned = json_scan::scan(reply.body);
    if (!scanned)
        return std::unexpected(Error::http_client(decode_failure(reply.url, scanned.error())));
    if (!scanned->value.is_object()) {
        return std::unexpected(Error::http_client(decode_failure(
            reply.url,
            fmt::format("invalid type: {}, expected {}", type_name(scanned->value), record))));
    }
    return std::move(*scanned);
}

}  // namespace

JsonValue MihomoVersion::to_json() const {
    JsonValue out = JsonValue::object();
    out["meta"] = meta;
    out["version"] = version;
    for (auto& [k, v] : other_fields.items()) out[k] = v;
    return out;
}

Task<MihomoVersion> get_version(const Mihomo& state) {
    const RestCall call =
        make_call("GET", "/version", true, prefixed("get mihomo version failed, "));
    auto r = co_await perform(state, call);
    if (!r) co_return std::unexpected(std::move(r.error()));
    auto obj = read_object(*r, "struct MihomoVersion");
    if (!obj) co_return std::unexpected(std::move(obj.error()));
    MihomoVersion v;
    int meta_seen = 0;
    int version_seen = 0;
    for (auto& k : obj->top_keys) {
        meta_seen += k == "meta";
        version_seen += k == "version";
    }
    if (meta_seen > 1)
        co_return std::unexpected(
            Error::http_client(decode_failure(r->url, "duplicate field `meta`")));
    if (version_seen > 1)
        co_return std::unexpected(
            Error::http_client(decode_failure(r->url, "duplicate field `version`")));
    for (auto& [k, value] : obj->value.items()) {
        if (k == "meta") {
            if (!value.is_boolean()) {
                co_return std::unexpected(Error::http_client(decode_failure(
                    r->url,
                    fmt::format("invalid type: {}, expected a boolean", type_name(value)))));
            }
            v.meta = value.get<bool>();
        } else if (k == "version") {
            if (!value.is_string()) {
                co_return std::unexpected(Error::http_client(decode_failure(
                    r->url, fmt::format("invalid type: {}, expected a string", type_name(value)))));
            }
            v.version = value.get<std::string>();
        } else {
            v.other_fields[k] = value;
        }
    }
    co_return v;
}

// Each operation keeps its call in its own frame: the shared road borrows it.
Task<models::BaseConfig> get_base_config(const Mihomo& state) {
    const RestCall call = make_call("GET", "/configs", true, prefixed("get base config failed, "));
    co_return co_await record_body<models::BaseConfig>(state, call, models::read_base_config,
                                                       "struct BaseConfig");
}

Task<void> reload_config(const Mihomo& state, std::string_view path, bool force) {
    RestCall call = make_call("PUT", "/configs", false, prefixed("reload base config failed, "));
    call.query = {{"force", force ? "true" : "false"}};
    call.body = JsonValue({{"path", std::string(path)}}).dump();
    call.timeout = std::chrono::seconds(60);
    co_return co_await no_body(state, call);
}

Task<models::Connections> get_connections(const Mihomo& state) {
    const RestCall call =
        make_call("GET", "/connections", true, prefixed("get all connections failed, "));
    co_return co_await record_body<models::Connections>(state, call, models::read_connections,
                                                        "struct Connections");
}

Task<void> close_connection(const Mihomo& state, std::string_view id) {
    // Encoded so that an id holding "/" or ".." cannot reach another route; the core matches
    // the id as written in the path, so the characters of its UUIDs stay as they are.
    const RestCall call =
        make_call("DELETE", "/connections/" + base::url::percent_encode(id, "-_~"), false,
                  prefixed("close connection failed, "));
    co_return co_await no_body(state, call);
}

Task<void> close_all_connections(const Mihomo& state) {
    const RestCall call =
        make_call("DELETE", "/connections", false, prefixed("close all connections failed, "));
    co_return co_await no_body(state, call);
}

Task<models::Proxies> get_proxies(const Mihomo& state) {
    const RestCall call = make_call("GET", "/proxies", true, prefixed("get all proxies failed, "));
    co_return co_await record_body<models::Proxies>(state, call, models::read_proxies_body,
                                                    "struct Proxies");
}

// A large reply's proxies are read in up to three runs side by side, those after the first
// on the blocking pool: four runs of a thousand proxies were measured slower than three.
std::size_t shown_proxies_runs() {
    return std::min(3u, std::max(1u, std::thread::hardware_concurrency()));
}

Task<models::ShownProxies> get_shown_proxies(const Mihomo& state) {
    const RestCall call = make_call("GET", "/proxies", true, prefixed("get all proxies failed, "));
    const auto read = [](std::string_view body) {
        if (!base::has_global_runtime()) return models::read_shown_proxies_body(body);
        return models::read_shown_proxies_body(
            body,
            [](std::move_only_function<void()> job) {
                base::runtime().post_blocking(std::move(job));
            },
            shown_proxies_runs());
    };
    co_return co_await record_body<models::ShownProxies>(state, call, read, "struct Proxies");
}

Task<models::Proxy> get_group_by_name(const Mihomo& state, std::string_view group) {
    std::string name(group);
    const RestCall call = make_call("GET", "/group/" + base::url::percent_encode(group), true,
                                    [name](const std::string& why) {
                                        return fmt::format("get group[{}] failed, {}", name, why);
                                    });
    co_return co_await record_body<models::Proxy>(state, call, models::read_proxy_body,
                                                  "struct Proxy");
}

Task<models::Proxy> get_proxy_by_name(const Mihomo& state, std::string_view proxy) {
    std::string name(proxy);
    const RestCall call = make_call("GET", "/proxies/" + base::url::percent_encode(proxy), true,
                                    [name](const std::string& why) {
                                        return fmt::format("get proxy[{}] failed, {}", name, why);
                                    });
    co_return co_await record_body<models::Proxy>(state, call, models::read_proxy_body,
                                                  "struct Proxy");
}

Task<void> select_node_for_group(const Mihomo& state, std::string_view group,
                                 std::string_view node) {
    std::string g(group);
    std::string n(node);
    RestCall call =
        make_call("PUT", "/proxies/" + base::url::percent_encode(group), false,
                  [g, n](const std::string& why) {
                      return fmt::format("select node[{}] for group[{}] failed, {}", n, g, why);
                  });
    call.body = JsonValue({{"name", n}}).dump();
    co_return co_await no_body(state, call);
}

Task<void> unfixed_proxy(const Mihomo& state, std::string_view group) {
    std::string g(group);
    const RestCall call = make_call("DELETE", "/proxies/" + base::url::percent_encode(group), false,
                                    [g](const std::string& why) {
                                        return fmt::format("unfixed group[{}] failed, {}", g, why);
                                    });
    co_return co_await no_body(state, call);
}

Task<models::RuleProviders> get_rule_providers(const Mihomo& state) {
    const RestCall call =
        make_call("GET", "/providers/rules", true, prefixed("get all rule providers failed, "));
    co_return co_await record_body<models::RuleProviders>(state, call, models::read_rule_providers,
                                                          "struct RuleProviders");
}

Task<models::ProxyProviders> get_proxy_providers(const Mihomo& state) {
    const RestCall call =
        make_call("GET", "/providers/proxies", true, prefixed("get all proxy providers failed, "));
    co_return co_await record_body<models::ProxyProviders>(
        state, call, models::read_proxy_providers, "struct ProxyProviders");
}

Task<models::ShownProxyProviders> get_shown_proxy_providers(const Mihomo& state) {
    const RestCall call =
        make_call("GET", "/providers/proxies", true, prefixed("get all proxy providers failed, "));
    co_return co_await record_body<models::ShownProxyProviders>(
        state, call, models::read_shown_proxy_providers, "struct ProxyProviders");
}

}  // namespace dravlin::mihomo

namespace dravlin::commands {

std::string serialize_proxy_delay(std::uint32_t delay) {
    return fmt::format("{{\"delay\":{}}}", delay);
}

std::string serialize_proxy(const models::Proxy& proxy) {
    return models::write_proxy(proxy);
}

}  // namespace dravlin::commands

namespace dravlin::models {

using mihomo::GroupDelay;
using mihomo::MihomoVersion;
using mihomo::ProxyDelay;
using mihomo::StreamId;

// The hand-written answers' shapes, beside their writers.
template <>
Shape shape_of<MihomoVersion>() {
    Shape s;
    s.kind = Shape::Kind::Record;
    s.name = "MihomoVersion";
    s.open = true;
    s.keys = {"meta", "version"};
    s.of = {Shape::simple(Shape::Kind::Boolean), Shape::simple(Shape::Kind::Text)};
    return s;
}
template <>
Shape shape_of<ProxyDelay>() {
    Shape s;
    s.kind = Shape::Kind::Record;
    s.name = "ProxyDelay";
    s.keys = {"delay"};
    s.of = {Shape::simple(Shape::Kind::Unsigned, 32)};
    return s;
}
template <>
Shape shape_of<GroupDelay>() {
    return Shape::wrap(Shape::Kind::Map, Shape::simple(Shape::Kind::Unsigned, 32));
}
template <>
Shape shape_of<StreamId>() {
    return Shape::simple(Shape::Kind::Text);
}

}  // namespace dravlin::models

#include "dravlin/commands/commands.hpp"

#include "logging/log.hpp"

namespace dravlin::commands {

namespace {

const std::string kNull = "null";

template <class T>
Answer failed(const Result<T>& r) {
    return std::unexpected(r.error().to_json());
}

Answer null_or_error(const Status& r) {
    if (!r) return failed(r);
    return kNull;
}

}  // namespace

std::string serialize_group_delay(const mihomo::GroupDelay& delays) {
    std::string out = "{";
    for (std::size_t i = 0; i < delays.size(); ++i) {
        if (i > 0) out += ',';
        out += json_quote(delays[i].first);
        out += ':';
        out += std::to_string(delays[i].second);
    }
    out += '}';
    return out;
}

std::string debug_form(const std::optional<std::string>& member) {
    if (!member) return "None";
    return fmt::format("Some({})", json_quote(*member));
}

Reply get_version(StatePtr state) {
    auto r = co_await mihomo::get_version(*state);
    if (!r) co_return failed(r);
    co_return r->to_json().dump();
}

Reply flush_fakeip(StatePtr state) {
    co_return null_or_error(co_await mihomo::flush_fakeip(*state));
}
Reply flush_dns(StatePtr state) {
    co_return null_or_error(co_await mihomo::flush_dns(*state));
}

Reply get_connections(StatePtr state) {
    auto r = co_await mihomo::get_connections(*state);
    if (!r) co_return failed(r);
    co_return models::serialize_connections(*r);
}

Reply close_all_connections(StatePtr state) {
    co_return null_or_error(co_await mihomo::close_all_connections(*state));
}

Reply close_connection(StatePtr state, std::string connection_id) {
    co_return null_or_error(co_await mihomo::close_connection(*state, connection_id));
}

Reply get_groups(StatePtr state) {
    auto r = co_await mihomo::get_groups(*state);
    if (!r) co_return failed(r);
    co_return models::write_groups(*r);
}

Reply get_group_by_name(StatePtr state, std::string group_name) {
    auto r = co_await mihomo::get_group_by_name(*state, group_name);
    if (!r) co_return failed(r);
    co_return serialize_proxy(*r);
}

Reply delay_group(StatePtr state, std::string group_name, std::string test_url,
                  std::uint32_t timeout, bool keep_fixed) {
    std::optional<std::string> fixed;
    if (keep_fixed) {
        auto group = co_await mihomo::get_group_by_name(*state, group_name);
        if (!group) co_return failed(group);
        fixed = std::move(group->fixed);
    }
    PLOG_DEBUG("dravlin::commands", "delay group, fixed: {}", debug_form(fixed));
    auto delays = co_await mihomo::delay_group(*state, group_name, test_url, timeout);
    if (!delays) co_return failed(delays);
    // The test makes the core pick the fastest member; a pinned choice is put back.
    if (keep_fixed && fixed && !fixed->empty()) {
        auto selected = co_await mihomo::select_node_for_group(*state, group_name, *fixed);
        if (!selected) co_return failed(selected);
    }
    co_return serialize_group_delay(*delays);
}

Reply get_proxy_providers(StatePtr state) {
    auto r = co_await mihomo::get_proxy_providers(*state);
    if (!r) co_return failed(r);
    co_return models::serialize_proxy_providers(*r);
}

Reply get_proxy_provider_by_name(StatePtr state, std::string provider_name) {
    auto r = co_await mihomo::get_proxy_provider_by_name(*state, provider_name);
    if (!r) co_return failed(r);
    co_return models::write_proxy_provider(*r);
}

Reply update_proxy_provider(StatePtr state, std::string provider_name) {
    co_return null_or_error(co_await mihomo::update_proxy_provider(*state, provider_name));
}

Reply healthcheck_proxy_provider(StatePtr state, std::string provider_name) {
    co_return null_or_error(co_await mihomo::healthcheck_proxy_provider(*state, provider_name));
}

Reply healthcheck_node_in_provider(StatePtr state, std::string provider_name,
                                   std::string proxy_name, std::string test_url,
                                   std::uint32_t timeout) {
    auto r = co_await mihomo::healthcheck_node_in_provider(*state, provider_name, proxy_name,
                                                           test_url, timeout);
    if (!r) co_return failed(r);
    co_return serialize_proxy_delay(r->delay);
}

Reply get_proxies(StatePtr state) {
    auto r = co_await mihomo::get_proxies(*state);
    if (!r) co_return failed(r);
    co_return models::write_proxies(*r);
}

Reply get_proxy_by_name(StatePtr state, std::string proxy_name) {
    auto r = co_await mihomo::get_proxy_by_name(*state, proxy_name);
    if (!r) co_return failed(r);
    co_return serialize_proxy(*r);
}

Reply select_node_for_group(StatePtr state, std::string group_name, std::string node) {
    co_return null_or_error(co_await mihomo::select_node_for_group(*state, group_name, node));
}

Reply unfixed_proxy(StatePtr state, std::string group_name) {
    co_return null_or_error(co_await mihomo::unfixed_proxy(*state, group_name));
}

Reply delay_proxy_by_name(StatePtr state, std::string proxy_name, std::string test_url,
                          std::uint32_t timeout) {
    auto r = co_await mihomo::delay_proxy_by_name(*state, proxy_name, test_url, timeout);
    if (!r) co_return failed(r);
    co_return serialize_proxy_delay(r->delay);
}

Reply get_rules(StatePtr state) {
    auto r = co_await mihomo::get_rules(*state);
    if (!r) co_return failed(r);
    co_return models::serialize_rules(*r);
}

Reply get_rule_providers(StatePtr state) {
    auto r = co_await mihomo::get_rule_providers(*state);
    if (!r) co_return failed(r);
    co_return models::serialize_rule_providers(*r);
}

Reply update_rule_provider(StatePtr state, std::string provider_name) {
    co_return null_or_error(co_await mihomo::update_rule_provider(*state, provider_name));
}

Reply get_base_config(StatePtr state) {
    auto r = co_await mihomo::get_base_config(*state);
    if (!r) co_return failed(r);
    co_return models::write_base_config(*r);
}

Reply reload_config(StatePtr state, bool force, std::string config_path) {
    co_return null_or_error(co_await mihomo::reload_config(*state, config_path, force));
}

Reply patch_base_config(StatePtr state, nlohmann::ordered_json data) {
    // Keys in byte order, the form the core has always received.
    const std::string body = nlohmann::json::parse(data.dump()).dump();
    co_return null_or_error(co_await mihomo::patch_base_config(*state, body));
}

Reply update_geo(StatePtr state) {
    co_return null_or_error(co_await mihomo::update_geo(*state));
}
Reply restart(StatePtr state) {
    co_return null_or_error(co_await mihomo::restart(*state));
}
Reply upgrade_core(StatePtr state, CoreUpdateChannel channel, bool force) {
    co_return null_or_error(co_await mihomo::upgrade_core(*state, channel, force));
}
Reply upgrade_ui(StatePtr state) {
    co_return null_or_error(co_await mihomo::upgrade_ui(*state));
}
Reply upgrade_geo(StatePtr state) {
    co_return null_or_error(co_await mihomo::upgrade_geo(*state));
}

}  // namespace dravlin::commands

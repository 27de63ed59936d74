#include "dravlin/plugin.hpp"

#include <array>
#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "dravlin/commands/args.hpp"
#include "dravlin/commands/commands.hpp"
#include "logging/log.hpp"

namespace dravlin {

namespace {

namespace asio = boost::asio;
using commands::Args;
using commands::Decoded;
using commands::Reply;
using commands::StatePtr;

// Decoding builds the body's awaitable without starting it: nothing reaches the core
// unless every argument was accepted.
using Decode = Decoded<Reply> (*)(StatePtr, const Args&, const Invoke&);

#define TW_DECODE(var, expr) \
    auto var = (expr);       \
    if (!var) return std::unexpected(std::move(var.error()))

Decoded<Reply> no_args(Reply (*body)(StatePtr), StatePtr s) {
    return body(std::move(s));
}

Decoded<Reply> one_name(Reply (*body)(StatePtr, std::string), StatePtr s, const Args& a,
                        std::string_view key) {
    TW_DECODE(name, a.text(key));
    return body(std::move(s), std::move(*name));
}

template <Reply (*Body)(StatePtr)>
Decoded<Reply> plain(StatePtr s, const Args&, const Invoke&) {
    return no_args(Body, std::move(s));
}

Decoded<Reply> group_name(Reply (*body)(StatePtr, std::string), StatePtr s, const Args& a) {
    return one_name(body, std::move(s), a, "groupName");
}

Decoded<Reply> provider_name(Reply (*body)(StatePtr, std::string), StatePtr s, const Args& a) {
    return one_name(body, std::move(s), a, "providerName");
}

Decoded<Reply> d_close_connection(StatePtr s, const Args& a, const Invoke&) {
    return one_name(commands::close_connection, std::move(s), a, "connectionId");
}
Decoded<Reply> d_get_group_by_name(StatePtr s, const Args& a, const Invoke&) {
    return group_name(commands::get_group_by_name, std::move(s), a);
}
Decoded<Reply> d_delay_group(StatePtr s, const Args& a, const Invoke&) {
    TW_DECODE(group, a.text("groupName"));
    TW_DECODE(url, a.text("testUrl"));
    TW_DECODE(timeout, a.count32("timeout"));
    TW_DECODE(keep, a.flag("keepFixed"));
    return commands::delay_group(std::move(s), std::move(*group), std::move(*url), *timeout, *keep);
}
Decoded<Reply> d_get_proxy_provider_by_name(StatePtr s, const Args& a, const Invoke&) {
    return provider_name(commands::get_proxy_provider_by_name, std::move(s), a);
}
Decoded<Reply> d_update_proxy_provider(StatePtr s, const Args& a, const Invoke&) {
    return provider_name(commands::update_proxy_provider, std::move(s), a);
}
Decoded<Reply> d_healthcheck_proxy_provider(StatePtr s, const Args& a, const Invoke&) {
    return provider_name(commands::healthcheck_proxy_provider, std::move(s), a);
}
Decoded<Reply> d_healthcheck_node_in_provider(StatePtr s, const Args& a, const Invoke&) {
    TW_DECODE(provider, a.text("providerName"));
    TW_DECODE(proxy, a.text("proxyName"));
    TW_DECODE(url, a.text("testUrl"));
    TW_DECODE(timeout, a.count32("timeout"));
    return commands::healthcheck_node_in_provider(std::move(s), std::move(*provider),
                                                  std::move(*proxy), std::move(*url), *timeout);
}
Decoded<Reply> d_get_proxy_by_name(StatePtr s, const Args& a, const Invoke&) {
    return one_name(commands::get_proxy_by_name, std::move(s), a, "proxyName");
}
Decoded<Reply> d_select_node_for_group(StatePtr s, const Args& a, const Invoke&) {
    TW_DECODE(group, a.text("groupName"));
    TW_DECODE(node, a.text("node"));
    return commands::select_node_for_group(std::move(s), std::move(*group), std::move(*node));
}
Decoded<Reply> d_unfixed_proxy(StatePtr s, const Args& a, const Invoke&) {
    return group_name(commands::unfixed_proxy, std::move(s), a);
}
Decoded<Reply> d_delay_proxy_by_name(StatePtr s, const Args& a, const Invoke&) {
    TW_DECODE(proxy, a.text("proxyName"));
    TW_DECODE(url, a.text("testUrl"));
    TW_DECODE(timeout, a.count32("timeout"));
    return commands::delay_proxy_by_name(std::move(s), std::move(*proxy), std::move(*url),
                                         *timeout);
}
Decoded<Reply> d_update_rule_provider(StatePtr s, const Args& a, const Invoke&) {
    return provider_name(commands::update_rule_provider, std::move(s), a);
}
Decoded<Reply> d_reload_config(StatePtr s, const Args& a, const Invoke&) {
    TW_DECODE(force, a.flag("force"));
    TW_DECODE(path, a.text("configPath"));
    return commands::reload_config(std::move(s), *force, std::move(*path));
}
Decoded<Reply> d_patch_base_config(StatePtr s, const Args& a, const Invoke&) {
    TW_DECODE(data, a.value("data"));
    return commands::patch_base_config(std::move(s), std::move(*data));
}
Decoded<Reply> d_upgrade_core(StatePtr s, const Args& a, const Invoke&) {
    TW_DECODE(channel, a.release_channel("channel"));
    TW_DECODE(force, a.flag("force"));
    return commands::upgrade_core(std::move(s), *channel, *force);
}

template <Reply (*Body)(StatePtr, std::shared_ptr<mihomo::Channel>)>
Decoded<Reply> stream(StatePtr s, const Args& a, const Invoke& inv) {
    TW_DECODE(ch, a.channel("onMessage", inv.channel));
    return Body(std::move(s), std::move(*ch));
}
Decoded<Reply> d_ws_logs(StatePtr s, const Args& a, const Invoke& inv) {
    TW_DECODE(level, a.log_level("level"));
    TW_DECODE(ch, a.channel("onMessage", inv.channel));
    nlohmann::ordered_json args = {{"level", std::string(commands::query_text(*level))}};
    return commands::ws_logs(std::move(s), std::move(args), std::move(*ch));
}
Decoded<Reply> d_ws_disconnect(StatePtr s, const Args& a, const Invoke&) {
    TW_DECODE(id, a.stream_id("id"));
    TW_DECODE(force, a.optional_count64("forceTimeout"));
    nlohmann::ordered_json args = {{"id", id->to_string()}};
    if (*force) args["forceTimeout"] = **force;
    return commands::ws_disconnect(std::move(s), std::move(args));
}

#undef TW_DECODE

struct Entry {
    std::string_view name;
    Decode decode;  // null: runs inline
};

constexpr auto kCommands = std::to_array<Entry>({
    {"update_controller", nullptr},
    {"update_secret", nullptr},
    {"get_version", plain<commands::get_version>},
    {"flush_fakeip", plain<commands::flush_fakeip>},
    {"flush_dns", plain<commands::flush_dns>},
    {"get_connections", plain<commands::get_connections>},
    {"close_all_connections", plain<commands::close_all_connections>},
    {"close_connection", d_close_connection},
    {"get_groups", plain<commands::get_groups>},
    {"get_group_by_name", d_get_group_by_name},
    {"delay_group", d_delay_group},
    {"get_proxy_providers", plain<commands::get_proxy_providers>},
    {"get_proxy_provider_by_name", d_get_proxy_provider_by_name},
    {"update_proxy_provider", d_update_proxy_provider},
    {"healthcheck_proxy_provider", d_healthcheck_proxy_provider},
    {"healthcheck_node_in_provider", d_healthcheck_node_in_provider},
    {"get_proxies", plain<commands::get_proxies>},
    {"get_proxy_by_name", d_get_proxy_by_name},
    {"select_node_for_group", d_select_node_for_group},
    {"unfixed_proxy", d_unfixed_proxy},
    {"delay_proxy_by_name", d_delay_proxy_by_name},
    {"get_rules", plain<commands::get_rules>},
    {"get_rule_providers", plain<commands::get_rule_providers>},
    {"update_rule_provider", d_update_rule_provider},
    {"get_base_config", plain<commands::get_base_config>},
    {"reload_config", d_reload_config},
    {"patch_base_config", d_patch_base_config},
    {"update_geo", plain<commands::update_geo>},
    {"restart", plain<commands::restart>},
    {"upgrade_core", d_upgrade_core},
    {"upgrade_ui", plain<commands::upgrade_ui>},
    {"upgrade_geo", plain<commands::upgrade_geo>},
    {"ws_traffic", stream<commands::ws_traffic>},
    {"ws_memory", stream<commands::ws_memory>},
    {"ws_connections", stream<commands::ws_connections>},
    {"ws_connections_count", stream<commands::ws_connections_count>},
    {"ws_logs", d_ws_logs},
    {"ws_disconnect", d_ws_disconnect},
    {"clear_all_ws_connections", nullptr},
});

template <std::size_t N>
constexpr std::array<std::string_view, N> names_of(const std::array<Entry, N>& entries) {
    std::array<std::string_view, N> out{};
    for (std::size_t i = 0; i < entries.size(); ++i) out[i] = entries[i].name;
    return out;
}

constexpr auto kNames = names_of(kCommands);

const Entry* match(std::string_view name) {
    for (const Entry& e : kCommands) {
        if (e.name.size() == name.size() && e.name == name) return &e;
    }
    return nullptr;
}

Answer refused(const std::string& text) {
    return std::unexpected(json_quote(text));
}

Answer run_inline(const Invoke& inv) {
    StatePtr state = inv.state ? inv.state() : nullptr;
    if (!state) return refused(Args::state_missing(inv.command));
    Args args(inv.command, inv.payload);
    if (inv.command == "update_controller") {
        // Both first: a refused port must leave the host untouched too.
        auto host = args.optional_text("host");
        if (!host) return refused(host.error());
        auto port = args.optional_port("port");
        if (!port) return refused(port.error());
        mihomo::update_external_host(*state, std::move(*host));
        mihomo::update_external_port(*state, *port);
        return std::string("null");
    }
    if (inv.command == "update_secret") {
        auto secret = args.optional_text("secret");
        if (!secret) return refused(secret.error());
        mihomo::update_secret(*state, std::move(*secret));
        return std::string("null");
    }
    return commands::clear_all_ws_connections(*state);
}

asio::awaitable<Answer> answer_of(const Invoke& inv, Decode decode) {
    StatePtr state = inv.state ? inv.state() : nullptr;
    if (!state) co_return refused(Args::state_missing(inv.command));
    Args args(inv.command, inv.payload);
    auto body = decode(std::move(state), args, inv);
    if (!body) co_return refused(body.error());
    co_return co_await std::move(*body);
}

asio::awaitable<void> run_task(Invoke inv, Decode decode) {
    Answer answer;
    try {
        answer = co_await answer_of(inv, decode);
    } catch (const std::exception& e) {
        // A call must never stay unanswered because a body threw.
        PLOG_ERROR("dravlin", "command {} failed unexpectedly: {}", inv.command, e.what());
        answer = refused(e.what());
    }
    inv.resolve(std::move(answer));
}

}  // namespace

std::span<const std::string_view> command_names() {
    return kNames;
}

bool invoke_handler(Invoke invoke) {
    const Entry* entry = match(invoke.command);
    if (entry == nullptr) return false;
    if (entry->decode == nullptr) {
        Answer answer = run_inline(invoke);
        invoke.resolve(std::move(answer));
        return true;
    }
    auto executor = invoke.executor;
    asio::co_spawn(executor, run_task(std::move(invoke), entry->decode), asio::detached);
    return true;
}

}  // namespace dravlin

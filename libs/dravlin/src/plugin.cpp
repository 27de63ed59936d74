#include "dravlin/plugin.hpp"

#include <array>
#include <exception>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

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

using models::Shape;
using Kind = models::Shape::Kind;

// A payload key as a template argument.
template <std::size_t N>
struct Key {
    char text[N]{};
    constexpr Key(const char (&s)[N]) {  // NOLINT: written as a plain literal
        for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
    }
    constexpr std::string_view view() const { return {text, N - 1}; }
};

Shape text_shape() {
    return Shape::simple(Kind::Text);
}
template <Kind K, unsigned Bits = 0>
Shape simple_shape() {
    return Shape::simple(K, Bits);
}
template <Shape (*Inner)()>
Shape nullable_shape() {
    return Shape::wrap(Kind::Nullable, Inner());
}
Shape release_channel_shape() {
    return Shape::names("CoreUpdateChannel", commands::core_update_channel_names());
}
Shape log_level_shape() {
    return Shape::names("LogStreamLevel", commands::log_level_texts());
}

// An argument kind: the value read under its key by the reader of `Args`, and its shape
// for the interface.
template <Key K, class T, Decoded<T> (Args::*Read)(std::string_view) const, Shape (*Describe)()>
struct Arg {
    using type = T;
    static constexpr std::string_view key = K.view();
    static Decoded<type> read(const Args& a, const Invoke&) { return (a.*Read)(key); }
    static Shape shape() { return Describe(); }
};

template <Key K>
using Text = Arg<K, std::string, &Args::text, text_shape>;
template <Key K>
using OptText =
    Arg<K, std::optional<std::string>, &Args::optional_text, nullable_shape<text_shape>>;
template <Key K>
using OptPort = Arg<K, std::optional<std::uint16_t>, &Args::optional_port,
                    nullable_shape<simple_shape<Kind::Unsigned, 16>>>;
template <Key K>
using Count32 = Arg<K, std::uint32_t, &Args::count32, simple_shape<Kind::Unsigned, 32>>;
template <Key K>
using OptCount64 = Arg<K, std::optional<std::uint64_t>, &Args::optional_count64,
                       nullable_shape<simple_shape<Kind::Unsigned, 64>>>;
template <Key K>
using Flag = Arg<K, bool, &Args::flag, simple_shape<Kind::Boolean>>;
template <Key K>
using Value = Arg<K, nlohmann::ordered_json, &Args::value, simple_shape<Kind::Json>>;
template <Key K>
using ReleaseChannel =
    Arg<K, mihomo::CoreUpdateChannel, &Args::release_channel, release_channel_shape>;
template <Key K>
using StreamKey = Arg<K, Uuid, &Args::stream_id, text_shape>;
template <Key K>
using Level = Arg<K, commands::LogLevel, &Args::log_level, log_level_shape>;
// The stream's messages are the core's JSON texts, handed on as they came.
template <Key K>
struct PageChannel {
    using type = std::shared_ptr<mihomo::Channel>;
    static Decoded<type> read(const Args& a, const Invoke& inv) {
        return a.channel(K.view(), inv.channel);
    }
    static Shape shape() { return Shape::wrap(Kind::Channel, Shape::simple(Kind::Json)); }
    static constexpr std::string_view key = K.view();
};

// In order; the first refusal ends the call.
template <class... A>
Decoded<std::tuple<typename A::type...>> read_all(const Args& a, const Invoke& inv) {
    std::tuple<typename A::type...> values;
    std::string refusal;
    [[maybe_unused]] auto one = [&]<class X>(typename X::type& slot) {
        auto v = X::read(a, inv);
        if (!v) {
            refusal = std::move(v.error());
            return false;
        }
        slot = std::move(*v);
        return true;
    };
    const bool read = std::apply(
        [&](auto&... slot) { return (one.template operator()<A>(slot) && ...); }, values);
    if (!read) return std::unexpected(std::move(refusal));
    return values;
}

Answer refused(const std::string& text) {
    return std::unexpected(json_quote(text));
}

// Decoding builds the body's awaitable without starting it: nothing reaches the core
// unless every argument was accepted.
using Decode = Decoded<Reply> (*)(StatePtr, const Args&, const Invoke&);
using Inline = Answer (*)(const Invoke&);

template <auto Body, class... A>
Decoded<Reply> decode_task(StatePtr s, const Args& a, const Invoke& inv) {
    auto args = read_all<A...>(a, inv);
    if (!args) return std::unexpected(std::move(args.error()));
    return std::apply([&s](auto&... v) { return Body(std::move(s), std::move(v)...); }, *args);
}

template <auto Body, class... A>
Answer run_inline(const Invoke& inv) {
    StatePtr state = inv.state ? inv.state() : nullptr;
    if (!state) return refused(Args::state_missing(inv.command));
    Args a(inv.command, inv.payload);
    auto args = read_all<A...>(a, inv);
    if (!args) return refused(args.error());
    return std::apply([&state](auto&... v) { return Body(*state, std::move(v)...); }, *args);
}

// R: the model the answer is written from; void for null.
template <class R, class... A>
CommandShape shape_of_row() {
    CommandShape c;
    (c.arguments.emplace_back(A::key, A::shape()), ...);
    if constexpr (!std::is_void_v<R>) c.answer = models::shape_of<R>();
    return c;
}

struct Entry {
    std::string_view name;
    Decode decode;  // null: runs inline
    Inline run;
    CommandShape (*shape)();
};

template <auto Body, class R, class... A>
constexpr Entry task(std::string_view name) {
    return {name, &decode_task<Body, A...>, nullptr, &shape_of_row<R, A...>};
}
template <auto Body, class... A>
constexpr Entry in_place(std::string_view name) {
    return {name, nullptr, &run_inline<Body, A...>, &shape_of_row<void, A...>};
}

// Both first: a refused port must leave the host untouched too.
Answer update_controller(mihomo::Mihomo& state, std::optional<std::string> host,
                         std::optional<std::uint16_t> port) {
    mihomo::update_external_host(state, std::move(host));
    mihomo::update_external_port(state, port);
    return std::string("null");
}
Answer update_secret(mihomo::Mihomo& state, std::optional<std::string> secret) {
    mihomo::update_secret(state, std::move(secret));
    return std::string("null");
}

Reply ws_logs(StatePtr s, commands::LogLevel level, std::shared_ptr<mihomo::Channel> ch) {
    nlohmann::ordered_json args = {{"level", std::string(commands::query_text(level))}};
    return commands::ws_logs(std::move(s), std::move(args), std::move(ch));
}
Reply ws_disconnect(StatePtr s, Uuid id, std::optional<std::uint64_t> force) {
    nlohmann::ordered_json args = {{"id", id.to_string()}};
    if (force) args["forceTimeout"] = *force;
    return commands::ws_disconnect(std::move(s), std::move(args));
}

namespace m = models;
using mihomo::GroupDelay;
using mihomo::MihomoVersion;
using mihomo::ProxyDelay;
using mihomo::StreamId;

constexpr auto kCommands = std::to_array<Entry>({
    in_place<update_controller, OptText<"host">, OptPort<"port">>("update_controller"),
    in_place<update_secret, OptText<"secret">>("update_secret"),
    task<commands::get_version, MihomoVersion>("get_version"),
    task<commands::flush_fakeip, void>("flush_fakeip"),
    task<commands::flush_dns, void>("flush_dns"),
    task<commands::get_connections, m::Connections>("get_connections"),
    task<commands::close_all_connections, void>("close_all_connections"),
    task<commands::close_connection, void, Text<"connectionId">>("close_connection"),
    task<commands::get_groups, m::Groups>("get_groups"),
    task<commands::get_group_by_name, m::Proxy, Text<"groupName">>("get_group_by_name"),
    task<commands::delay_group, GroupDelay, Text<"groupName">, Text<"testUrl">, Count32<"timeout">,
         Flag<"keepFixed">>("delay_group"),
    task<commands::get_proxy_providers, m::ProxyProviders>("get_proxy_providers"),
    task<commands::get_proxy_provider_by_name, m::ProxyProvider, Text<"providerName">>(
        "get_proxy_provider_by_name"),
    task<commands::update_proxy_provider, void, Text<"providerName">>("update_proxy_provider"),
    task<commands::healthcheck_proxy_provider, void, Text<"providerName">>(
        "healthcheck_proxy_provider"),
    task<commands::healthcheck_node_in_provider, ProxyDelay, Text<"providerName">,
         Text<"proxyName">, Text<"testUrl">, Count32<"timeout">>("healthcheck_node_in_provider"),
    task<commands::get_proxies, m::Proxies>("get_proxies"),
    task<commands::get_proxy_by_name, m::Proxy, Text<"proxyName">>("get_proxy_by_name"),
    task<commands::select_node_for_group, void, Text<"groupName">, Text<"node">>(
        "select_node_for_group"),
    task<commands::unfixed_proxy, void, Text<"groupName">>("unfixed_proxy"),
    task<commands::delay_proxy_by_name, ProxyDelay, Text<"proxyName">, Text<"testUrl">,
         Count32<"timeout">>("delay_proxy_by_name"),
    task<commands::get_rules, m::Rules>("get_rules"),
    task<commands::get_rule_providers, m::RuleProviders>("get_rule_providers"),
    task<commands::update_rule_provider, void, Text<"providerName">>("update_rule_provider"),
    task<commands::get_base_config, m::BaseConfig>("get_base_config"),
    task<commands::reload_config, void, Flag<"force">, Text<"configPath">>("reload_config"),
    task<commands::patch_base_config, void, Value<"data">>("patch_base_config"),
    task<commands::update_geo, void>("update_geo"),
    task<commands::restart, void>("restart"),
    task<commands::upgrade_core, void, ReleaseChannel<"channel">, Flag<"force">>("upgrade_core"),
    task<commands::upgrade_ui, void>("upgrade_ui"),
    task<commands::upgrade_geo, void>("upgrade_geo"),
    task<commands::ws_traffic, StreamId, PageChannel<"onMessage">>("ws_traffic"),
    task<commands::ws_memory, StreamId, PageChannel<"onMessage">>("ws_memory"),
    task<commands::ws_connections, StreamId, PageChannel<"onMessage">>("ws_connections"),
    task<commands::ws_connections_count, StreamId, PageChannel<"onMessage">>(
        "ws_connections_count"),
    task<ws_logs, StreamId, Level<"level">, PageChannel<"onMessage">>("ws_logs"),
    task<ws_disconnect, void, StreamKey<"id">, OptCount64<"forceTimeout">>("ws_disconnect"),
    in_place<commands::clear_all_ws_connections>("clear_all_ws_connections"),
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

std::vector<CommandShape> command_shapes() {
    std::vector<CommandShape> out;
    out.reserve(kCommands.size());
    for (const Entry& e : kCommands) {
        CommandShape c = e.shape();
        c.name = e.name;
        c.task = e.decode != nullptr;
        out.push_back(std::move(c));
    }
    return out;
}

bool invoke_handler(Invoke invoke) {
    const Entry* entry = match(invoke.command);
    if (entry == nullptr) return false;
    if (entry->decode == nullptr) {
        Answer answer = entry->run(invoke);
        invoke.resolve(std::move(answer));
        return true;
    }
    auto executor = invoke.executor;
    asio::co_spawn(executor, run_task(std::move(invoke), entry->decode), asio::detached);
    return true;
}

}  // namespace dravlin

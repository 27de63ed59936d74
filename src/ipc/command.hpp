// One row of the command table: the command's name, how it runs and its body. The wire
// keys, the argument decoding, the answer and the registry signature all follow from the
// body's own parameter and result types.
#pragma once

#include <array>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ipc/codec.hpp"
#include "ipc/contexts.hpp"
#include "ipc/failure_types.hpp"
#include "ipc/invocation.hpp"
#include "ipc/types.hpp"

namespace ipc {

// Answers one call, exactly once.
using Resolver = std::function<void(InvokeResult)>;

struct Call {
    Invocation message;
    Resolver resolver;
};

enum class Kind { Sync, Async };

// A page-side receiver of T messages passed as an argument; messages do not replace the
// command's own answer.
template <class T>
class Channel {
  public:
    explicit Channel(PageChannel channel) : channel_(std::move(channel)) {}
    // False once the page has dropped the channel.
    bool send(const T& message) const { return channel_.send(Codec<T>::encode(message)); }

  private:
    PageChannel channel_;
};

template <class T>
struct Codec<Channel<T>> {
    static constexpr bool kChannel = true;
    static TypeDescription describe(TypeCollection& c) {
        return describe_channel(c, Codec<T>::describe(c));
    }
};

template <class T>
concept ChannelArg = requires {
    Codec<T>::kChannel;
};

struct CommandSignature {
    std::string name;
    bool asynchronous = false;
    std::vector<std::pair<std::string, TypeDescription>> arguments;  // declared snake_case names
    std::optional<TypeDescription> result;                           // absent: returns nothing
    std::string docs;
};

struct CommandRow {
    std::string name;
    Kind kind = Kind::Async;
    std::string docs;
    std::function<CommandSignature(TypeCollection&)> signature;
    // Decodes the arguments, runs the body (handing it its area's context from `contexts`)
    // and forms the answer; the body's value is left in `keep`, so that the caller frees it
    // after handing the answer on.
    std::function<boost::asio::awaitable<InvokeResult>(Contexts contexts, Invocation,
                                                       std::shared_ptr<void>& keep)>
        run_async;
    std::function<InvokeResult(const Contexts& contexts, const Invocation&)> run_sync;
};

// "proxy_chain_exit_node" -> "proxyChainExitNode"
std::string camel_case(std::string_view snake);

// "invalid args `{key}` for command `{cmd}`: {reason}"
std::string argument_error(std::string_view command, std::string_view key,
                           const base::Error& reason);

// The answer of a command whose area's context the dispatcher was not given.
std::string missing_context(std::string_view command);

namespace detail {

template <class F>
struct BodyTraits;
template <class R, class... A>
struct BodyTraits<R (*)(A...)> {
    using Returned = R;
    using Context = void;
    using Args = std::tuple<std::remove_cvref_t<A>...>;
    static constexpr std::size_t arity = sizeof...(A);
};
// The first parameter, an area's context, comes from the dispatcher; the others are the
// command's arguments.
template <class R, class C, class... A>
requires kIsContext<C>
struct BodyTraits<R (*)(const C&, A...)> {
    using Returned = R;
    using Context = C;
    using Args = std::tuple<std::remove_cvref_t<A>...>;
    static constexpr std::size_t arity = sizeof...(A);
};

template <class T>
struct Awaited {
    using type = T;
};
template <class T>
struct Awaited<boost::asio::awaitable<T>> {
    using type = T;
};

template <class E>
struct ErrorCodec;
template <>
struct ErrorCodec<cmd::CommandFailure> {
    static JsonValue encode(const cmd::CommandFailure& f) {
        return cmd::command_failure_to_json_value(f);
    }
    static TypeDescription describe(TypeCollection& c) {
        return Codec<cmd::CommandFailure>::describe(c);
    }
};
template <>
struct ErrorCodec<std::string> {
    static JsonValue encode(const std::string& s) { return s; }
    static TypeDescription describe(TypeCollection& c) { return describe_string(c); }
};

// A value with no JSON form is refused with the writer's message as a plain text. A value
// that can write its own text skips the tree when the call asked for text.
template <class T>
InvokeResult encode_answer(const T& v, bool as_text) {
    // Written into the answer's own bytes when the codec can, else copied there.
    if constexpr (requires(TextBytes & out) { Codec<T>::write_text(v, out); }) {
        if (as_text) {
            TextBytes out;
            Codec<T>::write_text(v, out);
            return json_text_answer(std::move(out));
        }
    } else if constexpr (requires(std::string & out) { Codec<T>::write_text(v, out); }) {
        if (as_text) {
            std::string out;
            Codec<T>::write_text(v, out);
            return json_text_answer(out);
        }
    }
    if constexpr (requires { Codec<T>::try_encode(v); }) {
        auto j = Codec<T>::try_encode(v);
        if (!j) return std::unexpected(JsonValue(j.error().message()));
        return std::move(*j);
    } else {
        return Codec<T>::encode(v);
    }
}

template <class R>
struct ResultTraits {
    static std::optional<TypeDescription> describe(TypeCollection& c) {
        return Codec<R>::describe(c);
    }
    static InvokeResult answer(const R& r, bool as_text) { return encode_answer<R>(r, as_text); }
};
template <class T, class E>
struct ResultTraits<std::expected<T, E>> {
    static std::optional<TypeDescription> describe(TypeCollection& c) {
        TypeDescription ok = [&] {
            if constexpr (std::is_void_v<T>) {
                return unit();
            } else {
                return Codec<T>::describe(c);
            }
        }();
        TypeDescription err = ErrorCodec<E>::describe(c);
        return describe_result(c, std::move(ok), std::move(err));
    }
    static InvokeResult answer(const std::expected<T, E>& r, bool as_text) {
        if (!r) return std::unexpected(ErrorCodec<E>::encode(r.error()));
        if constexpr (std::is_void_v<T>) {
            return JsonValue(nullptr);
        } else {
            return encode_answer<T>(*r, as_text);
        }
    }
};

inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

template <class T>
base::Result<T> decode_argument(std::string_view command, std::string_view key,
                                const Invocation& inv) {
    const JsonValue& args = inv.args;
    if (args.is_binary())
        return base::failf(
            "command {} expected a value for key {} but the IPC call used a bytes payload", command,
            key);
    const JsonValue* v = nullptr;
    if (args.is_object()) {
        auto it = args.find(key);
        if (it != args.end()) v = &*it;
    }
    if constexpr (OptionalArg<T>) {
        if (v == nullptr || v->is_null()) return T{};
    }
    if (v == nullptr) return base::failf("command {} missing required key {}", command, key);
    if constexpr (ChannelArg<T>) {
        if (auto channel = inv.channel(key)) return T(std::move(channel));
        return base::failf("invalid channel value `{}`, expected a string in the `{}ID` format",
                           v->is_string() ? v->template get<std::string>() : v->dump(),
                           kChannelPrefix);
    } else {
        return Codec<T>::decode(*v);
    }
}

// Reads the arguments in order; the first failure ends the call.
template <class Tuple, std::size_t... I>
std::expected<Tuple, std::string> decode_all(std::string_view command,
                                             const std::array<std::string, sizeof...(I)>& keys,
                                             const Invocation& inv, std::index_sequence<I...>) {
    [[maybe_unused]] std::tuple<std::optional<std::tuple_element_t<I, Tuple>>...> slots;
    std::string failure;
    [[maybe_unused]] auto one = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
        auto v = decode_argument<std::tuple_element_t<J, Tuple>>(command, keys[J], inv);
        if (!v) {
            failure = argument_error(command, keys[J], v.error());
            return false;
        }
        std::get<J>(slots).emplace(std::move(*v));
        return true;
    };
    if (!(one(std::integral_constant<std::size_t, I>{}) && ...))
        return std::unexpected(std::move(failure));
    return Tuple(std::move(*std::get<I>(slots))...);
}

template <auto Body>
struct Bound {
    using Traits = BodyTraits<decltype(Body)>;
    using Returned = typename Traits::Returned;
    using Value = typename Awaited<Returned>::type;
    using Args = typename Traits::Args;
    using Context = typename Traits::Context;
    static constexpr std::size_t N = Traits::arity;
    static constexpr bool kAwaitable = !std::is_same_v<Returned, Value>;

    static std::expected<Args, std::string> decode(std::string_view command,
                                                   const std::array<std::string, N>& keys,
                                                   const Invocation& inv) {
        return decode_all<Args>(command, keys, inv, std::make_index_sequence<N>{});
    }

    template <class V>
    static InvokeResult finish(const V& v, bool as_text) {
        return ResultTraits<V>::answer(v, as_text);
    }

    static bool connected(const Contexts& contexts) {
        if constexpr (std::is_void_v<Context>) {
            return true;
        } else {
            return contexts.find<Context>() != nullptr;
        }
    }

    // Only once connected() said yes.
    static Returned apply(const Contexts& contexts, Args&& args) {
        if constexpr (std::is_void_v<Context>) {
            return std::apply(Body, std::move(args));
        } else {
            const Context& context = *contexts.find<Context>();
            return std::apply(
                [&context](auto&&... a) -> Returned {
                    return Body(context, std::forward<decltype(a)>(a)...);
                },
                std::move(args));
        }
    }

    static boost::asio::awaitable<InvokeResult> run_async(std::string name,
                                                          std::array<std::string, N> keys,
                                                          Contexts contexts, Invocation inv,
                                                          std::shared_ptr<void>& keep) {
        auto args = decode(name, keys, inv);
        if (!args) co_return std::unexpected(JsonValue(args.error()));
        if (!connected(contexts)) co_return std::unexpected(JsonValue(missing_context(name)));
        if constexpr (std::is_void_v<Value>) {
            co_await apply(contexts, std::move(*args));
            co_return JsonValue(nullptr);
        } else {
            Value v = co_await apply(contexts, std::move(*args));
            auto answer = finish(v, inv.text_answer);
            keep = std::make_shared<Value>(std::move(v));
            co_return answer;
        }
    }

    static InvokeResult run_sync(std::string_view name, const std::array<std::string, N>& keys,
                                 const Contexts& contexts, const Invocation& inv) {
        auto args = decode(name, keys, inv);
        if (!args) return std::unexpected(JsonValue(args.error()));
        if (!connected(contexts)) return std::unexpected(JsonValue(missing_context(name)));
        if constexpr (std::is_void_v<Value>) {
            apply(contexts, std::move(*args));
            return JsonValue(nullptr);
        } else {
            return finish(apply(contexts, std::move(*args)), inv.text_answer);
        }
    }

    template <std::size_t... I>
    static CommandSignature signature(std::string name, bool async,
                                      const std::array<std::string, N>& declared, std::string docs,
                                      TypeCollection& c, std::index_sequence<I...>) {
        CommandSignature s;
        s.name = std::move(name);
        s.asynchronous = async;
        (s.arguments.emplace_back(declared[I], Codec<std::tuple_element_t<I, Args>>::describe(c)),
         ...);
        if constexpr (!std::is_void_v<Value>) s.result = ResultTraits<Value>::describe(c);
        s.docs = std::move(docs);
        return s;
    }
};

template <auto Body, class... Names>
CommandRow make_row(Kind kind, std::string name, std::string docs, Names... names) {
    using B = Bound<Body>;
    static_assert(sizeof...(Names) == B::N, "one argument name per body parameter");
    std::array<std::string, B::N> declared{std::string(names)...};
    std::array<std::string, B::N> keys;
    for (std::size_t i = 0; i < B::N; ++i) keys[i] = camel_case(declared[i]);
    CommandRow row;
    row.name = name;
    row.kind = kind;
    row.docs = docs;
    row.signature = [name, docs, declared, async = kind == Kind::Async](TypeCollection& c) {
        return B::signature(name, async, declared, docs, c, std::make_index_sequence<B::N>{});
    };
    if constexpr (B::kAwaitable) {
        row.run_async = [name, keys](Contexts contexts, Invocation inv,
                                     std::shared_ptr<void>& keep) {
            return B::run_async(name, keys, contexts, std::move(inv), keep);
        };
    } else {
        row.run_sync = [name, keys](const Contexts& contexts, const Invocation& inv) {
            return B::run_sync(name, keys, contexts, inv);
        };
    }
    return row;
}

}  // namespace detail

// A command run as a task on the runtime; its body is a coroutine.
template <auto Body, class... Names>
CommandRow async_command(std::string name, Names... argument_names) {
    static_assert(detail::Bound<Body>::kAwaitable, "a task command's body is a coroutine");
    return detail::make_row<Body>(Kind::Async, std::move(name), {}, argument_names...);
}

// A command run in place on the calling thread, answered before the handler returns.
template <auto Body, class... Names>
CommandRow sync_command(std::string name, Names... argument_names) {
    static_assert(!detail::Bound<Body>::kAwaitable,
                  "an in-place command's body is a plain function");
    return detail::make_row<Body>(Kind::Sync, std::move(name), {}, argument_names...);
}

// The same with the command's doc comment (leading blank as written).
template <auto Body, class... Names>
CommandRow documented(Kind kind, std::string name, std::string docs, Names... argument_names) {
    return detail::make_row<Body>(kind, std::move(name), std::move(docs), argument_names...);
}

}  // namespace ipc

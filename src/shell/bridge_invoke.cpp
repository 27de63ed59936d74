#include "shell/bridge_invoke.hpp"

#include <optional>
#include <span>
#include <string>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "base/inline_resume.hpp"
#include "base/json.hpp"
#include "base/nesting.hpp"
#include "shell/bridge_message.hpp"
#include "shell/bridge_page.hpp"

namespace shell {

namespace asio = boost::asio;

namespace {

// The text at `key`, or `fallback` when it is missing; nothing when it is another type.
std::optional<std::string> text_field(const Json& msg, const char* key, std::string fallback) {
    auto it = msg.find(key);
    if (it == msg.end()) return fallback;
    if (!it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Answers one call of the page: the frame is written around the answer, which is neither
// copied nor, when the command wrote its own text, turned into a tree.
struct Replier {
    std::shared_ptr<WsSession> session;
    std::string id;  // the call's id as JSON text

    // The size of the frame sent.
    std::size_t operator()(const InvokeResult& r) const {
        std::string text = frame(r);
        const std::size_t bytes = text.size();
        session->send(std::move(text));
        return bytes;
    }

    std::string frame(const InvokeResult& r) const {
        constexpr auto dump = [](const Json& j) {
            return j.dump(-1, ' ', false, Json::error_handler_t::replace);
        };
        std::optional<std::string_view> text;
        if (r) text = ipc::json_text_of(*r);
        // Most commands answer nothing; writing "null" needs no serializer.
        std::string value;
        std::string_view answer;
        if (text) {
            answer = *text;
        } else if (const Json& v = r ? *r : r.error(); v.is_null()) {
            answer = "null";
        } else {
            value = dump(v);
            answer = value;
        }
        constexpr std::string_view head = R"({"t":"reply","id":)";
        const std::string_view ok = r ? R"(,"ok":true,"value":)" : R"(,"ok":false,"error":)";
        std::string frame;
        frame.reserve(head.size() + id.size() + ok.size() + answer.size() + 1);
        frame += head;
        frame += id;
        frame += ok;
        frame += answer;
        frame += '}';
        return frame;
    }
};

// The answer of a call the application answers through a reply, from whichever thread
// answers it; cheap to copy, as the application's handler may.
struct PlacedReply {
    struct Call {
        Replier reply;
        std::string command;
    };
    std::shared_ptr<const Call> call;

    void operator()(const InvokeResult& r) const {
        call->reply.session->on_loop([c = call, frame = call->reply.frame(r)]() mutable {
            WsSession& page = *c->reply.session;
            page.note_answer(c->command, frame.size());
            page.enqueue(std::span<std::string>(&frame, 1));
        });
    }
};

// A call as the interface writes it, {"t":"invoke","id":<n>,"cmd":"<name>","args":<value>}
// with "args" optional, read without a tree of the whole frame. Any other spelling
// (spaces, another key order, escapes in the name, a signed or long id) is left to the
// general reading, which makes the same call of it.
struct PlainInvoke {
    std::string_view id;       // digits, as sent
    std::string_view command;  // printable ASCII without quotes or escapes
    std::optional<std::string_view> args;
};

std::optional<PlainInvoke> plain_invoke(std::string_view text) {
    constexpr std::string_view head = R"({"t":"invoke","id":)";
    constexpr std::string_view cmd_key = R"(,"cmd":")";
    constexpr std::string_view args_key = R"(,"args":)";
    // At most 15 digits: a number that every reader keeps exactly and writes back the same.
    constexpr std::size_t kMaxIdDigits = 15;
    if (!text.starts_with(head) || !text.ends_with('}')) return std::nullopt;
    PlainInvoke out;
    std::size_t at = head.size();
    const std::size_t first_digit = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    const std::size_t digits = at - first_digit;
    if (digits == 0 || digits > kMaxIdDigits || (digits > 1 && text[first_digit] == '0'))
        return std::nullopt;
    out.id = text.substr(first_digit, digits);
    if (text.substr(at, cmd_key.size()) != cmd_key) return std::nullopt;
    at += cmd_key.size();
    const std::size_t name = at;
    for (; at < text.size() && text[at] != '"'; ++at) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c < 0x20 || c > 0x7e || c == '\\') return std::nullopt;
    }
    if (at == text.size()) return std::nullopt;
    out.command = text.substr(name, at - name);
    ++at;
    if (at == text.size() - 1) return out;
    if (text.substr(at, args_key.size()) != args_key) return std::nullopt;
    at += args_key.size();
    out.args = text.substr(at, text.size() - 1 - at);
    return out;
}

// The arguments that name a channel of the page ({"__channel__": <id>}) become channels of
// the call, dropped with the page's connection.
void bind_channels(const std::shared_ptr<WsSession>& s, Invocation& inv) {
    for (auto& [name, value] : inv.args.items()) {
        if (!value.is_object() || !value.contains("__channel__") ||
            !value["__channel__"].is_number_unsigned()) {
            continue;
        }
        auto state = std::make_shared<ChannelState>();
        state->channel_id = value["__channel__"].get<std::uint64_t>();
        state->session = s;
        {
            std::lock_guard lock(s->mutex);
            if (s->closed) {
                state->is_dropped = true;
            } else {
                s->channels[state->channel_id] = state;
            }
        }
        inv.channels.emplace(name, Channel(state));
    }
}

// Runs the call that `reply` answers: checked against the policy, taken by the bridge
// itself, by the application's answer or as a task of the dispatcher.
void run_call(const Bridge::Options& options, const std::shared_ptr<WsSession>& s,
              const Replier& reply, std::string command, Json args) {
    // Named, so the empty arguments it would make first are never made.
    Invocation inv{.command = std::move(command),
                   .args = std::move(args),
                   .window = s->label,
                   .webview = s->label,
                   .text_answer = true};

    auto decision = options.policy ? options.policy->check(inv.command, inv.window, inv.webview)
                                   : permissions::Decision{permissions::Allowed{}};
    if (auto* refused = std::get_if<permissions::Refused>(&decision)) {
        reply(std::unexpected(Json(refused->message)));
        return;
    }
    inv.scopes = std::move(std::get<permissions::Allowed>(decision).scopes);

    // Event listening belongs to the page's connection, so the bridge keeps it.
    if (inv.command == "plugin:event|listen" || inv.command == "plugin:event|unlisten") {
        const std::string event = text_field(inv.args, "event", "").value_or("");
        if (event.empty()) {
            reply(std::unexpected(Json("missing event name")));
            return;
        }
        {
            std::lock_guard lock(s->mutex);
            if (inv.command.ends_with("|listen")) {
                s->listening.insert(event);
            } else {
                s->listening.erase(event);
            }
        }
        reply(Json());
        return;
    }

    bind_channels(s, inv);

    // A call whose last answer was large waits for its turn in a task below.
    if (options.answer && !s->expects_large(inv.command)) {
        // One pointer, so the maker itself is made without an allocation.
        struct Pending {
            const Replier& reply;
            const std::string& command;
            std::optional<PlacedReply> placed;
        } pending{reply, inv.command, std::nullopt};
        const Bridge::Options::ReplyMaker make_reply =
            [p = &pending]() -> std::function<void(InvokeResult)> {
            if (!p->placed) {
                p->placed.emplace(std::make_shared<const PlacedReply::Call>(
                    PlacedReply::Call{p->reply, p->command}));
            }
            return *p->placed;
        };
        try {
            if (options.answer(inv, make_reply)) return;
        } catch (const std::exception& e) {
            // Thrown before any reply was made, the answer is small and goes out as it is.
            if (pending.placed) {
                (*pending.placed)(std::unexpected(Json(e.what())));
            } else {
                reply(std::unexpected(Json(e.what())));
            }
            return;
        }
    }
    if (!options.dispatch) {
        reply(std::unexpected(Json(fmt::format("command {} not found", inv.command))));
        return;
    }
    // Started here, on the page loop: a command that does not wait answers within this
    // turn, and one that waits gives the loop back to the page at its first wait.
    auto dispatch = options.dispatch;
    asio::co_spawn(
        s->ws.get_executor(),
        [dispatch, inv = std::move(inv), reply]() mutable -> asio::awaitable<void> {
            // A command that never waits would cost the page loop one more turn for each call.
            co_await base::resume_in_place();
            WsSession& page = *reply.session;
            const std::string command = inv.command;
            const bool large = page.expects_large(command);
            if (large) {
                if (!co_await page.wait_for_room()) co_return;
                ++page.large_running;
            }
            InvokeResult r;
            try {
                r = co_await dispatch(std::move(inv));
            } catch (const std::exception& e) {
                r = std::unexpected(Json(e.what()));
            }
            page.note_answer(command, reply(r));
            if (large) {
                --page.large_running;
                page.room.cancel();
            }
        },
        asio::detached);
}

}  // namespace

void handle_page_message(const Bridge::Options& options, const std::shared_ptr<WsSession>& s,
                         std::string_view text) {
    if (auto plain = plain_invoke(text)) {
        Json args = Json::object();
        bool read = true;
        if (plain->args && *plain->args != "{}") {
            // Each argument within the limit, their object one level more; a deeper text is
            // never made a tree here, but left to the general reading, which refuses it.
            constexpr std::size_t within = base::kMaxNesting + 1;
            read = base::json::nesting(*plain->args, within) <= within;
            if (read) {
                args = Json::parse(*plain->args, nullptr, false);
                read = args.is_object() || args.is_null();
                if (args.is_null()) args = Json::object();
            }
        }
        if (read) {
            return run_call(options, s, Replier{s, std::string(plain->id)},
                            std::string(plain->command), std::move(args));
        }
    }
    // A message the page could not have meant still gets an answer, so nothing waits for
    // ever; the connection stays open.
    auto read = bridge_message::read(text);
    if (!read) {
        const Replier refused{s, std::move(read.error().id)};
        refused(std::unexpected(Json(std::move(read.error().why))));
        return;
    }
    Json& msg = *read;
    const Replier reply{s, (msg.is_object() && msg.contains("id") ? msg["id"] : Json())
                               .dump(-1, ' ', false, Json::error_handler_t::replace)};
    const auto refuse = [&](std::string why) { reply(std::unexpected(Json(std::move(why)))); };
    if (!msg.is_object()) return refuse("message must be an object");
    const auto kind = text_field(msg, "t", "");
    if (!kind) return refuse("message kind must be a text");
    if (*kind == "drop") {
        auto ch = msg.find("channel");
        if (ch == msg.end() || !ch->is_number_unsigned())
            return refuse("channel must be a channel id");
        std::shared_ptr<ChannelState> c;
        {
            std::lock_guard lock(s->mutex);
            auto it = s->channels.find(ch->get<std::uint64_t>());
            if (it == s->channels.end()) return;
            c = it->second;
            s->channels.erase(it);
        }
        c->drop();
        return;
    }
    if (*kind != "invoke") return refuse(fmt::format("unknown message kind \"{}\"", *kind));
    const auto command = text_field(msg, "cmd", "");
    if (!command) return refuse("cmd must be a text");
    auto args = msg.find("args");
    if (args != msg.end() && !args->is_object() && !args->is_null())
        return refuse("args must be an object");
    run_call(options, s, reply, *command,
             args != msg.end() && args->is_object() ? std::move(*args) : Json::object());
}

}  // namespace shell

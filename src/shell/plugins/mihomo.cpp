#include "shell/plugins/mihomo.hpp"

#include "config/ruruv.hpp"

#include <cstdlib>
#include <string_view>

#include <fmt/format.h>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/utf8.hpp"
#include "dravlin/plugin.hpp"
#include "utils/dirs.hpp"

namespace shell::plugins {

namespace {

namespace asio = boost::asio;

class PageChannel : public dravlin::mihomo::Channel {
  public:
    explicit PageChannel(shell::Channel channel) : channel_(std::move(channel)) {}
    // The reader has checked the body is JSON: it goes into the page's frame as it came,
    // not decoded and written again.
    bool send(std::string json_body) override { return channel_.send_text(json_body); }

  private:
    shell::Channel channel_;
};

// How many of a stream's messages may wait for a page that is behind. A traffic, memory or
// connections message supersedes the one before; log lines are a sequence, of which the
// logs page keeps its last 1,000.
std::size_t unsent_bound(std::string_view command) {
    if (command == "ws_logs") return 1000;
    if (command.starts_with("ws_")) return 1;
    return 0;
}

// The plugin answers with JSON texts; the bridge carries values. A call that takes text
// gets the plugin's answer as it is: a tree of a large core's proxies costs several times their
// text and seconds of the page's thread to build and to write again.
InvokeResult to_result(dravlin::Answer& answer, bool as_text) {
    if (answer && as_text && base::utf8::is_valid(*answer)) {
        Json value = ipc::json_text_answer(ipc::TextBytes(answer->begin(), answer->end()));
        std::string().swap(*answer);
        return value;
    }
    const std::string& text = answer ? *answer : answer.error();
    Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded()) value = Json(text);
    if (answer) return value;
    return std::unexpected(std::move(value));
}

}  // namespace

void MihomoPlugin::commands(CommandTable& table) {
    for (std::string_view name : dravlin::command_names()) {
        table.add(std::string(name), [this](Invocation inv) { return invoke(std::move(inv)); });
    }
}

base::Status MihomoPlugin::setup(App& app) {
    app.manage(state_);
    app_ = &app;
    return {};
}

asio::awaitable<InvokeResult> MihomoPlugin::invoke(Invocation inv) {
    // The table keys carry the plugin prefix; the dispatcher knows bare names.
    const std::string_view full = inv.command;
    const auto bar = full.find('|');
    std::string command(bar == std::string_view::npos ? full : full.substr(bar + 1));
    App* app = app_;
    auto initiate = [&](auto handler) {
        using Handler = std::decay_t<decltype(handler)>;
        auto held = std::make_shared<Handler>(std::move(handler));
        dravlin::Invoke call;
        call.command = command;
        call.payload = inv.args;
        call.state = [app]() -> std::shared_ptr<dravlin::mihomo::Mihomo> {
            return app ? app->state<dravlin::mihomo::Mihomo>() : nullptr;
        };
        call.channel = [channels = inv.channels, bound = unsent_bound(command)](
                           std::string_view key) -> std::shared_ptr<dravlin::mihomo::Channel> {
            auto it = channels.find(key);
            if (it == channels.end() || !it->second) return nullptr;
            it->second.bound_unsent(bound);
            return std::make_shared<PageChannel>(it->second);
        };
        call.executor = executor_;
        call.resolve = [held](dravlin::Answer answer) {
            auto ex = asio::get_associated_executor(*held);
            asio::post(
                ex, [held, answer = std::move(answer)]() mutable { (*held)(std::move(answer)); });
        };
        if (!dravlin::invoke_handler(std::move(call))) {
            auto ex = asio::get_associated_executor(*held);
            asio::post(ex, [held, command] {
                (*held)(dravlin::Answer(std::unexpected(dravlin::json_quote(
                    fmt::format("command plugin:mihomo|{} not found", command)))));
            });
        }
    };
    dravlin::Answer answer =
        co_await asio::async_initiate<decltype(asio::use_awaitable), void(dravlin::Answer)>(
            initiate, asio::use_awaitable);
    co_return to_result(answer, inv.text_answer);
}

dravlin::mihomo::ControllerSettings controller_settings() {
    dravlin::mihomo::ControllerSettings s;
    s.protocol = dravlin::mihomo::Protocol::LocalSocket;
    s.external_host = "127.0.0.1";
    s.external_port = 9090;
    s.timeout = std::chrono::seconds(5);
    if (const char* path = std::getenv("TARNWICK_CORE_SOCKET"); path != nullptr && *path != '\0') {
        s.socket_path = path;
        return s;
    }
    // Without a per-user socket path this is "127.0.0.1:9097", kept as given.
    s.socket_path = config::ruruv::controller_socket_path();
    return s;
}

}  // namespace shell::plugins

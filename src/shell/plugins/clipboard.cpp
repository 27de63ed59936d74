#include "shell/plugins/clipboard.hpp"

#include "shell/plugins/args.hpp"

namespace shell::plugins {

namespace asio = boost::asio;

base::Status ClipboardPlugin::setup(App& app) {
    app_ = &app;
    return {};
}

void ClipboardPlugin::commands(CommandTable& table) {
    table.add("read_text", [this](Invocation) -> asio::awaitable<InvokeResult> {
        auto text = co_await app_->desktop().read_clipboard_text();
        if (!text) co_return args::refused(text.error().message());
        co_return Json(std::move(*text));
    });
    table.add("write_text", [this](Invocation inv) -> asio::awaitable<InvokeResult> {
        auto text = args::text(inv.args, "text");
        if (!text) co_return args::invalid(inv.command, "text", "expected a text");
        if (auto st = co_await app_->desktop().write_clipboard_text(std::move(*text)); !st)
            co_return args::refused(st.error().message());
        co_return Json();
    });
}

}  // namespace shell::plugins

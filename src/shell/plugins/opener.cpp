#include "shell/plugins/opener.hpp"

#include "platform/opener.hpp"

namespace shell::plugins {

namespace asio = boost::asio;

void OpenerPlugin::commands(CommandTable& table) {
    table.add("open_url", [](Invocation inv) -> asio::awaitable<InvokeResult> {
        auto url = inv.args.find("url");
        if (url == inv.args.end() || !url->is_string())
            co_return std::unexpected(Json("invalid args `url` for command `open_url`"));
        const std::string u = url->get<std::string>();
        // mailto:, file: and the like never reach the handler.
        if (auto refused = permissions::check_url(inv.scopes, u)) co_return std::unexpected(Json(*refused));
        if (auto st = platform::opener().open(u, std::nullopt); !st)
            co_return std::unexpected(Json(st.error().chained()));
        co_return Json();
    });
}

}  // namespace shell::plugins

#include "shell/plugins/opener.hpp"

#include <cctype>
#include <string>

#include "platform/opener.hpp"
#include "shell/permissions.hpp"

namespace shell::plugins {

bool openable_url(std::string_view url) {
    std::string lower;
    for (char c : url.substr(0, 8)) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.starts_with("http://") || lower.starts_with("https://") || lower.starts_with("mailto:") ||
           lower.starts_with("tel:");
}

void OpenerPlugin::commands(CommandTable& table) {
    table.add("open_url", [](Invocation inv) -> boost::asio::awaitable<InvokeResult> {
        auto url = inv.args.find("url");
        if (url == inv.args.end() || !url->is_string()) co_return std::unexpected(Json("url must be a text"));
        const std::string text = url->get<std::string>();
        if (!openable_url(text)) co_return std::unexpected(Json("Not allowed to open url " + text));
        // The page's grants narrow this further (web addresses only).
        if (auto refused = permissions::check_url(inv.scopes, text)) co_return std::unexpected(Json(*refused));
        if (auto st = platform::opener().open(text, std::nullopt); !st) co_return std::unexpected(Json(st.error().message()));
        co_return Json();
    });
}

}  // namespace shell::plugins

#include "shell/plugins/opener.hpp"

#include <cctype>
#include <string>

#include "base/runtime.hpp"
#include "base/text.hpp"
#include "platform/opener.hpp"
#include "shell/permissions.hpp"

namespace shell::plugins {

bool openable_url(std::string_view url) {
    using base::text::istarts_with_ascii;
    return istarts_with_ascii(url, "http://") || istarts_with_ascii(url, "https://") ||
           istarts_with_ascii(url, "mailto:") || istarts_with_ascii(url, "tel:");
}

std::string_view OpenerPlugin::page_script() const {
    return R"js(
const invoke = window.__TARNWICK_PAGE__.invoke;
window.addEventListener('click', (e) => {
  if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
  const a = e.composedPath().find((el) => el instanceof HTMLAnchorElement);
  if (!a || !a.href) return;
  const outside = a.target === '_blank' || e.ctrlKey || e.shiftKey;
  if (!outside || !['http:', 'https:', 'mailto:', 'tel:'].includes(new URL(a.href).protocol)) return;
  e.preventDefault();
  invoke('plugin:opener|open_url', { url: a.href }).catch((err) => console.error('[opener]', err));
});
)js";
}

void OpenerPlugin::commands(CommandTable& table) {
    auto open_url = [&opener = opener_](Invocation inv) -> boost::asio::awaitable<InvokeResult> {
        auto url = inv.args.find("url");
        if (url == inv.args.end() || !url->is_string())
            co_return std::unexpected(Json("url must be a text"));
        const std::string text = url->get<std::string>();
        if (!openable_url(text)) co_return std::unexpected(Json("Not allowed to open url " + text));
        // The page's grants narrow this further (web addresses only).
        if (auto refused = permissions::check_url(inv.scopes, text))
            co_return std::unexpected(Json(*refused));
        // Off the runtime's threads: the opener waits a moment for its launcher's answer.
        auto job = [&opener, text] { return opener.open(text, std::nullopt); };
        if (auto st = co_await base::spawn_blocking(std::move(job)); !st)
            co_return std::unexpected(Json(st.error().message()));
        co_return Json();
    };
    table.add("open_url", std::move(open_url));
}

}  // namespace shell::plugins

#include "shell/plugins/notification.hpp"

#include "base/runtime.hpp"
#include "core/notify/desktop.hpp"
#include "shell/plugins/args.hpp"

namespace shell::plugins {

namespace asio = boost::asio;

namespace {

// Shows one notification {title, body}; the notifier may talk to the desktop's bus.
asio::awaitable<InvokeResult> show(core::notify::desktop::Desktop& desktop,
                                   std::string_view command, const Json& options) {
    if (!options.is_object()) co_return args::invalid(command, "options", "expected an object");
    auto title = args::text(options, "title");
    if (!title) co_return args::invalid(command, "options.title", "expected a text");
    std::string body = args::text(options, "body").value_or("");
    auto job = [&desktop, title = std::move(*title), body = std::move(body)] {
        return desktop.show(title, body);
    };
    if (!co_await base::spawn_blocking(std::move(job)))
        co_return args::refused("the desktop could not show the notification");
    co_return Json();
}

asio::awaitable<InvokeResult> granted(Invocation) {
    co_return Json("granted");
}

}  // namespace

std::string_view NotificationPlugin::page_script() const {
    return R"js(
const invoke = window.__TARNWICK_PAGE__.invoke;
class Notification extends EventTarget {
  constructor(title, options = {}) {
    super();
    this.title = String(title);
    this.body = options.body === undefined ? '' : String(options.body);
    this.onclick = this.onclose = this.onerror = this.onshow = null;
    invoke('plugin:notification|notify', { options: { title: this.title, body: this.body } })
      .then(() => this.dispatchEvent(new Event('show')))
      .catch(() => this.dispatchEvent(new Event('error')));
  }
  static get permission() { return 'granted'; }
  static requestPermission(callback) {
    const answer = Promise.resolve('granted');
    if (typeof callback === 'function') answer.then(callback);
    return answer;
  }
  close() {}
}
Object.defineProperty(window, 'Notification', { value: Notification, writable: true, configurable: true });
)js";
}

void NotificationPlugin::commands(CommandTable& table) {
    table.add("notify", [&desktop = desktop_](Invocation inv) -> asio::awaitable<InvokeResult> {
        co_return co_await show(desktop, inv.command, args::object(inv.args, "options"));
    });
    table.add("show", [&desktop = desktop_](Invocation inv) -> asio::awaitable<InvokeResult> {
        co_return co_await show(desktop, inv.command, args::object(inv.args, "options"));
    });
    table.add("batch", [&desktop = desktop_](Invocation inv) -> asio::awaitable<InvokeResult> {
        const Json list = inv.args.value("notifications", Json());
        if (!list.is_array())
            co_return args::invalid(inv.command, "notifications", "expected a list");
        for (const Json& n : list) {
            auto r = co_await show(desktop, inv.command, n);
            if (!r) co_return r;
        }
        co_return Json();
    });
    table.add("is_permission_granted",
              [](Invocation) -> asio::awaitable<InvokeResult> { co_return Json(true); });
    table.add("request_permission", granted);
    table.add("permission_state", granted);
    table.add("check_permissions", granted);
}

}  // namespace shell::plugins

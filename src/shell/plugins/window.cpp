#include "shell/plugins/window.hpp"

#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace shell::plugins {

namespace asio = boost::asio;

namespace {

const char* theme_name(WindowTheme t) {
    return t == WindowTheme::Dark ? "dark" : "light";
}

Json size_json(WindowSize s) {
    return Json{{"width", s.width}, {"height", s.height}};
}

InvokeResult bad_value(std::string_view command, std::string_view why) {
    return std::unexpected(
        Json(fmt::format("invalid args `value` for command `{}`: {}", command, why)));
}

// What one command does to its window, on the main thread.
using Operation = std::function<InvokeResult(Window&, const Json& value)>;

// Runs fn on the main thread, where the toolkit lives, and resumes the caller on its own
// executor with the result.
asio::awaitable<InvokeResult> on_main(std::function<InvokeResult()> fn) {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(InvokeResult)>(
        [fn = std::move(fn)](auto completion) mutable {
            using Completion = decltype(completion);
            auto held = std::make_shared<std::optional<Completion>>(std::move(completion));
            App::run_on_main([fn = std::move(fn), held]() mutable {
                InvokeResult r = fn();
                auto ex = asio::get_associated_executor(**held);
                asio::dispatch(ex, [held, r = std::move(r)]() mutable { (**held)(std::move(r)); });
            });
        },
        asio::use_awaitable);
}

Operation query(std::function<Json(const WindowStatus&)> read) {
    return [read = std::move(read)](Window& w, const Json&) -> InvokeResult {
        return read(w.status());
    };
}

Operation action(std::function<void(Window&)> act) {
    return [act = std::move(act)](Window& w, const Json&) -> InvokeResult {
        act(w);
        return Json();
    };
}

Operation flag(std::string command, std::function<void(Window&, bool)> set) {
    return [command = std::move(command), set = std::move(set)](Window& w,
                                                                const Json& v) -> InvokeResult {
        if (!v.is_boolean()) return bad_value(command, "expected a boolean");
        set(w, v.get<bool>());
        return Json();
    };
}

// Sizes come as {width, height}, or wrapped as {"Logical": {...}} or {"Physical": {...}}.
std::optional<WindowSize> read_size(const Json& v) {
    const Json* s = &v;
    if (v.is_object() && v.size() == 1) {
        if (auto it = v.find("Logical"); it != v.end()) s = &*it;
        if (auto it = v.find("Physical"); it != v.end()) s = &*it;
    }
    if (!s->is_object()) return std::nullopt;
    auto w = s->find("width");
    auto h = s->find("height");
    if (w == s->end() || h == s->end() || !w->is_number() || !h->is_number()) return std::nullopt;
    const double wd = w->get<double>();
    const double hd = h->get<double>();
    if (wd < 1 || hd < 1 || wd > 100000 || hd > 100000) return std::nullopt;
    return WindowSize{static_cast<int>(wd), static_cast<int>(hd)};
}

const std::vector<std::pair<std::string, Operation>>& operations() {
    static const std::vector<std::pair<std::string, Operation>> ops = {
        {"is_maximized", query([](const WindowStatus& s) { return Json(s.maximized); })},
        {"is_minimized", query([](const WindowStatus& s) { return Json(s.minimized); })},
        {"is_fullscreen", query([](const WindowStatus& s) { return Json(s.fullscreen); })},
        {"is_focused", query([](const WindowStatus& s) { return Json(s.focused); })},
        {"is_decorated", query([](const WindowStatus& s) { return Json(s.decorated); })},
        {"is_visible", query([](const WindowStatus& s) { return Json(s.visible); })},
        {"is_resizable", query([](const WindowStatus& s) { return Json(s.resizable); })},
        {"is_minimizable", query([](const WindowStatus& s) { return Json(s.minimizable); })},
        {"is_maximizable", query([](const WindowStatus& s) { return Json(s.maximizable); })},
        {"is_closable", query([](const WindowStatus& s) { return Json(s.closable); })},
        {"is_always_on_top", query([](const WindowStatus& s) { return Json(s.always_on_top); })},
        {"is_enabled", query([](const WindowStatus&) { return Json(true); })},
        {"title", query([](const WindowStatus& s) { return Json(s.title); })},
        {"theme", query([](const WindowStatus& s) { return Json(theme_name(s.theme)); })},
        {"inner_size", query([](const WindowStatus& s) { return size_json(s.inner); })},
        {"outer_size", query([](const WindowStatus& s) { return size_json(s.outer); })},
        {"scale_factor", query([](const WindowStatus& s) { return Json(s.scale_factor); })},
        {"show", action([](Window& w) { w.show(); })},
        {"hide", action([](Window& w) { w.hide(); })},
        {"close", action([](Window& w) { w.close(); })},
        {"set_focus", action([](Window& w) { w.set_focus(); })},
        {"center", action([](Window& w) { w.center(); })},
        {"minimize", action([](Window& w) { w.set_minimized(true); })},
        {"unminimize", action([](Window& w) { w.set_minimized(false); })},
        {"maximize", action([](Window& w) { w.set_maximized(true); })},
        {"unmaximize", action([](Window& w) { w.set_maximized(false); })},
        {"toggle_maximize", action([](Window& w) { w.set_maximized(!w.status().maximized); })},
        {"internal_toggle_maximize", action([](Window& w) {
             if (w.status().maximizable) w.set_maximized(!w.status().maximized);
         })},
        {"start_dragging", action([](Window& w) { w.start_dragging(); })},
        {"set_decorations", flag("set_decorations", [](Window& w, bool on) { w.set_decorations(on); })},
        {"set_fullscreen", flag("set_fullscreen", [](Window& w, bool on) { w.set_fullscreen(on); })},
        {"set_always_on_top",
         flag("set_always_on_top", [](Window& w, bool on) { w.set_always_on_top(on); })},
        {"set_resizable", flag("set_resizable", [](Window& w, bool on) { w.set_resizable(on); })},
        {"set_minimizable", flag("set_minimizable", [](Window& w, bool on) { w.set_minimizable(on); })},
        {"set_maximizable", flag("set_maximizable", [](Window& w, bool on) { w.set_maximizable(on); })},
        {"set_closable", flag("set_closable", [](Window& w, bool on) { w.set_closable(on); })},
        {"set_skip_taskbar", flag("set_skip_taskbar", [](Window& w, bool on) { w.set_skip_taskbar(on); })},
        {"set_title",
         [](Window& w, const Json& v) -> InvokeResult {
             if (!v.is_string()) return bad_value("set_title", "expected a text");
             w.set_title(v.get<std::string>());
             return Json();
         }},
        {"set_theme",
         [](Window& w, const Json& v) -> InvokeResult {
             if (v.is_null()) {
                 w.set_theme(std::nullopt);
             } else if (v == "light") {
                 w.set_theme(WindowTheme::Light);
             } else if (v == "dark") {
                 w.set_theme(WindowTheme::Dark);
             } else {
                 return bad_value("set_theme", "expected \"light\", \"dark\" or null");
             }
             return Json();
         }},
        {"set_size",
         [](Window& w, const Json& v) -> InvokeResult {
             auto size = read_size(v);
             if (!size) return bad_value("set_size", "expected a width and a height from 1 to 100000");
             w.set_size(*size);
             return Json();
         }},
    };
    return ops;
}

}  // namespace

void WindowPlugin::commands(CommandTable& table) {
    for (const auto& [name, op] : operations()) {
        table.add(
            name, [this, name = name, op = op](Invocation inv) -> asio::awaitable<InvokeResult> {
                // The page names its window; without a name it means its own.
                std::string label = inv.window;
                if (auto it = inv.args.find("label"); it != inv.args.end()) {
                    if (!it->is_string())
                        co_return std::unexpected(
                            Json(fmt::format("invalid args `label` for command `{}`", name)));
                    label = it->get<std::string>();
                }
                const Json value = inv.args.value("value", Json());
                App* app = app_;
                // Named first: g++ 12 destroys the captures of a lambda written inside co_await
                // twice.
                std::function<InvokeResult()> job = [app, label, value, op]() -> InvokeResult {
                    Window* w = app == nullptr ? nullptr : app->get_window(label);
                    if (w == nullptr)
                        return std::unexpected(Json(fmt::format("window not found: {}", label)));
                    return op(*w, value);
                };
                co_return co_await on_main(std::move(job));
            });
    }
}

base::Status WindowPlugin::setup(App& app) {
    app_ = &app;
    app.on_window_event([](App& a, Window& w, const WindowEvent& ev) {
        switch (ev.kind) {
            case WindowEvent::Kind::Resized:
                a.emit_to(w.label(), kResizedEvent, size_json(ev.size));
                break;
            case WindowEvent::Kind::Focused:
                a.emit_to(w.label(), kFocusChangedEvent, Json(ev.focused));
                break;
            case WindowEvent::Kind::ThemeChanged:
                a.emit_to(w.label(), kThemeChangedEvent, Json(theme_name(ev.theme)));
                break;
            case WindowEvent::Kind::CloseRequested:
                a.emit_to(w.label(), kCloseRequestedEvent, Json());
                break;
            case WindowEvent::Kind::DragDrop:
                a.emit_to(w.label(), kDragDropEvent,
                          Json{{"type", "drop"},
                               {"paths", ev.paths},
                               {"position", {{"x", ev.x}, {"y", ev.y}}}});
                break;
            case WindowEvent::Kind::Destroyed:
                break;
        }
    });
    return {};
}

}  // namespace shell::plugins

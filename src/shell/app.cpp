#include "shell/app.hpp"

#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "logging/log.hpp"
#include "shell/gtk_window.hpp"
#include "shell/headless_window.hpp"
#include "utils/help_scheme.hpp"

namespace shell {

namespace asio = boost::asio;

void CommandTable::add(std::string name, CommandHandler handler) {
    handlers_[std::move(name)] = std::move(handler);
}

const CommandHandler* CommandTable::find(std::string_view name) const {
    auto it = handlers_.find(name);
    return it == handlers_.end() ? nullptr : &it->second;
}

namespace {

CommandHandler value_command(std::function<Json(const Invocation&)> fn) {
    return [fn = std::move(fn)](Invocation inv) -> asio::awaitable<InvokeResult> {
        co_return fn(inv);
    };
}

// Runs fn on a later turn of the main loop, even when called on the main thread.
void defer_on_main(std::function<void()> fn) {
    auto* boxed = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        boxed, +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

}  // namespace

bool headless_requested() {
    const char* h = std::getenv("TARNWICK_HEADLESS");
    if (h != nullptr && std::string_view(h) == "1") return true;
    const char* d = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (d == nullptr || *d == '\0') && (w == nullptr || *w == '\0');
}

void name_program() {
    g_set_prgname(std::string(utils::help::kAppId).c_str());
}

App::~App() {
    if (bridge_) bridge_->stop();
    windows_.clear();
    if (loop_ != nullptr) g_main_loop_unref(static_cast<GMainLoop*>(loop_));
}

void App::emit(std::string_view event, const Json& payload) {
    if (exiting()) return;
    bridge_->emit({}, event, payload);
}

void App::emit_to(std::string_view window, std::string_view event, const Json& payload) {
    if (exiting()) return;
    bridge_->emit(window, event, payload);
}

namespace {

InvokeResult not_found(std::string_view command) {
    return std::unexpected(Json(fmt::format("Command {} not found", command)));
}

// Turns the handler's one-shot reply into the awaiting call's completion. A reply that is
// never given leaves the call unanswered.
asio::awaitable<InvokeResult> hand_over(const InvokeHandler& handler, Invocation inv) {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(InvokeResult)>(
        [&handler, inv = std::move(inv)](auto completion) mutable {
            using Completion = decltype(completion);
            struct Slot {
                std::mutex mutex;
                std::optional<Completion> completion;
            };
            auto slot = std::make_shared<Slot>();
            slot->completion.emplace(std::move(completion));
            auto reply = [slot](InvokeResult r) {
                std::optional<Completion> c;
                {
                    std::lock_guard lock(slot->mutex);
                    if (slot->completion) {
                        c.emplace(std::move(*slot->completion));
                        slot->completion.reset();
                    }
                }
                if (!c) return;
                auto ex = asio::get_associated_executor(*c);
                asio::dispatch(
                    ex, [c = std::move(*c), r = std::move(r)]() mutable { c(std::move(r)); });
            };
            const std::string command = inv.command;
            if (!handler(std::move(inv), reply)) reply(not_found(command));
        },
        asio::use_awaitable);
}

}  // namespace

namespace {

asio::awaitable<InvokeResult> answer_not_found(std::string command) {
    co_return not_found(command);
}

}  // namespace

// The command's own task is handed back as it is: a task around it would cost one more frame
// and one more move of the call on every call.
asio::awaitable<InvokeResult> App::dispatch(Invocation&& inv) {
    if (const CommandHandler* h = commands_.find(inv.command)) return (*h)(std::move(inv));
    if (invoke_handler_) return hand_over(invoke_handler_, std::move(inv));
    return answer_not_found(std::move(inv.command));
}

bool App::answer(Invocation& inv, const Bridge::Options::ReplyMaker& make_reply) {
    if (!invoke_handler_ || commands_.find(inv.command) != nullptr) return false;
    const std::function<void(InvokeResult)> reply = make_reply();
    const std::string command = inv.command;
    if (!invoke_handler_(std::move(inv), reply)) reply(not_found(command));
    return true;
}

base::Result<Window*> App::create_window(const WindowConfig& config) {
    // A label reserved before its window is made keeps the token already handed out.
    if (!bridge_->start_url(config.label)) bridge_->register_window(config.label);
    auto sink = [this](Window& win, const WindowEvent& ev) { deliver_window_event(win, ev); };
    if (headless_) {
        // The page opened by a browser in its place still asks the window's state.
        auto w = std::make_unique<HeadlessWindow>(config, std::move(sink));
        Window* raw = w.get();
        windows_[config.label] = std::move(w);
        return raw;
    }
    auto url = bridge_->start_url(config.label, config.path);
    auto w = gtk::create_window(config, *url, std::move(sink));
    if (!w) {
        bridge_->unregister_window(config.label);
        return base::fail(w.error());
    }
    Window* raw = w->get();
    windows_[config.label] = std::move(*w);
    return raw;
}

Window* App::get_window(std::string_view label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

std::optional<std::uint32_t> App::listen_window(std::string_view label, WindowEvent::Kind kind,
                                                std::function<void(const WindowEvent&)> handler) {
    if (get_window(label) == nullptr) return std::nullopt;
    const std::uint32_t id = next_listener_id_++;
    window_listeners_.push_back({id, std::string(label), kind, std::move(handler)});
    return id;
}

void App::unlisten_window(std::uint32_t id) {
    std::erase_if(window_listeners_, [id](const WindowListener& l) { return l.id == id; });
}

void App::deliver_window_event(Window& window, const WindowEvent& event) {
    for (auto& h : window_handlers_) h(*this, window, event);
    // A listener may add or remove listeners: the matching handlers are copied first.
    std::vector<std::function<void(const WindowEvent&)>> listeners;
    for (const auto& l : window_listeners_) {
        if (l.label == window.label() && l.kind == event.kind) listeners.push_back(l.handler);
    }
    for (auto& l : listeners) l(event);
    if (!run_handlers_.empty()) {
        RunEvent ev{RunEvent::Kind::WindowEvent};
        ev.label = window.label();
        ev.window = &window;
        ev.window_event = &event;
        deliver_run_event(ev);
    }
    if (event.kind == WindowEvent::Kind::Destroyed) {
        const std::string label = window.label();
        bridge_->unregister_window(label);
        std::erase_if(window_listeners_,
                      [&label](const WindowListener& l) { return l.label == label; });
        // The label is free at once (a new window may take it before the old one is
        // freed); the object itself is still on the stack of its own signal handler.
        std::shared_ptr<Window> dead;
        if (auto it = windows_.find(label); it != windows_.end() && it->second.get() == &window) {
            dead = std::shared_ptr<Window>(std::move(it->second));
            windows_.erase(it);
        }
        defer_on_main([this, dead] {
            // The last window gone: the shell would end on its own; the application decides.
            if (windows_.empty() && !run_handlers_.empty() && !exiting())
                request_exit(std::nullopt);
        });
    }
}

void App::deliver_run_event(const RunEvent& event) {
    for (auto& h : run_handlers_) h(*this, event);
}

void App::request_exit(std::optional<int> code) {
    if (exiting()) return;
    RunEvent ev{RunEvent::Kind::ExitRequested};
    ev.exit_code = code;
    deliver_run_event(ev);
    if (*ev.prevent_exit) return;
    end_loop(code.value_or(0));
}

void App::end_loop(int code) {
    exit_code_ = code;
    exiting_ = true;
    if (loop_ != nullptr) g_main_loop_quit(static_cast<GMainLoop*>(loop_));
}

bool is_main_thread() {
    return g_main_context_is_owner(g_main_context_default()) != FALSE;
}

void App::run_on_main(std::function<void()> fn) {
    GMainContext* context = g_main_context_default();
    if (g_main_context_is_owner(context)) {
        fn();
        return;
    }
    // GLib would also run it in place on any thread when no loop owns the context, before
    // the loop starts and after it ends: a worker then made windows beside the main thread.
    // Only the process's first thread, where the toolkit lives, may take the context.
    if (gettid() == getpid() && g_main_context_acquire(context)) {
        fn();
        g_main_context_release(context);
        return;
    }
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        +[](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)),
        +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    g_source_attach(source, context);
    g_source_unref(source);
}

int App::run() {
    auto* loop = g_main_loop_new(nullptr, FALSE);
    loop_ = loop;
    const bool observed = !run_handlers_.empty();
    const auto on_interrupt = +[](gpointer self) -> gboolean {
        auto* app = static_cast<App*>(self);
        if (app->run_handlers_.empty())
            app->end_loop(0);
        else
            app->request_exit(std::nullopt);
        return G_SOURCE_CONTINUE;
    };
    // The session or service manager ends the process: no request, the loop just ends.
    const auto on_terminate = +[](gpointer self) -> gboolean {
        auto* app = static_cast<App*>(self);
        if (app->loop_ != nullptr) g_main_loop_quit(static_cast<GMainLoop*>(app->loop_));
        return G_SOURCE_CONTINUE;
    };
    const guint s1 = g_unix_signal_add(SIGINT, on_interrupt, this);
    const guint s2 = g_unix_signal_add(SIGTERM, on_terminate, this);
    if (observed) {
        g_idle_add(
            +[](gpointer self) -> gboolean {
                static_cast<App*>(self)->deliver_run_event(RunEvent{RunEvent::Kind::Ready});
                return G_SOURCE_REMOVE;
            },
            this);
    }
    if (!exiting()) g_main_loop_run(loop);
    g_source_remove(s1);
    g_source_remove(s2);
    // The shutdown that follows waits for the blocking pool, where desktop calls wait.
    if (desktop_) desktop_->end();
    if (observed) deliver_run_event(RunEvent{RunEvent::Kind::Exit});
    windows_.clear();
    bridge_->stop();
    return exit_code_.load();
}

void App::exit(int code) {
    if (run_handlers_.empty()) {
        end_loop(code);
        return;
    }
    run_on_main([this, code] { request_exit(code); });
}

void App::restart() {
    run_on_main([this] {
        if (exiting()) return;
        restart_ = true;
        RunEvent ev{RunEvent::Kind::ExitRequested};
        ev.exit_code = 0;
        deliver_run_event(ev);
        end_loop(0);
    });
}

Builder::Builder(manifest::Context context) : app_(new App()) {
    app_->context_ = std::move(context);
    app_->headless_ = headless_requested();
    App* app = app_.get();
    // The shell's own plugins: the page reads the application's identity and sends events.
    const auto& cfg = app_->context_.config;
    app->commands_.add("plugin:app|name", value_command([n = cfg.product_name](const Invocation&) {
                           return Json(n);
                       }));
    app->commands_.add("plugin:app|version",
                       value_command([v = cfg.version](const Invocation&) { return Json(v); }));
    app->commands_.add("plugin:app|identifier",
                       value_command([i = cfg.identifier](const Invocation&) { return Json(i); }));
    app->commands_.add("plugin:event|emit", value_command([app](const Invocation& inv) {
                           app->emit(inv.args.value("event", ""),
                                     inv.args.value("payload", Json()));
                           return Json();
                       }));
    app->commands_.add("plugin:event|emit_to", value_command([app](const Invocation& inv) {
                           app->emit_to(inv.args.value("target", ""), inv.args.value("event", ""),
                                        inv.args.value("payload", Json()));
                           return Json();
                       }));
}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
    CommandTable local;
    plugin->commands(local);
    for (const auto& [name, handler] : local.all()) {
        app_->commands_.add(fmt::format("plugin:{}|{}", plugin->name(), name), handler);
    }
    app_->plugin_order_.emplace_back(plugin->name());
    app_->plugins_.push_back(std::move(plugin));
    return *this;
}

Builder& Builder::command(std::string name, CommandHandler handler) {
    app_->commands_.add(std::move(name), std::move(handler));
    return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
    app_->invoke_handler_ = std::move(handler);
    return *this;
}

Builder& Builder::setup(std::function<base::Status(App&)> fn) {
    setup_ = std::move(fn);
    return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
    app_->window_handlers_.push_back(std::move(handler));
    return *this;
}

Builder& Builder::on_run_event(RunEventHandler handler) {
    app_->run_handlers_.push_back(std::move(handler));
    return *this;
}

Builder& Builder::headless(bool on) {
    app_->headless_ = on;
    return *this;
}

Builder& Builder::desktop(std::shared_ptr<Desktop> desktop) {
    app_->desktop_ = std::move(desktop);
    return *this;
}

Builder& Builder::port(std::uint16_t port) {
    port_ = port;
    return *this;
}

Builder& Builder::page_language(std::function<std::optional<std::string>()> read) {
    page_language_ = std::move(read);
    return *this;
}

Builder& Builder::page_settings(std::function<std::optional<std::string>()> read) {
    page_settings_ = std::move(read);
    return *this;
}

Builder& Builder::local_file_roots(local_files::LocalFiles::Roots roots) {
    local_file_roots_ = std::move(roots);
    return *this;
}

namespace {

// What the plugins' page scripts share: their way to the backend, which the interface's
// own transport hands over once it loads; a call made before that waits for it.
constexpr std::string_view kPagePrelude = R"js(
if (!window.__TARNWICK_PAGE__) {
  let connect;
  const ready = new Promise((resolve) => { connect = resolve; });
  Object.defineProperty(window, '__TARNWICK_PAGE__', {
    value: Object.freeze({
      invoke: (cmd, args) => ready.then((invoke) => invoke(cmd, args)),
      connect: (invoke) => connect(invoke),
    }),
  });
}
)js";

// The registered plugins' page scripts, in registration order, each on its own: one that
// throws leaves the others in place.
std::string page_scripts(const std::vector<std::unique_ptr<Plugin>>& plugins) {
    std::string out;
    for (const auto& p : plugins) {
        const std::string_view script = p->page_script();
        if (script.empty()) continue;
        if (out.empty()) out = kPagePrelude;
        out += fmt::format(
            "try {{\n{}\n}} catch (e) {{ console.warn('[{}] page script failed:', e); }}\n", script,
            p->name());
    }
    return out;
}

}  // namespace

base::Result<std::unique_ptr<App>> Builder::build(asio::any_io_executor executor) {
    name_program();
    App* app = app_.get();
    if (!app->desktop_) {
        app->desktop_ = app->headless_ ? std::make_shared<StandInDesktop>() : gtk_desktop();
    }
    if (app->context_.assets == nullptr)
        return base::fail("the application context has no interface files");
    Bridge::Options opts;
    opts.assets = app->context_.assets;
    opts.policy = app->context_.policy;
    opts.port = port_;
    opts.page_language = std::move(page_language_);
    opts.page_settings = std::move(page_settings_);
    opts.local_file_roots = std::move(local_file_roots_);
    opts.page_scripts = page_scripts(app->plugins_);
    opts.dispatch = [app](Invocation&& inv) { return app->dispatch(std::move(inv)); };
    opts.answer = [app](Invocation& inv, const Bridge::Options::ReplyMaker& make_reply) {
        return app->answer(inv, make_reply);
    };
    auto bridge = Bridge::start(executor, std::move(opts));
    if (!bridge) return base::fail(bridge.error().context("cannot start the interface bridge"));
    app->bridge_ = std::move(*bridge);
    for (auto& p : app->plugins_) {
        if (auto st = p->setup(*app); !st) {
            return base::fail(
                st.error().context(fmt::format("plugin {} failed to set up", p->name())));
        }
    }
    if (setup_) {
        if (auto st = setup_(*app); !st) return base::fail(st.error());
    }
    return std::move(app_);
}

}  // namespace shell

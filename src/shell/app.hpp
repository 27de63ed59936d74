// The desktop shell: the builder that assembles the application (plugins in registration
// order, commands, managed state, the interface bridge) and the running application with
// its windows, events and main loop.
#pragma once

#include <any>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "base/error.hpp"
#include "shell/bridge.hpp"
#include "shell/desktop.hpp"
#include "shell/ipc.hpp"
#include "shell/manifest.hpp"
#include "shell/window.hpp"

namespace shell {

class App;

// Commands registered by name; plugin commands are kept as "plugin:<name>|<command>".
class CommandTable {
  public:
    void add(std::string name, CommandHandler handler);
    const CommandHandler* find(std::string_view name) const;
    const std::map<std::string, CommandHandler, std::less<>>& all() const { return handlers_; }

  private:
    std::map<std::string, CommandHandler, std::less<>> handlers_;
};

class Plugin {
  public:
    virtual ~Plugin() = default;
    virtual std::string_view name() const = 0;
    // The plugin's commands, registered under its name.
    virtual void commands(CommandTable& /*table*/) {}
    // Runs while the application is built, in registration order.
    virtual base::Status setup(App& /*app*/) { return {}; }
    // A script the page runs before the interface's own code (empty: none). It reaches the
    // plugin's commands through `__TARNWICK_PAGE__.invoke(command, args)`.
    virtual std::string_view page_script() const { return {}; }
};

using WindowEventHandler = std::function<void(App&, Window&, const WindowEvent&)>;

// The life of the event loop as the application sees it, delivered on the main thread.
struct RunEvent {
    enum class Kind { Ready, Resumed, ExitRequested, Exit, WindowEvent, WebviewEvent, Other } kind;
    // ExitRequested: present when the application itself asked (exit(code)); absent when
    // the shell wants to end on its own (interrupt, last window gone).
    std::optional<int> exit_code;
    // ExitRequested: set to keep the loop running.
    std::shared_ptr<bool> prevent_exit = std::make_shared<bool>(false);
    // WindowEvent: the window and what happened to it.
    std::string label;
    Window* window = nullptr;
    const shell::WindowEvent* window_event = nullptr;
};
using RunEventHandler = std::function<void(App&, const RunEvent&)>;

// Values shared with commands and plugins, one per type.
class StateMap {
  public:
    template <class T>
    void manage(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        values_.try_emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value)));
    }
    template <class T>
    std::shared_ptr<T> get() const {
        std::lock_guard lock(mutex_);
        auto it = values_.find(std::type_index(typeid(T)));
        return it == values_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }

  private:
    mutable std::mutex mutex_;
    std::map<std::type_index, std::shared_ptr<void>> values_;
};

class App {
  public:
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    const manifest::Context& context() const { return context_; }
    Bridge& bridge() { return *bridge_; }
    bool headless() const { return headless_; }
    // The clipboard and dialogs: GTK's, or headless the in-process stand-in.
    Desktop& desktop() const { return *desktop_; }

    template <class T>
    std::shared_ptr<T> state() const {
        return state_.get<T>();
    }
    template <class T>
    void manage(std::shared_ptr<T> value) {
        state_.manage(std::move(value));
    }

    // Frontend events; dropped once the application is exiting.
    void emit(std::string_view event, const Json& payload);
    void emit_to(std::string_view window, std::string_view event, const Json& payload);

    // Creates a window on the main thread and gives it a bridge token. In headless mode no
    // window appears: the label gets its token and start address and a window that only
    // keeps its state.
    base::Result<Window*> create_window(const WindowConfig& config);
    Window* get_window(std::string_view label) const;
    // Main thread only; handlers run in the order they were added.
    void on_window_event(WindowEventHandler handler) {
        window_handlers_.push_back(std::move(handler));
    }
    // A listener of one kind of event of one window, dropped with the window. Main thread
    // only. Its id (never 0), or nothing when there is no such window.
    std::optional<std::uint32_t> listen_window(std::string_view label, WindowEvent::Kind kind,
                                               std::function<void(const WindowEvent&)> handler);
    // Does nothing for an id that is gone (its window destroyed).
    void unlisten_window(std::uint32_t id);
    std::optional<std::string> window_url(const std::string& label) const {
        return bridge_->start_url(label);
    }

    // Runs the main loop until exit(); returns the exit code. With a run-event handler the
    // loop reports ready, exit requests (which the handler may prevent) and its end.
    // SIGINT asks to exit without a code; SIGTERM ends the loop at once, as a session end.
    int run();
    // Without a run-event handler: ends the loop now. With one: an exit request carrying
    // the code, handled on the main thread.
    void exit(int code);
    // Ends the loop so that the process starts anew; the exit request it raises cannot be
    // prevented. The caller of run() performs the restart (restart_requested()).
    void restart();
    bool restart_requested() const { return restart_.load(); }
    bool exiting() const { return exiting_.load(); }
    // Queues fn on the main thread.
    static void run_on_main(std::function<void()> fn);

    // The calls the page makes, as the bridge hands them over; the task returned holds the call.
    boost::asio::awaitable<InvokeResult> dispatch(Invocation&& inv);
    // The same without a task, for the calls the application's handler takes: false, the
    // call untouched, when a command of the shell's has the name or there is no handler.
    bool answer(Invocation& inv, const Bridge::Options::ReplyMaker& make_reply);

    const std::vector<std::string>& plugin_order() const { return plugin_order_; }

  private:
    friend class Builder;
    App() = default;
    void deliver_window_event(Window& window, const WindowEvent& event);
    void deliver_run_event(const RunEvent& event);
    // Main thread: asks the run-event handlers, then ends the loop unless prevented.
    void request_exit(std::optional<int> code);
    void end_loop(int code);

    manifest::Context context_;
    bool headless_ = false;
    std::shared_ptr<Desktop> desktop_;
    StateMap state_;
    CommandTable commands_;
    std::vector<std::unique_ptr<Plugin>> plugins_;
    std::vector<std::string> plugin_order_;
    std::vector<WindowEventHandler> window_handlers_;
    struct WindowListener {
        std::uint32_t id;
        std::string label;
        WindowEvent::Kind kind;
        std::function<void(const WindowEvent&)> handler;
    };
    std::vector<WindowListener> window_listeners_;
    std::uint32_t next_listener_id_ = 1;
    std::vector<RunEventHandler> run_handlers_;
    InvokeHandler invoke_handler_;
    std::unique_ptr<Bridge> bridge_;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
    std::atomic<bool> exiting_{false};
    std::atomic<int> exit_code_{0};
    std::atomic<bool> restart_{false};
    void* loop_ = nullptr;  // GMainLoop
};

class Builder {
  public:
    explicit Builder(manifest::Context context);

    Builder& plugin(std::unique_ptr<Plugin> plugin);
    Builder& command(std::string name, CommandHandler handler);
    // Receives every call that no registered command or plugin takes.
    Builder& invoke_handler(InvokeHandler handler);
    template <class T>
    Builder& manage(std::shared_ptr<T> value) {
        app_->manage(std::move(value));
        return *this;
    }
    Builder& setup(std::function<base::Status(App&)> fn);
    Builder& on_window_event(WindowEventHandler handler);
    Builder& on_run_event(RunEventHandler handler);
    Builder& headless(bool on);
    // Replaces the desktop facilities (by default GTK's, or the stand-in when headless).
    Builder& desktop(std::shared_ptr<Desktop> desktop);
    Builder& port(std::uint16_t port);
    // Where the bridge reads the language it puts into the index page.
    Builder& page_language(std::function<std::optional<std::string>()> read);
    // Where it reads the settings (JSON text) it puts into the index page.
    Builder& page_settings(std::function<std::optional<std::string>()> read);
    // The folders whose files the page may read through the local-file route.
    Builder& local_file_roots(local_files::LocalFiles::Roots roots);

    // Starts the bridge on the executor, runs the plugins' setup in registration order and
    // then the setup hook.
    base::Result<std::unique_ptr<App>> build(boost::asio::any_io_executor executor);

  private:
    std::unique_ptr<App> app_;
    std::function<base::Status(App&)> setup_;
    std::uint16_t port_ = 0;
    std::function<std::optional<std::string>()> page_language_;
    std::function<std::optional<std::string>()> page_settings_;
    local_files::LocalFiles::Roots local_file_roots_;
};

// True when asked for (TARNWICK_HEADLESS=1) or when there is no display to open a window on.
bool headless_requested();

// Gives the process the name its windows carry as their app id (utils::help::kAppId), before
// GTK first reads it; GTK would otherwise take the executable's file name. Building an App
// does it; whatever opens a GTK window before that calls it first.
void name_program();

}  // namespace shell

// Lightweight mode: the main window is destroyed to free the web view's memory, the tray,
// the core and the background tasks stay. The automatic mode enters it a set number of
// minutes after the main window was closed, unless the window got the focus again.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "utils/oneshot.hpp"

namespace core::tray {
class Tray;
}

namespace core::lightweight {

enum class LightweightState : std::uint8_t { Normal = 0, In = 1, Exiting = 2 };

// The two listeners of the automatic mode on the main window (0: none).
enum class ListenerKind { Close, Focus };
struct WindowListener {
    ListenerKind kind;
    std::string_view label;
    std::atomic<std::uint32_t> id{0};
};

// What the mode does to the main window; the window layer implements it. Listeners run on
// the event-loop thread.
class Mediator {
  public:
    virtual ~Mediator() = default;
    // Destroys the window "main" when it exists.
    virtual void destroy_main_window() = 0;
    // Creates the window when it is gone, else shows, unminimizes and focuses it.
    virtual boost::asio::awaitable<void> show_main_window() = 0;
    // The listener's id (never 0), or nothing when the window does not exist.
    virtual std::optional<std::uint32_t> listen(ListenerKind kind,
                                                std::function<void()> handler) = 0;
    // Removes the listener from the window when the window exists.
    virtual void unlisten(std::uint32_t id) = 0;
    // The profile auto-update timer, started once.
    virtual boost::asio::awaitable<void> init_timer() = 0;
    // A fresh strand of the runtime the mode's tasks and timer run on.
    virtual boost::asio::any_io_executor task_executor() = 0;
};

// The mode's state, its pending timer and the window listeners of the automatic mode.
class Lightweight {
  public:
    // `tray` shows the mode in its menu.
    Lightweight(Mediator& mediator, core::tray::Tray& tray) : mediator_(mediator), tray_(tray) {}
    // Cancels a pending timer and waits for the tasks it spawned, which refer to it.
    ~Lightweight();
    Lightweight(const Lightweight&) = delete;
    Lightweight& operator=(const Lightweight&) = delete;

    // True exactly in `In`; leaving counts as out.
    bool is_in_lightweight_mode() const;
    LightweightState state() const;
    // Stores the state and logs it.
    void set_state(LightweightState next);
    // Claims a transition: true when the state was `from` and is now `to`.
    bool claim(LightweightState from, LightweightState to);

    // True when it entered; false when already in the mode or leaving it.
    boost::asio::awaitable<bool> entry_lightweight_mode();
    // True when it left; false when not in the mode or already leaving.
    boost::asio::awaitable<bool> exit_lightweight_mode();

    // The automatic mode: on attaches the close and focus listeners to the main window
    // (none when there is no window), off cancels the timer and removes them.
    boost::asio::awaitable<void> enable_auto_light_weight_mode();
    void disable_auto_light_weight_mode();
    // Starts the timer unless one is pending (which keeps its first deadline).
    boost::asio::awaitable<void> setup_light_weight_timer();
    void cancel_light_weight_timer();

    // The main-window handlers (event-loop thread).
    void on_close_requested();
    void on_main_window_focus();

    WindowListener& close_listener() { return close_; }
    WindowListener& focus_listener() { return focus_; }
    void add_window_close_listener();
    void add_window_focus_listener();
    void remove_window_listeners(WindowListener& listener);

  private:
    boost::asio::awaitable<void> timer_task(std::uint64_t minutes,
                                            utils::oneshot::OneShot<bool> cancel);
    void add_listener(WindowListener& listener, std::function<void()> handler);
    // Runs the task on the runtime, counted until its frame is gone (ended or dropped).
    void spawn(boost::asio::awaitable<void> task);
    static boost::asio::awaitable<void> counted(std::shared_ptr<void> token,
                                                boost::asio::awaitable<void> task);

    boost::asio::awaitable<void> refresh_lightweight_tray_state();

    Mediator& mediator_;
    core::tray::Tray& tray_;
    std::mutex tasks_mutex_;
    std::condition_variable tasks_ended_;
    unsigned tasks_ = 0;
    std::atomic<LightweightState> state_{LightweightState::Normal};
    // The cancel side of the pending timer, present exactly while one is pending.
    std::mutex slot_mutex_;
    std::optional<utils::oneshot::OneShot<bool>> slot_;
    // Set by the destructor: no timer is armed any more.
    bool ending_ = false;
    WindowListener close_{ListenerKind::Close, "窗口关闭"};
    WindowListener focus_{ListenerKind::Focus, "窗口焦点"};
};

}  // namespace core::lightweight

// Global hotkeys: the settings' "function,key" entries registered with the desktop's
// global-shortcut facility, re-registered by difference when the list changes, and the
// nine functions a press runs, each ending with a desktop notification.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/runtime.hpp"
#include "core/notify/desktop.hpp"
#include "core/validate.hpp"

namespace config::config {
class Config;
}

namespace core::hotkey {

enum class HotkeyFunction : std::uint8_t {
    OpenOrCloseDashboard = 0,
    RuruvModeRule = 1,
    RuruvModeGlobal = 2,
    RuruvModeDirect = 3,
    ToggleSystemProxy = 4,
    ToggleTunMode = 5,
    EntryLightweightMode = 6,
    ReactivateProfiles = 7,
    Quit = 8,
};

// "open_or_close_dashboard", ...: the text form of a function.
std::string_view name(HotkeyFunction function);
// The exact, case-sensitive name; else "invalid hotkey function: {}".
base::Result<HotkeyFunction> parse_hotkey_function(std::string_view text);

// One entry: the text before the first comma, and the text after it up to the next comma
// (none without a comma). Neither is trimmed.
struct HotkeyEntry {
    std::string func;
    std::optional<std::string> key;
};
HotkeyEntry split_entry(std::string_view entry);

// Key text -> function name; entries without a comma are left out, a later entry for the
// same key wins.
using HotkeySet = std::map<std::string, std::string>;
HotkeySet collect_hotkey_set(const std::vector<std::string>& entries);
struct HotkeyDiff {
    std::vector<std::string> remove;
    std::vector<std::pair<std::string, std::string>> add;  // (key, function name)
};
HotkeyDiff diff_hotkey_sets(const HotkeySet& old_set, const HotkeySet& new_set);

enum class ShortcutState { Pressed, Released };

// A shortcut as the facility read it.
struct Shortcut {
    std::string diagnostic;  // its modifiers, key and id, for the log
    bool key_is_q = false;   // the main key is the letter Q, whatever the modifiers
};

struct HotkeyHandlerState {
    bool is_quit = false;
    HotkeyFunction function = HotkeyFunction::OpenOrCloseDashboard;
    std::atomic<bool> pressed{false};
};

// The desktop's global-shortcut facility. Handlers run on the event-loop thread.
class Facility {
  public:
    virtual ~Facility() = default;
    using Handler = std::function<void(const Shortcut&, ShortcutState)>;
    // True when the key text reads as a shortcut and that shortcut is registered.
    virtual boost::asio::awaitable<bool> is_registered(std::string key) = 0;
    // Fails when the text cannot be read or the system refuses the shortcut.
    virtual boost::asio::awaitable<base::Status> register_shortcut(std::string key,
                                                                   Handler handler) = 0;
    virtual boost::asio::awaitable<base::Status> unregister(std::string key) = 0;
    virtual base::Status unregister_all() = 0;
};

// What the main window says of itself; nothing when there is none.
struct MainWindowView {
    bool visible = false;
    bool focused = false;
};

// What the functions reach in the layers above, and the main window.
class Surroundings {
  public:
    virtual ~Surroundings() = default;
    // Event-loop thread only.
    virtual std::optional<MainWindowView> main_window_now() = 0;
    // From a task.
    virtual boost::asio::awaitable<std::optional<MainWindowView>> main_window() = 0;
    virtual boost::asio::awaitable<void> toggle_dashboard() = 0;
    // The result is not looked at.
    virtual boost::asio::awaitable<void> change_ruruv_mode(std::string mode) = 0;
    // The new state, or nothing when the toggle failed.
    virtual boost::asio::awaitable<std::optional<bool>> toggle_system_proxy() = 0;
    // The state after the attempt (the old one when it failed).
    virtual boost::asio::awaitable<bool> toggle_tun_mode() = 0;
    virtual boost::asio::awaitable<void> entry_lightweight_mode() = 0;
    virtual boost::asio::awaitable<base::Result<core::validate::ValidationOutcome>>
    enhance_profiles() = 0;
    virtual boost::asio::awaitable<void> quit() = 0;
};

// How many press tasks have decided and function tasks have ended, so that a test can
// tell that a refused press is done with.
struct Progress {
    std::uint64_t presses_decided = 0;
    std::uint64_t functions_started = 0;
    std::uint64_t functions_done = 0;
};

// The hotkeys registered with the facility, and the functions their presses run as tasks
// of `runtime`; the hotkeys and the global switch are the settings of `config`.
class Hotkeys {
  public:
    Hotkeys(Facility& facility, Surroundings& surroundings, notify::desktop::Desktop& desktop,
            ::config::config::Config& config, base::Runtime& runtime)
        : facility_(facility),
          surroundings_(surroundings),
          desktop_(desktop),
          config_(config),
          runtime_(runtime) {}
    Hotkeys(const Hotkeys&) = delete;
    Hotkeys& operator=(const Hotkeys&) = delete;

    // Registers every configured hotkey (the latest settings); each failure is logged and
    // the next entry tried. Skip: nothing is registered.
    boost::asio::awaitable<void> init(bool skip);
    // One shortcut for one function; the first error.
    boost::asio::awaitable<base::Status> register_hotkey(std::string key, std::string func);
    // Re-registers by difference against the list last applied; the first registration
    // failure ends it, and then the applied list stays the old one.
    boost::asio::awaitable<base::Status> update(std::vector<std::string> hotkeys);
    boost::asio::awaitable<base::Status> unregister(std::string key);
    base::Status unregister_all();
    // The list last applied by init or a successful update.
    std::vector<std::string> current();

    // The facility's handler of one registration (event-loop thread).
    void on_shortcut_event(HotkeyHandlerState& state, const Shortcut& shortcut,
                           ShortcutState event);
    // The press task: runs the function when hotkeys work everywhere, or the main window
    // is visible and focused.
    boost::asio::awaitable<void> execute_function(HotkeyFunction function);
    // Starts the function's task and returns at once.
    void spawn_function(HotkeyFunction function);
    // The task of one function, to its end (the action, then its notification).
    boost::asio::awaitable<void> run_function(HotkeyFunction function);
    Progress progress() const;

  private:
    boost::asio::awaitable<void> mode_task(const char* mode, const char* display);
    boost::asio::awaitable<void> reactivate_task();
    std::shared_ptr<const std::vector<std::string>> load_current() const;
    void store_current(std::vector<std::string> list);

    Facility& facility_;
    Surroundings& surroundings_;
    // Where the functions' notifications go.
    notify::desktop::Desktop& desktop_;
    ::config::config::Config& config_;
    base::Runtime& runtime_;
    // Readers take a snapshot; writers replace the whole list.
    std::atomic<std::shared_ptr<const std::vector<std::string>>> current_{
        std::make_shared<const std::vector<std::string>>()};
    std::atomic<std::uint64_t> decided_{0};
    std::atomic<std::uint64_t> started_{0};
    std::atomic<std::uint64_t> done_{0};
};

}  // namespace core::hotkey

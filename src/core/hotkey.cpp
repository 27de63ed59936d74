#include "core/hotkey.hpp"

#include <array>
#include <atomic>
#include <memory>

#include "base/runtime.hpp"
#include "config/announce.hpp"
#include "config/config.hpp"
#include "core/notify/desktop.hpp"
#include "logging/log.hpp"

namespace core::hotkey {

namespace asio = boost::asio;
namespace desktop = core::notify::desktop;

namespace {

constexpr std::array<std::string_view, 9> kNames = {
    "open_or_close_dashboard", "ruruv_mode_rule",     "ruruv_mode_global",
    "ruruv_mode_direct",       "toggle_system_proxy", "toggle_tun_mode",
    "entry_lightweight_mode",  "reactivate_profiles", "quit"};

}  // namespace

std::shared_ptr<const std::vector<std::string>> Hotkeys::load_current() const {
    return current_.load();
}

void Hotkeys::store_current(std::vector<std::string> list) {
    current_.store(std::make_shared<const std::vector<std::string>>(std::move(list)));
}

// Literals only: a text built inside co_await would meet the g++ 12 fault below.
asio::awaitable<void> Hotkeys::mode_task(const char* mode, const char* display) {
    std::string wanted = mode;
    co_await surroundings_.change_ruruv_mode(std::move(wanted));
    desktop::NotificationEvent event = desktop::RuruvModeChanged{display};
    co_await desktop_.notify_event(std::move(event));
}

asio::awaitable<void> Hotkeys::reactivate_task() {
    auto outcome = co_await surroundings_.enhance_profiles();
    if (!outcome) {
        const std::string message = outcome.error().message();
        TLOG_ERROR(Hotkey, "Failed to reactivate subscriptions via hotkey: {}", message);
        ::config::announce::notice_message("reactivate_profiles::error", message);
        co_return;
    }
    if (!outcome->is_valid()) {
        const std::string message = outcome->text();
        TLOG_WARN(Hotkey, "Hotkey profile reactivation failed validation: {}", message);
        ::config::announce::notice_message("reactivate_profiles::error", message);
        co_return;
    }
    ::config::announce::queue_refresh(::config::announce::RefreshKind::RuruvConfig);
    desktop::NotificationEvent event = desktop::ProfilesReactivated{};
    co_await desktop_.notify_event(std::move(event));
}

std::string_view name(HotkeyFunction function) {
    return kNames.at(static_cast<std::size_t>(function));
}

base::Result<HotkeyFunction> parse_hotkey_function(std::string_view text) {
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (kNames[i] == text) return static_cast<HotkeyFunction>(i);
    }
    return base::failf("invalid hotkey function: {}", text);
}

HotkeyEntry split_entry(std::string_view entry) {
    const auto comma = entry.find(',');
    if (comma == std::string_view::npos) return {std::string(entry), std::nullopt};
    std::string_view key = entry.substr(comma + 1);
    key = key.substr(0, key.find(','));
    return {std::string(entry.substr(0, comma)), std::string(key)};
}

HotkeySet collect_hotkey_set(const std::vector<std::string>& entries) {
    HotkeySet out;
    for (const auto& entry : entries) {
        auto [func, key] = split_entry(entry);
        if (!key) continue;
        out[std::move(*key)] = std::move(func);
    }
    return out;
}

HotkeyDiff diff_hotkey_sets(const HotkeySet& old_set, const HotkeySet& new_set) {
    HotkeyDiff diff;
    for (const auto& [key, func] : old_set) {
        auto it = new_set.find(key);
        if (it == new_set.end() || it->second != func) diff.remove.push_back(key);
    }
    for (const auto& [key, func] : new_set) {
        auto it = old_set.find(key);
        if (it == old_set.end() || it->second != func) diff.add.emplace_back(key, func);
    }
    return diff;
}

asio::awaitable<void> Hotkeys::init(bool skip) {
    if (skip) {
        TLOG_DEBUG(Hotkey, "skip register all hotkeys");
        co_return;
    }
    auto settings = (co_await config_.pelmar()).latest();
    TLOG_DEBUG(Hotkey, "Initializing global hotkeys: {}",
               settings->enable_global_hotkey.value_or(true));
    if (!settings->hotkeys) {
        TLOG_DEBUG(Hotkey, "No hotkeys configured");
        co_return;
    }
    const std::vector<std::string> list = *settings->hotkeys;
    TLOG_DEBUG(Hotkey, "Has {} hotkeys need to register", list.size());
    for (const auto& entry : list) {
        auto [func, key] = split_entry(entry);
        if (!key) {
            TLOG_ERROR(Hotkey, "Invalid hotkey configuration: `{}`:`{}`", "None", entry);
            continue;
        }
        TLOG_DEBUG(Hotkey, "Registering hotkey: {} -> {}", *key, func);
        if (auto st = co_await register_hotkey(*key, func); !st) {
            TLOG_ERROR(Hotkey, "Failed to register hotkey {} -> {}: {:#}", *key, func, st.error());
        } else {
            TLOG_DEBUG(Hotkey, "Successfully registered hotkey {} -> {}", *key, func);
        }
    }
    store_current(list);
}

asio::awaitable<base::Status> Hotkeys::register_hotkey(std::string key, std::string func) {
    auto function = parse_hotkey_function(func);
    if (!function) co_return base::fail(function.error());
    TLOG_DEBUG(Hotkey, "Attempting to register hotkey: {} for function: {}", key, name(*function));
    if (co_await facility_.is_registered(key)) {
        TLOG_DEBUG(Hotkey, "Hotkey {} was already registered, unregistering first", key);
        if (auto st = co_await facility_.unregister(key); !st) co_return st;
    }
    auto state = std::make_shared<HotkeyHandlerState>();
    state->is_quit = *function == HotkeyFunction::Quit;
    state->function = *function;
    Facility::Handler handler = [this, state](const Shortcut& shortcut, ShortcutState event) {
        on_shortcut_event(*state, shortcut, event);
    };
    if (auto st = co_await facility_.register_shortcut(key, std::move(handler)); !st) co_return st;
    TLOG_DEBUG(Hotkey, "Successfully registered hotkey {} for {}", key, name(*function));
    co_return base::Status{};
}

asio::awaitable<base::Status> Hotkeys::update(std::vector<std::string> hotkeys) {
    const HotkeySet old_set = collect_hotkey_set(*load_current());
    const HotkeySet new_set = collect_hotkey_set(hotkeys);
    const HotkeyDiff diff = diff_hotkey_sets(old_set, new_set);
    for (const auto& key : diff.remove) (void)co_await unregister(key);
    for (const auto& [key, func] : diff.add) {
        if (auto st = co_await register_hotkey(key, func); !st) co_return st;
    }
    store_current(std::move(hotkeys));
    co_return base::Status{};
}

asio::awaitable<base::Status> Hotkeys::unregister(std::string key) {
    auto st = co_await facility_.unregister(key);
    if (st) TLOG_DEBUG(Hotkey, "Unregister hotkey {}", key);
    co_return st;
}

base::Status Hotkeys::unregister_all() {
    return facility_.unregister_all();
}

std::vector<std::string> Hotkeys::current() {
    return *load_current();
}

void Hotkeys::on_shortcut_event(HotkeyHandlerState& state, const Shortcut& shortcut,
                                ShortcutState event) {
    if (event == ShortcutState::Released) {
        state.pressed.store(false);
        return;
    }
    if (state.pressed.exchange(true)) {
        TLOG_DEBUG(Hotkey, "Ignoring repeated hotkey press: {}", shortcut.diagnostic);
        return;
    }
    TLOG_DEBUG(Hotkey, "Hotkey pressed: {}", shortcut.diagnostic);
    if (shortcut.key_is_q && state.is_quit) {
        // Quit on Q only from a focused window: a stray Ctrl+Q elsewhere must not end it.
        auto window = surroundings_.main_window_now();
        if (window && window->focused) {
            TLOG_DEBUG(Hotkey, "Executing quit function");
            spawn_function(HotkeyFunction::Quit);
        }
        return;
    }
    runtime_.spawn(execute_function(state.function));
}

asio::awaitable<void> Hotkeys::execute_function(HotkeyFunction function) {
    TLOG_DEBUG(Hotkey, "Executing function directly");
    auto* global = co_await config_.records();
    const bool everywhere = global->pelmar.committed()->enable_global_hotkey.value_or(true);
    if (everywhere) {
        spawn_function(function);
    } else {
        auto window = co_await surroundings_.main_window();
        if (window && window->visible && window->focused) spawn_function(function);
    }
    ++decided_;
}

void Hotkeys::spawn_function(HotkeyFunction function) {
    ++started_;
    auto task = [](Hotkeys* self, HotkeyFunction f) -> asio::awaitable<void> {
        co_await self->run_function(f);
        ++self->done_;
    };
    runtime_.spawn(task(this, function));
}

Progress Hotkeys::progress() const {
    return {decided_.load(), started_.load(), done_.load()};
}

asio::awaitable<void> Hotkeys::run_function(HotkeyFunction function) {
    // The notification that ends the function, if any. Named before it is awaited: g++ 12
    // destroys a temporary built inside co_await twice.
    std::optional<desktop::NotificationEvent> notice;
    switch (function) {
        case HotkeyFunction::OpenOrCloseDashboard:
            co_await surroundings_.toggle_dashboard();
            notice = desktop::DashboardToggled{};
            break;
        case HotkeyFunction::RuruvModeRule:
            co_await mode_task("rule", "Rule");
            break;
        case HotkeyFunction::RuruvModeGlobal:
            co_await mode_task("global", "Global");
            break;
        case HotkeyFunction::RuruvModeDirect:
            co_await mode_task("direct", "Direct");
            break;
        case HotkeyFunction::ToggleSystemProxy:
            if (auto now = co_await surroundings_.toggle_system_proxy())
                notice = desktop::SystemProxyToggled{*now};
            break;
        case HotkeyFunction::ToggleTunMode: {
            const bool now = co_await surroundings_.toggle_tun_mode();
            notice = desktop::TunModeToggled{now};
            break;
        }
        case HotkeyFunction::EntryLightweightMode:
            co_await surroundings_.entry_lightweight_mode();
            notice = desktop::LightweightModeEntered{};
            break;
        case HotkeyFunction::ReactivateProfiles:
            co_await reactivate_task();
            break;
        case HotkeyFunction::Quit: {
            // Told before the quit begins.
            desktop::NotificationEvent quitting = desktop::AppQuit{};
            co_await desktop_.notify_event(std::move(quitting));
            co_await surroundings_.quit();
            break;
        }
    }
    if (notice) co_await desktop_.notify_event(std::move(*notice));
}

}  // namespace core::hotkey

#include "shell/portal_keys.hpp"

#include <gdk/gdk.h>

#include <vector>

#include "logging/log.hpp"

namespace shell {

std::string portal_trigger(const Accelerator& keys) {
    std::string out;
    const std::pair<unsigned, const char*> names[] = {{GDK_CONTROL_MASK, "CTRL"},
                                                      {GDK_MOD1_MASK, "ALT"},
                                                      {GDK_SHIFT_MASK, "SHIFT"},
                                                      {GDK_MOD4_MASK, "LOGO"}};
    for (const auto& [mask, name] : names)
        if ((keys.modifiers & mask) != 0) out.append(name).append("+");
    const char* key = gdk_keyval_name(keys.key);
    out.append(key != nullptr ? key : "");
    return out;
}

void PortalKeys::deliver(const std::string& id, bool pressed) {
    std::function<void(bool)> handler;
    {
        std::lock_guard lock(handlers_mutex_);
        auto it = handlers_.find(id);
        if (it == handlers_.end()) return;
        handler = it->second;
    }
    options_.post([handler = std::move(handler), pressed] { handler(pressed); });
}

base::Status PortalKeys::bind_all() {
    std::vector<platform::portal::Shortcut> set;
    for (const auto& [id, keys] : keys_)
        set.push_back({id, "Tarnwick: " + id, portal_trigger(keys)});
    auto bound = portal_->bind(set);
    if (!bound) return base::fail(bound.error());
    return {};
}

std::optional<base::Status> PortalKeys::grab(Accelerator keys, std::function<void(bool)> on_key) {
    std::lock_guard lock(mutex_);
    // Not the display's grab in its place: the main loop that would make it has ended.
    if (stop_->stopped()) return base::Status(base::fail("the application is ending"));
    if (!opened_) {
        opened_ = true;
        auto opened = platform::portal::GlobalShortcuts::open(
            [this](const std::string& id, bool pressed) { deliver(id, pressed); }, options_.portal);
        if (opened) {
            portal_ = std::move(*opened);
        } else {
            TLOG_INFO(Window, "global shortcuts portal unavailable: {}", opened.error());
        }
    }
    if (!portal_) return std::nullopt;
    const std::string id = accelerator_text(keys);
    if (keys_.contains(id)) return base::Status(base::fail("the shortcut is registered already"));
    keys_[id] = keys;
    {
        std::lock_guard h(handlers_mutex_);
        handlers_[id] = std::move(on_key);
    }
    if (auto st = bind_all(); !st) {
        keys_.erase(id);
        std::lock_guard h(handlers_mutex_);
        handlers_.erase(id);
        return st;
    }
    return base::Status{};
}

bool PortalKeys::release(Accelerator keys) {
    std::lock_guard lock(mutex_);
    if (!portal_) return false;
    const std::string id = accelerator_text(keys);
    if (keys_.erase(id) == 0) return false;
    {
        std::lock_guard h(handlers_mutex_);
        handlers_.erase(id);
    }
    if (auto st = bind_all(); !st)
        TLOG_WARN(Window, "the portal kept a released shortcut: {}", st.error());
    return true;
}

}  // namespace shell

// Global keys through the desktop's GlobalShortcuts portal: the grabs made so far, kept as
// the one set of shortcuts a portal session binds. Used where the session lets no program
// grab keys itself (Wayland).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "platform/shortcuts_portal.hpp"
#include "shell/desktop.hpp"

namespace shell {

// "CTRL+SHIFT+d": the portal's form of a key combination.
std::string portal_trigger(const Accelerator& keys);

class PortalKeys {
  public:
    // Where a shortcut's handler runs (the main thread); the portal's own thread hands it on.
    using Post = std::function<void(std::function<void()>)>;
    struct Options {
        Post post;
        platform::portal::GlobalShortcuts::Options portal;
    };
    explicit PortalKeys(Options options) : options_(std::move(options)) {
        options_.portal.stop = stop_;
    }

    // Blocking (the portal may ask the user). None when the session has no portal that
    // offers global shortcuts, so that the caller grabs another way; else the grab's outcome.
    std::optional<base::Status> grab(Accelerator keys, std::function<void(bool)> on_key);
    // Blocking; true when the portal held the combination.
    bool release(Accelerator keys);
    // The application ends: a grab or release still waiting for the portal returns at once,
    // and those to come fail. Does not block.
    void end() { stop_->now(); }

  private:
    void deliver(const std::string& id, bool pressed);
    base::Status bind_all();

    std::shared_ptr<platform::portal::Stop> stop_ = std::make_shared<platform::portal::Stop>();
    Options options_;
    std::mutex mutex_;
    bool opened_ = false;
    std::unique_ptr<platform::portal::GlobalShortcuts> portal_;
    std::map<std::string, Accelerator> keys_;  // by shortcut id
    // Read on the portal's thread too.
    std::mutex handlers_mutex_;
    std::map<std::string, std::function<void(bool)>> handlers_;
};

}  // namespace shell

// The notice handle the application builds first and hands to every part that sends the
// desktop shell's frontend events, with the application handle setup stores in it. Also the
// exiting flag, which silences frontend events once a quit, restart or session end has begun.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/announce.hpp"
#include "core/notify/notification.hpp"

namespace base {
class Runtime;
}

namespace core::notify::handle {

struct FrontendEvent {
    std::string name;
    nlohmann::ordered_json payload;
};

// The window every frontend event goes to.
inline constexpr std::string_view kMainWindow = "main";

// The running desktop shell as this layer reaches it; the composition root implements it
// over the application it built.
class AppHandle {
  public:
    virtual ~AppHandle() = default;
    // A frontend event to the pages of one window.
    virtual void emit_to(std::string_view window, std::string_view event,
                         const nlohmann::ordered_json& payload) = 0;
};

// The notice handle: the application handle once setup stored it, the exiting flag, the
// refresh announcements waiting for their quiet period and the pending failures.
class Handle {
  public:
    // The quiet periods of the refresh announcements run on `runtime`.
    explicit Handle(base::Runtime& runtime);
    ~Handle();
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    // False when a handle was stored before; the first one stays. The handle must live
    // as long as this object uses it.
    bool set_app_handle(AppHandle& app);
    // Ends the process with "App handle not initialized" when setup has not stored one.
    AppHandle& app();
    AppHandle* try_app();

    // Dropped while exiting; otherwise emitted to the window "main" (nowhere before setup).
    void send_event(FrontendEvent event);

    bool is_exiting() const;
    void set_exiting(bool exiting);

    // Records the kind; the first request of a quiet period starts one task that waits
    // 20 ms and then sends each recorded kind once.
    void queue_refresh(config::announce::RefreshKind kind);
    // "pelmar://notice-message" with [status, message].
    void notice_message(std::string_view status, std::string message);

    notification::PendingFailures& failures() { return failures_; }

  private:
    struct Refreshes;

    base::Runtime& runtime_;
    std::atomic<AppHandle*> app_{nullptr};
    std::atomic<bool> exiting_{false};
    // Shared with the task that sends them, which may outlive this object.
    std::shared_ptr<Refreshes> refreshes_;
    notification::PendingFailures failures_;
};

}  // namespace core::notify::handle

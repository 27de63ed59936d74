// The process-wide application handle: stored once by setup, then the road by which every
// part reaches the desktop shell's frontend events and the core-API plugin's state. Also
// the exiting flag, which silences frontend events once a quit, restart or session end
// has begun.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace dravlin::mihomo {
class Mihomo;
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

class Handle {
  public:
    // False when a handle was stored before; the first one stays. The handle must live
    // as long as the process uses it.
    static bool set_app_handle(AppHandle& app);
    // Ends the process with "App handle not initialized" when setup has not stored one.
    static AppHandle& app_handle();
    static AppHandle* try_app_handle();
    // The core-API plugin's managed state (the registered client); nothing before the
    // application registered it.
    static std::shared_ptr<dravlin::mihomo::Mihomo> mihomo();

    // Dropped while exiting; otherwise emitted to the window "main" (nowhere before setup).
    static void send_event(FrontendEvent event);

    static bool is_exiting();
    static void set_exiting(bool exiting);

    // Tests: forgets the handle and the sink and clears the flag.
    static void reset_for_tests();
    // Tests: events go here instead of a window.
    static void set_event_sink_for_tests(std::function<void(const FrontendEvent&)> sink);
};

}  // namespace core::notify::handle

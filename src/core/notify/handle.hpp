// The process-wide application handle: stored once by setup, then the road by which every
// part reaches windows, managed state and frontend events. Also the exiting flag, which
// silences frontend events once a quit, restart or session end has begun.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace shell {
class App;
}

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

class Handle {
public:
    // False when a handle was stored before; the first one stays.
    static bool set_app_handle(shell::App& app);
    // Ends the process with "App handle not initialized" when setup has not stored one.
    static shell::App& app_handle();
    static shell::App* try_app_handle();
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

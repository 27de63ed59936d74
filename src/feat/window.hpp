// Leaving the application: the interactive clean-up of quit and restart, the bounded
// clean-up at session end, and quit itself.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"

namespace feat::window {

struct CleanupOutcome {
    std::string text;
    bool all_cleanup_successful = false;
    bool core_stopped = false;
};

// The session may already be going away: the core gets this long to stop.
inline constexpr std::chrono::seconds kSessionCoreStopLimit{2};

// Sets the exiting flag, saves pending drafts and stops the core; clears the flag again
// when the core did not stop, so the application keeps working.
boost::asio::awaitable<CleanupOutcome> interactive_cleanup();
// Best effort, never fails; the core stop is abandoned after kSessionCoreStopLimit.
boost::asio::awaitable<CleanupOutcome> session_ending_cleanup();
// Clean-up, then an exit request with 0 (all clean) or 1.
boost::asio::awaitable<void> quit();

// What leaving touches elsewhere; unset members use the application's own.
struct Env {
    std::function<boost::asio::awaitable<base::Status>()> stop_core;
    std::function<boost::asio::awaitable<void>()> save_drafts;
    std::function<void()> stop_server;
    // Hands the exit request to the desktop shell; false when there is none to take it.
    std::function<bool(int code)> request_exit;
    // Ends the process at once.
    std::function<void(int code)> exit_now;
};
void set_env(Env env);

}  // namespace feat::window

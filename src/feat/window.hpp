// Leaving the application: the interactive clean-up of quit and restart, the bounded
// clean-up at session end, and quit itself.
#pragma once

#include <chrono>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/seam.hpp"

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

// What leaving touches elsewhere: the application's exiting flag, the core, the pending
// drafts, the local server, and the desktop shell that ends its loop or starts the program
// again. The application implements it.
class Mediator {
  public:
    virtual ~Mediator() = default;
    virtual void set_exiting(bool exiting) = 0;
    virtual boost::asio::awaitable<base::Status> stop_core() = 0;
    virtual boost::asio::awaitable<void> save_drafts() = 0;
    virtual void stop_server() = 0;
    // Hands the exit request to the desktop shell; false when there is none to take it.
    virtual bool request_exit(int code) = 0;
    // Asks the desktop shell to end its loop and start the program again.
    virtual void request_restart() = 0;
    // Ends the process at once.
    virtual void exit_now(int code) = 0;
};
extern base::Seam<Mediator> mediator;

}  // namespace feat::window

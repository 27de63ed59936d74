// The sidecar launcher: runs an executable shipped beside the application as a child
// process, hands its output and its end over as events, and kills it.
//
// Children end with the application, as an orderly stop ends them: SIGTERM, then SIGKILL
// once kExitGrace has passed. Each child leads its own process group and asks the kernel for
// SIGTERM when its parent goes away, so a core undoes its routes even when the application
// is killed; the death signal follows the thread that forked, so every fork happens on one
// launcher thread that lives as long as the process. A small guardian process, forked from
// that thread before the first child, kills the groups still there kExitGrace after the
// application went. A normal exit asks every group still alive to end, waits as long, and
// kills the rest.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"

namespace platform::sidecar {

namespace fs = std::filesystem;

struct Command {
    std::string name;
    fs::path program;
    std::vector<std::string> args;
    // Added to (or replacing in) the inherited environment.
    std::vector<std::pair<std::string, std::string>> env;
};

// The directory sidecar executables are looked up in, read once by whoever builds the
// components that run them; else why it could not be read.
using SearchDir = base::Result<fs::path>;
// The running executable's directory.
SearchDir executable_dir();

// The command for the executable `name` in `dir`; it must exist and be executable. Names
// with a path separator are refused.
base::Result<Command> command_for(const SearchDir& dir, std::string_view name);

struct Event {
    enum class Kind { Stdout, Stderr, Error, Terminated };
    Kind kind = Kind::Stdout;
    std::string bytes;  // output bytes, or the launcher's error text
    std::optional<int> code;
    std::optional<int> signal;
};

// The output and the end of one child, in order; one consumer.
class EventReceiver {
  public:
    struct State;
    explicit EventReceiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
    // The next event; nothing once the child has ended and every event was taken.
    boost::asio::awaitable<std::optional<Event>> next();

  private:
    std::shared_ptr<State> state_;
};

class Child {
  public:
    struct State;
    explicit Child(std::shared_ptr<State> state) : state_(std::move(state)) {}
    pid_t pid() const;
    // Kills the child's whole process group and waits (briefly) until it is reaped.
    base::Status kill();
    // Asks the child's whole process group to end (SIGTERM) and returns at once; false once
    // the child was reaped, when its group id may belong to another process.
    base::Result<bool> terminate();
    // SIGTERM to the whole group, then, with the child still there once `grace` has passed
    // (on the real clock: this may run after the runtime has gone), kill().
    base::Status end(std::chrono::nanoseconds grace);
    bool reaped() const;

  private:
    std::shared_ptr<State> state_;
};

struct Spawned {
    std::shared_ptr<Child> child;
    std::shared_ptr<EventReceiver> events;
};

base::Result<Spawned> spawn(const Command& command);

struct Output {
    std::string out;
    std::string err;
    std::optional<int> code;  // none when a signal ended it
};

// Runs the command to its end and collects everything it wrote. A child still running
// when `limit` has passed (on the clock seam) is killed and the run fails.
boost::asio::awaitable<base::Result<Output>> run_to_end(Command command,
                                                        std::chrono::nanoseconds limit);

inline constexpr std::chrono::seconds kExitGrace{3};

// At normal exit the two run one after the other, with kExitGrace.
// SIGTERM to every child group still alive.
void terminate_all_children();
// Up to `grace` for every child to be reaped, then SIGKILL to the groups still alive.
void kill_children_after(std::chrono::nanoseconds grace);

// Before the process image is replaced in place: the new image knows none of this one's
// children and would never reap them. The groups and the guardian end as at exit, then
// every other child (SIGTERM, kExitGrace, SIGKILL); all are reaped.
void end_children_before_exec();

}  // namespace platform::sidecar

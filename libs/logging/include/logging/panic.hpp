// The last record of a dying process, which then ends as it would have: an uncaught
// exception is logged and both log files flushed; a fatal signal's line is written straight
// to the application log file (lines the writer still buffers are lost with the process).
#pragma once

#include <chrono>
#include <cstdint>
#include <source_location>
#include <stdexcept>
#include <string>
#include <variant>

namespace logging {

struct PanicInfo {
    // A static text, an owned text, or anything else.
    std::variant<std::monostate, const char*, std::string> payload;
    std::string file;
    std::uint32_t line = 0;
};

void panic_hook(const PanicInfo& info);
// Replaces the terminate handler and the fatal-signal handlers outright.
void install_panic_hook();
// The pause after the flush that lets the writer finish (100 ms).
void set_panic_pause(std::chrono::milliseconds pause);

// An unrecoverable fault that knows where it was raised.
class Panic : public std::runtime_error {
  public:
    explicit Panic(const std::string& message,
                   std::source_location where = std::source_location::current())
        : std::runtime_error(message), where_(where) {}
    const std::source_location& where() const { return where_; }

  private:
    std::source_location where_;
};

}  // namespace logging

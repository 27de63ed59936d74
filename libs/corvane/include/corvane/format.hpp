// The three line layouts: application file line, core output file line, console line.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "corvane/record.hpp"

namespace corvane {

// The shared "[date time] " prefix. The cache lock stays held while the guard lives, so
// a caller keeps it until its whole line is in its buffer.
class TimePrefix {
  public:
    TimePrefix(std::unique_lock<std::mutex> lock, std::string_view text)
        : lock_(std::move(lock)), text_(text) {}
    std::string_view text() const { return text_; }

  private:
    std::unique_lock<std::mutex> lock_;
    std::string_view text_;
};
TimePrefix line_time_prefix();

// A line format appends one line (without its ending) to `out`.
using LineFormat = base::Status (*)(std::string& out, const Record& record);

base::Status format_app_line(std::string& out, const Record& record);
base::Status format_core_line(std::string& out, const Record& record);
// The console line without its line feed.
base::Status format_console_line(std::string& out, const Record& record);

// Local time of `t` formatted with a strftime pattern.
std::string format_local(std::chrono::system_clock::time_point t, const char* pattern);

}  // namespace corvane

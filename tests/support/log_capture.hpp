// The records a test causes, as the console shows them. The first capture of a test
// process sets the log pipeline up at debug level with its console going to a private
// file; so only test executables that set logging up nowhere else may use it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tw_test {

class LogCapture {
  public:
    // Starts at the current end: earlier records are not seen.
    LogCapture();
    // The console lines written since the start.
    std::string text() const;
    bool contains(std::string_view needle) const {
        return text().find(needle) != std::string::npos;
    }
    // How often `needle` occurs since the start.
    std::size_t count(std::string_view needle) const;
    // The rest of the line after the last `prefix`; empty when there is none.
    std::string after_last(std::string_view prefix) const {
        const std::string all = text();
        const auto at = all.rfind(prefix);
        if (at == std::string::npos) return {};
        const auto from = at + prefix.size();
        return all.substr(from, all.find('\n', from) - from);
    }

  private:
    std::size_t start_ = 0;
};

}  // namespace tw_test

// The process-wide subscriber (filter, console output, file sink), the bridge from the
// leveled front-end, and set-up.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "corvane/facade.hpp"
#include "corvane/fields.hpp"
#include "corvane/filter.hpp"
#include "corvane/sink.hpp"

namespace corvane {

class ConsoleOutput {
  public:
    explicit ConsoleOutput(int fd) : fd_(fd) {}
    // One line per event, written whole; failures are dropped silently.
    void on_event(const Event& event);

  private:
    int fd_;
};

struct PipelineHandles {
    std::optional<WriterHandle> writer;
    FilterHandle filter;
};

struct InitOptions {
    int console_fd = 1;
};

base::Result<PipelineHandles> init(std::optional<FileWriterSettings> settings, Level default_level,
                                   InitOptions options = {});

// Hands one event to the installed subscriber (nothing happens before set-up).
void dispatch(const Event& event);
bool event_enabled(Level level, std::string_view target);

}  // namespace corvane

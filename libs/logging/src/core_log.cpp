#include "logging/core_log.hpp"

#include <array>
#include <shared_mutex>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "pipeline_state.hpp"

namespace logging {

namespace {
// A ring sized once, so pushing never allocates room.
struct CoreLogBuffer {
    std::shared_mutex mu;
    std::array<std::string, kCoreLogCapacity> lines;
    std::size_t head = 0;  // oldest
    std::size_t count = 0;
};
CoreLogBuffer& buffer() {
    static CoreLogBuffer* b = new CoreLogBuffer();
    return *b;
}
}  // namespace

void SidecarLogWriter::write(Level level, std::string_view text) {
    auto& p = detail::pipeline();
    std::shared_lock lock(p.sidecar_mu);
    if (!p.sidecar) return;
    corvane::Record r;
    r.level = level;
    r.target = "sidecar";
    r.text = text;
    p.sidecar->write(r);
}

void push_core_log(std::string text) {
    auto& b = buffer();
    std::unique_lock lock(b.mu);
    if (b.count == kCoreLogCapacity) {
        b.lines[b.head] = std::move(text);
        b.head = (b.head + 1) % kCoreLogCapacity;
        return;
    }
    b.lines[(b.head + b.count) % kCoreLogCapacity] = std::move(text);
    ++b.count;
}

void clear_core_logs() {
    auto& b = buffer();
    std::unique_lock lock(b.mu);
    for (auto& l : b.lines) std::string().swap(l);
    b.head = 0;
    b.count = 0;
}

std::vector<std::string> core_logs_snapshot() {
    auto& b = buffer();
    std::shared_lock lock(b.mu);
    std::vector<std::string> out;
    out.reserve(b.count);
    for (std::size_t i = 0; i < b.count; ++i)
        out.push_back(b.lines[(b.head + i) % kCoreLogCapacity]);
    return out;
}

void on_core_output(std::string_view bytes) {
    std::string text = base::utf8::lossy(bytes);
    SidecarLogWriter::write(Level::Error, text);
    push_core_log(std::move(text));
}

void on_core_terminated(std::optional<int> exit_code, std::optional<int> signal) {
    std::string text = exit_code ? fmt::format("Process terminated with code: {}", *exit_code)
                       : signal  ? fmt::format("Process terminated by signal: {}", *signal)
                                 : std::string("Process terminated");
    SidecarLogWriter::write(Level::Info, text);
    clear_core_logs();
}

}  // namespace logging

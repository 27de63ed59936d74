#include "corvane/format.hpp"

#include <ctime>
#include <optional>

#include <fmt/format.h>

#include "corvane/clock.hpp"
#include "corvane/thread_name.hpp"

namespace corvane {

namespace {
struct PrefixCache {
    std::mutex mu;
    std::optional<std::int64_t> key;
    std::string text;
};
// Never destroyed: the detached writer thread formats lines until the process is gone,
// after static destructors have run.
PrefixCache& prefix_cache() {
    static PrefixCache& cache = *new PrefixCache;
    return cache;
}

std::tm local_tm(std::chrono::system_clock::time_point t) {
    std::time_t secs =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
    std::tm tm{};
    localtime_r(&secs, &tm);
    return tm;
}

int millis_of(std::chrono::system_clock::time_point t) {
    auto ms = std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
    return static_cast<int>(((ms % 1000) + 1000) % 1000);
}

void append_pattern(std::string& out, const std::tm& tm, const char* pattern) {
    char buf[128];
    std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
    out.append(buf, n);
}
}  // namespace

std::string format_local(std::chrono::system_clock::time_point t, const char* pattern) {
    std::string out;
    append_pattern(out, local_tm(t), pattern);
    return out;
}

TimePrefix line_time_prefix() {
    auto now = wall_now();
    std::int64_t key =
        std::chrono::floor<std::chrono::milliseconds>(now.time_since_epoch()).count();
    auto& c = prefix_cache();
    std::unique_lock lock(c.mu);
    if (c.key != key) {
        // The time is read again so the text is the moment of formatting.
        auto at = wall_now();
        c.text.clear();
        c.text += '[';
        append_pattern(c.text, local_tm(at), "%Y-%m-%d %H:%M:%S");
        fmt::format_to(std::back_inserter(c.text), ".{:03}] ", millis_of(at));
        c.key = key;
    }
    std::string_view text = c.text;
    return TimePrefix(std::move(lock), text);
}

base::Status format_app_line(std::string& out, const Record& record) {
    auto prefix = line_time_prefix();
    out += prefix.text();
    out += level_upper(record.level);
    out += ' ';
    out += record.text;
    return {};
}

base::Status format_core_line(std::string& out, const Record& record) {
    auto prefix = line_time_prefix();
    out += prefix.text();
    out += record.text;
    return {};
}

base::Status format_console_line(std::string& out, const Record& record) {
    auto now = wall_now();
    append_pattern(out, local_tm(now), "%H:%M:%S");
    fmt::format_to(std::back_inserter(out), ".{:03} {:<5} {}:{} T{{{}}} ", millis_of(now),
                   level_upper(record.level), record.file.empty() ? "<unnamed>" : record.file,
                   record.line.value_or(0), current_thread_name());
    out += record.text;
    return {};
}

}  // namespace corvane

#include "corvane/subscriber.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "corvane/format.hpp"

namespace corvane {

namespace {
struct Subscriber {
    std::shared_ptr<FilterHolder> filter;
    ConsoleOutput console;
    std::optional<FileSink> sink;
};

// Installed once and kept for the life of the process.
std::atomic<Subscriber*> g_subscriber{nullptr};
std::atomic<bool> g_logger_set{false};

void on_filter_replaced(Level max) {
    facade::max_level.store(static_cast<std::uint8_t>(max), std::memory_order_relaxed);
}

std::mutex& stdout_mu() {
    static std::mutex mu;
    return mu;
}

// A line logged after the thread's own buffer is destroyed (from a destructor run at the
// thread's or the process's end) formats into one of its own instead.
thread_local bool t_line_buffer_gone = false;
struct LineBuffer {
    std::string text;
    ~LineBuffer() { t_line_buffer_gone = true; }
};
thread_local LineBuffer t_line_buffer;
}  // namespace

namespace facade {

std::atomic<std::uint8_t> max_level{0};

bool enabled(Level level, std::string_view target) {
    return event_enabled(level, target);
}

void log(const LogRecord& record) {
    Field fields[5] = {
        {"message", FieldValue::of_formatted(record.message)},
        {"log.target", FieldValue::of_text(record.target)},
        {"log.module_path", FieldValue::of_text(record.module_path)},
        {"log.file", FieldValue::of_text(record.file)},
        {"log.line", FieldValue::of_unsigned(record.line)},
    };
    Event e;
    e.level = record.level;
    e.target = record.target;
    e.fields = fields;
    dispatch(e);
}

}  // namespace facade

void ConsoleOutput::on_event(const Event& event) {
    std::string spare;
    std::string& buf = t_line_buffer_gone ? spare : t_line_buffer.text;
    buf.clear();
    FieldCollector c(true);
    c.record_all(event.fields);
    Record r;
    r.level = event.level;
    if (c.text()) r.text = *c.text();
    r.file = c.file() ? std::string_view(*c.file()) : event.file;
    r.line = c.line() ? c.line() : event.line;
    r.module_path = c.module_path() ? std::string_view(*c.module_path()) : event.module_path;
    r.target = c.target() ? c.target()->view() : event.target;
    if (!format_console_line(buf, r)) return;
    buf += '\n';
    std::lock_guard lock(stdout_mu());
    std::string_view rest = buf;
    while (!rest.empty()) {
        ssize_t n = ::write(fd_, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

bool event_enabled(Level level, std::string_view target) {
    Subscriber* s = g_subscriber.load(std::memory_order_acquire);
    return s && s->filter->enabled(level, target);
}

void dispatch(const Event& event) {
    Subscriber* s = g_subscriber.load(std::memory_order_acquire);
    if (!s || !s->filter->enabled(event.level, event.target)) return;
    s->console.on_event(event);
    if (s->sink) s->sink->on_event(event);
}

base::Result<PipelineHandles> init(std::optional<FileWriterSettings> settings, Level default_level,
                                   InitOptions options) {
    constexpr const char* kSubscriberSet =
        "global tracing subscriber already set: a global default trace dispatcher has already been "
        "set";
    // Checked before any file is touched: a second set-up must not rotate the first
    // pipeline's current file away from under it.
    if (g_subscriber.load(std::memory_order_acquire)) return base::fail(kSubscriberSet);

    Level level = default_level;
    auto overrides = std::make_shared<Overrides>();
    if (const char* raw = std::getenv(kFilterEnvVar); raw && base::utf8::is_valid(raw)) {
        std::string_view value(raw);
        *overrides = parse_env_directives(value);
        std::string_view trimmed = base::text::trim_unicode(value);
        if (trimmed.find_first_of(",=") == std::string_view::npos)
            if (auto l = parse_level_name(trimmed)) level = *l;
    }
    auto holder = std::make_shared<FilterHolder>(build_filter(level, *overrides));
    holder->on_replace = &on_filter_replaced;

    PipelineHandles handles;
    handles.filter = FilterHandle{holder, overrides};
    std::optional<FileSink> sink;
    if (settings) {
        auto writer = RollingFileWriter::create(std::move(*settings));
        if (!writer) return base::fail(writer.error().message());
        auto [tx, rx] = make_channel<WriterMessage>(kWriterQueueCapacity);
        if (auto st = spawn_writer(std::move(rx), std::move(*writer)); !st)
            return std::unexpected(st.error());
        handles.writer = WriterHandle{tx};
        sink.emplace(std::move(tx));
    }

    auto* sub = new Subscriber{holder, ConsoleOutput(options.console_fd), std::move(sink)};
    Subscriber* expected = nullptr;
    if (!g_subscriber.compare_exchange_strong(expected, sub, std::memory_order_acq_rel)) {
        delete sub;
        return base::fail(kSubscriberSet);
    }
    if (g_logger_set.exchange(true))
        return base::fail(
            "global log logger already set: attempted to set a logger after the logging system "
            "was already initialized");
    on_filter_replaced(holder->filter.max_level());
    return handles;
}

}  // namespace corvane

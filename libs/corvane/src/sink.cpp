#include "corvane/sink.hpp"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <system_error>

#include <fmt/format.h>

#include "corvane/clock.hpp"
#include "corvane/thread_name.hpp"

namespace corvane {

namespace {
std::atomic<FaultReporter> g_fault_reporter{nullptr};

void writer_failed(std::string_view what) {
    std::string line = fmt::format("corvane: log writer thread failed: {}\n", what);
    std::fwrite(line.data(), 1, line.size(), stderr);
    if (auto report = g_fault_reporter.load()) report(what);
}
}  // namespace

void set_writer_fault_reporter(FaultReporter reporter) {
    g_fault_reporter.store(reporter);
}

void write_record(WriterMessage& message, RollingFileWriter& writer) {
    if (auto* w = std::get_if<Write>(&message)) {
        Record r;
        r.level = static_cast<Level>(w->level);
        r.target = w->target.view();
        r.text = w->text;
        writer.write(r);
    } else if (auto* f = std::get_if<Flush>(&message)) {
        (void)writer.flush();
        f->ack.try_put(Ack{});
    } else if (auto* rs = std::get_if<Reset>(&message)) {
        auto st = writer.reset(std::move(rs->settings));
        rs->reply.try_put(st ? ResetReply{} : ResetReply{st.error().message()});
    }
}

void writer_loop(Receiver<WriterMessage> rx, std::unique_ptr<RollingFileWriter> writer) {
    try {
        while (auto msg = rx.take()) {
            write_record(*msg, *writer);
            while (auto more = rx.try_take()) write_record(*more, *writer);
        }
    } catch (const std::exception& e) {
        writer_failed(e.what());
    } catch (...) {
        writer_failed("Unknown panic payload");
    }
    // Closing the queue first makes every later request fail at once instead of waiting.
    rx.close();
    writer->shutdown();
}

base::Status spawn_writer(Receiver<WriterMessage> rx, std::unique_ptr<RollingFileWriter> writer) {
    try {
        std::thread t([rx = std::move(rx), writer = std::move(writer)]() mutable {
            set_thread_name(kWriterThreadName);
            writer_loop(std::move(rx), std::move(writer));
        });
        // Named from here too, so the name is in place by the time set-up returns.
        pthread_setname_np(t.native_handle(), kWriterThreadName);
        t.detach();
    } catch (const std::system_error& e) {
        return base::fail(e.code().message());
    }
    return {};
}

std::optional<WriterMessage> send_control(Sender<WriterMessage>& tx, WriterMessage message) {
    auto t = timing();
    auto deadline = std::chrono::steady_clock::now() + t.put_deadline;
    while (true) {
        switch (tx.try_put(message)) {
            case PutResult::Ok:
                return std::nullopt;
            case PutResult::Closed:
                return message;
            case PutResult::Full:
                break;
        }
        if (std::chrono::steady_clock::now() + t.put_retry >= deadline) return message;
        std::this_thread::sleep_for(t.put_retry);
    }
}

bool flush(WriterHandle& handle) {
    auto [ack_tx, ack_rx] = make_channel<Ack>(1);
    if (send_control(handle.sender, Flush{std::move(ack_tx)})) return false;
    auto deadline = std::chrono::steady_clock::now() + timing().reply_wait;
    return ack_rx.take_until(deadline).has_value();
}

base::Status reset_writer(WriterHandle& handle, FileWriterSettings settings) {
    auto [reply_tx, reply_rx] = make_channel<ResetReply>(1);
    if (send_control(handle.sender, Reset{std::move(settings), std::move(reply_tx)}))
        return base::fail("log writer channel unavailable for reset");
    auto deadline = std::chrono::steady_clock::now() + timing().reply_wait;
    auto reply = reply_rx.take_until(deadline);
    if (!reply) return base::fail("timed out waiting for log writer reset");
    if (*reply) return base::fail(**reply);
    return {};
}

void FileSink::on_event(const Event& event) {
    FieldCollector c(false);
    c.record_all(event.fields);
    Write w;
    w.level = static_cast<std::uint8_t>(event.level);
    w.text = c.take_text();
    if (c.target())
        w.target = *c.target();
    else
        w.target.assign(event.target);
    WriterMessage msg(std::move(w));
    tx_.try_put(msg);
}

}  // namespace corvane

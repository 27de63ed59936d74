// The application log's road: admitted events are queued for the writer thread, which
// alone writes the file. Flush and settings resets travel in the same queue.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "base/error.hpp"
#include "corvane/channel.hpp"
#include "corvane/fields.hpp"
#include "corvane/rolling.hpp"
#include "corvane/text.hpp"

namespace corvane {

inline constexpr std::size_t kWriterQueueCapacity = 1024;
inline constexpr const char* kWriterThreadName = "corvane-writer";

struct Ack {};
using ResetReply = std::optional<std::string>;  // nothing: success; else the error text

struct Write {
    std::uint8_t level = 3;
    std::string text;
    ShortText target;
};
struct Flush {
    Sender<Ack> ack;
};
struct Reset {
    FileWriterSettings settings;
    Sender<ResetReply> reply;
};
using WriterMessage = std::variant<Write, Flush, Reset>;

struct WriterHandle {
    Sender<WriterMessage> sender;
};

// Told, on the writer thread, when that thread dies of an exception; the program's panic
// hook goes here.
using FaultReporter = void (*)(std::string_view message);
void set_writer_fault_reporter(FaultReporter reporter);

void write_record(WriterMessage& message, RollingFileWriter& writer);
void writer_loop(Receiver<WriterMessage> rx, std::unique_ptr<RollingFileWriter> writer);
// Starts the detached writer thread; fails with the operating system's text.
base::Status spawn_writer(Receiver<WriterMessage> rx, std::unique_ptr<RollingFileWriter> writer);

// Queues a control message, retrying a full queue until the put deadline. On failure the
// message comes back.
std::optional<WriterMessage> send_control(Sender<WriterMessage>& tx, WriterMessage message);
bool flush(WriterHandle& handle);
base::Status reset_writer(WriterHandle& handle, FileWriterSettings settings);

class FileSink {
  public:
    explicit FileSink(Sender<WriterMessage> tx) : tx_(std::move(tx)) {}
    // Never waits: a full or closed queue drops the record.
    void on_event(const Event& event);

  private:
    Sender<WriterMessage> tx_;
};

}  // namespace corvane

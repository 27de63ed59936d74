// A file writer that rotates by size, keeps a number of time-stamped old files, buffers
// its output and writes the buffer out from its own timer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/error.hpp"
#include "corvane/clock.hpp"
#include "corvane/format.hpp"
#include "corvane/level.hpp"
#include "corvane/record.hpp"

namespace corvane {

struct FileWriterSettings {
    std::filesystem::path directory;
    std::string base_name;  // may be empty
    std::string current_infix = "latest";
    std::string suffix = "log";
    std::uint64_t max_bytes = 128 * 1024;
    std::string rotated_pattern = "%Y-%m-%d_%H-%M-%S";
    std::uint64_t max_files = 8;
    Level max_level = Level::Trace;
    std::size_t buffer_size = 64 * 1024;
    std::chrono::milliseconds flush_interval{500};
    std::string line_ending = "\n";
    LineFormat format = &format_app_line;

    // base, "_" when base is not empty, infix, ".", suffix
    std::string file_name(std::string_view infix) const;
    std::filesystem::path current_path() const { return directory / file_name(current_infix); }
};

class RollingFileWriter {
  public:
    // Opens the current file; one left by an earlier run is first moved to a rotated name.
    static base::Result<std::unique_ptr<RollingFileWriter>> create(FileWriterSettings settings);
    ~RollingFileWriter();
    RollingFileWriter(const RollingFileWriter&) = delete;
    RollingFileWriter& operator=(const RollingFileWriter&) = delete;

    // Formats and buffers one line, rotating first when it would pass the size limit.
    // Failures are reported on standard error and the line is lost.
    void write(const Record& record);
    base::Status flush();
    // In place; on failure the previous settings stay in force.
    base::Status reset(FileWriterSettings settings);
    // Stops the timer and writes out the buffer. Idempotent.
    void shutdown();

    std::filesystem::path current_path() const;

  private:
    explicit RollingFileWriter(FileWriterSettings settings);
    base::Status open_current(const FileWriterSettings& s);  // needs mu_
    base::Status write_out();                                // needs mu_
    void rotate();                                           // needs mu_
    void remove_old_files();                                 // needs mu_
    void timer_loop();

    mutable std::mutex mu_;
    FileWriterSettings settings_;
    int fd_ = -1;
    std::uint64_t size_ = 0;  // bytes of the current file, buffered ones included
    WallTime started_{};
    std::string buf_;
    std::string line_;
    bool stopping_ = false;
    std::condition_variable timer_cv_;
    std::thread timer_;
};

}  // namespace corvane

#include "corvane/rolling.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "corvane/clock.hpp"
#include "corvane/thread_name.hpp"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// Logs quote addresses and settings: the directories made for them are the user's alone.
void make_private_dirs(const fs::path& dir, std::error_code& ec) {
    struct stat st {};
    if (dir.empty() || ::stat(dir.c_str(), &st) == 0) return;
    if (dir.parent_path() != dir) make_private_dirs(dir.parent_path(), ec);
    if (ec) return;
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        ec = std::error_code(errno, std::generic_category());
}
void report(std::string_view what) {
    std::string line = fmt::format("corvane: {}\n", what);
    std::fwrite(line.data(), 1, line.size(), stderr);
}

base::Status write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return base::fail(std::strerror(errno));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// A rotated name's stamp has the pattern's shape: digits where a formatted sample has
// digits, the same separators elsewhere, optionally followed by a restart counter.
bool is_rotated_infix(std::string_view infix, const std::string& shape) {
    std::string_view stamp = infix.substr(0, shape.size());
    if (stamp.size() != shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        bool digit = shape[i] >= '0' && shape[i] <= '9';
        bool is_digit = stamp[i] >= '0' && stamp[i] <= '9';
        if (digit ? !is_digit : stamp[i] != shape[i]) return false;
    }
    std::string_view rest = infix.substr(shape.size());
    if (rest.empty()) return true;
    if (!rest.starts_with(".restart-")) return false;
    rest.remove_prefix(9);
    return !rest.empty() &&
           std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
}
// The name for a file rotated with `stamp`. Within one stamp the counter continues past
// the highest in use: reusing a name freed by the clean-up would sort the newest file
// among the oldest.
fs::path rotated_target(const FileWriterSettings& s, const std::string& stamp) {
    std::string plain = s.file_name(stamp);
    std::string head = s.file_name(stamp + ".restart-");
    head.resize(head.size() - s.suffix.size() - 1);
    std::string tail = "." + s.suffix;
    bool any = false;
    int highest = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(s.directory, ec)) {
        std::string name = entry.path().filename().string();
        if (name == plain) {
            any = true;
        } else if (name.starts_with(head) && name.ends_with(tail) &&
                   name.size() > head.size() + tail.size()) {
            std::string_view digits(name);
            digits = digits.substr(head.size(), name.size() - head.size() - tail.size());
            if (!std::all_of(digits.begin(), digits.end(),
                             [](char c) { return c >= '0' && c <= '9'; }))
                continue;
            any = true;
            highest = std::max(highest, std::stoi(std::string(digits)));
        }
    }
    if (!any) return s.directory / plain;
    return s.directory / s.file_name(fmt::format("{}.restart-{:04}", stamp, highest + 1));
}
}  // namespace

std::string FileWriterSettings::file_name(std::string_view infix) const {
    std::string name = base_name;
    if (!name.empty()) name += '_';
    name += infix;
    name += '.';
    name += suffix;
    return name;
}

RollingFileWriter::RollingFileWriter(FileWriterSettings settings)
    : settings_(std::move(settings)) {}

base::Result<std::unique_ptr<RollingFileWriter>> RollingFileWriter::create(
    FileWriterSettings settings) {
    std::unique_ptr<RollingFileWriter> w(new RollingFileWriter(settings));
    {
        std::lock_guard lock(w->mu_);
        if (auto st = w->open_current(settings); !st) return std::unexpected(st.error());
    }
    w->buf_.reserve(settings.buffer_size);
    w->timer_ = std::thread([p = w.get()] { p->timer_loop(); });
    return w;
}

RollingFileWriter::~RollingFileWriter() {
    shutdown();
    if (fd_ >= 0) ::close(fd_);
}

base::Status RollingFileWriter::open_current(const FileWriterSettings& s) {
    std::error_code ec;
    make_private_dirs(s.directory, ec);
    if (ec)
        return base::failf("failed to create log directory {}: {}", s.directory.string(),
                           ec.message());
    fs::path current = s.current_path();
    WallTime now = wall_now();
    if (fs::exists(current, ec)) {
        // Every run starts a fresh current file; the old one keeps the opening time.
        fs::path target = rotated_target(s, format_local(now, s.rotated_pattern.c_str()));
        fs::rename(current, target, ec);
        if (ec) return base::failf("failed to rotate {}: {}", current.string(), ec.message());
    }
    int fd = ::open(current.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return base::failf("failed to open {}: {}", current.string(), std::strerror(errno));
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    size_ = 0;
    started_ = now;
    return {};
}

base::Status RollingFileWriter::write_out() {
    if (buf_.empty() || fd_ < 0) return {};
    auto st = write_all(fd_, buf_);
    buf_.clear();
    if (!st)
        return base::failf("failed to write {}: {}", settings_.current_path().string(),
                           st.error().message());
    return {};
}

void RollingFileWriter::rotate() {
    if (auto st = write_out(); !st) report(st.error().message());
    fs::path current = settings_.current_path();
    std::error_code ec;
    fs::path target =
        rotated_target(settings_, format_local(started_, settings_.rotated_pattern.c_str()));
    fs::rename(current, target, ec);
    if (ec) {
        report(fmt::format("failed to rotate {}: {}", current.string(), ec.message()));
        return;
    }
    int fd = ::open(current.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        report(fmt::format("failed to open {}: {}", current.string(), std::strerror(errno)));
        return;
    }
    ::close(fd_);
    fd_ = fd;
    size_ = 0;
    started_ = wall_now();
    remove_old_files();
}

void RollingFileWriter::remove_old_files() {
    std::string prefix = settings_.base_name.empty() ? "" : settings_.base_name + "_";
    std::string suffix = "." + settings_.suffix;
    std::string shape = format_local(WallTime{}, settings_.rotated_pattern.c_str());
    std::vector<std::string> rotated;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(settings_.directory, ec)) {
        std::string name = entry.path().filename().string();
        if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) ||
            !name.ends_with(suffix))
            continue;
        std::string_view infix(name);
        infix = infix.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        if (is_rotated_infix(infix, shape)) rotated.push_back(name);
    }
    if (rotated.size() <= settings_.max_files) return;
    // Stamps sort in time order, and a restart counter after its own stamp.
    std::sort(rotated.begin(), rotated.end());
    std::size_t excess = rotated.size() - settings_.max_files;
    for (std::size_t i = 0; i < excess; ++i) fs::remove(settings_.directory / rotated[i], ec);
}

void RollingFileWriter::write(const Record& record) {
    std::lock_guard lock(mu_);
    if (stopping_ || fd_ < 0 || !passes(record.level, settings_.max_level)) return;
    line_.clear();
    if (auto st = settings_.format(line_, record); !st) {
        report(fmt::format("failed to format log line: {}", st.error().message()));
        return;
    }
    line_ += settings_.line_ending;
    if (size_ > 0 && size_ + line_.size() > settings_.max_bytes) rotate();
    buf_ += line_;
    size_ += line_.size();
    if (buf_.size() >= settings_.buffer_size) {
        if (auto st = write_out(); !st) report(st.error().message());
    }
}

base::Status RollingFileWriter::flush() {
    std::lock_guard lock(mu_);
    return write_out();
}

base::Status RollingFileWriter::reset(FileWriterSettings s) {
    std::lock_guard lock(mu_);
    bool moved = s.current_path() != settings_.current_path();
    if (moved) {
        if (auto st = write_out(); !st) report(st.error().message());
        int old_fd = fd_;
        fd_ = -1;
        if (auto st = open_current(s); !st) {
            fd_ = old_fd;
            return st;
        }
        if (old_fd >= 0) ::close(old_fd);
    }
    settings_ = std::move(s);
    remove_old_files();
    timer_cv_.notify_all();
    return {};
}

void RollingFileWriter::shutdown() {
    {
        std::lock_guard lock(mu_);
        if (stopping_) return;
        stopping_ = true;
        if (auto st = write_out(); !st) report(st.error().message());
    }
    timer_cv_.notify_all();
    if (timer_.joinable()) timer_.join();
}

fs::path RollingFileWriter::current_path() const {
    std::lock_guard lock(mu_);
    return settings_.current_path();
}

void RollingFileWriter::timer_loop() {
    set_thread_name("corvane-flush");
    std::unique_lock lock(mu_);
    while (!stopping_) {
        timer_cv_.wait_for(lock, settings_.flush_interval);
        if (stopping_) break;
        if (auto st = write_out(); !st) report(st.error().message());
    }
}

}  // namespace corvane

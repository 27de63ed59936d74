#include "support/log_capture.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "corvane/filter.hpp"
#include "logging/pipeline.hpp"

namespace tw_test {

namespace {

namespace fs = std::filesystem;

// The console's file, read through a descriptor of its own: a test may set TMPDIR to a
// directory of its own and remove it, and with it the file's name, while the pipeline,
// set up once for the process, goes on writing to it.
int console_fd() {
    static const int fd = [] {
        std::string tmpl = (fs::temp_directory_path() / "tw-log-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        const fs::path dir = tmpl;
        unsetenv(corvane::kFilterEnvVar);
        const fs::path console = dir / "console.txt";
        const int out = ::open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int in = ::open(console.c_str(), O_RDONLY | O_CLOEXEC);
        if (out < 0 || in < 0) throw std::runtime_error("cannot open the console file");
        logging::LoggingConfig config;
        config.level = logging::Level::Debug;
        config.app_log_dir = dir / "logs";
        config.sidecar_log_dir = dir / "logs" / "sidecar";
        if (!logging::init(config, {out})) throw std::runtime_error("logging set-up failed");
        // Gone at exit, open files and all; a forked child leaves its parent's in place.
        static const struct Removal {
            fs::path dir;
            pid_t owner;
            ~Removal() {
                std::error_code ec;
                if (::getpid() == owner) fs::remove_all(dir, ec);
            }
        } removal{dir, ::getpid()};
        return in;
    }();
    return fd;
}

std::string read_all() {
    const int fd = console_fd();
    std::string text;
    char buf[65536];
    for (;;) {
        const auto n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(text.size()));
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

}  // namespace

LogCapture::LogCapture() : start_(read_all().size()) {}

std::string LogCapture::text() const {
    return read_all().substr(start_);
}

std::size_t LogCapture::count(std::string_view needle) const {
    const std::string t = text();
    std::size_t n = 0;
    for (auto pos = t.find(needle); pos != std::string::npos;
         pos = t.find(needle, pos + needle.size()))
        ++n;
    return n;
}

}  // namespace tw_test

#include "support/log_capture.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "corvane/filter.hpp"
#include "logging/pipeline.hpp"

namespace tw_test {

namespace {

namespace fs = std::filesystem;

const fs::path& console_file() {
    static const fs::path path = [] {
        std::string tmpl = (fs::temp_directory_path() / "tw-log-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        const fs::path dir = tmpl;
        unsetenv(corvane::kFilterEnvVar);
        const fs::path console = dir / "console.txt";
        const int fd = ::open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) throw std::runtime_error("cannot open the console file");
        logging::LoggingConfig config;
        config.level = logging::Level::Debug;
        config.app_log_dir = dir / "logs";
        config.sidecar_log_dir = dir / "logs" / "sidecar";
        if (!logging::init(config, {fd})) throw std::runtime_error("logging set-up failed");
        return console;
    }();
    return path;
}

std::string read_all() {
    std::ifstream in(console_file(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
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

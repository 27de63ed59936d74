// The fixture of the start-up sequence tests: an installation of the real application of
// its own, started headless.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/app_process.hpp"
#include "support/async.hpp"
#include "support/bridge_client.hpp"
#include "support/http_servers.hpp"
#include "support/ports.hpp"
#include "support/scratch_dir.hpp"
#include "support/standin_core.hpp"

#include "startup.hpp"

namespace startup_test {

namespace fs = std::filesystem;
using tw_test::AppProcess;
using tw_test::read_file;

// Processes whose executable lies under `dir`.
inline int processes_under(const fs::path& dir) {
    int n = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ec;
        auto exe = fs::read_symlink(entry.path() / "exe", ec);
        if (!ec && exe.string().starts_with(dir.string())) ++n;
    }
    return n;
}

// Tests running beside this one use the default mixed port.
inline int free_port() {
    return tw_test::free_loopback_port();
}

inline void link_or_copy(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_hard_link(from, to, ec);
    if (ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// The bridge of an application started with TARNWICK_BRIDGE_URL_FILE=`url_file`.
inline std::unique_ptr<tw_test::WsClient> page_of(const fs::path& url_file) {
    const std::string url = read_file(url_file);
    const auto port = static_cast<unsigned short>(std::stoi(url.substr(url.find(':', 7) + 1)));
    const std::string token = url.substr(url.find("token=") + 6, 64);
    return std::make_unique<tw_test::WsClient>(port, token, url.substr(0, url.find('/', 7)));
}

// An installation of its own: the application with (or without) the stand-in core beside
// it, a private socket directory, and a fresh data home.
class SequenceTest : public ::testing::Test {
  protected:
    void install(bool with_core) {
        fs::create_directories(bin() / "src");
        tw_test::install_tarnwick(bin() / "src");
        if (with_core) link_or_copy(tw_test::core_executable(), bin() / "src" / "pelmar-mihomo");
        fs::create_directories(scratch_.path() / "run");
        fs::permissions(scratch_.path() / "run", fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("TARNWICK_BINARY_DIR", bin().c_str(), 1);
        mixed_port_ = free_port();
        write_core_settings("");
    }
    // config.yaml with this test's own mixed port.
    void write_core_settings(const std::string& extra) {
        fs::create_directories(home());
        std::ofstream c(home() / "config.yaml");
        c << extra << "mixed-port: " << mixed_port_ << "\n";
    }
    int mixed_port_ = 0;
    void TearDown() override { ::unsetenv("TARNWICK_BINARY_DIR"); }

    std::unique_ptr<AppProcess> start(bool elevated = false) {
        return std::make_unique<AppProcess>(
            data(), std::vector<std::string>{},
            std::map<std::string, std::string>{
                {"XDG_RUNTIME_DIR", (scratch_.path() / "run").string()},
                {"TARNWICK_ELEVATED", elevated ? "1" : "0"}});
    }
    // GET of the PAC route on the local server the singleton record names.
    tw_test::HttpReply get_pac() const {
        const std::string record = read_file(home() / "singleton-instance.json");
        const auto at = record.find("\"port\":");
        EXPECT_NE(at, std::string::npos) << record;
        tw_test::HttpClient client(static_cast<unsigned short>(std::atoi(record.c_str() + at + 7)));
        return client.get("/commands/pac");
    }
    fs::path bin() const { return scratch_.path() / "install"; }
    fs::path data() const { return scratch_.path() / "data"; }
    fs::path home() const { return data() / kAppId; }

    tw_test::ScratchDir scratch_;
};

}  // namespace startup_test

// The package download itself: a package larger than the limit is refused as it arrives,
// whether or not it announces its length, and the private file it went to is gone.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/updater.hpp"
#include "support/neighbours.hpp"
#include "support/scratch_dir.hpp"
#include "utils/network.hpp"

namespace {

namespace fs = std::filesystem;
namespace up = core::updater;

// Answers one request with an endless body (bounded only as a safety net), generated as it
// is sent and never stored; with `length`, the headers announce that Content-Length.
class EndlessBodyServer {
  public:
    explicit EndlessBodyServer(std::optional<std::uint64_t> length) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            ADD_FAILURE() << "no listening socket";
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this, length] { serve(length); });
    }
    ~EndlessBodyServer() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    std::uint16_t port() const { return port_; }
    std::uint64_t sent() const { return sent_; }

  private:
    void serve(std::optional<std::uint64_t> length) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::string request;
        char buf[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            request.append(buf, static_cast<std::size_t>(n));
        }
        std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
        if (length) head += fmt::format("Content-Length: {}\r\n", *length);
        head += "\r\n";
        (void)::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        const std::string chunk(16 * 1024, 'z');
        while (sent_ < kSafetyBound) {
            const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
            if (n <= 0) break;
            sent_ += static_cast<std::uint64_t>(n);
        }
        ::close(fd);
    }

    static constexpr std::uint64_t kSafetyBound = 256ull << 20;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<std::uint64_t> sent_{0};
    std::thread thread_;
};

class ScopedTmpdir {
  public:
    explicit ScopedTmpdir(const fs::path& dir) {
        if (const char* old = std::getenv("TMPDIR")) old_ = old;
        ::setenv("TMPDIR", dir.c_str(), 1);
    }
    ~ScopedTmpdir() {
        if (old_)
            ::setenv("TMPDIR", old_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

  private:
    std::optional<std::string> old_;
};

TEST(PackageFetch, AnOversizePackageIsRefusedWhileItArrivesAndLeavesNoFile) {
    tw_test::ScratchDir tmp;
    ScopedTmpdir scoped(tmp.path());
    constexpr std::uint64_t kLimit = 256 * 1024;
    up::UpdaterSettings s;
    s.package_limit = kLimit;
    tw_test::NoDesktopHost no_desktop;
    tw_test::NetworkUpdater own(no_desktop);
    own.updater.configure(s);
    up::NetworkFetcher fetcher(own.updater);

    // 1.1 GiB announced, and a body that never ends.
    for (std::optional<std::uint64_t> announced :
         {std::optional<std::uint64_t>(1'181'116'006), std::optional<std::uint64_t>()}) {
        SCOPED_TRACE(announced ? "announced" : "not announced");
        EndlessBodyServer server(announced);
        up::UpdateRecord r;
        r.version = "2.6.1";
        r.download_url = fmt::format("http://127.0.0.1:{}/tarnwick-2.6.1.tar.gz", server.port());
        std::uint64_t received = 0;
        std::vector<std::string> modes;
        auto on_chunk = [&](std::size_t n, std::optional<std::uint64_t>) {
            if (received == 0) {
                for (const auto& e : fs::directory_iterator(tmp.path())) {
                    struct stat st {};
                    ::lstat(e.path().c_str(), &st);
                    modes.push_back(fmt::format("{:o}", st.st_mode & 07777));
                }
            }
            received += n;
        };
        auto got = fetcher.fetch(r, on_chunk, [] { return false; });
        ASSERT_FALSE(got);
        EXPECT_NE(got.error().message().find("exceeded the 262144 byte limit"), std::string::npos)
            << got.error().chained();
        EXPECT_LE(received, kLimit);
        if (announced) {
            EXPECT_EQ(received, 0u) << "refused on its announced length";
        } else {
            EXPECT_GT(received, 0u);
            EXPECT_EQ(modes, std::vector<std::string>{"600"}) << "one private file";
        }
        EXPECT_TRUE(fs::is_empty(tmp.path())) << "the partial download is removed";
    }
}

// A stop while the package arrives ends the download as a failure, and what had arrived
// goes with its private file.
TEST(PackageFetch, AStopDuringTheDownloadFailsAndLeavesNoFile) {
    tw_test::ScratchDir tmp;
    ScopedTmpdir scoped(tmp.path());
    up::UpdaterSettings s;
    s.package_limit = 64ull << 20;
    tw_test::NoDesktopHost no_desktop;
    tw_test::NetworkUpdater own(no_desktop);
    own.updater.configure(s);
    up::NetworkFetcher fetcher(own.updater);
    utils::network::TransferStop stop;
    base::ScopedInstall<utils::network::TransferStop> installed{utils::network::transfer_stop,
                                                                stop};

    EndlessBodyServer server(std::nullopt);
    up::UpdateRecord r;
    r.version = "2.6.1";
    r.download_url = fmt::format("http://127.0.0.1:{}/tarnwick-2.6.1.tar.gz", server.port());
    std::uint64_t received = 0;
    bool file_while_arriving = false;
    auto on_chunk = [&](std::size_t n, std::optional<std::uint64_t>) {
        if (received == 0) {
            file_while_arriving = !fs::is_empty(tmp.path());
            stop.stop();
        }
        received += n;
    };
    auto got = fetcher.fetch(r, on_chunk, [] { return false; });
    ASSERT_FALSE(got) << "a stopped download is no package";
    EXPECT_NE(got.error().chained().find(utils::network::kStoppedText), std::string::npos)
        << got.error().chained();
    EXPECT_GT(received, 0u);
    EXPECT_LT(received, s.package_limit);
    EXPECT_TRUE(file_while_arriving);
    EXPECT_TRUE(fs::is_empty(tmp.path())) << "the partial download is removed";
}

}  // namespace

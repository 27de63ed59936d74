#include "core/owner_identity/owner_token.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fmt/format.h>

#include "platform/random.hpp"
#include "platform/user_identity.hpp"
#include "utils/dirs.hpp"

namespace core::owner_identity {

namespace {

namespace fs = std::filesystem;

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

base::Error not_ordinary() {
    return base::Error("owner token is not an ordinary 32-byte file");
}

base::Status verify_owner_token_file(int fd, uid_t owner) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return base::fail(base::os_error("failed to inspect owner token metadata", errno));
    if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(kOwnerTokenBytes))
        return base::fail(not_ordinary());
    if (st.st_uid != owner) return base::fail("owner token belongs to a different Windows user");
    return {};
}

// Widened permission bits are taken back whatever they were, as the file is created.
base::Status restrict_owner_token(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return base::fail(base::os_error("failed to inspect owner token metadata", errno));
    if ((st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0)
        return base::fail(base::os_error("failed to restrict owner token permissions", errno));
    return {};
}

base::Result<std::string> create_token(int fd) {
    // The creation mode is narrowed by the umask only; make it exactly the user's.
    if (::fchmod(fd, 0600) != 0)
        return base::fail(base::os_error("failed to write owner token", errno));
    auto bytes = platform::random_bytes(kOwnerTokenBytes);
    if (!bytes || bytes->size() != kOwnerTokenBytes)
        return base::fail("failed to generate owner token");
    std::size_t done = 0;
    while (done < bytes->size()) {
        ssize_t n = ::write(fd, bytes->data() + done, bytes->size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return base::fail(base::os_error("failed to write owner token", errno));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return base::fail(base::os_error("failed to flush owner token", errno));
    return hex_token(*bytes);
}

base::Result<std::string> read_token(int fd) {
    std::uint8_t buf[kOwnerTokenBytes];
    std::size_t done = 0;
    while (done < sizeof(buf)) {
        ssize_t n = ::pread(fd, buf + done, sizeof(buf) - done, static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return base::fail(base::os_error("failed to read owner token", errno));
        }
        if (n == 0)
            return base::fail(base::Error("failed to read owner token",
                                          base::Error("the file ended before 32 bytes")));
        done += static_cast<std::size_t>(n);
    }
    return hex_token(buf);
}

}  // namespace

std::string hex_token(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

base::Result<OwnerIdentity> load_or_create_owner_token() {
    auto home = utils::dirs::app_home_dir();
    if (!home) return std::unexpected(home.error());
    char resolved[PATH_MAX];
    if (::realpath(home->c_str(), resolved) == nullptr)
        return base::fail(base::os_error(
            fmt::format("failed to canonicalize application data root {}", home->string()), errno));
    const std::string root = resolved;
    auto sid = platform::process_user_identity();
    if (!sid) return std::unexpected(sid.error());
    const std::string path = (fs::path(root) / std::string(kOwnerTokenFile)).string();

    std::string token;
    Fd created(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (created.get() >= 0) {
        auto t = create_token(created.get());
        if (!t) return std::unexpected(t.error());
        token = std::move(*t);
    } else if (errno == EEXIST) {
        // Opened without following a link and without blocking on a pipe: whatever sits
        // there is examined itself.
        Fd existing(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (existing.get() < 0) {
            if (errno == ELOOP) return base::fail(not_ordinary());
            return base::fail(base::os_error("failed to open owner token", errno));
        }
        if (auto v = verify_owner_token_file(existing.get(), ::getuid()); !v)
            return std::unexpected(v.error());
        if (auto r = restrict_owner_token(existing.get()); !r) return std::unexpected(r.error());
        auto t = read_token(existing.get());
        if (!t) return std::unexpected(t.error());
        token = std::move(*t);
    } else {
        return base::fail(base::os_error("failed to create owner token", errno));
    }
    return OwnerIdentity{root, std::move(*sid), std::move(token)};
}

}  // namespace core::owner_identity

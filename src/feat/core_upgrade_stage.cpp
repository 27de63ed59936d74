// The file side of the core upgrade: where the managed core lives, its version probe, the
// staged executable beside it and the publish over it.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "base/runtime.hpp"
#include "base/utf8.hpp"
#include "feat/core_upgrade.hpp"
#include "logging/log.hpp"
#include "platform/process_sidecar.hpp"
#include "utils/archive.hpp"
#include "utils/help.hpp"

namespace feat::core_upgrade {

namespace {

constexpr unsigned kStagingAttempts = 32;

std::string exit_text(const platform::sidecar::Output& out) {
    if (out.code) return fmt::format("exit status: {}", *out.code);
    return "a signal";
}

struct Fd {
    int fd = -1;
    ~Fd() { close(); }
    int close() {
        int rc = 0;
        if (fd >= 0) rc = ::close(fd);
        fd = -1;
        return rc;
    }
};

base::Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return base::fail(base::os_error("failed to write the core", errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

base::Result<fs::path> core_exe_path(const platform::sidecar::SearchDir& dir,
                                     std::string_view core_name) {
    if (!dir) return base::fail(dir.error().context("failed to locate the current executable"));
    // The name comes from the settings file: it names a file of that directory, nothing else.
    if (core_name.empty() || core_name.find('/') != std::string_view::npos || core_name == "." ||
        core_name == "..")
        return base::failf("invalid core name {:?}", std::string(core_name));
    return *dir / std::string(core_name);
}

base::Result<std::string> version_from_output(const fs::path& exe, std::string_view output) {
    std::vector<std::string_view> words;
    std::string_view rest = output;
    while (!rest.empty() && words.size() < 3) {
        while (std::size_t n = base::utf8::space_len(rest, 0)) rest.remove_prefix(n);
        std::size_t len = 0;
        while (len < rest.size() && base::utf8::space_len(rest, len) == 0) ++len;
        if (len > 0) words.push_back(rest.substr(0, len));
        rest.remove_prefix(len);
    }
    if (words.size() < 3)
        return base::failf("unexpected version output from {}: {}", exe.string(), output);
    return std::string(words[2]);
}

boost::asio::awaitable<base::Result<std::string>> probe_core_version(fs::path exe) {
    platform::sidecar::Command command{exe.string(), exe, {"-v"}, {}};
    auto out = co_await platform::sidecar::run_to_end(std::move(command), kProbeLimit);
    if (!out)
        co_return base::fail(
            base::Error(fmt::format("failed to run {} -v", exe.string()), std::move(out.error())));
    if (!out->code || *out->code != 0)
        co_return base::failf("{} -v exited with {}", exe.string(), exit_text(*out));
    co_return version_from_output(exe, base::utf8::lossy(out->out));
}

StagedCore::~StagedCore() {
    if (path_.empty()) return;
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
        const int e = errno;
        TLOG_WARN(Core, "core upgrade: failed to clean {}: {}", path_.string(),
                  std::error_code(e, std::generic_category()).message());
    }
}

fs::path moved_aside_path(const fs::path& managed) {
    return fs::path(managed).replace_extension("old");
}

fs::path rollback_path(const fs::path& managed) {
    return managed.parent_path() / fmt::format(".{}.rollback", managed.filename().string());
}

base::Status extract_core(const ReleaseSettings& release, std::string_view package, int fd) {
    if (package.size() < 2 || static_cast<unsigned char>(package[0]) != 0x1f ||
        static_cast<unsigned char>(package[1]) != 0x8b)
        return base::fail(base::Error("invalid core archive", base::Error("not a gzip stream")));
    std::uint64_t written = 0;
    auto sink = [fd, &written](std::string_view piece) -> base::Status {
        written += piece.size();
        return write_all(fd, piece);
    };
    if (auto s = utils::archive::gunzip(package, release.executable_limit, sink); !s)
        return base::fail(s.error().context("failed to extract the core"));
    if (written == 0) return base::fail("the core archive is empty");
    return {};
}

boost::asio::awaitable<base::Result<StagedCore>> unpack_core_package(const ReleaseSettings& release,
                                                                     fs::path managed,
                                                                     std::string package,
                                                                     std::string expected) {
    const fs::path dir = managed.parent_path();
    if (dir.empty())
        co_return base::failf("the managed core has no parent directory: {}", managed.string());
    const fs::path name = managed.filename();
    if (name.empty())
        co_return base::failf("the managed core has no file name: {}", managed.string());

    std::expected<utils::help::StagingFile, utils::help::StagingFailure> created;
    for (unsigned attempt = 0; attempt < kStagingAttempts; ++attempt) {
        created = utils::help::create_unique_staging_file(dir, name);
        if (created || !created.error().retryable) break;
    }
    if (!created) co_return base::fail(std::move(created.error().error));
    Fd file{created->fd};
    StagedCore staged(created->path);

    // Named first: g++ 12 destroys the captures of a lambda built inside co_await twice.
    auto write = [&release, &file, &package, &staged, &expected]() -> base::Status {
        if (auto s = extract_core(release, package, file.fd); !s)
            return base::fail(s.error().context(
                fmt::format("failed to unpack the core package for {}", expected)));
        if (::fsync(file.fd) != 0)
            return base::fail(
                base::os_error(fmt::format("failed to flush {}", staged.path().string()), errno));
        // Executable only now: the package passed every check and is whole on disk.
        if (::fchmod(file.fd, 0755) != 0)
            return base::fail(base::os_error(
                fmt::format("failed to make {} executable", staged.path().string()), errno));
        if (file.close() != 0)
            return base::fail(
                base::os_error(fmt::format("failed to flush {}", staged.path().string()), errno));
        return {};
    };
    if (auto s = co_await base::spawn_blocking(write); !s)
        co_return base::fail(std::move(s.error()));

    auto probed = co_await probe_core_version(staged.path());
    if (!probed)
        co_return base::fail(
            base::Error("the staged core is not runnable", std::move(probed.error())));
    if (*probed != expected)
        co_return base::failf("the staged core reports {}, expected {}", *probed, expected);
    co_return std::move(staged);
}

base::Status publish_staged_core(StagedCore staged, const fs::path& managed) {
    std::error_code ec;
    fs::rename(staged.path(), managed, ec);
    if (!ec) return {};
    const fs::path aside = moved_aside_path(managed);
    fs::remove(aside, ec);
    fs::rename(managed, aside, ec);
    if (ec)
        return base::fail(base::os_error(
            fmt::format("failed to move the running core aside from {}", managed.string()), ec));
    std::error_code publish;
    fs::rename(staged.path(), managed, publish);
    if (!publish) {
        fs::remove(aside, ec);
        return {};
    }
    std::error_code restore;
    fs::rename(aside, managed, restore);
    base::Error cause(publish.message(), publish);
    if (!restore)
        return base::fail(base::Error(
            fmt::format("failed to publish the core to {}", managed.string()), std::move(cause)));
    return base::fail(base::Error(fmt::format("failed to publish the core to {} and to restore it "
                                              "from {}: {}",
                                              managed.string(), aside.string(), restore.message()),
                                  std::move(cause)));
}

}  // namespace feat::core_upgrade

// Installing a verified package: unpacked beside the installed program, checked, swapped in
// by rename, and the new executable kept for the relaunch.
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/updater.hpp"
#include "core/updater/internal.hpp"
#include "logging/log.hpp"
#include "utils/archive.hpp"

namespace core::updater {

namespace fs = std::filesystem;

namespace {

fs::path running_executable() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path("tarnwick") : exe;
}

base::Status writable(const std::function<bool(const fs::path&)>& check, const fs::path& dir) {
    const bool ok = check ? check(dir) : ::access(dir.c_str(), W_OK) == 0;
    if (ok) return {};
    return base::failf(
        "The installation directory {} is not writable by this user; update Tarnwick with the "
        "package that installed it",
        dir.string());
}

base::Status remove_tree(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
    if (ec) return base::fail(base::os_error(fmt::format("failed to remove {}", p.string()), ec));
    return {};
}

}  // namespace

base::Status Updater::install_package(const UpdateRecord& update, std::string_view bytes,
                                      const fs::path& install_dir) {
    if (auto ok = newer_than_running(update.version); !ok) return ok;
    if (auto ok = verify_update(update, bytes); !ok) return ok;
    const fs::path parent = install_dir.parent_path();
    const std::string name = install_dir.filename().string();
    const std::string exe_name = running_executable().filename().string();
    // A copy: a job whose wait was given up may still be in it when the updater goes.
    const auto check = options_.writable;
    if (auto ok = writable(check, parent); !ok) return ok;
    if (auto ok = writable(check, install_dir); !ok) return ok;

    const fs::path staging = parent / (name + ".update-staging");
    const fs::path old = parent / (name + ".update-old");
    if (auto ok = remove_tree(staging); !ok) return ok;
    utils::archive::ExtractRules rules{"Update package", "update package", {}, true};
    if (auto ok = utils::archive::extract_tar_gz(bytes, staging, {}, rules); !ok) {
        (void)remove_tree(staging);
        return base::fail(std::move(ok.error()).context("failed to unpack the update package"));
    }
    // The package must hold this program's executable at its top.
    struct stat st {};
    const fs::path staged_exe = staging / exe_name;
    if (::lstat(staged_exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        (st.st_mode & S_IXUSR) == 0) {
        (void)remove_tree(staging);
        return base::failf("the update package holds no executable {}", exe_name);
    }
    ::chmod(staging.c_str(), 0755);

    if (auto ok = remove_tree(old); !ok) return ok;
    std::error_code ec;
    fs::rename(install_dir, old, ec);
    if (ec) {
        (void)remove_tree(staging);
        return base::fail(
            base::os_error(fmt::format("failed to move {} aside", install_dir.string()), ec));
    }
    fs::rename(staging, install_dir, ec);
    if (ec) {
        std::error_code back;
        fs::rename(old, install_dir, back);
        (void)remove_tree(staging);
        return base::fail(base::os_error(
            fmt::format("failed to move the new version into {}", install_dir.string()), ec));
    }
    if (auto ok = remove_tree(old); !ok)
        TLOG_WARN(System, "the previous version stays at {}: {}", old.string(),
                  ok.error().chained());
    {
        std::lock_guard lock(relaunch_mutex_);
        relaunch_ = install_dir / exe_name;
    }
    TLOG_INFO(System, "Update v{} installed into {}", update.version, install_dir.string());
    return {};
}

boost::asio::awaitable<base::Status> Updater::install_blocking(UpdateRecord update,
                                                               std::string bytes) {
    fs::path dir = settings().install_dir;
    if (dir.empty()) dir = running_executable().parent_path();
    auto job = [this, update = std::move(update), bytes = std::move(bytes), dir]() {
        return install_package(update, bytes, dir);
    };
    co_return co_await detail::await_detached(runtime_, std::move(job));
}

std::optional<fs::path> Updater::relaunch_target() const {
    std::lock_guard lock(relaunch_mutex_);
    return relaunch_;
}

}  // namespace core::updater

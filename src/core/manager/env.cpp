#include "core/manager/env.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <mutex>

#include "core/notify/handle.hpp"
#include "platform/local_socket.hpp"
#include "utils/dirs.hpp"
#include "utils/help.hpp"

namespace core::manager {

namespace {

std::mutex g_mutex;

class FileLock final : public ExecutionLock {
  public:
    explicit FileLock(int fd) : fd_(fd) {}
    ~FileLock() override { ::close(fd_); }

  private:
    int fd_;
};

class FileLockExecution final : public CoreExecution {
  public:
    boost::asio::awaitable<base::Status> check_sidecar_handoff() override {
        co_return base::Status{};
    }
    base::Result<std::unique_ptr<ExecutionLock>> acquire_core_execution_lock() override {
        auto dir = platform::local_socket_dir();
        if (!dir)
            return base::fail(
                dir.error().context("could not locate the core coordination directory"));
        auto path = *dir / "core-execution.lock";
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return base::fail(base::os_error("could not open the core execution lock", errno));
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return base::fail("another Service or Sidecar owns core execution");
        }
        return std::unique_ptr<ExecutionLock>(new FileLock(fd));
    }
};

SidecarFailureSnapshot g_failure;
FileLockExecution g_file_lock_execution;

void emit_failures_changed() {
    notify::handle::Handle::send_event({"pelmar://pending-failures-changed", nullptr});
}

}  // namespace

constinit base::Seam<Configuration> configuration{"core::manager::configuration"};
constinit base::Seam<ServiceRoad> service_road{"core::manager::service_road"};
constinit base::Seam<CoreExecution> core_execution{"core::manager::core_execution",
                                                   &g_file_lock_execution};

CoreSettings settings() {
    return configuration->settings();
}

bool is_exiting() {
    return notify::handle::Handle::is_exiting();
}

std::string core_name() {
    return settings().ruruv_core.value_or(std::string(kDefaultCore));
}

SidecarFailureSnapshot sidecar_failure() {
    std::lock_guard lock(g_mutex);
    return g_failure;
}

void set_sidecar_failure(std::string detail) {
    {
        std::lock_guard lock(g_mutex);
        ++g_failure.revision;
        g_failure.detail = std::move(detail);
    }
    emit_failures_changed();
}

void clear_sidecar_failure() {
    bool had;
    {
        std::lock_guard lock(g_mutex);
        had = g_failure.detail.has_value();
        g_failure.detail.reset();
        if (had) ++g_failure.revision;
    }
    if (had) emit_failures_changed();
}

}  // namespace core::manager

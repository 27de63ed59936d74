#include "core/manager/record.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>

#include <fmt/format.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "config/announce.hpp"
#include "config/dns.hpp"
#include "core/notify/handle.hpp"
#include "logging/log.hpp"

namespace core::manager {

nlohmann::ordered_json CoreFailure::to_json() const {
    return {{"kind", kind == Kind::StartFailed ? "startFailed" : "serviceCoreStopped"},
            {"detail", detail}};
}

JobHandle::~JobHandle() {
    if (child_) {
        auto ended = child_->end(platform::sidecar::kExitGrace);
        (void)ended;
    }
}

void TaskHandle::finish(std::optional<base::Error> failure) {
    {
        std::lock_guard lock(mutex_);
        done_ = true;
        failure_ = std::move(failure);
    }
    notify_.notify_one();
}

bool TaskHandle::done() const {
    std::lock_guard lock(mutex_);
    return done_;
}

boost::asio::awaitable<std::optional<base::Error>> TaskHandle::join() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (done_) co_return failure_;
        }
        co_await notify_.async_wait(boost::asio::use_awaitable);
    }
}

CoreManager::CoreManager(Configuration& configuration, ServiceRoad& service_road,
                         CoreExecution& execution, proxy_control::SystemProxy& system_proxy,
                         runstate::RunState& run_state, validate::Validator& validator,
                         port::PortFallback& port, generate::Chain& chain,
                         notify::handle::Handle& notice_handle, base::Runtime& runtime,
                         std::shared_ptr<dravlin::mihomo::Mihomo> client)
    : configuration_(configuration),
      service_road_(service_road),
      execution_(execution),
      system_proxy_(system_proxy),
      run_state_(run_state),
      validator_(validator),
      port_(port),
      chain_(chain),
      notice_handle_(notice_handle),
      runtime_(runtime),
      client_(std::move(client)) {}

CoreManager::~CoreManager() {
    alive_->store(false);
}

CoreSettings CoreManager::settings() const {
    return configuration_.settings();
}

std::string CoreManager::core_name() const {
    return chosen_core(settings());
}

void CoreManager::set_running_mode(RunningMode mode) {
    auto old = run_state_.running_mode();
    if (old != mode)
        TLOG_INFO(Core, "Core running mode changed: {} -> {}", to_text(old), to_text(mode));
    std::lock_guard lock(failure_mutex_);
    run_state_.store_running_mode(mode);
    failure_.reset();
    failure_process_.reset();
    refusing_process_.reset();
}

void CoreManager::set_not_running() {
    auto old = run_state_.running_mode();
    if (old != RunningMode::NotRunning)
        TLOG_INFO(Core, "Core running mode changed: {} -> NotRunning", to_text(old));
    auto g = generation_.load();
    while ((g & 1) != 0 && !generation_.compare_exchange_weak(g, (g & ~std::uint64_t{1}) + 2)) {
    }
    run_state_.store_running_mode(RunningMode::NotRunning);
}

NamedProcess::NamedProcess(int pid) : pid_(pid) {
    fd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    gone_ = fd_ < 0 && errno == ESRCH;
}

NamedProcess::~NamedProcess() {
    if (fd_ >= 0) ::close(fd_);
}

bool NamedProcess::ended() const {
    if (fd_ < 0) return gone_;
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

// Under failure_mutex_.
bool CoreManager::names_refuser(const std::string& detail) const {
    return refusing_process_ &&
           detail.find(fmt::format("(PID {})", refusing_process_->pid())) != std::string::npos;
}

void CoreManager::note_refusing_process(int pid) {
    auto named = std::make_shared<const NamedProcess>(pid);
    std::lock_guard lock(failure_mutex_);
    refusing_process_ = std::move(named);
}

void CoreManager::record_core_failure(CoreFailure failure) {
    std::lock_guard lock(failure_mutex_);
    if (run_state_.running_mode() != RunningMode::NotRunning) return;
    failure_process_ = names_refuser(failure.detail) ? refusing_process_ : nullptr;
    failure_ = std::move(failure);
}

std::optional<CoreFailure> CoreManager::core_failure() const {
    std::lock_guard lock(failure_mutex_);
    if (failure_process_ && failure_process_->ended()) return std::nullopt;
    return failure_;
}

void CoreManager::store_sidecar_child(std::shared_ptr<platform::sidecar::Child> child) {
    child_.store(std::move(child));
}

std::shared_ptr<platform::sidecar::Child> CoreManager::take_sidecar_child() {
    return child_.exchange(nullptr);
}

bool CoreManager::take_sidecar_child_if(const std::shared_ptr<platform::sidecar::Child>& expected) {
    auto e = expected;
    return child_.compare_exchange_strong(e, nullptr);
}

void CoreManager::set_job_handle(std::shared_ptr<JobHandle> handle) {
    job_.store(std::move(handle));
}

bool CoreManager::debounce_config_update() {
    auto now = base::steady_now();
    auto last = last_update_.load();
    if (last && (now < *last || now - *last < std::chrono::milliseconds(300))) return false;
    last_update_.store(std::make_shared<std::chrono::steady_clock::time_point>(now));
    return true;
}

void CoreManager::record_update_instant() {
    last_update_.store(std::make_shared<std::chrono::steady_clock::time_point>(base::steady_now()));
}

std::uint64_t CoreManager::advance_start_generation() {
    auto g = generation_.load();
    while (!generation_.compare_exchange_weak(g, (g | 1) + 2)) {
    }
    return (g | 1) + 2;
}

bool CoreManager::retire_generation(std::uint64_t g) {
    return generation_.compare_exchange_strong(g, (g & ~std::uint64_t{1}) + 2);
}

boost::asio::awaitable<void> CoreManager::refresh_dns_settings_task(
    ::config::config::Config& config, std::shared_ptr<FollowUps> follow_ups) {
    struct Done {
        FollowUps& f;
        ~Done() {
            {
                std::lock_guard lock(f.mutex);
                --f.running;
            }
            f.done.notify_all();
        }
    } done{*follow_ups};
    if (auto st = co_await ::config::dns::update_dns_settings(config); !st)
        TLOG_ERROR(Config, "{}", st.error().message());
}

bool CoreManager::wait_follow_ups(std::chrono::milliseconds limit) {
    auto& f = *follow_ups_;
    std::unique_lock lock(f.mutex);
    return f.done.wait_for(lock, limit, [&f] { return f.running == 0; });
}

void CoreManager::release_config_update() {
    update_flag_.store(false);
    // Every waiter tries again; those that lose go back to waiting.
    for (auto n = update_waiters_.waiting(); n > 0; --n) update_waiters_.wake_one([] {});
    // The configuration the core now runs may no longer allow a profile's DNS override.
    {
        std::lock_guard lock(follow_ups_->mutex);
        ++follow_ups_->running;
    }
    runtime_.spawn(refresh_dns_settings_task(config(), follow_ups_));
}

namespace {

void emit_failures_changed(notify::handle::Handle& notices) {
    notices.send_event({"pelmar://pending-failures-changed", nullptr});
}

}  // namespace

SidecarFailureSnapshot CoreManager::sidecar_failure() const {
    std::lock_guard lock(sidecar_failure_mutex_);
    SidecarFailureSnapshot out = sidecar_failure_;
    if (sidecar_failure_process_ && sidecar_failure_process_->ended()) out.detail.reset();
    return out;
}

void CoreManager::set_sidecar_failure(std::string detail) {
    std::shared_ptr<const NamedProcess> named;
    {
        std::lock_guard lock(failure_mutex_);
        named = names_refuser(detail) ? refusing_process_ : nullptr;
    }
    {
        std::lock_guard lock(sidecar_failure_mutex_);
        sidecar_failure_process_ = std::move(named);
        ++sidecar_failure_.revision;
        sidecar_failure_.detail = std::move(detail);
    }
    emit_failures_changed(notice_handle_);
}

void CoreManager::clear_sidecar_failure() {
    bool had;
    {
        std::lock_guard lock(sidecar_failure_mutex_);
        had = sidecar_failure_.detail.has_value();
        sidecar_failure_.detail.reset();
        sidecar_failure_process_.reset();
        if (had) ++sidecar_failure_.revision;
    }
    if (had) emit_failures_changed(notice_handle_);
}

void CoreManager::record_outcome(std::string_view outcome) {
    TLOG_DEBUG(Core, "configuration apply outcome: {}", outcome);
}

void CoreManager::set_pending_start_when_idle(std::string failure) {
    // The failure slot is what the interface reads as the reason no core runs.
    record_core_failure({CoreFailure::Kind::StartFailed, std::move(failure)});
}

std::shared_ptr<TaskHandle> CoreManager::refusing_core_watch() const {
    std::lock_guard lock(watch_mutex_);
    return watch_;
}

bool CoreManager::begin_refusing_core_watch(std::shared_ptr<TaskHandle> handle) {
    std::lock_guard lock(watch_mutex_);
    if (watch_) return false;
    watch_ = std::move(handle);
    return true;
}

void CoreManager::end_refusing_core_watch(const std::shared_ptr<TaskHandle>& handle) {
    std::lock_guard lock(watch_mutex_);
    if (watch_ == handle) watch_.reset();
}

std::string_view to_text(UpdateKind kind) {
    switch (kind) {
        case UpdateKind::Core:
            return "core";
        case UpdateKind::Settings:
            return "settings";
        case UpdateKind::Config:
            break;
    }
    return "config";
}

std::optional<ConfigUpdateGuard> ConfigUpdateGuard::claim(CoreManager& m, UpdateKind kind) {
    if (!m.try_claim_update(kind)) return std::nullopt;
    return ConfigUpdateGuard(&m);
}

boost::asio::awaitable<void> CoreManager::update_released() {
    co_await update_waiters_.async_wait([this] { return !update_flag_.load(); },
                                        boost::asio::use_awaitable);
}

boost::asio::awaitable<std::optional<ConfigUpdateGuard>> ConfigUpdateGuard::claim_within(
    CoreManager& m, std::chrono::nanoseconds limit, UpdateKind kind) {
    using namespace boost::asio::experimental::awaitable_operators;
    const auto begun = base::steady_now();
    const auto deadline = begun + limit;
    // A short wait, as at every start, is not worth a notice.
    const auto shown_at = begun + kUpdateWaitShown;
    bool told = false;
    bool shown = false;
    for (;;) {
        if (auto guard = claim(m, kind)) co_return guard;
        const auto now = base::steady_now();
        if (now >= deadline) co_return std::nullopt;
        if (!std::exchange(told, true))
            TLOG_INFO(Core, "Configuration update is running; waiting for it to finish");
        if (!shown && now >= shown_at) {
            shown = true;
            const auto running = to_text(m.running_update());
            TLOG_INFO(Core, "Still waiting for the running configuration update ({})", running);
            ::config::announce::notice_message(kUpdateWaitingNotice, std::string(running));
        }
        const auto until = shown ? deadline : std::min(deadline, shown_at);
        co_await (m.update_released() || base::sleep_for(until - now));
    }
}

bool commit_after_apply(bool was_running, std::uint64_t generation, bool failed,
                        std::uint64_t current) {
    if (!failed) return true;
    if ((current & 1) == 0) return false;
    if (was_running && current == generation) return false;
    return true;
}

}  // namespace core::manager

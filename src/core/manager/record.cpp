#include "core/manager/record.hpp"

#include <condition_variable>

#include <boost/asio/use_awaitable.hpp>

#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "config/dns.hpp"
#include "logging/log.hpp"

namespace core::manager {

nlohmann::ordered_json CoreFailure::to_json() const {
    return {{"kind", kind == Kind::StartFailed ? "startFailed" : "serviceCoreStopped"},
            {"detail", detail}};
}

JobHandle::~JobHandle() {
    if (child_) {
        auto killed = child_->kill();
        (void)killed;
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

CoreManager& CoreManager::global() {
    static auto* m = new CoreManager();
    return *m;
}

void CoreManager::set_running_mode(RunningMode mode) {
    auto old = runstate::running_mode();
    if (old != mode)
        TLOG_INFO(Core, "Core running mode changed: {} -> {}", to_text(old), to_text(mode));
    std::lock_guard lock(failure_mutex_);
    runstate::store_running_mode(mode);
    failure_.reset();
}

void CoreManager::set_not_running() {
    auto old = runstate::running_mode();
    if (old != RunningMode::NotRunning)
        TLOG_INFO(Core, "Core running mode changed: {} -> NotRunning", to_text(old));
    auto g = generation_.load();
    while ((g & 1) != 0 && !generation_.compare_exchange_weak(g, (g & ~std::uint64_t{1}) + 2)) {
    }
    runstate::store_running_mode(RunningMode::NotRunning);
}

void CoreManager::record_core_failure(CoreFailure failure) {
    std::lock_guard lock(failure_mutex_);
    if (runstate::running_mode() == RunningMode::NotRunning) failure_ = std::move(failure);
}

std::optional<CoreFailure> CoreManager::core_failure() const {
    std::lock_guard lock(failure_mutex_);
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

std::optional<std::uint32_t> CoreManager::sidecar_pid() const {
    auto c = child_.load();
    if (!c) return std::nullopt;
    return static_cast<std::uint32_t>(c->pid());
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

namespace {

// Follow-ups started and not finished yet.
std::mutex g_follow_up_mutex;
std::condition_variable g_follow_up_done;
int g_follow_ups = 0;

}  // namespace

boost::asio::awaitable<void> refresh_dns_settings_task() {
    struct Done {
        ~Done() {
            {
                std::lock_guard lock(g_follow_up_mutex);
                --g_follow_ups;
            }
            g_follow_up_done.notify_all();
        }
    } done;
    if (auto st = co_await ::config::dns::update_dns_settings(); !st)
        TLOG_ERROR(Config, "{}", st.error().message());
}

bool wait_follow_ups(std::chrono::milliseconds limit) {
    std::unique_lock lock(g_follow_up_mutex);
    return g_follow_up_done.wait_for(lock, limit, [] { return g_follow_ups == 0; });
}

void CoreManager::release_config_update() {
    update_flag_.store(false);
    // The configuration the core now runs may no longer allow a profile's DNS override.
    if (!base::has_global_runtime()) return;
    {
        std::lock_guard lock(g_follow_up_mutex);
        ++g_follow_ups;
    }
    base::runtime().spawn(refresh_dns_settings_task());
}

std::optional<ConfigUpdateGuard> ConfigUpdateGuard::claim(CoreManager& m) {
    if (!m.try_claim_update()) return std::nullopt;
    return ConfigUpdateGuard(&m);
}

void CoreManager::reset_for_tests() {
    child_.store(nullptr);
    last_update_.store(nullptr);
    job_.store(nullptr);
    generation_.store(0);
    {
        std::lock_guard lock(failure_mutex_);
        failure_.reset();
    }
    output_task_.reset();
    update_flag_.store(false);
}

bool commit_after_apply(bool was_running, std::uint64_t generation, bool failed,
                        std::uint64_t current) {
    if (!failed) return true;
    if ((current & 1) == 0) return false;
    if (was_running && current == generation) return false;
    return true;
}

}  // namespace core::manager

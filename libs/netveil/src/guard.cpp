#include "netveil/guard.hpp"

#include <thread>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "base/wait_queue.hpp"
#include "logging/log.hpp"
#include "netveil/windows.hpp"

namespace netveil::guard {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

#define GLOG_DEBUG(...) PLOG_DEBUG("netveil::guard", __VA_ARGS__)
#define GLOG_WARN(...) PLOG_WARN("netveil::guard", __VA_ARGS__)
#define GLOG_ERROR(...) PLOG_ERROR("netveil::guard", __VA_ARGS__)

struct GuardMonitor::Shared {
    std::atomic<GuardState> state{GuardState::Stopped};
    // Wakes the tasks waiting at that moment; keeps no permit for later ones.
    base::WaitQueue stop_signal;
    // The finished flag lives under its queue's lock; every change wakes the waiters.
    base::WaitQueue finished_queue;
    bool finished = true;

    void wake_all(base::WaitQueue& q) {
        for (;;) {
            bool idle = false;
            q.wake_one([&] { idle = true; });
            if (idle) return;
        }
    }
    void set_state(GuardState s) {
        state.store(s);
        GLOG_DEBUG("GuardMonitor setting state to: {}", state_name(s));
    }
    void set_finished(bool value) {
        finished_queue.under_lock([&] { finished = value; });
        wake_all(finished_queue);
    }
};

namespace {

using Shared = GuardMonitor::Shared;

std::string description(const GuardType& t) {
    if (const auto* z = std::get_if<Zuzudodu>(&t.value))
        return "Zuzudodu: " + netveil::debug_form(*z);
    if (const auto* a = std::get_if<Autoproxy>(&t.value))
        return "Autoproxy: " + netveil::debug_form(*a);
    return "None";
}

void check_zuzudodu(windows::ProxySettings& settings, const Zuzudodu& expected) {
    GLOG_DEBUG("GuardMonitor checking Zuzudodu: {}", expected);
    auto actual = settings.get_system_proxy();
    if (!actual) {
        GLOG_ERROR("Failed to read system proxy: {:#}", actual.error());
        return;
    }
    // The desktop keeps the bypass list as entries; compare with what it gives back for the
    // expected one.
    Zuzudodu wanted = expected;
    wanted.bypass = stored_bypass(expected.bypass);
    if (*actual == wanted) return;
    GLOG_DEBUG("Zuzudodu settings do not match! Expected: {}, Actual: {}", expected, *actual);
    GLOG_DEBUG("Resetting Zuzudodu to: {}", expected);
    if (auto st = settings.set_system_proxy(expected); !st)
        GLOG_ERROR("Failed to set system proxy: {:#}", st.error());
}

void check_autoproxy(windows::ProxySettings& settings, const Autoproxy& expected) {
    GLOG_DEBUG("GuardMonitor checking Autoproxy: {}", expected);
    auto actual = settings.get_auto_proxy();
    if (!actual) {
        GLOG_ERROR("Failed to read auto proxy: {:#}", actual.error());
        return;
    }
    if (*actual == expected) return;
    GLOG_DEBUG("Autoproxy settings do not match! Expected: {}, Actual: {}", expected, *actual);
    GLOG_DEBUG("Resetting Autoproxy to: {}", expected);
    auto st = expected.enable ? settings.set_auto_proxy(expected.url) : settings.reset_proxy();
    if (!st) GLOG_ERROR("Failed to set auto proxy: {:#}", st.error());
}

void check(windows::ProxySettings& settings, const GuardType& type) {
    if (const auto* z = std::get_if<Zuzudodu>(&type.value)) return check_zuzudodu(settings, *z);
    if (const auto* a = std::get_if<Autoproxy>(&type.value)) return check_autoproxy(settings, *a);
    GLOG_DEBUG("GuardMonitor has no GuardType set, skipping check.");
}

// However the run ends, also when its frame is destroyed unfinished.
struct RunEnd {
    std::shared_ptr<Shared> shared;
    ~RunEnd() {
        shared->state.store(GuardState::Stopped);
        shared->set_finished(true);
    }
};

// The run may outlive the monitor and its settings object: it keeps their back end and limit.
asio::awaitable<void> run(std::shared_ptr<Shared> shared, GuardType type,
                          std::chrono::nanoseconds interval,
                          std::shared_ptr<windows::Backend> backend,
                          std::chrono::nanoseconds call_limit) {
    RunEnd end{shared};
    windows::ProxySettings settings(std::move(backend), call_limit);
    // The first tick is due at once; missed ones follow at once until caught up.
    auto next_tick = base::steady_now();
    GLOG_DEBUG("GuardMonitor started with interval: {}", duration_text(interval));
    auto pending = GuardState::Pending;
    if (!shared->state.compare_exchange_strong(pending, GuardState::Running)) {
        GLOG_DEBUG("GuardMonitor was stopped before it started; exiting without checking.");
        co_return;
    }
    for (;;) {
        const auto state = shared->state.load();
        if (state == GuardState::Stopped) co_return;
        if (state == GuardState::NeedRestart) {
            GLOG_DEBUG("GuardMonitor detected NeedRestart state, stopping...");
            co_return;
        }
        // A stop that lands between the look at the state and this wait is caught here
        // rather than a whole period later.
        auto stopped = shared->stop_signal.async_wait(
            [s = shared.get()] { return s->state.load() == GuardState::Stopped; },
            asio::use_awaitable);
        auto woke =
            co_await (std::move(stopped) || base::sleep_for(next_tick - base::steady_now()));
        if (woke.index() == 0) {
            GLOG_DEBUG("GuardMonitor received stop notification.");
            co_return;
        }
        next_tick += interval;
        check(settings, type);
    }
}

asio::awaitable<bool> wait_finished(std::shared_ptr<Shared> shared,
                                    std::chrono::nanoseconds limit) {
    if (shared->finished_queue.under_lock([&] { return shared->finished; })) co_return true;
    auto done = shared->finished_queue.async_wait([s = shared.get()] { return s->finished; },
                                                  asio::use_awaitable);
    auto r = co_await (std::move(done) || base::sleep_for(limit));
    co_return r.index() == 0;
}

}  // namespace

std::string debug_form(const GuardType& t) {
    if (const auto* z = std::get_if<Zuzudodu>(&t.value))
        return "Zuzudodu(" + netveil::debug_form(*z) + ")";
    if (const auto* a = std::get_if<Autoproxy>(&t.value))
        return "Autoproxy(" + netveil::debug_form(*a) + ")";
    return "None";
}

std::string_view state_name(GuardState s) {
    switch (s) {
        case GuardState::Running:
            return "Running";
        case GuardState::Stopped:
            return "Stopped";
        case GuardState::NeedRestart:
            return "NeedRestart";
        case GuardState::Pending:
            return "Pending";
    }
    return "";
}

std::string duration_text(std::chrono::nanoseconds d) {
    const auto ns = static_cast<std::uint64_t>(d.count() < 0 ? 0 : d.count());
    const auto part = [](std::uint64_t v, std::uint64_t unit, int digits, std::string_view suffix) {
        std::string frac = fmt::format("{:0{}}", v % unit, digits);
        while (!frac.empty() && frac.back() == '0') frac.pop_back();
        return fmt::format("{}{}{}{}", v / unit, frac.empty() ? "" : ".", frac, suffix);
    };
    if (ns >= 1'000'000'000) return part(ns, 1'000'000'000, 9, "s");
    if (ns >= 1'000'000) return part(ns, 1'000'000, 6, "ms");
    if (ns >= 1'000) return part(ns, 1'000, 3, "µs");
    return fmt::format("{}ns", ns);
}

GuardMonitor::GuardMonitor(GuardType type, std::chrono::nanoseconds interval,
                           base::Runtime& runtime, windows::ProxySettings& settings)
    : type_(std::move(type)),
      interval_(interval),
      runtime_(runtime),
      settings_(settings),
      shared_(std::make_shared<Shared>()) {
    GLOG_DEBUG("Create GuardMonitor with interval: {}", duration_text(interval_));
    GLOG_DEBUG("GuardType: {}", description(type_));
}

GuardMonitor::~GuardMonitor() {
    stop();
}

void GuardMonitor::set_guard_type(GuardType type) {
    GLOG_DEBUG("Setting guard_type: {}", debug_form(type));
    if (shared_->state.load() != GuardState::Stopped && type != type_) {
        GLOG_DEBUG("GuardType changed while running, monitor should be restarted.");
        shared_->set_state(GuardState::NeedRestart);
    }
    type_ = std::move(type);
}

void GuardMonitor::set_interval(std::chrono::nanoseconds interval) {
    GLOG_DEBUG("Setting interval: {}", duration_text(interval));
    if (shared_->state.load() != GuardState::Stopped && interval != interval_) {
        GLOG_DEBUG("Interval changed while running, monitor should be restarted.");
        shared_->set_state(GuardState::NeedRestart);
    }
    interval_ = interval;
}

bool GuardMonitor::start() {
    GLOG_DEBUG("Starting GuardMonitor...");
    const auto state = shared_->state.load();
    if (state == GuardState::Pending || state == GuardState::Running) {
        GLOG_DEBUG("GuardMonitor is already running or pending, skipping start.");
        return false;
    }
    if (state == GuardState::NeedRestart) {
        GLOG_DEBUG("GuardMonitor is in NeedRestart state, stopping and restarting...");
        stop();
        // The old run ends at its stop signal; give it that moment.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const bool claimed = shared_->finished_queue.under_lock([&] {
        if (!shared_->finished) return false;
        shared_->finished = false;
        return true;
    });
    if (!claimed) {
        GLOG_WARN("GuardMonitor's previous run has not finished yet; not starting.");
        return false;
    }
    auto stopped = GuardState::Stopped;
    if (!shared_->state.compare_exchange_strong(stopped, GuardState::Pending)) {
        GLOG_DEBUG("GuardMonitor is not in Stopped state, skipping start.");
        shared_->set_finished(true);
        return false;
    }
    // A zero period would spin; the application never hands one over.
    const auto interval =
        interval_.count() > 0 ? interval_ : std::chrono::nanoseconds(1'000'000'000);
    asio::co_spawn(runtime_.task_executor(),
                   run(shared_, type_, interval, settings_.backend(), settings_.call_limit()),
                   asio::detached);
    GLOG_DEBUG("GuardMonitor spawned successfully.");
    return true;
}

void GuardMonitor::stop() {
    GLOG_DEBUG("Stopping GuardMonitor...");
    if (shared_->state.load() == GuardState::Stopped) {
        GLOG_DEBUG("GuardMonitor is already stopped, skipping stop.");
        return;
    }
    shared_->set_state(GuardState::Stopped);
    shared_->wake_all(shared_->stop_signal);
    GLOG_DEBUG("GuardMonitor has been stopped.");
}

boost::asio::awaitable<bool> GuardMonitor::wait_stopped(std::chrono::nanoseconds limit) const {
    return wait_finished(shared_, limit);
}

bool GuardMonitor::is_running() const {
    return shared_->state.load() != GuardState::Stopped;
}

GuardState GuardMonitor::state() const {
    return shared_->state.load();
}

}  // namespace netveil::guard

// The guard: keeps the operating system's proxy setting equal to the one the system wants,
// checking at a fixed period on the runtime's clock and writing it back on a difference.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "netveil/types.hpp"

namespace base {
class Runtime;
}

namespace netveil::windows {
class ProxySettings;
}

namespace netveil::guard {

// What is guarded: nothing, a fixed proxy or a PAC URL.
struct GuardType {
    std::variant<std::monostate, Zuzudodu, Autoproxy> value;

    static GuardType none() { return {}; }
    static GuardType zuzudodu(Zuzudodu z) { return {std::move(z)}; }
    static GuardType autoproxy(Autoproxy a) { return {std::move(a)}; }
    bool operator==(const GuardType&) const = default;
};
// "None", "Zuzudodu(Zuzudodu { .. })", "Autoproxy(Autoproxy { .. })"
std::string debug_form(const GuardType& t);

enum class GuardState : std::uint8_t { Running, Stopped, NeedRestart, Pending };
std::string_view state_name(GuardState s);

// "30s", "1.5s", "250ms", "10µs", "5ns"
std::string duration_text(std::chrono::nanoseconds d);

class GuardMonitor {
  public:
    // Its runs are spawned on `runtime`, each on a strand of its own, and check and write
    // the setting through `settings`.
    GuardMonitor(GuardType type, std::chrono::nanoseconds interval, base::Runtime& runtime,
                 windows::ProxySettings& settings);
    ~GuardMonitor();
    GuardMonitor(const GuardMonitor&) = delete;
    GuardMonitor& operator=(const GuardMonitor&) = delete;

    // Exclusive access: a changed value marks a running monitor for restart.
    void set_guard_type(GuardType type);
    void set_interval(std::chrono::nanoseconds interval);

    // Shared access. Starts a run unless one is going or the previous
    // one has not finished; true when a run was started.
    bool start();
    // Asks the run to end; returns at once.
    void stop();
    // True as soon as no run is active, false when `limit` passes first. The awaitable holds
    // no reference to the monitor.
    boost::asio::awaitable<bool> wait_stopped(std::chrono::nanoseconds limit) const;
    bool is_running() const;

    GuardState state() const;
    const GuardType& guard_type() const { return type_; }
    std::chrono::nanoseconds interval() const { return interval_; }

    struct Shared;

  private:
    GuardType type_;
    std::chrono::nanoseconds interval_;
    base::Runtime& runtime_;
    windows::ProxySettings& settings_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace netveil::guard

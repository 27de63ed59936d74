// The mixed-port fallback: when another program holds the mixed port, find a free one,
// build, check and write the runtime configuration with it and serve there until the
// application exits, leaving the user's saved ports alone. Also the delayed notices that
// tell the interface, and the failure that blocks the first core start.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "config/pelmar.hpp"
#include "config/ruruv.hpp"
#include "core/listener.hpp"
#include "core/validate.hpp"
#include "generate/ports.hpp"

namespace base {
class Runtime;
}
namespace config::config {
class Config;
}
namespace generate {
class Chain;
}
namespace core::manager {
class CoreManager;
}
namespace dravlin::mihomo {
class Mihomo;
}

namespace core::port {

using generate::ports::kDefaultMixedPort;

struct PendingFallback {
    std::uint16_t from = 0;
    std::uint16_t to = 0;
    bool operator==(const PendingFallback&) const = default;
};

// Blocking: "mixed" over TCP then UDP on every scope address.
core::listener::ListenerProbeOutcome probe_mixed_port(const core::listener::ListenerScope& scope,
                                                      std::uint16_t port);

std::unordered_set<std::uint16_t> reserved_ports(const config::ruruv::IRuruvTemp& ruruv,
                                                 const config::pelmar::IPelmar& settings);

using PortProbe = std::function<core::listener::ListenerProbeOutcome(std::uint16_t)>;
// Blocking: upward from current + 1 (1025 when that is below 1026), wrapping to 1025,
// never below 1025, never the current port or a reserved one.
std::optional<std::uint16_t> scan_fallback_port(const std::unordered_set<std::uint16_t>& reserved,
                                                std::uint16_t current, const PortProbe& probe);
std::optional<std::uint16_t> scan_fallback_port(const core::listener::ListenerScope& scope,
                                                const std::unordered_set<std::uint16_t>& reserved,
                                                std::uint16_t current);

// Marks a fallback failure that says nothing about the port (the validator was busy).
struct TransientFailure {};

// The mixed port fallback of this session: the fallback port itself, the fallback waiting to
// be announced and the failure that blocks the first core start.
class PortFallback {
  public:
    // The fallback's runtime is generated with `chain` and checked by `validator` before it
    // is written; its notices go out later from a task on `runtime`.
    PortFallback(validate::Validator& validator, generate::Chain& chain,
                 base::Runtime& runtime) noexcept
        : validator_(validator), chain_(chain), runtime_(runtime) {}
    PortFallback(const PortFallback&) = delete;
    PortFallback& operator=(const PortFallback&) = delete;

    // The configuration object the fallback's runtime is generated from.
    ::config::config::Config& config() const;

    // True when a fallback port now serves, false when nothing had to change (also when the
    // port is held by `owner`'s core, run by the service).
    boost::asio::awaitable<base::Result<bool>> apply_mixed_port_fallback(
        const manager::CoreManager& owner);
    // Records the failure (it blocks the first core start, unless transient) and
    // announces it 2 s later.
    void report_fallback(const base::Error& error);
    std::optional<std::string> last_fallback_failure();
    // Announces a pending fallback 2 s later and forgets it.
    void take_pending_fallback();

    // The session's fallback port (0: none), set when another program holds the
    // template's port and kept until the application exits; writers hold the
    // configuration-change lock.
    std::uint16_t mixed_port_override() const;
    void set_mixed_port_override(std::uint16_t port);
    // Takes the override out, leaving none.
    std::uint16_t take_mixed_port_override();
    // The port the core listens on for the template: the fallback port, else the
    // template's, else 7897.
    std::uint16_t listen_port(const config::ruruv::IRuruvTemp& ruruv_template) const;
    // For the latest template.
    boost::asio::awaitable<std::uint16_t> listen_port() const;
    // The running core's own report when it gives one, else listen_port().
    boost::asio::awaitable<std::uint16_t> reported_listen_port(
        dravlin::mihomo::Mihomo& client) const;

  private:
    validate::Validator& validator_;
    generate::Chain& chain_;
    base::Runtime& runtime_;
    std::atomic<std::uint16_t> mixed_port_override_{0};
    std::mutex fallback_mutex_;
    std::optional<PendingFallback> pending_fallback_;
    std::mutex failure_mutex_;
    std::optional<std::string> port_failure_;
};

inline constexpr std::string_view kNoticeFallback = "mixed_port::fallback";
inline constexpr std::string_view kNoticeFallbackError = "mixed_port::fallback_error";

}  // namespace core::port

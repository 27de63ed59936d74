// Profile operations shared by the commands, the tray, the hotkeys and the timer, and
// the one road by which they reach the core manager.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "config/prfitem.hpp"
#include "core/manager/config.hpp"
#include "core/validate.hpp"

namespace feat::profile {

using core::validate::ValidationOutcome;

// The core manager's configuration updates, as the profile operations reach them: the core
// manager's own, or a test's double.
class CoreApply {
  public:
    virtual ~CoreApply() = default;
    virtual boost::asio::awaitable<base::Result<ValidationOutcome>> update_config_with_force(
        bool force) = 0;
    // A forced update that waits behind a running one (bounded) instead of answering Busy.
    virtual boost::asio::awaitable<base::Result<ValidationOutcome>> update_config_in_turn() = 0;
    virtual boost::asio::awaitable<base::Result<ValidationOutcome>> apply(
        core::manager::config::Candidate candidate) = 0;
    // `apply`, waiting behind a running update (bounded); a double that never waits
    // answers as its `apply`.
    virtual boost::asio::awaitable<base::Result<ValidationOutcome>> apply_in_turn(
        core::manager::config::Candidate candidate) {
        return apply(std::move(candidate));
    }
    // `apply` as a task whose core start leaves the proxy selections' restore to the caller,
    // and sets `left` when it did; a double that starts no core answers as its `apply`.
    virtual boost::asio::awaitable<base::Result<ValidationOutcome>> apply_restoring_after(
        core::manager::config::Candidate candidate, std::shared_ptr<std::atomic<bool>> left) {
        (void)left;
        return apply(std::move(candidate));
    }
};
// The core manager's own.
class ManagerApply final : public CoreApply {
  public:
    explicit ManagerApply(core::manager::CoreManager& manager) noexcept : manager_(manager) {}
    boost::asio::awaitable<base::Result<ValidationOutcome>> update_config_with_force(
        bool force) override;
    boost::asio::awaitable<base::Result<ValidationOutcome>> update_config_in_turn() override;
    boost::asio::awaitable<base::Result<ValidationOutcome>> apply(
        core::manager::config::Candidate candidate) override;
    boost::asio::awaitable<base::Result<ValidationOutcome>> apply_in_turn(
        core::manager::config::Candidate candidate) override;
    boost::asio::awaitable<base::Result<ValidationOutcome>> apply_restoring_after(
        core::manager::config::Candidate candidate,
        std::shared_ptr<std::atomic<bool>> left) override;

  private:
    core::manager::CoreManager& manager_;
};

// Downloads the remote profile again, stores it and, when it is the current profile,
// has the core take it.
boost::asio::awaitable<base::Status> update_profile(
    CoreApply& core, ::config::config::Config& config, std::string uid,
    std::optional<::config::prfitem::PrfOption> option, bool manual);

// Regenerates the runtime configuration from the current profile and applies it.
boost::asio::awaitable<base::Result<ValidationOutcome>> enhance_profiles(CoreApply& core);

}  // namespace feat::profile

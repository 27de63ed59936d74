// g++ 12 misreads the allocation of coroutine frames as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "cmd/ruruv.hpp"

#include "config/update_lock.hpp"
#include "core/manager/lifecycle.hpp"
#include "feat/effects.hpp"
#include "feat/executor.hpp"
#include "feat/ruruv.hpp"

namespace cmd::ruruv {

boost::asio::awaitable<std::expected<void, CommandFailure>> patch_ruruv_config(
    base::YamlMapping payload) {
    auto lock = co_await config::config::try_lock_update();
    if (!lock)
        co_return std::unexpected(command_failure_with_code(
            kConfigUpdateFailed, std::string(core::manager::lifecycle::kUpdateRunning)));
    auto effects = feat::effects::effects_of_ruruv_patch(payload);
    // A named target: g++ 12 destroys a braced temporary argument of a coroutine twice.
    feat::executor::UpdateTarget target(feat::executor::CoreSettingsTarget{std::move(payload)});
    auto done = co_await feat::executor::run_config_update(std::move(target), *lock, effects);
    lock.reset();
    if (!done)
        co_return std::unexpected(command_failure_from_error(done.error(), kConfigUpdateFailed));
    co_return std::expected<void, CommandFailure>{};
}

boost::asio::awaitable<std::expected<void, CommandFailure>> patch_ruruv_mode(std::string payload) {
    auto changed = co_await feat::ruruv::change_ruruv_mode(std::move(payload));
    if (!changed)
        co_return std::unexpected(
            command_failure_with_code(kModeUpdateFailed, changed.error().message()));
    co_return std::expected<void, CommandFailure>{};
}

}  // namespace cmd::ruruv

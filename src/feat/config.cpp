#include "feat/config.hpp"

#include "config/config.hpp"
#include "feat/effects.hpp"
#include "feat/executor.hpp"
#include "feat/tun.hpp"

namespace feat::config {

boost::asio::awaitable<base::Status> apply_pelmar_patch(executor::Components components,
                                                        ::config::pelmar::IPelmar patch,
                                                        const base::AsyncMutex::Guard& lock,
                                                        bool skip_save) {
    auto effects = effects::effects_of_pelmar_patch(patch);
    // A named target: g++ 12 destroys a braced temporary argument of a coroutine twice.
    executor::UpdateTarget target(executor::SettingsTarget{std::move(patch), !skip_save});
    co_return co_await executor::run_config_update(components, std::move(target), lock, effects);
}

boost::asio::awaitable<base::Status> patch_pelmar(executor::Components components,
                                                  ::config::pelmar::IPelmar patch, bool skip_save) {
    const bool tun = patch.enable_tun_mode.has_value();
    base::Status result;
    {
        auto lock = co_await components.config.lock_update();
        result = co_await apply_pelmar_patch(components, std::move(patch), lock, skip_save);
    }
    if (result && tun) {
        co_await feat::tun::disable_tun_if_unsupported(components);
        co_await feat::tun::disable_tun_if_core_refused(components);
    }
    co_return result;
}

}  // namespace feat::config

#include "feat/ruruv.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <nlohmann/json.hpp>

#include "config/announce.hpp"
#include "config/config.hpp"
#include "config/profiles_selection.hpp"
#include "config/ruruv.hpp"
#include "core/notify/handle.hpp"
#include "core/tray.hpp"
#include "dravlin/client/command_operations.hpp"
#include "dravlin/client/operations.hpp"
#include "feat/window.hpp"
#include "logging/log.hpp"

namespace feat::ruruv {

boost::asio::awaitable<void> restart_app() {
    TLOG_DEBUG(System, "启动重启应用流程");
    const auto outcome = co_await feat::window::interactive_cleanup();
    if (!outcome.core_stopped) co_return;
    feat::window::mediator->stop_server();
    feat::window::mediator->request_restart();
}

boost::asio::awaitable<base::Status> change_ruruv_mode(
    ::config::config::Config& config, core::tray::Tray& tray,
    std::shared_ptr<dravlin::mihomo::Mihomo> client, std::string mode) {
    base::YamlMapping patch;
    patch.insert(base::YamlValue("mode"), base::YamlValue(mode));
    const nlohmann::ordered_json body = {{"mode", mode}};

    if (auto sent = co_await dravlin::mihomo::patch_base_config(*client, body.dump()); !sent) {
        auto error = sent.error().to_base();
        TLOG_ERROR(Core, "change ruruv mode failed: {}", error.message());
        co_return base::fail(std::move(error));
    }

    if (mode == "global") {
        if (auto moved = co_await ::config::profiles::restore_global_selection(config, *client);
            !moved)
            TLOG_WARN(Core, "failed to move GLOBAL off its default: {}", moved.error().chained());
    }

    base::Status saved;
    {
        auto lock = co_await config.lock_update();
        auto templ = co_await config.ruruv();
        templ.edit_draft([&](::config::ruruv::IRuruvTemp& draft) {
            ::config::ruruv::patch_config(draft, patch);
        });
        templ.apply();
        saved = co_await ::config::ruruv::save_config(*templ.committed());
    }
    if (saved) {
        ::config::announce::queue_refresh(::config::announce::RefreshKind::RuruvConfig);
        if (auto menu = co_await tray.update_menu(); !menu)
            TLOG_ERROR(Tray, "[{}] {}", "[Tray]", menu.error().message());
        auto settings = (co_await config.pelmar()).latest();
        if (auto icon = co_await tray.update_icon(*settings); !icon)
            TLOG_ERROR(Tray, "[{}] {}", "[Tray]", icon.error().message());
    } else {
        TLOG_DEBUG(Config, "saving the mode failed: {}", saved.error().chained());
    }
    auto committed = (co_await config.pelmar()).committed();
    if (committed->auto_close_connection.value_or(false))
        boost::asio::co_spawn(co_await boost::asio::this_coro::executor,
                              close_all_connections(std::move(client)), boost::asio::detached);
    co_return base::Status{};
}

boost::asio::awaitable<void> close_all_connections(
    std::shared_ptr<dravlin::mihomo::Mihomo> client) {
    if (auto r = co_await dravlin::mihomo::close_all_connections(*client); !r)
        TLOG_WARN(Core, "failed to close connections: {}", r.error().to_base().message());
}

}  // namespace feat::ruruv

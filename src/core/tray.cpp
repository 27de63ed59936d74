#include "core/tray.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "base/version.hpp"
#include "config/announce.hpp"
#include "config/config.hpp"
#include "config/profiles.hpp"
#include "core/lightweight.hpp"
#include "core/manager/lifecycle.hpp"
#include "core/manager/record.hpp"
#include "core/notify/handle.hpp"
#include "core/runstate/state.hpp"
#include "core/service/core_control.hpp"
#include "dravlin/client/operations.hpp"
#include "i18n/i18n.hpp"
#include "logging/log.hpp"
#include "utils/dirs.hpp"
#include "utils/help.hpp"

namespace core::tray::builtin {
extern const std::span<const std::uint8_t> common;
extern const std::span<const std::uint8_t> zuzudodu;
extern const std::span<const std::uint8_t> tun;
}  // namespace core::tray::builtin

namespace core::tray {

namespace asio = boost::asio;
using core::notify::handle::Handle;
using PelmarPtr = std::shared_ptr<const config::pelmar::IPelmar>;

namespace {

bool tun_mode_available(runstate::RunState& run_state) {
    return core::runstate::tun_capable(run_state.snapshot());
}

// TUN counts only where the run state can host it.
bool effective_tun(const config::pelmar::IPelmar& s, runstate::RunState& run_state) {
    return s.enable_tun_mode.value_or(false) && tun_mode_available(run_state);
}

bool custom_enabled(IconKind kind, const config::pelmar::IPelmar& s) {
    switch (kind) {
        case IconKind::Tun:
            return s.tun_tray_icon.value_or(false);
        case IconKind::SystemProxy:
            return s.zuzudodu_tray_icon.value_or(false);
        case IconKind::Common:
            break;
    }
    return s.common_tray_icon.value_or(false);
}

std::optional<std::vector<std::uint8_t>> read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

std::uint64_t wall_ms() {
    using namespace std::chrono;
    const auto since = base::wall_now().time_since_epoch();
    return since.count() < 0 ? 0 : duration_cast<milliseconds>(since).count();
}

}  // namespace

std::string_view base_name(IconKind kind) {
    switch (kind) {
        case IconKind::Tun:
            return "tun";
        case IconKind::SystemProxy:
            return "zuzudodu";
        case IconKind::Common:
            break;
    }
    return "common";
}

std::span<const std::uint8_t> builtin_icon(IconKind kind) {
    switch (kind) {
        case IconKind::Tun:
            return builtin::tun;
        case IconKind::SystemProxy:
            return builtin::zuzudodu;
        case IconKind::Common:
            break;
    }
    return builtin::common;
}

IconKind icon_kind(const config::pelmar::IPelmar& s, runstate::RunState& run_state) {
    if (effective_tun(s, run_state)) return IconKind::Tun;
    return s.enable_system_proxy.value_or(false) ? IconKind::SystemProxy : IconKind::Common;
}

asio::awaitable<LoadedIcon> load_tray_icon(const config::pelmar::IPelmar& settings,
                                           runstate::RunState& run_state) {
    const IconKind kind = icon_kind(settings, run_state);
    LoadedIcon builtin{.custom = false, .builtin = builtin_icon(kind)};
    if (!custom_enabled(kind, settings)) co_return builtin;
    auto found = utils::dirs::find_target_icon(base_name(kind));
    if (!found || !*found) co_return builtin;
    const std::string path = **found;
    // Made before it is awaited: g++ 12 frees a lambda inside co_await twice.
    auto read = base::spawn_blocking([path] { return read_whole(path); });
    auto bytes = co_await std::move(read);
    if (!bytes) co_return builtin;
    co_return LoadedIcon{.custom = true, .owned = std::move(*bytes)};
}

base::Result<ImageFormat> decode_icon(std::span<const std::uint8_t> b) {
    static constexpr std::uint8_t png[] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    ImageFormat format;
    if (b.size() >= 8 && std::equal(std::begin(png), std::end(png), b.begin())) {
        format = ImageFormat::Png;
    } else if (b.size() >= 6 && b[0] == 0 && b[1] == 0 && b[2] == 1 && b[3] == 0 &&
               (b[4] | b[5]) != 0) {
        format = ImageFormat::Ico;
    } else {
        return base::fail("The image format could not be determined");
    }
    GError* error = nullptr;
    GdkPixbufLoader* loader =
        gdk_pixbuf_loader_new_with_type(format == ImageFormat::Png ? "png" : "ico", &error);
    bool ok = loader != nullptr && gdk_pixbuf_loader_write(loader, b.data(), b.size(), &error) &&
              gdk_pixbuf_loader_close(loader, &error);
    ok = ok && gdk_pixbuf_loader_get_pixbuf(loader) != nullptr;
    std::string reason = error != nullptr ? error->message : "no picture in the data";
    if (error != nullptr) g_error_free(error);
    if (loader != nullptr) {
        if (!ok) gdk_pixbuf_loader_close(loader, nullptr);
        g_object_unref(loader);
    }
    if (!ok) return base::failf("The image could not be decoded: {}", reason);
    return format;
}

::config::config::Config& Tray::config() const {
    return manager_.config();
}

bool Tray::get_tray() {
    return host_.exists(kTrayId);
}

asio::awaitable<void> Tray::init() {
    if (notices_.is_exiting()) {
        TLOG_DEBUG(Tray, "应用正在退出，跳过托盘初始化");
        co_return;
    }
    if (auto st = co_await create_tray(); !st) {
        TLOG_WARN(
            Tray,
            "System tray creation failed: {}, Application will continue running without tray icon",
            st.error().message());
    } else {
        TLOG_INFO(Tray, "System tray created successfully");
    }
}

asio::awaitable<base::Status> Tray::create_tray() {
    (void)notices_.app();
    if (notices_.is_exiting()) {
        TLOG_DEBUG(Tray, "应用正在退出，跳过托盘创建");
        co_return base::Status{};
    }
    TLOG_INFO(Tray, "正在从AppHandle创建系统托盘");
    auto settings = (co_await config().pelmar()).committed();
    const auto icon = co_await load_tray_icon(*settings, manager_.run_state());
    const auto bytes = icon.bytes();
    if (auto format = decode_icon(bytes); !format) co_return base::fail(format.error());
    const bool menu_on_left = settings->tray_event && *settings->tray_event == "tray_menu";
    co_return co_await host_.create(
        std::string(kTrayId), std::vector<std::uint8_t>(bytes.begin(), bytes.end()), menu_on_left);
}

asio::awaitable<base::Status> Tray::update_icon(const config::pelmar::IPelmar& settings) {
    if (notices_.is_exiting()) {
        TLOG_DEBUG(Tray, "应用正在退出，跳过托盘图标更新");
        co_return base::Status{};
    }
    if (!get_tray()) {
        TLOG_WARN(Tray, "Failed to update tray icon: tray not found");
        co_return base::Status{};
    }
    const auto icon = co_await load_tray_icon(settings, manager_.run_state());
    const auto bytes = icon.bytes();
    if (auto format = decode_icon(bytes); !format) co_return base::fail(format.error());
    if (auto st = co_await host_.set_icon({bytes.begin(), bytes.end()}); !st)
        TLOG_ERROR(Tray, "{}", st.error().chained());
    co_return base::Status{};
}

std::string tooltip_text(bool system_proxy, bool tun, std::string_view profile) {
    auto onoff = [](bool on) { return on ? "on" : "off"; };
    return fmt::format("Tarnwick {}\n{}: {}\n{}: {}\n{}: {}", base::kVersion,
                       tarnwick_i18n::translate("tray.tooltip.systemProxy"), onoff(system_proxy),
                       tarnwick_i18n::translate("tray.tooltip.tun"), onoff(tun),
                       tarnwick_i18n::translate("tray.tooltip.profile"), profile);
}

asio::awaitable<void> Tray::update_tooltip() {
    if (notices_.is_exiting()) {
        TLOG_DEBUG(Tray, "应用正在退出，跳过托盘提示更新");
        co_return;
    }
    auto* records = co_await config().records();
    auto settings = records->pelmar.latest();
    const bool proxy_on = settings->enable_system_proxy.value_or(false);
    const bool tun_on = effective_tun(*settings, manager_.run_state());
    std::string profile = "None";
    auto list = records->profiles.latest();
    if (list->current) {
        auto item = config::profiles::get_item(*list, *list->current);
        if (item && (*item)->name) profile = *(*item)->name;
    }
    std::string text = tooltip_text(proxy_on, tun_on, profile);
    if (!get_tray()) {
        TLOG_WARN(Tray, "Failed to update tray tooltip: tray not found");
        co_return;
    }
    if (auto st = co_await host_.set_tooltip(std::move(text)); !st)
        TLOG_ERROR(Tray, "{}", st.error().chained());
}

asio::awaitable<base::Status> Tray::rebuild_menu(bool include_proxy_groups) {
    if (!get_tray()) {
        TLOG_WARN(Tray, "Failed to update tray menu: tray not found");
        co_return base::Status{};
    }
    MenuInputs in;
    in.include_proxy_groups = include_proxy_groups;
    auto& records = config();
    auto* loaded = co_await records.records();
    {
        auto settings = loaded->pelmar.latest();
        in.system_proxy_enabled = settings->enable_system_proxy.value_or(false);
        in.tun_mode_enabled = settings->enable_tun_mode.value_or(false);
    }
    // Unlike the picture and the tooltip, the menu always asks the run state.
    in.tun_mode_available = tun_mode_available(manager_.run_state());
    {
        auto ruruv = loaded->ruruv.latest();
        const base::YamlValue* mode = ruruv->get("mode");
        auto text = mode != nullptr ? mode->as_str() : std::nullopt;
        in.mode = text ? std::string(*text) : "rule";
    }
    {
        auto list = loaded->profiles.latest();
        if (auto items = config::profiles::tray_items(*list)) {
            for (const auto& i : *items)
                in.profile_items.push_back({std::string(i.uid), std::string(i.name), i.current});
        }
    }
    in.lightweight_mode = lightweight_.is_in_lightweight_mode();
    auto menu = co_await create_tray_menu(records, std::move(in), manager_.client());
    if (!menu) co_return base::fail(menu.error());
    if (auto st = co_await host_.set_menu(std::move(*menu)); !st) {
        TLOG_ERROR(Tray, "{}", st.error().chained());
    } else {
        TLOG_DEBUG(Tray, "托盘菜单更新成功");
    }
    co_return base::Status{};
}

asio::awaitable<base::Status> Tray::update_menu() {
    if (notices_.is_exiting()) {
        TLOG_DEBUG(Tray, "应用正在退出，跳过托盘菜单更新");
        co_return base::Status{};
    }
    co_return co_await rebuild_menu(true);
}

namespace {

asio::awaitable<void> refresh_menu_task(Tray& tray) {
    if (auto st = co_await tray.update_menu(); !st) TLOG_ERROR(Tray, "{}", st.error().chained());
}

}  // namespace

asio::awaitable<base::Status> Tray::update_all() {
    if (notices_.is_exiting()) {
        TLOG_DEBUG(Tray, "应用正在退出，跳过托盘局部更新");
        co_return base::Status{};
    }
    auto committed = (co_await config().pelmar()).committed();
    if (auto st = co_await rebuild_menu(false); !st) co_return st;
    asio::co_spawn(co_await asio::this_coro::executor, refresh_menu_task(*this), asio::detached);
    if (auto st = co_await update_icon(*committed); !st) co_return st;
    co_await update_tooltip();
    co_return base::Status{};
}

asio::awaitable<base::Status> Tray::update_click_behavior(const config::pelmar::IPelmar& settings) {
    if (!get_tray()) {
        TLOG_WARN(Tray, "Failed to update tray click behaviour: tray not found");
        co_return base::Status{};
    }
    co_return co_await host_.set_menu_on_left_click(settings.tray_event &&
                                                    *settings.tray_event == "tray_menu");
}

// ---- clicks ----

bool ClickGate::admit(std::uint64_t now_ms) {
    std::uint64_t last = last_.load(std::memory_order_acquire);
    // A clock set back before the last click lets the next one through.
    if (now_ms >= last && now_ms - last < kWindowMs) return false;
    return last_.compare_exchange_strong(last, now_ms, std::memory_order_acq_rel);
}

void Tray::dispatch_menu_event(std::string id, const asio::any_io_executor& executor) {
    if (!gate_.admit(wall_ms())) {
        TLOG_DEBUG(Tray, "tray click rate limited");
        return;
    }
    if (id.empty()) return;
    asio::co_spawn(executor, on_menu_event(std::move(id)), asio::detached);
}

void Tray::dispatch_tray_icon_event(const IconEvent& event, const asio::any_io_executor& executor) {
    if (event.kind != IconEvent::Kind::Click || event.button != IconEvent::Button::Left ||
        event.state != IconEvent::State::Down)
        return;
    if (!gate_.admit(wall_ms())) {
        TLOG_DEBUG(Tray, "tray click rate limited");
        return;
    }
    asio::co_spawn(executor, on_tray_icon_event(), asio::detached);
}

TrayClickAction click_action(const std::optional<std::string>& tray_event) {
    const std::string_view text = tray_event ? std::string_view(*tray_event) : "main_window";
    if (text == "system_proxy") return TrayClickAction::SystemProxy;
    if (text == "tun_mode") return TrayClickAction::TunMode;
    if (text == "main_window") return TrayClickAction::MainWindow;
    if (text == "tray_menu") return TrayClickAction::TrayMenu;
    if (text == "disable") return TrayClickAction::Disable;
    return TrayClickAction::Unknown;
}

std::string_view to_string(TrayClickAction action) {
    switch (action) {
        case TrayClickAction::SystemProxy:
            return "SystemProxy";
        case TrayClickAction::TunMode:
            return "TunMode";
        case TrayClickAction::MainWindow:
            return "MainWindow";
        case TrayClickAction::TrayMenu:
            return "TrayMenu";
        case TrayClickAction::Disable:
            return "Disable";
        case TrayClickAction::Unknown:
            break;
    }
    return "Unknown";
}

namespace {}  // namespace

// Leaves lightweight mode when it is on (which brings the window back), else shows it.
asio::awaitable<void> Tray::open_dashboard() {
    if (lightweight_.is_in_lightweight_mode()) {
        co_await lightweight_.exit_lightweight_mode();
        co_return;
    }
    co_await actions_.show_main_window();
}

namespace {

asio::awaitable<void> close_all_connections(dravlin::mihomo::Mihomo& client) {
    auto r = co_await dravlin::mihomo::close_all_connections(client);
    if (!r) TLOG_ERROR(Tray, "Failed to close all connections from tray: {}", r.error().display());
}

}  // namespace

asio::awaitable<void> Tray::toggle_lightweight() {
    if (lightweight_.is_in_lightweight_mode()) {
        co_await lightweight_.exit_lightweight_mode();
    } else {
        co_await lightweight_.entry_lightweight_mode();
    }
}

asio::awaitable<void> Tray::switch_profile(std::string uid) {
    auto st = co_await actions_.switch_profile(uid);
    if (!st) TLOG_ERROR(Config, "toggle proxy profile {} failed: {}", uid, st.error().chained());
}

asio::awaitable<void> Tray::switch_node(std::string group, std::string node) {
    auto st = co_await actions_.switch_proxy_node(std::move(group), std::move(node));
    if (!st) TLOG_ERROR(Tray, "Failed to switch proxy: {}", st.error().chained());
}

asio::awaitable<void> Tray::change_mode(std::string mode) {
    TLOG_INFO(ProxMode, "Switch Proxy Mode To: {}", mode);
    co_await actions_.change_ruruv_mode(std::move(mode));
}

asio::awaitable<base::Status> open_core_log(manager::CoreManager& manager,
                                            platform::Opener& opener) {
    base::Result<std::filesystem::path> target;
    if (manager.run_state().running_mode() == core::manager::RunningMode::Service) {
        // The service writes its core's log where this user cannot read it: fetch it first.
        auto dir = utils::dirs::service_log_dir();
        if (!dir) co_return base::fail(dir.error());
        target = *dir / "service_latest.log";
        if (auto fetched = co_await core::service::fetch_core_log_snapshot(manager, *target);
            !fetched)
            co_return fetched;
    } else {
        target = utils::dirs::core_latest_log();
    }
    if (!target) co_return base::fail(target.error());
    auto copy = utils::help::snapshot_log_file(*target);
    if (!copy) co_return base::fail(copy.error());
    // The opener waits for the launcher's answer: off the async threads. Made before it is
    // awaited: g++ 12 frees a lambda inside co_await twice.
    auto opening = base::spawn_blocking(
        [&opener, path = *copy] { return utils::help::open_file(opener, path); });
    co_return co_await std::move(opening);
}

asio::awaitable<void> restart_ruruv_core(manager::CoreManager& manager) {
    auto st = co_await core::manager::lifecycle::restart_core(manager);
    if (st) {
        ::config::announce::queue_refresh(::config::announce::RefreshKind::RuruvConfig);
        co_return;
    }
    const std::string text = st.error().chained();
    ::config::announce::notice_message("set_config::error", text);
    TLOG_ERROR(Core, "restart core failed: {}", text);
}

asio::awaitable<void> Tray::on_menu_event(std::string id) {
    using Dir = Actions::Dir;
    if (id == "tray_dashboard") {
        TLOG_INFO(Tray, "托盘菜单点击: 打开窗口");
        co_await open_dashboard();
    } else if (id == "tray_rule_mode" || id == "tray_global_mode" || id == "tray_direct_mode") {
        co_await change_mode(id.substr(5, id.size() - 10));
    } else if (id == "tray_system_proxy") {
        co_await actions_.toggle_system_proxy();
    } else if (id == "tray_tun_mode") {
        co_await actions_.toggle_tun_mode();
    } else if (id == "tray_close_all_connections") {
        co_await close_all_connections(*manager_.client());
    } else if (id == "tray_lightweight_mode") {
        co_await toggle_lightweight();
    } else if (id == "tray_copy_env") {
        if (auto st = co_await actions_.copy_env(); !st)
            TLOG_ERROR(Tray, "Failed to copy proxy environment variables from tray: {}",
                       st.error().chained());
    } else if (id == "tray_conf_dir") {
        (void)co_await actions_.open_dir(Dir::App);
    } else if (id == "tray_core_dir") {
        (void)co_await actions_.open_dir(Dir::Core);
    } else if (id == "tray_logs_dir") {
        (void)co_await actions_.open_dir(Dir::Logs);
    } else if (id == "tray_app_log") {
        auto opening =
            base::spawn_blocking([&opener = opener_] { return utils::help::open_app_log(opener); });
        (void)co_await std::move(opening);
    } else if (id == "tray_core_log") {
        (void)co_await open_core_log(manager_, opener_);
    } else if (id == "tray_restart_ruruv") {
        co_await restart_ruruv_core(manager_);
    } else if (id == "tray_restart_app") {
        co_await actions_.restart_app();
    } else if (id == "tray_exit") {
        co_await actions_.quit();
    } else if (id.starts_with("profiles_")) {
        co_await switch_profile(id.substr(9));
    } else if (id.starts_with("proxy_")) {
        // A node entry; an id without a second "_" is none and does nothing.
        if (auto node = parse_node_entry(std::string_view(id).substr(6)))
            co_await switch_node(std::move(node->first), std::move(node->second));
    } else {
        TLOG_DEBUG(Tray, "Unhandled tray menu event: {}", id);
    }
}

asio::awaitable<void> Tray::on_tray_icon_event() {
    std::optional<std::string> tray_event;
    {
        auto settings = (co_await config().pelmar()).committed();
        tray_event = settings->tray_event;
    }
    const TrayClickAction action = click_action(tray_event);
    TLOG_DEBUG(Tray, "tray event: {}", to_string(action));
    switch (action) {
        case TrayClickAction::SystemProxy:
            co_await actions_.toggle_system_proxy();
            break;
        case TrayClickAction::TunMode:
            co_await actions_.toggle_tun_mode();
            break;
        case TrayClickAction::MainWindow:
            co_await open_dashboard();
            break;
        case TrayClickAction::TrayMenu:
        case TrayClickAction::Disable:
            break;
        case TrayClickAction::Unknown:
            TLOG_WARN(Tray, "invalid tray event: {}", tray_event.value_or(""));
            break;
    }
}

}  // namespace core::tray

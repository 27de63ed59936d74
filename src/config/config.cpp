#include "config/config.hpp"
#include "config/update_lock.hpp"

#include <exception>
#include <memory>

#include <fmt/format.h>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "base/runtime.hpp"
#include "config/announce.hpp"
#include "config/pelmar_file.hpp"
#include "config/profiles.hpp"
#include "logging/log.hpp"
#include "utils/dirs.hpp"
#include "utils/help.hpp"

namespace config::config {

namespace {

// The one-time cell: the creator holds the permit while it builds.
base::AsyncMutex g_create_permit;
std::atomic<GlobalConfig*> g_global{nullptr};
std::unique_ptr<GlobalConfig> g_owned;
std::atomic<int> g_creations{0};

base::AsyncMutex g_update_lock;
base::AsyncMutex g_profile_list_lock;

boost::asio::awaitable<std::unique_ptr<GlobalConfig>> build() {
    auto ruruv_rec = co_await ruruv::new_ruruv_temp();
    RuruvDraft ruruv_draft(std::move(ruruv_rec));

    auto load_settings = [] { return pelmar::load_or_template(); };
    pelmar::IPelmar settings = co_await base::spawn_blocking(std::move(load_settings));
    PelmarDraft pelmar_draft(std::move(settings));

    auto list = co_await profiles::load();
    ProfilesDraft profiles_draft(std::move(list));

    RuntimeDraft runtime_draft(runtime::IRuntime{});
    co_return std::make_unique<GlobalConfig>(
        GlobalConfig{std::move(ruruv_draft), std::move(pelmar_draft), std::move(profiles_draft),
                     std::move(runtime_draft)});
}

template <class T, class Save>
boost::asio::awaitable<void> apply_and_save(draft::Draft<T> d, Save save) {
    try {
        d.apply();
        auto committed = d.committed();
        auto st = co_await save(*committed);
        if (!st) TLOG_ERROR(Config, "{}", st.error());
    } catch (const std::exception& e) {
        TLOG_ERROR(Config, "{}", e.what());
    }
}

}  // namespace

boost::asio::awaitable<GlobalConfig*> global() {
    if (auto* g = g_global.load(std::memory_order_acquire)) co_return g;
    auto permit = co_await g_create_permit.lock();
    if (auto* g = g_global.load(std::memory_order_acquire)) co_return g;
    auto built = co_await build();
    g_owned = std::move(built);
    g_creations.fetch_add(1, std::memory_order_relaxed);
    g_global.store(g_owned.get(), std::memory_order_release);
    co_return g_owned.get();
}

GlobalConfig* loaded_global() {
    return g_global.load(std::memory_order_acquire);
}

boost::asio::awaitable<RuruvDraft> ruruv() {
    co_return (co_await global())->ruruv;
}
boost::asio::awaitable<PelmarDraft> pelmar() {
    co_return (co_await global())->pelmar;
}
boost::asio::awaitable<ProfilesDraft> profiles() {
    co_return (co_await global())->profiles;
}
boost::asio::awaitable<RuntimeDraft> runtime() {
    co_return (co_await global())->runtime;
}

boost::asio::awaitable<base::AsyncMutex::Guard> lock_update() {
    co_return co_await g_update_lock.lock();
}
boost::asio::awaitable<std::optional<base::AsyncMutex::Guard>> try_lock_update() {
    // A free lock is taken without suspending; a holder that slips in between the check
    // and the take is waited for, which only delays this caller.
    if (g_update_lock.locked()) co_return std::nullopt;
    co_return co_await g_update_lock.lock();
}
base::AsyncMutex& profile_list_lock() {
    return g_profile_list_lock;
}

boost::asio::awaitable<void> apply_all_and_save() {
    using namespace boost::asio::experimental::awaitable_operators;
    TLOG_DEBUG(Config, "save all draft data");
    GlobalConfig* g = co_await global();
    auto save_ruruv = [](const ruruv::IRuruvTemp& r) { return ruruv::save_config(r); };
    auto save_pelmar = [](const pelmar::IPelmar& p) { return pelmar::save_file(p); };
    auto save_profiles = [](const profiles::IProfiles& p) -> boost::asio::awaitable<base::Status> {
        auto guard = co_await g_profile_list_lock.lock();
        co_return co_await profiles::save_file(p);
    };
    co_await (apply_and_save(g->ruruv, save_ruruv) && apply_and_save(g->pelmar, save_pelmar) &&
              apply_and_save(g->profiles, save_profiles));
    TLOG_INFO(Config, "save all draft data finished");
}

boost::asio::awaitable<base::Status> disable_tun_and_save() {
    auto settings = co_await pelmar();
    settings.edit_draft([](pelmar::IPelmar& p) { p.enable_tun_mode = false; });
    settings.apply();
    auto committed = settings.committed();
    auto st = co_await pelmar::save_file(*committed);
    if (!st) co_return st;
    announce::queue_refresh(announce::RefreshKind::PelmarConfig);
    (void)co_await announce::update_tray_menu();
    co_return base::Status{};
}

void reset_for_tests() {
    g_global.store(nullptr, std::memory_order_release);
    g_owned.reset();
    // Problems noted while the forgotten object read its files are no later test's.
    (void)announce::take_file_problems();
}

int creations_for_tests() {
    return g_creations.load();
}

}  // namespace config::config

#include "config/config.hpp"

#include <exception>
#include <memory>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "config/announce.hpp"
#include "config/pelmar_file.hpp"
#include "config/profiles.hpp"
#include "logging/log.hpp"
#include "utils/dirs.hpp"
#include "utils/help.hpp"

namespace config::config {

namespace {

boost::asio::awaitable<std::unique_ptr<GlobalConfig>> build(
    Config& configuration, std::optional<profiles::IProfiles> preset) {
    auto ruruv_rec = co_await ruruv::new_ruruv_temp(configuration);
    RuruvDraft ruruv_draft(std::move(ruruv_rec));

    auto load_settings = [&configuration] { return pelmar::load_or_template(configuration); };
    pelmar::IPelmar settings = co_await base::spawn_blocking(std::move(load_settings));
    PelmarDraft pelmar_draft(std::move(settings));

    std::optional<profiles::IProfiles> list = std::move(preset);
    if (!list) list = co_await profiles::load(configuration);
    ProfilesDraft profiles_draft(std::move(*list));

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

Config::Config() = default;
Config::Config(Options options) : options_(std::move(options)) {}
Config::~Config() = default;

boost::asio::awaitable<GlobalConfig*> Config::records() {
    if (auto* g = global_.load(std::memory_order_acquire)) co_return g;
    auto permit = co_await create_permit_.lock();
    if (auto* g = global_.load(std::memory_order_acquire)) co_return g;
    auto built = co_await build(*this, options_.profiles);
    owned_ = std::move(built);
    global_.store(owned_.get(), std::memory_order_release);
    co_return owned_.get();
}

void Config::note_file_problem(std::string message) {
    std::lock_guard lock(problems_mutex_);
    // The same file is read more than once at start; one notice each.
    for (const auto& m : problems_)
        if (m == message) return;
    problems_.push_back(std::move(message));
}

std::vector<std::string> Config::take_file_problems() {
    std::lock_guard lock(problems_mutex_);
    return std::exchange(problems_, {});
}

boost::asio::awaitable<RuruvDraft> Config::ruruv() {
    co_return (co_await records())->ruruv;
}
boost::asio::awaitable<PelmarDraft> Config::pelmar() {
    co_return (co_await records())->pelmar;
}
boost::asio::awaitable<ProfilesDraft> Config::profiles() {
    co_return (co_await records())->profiles;
}
boost::asio::awaitable<RuntimeDraft> Config::runtime() {
    co_return (co_await records())->runtime;
}

boost::asio::awaitable<SwitchSnapshot> Config::switch_snapshot() {
    GlobalConfig* g = co_await records();
    co_return SwitchSnapshot{g->profiles.committed(), *g->pelmar.latest(),
                             base::YamlMapping(*g->ruruv.latest())};
}

boost::asio::awaitable<base::AsyncMutex::Guard> Config::lock_update() {
    co_return co_await update_lock_.lock();
}
boost::asio::awaitable<std::optional<base::AsyncMutex::Guard>> Config::lock_update_within(
    std::chrono::nanoseconds limit) {
    using namespace boost::asio::experimental::awaitable_operators;
    // A lock handed over just as the time ran out is released with the lost result.
    auto raced = co_await (update_lock_.lock() || base::sleep_for(limit));
    if (raced.index() != 0) co_return std::nullopt;
    co_return std::get<0>(std::move(raced));
}

void Config::commit_record(runtime::IRuntime record) {
    GlobalConfig* g = loaded();
    if (g == nullptr) return;
    g->runtime.edit_draft([&](runtime::IRuntime& r) { r = std::move(record); });
    g->runtime.apply();
}

boost::asio::awaitable<base::Status> Config::commit_applied(std::optional<runtime::IRuntime> record,
                                                            std::optional<ListCommit> list) {
    if (record) commit_record(std::move(*record));
    if (!list) co_return base::Status{};
    ProfilesDraft d = co_await profiles();
    auto body = [d, start = std::move(list->start),
                 next = std::move(list->list)](profiles::IProfiles) mutable
        -> boost::asio::awaitable<base::Result<std::pair<profiles::IProfiles, bool>>> {
        if (d.committed() != start) co_return base::fail(std::string(draft::kOptimisticLockFailed));
        co_return std::pair<profiles::IProfiles, bool>(std::move(next), true);
    };
    auto r = co_await d.modify_optimistic<bool>(std::move(body));
    if (!r) co_return std::unexpected(std::move(r.error()).with_tag(ListChanged{}));
    co_return base::Status{};
}

boost::asio::awaitable<void> Config::apply_all_and_save() {
    using namespace boost::asio::experimental::awaitable_operators;
    TLOG_DEBUG(Config, "save all draft data");
    GlobalConfig* g = co_await records();
    auto save_ruruv = [](const ruruv::IRuruvTemp& r) { return ruruv::save_config(r); };
    auto save_pelmar = [this](const pelmar::IPelmar& p) { return pelmar::save_file(*this, p); };
    auto save_profiles =
        [this](const profiles::IProfiles& p) -> boost::asio::awaitable<base::Status> {
        auto guard = co_await profile_list_lock_.lock();
        co_return co_await profiles::save_file(*this, p);
    };
    co_await (apply_and_save(g->ruruv, save_ruruv) && apply_and_save(g->pelmar, save_pelmar) &&
              apply_and_save(g->profiles, save_profiles));
    TLOG_INFO(Config, "save all draft data finished");
}

boost::asio::awaitable<base::Status> Config::disable_tun_and_save() {
    auto settings = co_await pelmar();
    settings.edit_draft([](pelmar::IPelmar& p) { p.enable_tun_mode = false; });
    settings.apply();
    auto committed = settings.committed();
    auto st = co_await pelmar::save_file(*this, *committed);
    if (!st) co_return st;
    announce::queue_refresh(announce::RefreshKind::PelmarConfig);
    (void)co_await announce::update_tray_menu();
    co_return base::Status{};
}

}  // namespace config::config

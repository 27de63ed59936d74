#include "cmd/profile.hpp"

#include <sys/stat.h>

#include <mutex>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/runtime.hpp"
#include "config/profiles.hpp"
#include "core/notify/handle.hpp"
#include "core/timer.hpp"
#include "logging/log.hpp"
#include "utils/dirs.hpp"
#include "utils/help.hpp"

namespace cmd::profile {

namespace {

namespace pi = config::prfitem;
namespace profiles = config::profiles;

}  // namespace

void send_event(const Context& context, std::string event, std::string payload) {
    context.notices.send_event({std::move(event), nlohmann::ordered_json(std::move(payload))});
}

base::Result<ProfileCreate> decode_profile_create(const JsonValue& v) {
    return pi::record_from_json<ProfileCreate>(v);
}

base::Result<ProfilePatch> decode_profile_patch(const JsonValue& v) {
    return pi::record_from_json<ProfilePatch>(v);
}

boost::asio::awaitable<std::shared_ptr<const IProfiles>> get_profiles(const Context& context) {
    auto d = co_await context.config.profiles();
    co_return d.committed();
}

boost::asio::awaitable<std::expected<std::shared_ptr<const IProfiles>, CommandFailure>>
get_profiles_command(const Context& context) {
    co_return co_await get_profiles(context);
}

boost::asio::awaitable<CmdStatus> view_profile(const Context& context, std::string index) {
    constexpr std::string_view code = "PROFILE_OPEN_FAILED";
    auto d = co_await context.config.profiles();
    auto snapshot = d.latest();
    auto item = profiles::get_item_by_uid(*snapshot, index);
    if (!item) co_return std::unexpected(command_failure_with_code(code, item.error().chained()));
    if (!(*item)->file)
        co_return std::unexpected(CommandFailure{std::string(code), "the file field is null", {}});
    auto path = profiles::item_path(*(*item)->file);
    if (!path) co_return std::unexpected(command_failure_with_code(code, path.error().chained()));
    struct stat st {};
    if (::stat(path->c_str(), &st) != 0)
        co_return std::unexpected(command_failure_with_detail(
            code, fmt::format("file not found \"{}\"", utils::dirs::display(*path))));
    auto open = [&opener = context.opener, p = *path] { return utils::help::open_file(opener, p); };
    auto opened = co_await base::spawn_blocking(std::move(open));
    if (!opened)
        co_return std::unexpected(command_failure_with_code(code, opened.error().chained()));
    co_return CmdStatus{};
}

boost::asio::awaitable<CmdStatus> reorder_profile(const Context& context, std::string active_id,
                                                  std::string over_id) {
    auto st = co_await profiles::reorder_safe(context.config, active_id, over_id);
    if (!st) {
        TLOG_ERROR(Cmd, "重新排序配置文件失败: {} -> {}: {:#}", active_id, over_id, st.error());
        co_return std::unexpected(
            command_failure_with_message("PROFILE_REORDER_FAILED", std::move(st.error())));
    }
    TLOG_INFO(Cmd, "重新排序配置文件: {} -> {}", active_id, over_id);
    co_return CmdStatus{};
}

boost::asio::awaitable<CmdStatus> create_profile(const Context& context, ProfileCreate item,
                                                 std::optional<std::string> file_data) {
    constexpr std::string_view code = "PROFILE_CREATE_FAILED";
    PrfItem request;
    request.type = std::move(item.itype);
    request.name = std::move(item.name);
    request.desc = std::move(item.desc);
    request.url = std::move(item.url);
    request.option = std::move(item.option);
    auto added = co_await profiles::append_new_item_safe(context.config, std::move(request),
                                                         std::move(file_data));
    if (!added)
        co_return std::unexpected(command_failure_with_message(code, std::move(added.error())));
    auto saved = co_await profiles::save_file_safe(context.config);
    if (!saved) co_return std::unexpected(command_failure_with_code(code, saved.error().chained()));
    co_await context.refresher.refresh();
    co_return CmdStatus{};
}

bool schedule_changes(const std::optional<PrfOption>& stored, const PrfOption& patched) {
    std::optional<std::uint64_t> interval = stored ? stored->update_interval : std::nullopt;
    std::optional<bool> allow = stored ? stored->allow_auto_update : std::nullopt;
    return interval != patched.update_interval || allow != patched.allow_auto_update;
}

boost::asio::awaitable<CmdStatus> patch_profile(const Context& context, std::string index,
                                                ProfilePatch profile) {
    PrfItem patch;
    patch.type = std::move(profile.itype);
    patch.name = std::move(profile.name);
    patch.desc = std::move(profile.desc);
    patch.file = std::move(profile.file);
    patch.url = std::move(profile.url);
    patch.selected = std::move(profile.selected);
    patch.extra = std::move(profile.extra);
    patch.updated = profile.updated;
    patch.option = std::move(profile.option);
    const bool selection_changed = patch.selected.has_value();

    bool refresh = false;
    if (patch.option) {
        auto d = co_await context.config.profiles();
        auto latest = d.latest();
        if (auto stored = profiles::get_item(*latest, index))
            refresh = schedule_changes((*stored)->option, *patch.option);
    }

    auto st = co_await profiles::patch_item_safe(context.config, index, std::move(patch));
    if (!st)
        co_return std::unexpected(
            command_failure_with_code("PROFILE_UPDATE_FAILED", st.error().chained()));
    if (selection_changed) profiles::selection_generation().fetch_add(1);
    if (refresh)
        boost::asio::co_spawn(co_await boost::asio::this_coro::executor,
                              refresh_timer_task(context, std::move(index)), boost::asio::detached);
    co_return CmdStatus{};
}

boost::asio::awaitable<void> refresh_timer_task(Context context, std::string uid) {
    TLOG_INFO(Timer, "Timer update settings changed, refreshing timer...");
    co_await context.refresher.refresh();
    send_event(context, "pelmar://timer-updated", std::move(uid));
}

boost::asio::awaitable<std::optional<std::int64_t>> get_next_update_time(const Context& context,
                                                                         std::string uid) {
    TLOG_DEBUG(Timer, "Getting next update time, uid={}", uid);
    const auto interval = context.timer.scheduled_interval(uid);
    if (!interval) co_return std::nullopt;
    auto list = (co_await context.config.profiles()).latest();
    if (!list->items) co_return std::nullopt;
    for (const auto& item : *list->items) {
        if (item.uid != uid) continue;
        const auto updated = static_cast<std::int64_t>(item.updated.value_or(0));
        if (updated <= 0) co_return std::nullopt;
        // Plain 64-bit arithmetic: a sum past the signed range is no real date anyway.
        co_return static_cast<std::int64_t>(static_cast<std::uint64_t>(updated) + *interval * 60);
    }
    co_return std::nullopt;
}

}  // namespace cmd::profile

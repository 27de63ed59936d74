#include "cmd/profile_list.hpp"

#include <atomic>
#include <memory>

#include "cmd/profile.hpp"
#include "cmd/validate.hpp"
#include "config/announce.hpp"
#include "config/config.hpp"
#include "config/profiles.hpp"
#include "config/profiles_selection.hpp"
#include "core/manager/config.hpp"
#include "feat/profile.hpp"
#include "logging/log.hpp"
#include "utils/dirs.hpp"

namespace cmd::profile {

namespace {

using core::validate::ValidationOutcome;
namespace profiles = config::profiles;

constexpr std::string_view kRuntimeLabel = "运行时配置";

struct DeleteEdit {
    bool applied = false;
    bool was_current = false;
    bool core_moved = false;  // the core already runs the edited list
    std::optional<std::string> current;
    std::vector<std::string> files;
    ValidationOutcome outcome;
};

}  // namespace

boost::asio::awaitable<std::expected<void, CommandFailure>> delete_profile(const Context& context,
                                                                           std::string index) {
    constexpr std::string_view code = "PROFILE_DELETE_FAILED";
    auto lock = co_await context.config.profile_list_lock().lock();
    auto d = co_await context.config.profiles();

    bool wrote = false;
    bool core_moved = false;
    // Set when a core start inside the apply left the selection restore to this command.
    const auto restore_left = std::make_shared<std::atomic<bool>>(false);
    auto edit = [&](IProfiles copy)
        -> boost::asio::awaitable<base::Result<std::pair<IProfiles, DeleteEdit>>> {
        IProfiles previous = copy;
        auto deleted = profiles::delete_item(copy, index);
        if (!deleted) co_return std::unexpected(std::move(deleted.error()));
        DeleteEdit out;
        out.was_current = deleted->current_changed;
        out.files = std::move(deleted->files);
        if (!out.was_current) {
            auto st = co_await profiles::save_file(context.config, copy);
            if (!st) co_return std::unexpected(std::move(st.error()));
            wrote = true;
        } else {
            // The core takes the edited list first; the list is committed once, when it runs it.
            core::manager::config::Candidate candidate{.profiles = copy};
            auto step = context.core.apply_restoring_after(std::move(candidate), restore_left);
            auto applied = co_await std::move(step);
            if (!applied) co_return std::unexpected(std::move(applied.error()));
            if (!applied->is_valid()) {
                out.outcome = *applied;
                co_return std::pair<IProfiles, DeleteEdit>(std::move(previous), std::move(out));
            }
            if (auto st = co_await profiles::save_file(context.config, copy); !st) {
                // The core runs a list that is not kept: bring it back to the committed one.
                auto back = co_await context.core.update_config_with_force(true);
                if (!back) TLOG_ERROR(Config, "{}", back.error());
                co_return std::unexpected(std::move(st.error()));
            }
            wrote = core_moved = true;
        }
        out.applied = true;
        out.current = copy.current;
        co_return std::pair<IProfiles, DeleteEdit>(std::move(copy), std::move(out));
    };
    auto result = co_await d.modify_optimistic<DeleteEdit>(std::move(edit));
    if (!result) {
        if (result.error().message() == draft::kOptimisticLockFailed && wrote) {
            // Someone else committed meanwhile: the file and the core follow their list,
            // and the item's files stay, since that list may still name them.
            if (auto st = co_await profiles::save_file_safe(context.config); !st)
                TLOG_ERROR(Config, "failed to write the committed profile list again: {:#}",
                           st.error());
            if (core_moved) {
                auto back = co_await context.core.update_config_with_force(true);
                if (!back) TLOG_ERROR(Config, "{}", back.error());
            }
        }
        lock.unlock();
        if (restore_left->load())
            co_await profiles::wait_for_selection_restore(context.config, context.client);
        co_return std::unexpected(command_failure_with_code(code, result.error()));
    }
    if (!result->applied) {
        validate::notify_validation(result->outcome, validate::Source::Config, kRuntimeLabel);
        lock.unlock();
        if (restore_left->load())
            co_await profiles::wait_for_selection_restore(context.config, context.client);
        co_return std::unexpected(command_failure_with_detail(code, result->outcome.text()));
    }
    // Files go only once the list that no longer names them is committed.
    for (const auto& name : result->files) {
        auto path = profiles::item_path(name);
        if (!path) continue;
        if (auto st = co_await utils::dirs::remove_file_logged(*path); !st)
            TLOG_WARN(Config, "Failed to remove deleted profile file {}: {:#}",
                      utils::dirs::display(*path), st.error());
    }
    if (result->was_current)
        co_await profiles::cancel_selection_restore(context.config, context.client);
    lock.unlock();

    if (auto menu = co_await config::announce::update_tray_menu(); !menu)
        TLOG_WARN(Cmd, "异步更新托盘菜单失败: {:#}", menu.error());
    if (result->was_current) {
        config::announce::queue_refresh(config::announce::RefreshKind::RuruvConfig);
        if (result->current) send_event(context, "profile-changed", *result->current);
    }
    co_await context.refresher.refresh();
    co_return std::expected<void, CommandFailure>{};
}

boost::asio::awaitable<std::expected<void, CommandFailure>> update_profile(
    const Context& context, std::string index, std::optional<config::prfitem::PrfOption> option) {
    auto st = co_await feat::profile::update_profile(context.core, context.config, std::move(index),
                                                     std::move(option), true);
    if (!st) {
        TLOG_ERROR(Cmd, "update profile failed: {:#}", st.error());
        co_return std::unexpected(
            command_failure_with_code_plain("PROFILE_UPDATE_FAILED", std::move(st.error())));
    }
    co_return std::expected<void, CommandFailure>{};
}

boost::asio::awaitable<std::expected<ValidationOutcome, CommandFailure>> enhance_profiles(
    const Context& context) {
    auto r = co_await feat::profile::enhance_profiles(context.core);
    if (!r) {
        TLOG_ERROR(Cmd, "enhance profiles failed: {:#}", r.error());
        co_return std::unexpected(
            command_failure_with_code_plain("PROFILE_ENHANCE_FAILED", std::move(r.error())));
    }
    if (r->is_valid()) {
        config::announce::queue_refresh(config::announce::RefreshKind::RuruvConfig);
    } else {
        TLOG_WARN(Cmd, "Reactivate profiles command failed validation: {}", r->text());
        validate::notify_validation(*r, validate::Source::Config, kRuntimeLabel);
    }
    co_return *r;
}

}  // namespace cmd::profile

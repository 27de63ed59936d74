#include "cmd/profile_switch.hpp"

#include <atomic>

#include "cmd/profile.hpp"
#include "cmd/validate.hpp"
#include "config/announce.hpp"
#include "config/config.hpp"
#include "config/profiles.hpp"
#include "config/profiles_selection.hpp"
#include "core/manager/config.hpp"
#include "feat/profile.hpp"
#include "logging/log.hpp"
#include "platform/code_pages.hpp"
#include "platform/heap.hpp"

namespace cmd::profile {

namespace {

using core::validate::ValidationOutcome;
using Status = ValidationOutcome::Status;
namespace profiles = config::profiles;

constexpr std::string_view kSwitchFailed = "PROFILE_SWITCH_FAILED";
constexpr std::string_view kSwitchRuntimeLabel = "运行时配置";

}  // namespace

base::Result<ProfileSelection> decode_profile_selection(const config::prfitem::JsonValue& v) {
    if (!v.is_object())
        return std::unexpected(config::prfitem::invalid_type_json(v, "struct ProfileSelection"));
    ProfileSelection out;
    auto it = v.find("current");
    if (it == v.end() || it->is_null()) return out;
    if (!it->is_string())
        return std::unexpected(config::prfitem::invalid_type_json(*it, "a string"));
    out.current = it->get<std::string>();
    return out;
}

boost::asio::awaitable<SwitchResult> switch_profile(const Context& context,
                                                    std::optional<std::string> uid) {
    auto& switching = context.config.profile_switch_running();
    bool idle = false;
    if (!switching.compare_exchange_strong(idle, true)) {
        TLOG_INFO(Cmd, "当前正在切换配置，放弃请求");
        co_return ValidationOutcome::busy();
    }
    // Declared before the lock guard, so the lock goes first and the flag after it.
    struct ClearFlag {
        std::atomic<bool>& flag;
        ~ClearFlag() { flag.store(false); }
    } clear_flag{switching};
    auto lock = co_await context.config.profile_list_lock().lock();

    // Everything the core generates from is read here, once, and handed down.
    auto snapshot = co_await context.config.switch_snapshot();
    const std::shared_ptr<const IProfiles> start = snapshot.profiles;
    // The core takes the candidate first; it commits the list with the runtime record once it
    // runs it. A uid no item has leaves the current profile, which is regenerated as it is.
    core::manager::config::Candidate candidate{
        .profiles = *start,
        .settings = std::move(snapshot.settings),
        .ruruv_template = std::move(snapshot.ruruv_template)};
    profiles::ensure_items(*candidate.profiles, uid);
    if (uid) candidate.commit_over = start;
    // A switch made while another update runs (a settings save, a start) follows it: the
    // user's choice is not dropped for coming at the same moment.
    auto applied = co_await context.core.apply_in_turn(std::move(candidate));
    if (!applied && applied.error().find_tag<config::config::ListChanged>()) {
        // The core already runs the new profile while the list keeps another one:
        // bring the core back to what the list says.
        auto back = co_await context.core.update_config_with_force(true);
        if (!back)
            TLOG_ERROR(Cmd, "{}", back.error());
        else if (!back->is_valid())
            TLOG_ERROR(Cmd, "{}", back->text());
        co_return std::unexpected(
            command_failure_with_detail(kSwitchFailed, applied.error().message()));
    }
    if (!applied) {
        const std::string message = applied.error().message();
        TLOG_WARN(Cmd, "更新过程发生错误: {}", message);
        config::announce::notice_message("config_validate::boot_error", message);
        co_return ValidationOutcome::invalid(core::validate::classify_error(message), message);
    }
    if (!applied->is_valid()) {
        TLOG_WARN(Cmd, "配置验证失败: {}", applied->text());
        if (applied->status != Status::Busy)
            validate::notify_validation(*applied, validate::Source::Config, kSwitchRuntimeLabel);
        co_return *applied;
    }

    co_await profiles::cancel_selection_restore(context.config, context.client);
    if (auto st = co_await profiles::save_file_safe(context.config); !st)
        TLOG_WARN(Cmd, "异步保存配置文件失败: {:#}", st.error());
    if (uid) send_event(context, "profile-changed", *uid);
    platform::code_pages::release();
    platform::heap::trim();
    co_return ValidationOutcome::valid();
}

boost::asio::awaitable<SwitchResult> patch_profiles_config(const Context& context,
                                                           ProfileSelection profiles) {
    logging::Span span("patch_profiles_config");
    co_return co_await switch_profile(context, std::move(profiles.current));
}

}  // namespace cmd::profile

#include "cmd/profile_import.hpp"

#include "cmd/profile.hpp"
#include "cmd/profile_list.hpp"
#include "config/prfitem_create.hpp"
#include "config/profiles.hpp"
#include "logging/log.hpp"
#include "utils/help.hpp"

namespace cmd::profile {

namespace {
constexpr std::string_view kCode = "PROFILE_IMPORT_FAILED";
}

std::string tls_legacy_hint(const base::Error& error) {
    for (const base::Error* e = &error; e; e = e->cause())
        if (e->message().find("TLS 1.0/1.1") != std::string::npos) return e->message();
    return "导入订阅失败: " + error.chained();
}

boost::asio::awaitable<std::expected<void, CommandFailure>> import_profile(
    const Context& context, std::string url, std::optional<config::prfitem::PrfOption> option) {
    const bool had_current = (co_await context.config.profiles()).committed()->current.has_value();
    std::vector<std::string> made;
    auto item = co_await config::prfitem::from_url(context.config, url, std::nullopt, std::nullopt,
                                                   std::move(option), &made);
    if (!item) {
        // Subscription tokens sit in URLs; the log gets them masked.
        TLOG_ERROR(Cmd, "[导入订阅] 下载失败: {}", utils::help::mask_urls(item.error().chained()));
        co_await config::profiles::withdraw_import(context.config, std::move(made), std::nullopt);
        co_return std::unexpected(command_failure_with_code(kCode, tls_legacy_hint(item.error())));
    }
    std::optional<std::string> uid = item->uid;
    std::optional<std::string> file = item->file;
    if (auto st = co_await config::profiles::append_item_safe(context.config, std::move(*item));
        !st) {
        TLOG_ERROR(Cmd, "[导入订阅] 保存配置失败: {}",
                   utils::help::mask_urls(st.error().chained()));
        co_await config::profiles::withdraw_import(context.config, std::move(made),
                                                   std::move(file));
        co_return std::unexpected(command_failure_with_message(kCode, std::move(st.error())));
    }
    if (auto st = co_await config::profiles::save_file_safe(context.config); !st) {
        TLOG_ERROR(Cmd, "[导入订阅] 保存配置文件失败: {}",
                   utils::help::mask_urls(st.error().chained()));
        co_return std::unexpected(command_failure_with_message(kCode, std::move(st.error())));
    }
    co_await context.refresher.refresh();
    if (uid) send_event(context, "profile-changed", *uid);
    // The append made the first profile of an empty list current: a current profile the
    // core does not run would be shown as running.
    if (!had_current && uid && (co_await context.config.profiles()).committed()->current == uid) {
        if (auto applied = co_await enhance_profiles(context); !applied)
            TLOG_WARN(Cmd, "[导入订阅] the new current profile was not applied: {}",
                      applied.error().detail);
    }
    co_return std::expected<void, CommandFailure>{};
}

}  // namespace cmd::profile

#include "lib/config_init.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "config/announce.hpp"
#include "config/config.hpp"
#include "config/dns.hpp"
#include "config/prfitem_create.hpp"
#include "config/profiles.hpp"
#include "core/manager/config.hpp"
#include "core/manager/record.hpp"
#include "core/port.hpp"
#include "core/validate.hpp"
#include "i18n/i18n.hpp"
#include "logging/log.hpp"

namespace app_lib::config_init {

namespace asio = boost::asio;
namespace cc = ::config::config;
namespace dns = ::config::dns;
namespace prfitem = ::config::prfitem;
namespace profiles = ::config::profiles;

ManagerSide::ManagerSide(core::manager::CoreManager& manager) noexcept
    : manager_(manager),
      validator_(manager.validator()),
      chain_(manager.chain()),
      port_(manager.port()) {}

asio::awaitable<base::Result<bool>> ManagerSide::apply_mixed_port_fallback() {
    return port_.apply_mixed_port_fallback(manager_);
}
void ManagerSide::report_fallback(base::Error error) {
    port_.report_fallback(error);
}
asio::awaitable<base::Status> ManagerSide::save_runtime_config(std::string_view status,
                                                               std::string message) {
    return core::manager::config::save_runtime_config(manager_.config(), status,
                                                      std::move(message));
}
asio::awaitable<base::Result<core::validate::ValidationOutcome>>
ManagerSide::validate_config_with_core(std::string text, std::string profile) {
    co_return co_await validator_.validate_config_with_core(text, std::move(profile));
}

namespace {

asio::awaitable<base::Status> ensure_item(cc::Config& configuration, std::string uid, bool merge) {
    auto list = (co_await configuration.profiles()).latest();
    if (profiles::get_item_by_uid(*list, uid)) co_return base::Status{};
    auto item = merge ? prfitem::from_merge(uid) : prfitem::from_script(uid);
    if (auto st = co_await profiles::append_item_safe(configuration, std::move(item)); !st)
        co_return st;
    co_return co_await profiles::save_file_safe(configuration);
}

std::string choose_language(const std::optional<std::string>& configured) {
    if (configured && !configured->empty()) {
        if (auto code = tarnwick_i18n::resolve_language(*configured)) return *code;
    }
    if (auto locale = tarnwick_i18n::system_locale()) {
        if (auto code = tarnwick_i18n::resolve_language(*locale)) return *code;
    }
    return std::string(tarnwick_i18n::kDefaultLanguage);
}

// Told after the same wait as the fallback notice, so that the window listens by then;
// the core's start does not wait for it.
asio::awaitable<void> show_file_problems(std::vector<std::string> problems) {
    co_await base::sleep_for(kFallbackNoticeRepeat);
    for (auto& text : problems)
        ::config::announce::notice_message(::config::announce::kFileKeptStatus, std::move(text));
}

}  // namespace

asio::awaitable<base::Status> init_default_items_and_language(cc::Config& configuration) {
    auto list = (co_await configuration.profiles()).latest();
    if (!list->items) {
        TLOG_WARN(Config, "Profile items 无法加载，跳过默认项初始化以保留现有配置文件");
    } else {
        if (auto st = co_await ensure_item(configuration, "Merge", true); !st) co_return st;
        if (auto st = co_await ensure_item(configuration, "Script", false); !st) co_return st;
    }
    auto settings = (co_await configuration.pelmar()).latest();
    tarnwick_i18n::set_language(choose_language(settings->language));
    co_return base::Status{};
}

asio::awaitable<base::Status> init_runtime_config(cc::Config& configuration, CoreSide& core_side) {
    if (auto problems = configuration.take_file_problems(); !problems.empty()) {
        // The files were read before the log was open; say it where the log can keep it.
        for (const auto& text : problems) TLOG_WARN(Config, "{}", text);
        asio::co_spawn(base::runtime().task_executor(), show_file_problems(std::move(problems)),
                       asio::detached);
    }
    bool port_moved = false;
    {
        auto moved = co_await core_side.apply_mixed_port_fallback();
        if (!moved) {
            core_side.report_fallback(moved.error());
            co_return base::fail(moved.error());
        }
        port_moved = *moved;
    }
    if (!port_moved) {
        std::optional<std::pair<std::string, std::string>> fallback;  // notice status, message
        core::manager::config::Candidate latest;
        TLOG_DEBUG(Config, "开始生成运行时配置");
        if (auto gen = co_await core::manager::config::generate_document(
                core_side.chain(), core_side.port(), std::move(latest));
            !gen) {
            TLOG_ERROR(Config, "生成运行时配置失败: {}", gen.error().message());
            fallback = {"config_validate::boot_error", gen.error().message()};
        } else {
            TLOG_DEBUG(Config, "生成运行时配置成功");
            base::Status written;
            if (auto path =
                    co_await core::manager::config::write_runtime_file(gen->text, gen->file);
                !path) {
                written = base::fail(path.error());
            }
            if (!written) {
                TLOG_WARN(Config, "生成配置文件失败，使用默认配置: {}", written.error().message());
                fallback = {"config_validate::error", ""};
            } else {
                TLOG_DEBUG(Config, "开始验证配置");
                auto outcome =
                    co_await core_side.validate_config_with_core(gen->text, gen->profile);
                if (!outcome) {
                    TLOG_WARN(Config, "验证过程执行失败: {:#}", outcome.error());
                    fallback = {"config_validate::process_terminated", ""};
                } else if (outcome->is_valid()) {
                    TLOG_DEBUG(Config, "配置验证成功");
                    core::manager::config::commit_runtime(core_side.port().config(),
                                                          std::move(gen->record));
                } else {
                    const std::string reason = outcome->text();
                    TLOG_WARN(Config, "[首次启动] 配置验证未通过，使用默认最小配置启动: {}",
                              reason);
                    fallback = {"config_validate::boot_error", reason};
                }
            }
        }
        if (fallback) {
            if (auto st = co_await core_side.save_runtime_config(fallback->first, fallback->second);
                !st)
                co_return st;
            co_await base::sleep_for(kFallbackNoticeRepeat);
            ::config::announce::notice_message(fallback->first, fallback->second);
        }
    }
    if (auto st = co_await dns::update_dns_settings(configuration); !st) {
        TLOG_ERROR(Config, "[{}] {}", logging::tag(logging::LogCategory::Config),
                   st.error().message());
    }
    co_return base::Status{};
}

asio::awaitable<base::Status> verify_runtime_config(cc::Config& configuration,
                                                    CoreSide& core_side) {
    auto delay = std::chrono::milliseconds(100);
    base::Error last("runtime configuration verification did not run");
    for (int attempt = 0; attempt <= 10; ++attempt) {
        if (attempt > 0) {
            co_await base::sleep_for(delay);
            delay *= 2;
        }
        if ((co_await configuration.runtime()).latest()->config) co_return base::Status{};
        core::manager::config::Candidate latest;
        auto gen = co_await core::manager::config::generate_document(
            core_side.chain(), core_side.port(), std::move(latest));
        if (gen) {
            core::manager::config::commit_runtime(core_side.port().config(),
                                                  std::move(gen->record));
            co_return base::Status{};
        }
        last = gen.error();
    }
    TLOG_ERROR(Setup, "Config init verification failed: {:#}", last);
    co_return base::Status{};
}

}  // namespace app_lib::config_init

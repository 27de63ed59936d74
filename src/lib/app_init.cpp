#include "lib/app_init.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "base/runtime.hpp"
#include "config/config.hpp"
#include "core/notify/handle.hpp"
#include "core/updater.hpp"
#include "lib/application.hpp"
#include "lib/deep_link.hpp"
#include "lib/init.hpp"
#include "lib/resolve/jobs.hpp"
#include "lib/resolve/resolve.hpp"
#include "lib/resolve/scheme.hpp"
#include "logging/log.hpp"
#include "shell/app.hpp"
#include "shell/manifest.hpp"
#include "shell/plugins/clipboard.hpp"
#include "shell/plugins/deep_link.hpp"
#include "shell/plugins/dialog.hpp"
#include "shell/plugins/fs.hpp"
#include "shell/plugins/global_shortcut.hpp"
#include "shell/plugins/http.hpp"
#include "shell/plugins/mihomo.hpp"
#include "shell/plugins/notification.hpp"
#include "shell/plugins/opener.hpp"
#include "shell/plugins/shell_open.hpp"
#include "shell/plugins/sysinfo.hpp"
#include "shell/plugins/updater.hpp"
#include "utils/dirs.hpp"
#include "utils/help.hpp"

namespace app_lib::app_init {

namespace asio = boost::asio;

namespace {

// The folders the file-system scope's variables name, after the desktop's conventions.
shell::permissions::PathVars fs_path_vars() {
    const auto xdg = [](const char* var, const char* fallback) -> std::filesystem::path {
        if (const char* v = std::getenv(var); v != nullptr && *v == '/') return v;
        const char* home = std::getenv("HOME");
        return std::filesystem::path(home != nullptr ? home : "/") / fallback;
    };
    const auto text = [](const base::Result<std::filesystem::path>& p) {
        return p ? p->string() : std::string();
    };
    const std::string id(utils::dirs::kAppIdentifier);
    shell::permissions::PathVars vars;
    vars.app_data = text(utils::dirs::app_home_dir());
    vars.app_local_data = vars.app_data;
    vars.app_log = text(utils::dirs::app_logs_dir());
    vars.app_config = (xdg("XDG_CONFIG_HOME", ".config") / id).string();
    vars.app_cache = (xdg("XDG_CACHE_HOME", ".cache") / id).string();
    vars.resource = text(utils::dirs::app_resources_dir());
    return vars;
}

asio::awaitable<void> load_global(config::config::Config& config) {
    (void)co_await config.records();
}

template <class F>
void guarded(std::string_view phase, F&& body) {
    try {
        body();
    } catch (...) {
        report_setup_panic(phase, std::current_exception());
    }
}

}  // namespace

shell::Builder register_plugins(shell::Builder builder,
                                std::shared_ptr<dravlin::mihomo::Mihomo> core_client,
                                boost::asio::any_io_executor executor,
                                cmd::system::PlatformRecord& platform,
                                core::notify::desktop::Desktop& desktop,
                                core::updater::Updater& updater, platform::Opener& opener) {
    using namespace shell::plugins;
    updater.set_default_comparator(&core::updater::should_update);
    auto resources = std::make_shared<ResourceTable>();
    builder.plugin(std::make_unique<SysinfoPlugin>(platform))
        .plugin(std::make_unique<NotificationPlugin>(desktop))
        .plugin(std::make_unique<UpdaterPlugin>(updater, &core::updater::should_update, resources))
        .plugin(std::make_unique<ClipboardPlugin>())
        .plugin(std::make_unique<GlobalShortcutPlugin>())
        .plugin(std::make_unique<FsPlugin>(fs_path_vars()))
        .plugin(std::make_unique<DialogPlugin>())
        .plugin(std::make_unique<ShellPlugin>(opener))
        .plugin(std::make_unique<OpenerPlugin>(opener))
        .plugin(std::make_unique<DeepLinkPlugin>())
        .plugin(std::make_unique<HttpPlugin>())
        .plugin(std::make_unique<MihomoPlugin>(std::move(core_client), std::move(executor)))
        .plugin(std::make_unique<ResourcesPlugin>(resources));
    return builder;
}

base::Result<app_lib::server::SingletonOutcome> ensure_single_instance(
    app_lib::server::InstanceServer& server) {
    TLOG_DEBUG(Setup, "开始检查单例实例...");
    auto fut =
        asio::co_spawn(base::runtime().executor(), server.acquire_singleton(), asio::use_future);
    return fut.get();
}

namespace {

// The process's one desktop shell application, for the composition root's own code.
std::atomic<ShellAppHandle*> stored_shell_app{nullptr};

}  // namespace

bool store_app_handle(shell::App& app, core::notify::handle::Handle& notices) {
    // Kept for the life of the process, like the handle itself.
    static std::mutex mutex;
    static std::vector<std::unique_ptr<ShellAppHandle>> kept;
    std::lock_guard lock(mutex);
    auto handle = std::make_unique<ShellAppHandle>(app);
    if (!notices.set_app_handle(*handle)) return false;
    stored_shell_app.store(handle.get());
    kept.push_back(std::move(handle));
    return true;
}

shell::App* app_handle() {
    auto* handle = stored_shell_app.load();
    return handle == nullptr ? nullptr : &handle->app();
}

shell::App& require_app_handle() {
    auto* handle = stored_shell_app.load();
    if (handle == nullptr) {
        std::fprintf(stderr, "App handle not initialized\n");
        std::abort();
    }
    return handle->app();
}

void report_setup_panic(std::string_view phase, std::exception_ptr payload) {
    std::string message = "unknown panic payload";
    try {
        if (payload) std::rethrow_exception(payload);
    } catch (const std::exception& e) {
        message = e.what();
    } catch (const std::string& s) {
        message = s;
    } catch (const char* s) {
        message = s;
    } catch (...) {
    }
    std::fprintf(stderr,
                 "[tarnwick] panic during app setup (%.*s), continuing in degraded mode: %s\n",
                 static_cast<int>(phase.size()), phase.data(), message.c_str());
    std::fflush(stderr);
    TLOG_ERROR(Setup, "setup 阶段 panic（{}）—— 降级继续启动: {}", phase, message);
}

base::Status setup(shell::App& app, Application& application, std::function<void()> before_tasks) {
    guarded("pre-init", [&] {
        if (!store_app_handle(app, application.notices()))
            throw std::runtime_error("failed to set global app handle");
        auto fut = asio::co_spawn(base::runtime().executor(),
                                  app_lib::init::init_work_dir_and_logger(application.init_steps()),
                                  asio::use_future);
        if (auto st = fut.get(); !st)
            TLOG_ERROR(Setup, "Failed to init work dir/logger: {:#}", st.error());
        TLOG_DEBUG(Setup, "开始应用初始化...");
        // The configuration object exists before anything reads the settings through it.
        auto global = asio::co_spawn(base::runtime().task_executor(),
                                     load_global(application.configuration()), asio::use_future);
        (void)global.get();
        TLOG_DEBUG(Setup, "初始化窗口状态管理...");
    });
    if (before_tasks) before_tasks();
    guarded("window-core", [&] {
        base::runtime().spawn(application.startup().resolve_setup_step());
        app_lib::resolve::spawn_scheme_registration(application.server());
    });
    guarded("deep-link", [&] {
        deep_link::deliver_launch_link(app_lib::server::command_line_args(), application.scheme());
    });
    return {};
}

}  // namespace app_lib::app_init

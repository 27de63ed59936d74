#include "cmd/app.hpp"

#include "base/runtime.hpp"
#include "base/utf8.hpp"
#include "core/lightweight.hpp"
#include "feat/ruruv.hpp"
#include "feat/window.hpp"
#include "platform/opener.hpp"
#include "utils/dirs.hpp"

namespace cmd::app {

namespace fs = std::filesystem;

namespace {

// Blocking: the opener waits for its launcher.
boost::asio::awaitable<std::expected<void, CommandFailure>> show(platform::Opener& opener,
                                                                 fs::path dir) {
    // Named: g++ 12 mishandles a capturing lambda temporary inside a co_await.
    auto job = [&opener, dir] { return opener.show_folder(dir); };
    auto st = co_await base::spawn_blocking(std::move(job));
    if (!st) co_return std::unexpected(command_failure_plain(st.error()));
    co_return std::expected<void, CommandFailure>{};
}

}  // namespace

base::Result<fs::path> read_executable_path() {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return base::fail(base::Error(ec.message(), ec));
    return p;
}

boost::asio::awaitable<std::expected<void, CommandFailure>> show_app_dir(platform::Opener& opener) {
    auto home = utils::dirs::app_home_dir();
    if (!home) co_return std::unexpected(command_failure_plain(home.error()));
    fs::path dir = std::move(*home);
    auto shown = co_await show(opener, std::move(dir));
    co_return shown;
}

boost::asio::awaitable<std::expected<void, CommandFailure>> open_app_dir(const Context& context) {
    return show_app_dir(context.opener);
}

boost::asio::awaitable<std::expected<void, CommandFailure>> open_core_dir(const Context& context) {
    return show_core_dir(context.desktop, context.opener);
}

boost::asio::awaitable<std::expected<void, CommandFailure>> show_core_dir(
    Desktop& desktop, platform::Opener& opener) {
    auto exe = desktop.executable_path();
    if (!exe) co_return std::unexpected(command_failure_plain(exe.error()));
    if (!exe->has_parent_path())
        co_return std::unexpected(command_failure_plain(std::string("failed to get core dir")));
    fs::path dir = exe->parent_path();
    auto shown = co_await show(opener, std::move(dir));
    co_return shown;
}

boost::asio::awaitable<std::expected<void, CommandFailure>> show_logs_dir(
    platform::Opener& opener) {
    auto home = utils::dirs::app_home_dir();
    if (!home) co_return std::unexpected(command_failure_plain(home.error()));
    fs::path dir = *home / "logs";
    auto shown = co_await show(opener, std::move(dir));
    co_return shown;
}

boost::asio::awaitable<std::expected<void, CommandFailure>> open_logs_dir(const Context& context) {
    return show_logs_dir(context.opener);
}

std::expected<std::string, CommandFailure> get_app_dir() {
    auto home = utils::dirs::app_home_dir();
    if (!home) return std::unexpected(command_failure_plain(home.error()));
    return base::utf8::lossy(home->native());
}

boost::asio::awaitable<void> exit_app() {
    co_await feat::window::quit();
}

boost::asio::awaitable<std::expected<core::updater::InstallUpdateOutcome, CommandFailure>>
install_update(const Context& context, std::string version,
               core::updater::DownloadEventSink on_event) {
    auto outcome =
        co_await context.updater.download_and_install(std::move(version), std::move(on_event));
    if (!outcome) co_return std::unexpected(command_failure_plain(outcome.error()));
    co_return *outcome;
}

void cancel_update_download(const Context& context) {
    context.updater.cancel_stored_token();
}

boost::asio::awaitable<std::expected<void, CommandFailure>> restart_app() {
    co_await feat::ruruv::restart_app();
    co_return std::expected<void, CommandFailure>{};
}

boost::asio::awaitable<std::expected<void, CommandFailure>> entry_lightweight_mode(
    const Context& context) {
    co_await context.lightweight.entry_lightweight_mode();
    co_return std::expected<void, CommandFailure>{};
}

boost::asio::awaitable<std::expected<void, CommandFailure>> invoke_uwp_tool() {
    co_return std::unexpected(command_failure_plain(std::string(kUwpUnavailable)));
}

boost::asio::awaitable<std::expected<std::string, CommandFailure>> download_icon_cache(
    std::string url, std::string name) {
    auto r = co_await feat::icon::download_icon_cache(std::move(url), std::move(name));
    if (!r) co_return std::unexpected(command_failure_plain(r.error()));
    co_return std::move(*r);
}

boost::asio::awaitable<std::expected<std::string, CommandFailure>> copy_icon_file(
    std::string path, feat::icon::IconInfo icon_info) {
    auto r = co_await feat::icon::copy_icon_file(std::move(path), std::move(icon_info));
    if (!r) co_return std::unexpected(command_failure_plain(r.error()));
    co_return std::move(*r);
}

std::expected<void, CommandFailure> open_devtools(const Context& context) {
    if (auto st = context.desktop.toggle_devtools(); !st)
        return std::unexpected(command_failure_plain(st.error()));
    return {};
}

}  // namespace cmd::app

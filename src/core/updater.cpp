#include "core/updater.hpp"

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "base/runtime.hpp"
#include "core/service/version.hpp"
#include "logging/log.hpp"
#include "utils/dirs.hpp"

namespace core::updater {

namespace fs = std::filesystem;

namespace {

base::Result<fs::path> cache_dir() {
    auto home = utils::dirs::app_home_dir();
    if (!home) return base::fail(home.error());
    return *home / "update_cache";
}

std::string_view strip_v(std::string_view s) {
    while (s.starts_with('v')) s.remove_prefix(1);
    return s;
}

}  // namespace

base::Result<UpdateMetadata> read_update_metadata() {
    auto dir = cache_dir();
    if (!dir) return base::fail(dir.error());
    std::ifstream in(*dir / "pending_update.json");
    if (!in) return base::fail("no pending update metadata");
    auto doc = nlohmann::json::parse(in, nullptr, false);
    if (!doc.is_object() || !doc.contains("version") || !doc["version"].is_string())
        return base::fail("invalid pending update metadata");
    UpdateMetadata m;
    m.version = doc["version"].get<std::string>();
    if (doc.contains("downloaded_at") && doc["downloaded_at"].is_string())
        m.downloaded_at = doc["downloaded_at"].get<std::string>();
    return m;
}

boost::asio::awaitable<void> delete_update_cache() {
    auto dir = cache_dir();
    if (!dir) co_return;
    auto job = [d = *dir]() -> std::error_code {
        std::error_code ec;
        fs::remove_all(d, ec);
        return ec;
    };
    auto ec = co_await base::spawn_blocking(std::move(job));
    if (ec) {
        TLOG_WARN(System, "Failed to delete update cache {}: {}", dir->string(), ec.message());
    } else {
        TLOG_INFO(System, "Update cache deleted");
    }
}

bool compare_version_text(std::string_view running, std::string_view cached) {
    running = strip_v(running);
    const auto plus = running.find('+');
    if (plus == std::string_view::npos || plus + 1 >= running.size()) return false;
    if (running.substr(0, plus).find('-') != std::string_view::npos) return false;
    return running.substr(0, plus) == strip_v(cached);
}

bool cached_is_newer(std::string_view running, std::string_view cached) {
    return compare_version_text(running, cached) ||
           !core::service::compare_versions(cached, running);
}

}  // namespace core::updater

namespace core::manager {

boost::asio::awaitable<void> cancel_stored_token_and_clear() {
    TLOG_DEBUG(Setup, "no update download to cancel; clearing the pending update");
    co_await core::updater::delete_update_cache();
}

}  // namespace core::manager

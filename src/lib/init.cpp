#include "lib/init.hpp"

#include <sys/stat.h>

#include <cctype>
#include <charconv>
#include <chrono>
#include <ctime>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "config/config.hpp"
#include "config/pelmar_file.hpp"
#include "config/profiles.hpp"
#include "core/logger.hpp"
#include "logging/log.hpp"
#include "utils/dirs.hpp"

namespace app_lib::init {

namespace asio = boost::asio;
using config::pelmar::IPelmar;

namespace {

constexpr std::string_view kFirstStartHeader = "# Tarnwick";

bool path_exists(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

asio::awaitable<base::Status> init_config_files(Mediator& mediator) {
    const std::string header(kFirstStartHeader);
    const auto& key = mediator.configuration().options().key_provider;
    if (auto path = utils::dirs::ruruv_path(); path && !path_exists(*path)) {
        if (auto st = co_await mediator.save_ruruv_template(*path, header); !st)
            co_return base::failf("Failed to create ruruv config: {}", st.error().message());
        TLOG_INFO(Setup, "Created ruruv config at {}", path->string());
    }
    if (auto path = utils::dirs::pelmar_path(); path && !path_exists(*path)) {
        if (auto st = co_await config::encrypt::save_pelmar_file(*path, config::pelmar::template_(),
                                                                 header, key);
            !st)
            co_return base::failf("Failed to create pelmar config: {}", st.error().message());
        TLOG_INFO(Setup, "Created pelmar config at {}", path->string());
    }
    if (auto path = utils::dirs::profiles_path(); path && !path_exists(*path)) {
        // Named: g++ 12 destroys a braced temporary argument of a coroutine twice.
        const config::profiles::IProfiles empty{};
        if (auto st = co_await config::encrypt::save_profiles_file(*path, header, empty, key); !st)
            co_return base::failf("Failed to create profiles config: {}", st.error().message());
        TLOG_INFO(Setup, "Created profiles config at {}", path->string());
        // The global object may have been made before this file existed; its list then
        // reads as not loaded, which would stop the start-up steps that need the items.
        auto draft = co_await mediator.profile_list();
        if (!draft.committed()->items) {
            draft.edit_draft([](config::profiles::IProfiles& p) { p.items.emplace(); });
            draft.apply();
        }
    }

    auto path = utils::dirs::pelmar_path();
    if (!path)
        co_return base::failf("Failed to validate pelmar config: {}", path.error().message());
    // A file holding no setting is no record without a core: correcting it would save the
    // defaults over what the user wrote, before it was kept aside.
    auto read = config::pelmar::read_usable(mediator.configuration(), *path);
    IPelmar rec = read ? std::move(*read) : config::pelmar::template_();
    if (!rec.ruruv_core) {
        TLOG_INFO(Config, "启动时发现未配置ruruv_core, 将设置为默认值 'pelmar-mihomo'");
    } else if (config::pelmar::is_valid_core_name(*rec.ruruv_core)) {
        TLOG_DEBUG(Config, "ruruv_core配置验证通过: Some(\"{}\")", *rec.ruruv_core);
        co_return base::Status{};
    } else {
        TLOG_WARN(Config, "启动时发现无效的ruruv_core配置: '{}', 将自动修正为 'pelmar-mihomo'",
                  *rec.ruruv_core);
    }
    rec.ruruv_core = std::string(config::pelmar::kCoreStable);
    TLOG_DEBUG(Config, "正在保存修正后的配置文件...");
    if (auto st = co_await config::encrypt::save_pelmar_file(
            *path, rec, std::string(config::pelmar::kHeader), key);
        !st)
        co_return base::failf("Failed to validate pelmar config: {}", st.error().message());
    TLOG_INFO(Config, "配置文件修正完成，需要重新加载配置");
    TLOG_INFO(Config, "内存配置已强制更新，新的ruruv_core: Some(\"{}\")", *rec.ruruv_core);
    auto settings = co_await mediator.settings();
    settings.edit_draft([&](IPelmar& current) { current = rec; });
    settings.apply();
    co_return base::Status{};
}

std::optional<std::int64_t> retention_days(std::optional<std::int32_t> v) {
    if (!v) return std::nullopt;
    switch (*v) {
        case 1:
            return 1;
        case 2:
            return 7;
        case 3:
            return 30;
        case 4:
            return 90;
        default:
            return std::nullopt;
    }
}

namespace {

// The extension is the text after the last dot, when that dot is not the name's first
// character only.
bool has_log_extension(const std::string& name) {
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    return name.substr(dot + 1) == "log";
}

template <class I>
bool parse_int(std::string_view s, I& out, bool allow_minus) {
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    else if (!allow_minus && !s.empty() && s.front() == '-')
        return false;
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

bool valid_date(int y, unsigned m, unsigned d) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12 || d < 1) return false;
    unsigned max = kDays[m - 1];
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (m == 2 && leap) max = 29;
    return d <= max;
}

// Lists a directory on the blocking pool; an error text names the failing step.
struct Listing {
    std::vector<fs::path> entries;
    std::optional<base::Error> error;
};

asio::awaitable<Listing> list_dir(fs::path dir, std::string open_text, std::string next_text) {
    auto job = [dir = std::move(dir), open_text = std::move(open_text),
                next_text = std::move(next_text)]() {
        Listing out;
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        if (ec) {
            out.error = base::os_error(open_text, ec);
            return out;
        }
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            out.entries.push_back(it->path());
        }
        if (ec) out.error = base::os_error(next_text, ec);
        return out;
    };
    co_return co_await base::spawn_blocking(std::move(job));
}

}  // namespace

asio::awaitable<base::Status> delete_expired_log(fs::path entry, std::int64_t retention) {
    const std::string name = entry.filename().string();
    if (name.size() < 4 || !name.ends_with(".log")) co_return base::Status{};
    const auto now = base::wall_now();
    std::string_view stem(name.data(), name.size() - 4);
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        auto dash = stem.find('-', start);
        parts.push_back(stem.substr(
            start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
        if (dash == std::string_view::npos) break;
        start = dash + 1;
    }
    if (parts.size() != 4) co_return base::fail("invalid time str");
    int year = 0;
    unsigned month = 0, day = 0;
    if (!parse_int(parts[0], year, true) || !parse_int(parts[1], month, false) ||
        !parse_int(parts[2], day, false))
        co_return base::fail("invalid digit found in string");
    if (!valid_date(year, month, day)) co_return base::fail("invalid time str");
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = static_cast<int>(month) - 1;
    tm.tm_mday = static_cast<int>(day);
    tm.tm_isdst = -1;
    const std::time_t midnight = std::mktime(&tm);
    if (midnight == static_cast<std::time_t>(-1)) co_return base::fail("invalid local datetime");
    const auto since = now - std::chrono::system_clock::from_time_t(midnight);
    const auto days = std::chrono::duration_cast<std::chrono::hours>(since).count() / 24;
    if (days <= retention) co_return base::Status{};
    (void)co_await utils::dirs::remove_file_logged(entry);
    TLOG_DEBUG(Setup, "delete log file: {}", name);
    co_return base::Status{};
}

asio::awaitable<base::Status> clean_old_logs(std::optional<std::int64_t> retention) {
    auto logs = utils::dirs::app_logs_dir();
    if (!logs) co_return std::unexpected(logs.error());
    auto service = utils::dirs::service_log_dir();
    if (!service) co_return std::unexpected(service.error());
    const bool logs_exist = path_exists(*logs), service_exists = path_exists(*service);
    if (!logs_exist && !service_exists) co_return base::Status{};

    if (logs_exist) {
        const std::vector<fs::path> snapshot_dirs{*logs / "temp", *logs / "service" / "temp",
                                                  *logs / "sidecar" / "temp"};
        for (const fs::path& dir : snapshot_dirs) {
            if (!path_exists(dir)) continue;
            auto listing = co_await list_dir(
                dir, fmt::format("failed to read log snapshot directory {}", dir.string()),
                fmt::format("failed to read next entry in log snapshot directory {}",
                            dir.string()));
            for (const auto& p : listing.entries) {
                if (!has_log_extension(p.filename().string())) continue;
                (void)co_await utils::dirs::remove_file_logged(p);
                TLOG_DEBUG(Setup, "delete snapshot log file: {}", p.string());
            }
            if (listing.error) co_return std::unexpected(std::move(*listing.error));
        }
    }

    if (!retention) co_return base::Status{};
    TLOG_DEBUG(Setup, "try to delete log files, day: {}", *retention);

    struct Scan {
        fs::path dir;
        bool present;
        const char* what;
    };
    const std::vector<Scan> scans{{*logs, logs_exist, "log directory"},
                                  {*service, service_exists, "service log directory"}};
    for (const Scan& scan : scans) {
        if (!scan.present) continue;
        auto listing = co_await list_dir(
            scan.dir, fmt::format("failed to read {} {}", scan.what, scan.dir.string()),
            fmt::format("failed to read next entry in {} {}", scan.what, scan.dir.string()));
        for (const auto& p : listing.entries) (void)co_await delete_expired_log(p, *retention);
        if (listing.error) co_return std::unexpected(std::move(*listing.error));
    }
    co_return base::Status{};
}

asio::awaitable<std::optional<std::int64_t>> retention_of(Mediator& mediator) {
    auto settings = co_await mediator.settings();
    co_return retention_days(settings.committed()->auto_log_clean);
}

namespace {

asio::awaitable<void> clean_old_logs_task(std::optional<std::int64_t> retention) {
    if (auto st = co_await clean_old_logs(retention); !st)
        TLOG_WARN(Setup, "Failed to clean old logs: {:#}", st.error());
    TLOG_DEBUG(Setup, "后台日志清理任务完成");
}

asio::awaitable<base::Status> init_work_dirs(Mediator& mediator) {
    struct Dir {
        const char* label;
        base::Result<fs::path> path;
    };
    // service_log_dir creates its directory itself; take the plain path for the table.
    auto logs = utils::dirs::app_logs_dir();
    Dir table[] = {{"app_home", utils::dirs::app_home_dir()},
                   {"app_profiles", utils::dirs::app_profiles_dir()},
                   {"app_logs", logs},
                   {"service_logs", logs ? base::Result<fs::path>(*logs / "service") : logs}};
    for (auto& d : table)
        if (!d.path) co_return std::unexpected(d.path.error());
    std::vector<fs::path> tighten_only;
    if (auto home = utils::dirs::app_home_dir(); home) {
        tighten_only.push_back(*home / utils::dirs::kBackupDirName);
        if (logs) tighten_only.push_back(*logs / "sidecar");
    }
    // A few system calls per directory: one blocking job for all of them.
    auto prepare = [&table, &tighten_only]() -> base::Status {
        for (const auto& d : tighten_only) utils::dirs::tighten_private_dir(d);
        for (auto& d : table) {
            if (path_exists(*d.path)) {
                // Made by an earlier version with the umask's modes.
                if (utils::dirs::tighten_private_dir(*d.path))
                    TLOG_INFO(Setup, "Made {} directory private: {}", d.label, d.path->string());
                continue;
            }
            if (auto made = utils::dirs::create_private_dirs(*d.path); !made)
                return base::failf("Failed to create {} directory {}: {}", d.label,
                                   d.path->string(), made.error().message());
            TLOG_INFO(Setup, "Created {} directory: {}", d.label, d.path->string());
        }
        return {};
    };
    if (auto st = co_await base::spawn_blocking(std::move(prepare)); !st) co_return st;
    if (auto st = co_await init_config_files(mediator); !st) co_return st;
    base::runtime().spawn(clean_old_logs_task(co_await retention_of(mediator)));
    co_return base::Status{};
}

}  // namespace

asio::awaitable<base::Status> init_work_dir_and_logger(Mediator& mediator) {
    if (auto st = co_await init_work_dirs(mediator); !st)
        TLOG_ERROR(Setup, "[{}] {}", "[Setup]", st.error().message());
    TLOG_INFO(Setup, "Initializing logger");
    auto settings = co_await mediator.settings();
    auto latest = settings.latest();
    const auto level = static_cast<std::uint8_t>(config::pelmar::get_log_level(*latest));
    const std::uint64_t max_size = latest->app_log_max_size.value_or(128);
    const std::uint64_t max_count = latest->app_log_max_count.value_or(8);
    auto logs = utils::dirs::app_logs_dir();
    if (!logs) co_return std::unexpected(logs.error());
    auto sidecar = utils::dirs::sidecar_log_dir();
    if (!sidecar) co_return std::unexpected(sidecar.error());
    co_return mediator.start_logger(level, max_size, max_count, *logs, *sidecar);
}

}  // namespace app_lib::init

#include "core/service/provider_sync.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <vector>

#include <fmt/format.h>

#include "base/async_mutex.hpp"
#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "config/config.hpp"
#include "core/manager/record.hpp"
#include "core/notify/handle.hpp"
#include "core/owner_identity/owner_token.hpp"
#include "core/runstate/state.hpp"
#include "core/service/runtime.hpp"
#include "core/service/runtime_file.hpp"
#include "core/service/session.hpp"
#include "dravlin/client/operations.hpp"
#include "logging/log.hpp"
#include "utils/dirs.hpp"

namespace core::service {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kAgeSlackNs = 2'000'000'000;
constexpr std::size_t kCompareBlock = 65536;

struct StagedCache {
    std::optional<std::uint64_t> mtime_ns;
    RuntimeBundleProvider entry;
    fs::path staging_path;
    std::uint64_t len = 0;
};

asio::awaitable<void> remove_all(std::vector<StagedCache>& staged) {
    for (auto& s : staged) co_await remove_file_quietly(s.staging_path);
    staged.clear();
}

bool same_content(const fs::path& a, const fs::path& b) {
    std::ifstream fa(a, std::ios::binary);
    std::ifstream fb(b, std::ios::binary);
    if (!fa || !fb) return false;
    std::error_code ea, eb;
    const auto sa = fs::file_size(a, ea);
    const auto sb = fs::file_size(b, eb);
    if (ea || eb || sa != sb) return false;
    std::vector<char> ba(kCompareBlock), bb(kCompareBlock);
    std::uintmax_t left = sa;
    while (left > 0) {
        const auto n = static_cast<std::streamsize>(std::min<std::uintmax_t>(left, kCompareBlock));
        if (!fa.read(ba.data(), n) || !fb.read(bb.data(), n)) return false;
        if (!std::equal(ba.begin(), ba.begin() + n, bb.begin())) return false;
        left -= static_cast<std::uintmax_t>(n);
    }
    return true;
}

bool key_matches(const ProviderSnapshot& first, const ProviderSnapshot& second,
                 const std::pair<std::string, std::string>& key) {
    auto a = first.find(key);
    auto b = second.find(key);
    if (a == first.end() && b == second.end()) return true;
    if (a == first.end() || b == second.end()) return false;
    return a->second == b->second;
}

// The verified caches still listed take their places (a target already holding the same
// content stays as it is); the staged copies of the others are removed.
asio::awaitable<void> install_verified(std::vector<StagedCache>& verified,
                                       const std::vector<RuntimeBundleProvider>& current,
                                       const fs::path& home, ProviderSyncReport& report) {
    for (auto& c : verified) {
        const fs::path target = home / c.entry.destination;
        const bool listed = std::find(current.begin(), current.end(), c.entry) != current.end();
        if (!listed) {
            co_await remove_file_quietly(c.staging_path);
            continue;
        }
        auto install = [staging = c.staging_path, target]() -> std::optional<std::string> {
            if (same_content(staging, target)) {
                std::error_code ec;
                fs::remove(staging, ec);
                return std::string();
            }
            std::error_code ec;
            fs::rename(staging, target, ec);
            if (ec) return ec.message();
            return std::nullopt;
        };
        auto outcome = co_await base::spawn_blocking(std::move(install));
        if (!outcome) {
            ++report.synced;
        } else if (!outcome->empty()) {
            TLOG_WARN(Service, "failed to rename provider cache {} to {}: {}",
                      c.staging_path.string(), target.string(), *outcome);
            co_await remove_file_quietly(c.staging_path);
        }
    }
}

}  // namespace

std::optional<std::uint64_t> parse_update_time(std::string_view text) {
    // YYYY-MM-DD[Tt ]hh:mm:ss[.frac](Z|z|±hh:mm)
    auto digits = [&](std::size_t pos, std::size_t n) -> std::optional<int> {
        if (pos + n > text.size()) return std::nullopt;
        int v = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const char c = text[pos + i];
            if (c < '0' || c > '9') return std::nullopt;
            v = v * 10 + (c - '0');
        }
        return v;
    };
    if (text.size() < 20) return std::nullopt;
    auto y = digits(0, 4), mo = digits(5, 2), d = digits(8, 2), h = digits(11, 2),
         mi = digits(14, 2), s = digits(17, 2);
    if (!y || !mo || !d || !h || !mi || !s || text[4] != '-' || text[7] != '-' || text[13] != ':' ||
        text[16] != ':')
        return std::nullopt;
    if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') return std::nullopt;
    if (*mo < 1 || *mo > 12 || *d < 1 || *d > 31 || *h > 23 || *mi > 59 || *s > 60)
        return std::nullopt;
    std::size_t pos = 19;
    std::int64_t frac_ns = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        std::int64_t scale = 100'000'000;
        const std::size_t start = pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            frac_ns += (text[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start) return std::nullopt;
    }
    std::int64_t offset_s = 0;
    if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
        ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        auto oh = digits(pos + 1, 2), om = digits(pos + 4, 2);
        if (!oh || !om || pos + 3 >= text.size() || text[pos + 3] != ':' || *oh > 23 || *om > 59)
            return std::nullopt;
        offset_s = (*oh * 3600 + *om * 60) * (text[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != text.size()) return std::nullopt;
    // Days from civil date (proleptic Gregorian).
    const int yy = *y - (*mo <= 2 ? 1 : 0);
    const int era = (yy >= 0 ? yy : yy - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(yy - era * 400);
    const unsigned mp = static_cast<unsigned>((*mo + 9) % 12);
    const unsigned doy = (153 * mp + 2) / 5 + static_cast<unsigned>(*d) - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const std::int64_t days = static_cast<std::int64_t>(era) * 146097 + doe - 719468;
    const std::int64_t secs = days * 86400 + *h * 3600 + *mi * 60 + *s - offset_s;
    if (secs < 0) return std::nullopt;
    if (secs > INT64_MAX / 1'000'000'000 - 1) return std::nullopt;
    return static_cast<std::uint64_t>(secs * 1'000'000'000 + frac_ns);
}

void schedule_provider_sync(manager::CoreManager& m, std::chrono::nanoseconds delay) {
    if (m.provider_sync_scheduled().exchange(true)) return;
    m.runtime().spawn(provider_sync_task(m, delay));
}

asio::awaitable<void> provider_sync_task(manager::CoreManager& m, std::chrono::nanoseconds delay) {
    const auto alive = m.alive();
    co_await base::sleep_for(delay);
    for (unsigned attempt = 1; attempt <= kProviderSyncAttempts; ++attempt) {
        if (attempt > 1) co_await base::sleep_for(kProviderSyncPause);
        if (!*alive) co_return;
        if (co_await sync_runtime_providers_by_service(m, attempt) == RetryDecision::Done) break;
    }
}

asio::awaitable<RetryDecision> sync_runtime_providers_by_service(manager::CoreManager& m,
                                                                 unsigned attempt) {
    base::Result<ProviderSyncReport> result;
    {
        auto lock = co_await m.provider_sync_lock().lock();
        if (attempt == 1) m.provider_sync_scheduled().store(false);
        logging::Span span("sync_runtime_providers_by_service");
        result = co_await sync_provider_caches(m);
    }
    if (!result) {
        TLOG_WARN(Service, "failed to sync provider caches from the service: {:#}", result.error());
        co_return RetryDecision::Done;
    }
    if (result->pending == 0) co_return RetryDecision::Done;
    if (attempt >= kProviderSyncAttempts) {
        TLOG_WARN(Service, "{} provider caches were not synced", result->pending);
        co_return RetryDecision::Done;
    }
    TLOG_INFO(Service, "{} provider caches are not ready yet; retrying", result->pending);
    co_return RetryDecision::Retry;
}

asio::awaitable<base::Result<ProviderSnapshot>> read_provider_snapshot(
    dravlin::mihomo::Mihomo& client) {
    auto rules = co_await dravlin::mihomo::get_rule_providers(client);
    auto proxies = co_await dravlin::mihomo::get_proxy_providers(client);
    if (!rules)
        co_return base::failf("failed to query rule providers: {}",
                              rules.error().to_base().chained());
    if (!proxies)
        co_return base::failf("failed to query proxy providers: {}",
                              proxies.error().to_base().chained());
    ProviderSnapshot snap;
    for (const auto& [name, p] : rules->providers)
        snap[{"rule-providers", name}] = parse_update_time(p.updated_at);
    for (const auto& [name, p] : proxies->providers)
        snap[{"proxy-providers", name}] =
            p.updated_at ? parse_update_time(*p.updated_at) : std::nullopt;
    co_return snap;
}

asio::awaitable<base::Result<ProviderSyncReport>> sync_provider_caches(manager::CoreManager& m) {
    auto record = owner_session_record();
    if (!record || !record->second.provider_cache_sync) co_return ProviderSyncReport{};
    auto identity = owner_identity::load_or_create_owner_token();
    if (!identity) co_return std::unexpected(identity.error());
    auto session = owner_session();
    if (!session) co_return std::unexpected(session.error());
    auto home = utils::dirs::app_home_dir();
    if (!home) co_return std::unexpected(home.error());
    auto runtime = co_await m.config().runtime();
    auto first = co_await read_provider_snapshot(*m.client());
    auto providers = runtime_remote_providers(runtime, *home);
    if (!providers) co_return std::unexpected(providers.error());

    ProviderSyncReport report;
    std::vector<StagedCache> staged;
    for (const auto& p : *providers) {
        const fs::path target = *home / p.destination;
        auto temp = co_await create_temp_file_beside(target);
        if (!temp) {
            TLOG_WARN(Service, "{:#}", temp.error());
            ++report.pending;
            continue;
        }
        const fs::path staging = temp->path;
        auto copied =
            co_await download_runtime_file(*identity, *session, p.destination, std::move(*temp));
        if (!copied) {
            TLOG_WARN(Service, "failed to read provider cache {} into {}: {:#}", p.destination,
                      staging.string(), copied.error());
            ++report.pending;
            co_await remove_file_quietly(staging);
        } else if (std::holds_alternative<SessionEnded>(*copied)) {
            co_await remove_file_quietly(staging);
            co_await remove_all(staged);
            co_return base::fail("the service session ended while provider caches were being read");
        } else if (std::holds_alternative<NotCopied>(*copied)) {
            ++report.pending;
            co_await remove_file_quietly(staging);
        } else {
            const auto& done = std::get<DownloadComplete>(*copied);
            staged.push_back(StagedCache{done.mtime_ns, p, staging, done.len});
        }
    }

    auto second = co_await read_provider_snapshot(*m.client());
    if (!first || !second) {
        TLOG_WARN(Service, "provider caches were not synced: {:#}",
                  !first ? first.error() : second.error());
        report.pending += staged.size();
        co_await remove_all(staged);
        co_return ProviderSyncReport{0, report.pending};
    }

    std::vector<StagedCache> verified;
    for (std::size_t i = 0; i < staged.size(); ++i) {
        auto& c = staged[i];
        const std::pair<std::string, std::string> key{c.entry.section, c.entry.name};
        bool ok = key_matches(*first, *second, key);
        if (ok && c.mtime_ns) {
            auto it = second->find(key);
            if (it != second->end() && it->second) {
                const auto limit =
                    *it->second > UINT64_MAX - kAgeSlackNs ? UINT64_MAX : *it->second + kAgeSlackNs;
                ok = *c.mtime_ns <= limit;
            }
        }
        if (ok) {
            auto again =
                co_await fetch_runtime_file(*identity, *session, c.entry.destination, c.len);
            if (again && std::holds_alternative<SessionEnded>(*again)) {
                for (std::size_t j = i; j < staged.size(); ++j)
                    co_await remove_file_quietly(staged[j].staging_path);
                co_await remove_all(verified);
                co_return base::fail(
                    "the service session ended while provider caches were being verified");
            }
            const auto* chunk = again ? std::get_if<ChunkFetched>(&*again) : nullptr;
            ok = chunk != nullptr && chunk->hex.empty() && chunk->len == c.len &&
                 chunk->mtime_ns == c.mtime_ns;
        }
        if (ok) {
            verified.push_back(std::move(c));
        } else {
            ++report.pending;
            co_await remove_file_quietly(c.staging_path);
        }
    }
    auto lock = co_await m.lifecycle_lock().lock();
    std::vector<RuntimeBundleProvider> current;
    if (m.run_state().running_mode() == manager::RunningMode::Service) {
        auto now = owner_session();
        if (now && *now == *session) {
            auto listed = runtime_remote_providers(runtime, *home);
            if (!listed) {
                co_await remove_all(verified);
                co_return std::unexpected(listed.error());
            }
            current = std::move(*listed);
        }
    }
    co_await install_verified(verified, current, *home, report);
    co_return report;
}

std::int64_t to_file_time(std::uint64_t mtime_ns) {
    return static_cast<std::int64_t>((mtime_ns / 1'000'000'000) * 10'000'000 +
                                     (mtime_ns % 1'000'000'000) / 100 + 116444736000000000ull);
}

asio::awaitable<void> sync_geo_databases_by_service() {
    static constexpr std::string_view kFiles[] = {"Country.mmdb", "ASN.mmdb",     "geoip.dat",
                                                  "geosite.dat",  "geoip.metadb", "GeoSite.dat"};
    auto record = owner_session_record();
    if (!record || !record->second.geo_database_sync) co_return;
    auto identity = owner_identity::load_or_create_owner_token();
    auto session = owner_session();
    auto home = utils::dirs::app_home_dir();
    if (!identity || !session || !home) co_return;
    for (const auto name : kFiles) {
        const fs::path target = *home / std::string(name);
        auto stat_job = [target]() -> std::optional<std::int64_t> {
            struct stat st {};
            if (::stat(target.c_str(), &st) != 0) return std::nullopt;
            const auto ns = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000ull +
                            static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
            return to_file_time(ns);
        };
        auto local = co_await base::spawn_blocking(std::move(stat_job));
        if (!local) continue;
        auto warn = [name](const base::Error& e) {
            TLOG_WARN(Service, "failed to sync geo database {}: {:#}", name, e);
        };
        std::string destination(name);
        auto probe = co_await fetch_runtime_file(*identity, *session, destination, UINT64_MAX);
        if (!probe) {
            warn(probe.error());
            continue;
        }
        const auto* chunk = std::get_if<ChunkFetched>(&*probe);
        if (chunk == nullptr || !chunk->mtime_ns) continue;
        if (to_file_time(*chunk->mtime_ns) <= *local) continue;
        auto temp = co_await create_temp_file_beside(target);
        if (!temp) {
            warn(temp.error());
            continue;
        }
        const fs::path staging = temp->path;
        auto copied = co_await download_runtime_file(*identity, *session, std::move(destination),
                                                     std::move(*temp));
        base::Status installed;
        if (!copied) {
            installed = std::unexpected(copied.error());
        } else if (const auto* done = std::get_if<DownloadComplete>(&*copied);
                   done != nullptr && done->mtime_ns) {
            const std::uint64_t mtime = *done->mtime_ns / 100 * 100;
            auto job = [staging, target, mtime]() -> base::Status {
                struct timespec times[2];
                times[0].tv_sec = 0;
                times[0].tv_nsec = UTIME_OMIT;
                times[1].tv_sec = static_cast<time_t>(mtime / 1'000'000'000);
                times[1].tv_nsec = static_cast<long>(mtime % 1'000'000'000);
                if (::utimensat(AT_FDCWD, staging.c_str(), times, 0) != 0)
                    return base::fail(base::os_error(
                        fmt::format("failed to set the time of {}", staging.string()), errno));
                std::error_code ec;
                fs::rename(staging, target, ec);
                if (ec)
                    return base::fail(
                        base::os_error(fmt::format("failed to replace {}", target.string()), ec));
                return {};
            };
            installed = co_await base::spawn_blocking(std::move(job));
        }
        co_await remove_file_quietly(staging);
        if (!installed) warn(installed.error());
    }
}

}  // namespace core::service

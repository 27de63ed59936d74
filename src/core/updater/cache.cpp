// The pending-update cache: update_cache/pending_update.{bin,json} in the app home.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "config/pelmar_json.hpp"
#include "core/updater.hpp"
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

base::Error os_cause(int err) {
    const std::error_code ec(err, std::generic_category());
    return base::Error(ec.message(), ec);
}

// The whole content, replacing what was there; no temporary file.
base::Status write_whole(const fs::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return base::fail(os_cause(errno));
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return base::fail(os_cause(err));
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return base::fail(os_cause(errno));
    return {};
}

base::Result<std::string> read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return base::fail(os_cause(errno == 0 ? ENOENT : errno));
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) return base::fail(os_cause(EIO));
    return std::move(out).str();
}

}  // namespace

std::string downloaded_at_text(std::chrono::system_clock::time_point t) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch());
    auto secs = ns.count() / 1'000'000'000;
    auto frac = ns.count() % 1'000'000'000;
    if (frac < 0) {
        frac += 1'000'000'000;
        --secs;
    }
    const std::time_t tt = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900,
                                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (frac != 0) {
        if (frac % 1'000'000 == 0)
            out += fmt::format(".{:03}", frac / 1'000'000);
        else if (frac % 1'000 == 0)
            out += fmt::format(".{:06}", frac / 1'000);
        else
            out += fmt::format(".{:09}", frac);
    }
    return out + "+00:00";
}

base::Status write_update_cache(std::string_view bytes, std::string_view version) {
    auto dir = cache_dir();
    if (!dir) return base::fail(std::move(dir.error()));
    std::error_code ec;
    fs::create_directories(*dir, ec);
    if (ec)
        return base::fail(
            base::Error(fmt::format("failed to create update cache directory {}", dir->string()),
                        base::Error(ec.message(), ec)));
    const fs::path bin = *dir / "pending_update.bin";
    if (auto st = write_whole(bin, bytes); !st)
        return base::fail(base::Error(fmt::format("failed to write update cache {}", bin.string()),
                                      std::move(st.error())));
    nlohmann::ordered_json meta = {{"version", std::string(version)},
                                   {"downloaded_at", downloaded_at_text(base::wall_now())}};
    const fs::path json = *dir / "pending_update.json";
    if (auto st = write_whole(json, meta.dump(2)); !st)
        return base::fail(
            base::Error(fmt::format("failed to write update metadata {}", json.string()),
                        std::move(st.error())));
    TLOG_INFO(System, "Update cache written: version={}, size={} bytes", version, bytes.size());
    return {};
}

base::Result<UpdateCacheMeta> parse_update_metadata(std::string_view text) {
    auto doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded()) return base::fail("pending update metadata is not valid JSON");
    const auto refused = [](std::string reason) {
        return base::fail(base::Error("invalid pending update metadata", base::Error(reason)));
    };
    static constexpr const char* kFields[] = {"version", "downloaded_at"};
    std::string fields[2];
    if (doc.is_array()) {
        if (doc.size() < 2)
            return refused(fmt::format(
                "invalid length {}, expected struct UpdateCacheMeta with 2 elements", doc.size()));
        if (doc.size() > 2)
            return refused(
                fmt::format("invalid length {}, expected fewer elements in array", doc.size()));
        for (std::size_t i = 0; i < 2; ++i) {
            if (!doc[i].is_string())
                return base::failf("invalid type for `{}`: expected a string", kFields[i]);
            fields[i] = doc[i].get<std::string>();
        }
    } else if (doc.is_object()) {
        for (std::size_t i = 0; i < 2; ++i) {
            const char* key = kFields[i];
            if (!doc.contains(key)) return base::failf("missing field `{}`", key);
            if (!doc[key].is_string())
                return base::failf("invalid type for `{}`: expected a string", key);
            fields[i] = doc[key].get<std::string>();
        }
    } else {
        return refused(fmt::format("invalid type: {}, expected struct UpdateCacheMeta",
                                   config::pelmar::describe_json(base::JsonValue(doc))));
    }
    return UpdateCacheMeta{std::move(fields[0]), std::move(fields[1])};
}

base::Result<UpdateCacheMeta> read_update_metadata() {
    auto dir = cache_dir();
    if (!dir) return base::fail(std::move(dir.error()));
    auto text = read_whole(*dir / "pending_update.json");
    if (!text) return base::fail(std::move(text.error()));
    return parse_update_metadata(*text);
}

std::optional<std::string> Updater::read_update_cache(const UpdateRecord& update) {
    auto meta = read_update_metadata();
    if (!meta) return std::nullopt;
    std::optional<base::Error> reason;
    std::string bytes;
    if (meta->version != update.version) {
        reason = base::Error(fmt::format("server offers v{}", update.version));
    } else {
        const fs::path bin = *cache_dir() / "pending_update.bin";
        auto read = read_whole(bin);
        if (!read) {
            reason = base::Error(fmt::format("failed to read update cache {}", bin.string()),
                                 std::move(read.error()));
        } else if (auto ok = verify_update(update, *read); !ok) {
            reason = std::move(ok.error());
        } else {
            bytes = std::move(*read);
        }
    }
    if (!reason) return bytes;
    TLOG_INFO(System, "Update cache v{} is unusable: {}, cleaning up", meta->version,
              reason->chained());
    delete_update_cache();
    return std::nullopt;
}

void delete_update_cache() {
    auto dir = cache_dir();
    if (!dir) return;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(*dir, ec)) || ec) return;
    fs::remove_all(*dir, ec);
    if (ec) {
        TLOG_WARN(System, "Failed to delete update cache {}: {}", dir->string(), ec.message());
    } else {
        TLOG_INFO(System, "Update cache deleted");
    }
}

}  // namespace core::updater

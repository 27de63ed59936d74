#include "core/backup.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <limits>
#include <sstream>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "base/utf8.hpp"
#include "base/yaml.hpp"
#include "logging/log.hpp"
#include "utils/dirs.hpp"
#include "utils/help.hpp"

namespace core::backup {

namespace {

constexpr std::uint64_t kZipLimit = 0xFFFFFFFFull;

// Unix modes in the upper half of the external attributes; the directory also carries the
// MS-DOS directory bit.
constexpr std::uint32_t kFileAttributes = 0100644u << 16;
constexpr std::uint32_t kDirAttributes = (040755u << 16) | 0x10u;
constexpr std::uint16_t kUtf8Flag = 1u << 11;
// Made by: Unix (3), APPNOTE 2.0.
constexpr std::uint16_t kVersionMadeBy = (3u << 8) | 20u;
constexpr std::uint16_t kVersionNeeded = 20;

void put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}

struct DosTime {
    std::uint16_t time = 0;
    std::uint16_t date = 0;
};

DosTime dos_time(std::chrono::system_clock::time_point t) {
    std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    DosTime out;
    if (tm.tm_year < 80) return {0, (1u << 5) | 1u};  // 1980-01-01, the earliest it holds
    out.time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    out.date =
        static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    return out;
}

bool all_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

base::Result<std::string> read_home_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return base::fail(
            base::os_error(fmt::format("failed to read {}", utils::dirs::display(path)), errno));
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad())
        return base::fail(
            base::os_error(fmt::format("failed to read {}", utils::dirs::display(path)), errno));
    return std::move(ss).str();
}

// Keys of every mapping in ascending byte order of their text.
base::YamlValue sorted(const base::YamlValue& v) {
    if (const auto* seq = v.as_sequence()) {
        base::YamlSequence out;
        out.reserve(seq->size());
        for (const auto& item : *seq) out.push_back(sorted(item));
        return base::YamlValue(std::move(out));
    }
    if (const auto* map = v.as_mapping()) {
        std::vector<std::pair<std::string, std::size_t>> order;
        order.reserve(map->size());
        for (std::size_t i = 0; i < map->size(); ++i) {
            const auto& key = map->entry(i).first;
            auto text = key.as_str();
            order.emplace_back(text ? std::string(*text) : base::yaml::to_string(key), i);
        }
        std::stable_sort(order.begin(), order.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        base::YamlMapping out;
        out.reserve(map->size());
        for (const auto& [_, i] : order)
            out.push_back(map->entry(i).first, sorted(map->entry(i).second));
        return base::YamlValue(std::move(out));
    }
    return v;
}

}  // namespace

std::string archive_file_name(std::chrono::system_clock::time_point now) {
    std::time_t secs = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&secs, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &tm);
    return fmt::format("{}-backup-{}.zip", kOsName, stamp);
}

base::Result<std::string> settings_entry_text(std::string_view pelmar_text) {
    if (!base::utf8::is_valid(pelmar_text)) return base::fail("stream did not contain valid UTF-8");
    auto value = base::yaml::parse(pelmar_text);
    if (!value) return std::unexpected(std::move(value.error()));
    if (auto* map = value->as_mapping_mut()) {
        for (const char* key : {"webdav_username", "webdav_password", "webdav_url"})
            map->erase(key);
    }
    return base::yaml::to_string(sorted(*value));
}

base::Status write_stored_zip(const fs::path& path, const std::vector<ZipMember>& members,
                              std::chrono::system_clock::time_point mtime) {
    const DosTime when = dos_time(mtime);
    std::string central;
    std::uint64_t offset = 0;
    const fs::path temp =
        path.parent_path() / utils::help::temp_file_name(path, utils::help::random_temp_id());
    // The archive holds the settings and profiles: private from its first byte.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return base::fail(
            base::os_error(fmt::format("failed to create {}", utils::dirs::display(temp)), errno));
    ::close(fd);
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) {
        const int err = errno;
        fs::remove(temp);
        return base::fail(
            base::os_error(fmt::format("failed to create {}", utils::dirs::display(temp)), err));
    }
    auto drop_temp = [&temp] {
        std::error_code ec;
        fs::remove(temp, ec);
    };
    for (const auto& m : members) {
        if (m.data.size() > kZipLimit || offset > kZipLimit || m.name.size() > 0xFFFF) {
            drop_temp();
            return base::failf("Large file option has not been set: {} needs ZIP64", m.name);
        }
        const auto size = static_cast<std::uint32_t>(m.data.size());
        const auto crc = static_cast<std::uint32_t>(::crc32(
            0L, reinterpret_cast<const Bytef*>(m.data.data()), static_cast<uInt>(m.data.size())));
        const std::uint16_t flags = all_ascii(m.name) ? 0 : kUtf8Flag;
        std::string local;
        put32(local, 0x04034b50);
        put16(local, kVersionNeeded);
        put16(local, flags);
        put16(local, 0);  // stored
        put16(local, when.time);
        put16(local, when.date);
        put32(local, crc);
        put32(local, size);
        put32(local, size);
        put16(local, static_cast<std::uint16_t>(m.name.size()));
        put16(local, 0);
        local += m.name;
        out.write(local.data(), static_cast<std::streamsize>(local.size()));
        out.write(m.data.data(), static_cast<std::streamsize>(m.data.size()));

        put32(central, 0x02014b50);
        put16(central, kVersionMadeBy);
        put16(central, kVersionNeeded);
        put16(central, flags);
        put16(central, 0);
        put16(central, when.time);
        put16(central, when.date);
        put32(central, crc);
        put32(central, size);
        put32(central, size);
        put16(central, static_cast<std::uint16_t>(m.name.size()));
        put16(central, 0);  // extra
        put16(central, 0);  // comment
        put16(central, 0);  // disk
        put16(central, 0);  // internal attributes
        put32(central, m.directory ? kDirAttributes : kFileAttributes);
        put32(central, static_cast<std::uint32_t>(offset));
        central += m.name;
        offset += local.size() + m.data.size();
    }
    if (members.size() > 0xFFFF || offset > kZipLimit || central.size() > kZipLimit) {
        drop_temp();
        return base::fail("Large file option has not been set: the archive needs ZIP64");
    }
    std::string end;
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    put16(end, static_cast<std::uint16_t>(members.size()));
    put16(end, static_cast<std::uint16_t>(members.size()));
    put32(end, static_cast<std::uint32_t>(central.size()));
    put32(end, static_cast<std::uint32_t>(offset));
    put16(end, 0);
    out.write(central.data(), static_cast<std::streamsize>(central.size()));
    out.write(end.data(), static_cast<std::streamsize>(end.size()));
    out.flush();
    if (!out) {
        const int err = errno;
        drop_temp();
        return base::fail(
            base::os_error(fmt::format("failed to write {}", utils::dirs::display(temp)), err));
    }
    out.close();
    std::error_code ec;
    fs::rename(temp, path, ec);
    if (ec) {
        drop_temp();
        return base::fail(
            base::os_error(fmt::format("failed to write {}", utils::dirs::display(path)), ec));
    }
    return {};
}

base::Result<std::vector<ZipMember>> collect_members(const fs::path& home) {
    std::vector<ZipMember> members;
    members.push_back({"profiles/", {}, true});

    const fs::path profiles = home / "profiles";
    std::error_code ec;
    fs::directory_iterator it(profiles, ec);
    if (!ec) {
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) return base::fail(base::os_error("failed to list the profiles directory", ec));
            std::error_code st_ec;
            // Links count by what they lead to; a broken one is skipped.
            if (!fs::is_regular_file(fs::status(it->path(), st_ec)) || st_ec) continue;
            std::string name = it->path().filename().string();
            if (!base::utf8::is_valid(name)) return base::fail("Invalid file name encoding");
            auto data = read_home_file(it->path());
            if (!data) return std::unexpected(std::move(data.error()));
            members.push_back({"profiles/" + name, std::move(*data), false});
        }
        if (ec) return base::fail(base::os_error("failed to list the profiles directory", ec));
    }

    auto config = read_home_file(home / "config.yaml");
    if (!config) return std::unexpected(std::move(config.error()));
    members.push_back({"config.yaml", std::move(*config), false});

    auto pelmar = read_home_file(home / "pelmar.yaml");
    if (!pelmar) return std::unexpected(std::move(pelmar.error()));
    auto settings = settings_entry_text(*pelmar);
    if (!settings) return std::unexpected(std::move(settings.error()));
    members.push_back({"pelmar.yaml", std::move(*settings), false});

    const fs::path dns = home / "dns_config.yaml";
    if (fs::exists(dns, ec)) {
        auto text = read_home_file(dns);
        if (!text) return std::unexpected(std::move(text.error()));
        members.push_back({"dns_config.yaml", std::move(*text), false});
    }

    auto list = read_home_file(home / "profiles.yaml");
    if (!list) return std::unexpected(std::move(list.error()));
    members.push_back({"profiles.yaml", std::move(*list), false});
    return members;
}

boost::asio::awaitable<base::Result<BackupArchive>> create_backup() {
    const auto now = base::wall_now();
    BackupArchive archive;
    archive.file_name = archive_file_name(now);
    std::error_code ec;
    fs::path temp_dir = fs::temp_directory_path(ec);
    if (ec) co_return base::fail(base::os_error("failed to find the temporary directory", ec));
    // Under a name of its own: two backups in one second, of this or another instance or
    // user, would otherwise write, move or remove each other's archive.
    const fs::path name(archive.file_name);
    archive.path = temp_dir / fmt::format("{}-{}{}", name.stem().native(),
                                          utils::help::random_temp_id(), name.extension().native());

    auto home = utils::dirs::app_home_dir();
    if (!home) co_return std::unexpected(std::move(home.error()));
    auto job = [home = *home, path = archive.path, now]() -> base::Status {
        auto members = collect_members(home);
        if (!members) return std::unexpected(std::move(members.error()));
        return write_stored_zip(path, *members, now);
    };
    auto written = co_await base::spawn_blocking_caught(std::move(job));
    if (!written) co_return base::fail("background task failed");
    if (!*written) co_return std::unexpected(std::move(written->error()));
    TLOG_DEBUG(Backup, "Created backup archive {}", utils::dirs::display(archive.path));
    co_return archive;
}

}  // namespace core::backup

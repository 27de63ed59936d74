// The restore: unpack into a staging directory, check, then move the staged files into the
// home as one unit under the configuration-change lock, reload the records and apply the
// settings.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>
#include <utility>

#include <fmt/format.h>

#include "base/runtime.hpp"
#include "config/announce.hpp"
#include "config/config.hpp"
#include "config/pelmar_file.hpp"
#include "config/profiles.hpp"
#include "config/ruruv.hpp"
#include "core/backup.hpp"
#include "core/manager/record.hpp"
#include "core/proxy_control.hpp"
#include "feat/backup.hpp"
#include "feat/config.hpp"
#include "i18n/i18n.hpp"
#include "logging/log.hpp"
#include "utils/dirs.hpp"
#include "utils/help.hpp"

namespace feat::backup {

namespace {

using ::config::pelmar::IPelmar;

// Settings a restore never takes from an archive: the WebDAV account, and the program the
// next start would run, which an archive from elsewhere must not choose.
struct Kept {
    std::optional<std::string> url;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> startup_script;
};

void keep_startup_script(IPelmar& restored, const std::optional<std::string>& current) {
    const auto& offered = restored.startup_script;
    if (offered && !offered->empty() && offered != current) {
        TLOG_WARN(Backup, "The backup's startup_script {:?} was left out; the current one stays",
                  *offered);
        ::config::announce::notice_message("info",
                                           tarnwick_i18n::translate("backup.startupScriptKept"));
    }
    restored.startup_script = current;
}

// What the staging directory holds, checked, ready to replace the app home's files.
struct Staged {
    fs::path dir;
    std::vector<std::string> files;  // relative names other than pelmar.yaml
    IPelmar settings;                // the archive's settings, or the current file's
};

base::Result<std::string> read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    if (!in)
        return base::fail(
            base::os_error(fmt::format("failed to read {}", utils::dirs::display(path)), errno));
    return std::move(ss).str();
}

base::Status write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out)
        return base::fail(
            base::os_error(fmt::format("failed to write {}", utils::dirs::display(path)), errno));
    return {};
}

// Unpacks and checks the archive: every file a restore would put in place must read as
// the program reads it, so nothing is replaced by what it would throw away.
base::Result<Staged> unpack(const fs::path& archive, const fs::path& home, const fs::path& staging,
                            const ::config::encrypt::KeyProvider& key) {
    if (auto done = extract_archive(archive, staging); !done)
        return std::unexpected(std::move(done.error()));
    Staged out;
    out.dir = staging;
    std::error_code ec;
    for (auto name : kConfigFiles) {
        if (name != "pelmar.yaml" && fs::exists(staging / name, ec)) out.files.emplace_back(name);
    }
    fs::directory_iterator it(staging / "profiles", ec);
    if (!ec) {
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            out.files.push_back("profiles/" + it->path().filename().string());
        }
    }
    if (ec && ec != std::errc::no_such_file_or_directory)
        return base::fail(base::os_error("failed to list the unpacked profiles", ec));

    if (fs::exists(staging / "profiles.yaml", ec)) {
        auto list = ::config::profiles::read_list_file(staging / "profiles.yaml", key);
        if (!list)
            return std::unexpected(
                std::move(list.error()).context("The backup's profiles.yaml cannot be read"));
    }
    // An archive without settings restores onto the current file. The WebDAV fields of an
    // archive's file are replaced by the current ones anyway; dropped first, a foreign
    // archive's plain values are not taken for encrypted ones.
    fs::path settings = home / "pelmar.yaml";
    if (fs::exists(staging / "pelmar.yaml", ec)) {
        settings = staging / "pelmar.yaml";
        auto text = read_text(settings);
        if (!text) return std::unexpected(std::move(text.error()));
        auto cleaned = core::backup::settings_entry_text(*text);
        if (!cleaned)
            return std::unexpected(
                std::move(cleaned.error()).context("The backup's pelmar.yaml cannot be read"));
        if (auto wrote = write_text(settings, *cleaned); !wrote)
            return std::unexpected(std::move(wrote.error()));
    }
    auto loaded = ::config::encrypt::load_pelmar_file(settings, key);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    out.settings = std::move(*loaded);

    // The profiles directory of the app home may not lead out of it.
    const fs::path profiles = home / "profiles";
    struct stat st {};
    if (::lstat(profiles.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        auto real_home = fs::canonical(home, ec);
        auto real_profiles = fs::canonical(profiles, ec);
        const auto rel = real_profiles.lexically_relative(real_home);
        if (ec || rel.empty() || *rel.begin() == "..")
            return base::fail(
                "Path escapes the destination directory through an existing link: profiles");
    }
    return out;
}

template <class T>
void replace_committed(draft::Draft<T>& d, T value) {
    d.edit_draft([&value](T& v) { v = std::move(value); });
    d.apply();
}

boost::asio::awaitable<base::Status> restore_staged(executor::Components components,
                                                    fs::path archive, fs::path home,
                                                    HomeSwitch& home_switch, Kept kept) {
    const fs::path staging = home_switch.staging();
    auto job = [archive, home, staging, &key = components.config.options().key_provider] {
        return unpack(archive, home, staging, key);
    };
    auto unpacked = co_await base::spawn_blocking_caught(std::move(job));
    if (!unpacked) co_return base::failf("backup extraction task failed: {}", unpacked.error());
    if (!*unpacked) co_return std::unexpected(std::move(unpacked->error()));
    Staged staged = std::move(**unpacked);
    // Read as the template's loader reads it, which would otherwise fall back to defaults.
    if (std::find(staged.files.begin(), staged.files.end(), "config.yaml") != staged.files.end()) {
        auto read = utils::help::read_mapping(staging / "config.yaml");
        if (auto templ = co_await std::move(read); !templ)
            co_return std::unexpected(
                std::move(templ.error()).context("The backup's config.yaml cannot be read"));
    }

    home_switch.probe().reached(SwitchStep::Unpacked);

    auto profile_lock = co_await components.config.profile_list_lock().lock();
    auto update_lock = co_await components.config.lock_update();

    IPelmar restored = std::move(staged.settings);
    restored.webdav_url = kept.url;
    restored.webdav_username = kept.username;
    restored.webdav_password = kept.password;
    keep_startup_script(restored, kept.startup_script);
    // Every new file is staged, then moved in as one unit: a crash leaves the old files or
    // the new ones, never a mix.
    auto save = ::config::encrypt::save_pelmar_file(staging / ::config::pelmar::kFileName, restored,
                                                    std::string(::config::pelmar::kHeader),
                                                    components.config.options().key_provider);
    if (auto done = co_await std::move(save); !done) co_return done;
    home_switch.probe().reached(SwitchStep::Staged);
    auto swap = [&home_switch]() -> base::Status {
        if (auto committed = home_switch.commit(); !committed) return committed;
        home_switch.finish();
        return {};
    };
    if (auto done = co_await base::spawn_blocking(std::move(swap)); !done) co_return done;

    auto* g = co_await components.config.records();
    auto templ = ::config::ruruv::new_ruruv_temp(components.config);
    replace_committed(g->ruruv, co_await std::move(templ));
    auto list = ::config::profiles::load(components.config);
    replace_committed(g->profiles, co_await std::move(list));
    replace_committed(g->pelmar, IPelmar(restored));
    home_switch.probe().reached(SwitchStep::Reloaded);

    if (restored.enable_system_proxy != std::optional<bool>(true)) {
        base::Status off;
        {
            auto& m = components.manager;
            auto op = co_await m.operation_lock().lock();
            auto& proxy = m.system_proxy();
            auto update = proxy.update_system_proxy();
            off = co_await std::move(update);
            if (off) {
                auto guard = proxy.refresh_guard();
                off = co_await std::move(guard);
            }
        }
        if (!off) {
            TLOG_ERROR(Backup, "Failed to turn the system proxy off: {:#}", off.error());
            if (core::proxy_control::partly_applied(off.error())) co_return off;
        }
    }
    update_lock.unlock();

    auto patch = feat::config::patch_pelmar(components, std::move(restored), true);
    if (auto applied = co_await std::move(patch); !applied) {
        TLOG_ERROR(Backup, "Failed to apply restored pelmar config: {:#}", applied.error());
        if (core::proxy_control::partly_applied(applied.error())) co_return applied;
    }
    co_return base::Status{};
}

}  // namespace

boost::asio::awaitable<base::Status> restore_backup(executor::Components components,
                                                    fs::path archive, SwitchProbe probe) {
    Kept kept;
    {
        auto settings = (co_await components.config.pelmar()).latest();
        kept = {settings->webdav_url, settings->webdav_username, settings->webdav_password,
                settings->startup_script};
    }
    auto home = utils::dirs::app_home_dir();
    if (!home) co_return std::unexpected(std::move(home.error()));
    auto begun = HomeSwitch::begin(*home, std::move(probe));
    if (!begun) co_return std::unexpected(std::move(begun.error()));
    // Its destructor removes what is left on every way out, a restore abandoned while it
    // waits included.
    HomeSwitch home_switch = std::move(*begun);
    home_switch.probe().reached(SwitchStep::Begun);

    auto run = restore_staged(components, std::move(archive), *home, home_switch, std::move(kept));
    base::Status result = co_await std::move(run);

    auto clean = [&home_switch] { home_switch.finish(); };
    co_await base::spawn_blocking(std::move(clean));
    co_return result;
}

}  // namespace feat::backup

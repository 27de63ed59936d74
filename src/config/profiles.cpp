#include "config/profiles.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include <fmt/format.h>

#include "base/runtime.hpp"
#include "base/text.hpp"
#include "config/announce.hpp"
#include "config/config.hpp"
#include "config/encrypt.hpp"
#include "config/prfitem_create.hpp"
#include "logging/log.hpp"
#include "utils/dirs.hpp"
#include "utils/help.hpp"

namespace config::profiles {

namespace {

// An absolute http(s) URL with a host.
bool is_web_page(std::string_view raw) {
    std::string s(base::text::trim_ascii(raw));
    auto colon = s.find(':');
    if (colon == std::string::npos) return false;
    std::string scheme = base::text::ascii_lower(s.substr(0, colon));
    if (scheme != "http" && scheme != "https") return false;
    std::string_view rest = std::string_view(s).substr(colon + 1);
    // Special schemes tolerate any number of slashes and backslashes before the host.
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    std::string_view authority = rest.substr(0, rest.find_first_of("/\\?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string_view host = authority;
    if (!host.empty() && host.front() == '[') {
        host = host.substr(0, host.find(']') == std::string_view::npos ? 0 : host.find(']') + 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    return !host.empty() && host.find_first_of(" <>^|") == std::string_view::npos;
}

struct ReadOutcome {
    base::Result<IProfiles> list;
    bool present = false;  // the file exists (so a failure may need keeping)
    bool blank = false;    // the file holds only comments, if anything
};

ReadOutcome read_list(const fs::path& path, const encrypt::KeyProvider& key) {
    const std::string shown = utils::dirs::display(path);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {base::failf("file not found \"{}\"", shown), false};
    std::string text;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int err = fd < 0 ? errno : 0;
    if (fd >= 0) {
        char buf[65536];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) err = errno;
            if (n <= 0) break;
            text.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fd);
    }
    if (err != 0) {
        return {std::unexpected(base::os_error("read failed", err)
                                    .context(fmt::format("failed to read YAML file {}", shown))),
                true};
    }
    auto list = encrypt::in_encryption_scope(key, [&] { return deserialize_yaml(text); });
    if (!list)
        return {std::unexpected(std::move(list.error())
                                    .context(fmt::format("failed to parse YAML file {}", shown))),
                true};
    const bool blank = utils::help::only_comments(text);
    if (!list->current && !list->items && !blank) {
        // Something else's YAML: its keys are kept aside, not replaced by an empty list.
        auto doc = base::yaml::parse(text);
        const bool ours = doc && doc->is_mapping() && (doc->get("current") || doc->get("items"));
        if (!ours) {
            return {
                std::unexpected(base::Error("none of its keys belongs to a profile list")
                                    .context(fmt::format("failed to parse YAML file {}", shown))),
                true};
        }
    }
    return {std::move(*list), true, blank};
}

// Repairs of a freshly read list; true when the file should be written back.
bool repair(IProfiles& p) {
    if (!p.items) p.items.emplace();
    bool changed = false;
    for (auto& item : *p.items) {
        if (!item.uid) item.uid = prfitem::make_uid('d');
        if (item.type && *item.type == "remote") {
            if (!item.option) item.option.emplace();
            if (!item.option->allow_auto_update) item.option->allow_auto_update = true;
        }
        if (item.home && !is_web_page(*item.home)) {
            item.home.reset();
            changed = true;
        }
    }
    return changed;
}

const std::optional<std::string>* companion_slots(const prfitem::PrfOption& o, std::size_t i) {
    const std::optional<std::string>* slots[] = {&o.merge, &o.script, &o.rules, &o.proxies,
                                                 &o.groups};
    return slots[i];
}

bool names_companion(const PrfItem& item, std::string_view uid) {
    if (!item.option) return false;
    for (std::size_t i = 0; i < 5; ++i) {
        const auto* s = companion_slots(*item.option, i);
        if (*s && **s == uid) return true;
    }
    return false;
}

}  // namespace

// ---- The file ----

base::Result<IProfiles> read_list_file(const fs::path& path, const encrypt::KeyProvider& key) {
    return read_list(path, key).list;
}

std::string serialize_yaml(const IProfiles& profiles) {
    return base::yaml::to_string(to_yaml(profiles));
}

boost::asio::awaitable<IProfiles> load(Configuration& configuration) {
    auto home = utils::dirs::app_home_dir();
    if (!home) {
        TLOG_ERROR(Config, "failed to get profiles path: {:#}", home.error());
        co_return IProfiles{};
    }
    fs::path path = *home / kFileName;
    auto job = [path, &key = configuration.options().key_provider] {
        ReadOutcome out = read_list(path, key);
        std::optional<fs::path> copy;
        if (!out.list && out.present) copy = utils::help::keep_unreadable_copy(path);
        return std::pair(std::move(out), std::move(copy));
    };
    auto [read, copy] = co_await base::spawn_blocking(std::move(job));
    if (!read.list) {
        TLOG_ERROR(Config, "failed to read profiles.yaml: {:#}", read.list.error());
        if (read.present) {
            configuration.note_file_problem(
                copy ? fmt::format("{} could not be used ({:#}). It was kept as {}; no profile "
                                   "list is in use.",
                                   kFileName, read.list.error(), copy->filename().string())
                     : fmt::format("{} could not be used ({:#}) and could not be copied aside; "
                                   "no profile list is in use.",
                                   kFileName, read.list.error()));
        }
        co_return IProfiles{};
    }
    if (read.blank) {
        TLOG_WARN(Config, "{} holds no profile list; an empty list is in use", kFileName);
        configuration.note_file_problem(
            fmt::format("{} holds no profile list; an empty list is in use.", kFileName));
    }
    IProfiles list = std::move(*read.list);
    if (repair(list)) {
        auto st = co_await save_file(configuration, list);
        if (!st) TLOG_ERROR(Config, "无法保存已清理的 profiles.yaml: {:#}", st.error());
    }
    co_return list;
}

boost::asio::awaitable<base::Status> save_file(const Configuration& configuration,
                                               const IProfiles& profiles) {
    auto home = utils::dirs::app_home_dir();
    if (!home) co_return std::unexpected(home.error());
    co_return co_await encrypt::save_profiles_file(*home / kFileName, std::string(kHeader),
                                                   profiles, configuration.options().key_provider);
}

boost::asio::awaitable<base::Result<base::YamlMapping>> current_file(const IProfiles& profiles) {
    if (!profiles.current || !profiles.items) co_return base::YamlMapping{};
    const PrfItem* found = nullptr;
    for (const auto& it : *profiles.items) {
        if (it.uid && *it.uid == *profiles.current) {
            found = &it;
            break;
        }
    }
    if (!found)
        co_return base::failf("failed to find the current profile \"uid:{}\"", *profiles.current);
    if (!found->file) co_return base::fail("failed to get the file field");
    auto path = item_path(*found->file);
    if (!path) co_return std::unexpected(std::move(path.error()));
    co_return co_await utils::help::read_mapping(*path);
}

// ---- Item files ----

base::Status validate_file_name(std::string_view name) {
    bool ok =
        !name.empty() && name != "." && name != ".." &&
        name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
        !(name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':');
    if (!ok) return base::fail("profile file must be a single filename");
    return {};
}

base::Result<fs::path> item_path(std::string_view file) {
    if (auto st = validate_file_name(file); !st) return std::unexpected(std::move(st.error()));
    auto dir = utils::dirs::app_profiles_dir();
    if (!dir) return std::unexpected(std::move(dir.error()));
    return *dir / std::string(file);
}

boost::asio::awaitable<base::Status> write_item_file(std::string file, std::string text) {
    auto path = item_path(file);
    if (!path) co_return std::unexpected(std::move(path.error()));
    std::error_code ec;
    fs::create_directories(path->parent_path(), ec);
    co_return co_await utils::help::save_yaml(*path, std::move(text));
}

// ---- Lookups and plain list operations ----

base::Result<const PrfItem*> get_item(const IProfiles& profiles, std::string_view uid) {
    if (profiles.items) {
        for (const auto& it : *profiles.items)
            if (it.uid && it.uid->size() == uid.size() && *it.uid == uid) return &it;
    }
    return base::failf("failed to get the profile item \"uid:{}\"", uid);
}

std::string item_label(const PrfItem& item) {
    if (item.name && !item.name->empty()) return *item.name;
    return item.uid.value_or("");
}

std::string current_label(const IProfiles& profiles) {
    if (!profiles.current) return {};
    auto item = get_item(profiles, *profiles.current);
    return item ? item_label(**item) : *profiles.current;
}

boost::asio::awaitable<base::Status> append_item(IProfiles& profiles, PrfItem item) {
    if (!item.uid) co_return base::fail("the uid should not be null");
    if (auto text = std::exchange(item.file_data, std::nullopt)) {
        if (!item.file) co_return base::fail("the file should not be null");
        if (auto path = item_path(*item.file); !path)
            co_return std::unexpected(std::move(path.error()));
        auto st = co_await write_item_file(*item.file, std::move(*text));
        if (!st)
            co_return std::unexpected(
                std::move(st.error())
                    .context(fmt::format("failed to write to file \"{}\"", *item.file)));
    }
    if (!profiles.current && item.type && (*item.type == "remote" || *item.type == "local"))
        profiles.current = item.uid;
    if (!profiles.items) profiles.items.emplace();
    profiles.items->push_back(std::move(item));
    co_return base::Status{};
}

void ensure_items(IProfiles& profiles, const std::optional<std::string>& uid) {
    if (!profiles.items) profiles.items.emplace();
    if (!uid) return;
    for (const auto& it : *profiles.items) {
        if (it.uid && *it.uid == *uid) {
            profiles.current = uid;
            return;
        }
    }
}

std::optional<std::string> take_item_file(std::vector<PrfItem>& items, std::string_view uid) {
    auto it = std::find_if(items.begin(), items.end(),
                           [&](const PrfItem& i) { return i.uid && *i.uid == uid; });
    if (it == items.end()) return std::nullopt;
    std::optional<std::string> file = std::move(it->file);
    items.erase(it);
    return file;
}

base::Result<DeleteResult> delete_item(IProfiles& profiles, std::string_view uid) {
    DeleteResult out;
    out.current_changed = !profiles.current || *profiles.current == uid;
    auto found = get_item(profiles, uid);
    if (!found) return std::unexpected(std::move(found.error()));
    std::vector<std::string> companions;
    if (const auto& o = (*found)->option) {
        for (std::size_t i = 0; i < 5; ++i)
            if (const auto* s = companion_slots(*o, i); *s) companions.push_back(**s);
    }
    std::vector<PrfItem> items =
        profiles.items ? std::move(*profiles.items) : std::vector<PrfItem>{};
    if (auto f = take_item_file(items, uid)) out.files.push_back(std::move(*f));
    for (const auto& c : companions) {
        // The global items serve every profile; a companion that another item names is
        // still in use.
        if (c == "Merge" || c == "Script" || c == uid) continue;
        if (std::any_of(items.begin(), items.end(),
                        [&](const PrfItem& i) { return names_companion(i, c); }))
            continue;
        if (auto f = take_item_file(items, c)) out.files.push_back(std::move(*f));
    }
    // A file that a remaining item still points at must stay.
    std::erase_if(out.files, [&](const std::string& f) {
        return std::any_of(items.begin(), items.end(),
                           [&](const PrfItem& i) { return i.file && *i.file == f; });
    });
    if (out.current_changed) {
        profiles.current.reset();
        for (const auto& i : items) {
            if (i.type && (*i.type == "remote" || *i.type == "local")) {
                profiles.current = i.uid;
                break;
            }
        }
    }
    profiles.items = std::move(items);
    return out;
}

std::optional<std::vector<TrayItem>> tray_items(const IProfiles& profiles) {
    if (!profiles.items) return std::nullopt;
    std::vector<TrayItem> out;
    for (const auto& it : *profiles.items) {
        if (!it.uid || !it.name) continue;
        out.push_back({*it.uid, *it.name, profiles.current && *profiles.current == *it.uid});
    }
    return out;
}

bool companion_kind(const IProfiles& profiles, std::string_view uid) {
    if (!profiles.current) return false;
    if (*profiles.current == uid) return true;
    auto cur = get_item(profiles, *profiles.current);
    if (!cur) return false;
    static constexpr std::string_view defaults[] = {"Merge", "Script", "Rules", "Proxies",
                                                    "Groups"};
    const auto& o = (*cur)->option;
    for (std::size_t i = 0; i < 5; ++i) {
        std::string_view v = defaults[i];
        if (o) {
            if (const auto* s = companion_slots(*o, i); *s) v = **s;
        }
        if (v == uid) return true;
    }
    return false;
}

boost::asio::awaitable<base::Status> reorder(const Configuration& configuration,
                                             IProfiles& profiles, std::string_view active,
                                             std::string_view over) {
    if (!profiles.items || profiles.items->empty()) co_return base::Status{};
    auto& items = *profiles.items;
    auto last_index = [&](std::string_view uid) -> std::optional<std::size_t> {
        for (std::size_t i = items.size(); i-- > 0;)
            if (items[i].uid && *items[i].uid == uid) return i;
        return std::nullopt;
    };
    auto from = last_index(active);
    auto to = last_index(over);
    if (!from || !to) co_return base::Status{};
    if (*from < *to) {
        std::rotate(items.begin() + static_cast<std::ptrdiff_t>(*from),
                    items.begin() + static_cast<std::ptrdiff_t>(*from) + 1,
                    items.begin() + static_cast<std::ptrdiff_t>(*to) + 1);
    } else if (*from > *to) {
        std::rotate(items.begin() + static_cast<std::ptrdiff_t>(*to),
                    items.begin() + static_cast<std::ptrdiff_t>(*from),
                    items.begin() + static_cast<std::ptrdiff_t>(*from) + 1);
    }
    co_return co_await save_file(configuration, profiles);
}

boost::asio::awaitable<base::Status> patch_item(const Configuration& configuration,
                                                IProfiles& profiles, std::string_view uid,
                                                const PrfItem& patch) {
    if (patch.file) {
        if (auto st = validate_file_name(*patch.file); !st) co_return st;
    }
    PrfItem* found = nullptr;
    if (profiles.items) {
        for (auto& it : *profiles.items) {
            if (it.uid && *it.uid == uid) {
                found = &it;
                break;
            }
        }
    }
    if (!found) co_return base::failf("failed to find the profile item \"uid:{}\"", uid);
    if (patch.type) found->type = patch.type;
    if (patch.name) found->name = patch.name;
    if (patch.desc) found->desc = patch.desc;
    if (patch.file) found->file = patch.file;
    if (patch.url) found->url = patch.url;
    if (patch.selected) found->selected = patch.selected;
    if (patch.extra) found->extra = patch.extra;
    if (patch.updated) found->updated = patch.updated;
    if (patch.option) found->option = patch.option;
    co_return co_await save_file(configuration, profiles);
}

bool remove_selected_group(std::vector<PrfSelected>& selected, std::string_view group) {
    auto before = selected.size();
    std::erase_if(selected, [&](const PrfSelected& s) { return s.name && *s.name == group; });
    return selected.size() != before;
}

}  // namespace config::profiles

namespace config::encrypt {

boost::asio::awaitable<base::Status> save_profiles_file(std::filesystem::path path,
                                                        std::optional<std::string> header,
                                                        const profiles::IProfiles& profiles,
                                                        const KeyProvider& key) {
    // Runs before the first suspension, while the caller's list and key are still borrowed.
    utils::help::YamlSerializer serialise = [&profiles, &key]() -> base::Result<base::YamlValue> {
        return in_encryption_scope(key, [&] { return profiles::to_yaml(profiles); });
    };
    auto save =
        utils::help::save_yaml_value(std::move(path), std::move(serialise), std::move(header));
    co_return co_await std::move(save);
}

}  // namespace config::encrypt

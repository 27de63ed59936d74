// The profile list: profiles.yaml, lookups, the list operations on a plain value, and the
// edits of the process-wide list that commit only when nobody committed meanwhile.
//
// Item files are named by profiles.yaml and by backups, so every file name is checked to
// be one plain name inside the profiles directory before anything is opened, written or
// removed.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/yaml.hpp"
#include "config/encrypt.hpp"
#include "config/prfitem.hpp"
#include "draft/draft.hpp"

namespace config::config {
class Config;
}

namespace config::profiles {

namespace fs = std::filesystem;
using Configuration = ::config::config::Config;
using prfitem::PrfItem;
using prfitem::PrfSelected;

inline constexpr std::string_view kFileName = "profiles.yaml";
inline constexpr std::string_view kHeader = "# Profiles Config for Tarnwick";

// ---- The file ----

// The file text without header.
std::string serialize_yaml(const IProfiles& profiles);

// The list from profiles.yaml, repaired; an unreadable file gives the empty record and is
// first copied beside itself so that the next save cannot lose what it held.
// The object is told of a file that could not be used; its key reads the encrypted fields.
boost::asio::awaitable<IProfiles> load(Configuration& configuration);
// The list as read from a file, not repaired; errors name the file and the first fault.
base::Result<IProfiles> read_list_file(const fs::path& path, const encrypt::KeyProvider& key);
boost::asio::awaitable<base::Status> save_file(const Configuration& configuration,
                                               const IProfiles& profiles);

}  // namespace config::profiles

namespace config::encrypt {
// Writes the list to `path` atomically, after the header line and an empty line when a
// header is given.
boost::asio::awaitable<base::Status> save_profiles_file(std::filesystem::path path,
                                                        std::optional<std::string> header,
                                                        const profiles::IProfiles& profiles,
                                                        const KeyProvider& key);
}  // namespace config::encrypt

namespace config::profiles {

// The document of the current profile; an empty mapping without current or items.
boost::asio::awaitable<base::Result<base::YamlMapping>> current_file(const IProfiles& profiles);

// ---- Item files ----

base::Status validate_file_name(std::string_view name);
inline base::Status validate_profile_file_name(std::string_view name) {
    return validate_file_name(name);
}
// The profiles directory joined with a checked file name.
base::Result<fs::path> item_path(std::string_view file);
// Replaces an item's file atomically (the profiles directory is made when missing).
boost::asio::awaitable<base::Status> write_item_file(std::string file, std::string text);

// ---- Lookups and plain list operations ----

base::Result<const PrfItem*> get_item(const IProfiles& profiles, std::string_view uid);
inline base::Result<const PrfItem*> get_item_by_uid(const IProfiles& profiles,
                                                    std::string_view uid) {
    return get_item(profiles, uid);
}

// What the user knows a profile by: its name, or its uid when it has none.
std::string item_label(const PrfItem& item);
// The current profile's; empty without a current profile.
std::string current_label(const IProfiles& profiles);

// Writes the item's file text (when it carries one) and appends the item.
boost::asio::awaitable<base::Status> append_item(IProfiles& profiles, PrfItem item);

void ensure_items(IProfiles& profiles, const std::optional<std::string>& uid);

struct DeleteResult {
    bool current_changed = false;
    std::vector<std::string> files;  // removal order: the item, then its companions
    bool operator==(const DeleteResult&) const = default;
};
// Removes the item and those of its companion items that no remaining item names; the
// global "Merge" and "Script" items stay. Files are only reported, and only those that
// no remaining item uses.
base::Result<DeleteResult> delete_item(IProfiles& profiles, std::string_view uid);
std::optional<std::string> take_item_file(std::vector<PrfItem>& items, std::string_view uid);

struct TrayItem {
    std::string_view uid;
    std::string_view name;
    bool current = false;
};
std::optional<std::vector<TrayItem>> tray_items(const IProfiles& profiles);

// Whether the uid is the current profile or one of its companions (the global items
// standing in for unset ones).
bool companion_kind(const IProfiles& profiles, std::string_view uid);

// Moves the last item with uid `active` to the index of the last item with uid `over`,
// and saves; nothing happens when either is missing.
boost::asio::awaitable<base::Status> reorder(const Configuration& configuration,
                                             IProfiles& profiles, std::string_view active,
                                             std::string_view over);

// Applies the present fields of `patch` to the item with the uid, and saves.
boost::asio::awaitable<base::Status> patch_item(const Configuration& configuration,
                                                IProfiles& profiles, std::string_view uid,
                                                const PrfItem& patch);

// Removes every entry of the group; true when something was removed.
bool remove_selected_group(std::vector<PrfSelected>& selected, std::string_view group);

// ---- The list ----

using ProfilesDraft = draft::Draft<IProfiles>;

// The edits below work on the object's list.
boost::asio::awaitable<base::Status> save_file_safe(Configuration& configuration);
boost::asio::awaitable<base::Status> append_item_safe(Configuration& configuration, PrfItem item);
boost::asio::awaitable<base::Status> reorder_safe(Configuration& configuration, std::string active,
                                                  std::string over);
boost::asio::awaitable<base::Status> patch_item_safe(Configuration& configuration, std::string uid,
                                                     PrfItem patch);
// Builds the item a creation request asks for and appends it.
boost::asio::awaitable<base::Status> append_new_item_safe(Configuration& configuration,
                                                          PrfItem request,
                                                          std::optional<std::string> file_data);

// Takes back what an import that could not be completed added: the companion items it
// made, out of the list, then their files and the file written for its own item, each file
// only when no remaining item names it. A failure is logged.
boost::asio::awaitable<void> withdraw_import(Configuration& configuration,
                                             std::vector<std::string> made,
                                             std::optional<std::string> file);

// Remembers `node` as the choice of `group` in the current profile.
boost::asio::awaitable<base::Status> patch_selected_safe(Configuration& configuration,
                                                         std::string group, std::string node);
// Forgets every remembered choice of `group` in the current profile.
boost::asio::awaitable<base::Status> forget_selected_group_safe(Configuration& configuration,
                                                                std::string group);

// Advanced by the selection changes that selection restores must not undo.
std::atomic<std::uint64_t>& selection_generation();
std::atomic<std::uint64_t>& selection_restore_generation();

}  // namespace config::profiles

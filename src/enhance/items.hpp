// Chain items: the enhancement items of the profile list, read from their files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/yaml.hpp"
#include "enhance/types.hpp"

namespace enhance {

// What the chain reads of a profile item's options.
struct ItemOption {
    std::optional<std::string> merge;
    std::optional<std::string> script;
    std::optional<std::string> rules;
    std::optional<std::string> proxies;
    std::optional<std::string> groups;
};

// What the chain reads of a profile-list item.
struct ProfileItem {
    std::optional<std::string> uid;
    std::optional<std::string> type;
    std::optional<std::string> name;
    std::optional<std::string> file;
    std::optional<ItemOption> option;
};

// The seven items in chain order: profile merge, profile script, rules, proxies and groups
// edits, global merge, global script.
struct ChainItems {
    ChainItem profile_merge;
    ChainItem profile_script;
    ChainItem rules;
    ChainItem proxies;
    ChainItem groups;
    ChainItem global_merge;
    ChainItem global_script;
};

// What the chain starts from when there is no profile.
struct DefaultBundle {
    base::YamlMapping config;
    std::string name;
    ChainItems items;
};
DefaultBundle default_chain_items();

// Reads a YAML file whose document is a mapping (an empty document is an empty one), on
// the blocking pool.
boost::asio::awaitable<base::Result<base::YamlMapping>> read_mapping(std::filesystem::path path);

// The edit-item file: a mapping that must hold "prepend", "append" and "delete".
base::Result<SeqMap> deserialize_seq_map(std::string_view text);

namespace chain {

// The item's file under <app home>/profiles, read by the item's type; nothing when the
// item has no type or file, the file cannot be read, or the type is not an enhancement.
boost::asio::awaitable<std::optional<ChainItem>> read_chain_item(
    ProfileItem item, std::optional<std::filesystem::path> app_home);

}  // namespace chain

}  // namespace enhance

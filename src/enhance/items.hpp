// Chain items: the enhancement items of the profile list, read from their files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/yaml.hpp"
#include "config/prfitem.hpp"
#include "enhance/types.hpp"

namespace enhance {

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

// The edit-item file: a mapping that must hold "prepend", "append" and "delete".
base::Result<SeqMap> deserialize_seq_map(std::string_view text);

namespace chain {

// The item's file under <app home>/profiles, read by the item's type; nothing when the
// item has no type or file, the file cannot be read, or the type is not an enhancement.
boost::asio::awaitable<std::optional<ChainItem>> read_chain_item(
    config::prfitem::PrfItem item, std::optional<std::filesystem::path> app_home);

}  // namespace chain

}  // namespace enhance

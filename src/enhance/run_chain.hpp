// One chain of user items: a merge item, then a script item, over the configuration.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/yaml.hpp"
#include "enhance/guarded.hpp"
#include "enhance/script.hpp"
#include "enhance/types.hpp"

namespace base {
class Runtime;
}

namespace enhance {

// What a chain works on and hands back.
struct ChainState {
    base::YamlMapping config;
    // Lower-cased top-level key names the profile and the items wrote; duplicates allowed.
    std::vector<std::string> existing_keys;
    ItemLogs logs;
};

// Never fails: what goes wrong in an item ends up in that item's log. Only a Merge item in
// the merge slot and a Script item in the script slot do anything. Scripts run on
// `runtime`'s blocking pool.
boost::asio::awaitable<ChainState> run_chain(base::Runtime& runtime, ChainState state,
                                             std::optional<ChainItem> merge,
                                             std::optional<ChainItem> script,
                                             std::string profile_name,
                                             const GuardedFields& snapshot,
                                             script::ScriptLimits limits = {});

// Lower-cased names of the keys of next that are new or changed against prev.
std::vector<std::string> changed_key_names(const base::YamlMapping& next,
                                           const base::YamlMapping& prev);

// The item log line for a key the settings own.
LogLine discarded_key_warning(std::string_view key);

}  // namespace enhance

// The profile's rules, proxies and groups edits: entries put in front, put behind and
// taken out by name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/yaml.hpp"
#include "enhance/types.hpp"

namespace enhance {

// Rules, then proxies (groups kept in step), then proxy groups; a slot holding another
// kind of item is skipped.
base::YamlMapping apply_seq_edits(base::YamlMapping config, std::optional<ChainItem> rules,
                                  std::optional<ChainItem> proxies,
                                  std::optional<ChainItem> groups);

base::YamlMapping apply_seq_edit(SeqMap edits, base::YamlMapping config, std::string_view key);

// Names of the entries in order: a mapping's string "name" (tags looked through) or a
// string itself.
std::vector<std::string> collect_proxy_names(const std::vector<base::YamlValue>& entries);

}  // namespace enhance

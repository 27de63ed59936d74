// Profile records as stored in profiles.yaml, and their strict YAML readers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "config/yaml_reader.hpp"

namespace config::prfitem {

struct PrfSelected {
    std::optional<std::string> name;
    std::optional<std::string> now;
    bool operator==(const PrfSelected&) const = default;
};

struct PrfExtra {
    std::uint64_t upload = 0;
    std::uint64_t download = 0;
    std::uint64_t total = 0;
    std::uint64_t expire = 0;
    bool operator==(const PrfExtra&) const = default;
};

struct PrfOption {
    std::optional<std::string> user_agent;
    std::optional<bool> with_proxy;
    std::optional<bool> self_proxy;
    std::optional<std::uint64_t> update_interval;
    std::optional<std::uint64_t> timeout_seconds;
    std::optional<bool> danger_accept_invalid_certs;
    std::optional<bool> allow_auto_update;
    std::optional<std::string> merge;
    std::optional<std::string> script;
    std::optional<std::string> rules;
    std::optional<std::string> proxies;
    std::optional<std::string> groups;
    bool operator==(const PrfOption&) const = default;
};

struct PrfItem {
    std::optional<std::string> uid;
    std::optional<std::string> type;
    std::optional<std::string> name;
    std::optional<std::string> file;
    std::optional<std::string> desc;
    std::optional<std::string> url;
    std::optional<std::vector<PrfSelected>> selected;
    std::optional<PrfExtra> extra;
    std::optional<std::uint64_t> updated;
    std::optional<PrfOption> option;
    std::optional<std::string> home;
    std::optional<std::string> file_data;  // in memory only, never stored
    bool operator==(const PrfItem&) const = default;
};

// Readers positioned just after the start of a mapping (the reader's next event is the
// mapping start itself here; the record is read whole).
base::Result<PrfItem> visit_item_fields_yaml(yaml::Reader& reader);
base::Result<PrfOption> visit_option_fields_yaml(yaml::Reader& reader);

// Node readers: follow an alias, take a mapping, give an all-absent record for an
// empty node, refuse anything else.
base::Result<PrfItem> deserialize_item_yaml(yaml::Reader& reader);
base::Result<PrfOption> deserialize_option_yaml(yaml::Reader& reader);
base::Result<std::vector<PrfSelected>> deserialize_selected_yaml(yaml::Reader& reader);
base::Result<PrfExtra> deserialize_extra_yaml(yaml::Reader& reader);

}  // namespace config::prfitem

namespace config::profiles {

struct IProfiles {
    static constexpr std::string_view kTypeName = "app_lib::config::profiles::IProfiles";
    std::optional<std::string> current;
    std::optional<std::vector<prfitem::PrfItem>> items;
    bool operator==(const IProfiles&) const = default;
};

base::Result<std::vector<prfitem::PrfItem>> visit_items_seq_yaml(yaml::Reader& reader);
base::Result<std::vector<prfitem::PrfItem>> deserialize_items_yaml(yaml::Reader& reader);

// Reads one profile-list document.
base::Result<IProfiles> deserialize_yaml(std::string_view text);

}  // namespace config::profiles

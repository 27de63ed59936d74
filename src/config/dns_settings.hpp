// A profile's saved choice about the DNS override.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace config::dns {

struct ProfileDnsSettings {
    static constexpr std::string_view kTypeName = "app_lib::config::dns::ProfileDnsSettings";
    bool enabled = false;
    std::optional<std::string> confirmation;
    bool operator==(const ProfileDnsSettings&) const = default;
};

}  // namespace config::dns

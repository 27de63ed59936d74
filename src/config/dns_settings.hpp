// A profile's saved choice about the DNS override, and the choice a generation takes.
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

struct DnsOverrideDecision {
    std::optional<std::string> fingerprint;
    std::optional<std::string> confirmation;
    std::string profile_uid;
    bool applies = false;
    bool enabled = false;
    bool operator==(const DnsOverrideDecision&) const = default;
};

}  // namespace config::dns

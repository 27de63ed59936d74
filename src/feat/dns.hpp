// Switching the DNS override of the current profile on or off. A profile with a DNS policy
// of its own needs the user to confirm exactly that policy before the override replaces it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "core/manager/record.hpp"

namespace feat::dns {

inline constexpr std::string_view kActiveProfileChanged =
    "The active profile changed; retry the DNS setting";

struct DnsOverrideOutcome {
    enum class Status { Applied, ConfirmationRequired };
    Status status = Status::Applied;
    // The policy fingerprint the interface sends back as the confirmation.
    std::string source;

    static DnsOverrideOutcome applied() { return {}; }
    static DnsOverrideOutcome confirmation_required(std::string source) {
        return {Status::ConfirmationRequired, std::move(source)};
    }
    bool operator==(const DnsOverrideOutcome&) const = default;
};

// Stores the choice for `profile_uid` (which must be the current profile) and applies the
// configuration that follows from it to the running core; nothing is stored when the core
// refuses it.
boost::asio::awaitable<base::Result<DnsOverrideOutcome>> set_dns_override(
    core::manager::CoreManager& manager, ::config::config::Config& config, std::string profile_uid,
    bool enabled, std::optional<std::string> confirmation);

}  // namespace feat::dns

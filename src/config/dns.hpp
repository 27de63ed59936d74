// The per-profile DNS-override choice: the decision a generation takes, and writing its
// consequences back into the settings once the core runs that configuration.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "config/dns_settings.hpp"
#include "config/pelmar.hpp"

namespace config::config {
class Config;
}

namespace config::dns {

inline constexpr std::string_view kAutoDisabledNotice = "dns_override::auto_disabled";

// True once after an override was turned off automatically; the interface takes it once.
bool take_dns_override_notice(config::Config& configuration);

// The profile's own entry, else the global default without a confirmation.
ProfileDnsSettings effective_settings(const pelmar::IPelmar& settings, std::string_view uid);

DnsOverrideDecision resolve_dns_override(std::string uid, std::optional<std::string> fingerprint,
                                         bool enabled, std::optional<std::string> confirmation);

// Changes the settings' per-profile entries as the decision requires; true when it did.
bool profile_dns_settings(const DnsOverrideDecision& decision, pelmar::IPelmar& settings);

// Reconciles the decision of the configuration the core runs (the committed runtime
// record) with the settings, under the configuration-change lock.
boost::asio::awaitable<base::Status> update_dns_settings(config::Config& configuration);

}  // namespace config::dns

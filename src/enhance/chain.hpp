// The enhancement chain: the current profile, its edit, merge and script items, the global
// "Merge" and "Script" items, the core settings template and the DNS override, turned into
// the configuration the core runs.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/yaml.hpp"
#include "config/dns_settings.hpp"
#include "config/pelmar.hpp"
#include "config/prfitem.hpp"
#include "enhance/items.hpp"
#include "enhance/script.hpp"
#include "enhance/types.hpp"

namespace base {
class Runtime;
}

namespace enhance {

// Everything one chain run starts from, read once before it begins.
struct ChainInputs {
    config::profiles::IProfiles profiles;
    base::YamlMapping ruruv_template;
    bool enable_tun_mode = false;
    bool enable_builtin_enhanced = true;
    bool socks_enabled = false;
    bool http_enabled = false;
    bool external_controller_enabled = false;
    // The current profile's choice.
    config::dns::ProfileDnsSettings dns_preference;
    // Absent when the app home directory cannot be determined.
    std::optional<std::filesystem::path> app_home;
    script::ScriptLimits script_limits;
};

// The entry of profile_dns_settings stored under exactly this uid, else the global
// enable_dns_settings without a confirmation.
config::dns::ProfileDnsSettings profile_dns_preference(const config::pelmar::IPelmar& settings,
                                                       const std::string& uid);

// The adapter from the stored records to one run's inputs, read once before the run. Its
// sources, for the caller that holds the global configuration object:
//   profiles       the latest value of the profiles draft;
//   settings       the latest IPelmar (five flags and the current profile's DNS choice);
//   ruruv_template a copy of the latest IRuruvTemp mapping (config.yaml);
//   app_home       utils::dirs::app_home_dir, absent when it fails.
// Unset flags take their defaults here: enable_builtin_enhanced true, the others false.
ChainInputs make_chain_inputs(config::profiles::IProfiles profiles,
                              const config::pelmar::IPelmar& settings,
                              base::YamlMapping ruruv_template,
                              std::optional<std::filesystem::path> app_home);

// "failed to read current profile ..." or "failed to get current profile ..." when the
// current profile cannot be had, or the DNS policy fingerprint's error; item and override
// problems never fail the run. Its scripts run on `runtime`'s blocking pool.
boost::asio::awaitable<base::Result<ChainResult>> enhance(base::Runtime& runtime,
                                                          ChainInputs inputs);

}  // namespace enhance

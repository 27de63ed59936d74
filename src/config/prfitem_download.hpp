// Subscriptions: the URL rules, the response-header readers and the download that turns
// a subscription into a new remote item (config::prfitem::from_url, declared with the
// other item constructors).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "config/prfitem.hpp"
#include "utils/network.hpp"
#include "utils/url.hpp"

namespace config::prfitem {

inline constexpr std::uint64_t kDefaultTimeoutSeconds = 20;

// The value after "key=" in the first ";"-separated piece whose key matches exactly.
std::optional<std::string> header_param_text(std::string_view value, std::string_view key);
// The same, but only an unsigned decimal ("+" allowed) counts; bad pieces are skipped.
std::optional<std::uint64_t> header_param_number(std::string_view value, std::string_view key);
// The four figures of a usage header value that is visible ASCII (tabs allowed); any other
// value reads as empty, so all four are 0.
PrfExtra extra_from_userinfo(std::string_view header_value);

// Whether a header name is the usage header, alone or after a prefix ending in "-".
bool is_userinfo_header(std::string_view name);

// Normalises a subscription address: a query-less path holding "&" is split into path
// and query. Only http and https addresses are accepted.
base::Result<utils::url::Url> parse_subscription_url(std::string_view text);

// The web page address when it is an absolute http(s) URL with a host, normalised.
std::optional<std::string> url_origin(std::string_view text);

// How a download is made from an item's options.
struct RequestSettings {
    std::optional<std::string> user_agent;
    std::uint64_t timeout_seconds = kDefaultTimeoutSeconds;
    utils::network::ProxyChoice proxy = utils::network::ProxyChoice::None;
    bool accept_invalid_certs = false;
    bool allow_auto_update = true;
};
RequestSettings request_settings(const std::optional<PrfOption>& option);

// The longest name a server gives a subscription, in bytes.
inline constexpr std::size_t kMaxNameBytes = 255;
// The name a downloaded subscription gets (given name, Content-Disposition, URL). A name
// from the response or the URL loses its control characters and path parts and is cut to
// kMaxNameBytes.
std::string subscription_name(const std::optional<std::string>& given,
                              const utils::network::HeaderList& headers,
                              std::string_view normalised_url);

// Checks that the body holds one YAML mapping with `proxies` or `proxy-providers`.
base::Status check_profile_body(std::string_view body);

}  // namespace config::prfitem

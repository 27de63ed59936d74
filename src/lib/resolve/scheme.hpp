// Deep links of the schemes "ruruv" and "tarnwick": the subscription address (and an
// optional profile name) in the link's query becomes a new remote profile.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "core/validate.hpp"
#include "utils/url.hpp"

namespace app_lib::resolve::scheme {

struct ImportRequest {
    std::string url;
    std::optional<std::string> name;
    bool operator==(const ImportRequest&) const = default;
};

// Handles one link (or a JSON array holding one); every failure ends in the log or a notice.
boost::asio::awaitable<void> resolve_scheme(std::string param);

// The address after the first "url=" of the raw query (to its end), decoded at most twice
// until it reads as an absolute URL, and the form-decoded "name"; nothing for another
// scheme or without "url=". `raw_query` is the link's query as written.
std::optional<ImportRequest> parse_url_param(const utils::url::Url& link, std::string_view raw_query);

// The query of a link as written: after the first "?", up to a "#".
std::string raw_query_of(std::string_view link);

// Where the handling reports to and what applies the configuration; unset members use
// the application's own (tests record instead).
struct Hooks {
    std::function<void(std::string_view status, std::string message)> notice;
    std::function<void(std::string_view event)> refresh;  // the refresh event's name
    std::function<void(std::string event, std::string payload)> send_event;
    std::function<boost::asio::awaitable<base::Result<core::validate::ValidationOutcome>>(bool force)> update_config;
};
void set_hooks(Hooks hooks);

}  // namespace app_lib::resolve::scheme

// Absolute URLs as the download client reads and rewrites them (libcurl's parser).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace utils::url {

struct Url {
    std::string scheme;  // lower case
    std::string user;    // still percent-encoded
    std::optional<std::string> password;
    std::string host;
    std::optional<std::string> port;
    std::string path;  // "/" at least
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    // The normalised text of the URL.
    std::string to_string() const;
};

// Parses an absolute URL with any scheme; the failure names the parser's reason.
base::Result<Url> parse(std::string_view text);

}  // namespace utils::url

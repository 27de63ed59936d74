// Internals shared by the download client's sources.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include "utils/network.hpp"

namespace utils::network {

class HttpClient {
  public:
    CURL* easy = nullptr;
    HeaderList default_headers;
    ~HttpClient() {
        if (easy) curl_easy_cleanup(easy);
    }
};

// The status and headers of a response as curl hands them over, one line at a time; a new
// status line (an interim answer, a followed redirect) starts them again.
struct ResponseHead {
    long status = 0;
    HeaderList headers;
    bool location = false;
    // Takes one header line; true when it ends the headers of the response that stays (not
    // an interim 1xx, not a redirect curl follows).
    bool read_line(std::string_view line);
};

std::optional<std::string> charset_of(std::string_view content_type);
// The body as UTF-8: a byte-order mark picks its encoding and is dropped; otherwise the
// Content-Type charset, UTF-8 when absent or unknown; malformed input becomes U+FFFD.
std::string decode_body(std::string_view bytes, std::optional<std::string_view> content_type);

}  // namespace utils::network

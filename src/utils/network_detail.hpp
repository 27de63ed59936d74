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

std::optional<std::string> charset_of(std::string_view content_type);
// The body as UTF-8: a byte-order mark picks its encoding and is dropped; otherwise the
// Content-Type charset, UTF-8 when absent or unknown; malformed input becomes U+FFFD.
std::string decode_body(std::string_view bytes, std::optional<std::string_view> content_type);

}  // namespace utils::network

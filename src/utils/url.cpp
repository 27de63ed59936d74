#include "utils/url.hpp"

#include <cctype>
#include <memory>

#include <curl/curl.h>
#include <fmt/format.h>

namespace utils::url {

namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::optional<std::string> part(CURLU* u, CURLUPart which, unsigned flags = 0) {
    char* out = nullptr;
    if (curl_url_get(u, which, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

base::Result<Url> parse(std::string_view text) {
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u) return base::fail("out of memory");
    std::string owned(text);
    // Spaces are encoded rather than refused, as browsers do.
    auto rc = curl_url_set(u.get(), CURLUPART_URL, owned.c_str(),
                           CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE);
    if (rc != CURLUE_OK) return base::fail(curl_url_strerror(rc));
    Url url;
    url.scheme = part(u.get(), CURLUPART_SCHEME).value_or("");
    for (auto& c : url.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    url.user = part(u.get(), CURLUPART_USER).value_or("");
    url.password = part(u.get(), CURLUPART_PASSWORD);
    url.host = part(u.get(), CURLUPART_HOST).value_or("");
    if (url.host.empty()) return base::fail("empty host");
    url.port = part(u.get(), CURLUPART_PORT);
    url.path = part(u.get(), CURLUPART_PATH).value_or("/");
    if (url.path.empty()) url.path.push_back('/');
    url.query = part(u.get(), CURLUPART_QUERY);
    url.fragment = part(u.get(), CURLUPART_FRAGMENT);
    return url;
}

std::string Url::to_string() const {
    std::string out = scheme + "://";
    if (!user.empty() || password) {
        out += user;
        if (password) out += ":" + *password;
        out += "@";
    }
    out += host;
    if (port) out += ":" + *port;
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string form_decode(std::string_view text) {
    std::string plus(text);
    for (auto& c : plus)
        if (c == '+') c = ' ';
    return percent_decode(plus);
}

std::string form_encode(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

}  // namespace utils::url

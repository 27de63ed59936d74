#include "utils/url.hpp"

#include <memory>

#include <curl/curl.h>

#include "base/text.hpp"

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
    url.scheme = base::text::ascii_lower(part(u.get(), CURLUPART_SCHEME).value_or(""));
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

}  // namespace utils::url

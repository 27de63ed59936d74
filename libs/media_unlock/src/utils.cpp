#include "media_unlock/utils.hpp"

#include <ctime>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/json_reader.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"

namespace tarnwick_media_unlock {

std::optional<std::string_view> Response::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (base::text::iequals_ascii(k, name)) return std::string_view(v);
    return std::nullopt;
}

namespace utils {

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool contains(std::string_view text, std::string_view needle) {
    return text.find(needle) != std::string_view::npos;
}

std::string region_with_flag(std::string_view code) {
    std::optional<std::string> letters;
    if (code.size() == 2 || code.size() == 3) letters = iso_alpha2(ascii_upper(code));
    if (!letters) return std::string(code);
    std::string out;
    for (char letter : *letters) {
        // A regional indicator symbol: U+1F1E6 for A, four bytes in UTF-8.
        const char32_t cp = static_cast<char32_t>(letter) + 0x1F1A5;
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    out += code;
    return out;
}

std::string now_text() {
    const std::time_t t = std::chrono::system_clock::to_time_t(base::wall_now());
    std::tm local{};
    localtime_r(&t, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    return buf;
}

boost::asio::awaitable<base::Result<std::string>> fetch_text(CheckClient& client, std::string url) {
    auto response = co_await client.send(plain_get(std::move(url)));
    if (!response) co_return base::fail(std::move(response.error()));
    if (!response->body) co_return base::fail(base::Error(response->body_error));
    co_return std::move(*response->body);
}

std::optional<std::string> trace_loc(std::string_view page) {
    while (true) {
        const auto nl = page.find('\n');
        std::string_view line = page.substr(0, nl);
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (line.starts_with("loc=")) return std::string(line.substr(4));
        if (nl == std::string_view::npos) return std::nullopt;
        page.remove_prefix(nl + 1);
    }
}

boost::asio::awaitable<std::optional<std::string>> trace_region(CheckClient& client,
                                                                std::string url) {
    auto page = co_await fetch_text(client, std::move(url));
    if (!page) co_return std::nullopt;
    co_return trace_loc(*page);
}

std::optional<std::string_view> find_json_string_field(std::string_view body,
                                                       std::string_view key) {
    const std::string needle = fmt::format("\"{}\"", key);
    auto at = body.find(needle);
    if (at == std::string_view::npos) return std::nullopt;
    auto colon = body.find(':', at + needle.size());
    if (colon == std::string_view::npos) return std::nullopt;
    std::size_t i = colon + 1;
    while (i < body.size()) {
        const std::size_t n = base::utf8::space_len(body, i);
        if (n == 0) break;
        i += n;
    }
    if (i >= body.size() || body[i] != '"') return std::nullopt;
    auto close = body.find('"', i + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return body.substr(i + 1, close - i - 1);
}

Request plain_get(std::string url) {
    Request request;
    request.url = std::move(url);
    return request;
}

Request get_as_windows_browser(std::string url) {
    return Request{.url = std::move(url),
                   .headers = {{"User-Agent", std::string(kWindowsUserAgent)}}};
}

namespace {

// Reads the one member of a record, in object or one-element sequence form.
template <class Read>
base::Status read_record(std::string_view text, std::string_view record, std::string_view member,
                         Read read) {
    base::json::Reader r(text);
    auto token = r.peek();
    if (!token) return std::unexpected(token.error());
    if (*token == base::json::Token::BeginArray) {
        if (auto s = r.begin_array(record); !s) return s;
        bool first = true;
        auto more = r.next_element(first);
        if (!more) return std::unexpected(more.error());
        if (!*more)
            return base::fail(
                r.error(fmt::format("invalid length 0, expected {} with 1 element", record)));
        if (auto s = read(r); !s) return s;
        more = r.next_element(first);
        if (!more) return std::unexpected(more.error());
        if (*more)
            return base::fail(
                r.error(fmt::format("invalid length 2, expected {} with 1 element", record)));
        if (auto s = r.end_array(); !s) return s;
        return r.finish();
    }
    if (auto s = r.begin_object(record); !s) return s;
    bool seen = false;
    auto s = r.members([&](std::string name) -> base::Status {
        if (name != member) return r.skip_value();
        if (seen) return base::fail(r.duplicate_field(member));
        seen = true;
        return read(r);
    });
    if (!s) return s;
    if (!seen) return base::failf("missing field `{}`", member);
    return r.finish();
}

}  // namespace

base::Result<std::string> read_string_record(std::string_view text, std::string_view record,
                                             std::string_view member) {
    std::string out;
    auto s = read_record(text, record, member,
                         [&](base::json::Reader& r) { return r.read_string(out); });
    if (!s) return base::fail(std::move(s.error()));
    return out;
}

base::Result<std::int64_t> read_i64_record(std::string_view text, std::string_view record,
                                           std::string_view member) {
    std::int64_t out = 0;
    auto s = read_record(text, record, member, [&](base::json::Reader& r) -> base::Status {
        auto v = r.read_signed(INT64_MIN, INT64_MAX, "i64");
        if (!v) return std::unexpected(v.error());
        out = *v;
        return {};
    });
    if (!s) return base::fail(std::move(s.error()));
    return out;
}

}  // namespace utils
}  // namespace tarnwick_media_unlock

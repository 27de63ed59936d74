#include "config/prfitem_download.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "base/utf8.hpp"
#include "base/yaml.hpp"
#include "config/prfitem_create.hpp"
#include "config/prfitem_json.hpp"
#include "utils/help.hpp"

namespace config::prfitem {

namespace net = utils::network;

namespace {

std::optional<std::uint64_t> parse_unsigned(std::string_view num) {
    if (!num.empty() && num.front() == '+') num.remove_prefix(1);
    if (num.empty() || num.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    std::uint64_t out = 0;
    auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), out);
    if (ec != std::errc() || p != num.data() + num.size()) return std::nullopt;
    return out;
}

bool is_text(std::string_view v) {
    return std::all_of(v.begin(), v.end(), [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        return c == '\t' || (c >= 0x20 && c <= 0x7E);
    });
}

std::optional<std::string_view> find_header(const net::HeaderList& headers, std::string_view name) {
    for (const auto& [k, v] : headers)
        if (base::text::iequals_ascii(k, name)) return std::string_view(v);
    return std::nullopt;
}

// Splits "a&b=c" into form pairs and serialises them as a query.
std::string form_query(std::string_view pieces) {
    std::string out;
    for (const auto& piece : base::url::split_query(pieces)) {
        if (piece.key.empty() && !piece.value) continue;
        if (!out.empty()) out += '&';
        out += base::url::form_encode(base::url::form_decode(piece.key)) + "=" +
               base::url::form_encode(
                   base::url::form_decode(piece.value.value_or(std::string_view())));
    }
    return out;
}

// Length of the UTF-8 sequence led by byte c (the text is valid UTF-8).
std::size_t sequence_len(unsigned char c) {
    return c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
}

// C0, DEL, C1, the line and paragraph separators, and the bidirectional controls, which
// can reorder what is shown around them.
bool is_display_control(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x061C || cp == 0x200E ||
           cp == 0x200F || (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

char32_t code_point(std::string_view s) {
    const auto b = [&](std::size_t i) { return static_cast<char32_t>(s[i]) & 0x3F; };
    const auto lead = static_cast<unsigned char>(s[0]);
    switch (s.size()) {
        case 1:
            return lead;
        case 2:
            return (char32_t{lead} & 0x1F) << 6 | b(1);
        case 3:
            return (char32_t{lead} & 0x0F) << 12 | b(1) << 6 | b(2);
        default:
            return (char32_t{lead} & 0x07) << 18 | b(1) << 12 | b(2) << 6 | b(3);
    }
}

// A name the server chose, made fit to show: no control characters, only its last path
// part, and at most kMaxNameBytes bytes, cut between characters.
std::string display_name(std::string_view valid_utf8) {
    std::string kept;
    for (std::size_t i = 0; i < valid_utf8.size();) {
        const std::size_t n = std::min(sequence_len(static_cast<unsigned char>(valid_utf8[i])),
                                       valid_utf8.size() - i);
        const std::string_view ch = valid_utf8.substr(i, n);
        i += n;
        if (ch == "/" || ch == "\\") {
            kept.clear();
        } else if (!is_display_control(code_point(ch))) {
            kept += ch;
        }
    }
    if (kept == "." || kept == "..") kept.clear();
    std::size_t end = 0;
    while (end < kept.size()) {
        const std::size_t n = sequence_len(static_cast<unsigned char>(kept[end]));
        if (end + n > kMaxNameBytes) break;
        end += n;
    }
    kept.resize(end);
    return kept;
}

}  // namespace

std::optional<std::string> header_param_text(std::string_view value, std::string_view key) {
    std::size_t start = 0;
    for (;;) {
        auto semi = value.find(';', start);
        auto piece = base::text::trim_unicode(
            value.substr(start, semi == std::string_view::npos ? value.npos : semi - start));
        if (auto eq = piece.find('='); eq != std::string_view::npos && piece.substr(0, eq) == key)
            return std::string(piece.substr(eq + 1));
        if (semi == std::string_view::npos) return std::nullopt;
        start = semi + 1;
    }
}

std::optional<std::uint64_t> header_param_number(std::string_view value, std::string_view key) {
    std::size_t start = 0;
    for (;;) {
        auto semi = value.find(';', start);
        auto piece = base::text::trim_unicode(
            value.substr(start, semi == std::string_view::npos ? value.npos : semi - start));
        if (auto eq = piece.find('='); eq != std::string_view::npos && piece.substr(0, eq) == key)
            if (auto n = parse_unsigned(piece.substr(eq + 1))) return n;
        if (semi == std::string_view::npos) return std::nullopt;
        start = semi + 1;
    }
}

PrfExtra extra_from_userinfo(std::string_view header_value) {
    if (!is_text(header_value)) header_value = {};
    return PrfExtra{header_param_number(header_value, "upload").value_or(0),
                    header_param_number(header_value, "download").value_or(0),
                    header_param_number(header_value, "total").value_or(0),
                    header_param_number(header_value, "expire").value_or(0)};
}

bool is_userinfo_header(std::string_view name) {
    auto n = base::text::ascii_lower(name);
    constexpr std::string_view key = "subscription-userinfo";
    if (n == key) return true;
    return n.size() > key.size() && n.ends_with(key) && n[n.size() - key.size() - 1] == '-';
}

base::Result<utils::url::Url> parse_subscription_url(std::string_view text) {
    auto parsed = utils::url::parse(text);
    if (!parsed)
        return base::failf("failed to parse subscription URL: {}, input: {}",
                           parsed.error().message(), utils::help::mask_url(text));
    // Subscriptions are fetched over HTTP(S) only; anything else never reaches the client.
    if (parsed->scheme != "http" && parsed->scheme != "https")
        return base::failf("failed to parse subscription URL: unsupported scheme \"{}\", input: {}",
                           parsed->scheme, utils::help::mask_url(text));
    if (parsed->query || parsed->path.find('&') == std::string::npos) return parsed;
    auto amp = parsed->path.find('&');
    std::string rest = parsed->path.substr(amp + 1);
    parsed->path.resize(amp);
    parsed->query = form_query(rest);
    return parsed;
}

std::optional<std::string> url_origin(std::string_view text) {
    auto parsed = utils::url::parse(base::text::trim_unicode(text));
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || parsed->host.empty())
        return std::nullopt;
    parsed->host = base::text::ascii_lower(parsed->host);
    return parsed->to_string();
}

RequestSettings request_settings(const std::optional<PrfOption>& option) {
    RequestSettings s;
    if (!option) return s;
    s.user_agent = option->user_agent;
    s.timeout_seconds = option->timeout_seconds.value_or(kDefaultTimeoutSeconds);
    if (option->self_proxy.value_or(false))
        s.proxy = net::ProxyChoice::LocalCore;
    else if (option->with_proxy.value_or(false))
        s.proxy = net::ProxyChoice::System;
    s.accept_invalid_certs = option->danger_accept_invalid_certs.value_or(false);
    s.allow_auto_update = option->allow_auto_update.value_or(true);
    return s;
}

std::string subscription_name(const std::optional<std::string>& given,
                              const net::HeaderList& headers, std::string_view normalised_url) {
    if (given) return *given;
    if (auto cd = find_header(headers, "content-disposition")) {
        std::string text = base::utf8::lossy(*cd);
        if (auto star = header_param_text(text, "filename*")) {
            std::string decoded = base::url::percent_decode(*star);
            if (!base::utf8::is_valid(decoded)) return {};
            auto quotes = decoded.rfind("''");
            return display_name(quotes == std::string::npos
                                    ? std::string_view(decoded)
                                    : std::string_view(decoded).substr(quotes + 2));
        }
        if (auto plain = header_param_text(text, "filename")) {
            std::string_view v = *plain;
            while (!v.empty() && v.front() == '"') v.remove_prefix(1);
            while (!v.empty() && v.back() == '"') v.remove_suffix(1);
            return display_name(v);
        }
        return "Remote File";
    }
    // The decoded path piece may hold escaped separators and control characters too.
    if (auto piece = utils::help::url_file_name(normalised_url)) return display_name(*piece);
    return "Remote File";
}

base::Status check_profile_body(std::string_view body) {
    constexpr std::string_view kInvalid = "the remote profile data is invalid yaml";
    auto doc = base::yaml::parse(body);
    if (!doc) return base::fail(std::move(doc.error()).context(std::string(kInvalid)));
    if (doc->is_null())
        return base::fail(
            base::Error(std::string(kInvalid), base::Error("no YAML document or a null document")));
    if (!doc->is_mapping())
        return base::fail(
            base::Error(std::string(kInvalid), base::Error("the document is not a mapping")));
    if (!doc->get("proxies") && !doc->get("proxy-providers"))
        return base::fail("profile does not contain `proxies` or `proxy-providers`");
    return {};
}

boost::asio::awaitable<base::Result<PrfItem>> from_url(::config::config::Config& configuration,
                                                       std::string url,
                                                       std::optional<std::string> name,
                                                       std::optional<std::string> desc,
                                                       std::optional<PrfOption> option,
                                                       std::vector<std::string>* made) {
    RequestSettings settings = request_settings(option);
    PrfOption slots;
    if (option) {
        slots.merge = option->merge;
        slots.script = option->script;
        slots.rules = option->rules;
        slots.proxies = option->proxies;
        slots.groups = option->groups;
        slots.update_interval = option->update_interval;
    }

    auto parsed = parse_subscription_url(url);
    if (!parsed) co_return base::fail(std::move(parsed.error()));
    std::string normalised = parsed->to_string();

    auto fetched = co_await net::get_with_tls_fallback(
        settings.timeout_seconds, settings.user_agent, normalised, settings.accept_invalid_certs,
        settings.proxy);
    if (!fetched) {
        co_await base::sleep_for(std::chrono::milliseconds(100));
        co_return base::fail(std::move(fetched.error()).context("failed to fetch remote profile"));
    }
    if (fetched->status < 200 || fetched->status > 299)
        co_return base::failf("failed to fetch remote profile with status {}",
                              net::status_text(fetched->status));
    const net::HeaderList& headers = fetched->headers;

    PrfItem item;
    for (const auto& [k, v] : headers) {
        if (!is_userinfo_header(k)) continue;
        item.extra = extra_from_userinfo(v);
        break;
    }
    item.name = subscription_name(name, headers, normalised);
    if (!slots.update_interval) {
        if (auto v = find_header(headers, "profile-update-interval"); v && is_text(*v))
            if (auto hours = parse_unsigned(*v); hours && *hours <= UINT64_MAX / 60)
                slots.update_interval = *hours * 60;
    }
    if (auto v = find_header(headers, "profile-web-page-url"); v && is_text(*v))
        item.home = url_origin(*v);

    std::string uid = make_uid('R');
    std::string_view body = fetched->body;
    while (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
    if (auto st = check_profile_body(body); !st) co_return base::fail(std::move(st.error()));

    std::optional<std::string>* companions[] = {&slots.merge, &slots.script, &slots.rules,
                                                &slots.proxies, &slots.groups};
    bool empty[std::size(companions)];
    for (std::size_t i = 0; i < std::size(companions); ++i) empty[i] = !*companions[i];
    auto st = co_await create_companion_items(configuration, slots.merge, slots.script, slots.rules,
                                              slots.proxies, slots.groups);
    for (std::size_t i = 0; made && i < std::size(companions); ++i)
        if (empty[i] && *companions[i]) made->push_back(**companions[i]);
    if (!st) co_return base::fail(std::move(st.error()));

    item.uid = uid;
    item.type = "remote";
    item.file = uid + ".yaml";
    item.desc = std::move(desc);
    item.url = std::move(normalised);
    item.updated = now_secs();
    slots.allow_auto_update = settings.allow_auto_update;
    item.option = std::move(slots);
    item.file_data = std::string(body);
    co_return item;
}

}  // namespace config::prfitem

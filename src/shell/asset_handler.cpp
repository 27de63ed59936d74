#include "shell/asset_handler.hpp"

#include <array>
#include <cctype>
#include <optional>

#include "base/text.hpp"
#include "base/url.hpp"
#include "base/utf8.hpp"
#include "logging/log.hpp"

namespace shell::assets {

namespace {

std::string percent_decode(std::string_view in) {
    return base::utf8::lossy(base::url::percent_decode(in));
}

// Where the opening <head> tag ends: "<head" followed by '>' or a blank, so "<header" is
// not taken for it.
std::optional<std::size_t> after_head_tag(const std::string& page) {
    const std::string lower = base::text::ascii_lower(page);
    std::size_t at = 0;
    while (true) {
        at = lower.find("<head", at);
        if (at == std::string::npos) return std::nullopt;
        const std::size_t next = at + 5;
        if (next < page.size() &&
            (page[next] == '>' || std::isspace(static_cast<unsigned char>(page[next]))))
            break;
        at = next;
    }
    const std::size_t close = page.find('>', at);
    if (close == std::string::npos) return std::nullopt;
    return close + 1;
}

}  // namespace

std::string with_page_language(std::string page, std::string_view language) {
    const auto at = after_head_tag(page);
    if (!at) return page;
    page.insert(*at, "<meta name=\"tarnwick-language\" content=\"" +
                         base::text::html_escape(base::utf8::lossy(language)) + "\">");
    return page;
}

std::string with_page_settings(std::string page, std::string_view settings_json) {
    const auto at = after_head_tag(page);
    if (!at) return page;
    // Every '<' written as its JSON escape: no "</script" or "<!--" can end the element
    // early, and the text still parses to the same value.
    std::string element = R"(<script type="application/json" id="tarnwick-settings">)";
    element.reserve(element.size() + settings_json.size() + 16);
    for (const char c : base::utf8::lossy(settings_json)) {
        if (c == '<')
            element += "\\u003c";
        else
            element += c;
    }
    element += "</script>";
    page.insert(*at, element);
    return page;
}

std::string with_page_scripts(std::string page, std::string_view script) {
    const auto at = after_head_tag(page);
    if (!at) return page;
    std::string element = "<script>";
    element.reserve(element.size() + script.size() + 16);
    for (std::size_t i = 0; i < script.size(); ++i) {
        element += script[i];
        if (script[i] == '<' && i + 1 < script.size() && script[i + 1] == '/') element += '\\';
    }
    element += "</script>";
    page.insert(*at, element);
    return page;
}

std::string asset_key(std::string_view path) {
    std::string key;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view seg = path.substr(start, end - start);
        if (!seg.empty() && seg != ".") {
            key += '/';
            key += seg;
        }
        start = end + 1;
    }
    return key.empty() ? "/" : key;
}

namespace {

std::optional<std::string_view> signature_type(std::string_view bytes) {
    std::string_view head = bytes;
    if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
    while (!head.empty() && std::isspace(static_cast<unsigned char>(head.front())))
        head.remove_prefix(1);
    if (base::text::istarts_with_ascii(head, "<!doctype html") ||
        base::text::istarts_with_ascii(head, "<html"))
        return "text/html";
    if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
    if (bytes.starts_with(std::string_view("\0\0\1\0", 4))) return "image/vnd.microsoft.icon";
    if (bytes.starts_with(std::string_view("\0\1\0\0", 4)) || bytes.starts_with("true"))
        return "application/font-sfnt";
    if (bytes.starts_with("wOF2")) return "font/woff2";
    if (bytes.starts_with("wOFF")) return "font/woff";
    if (bytes.starts_with("GIF8")) return "image/gif";
    if (bytes.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
    return std::nullopt;
}

std::string suffix_type(std::string_view path) {
    static constexpr auto kSuffixes = std::to_array<std::pair<std::string_view, std::string_view>>({
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".ttf", "application/font-sfnt"},
        {".ico", "image/vnd.microsoft.icon"},
        {".png", "image/png"},
        {".woff2", "font/woff2"},
        {".wasm", "application/wasm"},
        {".txt", "text/plain"},
    });
    for (const auto& [suffix, type] : kSuffixes) {
        if (base::text::iends_with_ascii(path, suffix)) return std::string(type);
    }
    return "application/octet-stream";
}

}  // namespace

std::string content_type(std::string_view bytes, std::string_view path) {
    if (auto type = signature_type(bytes)) return std::string(*type);
    return suffix_type(path);
}

namespace {

// Whether a coding's parameters hold a weight of zero ("q=0", "q=0.000").
bool zero_weight(std::string_view params) {
    std::size_t start = 0;
    while (start <= params.size()) {
        std::size_t end = params.find(';', start);
        if (end == std::string_view::npos) end = params.size();
        const std::string_view param = base::text::trim_ascii(params.substr(start, end - start));
        start = end + 1;
        if (!base::text::istarts_with_ascii(param, "q=")) continue;
        const std::string_view w = base::text::trim_ascii(param.substr(2));
        return w == "0" || (w.starts_with("0.") && w.find_first_not_of('0', 2) == w.npos);
    }
    return false;
}

}  // namespace

bool accepts_brotli(std::string_view accept_encoding) {
    std::size_t start = 0;
    while (start <= accept_encoding.size()) {
        std::size_t end = accept_encoding.find(',', start);
        if (end == std::string_view::npos) end = accept_encoding.size();
        const std::string_view item = accept_encoding.substr(start, end - start);
        start = end + 1;
        const std::size_t semi = item.find(';');
        if (!base::text::iequals_ascii(base::text::trim_ascii(item.substr(0, semi)), "br"))
            continue;
        return semi == std::string_view::npos || !zero_weight(item.substr(semi + 1));
    }
    return false;
}

std::shared_ptr<const std::string> ServedFiles::get(std::string_view key) {
    {
        std::lock_guard lock(mutex_);
        if (auto it = kept_.find(std::string(key)); it != kept_.end()) return it->second;
    }
    // Decoded outside the lock: two first requests for one file may both decode it, and
    // the second keeps the first's copy.
    auto bytes = table_.get(key);
    if (!bytes) return nullptr;
    auto body = std::make_shared<const std::string>(
        key.ends_with(".html") ? base::utf8::lossy(*bytes) : std::move(*bytes));
    std::lock_guard lock(mutex_);
    if (kept_bytes_ + body->size() > budget_) return body;
    auto [it, added] = kept_.emplace(std::string(key), body);
    if (added) kept_bytes_ += body->size();
    return it->second;
}

std::size_t ServedFiles::kept() const {
    std::lock_guard lock(mutex_);
    return kept_bytes_;
}

std::optional<ServedFiles::Stream> ServedFiles::stream(std::string_view key) {
    const AssetEntry* e = table_.find(key);
    if (e == nullptr) return std::nullopt;
    Stream out{{e->data, e->data_len}, std::nullopt};
    {
        std::lock_guard lock(mutex_);
        if (auto it = checked_.find(std::string(key)); it != checked_.end()) {
            out.signature_type = it->second;
            return out;
        }
    }
    auto bytes = brotli_decode(out.bytes);
    if (!bytes) return std::nullopt;
    if (auto type = signature_type(*bytes)) out.signature_type = std::string(*type);
    std::lock_guard lock(mutex_);
    checked_.emplace(std::string(key), out.signature_type);
    return out;
}

AssetResponse handle_request(const AssetTable& table, std::string_view url,
                             std::string_view origin) {
    ServedFiles files(table);
    return handle_request(files, url, origin);
}

AssetResponse handle_request(ServedFiles& files, std::string_view url, std::string_view origin,
                             bool brotli) {
    url = url.substr(0, url.find_first_of("?#"));
    const bool same_origin =
        url.starts_with(origin) && (url.size() == origin.size() || url[origin.size()] == '/');
    std::string_view raw = same_origin ? url.substr(origin.size()) : std::string_view{};
    if (raw.ends_with('/')) raw.remove_suffix(1);
    std::string path = percent_decode(raw);
    if (path.empty()) {
        path = "index.html";
    } else if (path.front() == '/') {
        path.erase(0, 1);
    }

    const std::string key = asset_key(path);
    // A module that is missing must fail as such, not arrive as the index page.
    const bool file_only = key.starts_with("/assets/");
    std::string candidates[] = {key, asset_key(path + ".html"), asset_key(path + "/index.html"),
                                asset_key("index.html")};
    const std::size_t count = file_only ? 1 : std::size(candidates);
    for (std::size_t i = 0; i < count; ++i) {
        if (brotli && !candidates[i].ends_with(".html")) {
            auto stream = files.stream(candidates[i]);
            if (!stream) continue;
            AssetResponse r;
            r.key = candidates[i];
            r.content_type = stream->signature_type.value_or(suffix_type(path));
            r.brotli = stream->bytes;
            return r;
        }
        auto body = files.get(candidates[i]);
        if (!body) continue;
        AssetResponse r;
        r.key = candidates[i];
        r.content_type = content_type(*body, path);
        r.body = std::move(body);
        return r;
    }
    TLOG_ERROR(Window, "asset not found: {}", path);
    return AssetResponse{
        404, "text/plain", std::make_shared<const std::string>("asset not found: " + path), {}};
}

}  // namespace shell::assets

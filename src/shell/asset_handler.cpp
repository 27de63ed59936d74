#include "shell/asset_handler.hpp"

#include <array>
#include <cctype>

#include "base/text.hpp"
#include "base/url.hpp"
#include "base/utf8.hpp"
#include "logging/log.hpp"

namespace shell::assets {

namespace {

std::string percent_decode(std::string_view in) {
    return base::utf8::lossy(base::url::percent_decode(in));
}

std::string html_attribute(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (const char c : in) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

std::string with_page_language(std::string page, std::string_view language) {
    // "<head" followed by '>' or a blank, so "<header" is not taken for it.
    const std::string lower = base::text::ascii_lower(page);
    std::size_t at = 0;
    while (true) {
        at = lower.find("<head", at);
        if (at == std::string::npos) return page;
        const std::size_t next = at + 5;
        if (next < page.size() &&
            (page[next] == '>' || std::isspace(static_cast<unsigned char>(page[next]))))
            break;
        at = next;
    }
    const std::size_t close = page.find('>', at);
    if (close == std::string::npos) return page;
    page.insert(close + 1, "<meta name=\"tarnwick-language\" content=\"" +
                               html_attribute(base::utf8::lossy(language)) + "\">");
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

std::string content_type(std::string_view bytes, std::string_view path) {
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
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kSuffixes{{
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
    }};
    for (const auto& [suffix, type] : kSuffixes) {
        if (base::text::iends_with_ascii(path, suffix)) return std::string(type);
    }
    return "application/octet-stream";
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

AssetResponse handle_request(const AssetTable& table, std::string_view url,
                             std::string_view origin) {
    ServedFiles files(table);
    return handle_request(files, url, origin);
}

AssetResponse handle_request(ServedFiles& files, std::string_view url, std::string_view origin) {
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

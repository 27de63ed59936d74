#include "shell/asset_handler.hpp"

#include <array>
#include <cctype>

#include "logging/log.hpp"

namespace shell::assets {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Invalid sequences become U+FFFD.
std::string utf8_lossy(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        const auto c = static_cast<unsigned char>(in[i]);
        std::size_t len = c < 0x80           ? 1
                          : (c >> 5) == 0x6  ? 2
                          : (c >> 4) == 0xe  ? 3
                          : (c >> 3) == 0x1e ? 4
                                             : 0;
        bool ok = len != 0 && i + len <= in.size() && !(len == 2 && c < 0xc2);
        for (std::size_t k = 1; ok && k < len; ++k)
            ok = (static_cast<unsigned char>(in[i + k]) & 0xc0) == 0x80;
        if (ok && len == 3) {
            const auto c1 = static_cast<unsigned char>(in[i + 1]);
            ok = !(c == 0xe0 && c1 < 0xa0) && !(c == 0xed && c1 >= 0xa0);
        }
        if (ok && len == 4) {
            const auto c1 = static_cast<unsigned char>(in[i + 1]);
            ok = !(c == 0xf0 && c1 < 0x90) && !(c == 0xf4 && c1 >= 0x90) && c <= 0xf4;
        }
        if (ok) {
            out.append(in.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

std::string percent_decode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size()) {
            const int hi = hex_value(in[i + 1]);
            const int lo = hex_value(in[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += in[i];
    }
    return utf8_lossy(out);
}

bool ends_with_ci(std::string_view s, std::string_view suffix) {
    if (s.size() < suffix.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(s[s.size() - suffix.size() + i])) != suffix[i])
            return false;
    }
    return true;
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    }
    return true;
}

}  // namespace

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
    if (starts_with_ci(head, "<!doctype html") || starts_with_ci(head, "<html")) return "text/html";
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
        if (ends_with_ci(path, suffix)) return std::string(type);
    }
    return "application/octet-stream";
}

AssetResponse handle_request(const AssetTable& table, std::string_view url,
                             std::string_view origin) {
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
        auto bytes = table.get(candidates[i]);
        if (!bytes) continue;
        AssetResponse r;
        r.key = candidates[i];
        r.body = candidates[i].ends_with(".html") ? utf8_lossy(*bytes) : std::move(*bytes);
        r.content_type = content_type(r.body, path);
        return r;
    }
    TLOG_ERROR(Window, "asset not found: {}", path);
    return AssetResponse{404, "text/plain", "asset not found: " + path, {}};
}

}  // namespace shell::assets

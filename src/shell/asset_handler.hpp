// Answers the web view's requests for the application origin from the asset table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "shell/assets.hpp"

namespace shell::assets {

// The table's files as they go out, each decoded once and kept for the next serve while
// all those kept fit in `budget` bytes; a file past the budget is decoded on each serve.
// Safe to share between threads.
class ServedFiles {
  public:
    explicit ServedFiles(const AssetTable& table, std::size_t budget = 0)
        : table_(table), budget_(budget) {}
    ServedFiles(const ServedFiles&) = delete;
    ServedFiles& operator=(const ServedFiles&) = delete;

    // The file's bytes (an ".html" page as valid UTF-8); nothing when the key is absent or
    // its stream is damaged.
    std::shared_ptr<const std::string> get(std::string_view key);
    // Bytes kept for later serves.
    std::size_t kept() const;

    struct Stream {
        std::span<const std::uint8_t> bytes;        // the file's brotli stream, as embedded
        std::optional<std::string> signature_type;  // the type its first bytes tell, if any
    };
    // The file's stream to send as it is; nothing when the key is absent or the stream is
    // damaged. Each stream is decoded whole once, the first time, to check it and read its
    // type; nothing of it is kept but the type.
    std::optional<Stream> stream(std::string_view key);

  private:
    const AssetTable& table_;
    const std::size_t budget_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<const std::string>> kept_;
    std::size_t kept_bytes_ = 0;
    std::unordered_map<std::string, std::optional<std::string>> checked_;  // key -> type
};

struct AssetResponse {
    int status = 200;  // 200, or 404 when nothing of the fallback chain exists
    std::string content_type;
    // The file's bytes; null when it goes out as its brotli stream below.
    std::shared_ptr<const std::string> body;
    // The file's brotli stream, to go out with "Content-Encoding: br"; empty when `body`
    // holds the file.
    std::span<const std::uint8_t> brotli;
    std::string key;  // the key that answered
};

// Whether an Accept-Encoding header takes "br": named, and not with a zero weight.
bool accepts_brotli(std::string_view accept_encoding);

// The table key for a request path: "/" and "\" separate segments, empty and "." segments
// are dropped, ".." stays literal.
std::string asset_key(std::string_view path);

// `url` is the full request URL, `origin` the application origin ("http://127.0.0.1:port").
// Interface routes fall back to the index page; a missing file under "/assets/" is a 404.
// With `brotli`, a file other than a page goes out as its stream (the index page gets the
// language put in, so pages go out decoded).
AssetResponse handle_request(ServedFiles& files, std::string_view url, std::string_view origin,
                             bool brotli = false);
// The same, every file decoded afresh.
AssetResponse handle_request(const AssetTable& table, std::string_view url,
                             std::string_view origin);

// The index page telling its start-up script the language the interface will use, so the
// language's texts are fetched before the settings are asked for: a
// `<meta name="tarnwick-language">` right after the opening <head> tag, the value escaped.
// A page without a <head> tag is returned as it is.
std::string with_page_language(std::string page, std::string_view language);

// The index page carrying the settings as the settings command answers them, so the
// interface starts without asking: a `<script type="application/json"
// id="tarnwick-settings">` right after the opening <head> tag, every '<' escaped. A page
// without a <head> tag is returned as it is.
std::string with_page_settings(std::string page, std::string_view settings_json);

// The index page running `script` before anything else: a `<script>` element right after
// the opening <head> tag, with every "</" written "<\/" so nothing in it ends the element.
// A page without a <head> tag is returned as it is.
std::string with_page_scripts(std::string page, std::string_view script);

// The type from well-known file signatures first, then the suffix of the requested path.
std::string content_type(std::string_view bytes, std::string_view path);

}  // namespace shell::assets

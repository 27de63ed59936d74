// Answers the web view's requests for the application origin from the asset table.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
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

  private:
    const AssetTable& table_;
    const std::size_t budget_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<const std::string>> kept_;
    std::size_t kept_bytes_ = 0;
};

struct AssetResponse {
    int status = 200;  // 200, or 404 when nothing of the fallback chain exists
    std::string content_type;
    std::shared_ptr<const std::string> body;  // never null
    std::string key;                          // the key that answered
};

// The table key for a request path: "/" and "\" separate segments, empty and "." segments
// are dropped, ".." stays literal.
std::string asset_key(std::string_view path);

// `url` is the full request URL, `origin` the application origin ("http://127.0.0.1:port").
// Interface routes fall back to the index page; a missing file under "/assets/" is a 404.
AssetResponse handle_request(ServedFiles& files, std::string_view url, std::string_view origin);
// The same, every file decoded afresh.
AssetResponse handle_request(const AssetTable& table, std::string_view url,
                             std::string_view origin);

// The index page telling its start-up script the language the interface will use, so the
// language's texts are fetched before the settings are asked for: a
// `<meta name="tarnwick-language">` right after the opening <head> tag, the value escaped.
// A page without a <head> tag is returned as it is.
std::string with_page_language(std::string page, std::string_view language);

// The type from well-known file signatures first, then the suffix of the requested path.
std::string content_type(std::string_view bytes, std::string_view path);

}  // namespace shell::assets

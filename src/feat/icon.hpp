// Icons of the interface: copies of remote icon images in the icon cache, and icon files
// the user imports for the tray.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"

namespace feat::icon {

// Any URL may be handed to the download, so it is held to web addresses, a time limit and
// a size limit.
inline constexpr std::uint64_t kIconDownloadSeconds = 30;
inline constexpr std::uint64_t kIconBodyLimit = 4 * 1024 * 1024;

struct IconInfo {
    static constexpr std::string_view kTypeName = "app_lib::feat::icon::IconInfo";
    std::string name;
    std::string previous_t;
    std::string current_t;
    bool operator==(const IconInfo&) const = default;
};

// The name trimmed, or "invalid icon cache file name" unless it is one plain component
// without "/", "\" or "..".
base::Result<std::string> validate_icon_file_name(std::string_view name);
// dir/name, refused unless it lies directly in dir.
base::Result<std::filesystem::path> icon_cache_path(const std::filesystem::path& dir,
                                                    std::string_view name);
// PNG, ICO and BMP images that decode completely, and SVG text; never HTML.
bool is_valid_icon_content(std::string_view bytes);

// The cached file's path; downloaded first when the cache has no entry of that name.
boost::asio::awaitable<base::Result<std::string>> download_icon_cache(std::string url,
                                                                      std::string name);
// Copies the picked file into the icons directory as name-current_t.ext, removing the
// replaced version's files; answers the new path.
boost::asio::awaitable<base::Result<std::string>> copy_icon_file(std::string path,
                                                                 IconInfo icon_info);

}  // namespace feat::icon

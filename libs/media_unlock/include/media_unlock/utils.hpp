// Helpers the checks share: region texts, the check time, page fetches and text probes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "media_unlock/client.hpp"

namespace tarnwick_media_unlock::utils {

inline constexpr std::string_view kWindowsUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/122.0.0.0 Safari/537.36";

// Two regional indicator symbols and the code as passed, or the code alone when it is no
// ISO 3166-1 alpha-2 or alpha-3 code.
std::string region_with_flag(std::string_view code);
// The alpha-2 code of an alpha-2 or alpha-3 code (upper case), if it is an assigned one.
std::optional<std::string> iso_alpha2(std::string_view upper_code);
// The current local time, "%Y-%m-%d %H:%M:%S".
std::string now_text();

std::string ascii_upper(std::string_view s);
bool contains(std::string_view text, std::string_view needle);

// The body of a GET as text, whatever the status; the client's error when no body came.
boost::asio::awaitable<base::Result<std::string>> fetch_text(CheckClient& client, std::string url);
// What follows "loc=" on the trace page's first such line.
boost::asio::awaitable<std::optional<std::string>> trace_region(CheckClient& client,
                                                                std::string url);
std::optional<std::string> trace_loc(std::string_view page);
// The quoted value after "key" and a colon, read as text; escapes are not interpreted.
std::optional<std::string_view> find_json_string_field(std::string_view body, std::string_view key);
// A GET with the client's defaults only.
Request plain_get(std::string url);
// A GET presenting a Windows desktop browser.
Request get_as_windows_browser(std::string url);

// A JSON record of one member, judged strictly: the member required once, of its type;
// other members ignored; a one-element array is the record too. `record` names it in
// errors ("struct DeviceResponse").
base::Result<std::string> read_string_record(std::string_view text, std::string_view record,
                                             std::string_view member);
base::Result<std::int64_t> read_i64_record(std::string_view text, std::string_view record,
                                           std::string_view member);

}  // namespace tarnwick_media_unlock::utils

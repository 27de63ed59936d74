// New items: uids, the enhancement items with their starter texts, the companion items of
// a new profile, local and remote profiles built from a creation request, reading an
// item's file and merging two option records.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "config/prfitem.hpp"

namespace config::config {
class Config;
}

namespace config::prfitem {

inline constexpr std::string_view kUidAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

inline constexpr std::string_view kMergeGlobalText =
    "# Profile Enhancement Merge Template for Tarnwick\n\nprofile:\n  store-selected: true\n";
inline constexpr std::string_view kMergeText =
    "# Profile Enhancement Merge Template for Tarnwick\n\n";
inline constexpr std::string_view kScriptText =
    "// Define main function (script entry)\n\nfunction main(config, profileName) {\n  return "
    "config;\n}\n";
inline constexpr std::string_view kRulesText =
    "# Profile Enhancement Rules Template for Tarnwick\n\nprepend: []\n\nappend: []\n\ndelete: "
    "[]\n";
inline constexpr std::string_view kProxiesText =
    "# Profile Enhancement Proxies Template for Tarnwick\n\nprepend: []\n\nappend: []\n\ndelete: "
    "[]\n";
inline constexpr std::string_view kGroupsText =
    "# Profile Enhancement Groups Template for Tarnwick\n\nprepend: []\n\nappend: []\n\ndelete: "
    "[]\n";
inline constexpr std::string_view kLocalText =
    "# Profile Template for Tarnwick\n\nproxies: []\n\nproxy-groups: []\n\nrules: []\n";

// The kind letter and 11 characters of the alphabet from the system's random source.
std::string make_uid(char letter);
// Seconds since the Unix epoch, from the clock seam.
std::uint64_t now_secs();

PrfItem from_merge(std::optional<std::string> uid);
PrfItem from_script(std::optional<std::string> uid);
PrfItem from_seq_template(char letter, std::string_view kind, std::string_view text);

// Appends the item to the object's list and returns its uid.
boost::asio::awaitable<base::Result<std::string>> append_companion_item(
    ::config::config::Config& configuration, const PrfItem& item);
// Fills every unset slot, in this order, with the uid of a newly appended companion item.
boost::asio::awaitable<base::Status> create_companion_items(::config::config::Config& configuration,
                                                            std::optional<std::string>& merge,
                                                            std::optional<std::string>& script,
                                                            std::optional<std::string>& rules,
                                                            std::optional<std::string>& proxies,
                                                            std::optional<std::string>& groups);

boost::asio::awaitable<base::Result<std::string>> read_file(const PrfItem& item);

std::optional<PrfOption> merge_option(const std::optional<PrfOption>& base,
                                      const std::optional<PrfOption>& patch);

// ---- Profiles from a creation request ----

boost::asio::awaitable<base::Result<PrfItem>> from_local_text(
    ::config::config::Config& configuration, std::string name, std::string desc,
    std::optional<std::string> file_data, std::optional<PrfOption> option);

// Downloads a subscription into a new remote item (not yet in the list); missing
// companion items are appended first, and `made`, when given, gets their uids, also when
// the download then fails.
boost::asio::awaitable<base::Result<PrfItem>> from_url(::config::config::Config& configuration,
                                                       std::string url,
                                                       std::optional<std::string> name,
                                                       std::optional<std::string> desc,
                                                       std::optional<PrfOption> option,
                                                       std::vector<std::string>* made = nullptr);

// Checks the request's kind and builds a remote or local item from it.
boost::asio::awaitable<base::Result<PrfItem>> from_request(::config::config::Config& configuration,
                                                           PrfItem request,
                                                           std::optional<std::string> file_data);

}  // namespace config::prfitem

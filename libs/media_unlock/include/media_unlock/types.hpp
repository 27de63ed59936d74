// The result of one media-unlock check and the fixed table of services.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick_media_unlock::types {

struct UnlockItem {
    static constexpr std::string_view kTypeName = "tarnwick_media_unlock::types::UnlockItem";
    std::string name;
    std::string status;
    std::optional<std::string> region;
    std::optional<std::string> check_time;  // absent only in pending items

    // No result yet: status "Pending", no region, no check time.
    static UnlockItem pending(std::string name);
    // A result, stamped with the current local time.
    static UnlockItem make(std::string name, std::string status,
                           std::optional<std::string> region = std::nullopt);

    bool operator==(const UnlockItem&) const = default;
};

// {"name":…,"status":…,"region":…|null,"check_time":…|null}
std::string serialize_unlock_item(const UnlockItem& item);
std::string serialize_unlock_items(const std::vector<UnlockItem>& items);

// The services in display order; the value is the kind number.
enum class UnlockService : std::uint8_t {
    BilibiliMainland,
    BilibiliHkMoTw,
    ChatGpt,
    Claude,
    Gemini,
    Muse,
    YouTubePremium,
    Bahamut,
    Netflix,
    DisneyPlus,
    PrimeVideo,
    Spotify,
    TikTok,
};
inline constexpr std::size_t kServiceCount = 13;

inline constexpr std::array<std::string_view, kServiceCount> kServiceNames{
    "哔哩哔哩大陆", "哔哩哔哩港澳台",  "ChatGPT Web",   "Claude",  "Gemini",
    "Muse AI",      "YouTube Premium", "Bahamut Anime", "Netflix", "Disney+",
    "Prime Video",  "Spotify",         "TikTok",
};

inline std::string_view display_name(UnlockService s) {
    return kServiceNames[static_cast<std::size_t>(s)];
}

}  // namespace tarnwick_media_unlock::types

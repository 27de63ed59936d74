#include "media_unlock/types.hpp"

#include <nlohmann/json.hpp>

#include "media_unlock/utils.hpp"

namespace tarnwick_media_unlock::types {

namespace {
nlohmann::ordered_json to_json(const UnlockItem& item) {
    nlohmann::ordered_json j;
    j["name"] = item.name;
    j["status"] = item.status;
    j["region"] = item.region ? nlohmann::ordered_json(*item.region) : nullptr;
    j["check_time"] = item.check_time ? nlohmann::ordered_json(*item.check_time) : nullptr;
    return j;
}
}  // namespace

UnlockItem UnlockItem::pending(std::string name) {
    return UnlockItem{std::move(name), "Pending", std::nullopt, std::nullopt};
}

UnlockItem UnlockItem::make(std::string name, std::string status,
                            std::optional<std::string> region) {
    return UnlockItem{std::move(name), std::move(status), std::move(region), utils::now_text()};
}

std::string serialize_unlock_item(const UnlockItem& item) {
    return to_json(item).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string serialize_unlock_items(const std::vector<UnlockItem>& items) {
    auto list = nlohmann::ordered_json::array();
    for (const auto& item : items) list.push_back(to_json(item));
    return list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace tarnwick_media_unlock::types

#include "media_unlock/checks.hpp"
#include "media_unlock/utils.hpp"

namespace tarnwick_media_unlock::bilibili {

// Only the body's result code decides; the HTTP status is not looked at.
Check check_bilibili(CheckClient& client, std::string name, std::string url) {
    auto response = co_await client.send(utils::plain_get(std::move(url)));
    std::string status = "Failed";
    if (response && response->body) {
        auto code = utils::read_i64_record(*response->body, "struct BilibiliResponse", "code");
        if (code && *code == 0) status = "Yes";
        if (code && *code == -10403) status = "No";
    }
    co_return UnlockItem::make(std::move(name), std::move(status));
}

}  // namespace tarnwick_media_unlock::bilibili

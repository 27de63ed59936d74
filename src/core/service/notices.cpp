#include "core/service/notices.hpp"

#include <atomic>
#include <mutex>
#include <utility>

#include "config/announce.hpp"

namespace core::service {

namespace {

struct Pending {
    std::mutex mutex;
    std::optional<std::string> text;

    void put(std::optional<std::string> t) {
        std::lock_guard lock(mutex);
        text = std::move(t);
    }
    std::optional<std::string> take() {
        std::lock_guard lock(mutex);
        return std::exchange(text, std::nullopt);
    }
};

Pending g_service_failure;
Pending g_owner;
std::atomic<bool> g_repair_required{false};

}  // namespace

void record_service_failure(std::string text) {
    g_service_failure.put(std::move(text));
    // The interface reads the text itself, once, when told.
    ::config::announce::notice_message("service_core::sidecar_fallback", std::string());
}

std::optional<std::string> take_service_failure() {
    return g_service_failure.take();
}

void set_repair_required(bool required) {
    g_repair_required.store(required);
}
bool take_repair_required() {
    return g_repair_required.exchange(false);
}

void set_owner_notice(std::optional<std::string> text) {
    g_owner.put(std::move(text));
}
std::optional<std::string> take_owner_notice() {
    return g_owner.take();
}

void clear_service_notices() {
    g_service_failure.put(std::nullopt);
    g_repair_required.store(false);
    g_owner.put(std::nullopt);
}

}  // namespace core::service

#include "core/service/notices.hpp"

#include <utility>

#include "config/announce.hpp"

namespace core::service {

void ServiceNotices::Pending::put(std::optional<std::string> t) {
    std::lock_guard lock(mutex_);
    text_ = std::move(t);
}

std::optional<std::string> ServiceNotices::Pending::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(text_, std::nullopt);
}

void ServiceNotices::record_service_failure(std::string text) {
    service_failure_.put(std::move(text));
    // The interface reads the text itself, once, when told.
    ::config::announce::notice_message("service_core::sidecar_fallback", std::string());
}

std::optional<std::string> ServiceNotices::take_service_failure() {
    return service_failure_.take();
}

void ServiceNotices::set_repair_required(bool required) {
    repair_required_.store(required);
}

bool ServiceNotices::take_repair_required() {
    return repair_required_.exchange(false);
}

void ServiceNotices::set_owner_notice(std::optional<std::string> text) {
    owner_.put(std::move(text));
}

std::optional<std::string> ServiceNotices::take_owner_notice() {
    return owner_.take();
}

void ServiceNotices::clear_service_notices() {
    service_failure_.put(std::nullopt);
    repair_required_.store(false);
    owner_.put(std::nullopt);
}

}  // namespace core::service

#include "core/proxy_control.hpp"

#include <atomic>
#include <optional>
#include <string>

namespace core::proxy_control {

namespace {

class Category final : public std::error_category {
  public:
    const char* name() const noexcept override { return "system-proxy"; }
    std::string message(int c) const override {
        return std::string(stable_code(static_cast<FailureKind>(c)));
    }
};

class Quiet final : public SystemProxy {
  public:
    boost::asio::awaitable<base::Status> update_system_proxy() override {
        co_return base::Status{};
    }
    boost::asio::awaitable<base::Status> clear_system_proxy() override { co_return base::Status{}; }
    boost::asio::awaitable<bool> pause_system_proxy_guard() override { co_return true; }
    boost::asio::awaitable<base::Status> refresh_guard() override { co_return base::Status{}; }
};

std::atomic<std::shared_ptr<SystemProxy>>& slot() {
    static auto* s = new std::atomic<std::shared_ptr<SystemProxy>>(std::make_shared<Quiet>());
    return *s;
}

}  // namespace

const std::error_category& failure_category() {
    static Category c;
    return c;
}

std::string_view stable_code(FailureKind kind) {
    switch (kind) {
        case FailureKind::PrivilegeRequired:
            return "ZUZUDODU_PRIVILEGE_REQUIRED";
        case FailureKind::DirectFallback:
            return "ZUZUDODU_DIRECT_FALLBACK";
        case FailureKind::SidecarWhileServiceReady:
            return "ZUZUDODU_SIDECAR_WHILE_SERVICE_READY";
        case FailureKind::GuardStopped:
            return "ZUZUDODU_GUARD_STOPPED";
        case FailureKind::CoreNotReady:
            return "ZUZUDODU_CORE_NOT_READY";
        case FailureKind::SystemCallFailed:
            return "ZUZUDODU_SYSTEM_CALL_FAILED";
    }
    return "";
}

base::Error system_proxy_failure(FailureKind kind, std::string message) {
    return base::Error(std::move(message),
                       std::error_code(static_cast<int>(kind), failure_category()));
}

std::optional<FailureKind> classified(const base::Error& e) {
    for (const base::Error* p = &e; p != nullptr; p = p->cause()) {
        auto c = p->code();
        if (c && c.category() == failure_category()) return static_cast<FailureKind>(c.value());
    }
    return std::nullopt;
}

void set_system_proxy(std::shared_ptr<SystemProxy> proxy) {
    slot().store(proxy ? std::move(proxy) : std::make_shared<Quiet>());
}

std::shared_ptr<SystemProxy> system_proxy() {
    return slot().load();
}

}  // namespace core::proxy_control

// The service notices the interface reads once: why the core fell back to Sidecar, whether
// the service needs repair, and how to give the app home back to its owner.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

namespace core::service {

class ServiceNotices {
  public:
    // Keeps the text for the interface, replacing an older one, and tells the interface
    // ("service_core::sidecar_fallback").
    void record_service_failure(std::string text);
    // Takes the pending text out, leaving none.
    std::optional<std::string> take_service_failure();

    void set_repair_required(bool required);
    // The previous value; the flag is false afterwards.
    bool take_repair_required();

    // Replaces the pending owner notice; nullopt clears it.
    void set_owner_notice(std::optional<std::string> text);
    std::optional<std::string> take_owner_notice();

    // After a service start that succeeded: nothing is left to tell.
    void clear_service_notices();

  private:
    class Pending {
      public:
        void put(std::optional<std::string> t);
        std::optional<std::string> take();

      private:
        std::mutex mutex_;
        std::optional<std::string> text_;
    };

    Pending service_failure_;
    Pending owner_;
    std::atomic<bool> repair_required_{false};
};

}  // namespace core::service

#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "corvane/rolling.hpp"
#include "corvane/subscriber.hpp"

namespace logging::detail {

// A cell the first writer fills; readers never wait once it is set.
template <class T>
class SetOnce {
  public:
    bool set(T value) {
        std::lock_guard lock(mu_);
        if (ready_.load(std::memory_order_relaxed)) return false;
        value_.emplace(std::move(value));
        ready_.store(true, std::memory_order_release);
        return true;
    }
    T* get() { return ready_.load(std::memory_order_acquire) ? &*value_ : nullptr; }

  private:
    std::mutex mu_;
    std::atomic<bool> ready_{false};
    std::optional<T> value_;
};

struct LogPipeline {
    SetOnce<corvane::PipelineHandles> handles;
    std::shared_mutex sidecar_mu;
    std::unique_ptr<corvane::RollingFileWriter> sidecar;
    SetOnce<std::filesystem::path> app_log_dir;
    SetOnce<std::filesystem::path> sidecar_log_dir;
    std::atomic<std::uint64_t> max_size{128};
    std::atomic<std::uint64_t> max_count{8};
};

LogPipeline& pipeline();

}  // namespace logging::detail

// An opener that records every request instead of starting a handler; failures can be set
// per kind of call.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "platform/opener.hpp"

namespace tw_test {

class RecordingOpener final : public platform::Opener {
  public:
    struct Call {
        std::string kind;  // "show_folder" or "open"
        std::filesystem::path path;
        std::optional<std::string> verb;
        bool operator==(const Call&) const = default;
    };

    base::Status show_folder(const std::filesystem::path& dir) override {
        std::lock_guard lock(mutex_);
        calls_.push_back({"show_folder", dir, std::nullopt});
        if (show_error_) return base::fail(*show_error_);
        return {};
    }
    base::Status open(const std::filesystem::path& path, std::optional<std::string> verb) override {
        std::lock_guard lock(mutex_);
        calls_.push_back({"open", path, std::move(verb)});
        if (open_error_) return base::fail(*open_error_);
        return {};
    }

    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void fail_show_folder(std::optional<std::string> message) {
        std::lock_guard lock(mutex_);
        show_error_ = std::move(message);
    }
    void fail_open(std::optional<std::string> message) {
        std::lock_guard lock(mutex_);
        open_error_ = std::move(message);
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::optional<std::string> show_error_;
    std::optional<std::string> open_error_;
};

}  // namespace tw_test

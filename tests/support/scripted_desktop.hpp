// The headless stand-in with a user in front of it: dialogs take the oldest queued answer
// (with none queued they count as cancelled, as in the stand-in), every dialog asked is
// kept, and a grabbed combination can be pressed.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "shell/desktop.hpp"

namespace tw_test {

class ScriptedDesktop final : public shell::StandInDesktop {
  public:
    using StandInDesktop::clipboard_text;
    using StandInDesktop::set_clipboard_text;

    void queue_message_answer(bool confirmed) {
        std::lock_guard lock(mutex_);
        message_answers_.push_back(confirmed);
    }
    void queue_file_answer(std::vector<std::string> paths) {
        std::lock_guard lock(mutex_);
        file_answers_.push_back(std::move(paths));
    }
    // The dialogs asked so far, oldest first.
    std::vector<shell::MessageRequest> messages_shown() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    std::vector<shell::FileRequest> file_dialogs_shown() const {
        std::lock_guard lock(mutex_);
        return file_dialogs_;
    }

    boost::asio::awaitable<base::Status> grab_keys(shell::Accelerator keys,
                                                   std::function<void(bool)> on_key) override {
        {
            std::lock_guard lock(mutex_);
            grabs_[keys] = on_key;
        }
        co_return co_await StandInDesktop::grab_keys(keys, std::move(on_key));
    }
    boost::asio::awaitable<void> release_keys(shell::Accelerator keys) override {
        {
            std::lock_guard lock(mutex_);
            grabs_.erase(keys);
        }
        co_await StandInDesktop::release_keys(keys);
    }
    // Plays the user pressing and releasing a grabbed combination; false when none is.
    bool press_keys(const shell::Accelerator& keys) {
        std::function<void(bool)> on_key;
        {
            std::lock_guard lock(mutex_);
            auto it = grabs_.find(keys);
            if (it == grabs_.end()) return false;
            on_key = it->second;
        }
        on_key(true);
        on_key(false);
        return true;
    }
    std::size_t grabbed_keys() const {
        std::lock_guard lock(mutex_);
        return grabs_.size();
    }

  protected:
    bool message_answer(const shell::MessageRequest& request) override {
        std::lock_guard lock(mutex_);
        messages_.push_back(request);
        if (message_answers_.empty()) return false;
        const bool answer = message_answers_.front();
        message_answers_.pop_front();
        return answer;
    }
    std::vector<std::string> file_answer(const shell::FileRequest& request) override {
        std::lock_guard lock(mutex_);
        file_dialogs_.push_back(request);
        if (file_answers_.empty()) return {};
        std::vector<std::string> answer = std::move(file_answers_.front());
        file_answers_.pop_front();
        return answer;
    }

  private:
    mutable std::mutex mutex_;
    std::deque<bool> message_answers_;
    std::deque<std::vector<std::string>> file_answers_;
    std::vector<shell::MessageRequest> messages_;
    std::vector<shell::FileRequest> file_dialogs_;
    std::map<shell::Accelerator, std::function<void(bool)>> grabs_;
};

}  // namespace tw_test

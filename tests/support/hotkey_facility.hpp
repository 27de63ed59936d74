// The desktop's shortcut facility as a test's table.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/hotkey.hpp"

namespace tw_test {

// The shortcut facility as a table: register, unregister and presses by key text. A key
// text of "!" followed by anything is refused, like a text the desktop cannot read.
class RecordingHotkeyFacility final : public core::hotkey::Facility {
  public:
    boost::asio::awaitable<bool> is_registered(std::string key) override;
    boost::asio::awaitable<base::Status> register_shortcut(std::string key,
                                                           Handler handler) override;
    boost::asio::awaitable<base::Status> unregister(std::string key) override;
    base::Status unregister_all() override;

    // Plays a press or release of the key; false when nothing is registered on it.
    bool press(const std::string& key,
               core::hotkey::ShortcutState state = core::hotkey::ShortcutState::Pressed);
    std::vector<std::string> keys() const;
    // "register K" / "unregister K" in the order they came.
    std::vector<std::string> calls() const;
    void clear_calls();

  private:
    mutable std::mutex mutex_;
    std::map<std::string, Handler> handlers_;
    std::vector<std::string> calls_;
};

}  // namespace tw_test

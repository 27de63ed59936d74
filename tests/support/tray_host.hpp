// The desktop's tray as tests see it: a record of what the tray made and set.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "core/tray.hpp"

namespace tw_test {

// The tray as a record: what was created and last set, every call counted. `fail_create`
// stands for a desktop without a tray; `fail_set` for a host that refuses a set call.
class RecordingTrayHost final : public core::tray::Host {
  public:
    struct State {
        std::string id;
        std::vector<std::uint8_t> icon;
        bool menu_on_left_click = false;
        std::optional<std::string> tooltip;
        std::optional<core::tray::Menu> menu;
        int icon_sets = 0, tooltip_sets = 0, menu_sets = 0;
    };
    std::optional<std::string> fail_create;
    std::optional<std::string> fail_set;

    boost::asio::awaitable<base::Status> create(std::string id, std::vector<std::uint8_t> icon,
                                                bool menu_on_left_click) override;
    bool exists(std::string_view id) override;
    boost::asio::awaitable<base::Status> set_icon(std::vector<std::uint8_t> icon) override;
    boost::asio::awaitable<base::Status> set_tooltip(std::string text) override;
    boost::asio::awaitable<base::Status> set_menu(core::tray::Menu menu) override;
    boost::asio::awaitable<base::Status> set_menu_on_left_click(bool on) override;

    // Nothing before creation.
    std::optional<State> current() const;
    void reset();
    // Waits (real time) until `pred` holds for the state; false after the time.
    bool wait_until(const std::function<bool(const State&)>& pred,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::optional<State> state_;
};

}  // namespace tw_test

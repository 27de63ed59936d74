// The announcements of the layers below, sent to a notice handle of the test's own.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/seam.hpp"
#include "config/announce.hpp"
#include "core/notify/handle.hpp"

namespace tw_test {

// Installed while it lives: the notices and refresh announcements of the layers below go
// to `notices`, as the application's announcer sends them; the tray update succeeds.
class HandleAnnouncer final : public config::announce::Announcer {
  public:
    explicit HandleAnnouncer(core::notify::handle::Handle& notices) noexcept : notices_(notices) {}
    void notice_message(std::string_view status, std::string message) override {
        notices_.notice_message(status, std::move(message));
    }
    void queue_refresh(config::announce::RefreshKind kind) override {
        notices_.queue_refresh(kind);
    }
    boost::asio::awaitable<base::Status> update_tray_menu() override { co_return base::Status{}; }

  private:
    core::notify::handle::Handle& notices_;
    base::ScopedInstall<config::announce::Announcer> installed_{config::announce::announcer, *this};
};

}  // namespace tw_test

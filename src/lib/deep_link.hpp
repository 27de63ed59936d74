// The deep-link listener: the URLs of a "deep-link://new-url" event go to the deep-link
// handling, the first of them only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "lib/resolve/scheme.hpp"

namespace app_lib::deep_link {

inline constexpr std::string_view kNewUrlEvent = "deep-link://new-url";

// Handles the first URL through `scheme`; later ones are dropped.
boost::asio::awaitable<void> handle_deep_link_urls(std::vector<std::string> urls,
                                                   resolve::scheme::Mediator& scheme);

// The listener: a payload that is not a JSON array of URLs is ignored; otherwise a task is
// started and not waited for (`scheme` outlives it). True when one was started.
bool on_deep_link_event(std::string_view payload, resolve::scheme::Mediator& scheme);

// A process started for a link gets it as its first argument: that is its first event.
void deliver_launch_link(const std::vector<std::string>& args, resolve::scheme::Mediator& scheme);

}  // namespace app_lib::deep_link

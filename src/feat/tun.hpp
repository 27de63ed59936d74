// TUN needs a service, an elevated process or a core executable allowed to open the device;
// a run state that has none of them turns it off, and so does a core that could not make it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/runstate/state.hpp"
#include "feat/executor.hpp"

namespace feat::tun {

// The notice of a setting turned off because the core runs without TUN; its message is the
// core's reason, empty when it gave none.
inline constexpr std::string_view kCoreRefusedNotice = "tun_mode::core_refused";

// Whether TUN cannot work in this run state.
bool tun_unsupported(const core::runstate::RunStateSnapshot& s);

// The message of the core's latest line saying why it could not make TUN, from its output
// as the core log keeps it (chunks, oldest first).
std::optional<std::string> tun_refusal(const std::vector<std::string>& core_output);

// Never fails: the outcome is logged and announced as a notice.
boost::asio::awaitable<void> disable_tun_if_unsupported(executor::Components components);

// Asks the running core whether it runs TUN; where the switch says it should and the core
// does not, turns the switch off and tells the core's reason. Never fails.
boost::asio::awaitable<void> disable_tun_if_core_refused(executor::Components components);

}  // namespace feat::tun

// Commands on the profile list as a whole: deleting a profile, downloading one again and
// applying the current one to the core once more.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "cmd/failure.hpp"
#include "cmd/profile.hpp"
#include "config/prfitem.hpp"
#include "core/validate.hpp"

namespace cmd::profile {

struct Context;

// Removes the item, its companions and their files; a deleted current profile makes the
// core take the list without it first, and nothing changes when the core refuses.
boost::asio::awaitable<std::expected<void, CommandFailure>> delete_profile(const Context& context,
                                                                           std::string index);
boost::asio::awaitable<std::expected<void, CommandFailure>> update_profile(
    const Context& context, std::string index, std::optional<config::prfitem::PrfOption> option);
// A configuration the core refused is an answer, not a failure.
boost::asio::awaitable<std::expected<core::validate::ValidationOutcome, CommandFailure>>
enhance_profiles(const Context& context);

}  // namespace cmd::profile

// "import_profile": a subscription URL becomes a new remote profile.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "cmd/failure.hpp"
#include "cmd/profile.hpp"
#include "config/prfitem.hpp"

namespace cmd::profile {

struct Context;

// The first link of the chain that mentions legacy TLS, else the whole chain under
// "导入订阅失败: ".
std::string tls_legacy_hint(const base::Error& error);

// Downloads, appends and saves the item, re-plans the timer and sends "profile-changed".
boost::asio::awaitable<std::expected<void, CommandFailure>> import_profile(
    const Context& context, std::string url, std::optional<config::prfitem::PrfOption> option);

}  // namespace cmd::profile

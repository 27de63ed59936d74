// Commands that read what the core runs: the proxy view of the proxies page.
#pragma once

#include <expected>

#include <boost/asio/awaitable.hpp>

#include "cmd/failure.hpp"
#include "core/proxy_view.hpp"

namespace cmd::runtime {

boost::asio::awaitable<std::expected<core::proxy_view::ProxyViewV1, CommandFailure>>
get_proxy_view();

}  // namespace cmd::runtime

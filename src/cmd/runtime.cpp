#include "cmd/runtime.hpp"

// g++ 12 reports its own coroutine frame deallocation as mismatched in some of these
// bodies (a known false positive of that compiler).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cmd::runtime {

boost::asio::awaitable<std::expected<core::proxy_view::ProxyViewV1, CommandFailure>>
get_proxy_view() {
    auto view = co_await core::proxy_view::build_proxy_view();
    if (!view) co_return std::unexpected(command_failure_plain(view.error()));
    co_return std::move(*view);
}

}  // namespace cmd::runtime

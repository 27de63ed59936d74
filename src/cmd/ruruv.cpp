#include "cmd/ruruv.hpp"

#include "feat/ruruv.hpp"
#include "logging/log.hpp"

// g++ 12 reports its own coroutine frame deallocation as mismatched (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cmd::ruruv {

boost::asio::awaitable<std::expected<std::uint32_t, CommandFailure>> test_delay(std::string url) {
    auto delay = co_await feat::ruruv::test_delay(std::move(url));
    if (delay) co_return *delay;
    TLOG_ERROR(Cmd, "get ruruv delay failed: {:#}", delay.error());
    co_return feat::ruruv::kDelayTimedOut;
}

}  // namespace cmd::ruruv

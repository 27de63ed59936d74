// A streamed GET whose body goes to the caller chunk by chunk instead of into memory.
#pragma once

#include <functional>
#include <string_view>

#include "utils/network.hpp"

namespace utils::network {

// stream_get, with the body handed to `sink` (false stops the transfer as a failed write)
// and never kept: the result's body stays empty. The limit counts what the sink took, and a
// Content-Length above it ends the transfer before the first chunk.
std::expected<StreamResult, FetchFailure> stream_get_to(
    HttpClient& client, const std::string& url, const HeaderList& headers, std::uint64_t max_bytes,
    const StreamHooks& hooks, const std::function<bool(std::string_view chunk)>& sink);

}  // namespace utils::network

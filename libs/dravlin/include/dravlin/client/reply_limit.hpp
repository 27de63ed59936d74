// The largest reply body the core's client reads. A core's reply for a profile of 107,000
// proxies is about 57 MB, and the client holds the body and its decoded record at once; a
// longer body fails with "response exceeded the {} byte limit" as it arrives.
#pragma once

#include <cstdint>

namespace dravlin::mihomo {

inline constexpr std::uint64_t kMaxReplyBytes = std::uint64_t{256} << 20;

}  // namespace dravlin::mihomo

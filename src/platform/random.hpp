#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/error.hpp"

namespace platform {

// Bytes from the system's cryptographic random generator.
base::Result<std::vector<std::uint8_t>> random_bytes(std::size_t count);

}  // namespace platform

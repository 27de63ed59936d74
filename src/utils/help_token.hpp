#pragma once

#include <string>

#include "base/error.hpp"

namespace utils::help {

// 32 bytes from the system random generator as 64 lowercase hexadecimal digits.
base::Result<std::string> random_hex_token();

}  // namespace utils::help

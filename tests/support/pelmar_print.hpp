// Readable test failures for settings records.
#pragma once

#include <ostream>

#include "config/pelmar.hpp"

namespace config::pelmar {
void PrintTo(const IPelmar& p, std::ostream* os);
}  // namespace config::pelmar

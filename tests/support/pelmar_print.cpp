#include "support/pelmar_print.hpp"

#include "config/pelmar_json.hpp"

namespace config::pelmar {
void PrintTo(const IPelmar& p, std::ostream* os) {
    *os << serialize_json(p);
}
}  // namespace config::pelmar

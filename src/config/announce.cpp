#include "config/announce.hpp"

namespace config::announce {

TARNWICK_SEAM(Announcer, announcer, "config::announce::announcer");

}  // namespace config::announce

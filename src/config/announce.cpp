#include "config/announce.hpp"

namespace config::announce {

constinit base::Seam<Announcer> announcer{"config::announce::announcer"};

}  // namespace config::announce

#include "config/core_api.hpp"

namespace config::core_api {

TARNWICK_SEAM(Client, client, "config::core_api::client");

}  // namespace config::core_api

#include "config/core_api.hpp"

namespace config::core_api {

constinit base::Seam<Client> client{"config::core_api::client"};

}  // namespace config::core_api

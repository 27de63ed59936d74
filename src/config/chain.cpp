#include "config/chain.hpp"

namespace config::chain {

constinit base::Seam<Stages> stages{"config::chain::stages"};

}  // namespace config::chain

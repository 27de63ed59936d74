// Where the running application keeps its client of the core's controller. The selection
// restore talks to the core through it; the desktop shell holds it as managed state.
#pragma once

#include <memory>

#include "base/seam.hpp"

namespace dravlin::mihomo {
class Mihomo;
}

namespace config::core_api {

class Client {
  public:
    virtual ~Client() = default;
    // Nothing before the application registered the client.
    virtual std::shared_ptr<dravlin::mihomo::Mihomo> mihomo() = 0;
};

extern base::Seam<Client> client;

}  // namespace config::core_api

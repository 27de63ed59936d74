#include "lib.hpp"

namespace app_lib {

int run() { return 0; }

}  // namespace app_lib

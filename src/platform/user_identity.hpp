// The identity text of the user running this process. On Linux it is built from the real
// user id, so it is the same for every start by one user and differs between users.
#pragma once

#include <string>

#include "base/error.hpp"

namespace platform {

base::Result<std::string> process_user_identity();

}  // namespace platform

#include "platform/user_identity.hpp"

#include <unistd.h>

#include <fmt/format.h>

namespace platform {

base::Result<std::string> process_user_identity() {
    return fmt::format("uid-{}", static_cast<unsigned long>(::getuid()));
}

}  // namespace platform

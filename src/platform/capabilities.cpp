#include "platform/capabilities.hpp"

#include <sys/capability.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace platform::capabilities {

base::Result<bool> permits_net_admin(const std::filesystem::path& file) {
    cap_t caps = cap_get_file(file.c_str());
    if (caps == nullptr) {
        const int err = errno;
        // ENODATA: the file carries no capabilities at all.
        if (err == ENODATA) return false;
        return base::fail(fmt::format("cannot read the capabilities of {}: {}", file.string(),
                                      std::error_code(err, std::generic_category()).message()));
    }
    cap_flag_value_t value = CAP_CLEAR;
    const int rc = cap_get_flag(caps, CAP_NET_ADMIN, CAP_PERMITTED, &value);
    cap_free(caps);
    if (rc != 0) return base::fail("cannot read the CAP_NET_ADMIN flag of " + file.string());
    return value == CAP_SET;
}

}  // namespace platform::capabilities

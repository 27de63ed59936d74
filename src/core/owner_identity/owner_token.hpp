// The owner identity that every owner-bound request to the service carries: who asks (the
// user's identity text), for which app home, and the token only that user can read. The
// token lives in a private file of the app home, created once and never rewritten; every
// call reads the file again.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/error.hpp"

namespace core::owner_identity {

inline constexpr std::string_view kOwnerTokenFile = ".tarnwick-service-owner-token";
inline constexpr std::size_t kOwnerTokenBytes = 32;

struct OwnerIdentity {
    std::string app_data_dir;  // the canonical app home
    std::string sid;           // the user's identity text
    std::string token;         // 64 lowercase hexadecimal digits
};

// Blocking and short. Creates the token file (0600, exactly 32 random bytes) on first use;
// an existing one must be a regular 32-byte file of this user that no one else may read.
// A file that fails a check is left in place and the same error returns until it goes.
base::Result<OwnerIdentity> load_or_create_owner_token();

// Two lowercase hexadecimal digits per byte, in byte order.
std::string hex_token(std::span<const std::uint8_t> bytes);

}  // namespace core::owner_identity

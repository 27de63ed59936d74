#include "platform/sha256.hpp"

#include <nettle/sha2.h>

#include "base/text.hpp"

namespace platform {

std::string sha256_hex(std::string_view bytes) {
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
    unsigned char digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, sizeof digest, digest);
    return base::text::hex_encode(std::span<const unsigned char>(digest, sizeof digest));
}

}  // namespace platform

#include "cmd/pelmar.hpp"

#include <fmt/format.h>

#include "config/pelmar_json.hpp"

namespace cmd::pelmar {

std::string get_pelmar_config(const draft::Draft<config::pelmar::IPelmar>& settings) {
    return config::pelmar::serialize_json(*settings.committed());
}

base::Result<config::pelmar::IPelmar> decode_patch_payload(const config::pelmar::JsonValue* payload) {
    if (!payload) return base::fail("command patch_pelmar_config missing required key payload");
    auto patch = config::pelmar::deserialize_patch(*payload);
    if (!patch)
        return base::failf("invalid args `payload` for command `patch_pelmar_config`: {}", patch.error().message());
    return patch;
}

}  // namespace cmd::pelmar

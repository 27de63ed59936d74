// Where the settings files live. A minimal seam until the shared path helpers exist:
// an override for tests and embedders, else the per-user data directory.
#pragma once

#include <filesystem>
#include <optional>

#include "base/error.hpp"

namespace config {

base::Result<std::filesystem::path> app_home_dir();
void set_app_home_override(std::optional<std::filesystem::path> home);

}  // namespace config

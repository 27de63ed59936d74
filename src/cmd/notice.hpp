// The failure records and one-shot notices the interface reads or takes.
#pragma once

#include <optional>
#include <string>

#include "core/manager/env.hpp"
#include "core/manager/record.hpp"

namespace config::config {
class Config;
}

namespace cmd::notice {

// What the notice commands read.
struct Context {
    core::manager::CoreManager& manager;
    config::config::Config& config;
};

// "get_sidecar_failure"
core::manager::SidecarFailureSnapshot get_sidecar_failure(const Context& context);
// "get_core_startup_error": why no core runs, until one starts again.
std::optional<core::manager::CoreFailure> get_core_startup_error(const Context& context);
// "take_dns_override_notice": true once per automatic switch-off.
bool take_dns_override_notice(const Context& context);
// "take_discarded_keys_notice": the keys not taken yet, joined by ", ".
std::optional<std::string> take_discarded_keys_notice();

}  // namespace cmd::notice

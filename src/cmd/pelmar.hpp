// Bodies of the two settings commands; the IPC wiring lives with the command table.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "cmd/failure.hpp"
#include "config/pelmar.hpp"
#include "draft/draft.hpp"

namespace cmd::pelmar {

// The committed settings as the interface's settings object.
std::string get_pelmar_config(const draft::Draft<config::pelmar::IPelmar>& settings);

// Reads the "payload" argument (null pointer: the argument is missing) into a patch, or
// the command's rejection text.
base::Result<config::pelmar::IPelmar> decode_patch_payload(const config::pelmar::JsonValue* payload);

// "get_pelmar_config": the committed record, shared; a patch in flight is never seen.
boost::asio::awaitable<std::expected<std::shared_ptr<const config::pelmar::IPelmar>, CommandFailure>>
get_pelmar_config_command();

// "patch_pelmar_config": the failure names the system-proxy operation the patch asked for.
boost::asio::awaitable<std::expected<void, CommandFailure>> patch_pelmar_config(config::pelmar::IPelmar payload);

// Where the settings Draft and the patch operation come from. Until the global
// configuration object and the configuration-update executor are in, the defaults are a
// process-wide Draft loaded from the app home on first use, and a patch that merges into
// it and saves pelmar.yaml.
using SettingsSource = std::function<boost::asio::awaitable<draft::Draft<config::pelmar::IPelmar>>()>;
using PatchOperation = std::function<boost::asio::awaitable<base::Status>(config::pelmar::IPelmar)>;
void set_settings_source(SettingsSource source);  // empty: the default
void set_patch_operation(PatchOperation patch);   // empty: the default
// Tests: forgets the global configuration object, so the next use loads the app home again.
void reset_settings_for_tests();

}  // namespace cmd::pelmar

// The runtime record every request that hands a configuration to the service carries:
// the runtime text, the files to copy beside it, the remote providers and the core to run.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "config/config.hpp"
#include "generate/runtime_bundle.hpp"
#include "platform/process_sidecar.hpp"
#include "service_ipc/records.hpp"

namespace core::service {

using RuntimeSpec = tarnwick_service_ipc::RuntimeSpec;
using RuntimeBundleProvider = generate::runtime_bundle::RemoteProvider;

// Executables carry no extension on this platform.
inline constexpr std::string_view kCoreExtension = "";

// The core the latest settings of `config` name, in `core_dir`.
boost::asio::awaitable<base::Result<RuntimeSpec>> prepare_service_runtime(
    config::config::Config& config, platform::sidecar::SearchDir core_dir,
    std::filesystem::path runtime_file);

// The core of that name in `dir`, the directory of the core executables.
base::Result<std::filesystem::path> resolve_service_core_path(
    const platform::sidecar::SearchDir& dir, std::string_view name, std::string_view extension);

// The remote providers of the committed runtime configuration; none before one exists.
base::Result<std::vector<RuntimeBundleProvider>> runtime_remote_providers(
    const config::config::RuntimeDraft& runtime, const std::filesystem::path& runtime_dir);

}  // namespace core::service

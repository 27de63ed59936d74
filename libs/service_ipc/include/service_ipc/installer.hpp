// Starts the service's installer helper with the cores to install, waits for it, and reads
// its failure report line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "service_ipc/records.hpp"

namespace tarnwick_service_ipc {

struct InstallerCore {
    std::string name;
    std::string path;
};

inline constexpr std::string_view kInstallationReportPrefix = "TARNWICK_INSTALLATION_FAILURE_V1=";

// A failed installation; `verification` is set when the helper reported the status it
// failed on, and then `error` carries that report's message.
struct InstallerFailure {
    base::Error error;
    std::optional<InstallationVerificationError> verification;
};

std::vector<std::string> installer_arguments(const std::vector<InstallerCore>& cores,
                                             bool core_only, std::optional<std::uint32_t> gid,
                                             const std::string& prompt);

// The first usable report line of the helper's standard output, if any.
std::optional<InstallationVerificationError> find_installation_report(
    std::string_view stdout_bytes);

// Blocking, without a time limit: the helper runs to its end. `launcher` is the command the
// helper is run through (the elevation tool), empty to run it directly.
std::expected<void, InstallerFailure> launch_installer(
    const std::string& program, const std::vector<InstallerCore>& cores, bool core_only,
    std::optional<std::uint32_t> gid, const std::string& prompt,
    const std::vector<std::string>& launcher = {});

}  // namespace tarnwick_service_ipc

// Sidecar executables looked up in a directory of the test's own while the object lives;
// the directory installed before comes back afterwards.
#pragma once

#include <filesystem>
#include <utility>

#include "base/seam.hpp"
#include "platform/process_sidecar.hpp"

namespace tw_test {

class SidecarDirAt final : public platform::sidecar::SidecarDir {
  public:
    explicit SidecarDirAt(std::filesystem::path dir)
        : dir_(std::move(dir)), slot_(platform::sidecar::sidecar_dir, *this) {}
    SidecarDirAt(const SidecarDirAt&) = delete;
    SidecarDirAt& operator=(const SidecarDirAt&) = delete;

    base::Result<std::filesystem::path> search_dir() override { return dir_; }

  private:
    std::filesystem::path dir_;
    base::ScopedInstall<platform::sidecar::SidecarDir> slot_;
};

}  // namespace tw_test

// The data folder and the installation of the test's own, in the places slot while the
// object lives. A lookup left empty answers as the system does.
#pragma once

#include <filesystem>
#include <functional>

#include "base/error.hpp"
#include "base/seam.hpp"
#include "utils/dirs.hpp"

namespace tw_test {

class OwnPlaces final : public utils::dirs::Places {
  public:
    using Lookup = std::function<base::Result<std::filesystem::path>()>;

    OwnPlaces() : slot_(utils::dirs::places, *this) {}
    OwnPlaces(const OwnPlaces&) = delete;
    OwnPlaces& operator=(const OwnPlaces&) = delete;

    base::Result<std::filesystem::path> data_home() override {
        return data_home_fn ? data_home_fn() : system_.data_home();
    }
    base::Result<std::filesystem::path> install_dir() override {
        return install_dir_fn ? install_dir_fn() : system_.install_dir();
    }

    // Set before the code under test runs, never while it does.
    Lookup data_home_fn;
    Lookup install_dir_fn;

  private:
    utils::dirs::SystemPlaces system_;
    base::ScopedInstall<utils::dirs::Places> slot_;
};

}  // namespace tw_test

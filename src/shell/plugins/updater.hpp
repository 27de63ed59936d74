// The "updater" plugin: endpoints and key from the embedded configuration, and the
// comparator that decides whether an offered release is installed.
#pragma once

#include <string_view>

#include "core/updater.hpp"
#include "shell/app.hpp"

namespace shell::plugins {

class UpdaterPlugin : public Plugin {
  public:
    explicit UpdaterPlugin(core::updater::VersionComparator comparator)
        : comparator_(std::move(comparator)) {}
    std::string_view name() const override { return "updater"; }
    const core::updater::VersionComparator& comparator() const { return comparator_; }

  private:
    core::updater::VersionComparator comparator_;
};

}  // namespace shell::plugins

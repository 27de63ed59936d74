// The "updater" plugin: endpoints and key from the embedded configuration, and the
// comparator that decides whether an offered release is installed.
#pragma once

#include <functional>
#include <string_view>

#include "shell/app.hpp"

namespace shell::plugins {

using VersionComparator = std::function<bool(std::string_view current, std::string_view offered)>;

// True when the offered version is newer than the current one.
bool should_update(std::string_view current, std::string_view offered);

class UpdaterPlugin : public Plugin {
  public:
    explicit UpdaterPlugin(VersionComparator comparator) : comparator_(std::move(comparator)) {}
    std::string_view name() const override { return "updater"; }
    const VersionComparator& comparator() const { return comparator_; }

  private:
    VersionComparator comparator_;
};

}  // namespace shell::plugins

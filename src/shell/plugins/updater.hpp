// The "updater" plugin: endpoints and key from the embedded configuration, the comparator
// that decides whether an offered release is installed, and the page's update check.
#pragma once

#include <memory>
#include <string_view>

#include "core/updater.hpp"
#include "shell/app.hpp"
#include "shell/plugins/resources.hpp"

namespace shell::plugins {

class UpdaterPlugin : public Plugin {
  public:
    UpdaterPlugin(core::updater::Updater& updater, core::updater::VersionComparator comparator,
                  std::shared_ptr<ResourceTable> resources = nullptr)
        : updater_(updater),
          comparator_(std::move(comparator)),
          resources_(resources ? std::move(resources) : std::make_shared<ResourceTable>()) {}
    std::string_view name() const override { return "updater"; }
    void commands(CommandTable& table) override;
    const core::updater::VersionComparator& comparator() const { return comparator_; }

  private:
    core::updater::Updater& updater_;
    core::updater::VersionComparator comparator_;
    std::shared_ptr<ResourceTable> resources_;
};

}  // namespace shell::plugins

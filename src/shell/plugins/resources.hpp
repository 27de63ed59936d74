// Objects the page holds by number (an offered update, for one), and the "resources"
// plugin through which the page lets them go.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "shell/app.hpp"

namespace shell::plugins {

class ResourceTable {
  public:
    std::uint64_t add(std::shared_ptr<void> object);
    std::shared_ptr<void> get(std::uint64_t rid) const;
    // False when nothing is held under the number.
    bool close(std::uint64_t rid);

  private:
    mutable std::mutex mutex_;
    std::map<std::uint64_t, std::shared_ptr<void>> objects_;
    std::uint64_t next_ = 1;
};

class ResourcesPlugin : public Plugin {
  public:
    explicit ResourcesPlugin(std::shared_ptr<ResourceTable> table) : table_(std::move(table)) {}
    std::string_view name() const override { return "resources"; }
    void commands(CommandTable& table) override;

  private:
    std::shared_ptr<ResourceTable> table_;
};

}  // namespace shell::plugins

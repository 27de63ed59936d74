// The core manager the test support reaches: the latest one a test made.
#pragma once

namespace core::manager {
class CoreManager;
}

namespace tw_test {

// Makes `manager` the one `latest_manager()` gives while it lives; the one before comes
// back when it goes.
class LatestManager {
  public:
    explicit LatestManager(core::manager::CoreManager& manager);
    ~LatestManager();
    LatestManager(const LatestManager&) = delete;
    LatestManager& operator=(const LatestManager&) = delete;

  private:
    core::manager::CoreManager* previous_;
};

// The manager of the latest living LatestManager (every TestManager is one): what a
// fixture's context built before the test's own manager reaches, and the support's own
// helpers use.
core::manager::CoreManager& latest_manager();

}  // namespace tw_test

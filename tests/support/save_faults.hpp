// Saves that fail where a test says: a saver built with the test's fault hook sits in the
// saver slot while the object lives.
#pragma once

#include <utility>

#include "base/seam.hpp"
#include "utils/help.hpp"

namespace tw_test {

class FailingSaves {
  public:
    explicit FailingSaves(utils::help::Saver::FaultHook hook)
        : saver_(std::move(hook)), slot_(utils::help::saver, saver_) {}
    FailingSaves(const FailingSaves&) = delete;
    FailingSaves& operator=(const FailingSaves&) = delete;

  private:
    utils::help::Saver saver_;
    base::ScopedInstall<utils::help::Saver> slot_;
};

}  // namespace tw_test

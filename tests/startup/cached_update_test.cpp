// The pending-update cache at launch: which cached versions are offered, and when the
// cache goes.
#include <gtest/gtest.h>

#include "config/config.hpp"
#include "core/updater.hpp"
#include "lib/resolve/resolve.hpp"
#include "support/async.hpp"
#include "support/neighbours.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;

TEST(CachedUpdate, BuildMetadataOfTheSameVersionCountsAsOlder) {
    struct Case {
        std::string running, cached;
        bool text_rule, newer;
    };
    for (const auto& c : std::vector<Case>{{"2.6.0+abc", "2.6.0", true, true},
                                           {"v2.6.0+abc", "vv2.6.0", true, true},
                                           {"2.6.0+", "2.6.0", false, false},
                                           {"2.6.0-rc+abc", "2.6.0-rc", false, false},
                                           {"2.6.0", "2.6.0", false, false},
                                           {"2.6.0", "v2.6.1", false, true},
                                           {"2.6.0", "2.6.0-beta", false, false},
                                           {"2.10.0", "2.9.9", false, false}}) {
        EXPECT_EQ(core::updater::compare_version_text(c.running, c.cached), c.text_rule)
            << c.running << " " << c.cached;
        EXPECT_EQ(core::updater::cached_is_newer(c.running, c.cached), c.newer)
            << c.running << " " << c.cached;
    }
}

}  // namespace

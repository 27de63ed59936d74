#include <gtest/gtest.h>

#include "base/runtime.hpp"
#include "support/isolation.hpp"
#include "support/neighbours.hpp"
#include "support/own_config.hpp"

int main(int argc, char** argv) {
    tw_test::run_isolated(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    tw_test::install_neutral_neighbours();
    tw_test::renew_config_before_each_test();
    const int rc = RUN_ALL_TESTS();
    // Background tasks a test left running (saves, restore runs, probes) must end before
    // static objects they use are destroyed.
    if (base::has_global_runtime()) base::runtime().shutdown();
    return rc;
}

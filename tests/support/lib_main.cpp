#include <gtest/gtest.h>

#include "base/runtime.hpp"
#include "support/isolation.hpp"

// The main of the test programs of libs/: no part of the application is linked in.
int main(int argc, char** argv) {
    tw_test::run_isolated(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    // Background tasks a test left running must end before static objects they use are
    // destroyed.
    if (base::has_global_runtime()) base::runtime().shutdown();
    return rc;
}

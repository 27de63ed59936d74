// A bench that builds the application's objects builds them as the test programs do: among
// the neutral neighbours the test main installs, with a configuration object of its own and
// the services each test gets, kept for the whole run as for one long test.
#pragma once

#include "core/validate.hpp"
#include "support/neighbours.hpp"
#include "support/own_config.hpp"

namespace bench {

inline void among_test_neighbours() {
    static const bool installed = [] {
        tw_test::install_neutral_neighbours();
        tw_test::renew_config();
        return true;
    }();
    (void)installed;
}

}  // namespace bench

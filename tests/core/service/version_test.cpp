#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/service/version.hpp"

namespace {

using core::service::compare_versions;
using core::service::parse_version_parts;

TEST(VersionParts, LenientReading) {
    struct Case {
        const char* text;
        std::vector<std::uint64_t> parts;
    };
    for (const auto& c : std::vector<Case>{
             {"2.6.1", {2, 6, 1}},
             {"vvv2.6.1", {2, 6, 1}},
             {"V2.6.1", {6, 1}},  // an upper-case V spoils the first piece
             {"2.6.0-beta.3", {2, 6, 0}},
             {"2.6+build.7", {2, 6}},
             {"2.6-rc+b", {2, 6}},
             {"2.x.1", {2, 1}},
             {"2..1", {2, 1}},
             {" 2.1", {1}},
             {"2.+1", {2}},
             {"18446744073709551615.1", {18446744073709551615ull, 1}},
             {"18446744073709551616.1", {1}},  // too large for 64 bits
             {"", {}},
             {"beta", {}},
         }) {
        EXPECT_EQ(parse_version_parts(c.text), c.parts) << c.text;
    }
}

TEST(CompareVersions, LowerOrEqual) {
    struct Case {
        const char* a;
        const char* b;
        bool a_le_b;
        bool b_le_a;
    };
    for (const auto& c : std::vector<Case>{
             {"2.6.0", "2.6", true, true},
             {"2.6.1", "2.6.0", false, true},
             {"2.10.0", "2.9.9", false, true},
             {"2.6.0-beta", "2.6.0", true, true},
             {"2.6.0+build5", "2.6.0", true, true},
             {"v2.6.1", "2.6.1", true, true},
             {"vv2.6.1", "2.6.2", true, false},
             {"2.x.1", "2.1", true, true},
             {"", "0", true, true},
             {"nothing", "0.0", true, true},
             {"", "0.0.1", true, false},
             {"18446744073709551615", "1", false, true},
         }) {
        EXPECT_EQ(compare_versions(c.a, c.b), c.a_le_b) << c.a << " <= " << c.b;
        EXPECT_EQ(compare_versions(c.b, c.a), c.b_le_a) << c.b << " <= " << c.a;
    }
}

}  // namespace

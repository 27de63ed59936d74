#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

#include "base/seam.hpp"

namespace {

class Greeter {
  public:
    virtual ~Greeter() = default;
    virtual std::string_view greet() = 0;
};

class Plain final : public Greeter {
  public:
    std::string_view greet() override { return "plain"; }
};

Plain g_builtin_greeter;

TARNWICK_SEAM(Greeter, connected_seam, "test::connected");
TARNWICK_SEAM(Greeter, builtin_seam, "test::builtin", &g_builtin_greeter);
TARNWICK_SEAM(Greeter, forgotten_seam, "test::forgotten");
// The form a header uses; each file including it adds an entry of its own.
inline TARNWICK_SEAM(Greeter, header_seam, "test::header", &g_builtin_greeter);

// What a seam defined in a header leaves behind: a second entry for the same seam.
[[gnu::used, gnu::section("tarnwick_seams")]] constinit const base::SeamBase* const second_entry =
    &connected_seam;

bool has_name(const std::vector<const char*>& names, std::string_view name) {
    return std::any_of(names.begin(), names.end(),
                       [&](const char* n) { return std::string_view(n) == name; });
}

TEST(SeamRegistry, TheWalkFindsEverySeamOfTheProgramOnce) {
    const auto all = base::seams();
    for (const base::SeamBase* seam : {static_cast<const base::SeamBase*>(&connected_seam),
                                       static_cast<const base::SeamBase*>(&builtin_seam),
                                       static_cast<const base::SeamBase*>(&forgotten_seam),
                                       static_cast<const base::SeamBase*>(&header_seam)}) {
        EXPECT_EQ(std::count(all.begin(), all.end(), seam), 1) << seam->name();
    }
}

TEST(SeamRegistry, OnlySeamsWithNothingInstalledAreMissing) {
    EXPECT_TRUE(has_name(base::missing_seams(), "test::connected"));
    Plain impl;
    base::ScopedInstall<Greeter> install(connected_seam, impl);
    const auto missing = base::missing_seams();
    EXPECT_FALSE(has_name(missing, "test::connected"));
    EXPECT_FALSE(has_name(missing, "test::builtin"));
    EXPECT_TRUE(has_name(missing, "test::forgotten"));
}

TEST(SeamRegistryDeathTest, TheStartUpCheckNamesTheSeamLeftUnconnected) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Plain impl;
    base::ScopedInstall<Greeter> install(connected_seam, impl);
    EXPECT_DEATH(base::check_seams(), "test::forgotten is not connected");
    base::ScopedInstall<Greeter> second(forgotten_seam, impl);
    base::check_seams();  // everything is connected: returns
    EXPECT_EQ(&forgotten_seam.get(), &impl);
}

}  // namespace

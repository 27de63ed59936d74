#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "core/owner_identity/windows_owner.hpp"
#include "support/scratch_dir.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
namespace wo = core::owner_identity::windows_owner;
using tw_test::read_file;

constexpr uid_t kOther = 4242;

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

// The app home (and the per-user files named in `foreign`) look owned by another account.
class OwnerRepairTest : public ::testing::Test {
  protected:
    void put(const std::string& name, const std::string& text = "x") {
        std::ofstream(home.path() / name) << text;
    }
    void foreign_owner(std::set<std::string> foreign, bool home_foreign = true) {
        hooks.owner_of = [this, foreign, home_foreign](const fs::path& p, uid_t real) -> uid_t {
            // Only the directory found at start belongs to the other account; a rebuilt one is
            // ours.
            if (p == fs::canonical(home.path()) && home_foreign && !root_seen) {
                root_seen = true;
                return kOther;
            }
            return foreign.count(p.filename().string()) ? kOther : real;
        };
    }
    tw_test::TempAppHome home;
    wo::Hooks hooks;
    bool owner_taken = false;
    bool root_seen = false;
};

bool has_stale_sibling(const fs::path& home) {
    for (const auto& e : fs::directory_iterator(home.parent_path()))
        if (e.path().filename().string().find(".stale-") != std::string::npos) return true;
    return false;
}

TEST_F(OwnerRepairTest, MissingHomeIsCreatedAndOwnFilesStay) {
    fs::remove_all(home.path());
    ASSERT_TRUE(wo::ensure_app_data_root_owner(hooks));
    EXPECT_TRUE(fs::is_directory(home.path()));
    put(".tarnwick-service-owner-token");
    put("singleton-instance.lock");
    ASSERT_TRUE(wo::ensure_app_data_root_owner(hooks));
    EXPECT_EQ(names_in(home.path()),
              (std::set<std::string>{".tarnwick-service-owner-token", "singleton-instance.lock"}));
}

TEST_F(OwnerRepairTest, TakenOwnershipDropsOnlyTheOtherAccountsPerUserFiles) {
    put(".tarnwick-service-owner-token");
    put("singleton-instance.json");
    put("singleton-instance.lock");
    put("pelmar.yaml");
    foreign_owner({".tarnwick-service-owner-token", "singleton-instance.json", "pelmar.yaml"});
    hooks.set_owner = [this](const fs::path&, uid_t user) {
        EXPECT_EQ(user, ::geteuid());
        owner_taken = true;
        return std::error_code();
    };
    ASSERT_TRUE(wo::ensure_app_data_root_owner(hooks));
    EXPECT_TRUE(owner_taken);
    EXPECT_EQ(names_in(home.path()),
              (std::set<std::string>{"singleton-instance.lock", "pelmar.yaml"}));
}

TEST_F(OwnerRepairTest, RefusedOwnershipRebuildsTheHomeWithoutThePerUserFiles) {
    put("pelmar.yaml", "kept");
    fs::create_directories(home.path() / "profiles");
    put("profiles/a.yaml", "inner");
    put("singleton-instance.json");
    put(".tarnwick-service-owner-token");
    foreign_owner({});
    hooks.set_owner = [](const fs::path&, uid_t) {
        return std::make_error_code(std::errc::operation_not_permitted);
    };
    ASSERT_TRUE(wo::ensure_app_data_root_owner(hooks));
    EXPECT_EQ(names_in(home.path()), (std::set<std::string>{"pelmar.yaml", "profiles"}));
    EXPECT_EQ(read_file(home.path() / "pelmar.yaml"), "kept");
    EXPECT_EQ(read_file(home.path() / "profiles" / "a.yaml"), "inner");
    EXPECT_FALSE(has_stale_sibling(home.path())) << "the set-aside directory is removed";
}

TEST_F(OwnerRepairTest, AFailedMoveHalfWayPutsEverythingBack) {
    put("a.yaml", "a");
    put("b.yaml", "b");
    put("c.yaml", "c");
    put("singleton-instance.json", "rec");
    foreign_owner({});
    hooks.set_owner = [](const fs::path&, uid_t) {
        return std::make_error_code(std::errc::permission_denied);
    };
    int moves = 0;
    hooks.rename_fault = [&moves](const fs::path& from, const fs::path&) -> std::error_code {
        if (from.parent_path().filename().string().find(".stale-") != std::string::npos &&
            ++moves == 2)
            return std::make_error_code(std::errc::io_error);
        return {};
    };
    auto st = wo::ensure_app_data_root_owner(hooks);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message().starts_with("failed to move ")) << st.error().chained();
    EXPECT_TRUE(st.error().message().ends_with(" into the recreated root")) << st.error().chained();
    EXPECT_EQ(names_in(home.path()),
              (std::set<std::string>{"a.yaml", "b.yaml", "c.yaml", "singleton-instance.json"}));
    EXPECT_EQ(read_file(home.path() / "singleton-instance.json"), "rec");
    EXPECT_FALSE(has_stale_sibling(home.path()));
}

TEST_F(OwnerRepairTest, OtherFailuresEndTheRepair) {
    foreign_owner({});
    hooks.set_owner = [](const fs::path&, uid_t) {
        return std::make_error_code(std::errc::io_error);
    };
    auto st = wo::ensure_app_data_root_owner(hooks);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "failed to set the application data root owner");
    EXPECT_FALSE(wo::is_access_denied(st.error()));

    hooks = {};
    fs::remove_all(home.path());
    std::ofstream(home.path()) << "a file where the home belongs";
    st = wo::ensure_app_data_root_owner(hooks);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(),
              "failed to create the application data root before owner repair");
}

TEST_F(OwnerRepairTest, AForeignLockThatIsALinkIsDroppedAsItself) {
    tw_test::ScratchDir elsewhere;
    const fs::path target = elsewhere.path() / "target";
    std::ofstream(target) << "t";
    fs::create_symlink(target, home.path() / "singleton-instance.lock");
    foreign_owner({"singleton-instance.lock"}, false);
    ASSERT_TRUE(wo::ensure_app_data_root_owner(hooks));
    EXPECT_FALSE(fs::exists(fs::symlink_status(home.path() / "singleton-instance.lock")));
    EXPECT_EQ(read_file(target), "t") << "the link's target is never touched";
}

}  // namespace

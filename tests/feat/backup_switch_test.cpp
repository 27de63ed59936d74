#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/backup.hpp"
#include "feat/backup.hpp"
#include "support/scratch_dir.hpp"
#include "support/temp_home.hpp"
#include "support/zip_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using core::backup::ZipMember;
using feat::backup::HomeSwitch;

constexpr int kProfiles = 2000;

void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    tw_test::write_file(p, text);
}

// What must come through any restore unchanged, and the files a restore replaces.
void make_old_home(const fs::path& home) {
    fs::remove_all(home);
    put(home / "logs" / "app.log", "log line\n");
    put(home / ".encryption_key", "key");
    put(home / "profiles" / "kept.yaml", "kept\n");
    for (const char* name : {"config.yaml", "pelmar.yaml", "profiles.yaml", "dns_config.yaml"})
        put(home / name, std::string("old ") + name);
    for (int i = 0; i < kProfiles; ++i)
        put(home / "profiles" / ("p" + std::to_string(i) + ".yaml"), "old " + std::to_string(i));
}

fs::path make_archive(const fs::path& dir) {
    std::vector<ZipMember> members;
    members.push_back({"profiles/", "", true});
    for (int i = 0; i < kProfiles; ++i)
        members.push_back(
            {"profiles/p" + std::to_string(i) + ".yaml", "new " + std::to_string(i), false});
    for (const char* name : {"config.yaml", "profiles.yaml", "dns_config.yaml"})
        members.push_back({name, std::string("new ") + name, false});
    const fs::path p = dir / "backup.zip";
    EXPECT_TRUE(core::backup::write_stored_zip(p, members, std::chrono::system_clock::now()));
    return p;
}

// The file part of a restore, as the restore runs it.
[[noreturn]] void restore_in_child(const fs::path& archive, const fs::path& home) {
    auto sw = HomeSwitch::begin(home);
    if (!sw) _exit(2);
    if (!feat::backup::extract_archive(archive, sw->staging())) _exit(3);
    tw_test::write_file(sw->staging() / "pelmar.yaml", "new pelmar.yaml");
    if (!sw->carry() || !sw->commit()) _exit(4);
    sw->finish();
    _exit(0);
}

// "old" or "new" when every replaced file is of one side, else a description of the mix.
std::string which_home(const fs::path& home) {
    std::map<std::string, int> sides;
    auto side_of = [&sides](const fs::path& p) {
        const auto text = testsupport::read_file(p);
        sides[text.substr(0, text.find(' '))]++;
    };
    for (const char* name : {"config.yaml", "pelmar.yaml", "profiles.yaml", "dns_config.yaml"})
        side_of(home / name);
    for (int i = 0; i < kProfiles; ++i)
        side_of(home / "profiles" / ("p" + std::to_string(i) + ".yaml"));
    if (sides.size() == 1 && sides.begin()->second == kProfiles + 4) return sides.begin()->first;
    std::string out;
    for (auto& [side, n] : sides) out += fmt::format("{}={} ", side, n);
    return out;
}

std::vector<std::string> beside(const fs::path& home) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(home.parent_path()))
        if (e.path() != home && e.path().filename() != "backup.zip")
            out.push_back(e.path().filename().string());
    return out;
}

pid_t start_restore(const fs::path& archive, const fs::path& home) {
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) restore_in_child(archive, home);
    return pid;
}

// A kill loses no written data, only a power cut would: in memory the switch's flush
// waits on nothing, so forty restores are quick on a busy disk.
struct MemoryScratch {
    MemoryScratch() {
        const fs::path base = fs::is_directory("/dev/shm") && ::access("/dev/shm", W_OK) == 0
                                  ? fs::path("/dev/shm")
                                  : fs::temp_directory_path();
        std::string tmpl = (base / "tw-switch-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) != nullptr) dir = tmpl;
    }
    ~MemoryScratch() {
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
    fs::path dir;
};

TEST(RestoreSwitch, KilledAtRandomMomentsLeavesTheOldHomeOrTheNewOneWhole) {
    MemoryScratch scratch;
    ASSERT_FALSE(scratch.dir.empty());
    const fs::path home = scratch.dir / "tarnwick";
    const fs::path archive = make_archive(scratch.dir);

    // One whole run gives the span the kills are spread over.
    make_old_home(home);
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t whole = start_restore(archive, home);
    int status = 0;
    ASSERT_EQ(waitpid(whole, &status, 0), whole);
    const auto span = std::chrono::steady_clock::now() - t0;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(which_home(home), "new");
    EXPECT_TRUE(beside(home).empty());

    const unsigned seed = 76002;
    std::mt19937 random(seed);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(span).count();
    std::uniform_int_distribution<long> moment(0, micros + micros / 5);
    std::map<std::string, int> outcomes;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(fmt::format("seed {} round {}", seed, round));
        make_old_home(home);
        const pid_t pid = start_restore(archive, home);
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        ::kill(pid, SIGKILL);
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (WIFEXITED(status)) {
            ASSERT_EQ(WEXITSTATUS(status), 0);
        }

        // What the next start does first.
        feat::backup::recover_interrupted_restore(home);
        const auto side = which_home(home);
        ASSERT_TRUE(side == "old" || side == "new") << side;
        outcomes[side]++;
        EXPECT_EQ(testsupport::read_file(home / "logs" / "app.log"), "log line\n");
        EXPECT_EQ(testsupport::read_file(home / ".encryption_key"), "key");
        EXPECT_EQ(testsupport::read_file(home / "profiles" / "kept.yaml"), "kept\n");
        EXPECT_EQ(beside(home), std::vector<std::string>{});
    }
    std::printf("outcomes of 40 kills: old %d, new %d\n", outcomes["old"], outcomes["new"]);
}

// A start finds the home between the two renames of a file system without an exchange:
// the journal names the complete staging, which becomes the home.
TEST(RestoreSwitch, AStartCompletesASwitchCutBetweenItsRenames) {
    testsupport::ScratchDir scratch;
    const fs::path home = scratch.path() / "tarnwick";
    const fs::path staging = scratch.path() / ".tarnwick-restore-abc123";
    put(staging / "config.yaml", "new");
    put(scratch.path() / ".tarnwick-restore-abc123-old" / "config.yaml", "old");
    put(scratch.path() / ".tarnwick-restore.journal", ".tarnwick-restore-abc123\n");
    put(scratch.path() / ".tarnwick-restore-zzz999" / "config.yaml", "half staged");
    put(scratch.path() / ".tarnwick-restore.journal.tmp", ".tarnwick-restore-zzz9");
    put(scratch.path() / ".other-restore-abc123" / "config.yaml", "not ours");

    feat::backup::recover_interrupted_restore(home);
    EXPECT_EQ(testsupport::read_file(home / "config.yaml"), "new");
    EXPECT_EQ(beside(home), std::vector<std::string>{".other-restore-abc123"});

    // Without a journal a staging directory is never taken for a home.
    fs::remove_all(home);
    put(staging / "config.yaml", "half");
    feat::backup::recover_interrupted_restore(home);
    EXPECT_FALSE(fs::exists(home));
    EXPECT_EQ(beside(home), std::vector<std::string>{".other-restore-abc123"});
}

}  // namespace

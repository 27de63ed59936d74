#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/local_socket.hpp"
#include "support/async.hpp"
#include "support/places.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"
#include "utils/dirs.hpp"

namespace {

namespace fs = std::filesystem;
namespace dirs = utils::dirs;

TEST(AppHome, FollowsXdgDataHomeThenHome) {
    tw_test::ScopedEnv env;
    env.set("XDG_DATA_HOME", "/data/x");
    EXPECT_EQ(*dirs::app_home_dir(), fs::path("/data/x") / dirs::kAppIdentifier);
    // A relative value is not a valid data home and is ignored.
    env.set("XDG_DATA_HOME", "relative/dir");
    env.set("HOME", "/home/someone");
    EXPECT_EQ(*dirs::app_home_dir(), fs::path("/home/someone/.local/share") / dirs::kAppIdentifier);
    env.unset("XDG_DATA_HOME");
    EXPECT_EQ(*dirs::pelmar_path(),
              fs::path("/home/someone/.local/share") / dirs::kAppIdentifier / "pelmar.yaml");
}

TEST(AppHome, IdentifierHasTheDeclaredShape) {
    // Four dot-separated lower-case labels, 41 characters.
    std::string_view id = dirs::kAppIdentifier;
    EXPECT_EQ(id.size(), 41u);
    EXPECT_EQ(std::count(id.begin(), id.end(), '.'), 3);
    for (char c : id) EXPECT_TRUE(c == '.' || c == '-' || (c >= 'a' && c <= 'z')) << c;
}

TEST(AppHome, NamedPathsJoinTheHome) {
    tw_test::TempAppHome home;
    const auto& h = home.path();
    struct Case {
        base::Result<fs::path> (*fn)();
        fs::path expected;
    };
    for (const auto& c : std::vector<Case>{
             {dirs::app_home_dir, h},
             {dirs::ruruv_path, h / "config.yaml"},
             {dirs::pelmar_path, h / "pelmar.yaml"},
             {dirs::profiles_path, h / "profiles.yaml"},
             {dirs::app_profiles_dir, h / "profiles"},
             {dirs::app_logs_dir, h / "logs"},
             {dirs::app_latest_log, h / "logs" / "latest.log"},
             {dirs::app_icons_dir, h / "icons"},
             {dirs::backup_dir, h / "tarnwick-backup"},
         }) {
        auto p = c.fn();
        ASSERT_TRUE(p) << p.error().message();
        EXPECT_EQ(*p, c.expected);
    }
    // Only the backup directory of these is created on demand.
    EXPECT_TRUE(fs::is_directory(h / "tarnwick-backup"));
    EXPECT_FALSE(fs::exists(h / "logs"));
    EXPECT_FALSE(fs::exists(h / "profiles"));
}

TEST(AppHome, LogDirectoriesAreCreatedWithTheirParents) {
    tw_test::TempAppHome home;
    fs::remove_all(home.path());
    auto service = dirs::service_log_dir();
    ASSERT_TRUE(service);
    EXPECT_EQ(*service, home.path() / "logs" / "service");
    EXPECT_TRUE(fs::is_directory(*service));
    auto sidecar = dirs::sidecar_log_dir();
    ASSERT_TRUE(sidecar);
    EXPECT_TRUE(fs::is_directory(home.path() / "logs" / "sidecar"));
}

TEST(AppHome, LogDirectoryCreationFailureIsNotReported) {
    tw_test::TempAppHome home;
    // A file where the logs directory belongs: creation fails, the path is still returned.
    tw_test::write_file(home.path() / "logs", "");
    auto service = dirs::service_log_dir();
    ASSERT_TRUE(service);
    EXPECT_EQ(*service, home.path() / "logs" / "service");
    // The backup directory reports the same kind of failure.
    tw_test::write_file(home.path() / "tarnwick-backup", "");
    EXPECT_FALSE(dirs::backup_dir());
}

TEST(AppHome, CoreLogFollowsTheRunningMode) {
    tw_test::TempAppHome home;
    struct Mode : dirs::CoreRunMode {
        bool service = false;
        bool through_service() const override { return service; }
    } mode;
    base::ScopedInstall installed(dirs::core_run_mode, mode);
    EXPECT_EQ(*dirs::core_latest_log(), home.path() / "logs" / "sidecar" / "sidecar_latest.log");
    mode.service = true;
    EXPECT_EQ(*dirs::core_latest_log(), home.path() / "logs" / "service" / "service_latest.log");
    mode.service = false;
    EXPECT_EQ(*dirs::core_latest_log(), home.path() / "logs" / "sidecar" / "sidecar_latest.log");
    EXPECT_TRUE(fs::is_directory(home.path() / "logs" / "service"));
}

TEST(Resources, ComeFromTheProviderOrTheExecutableDirectory) {
    auto def = dirs::app_resources_dir();
    ASSERT_TRUE(def);
    EXPECT_EQ(*def, fs::read_symlink("/proc/self/exe").parent_path() / "resources");

    tw_test::OwnPlaces places;
    places.install_dir_fn = [] { return base::Result<fs::path>(fs::path("/opt/tw")); };
    EXPECT_EQ(*dirs::app_resources_dir(), fs::path("/opt/tw/resources"));
    EXPECT_EQ(*dirs::service_path(), fs::path("/opt/tw/resources/tarnwick-service"));

    places.install_dir_fn = [] { return base::Result<fs::path>(base::fail("no resource dir")); };
    auto failed = dirs::service_path();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "Failed to get the resource directory");
}

TEST(AppHome, UnknownDataFolderFailsEveryHomePathButNotResources) {
    std::optional<tw_test::OwnPlaces> places(std::in_place);
    places->data_home_fn = [] { return base::Result<fs::path>(base::fail("no folder")); };
    for (auto fn :
         {dirs::app_home_dir, dirs::ruruv_path, dirs::pelmar_path, dirs::profiles_path,
          dirs::app_profiles_dir, dirs::app_logs_dir, dirs::app_latest_log, dirs::app_icons_dir,
          dirs::service_log_dir, dirs::sidecar_log_dir, dirs::core_latest_log, dirs::backup_dir}) {
        auto p = fn();
        ASSERT_FALSE(p);
        EXPECT_EQ(p.error().message(), "Failed to get the app home directory");
    }
    EXPECT_EQ(dirs::get_encryption_key().error().message(), "Failed to get the app home directory");
    EXPECT_EQ(dirs::find_target_icon("tun").error().message(),
              "Failed to get the app home directory");
    EXPECT_TRUE(dirs::app_resources_dir());
    places.reset();
    EXPECT_TRUE(dirs::app_home_dir());
}

TEST(SidecarPipe, NameIsStablePerUserAndDiffersBetweenUsers) {
    tw_test::TempAppHome home;
    auto a = dirs::sidecar_ipc_path();
    auto b = dirs::sidecar_ipc_path();
    ASSERT_TRUE(a) << a.error().chained();
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(a->parent_path(), home.root() / "run" / "tarnwick");
    // Must fit a sockaddr_un.
    EXPECT_LT(a->native().size(), 108u);

    auto scope1 = dirs::scope_id("uid-1000");
    auto scope2 = dirs::scope_id("uid-1001");
    EXPECT_EQ(scope1.size(), 64u);
    EXPECT_EQ(scope1.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(scope1, scope2);
    EXPECT_EQ(dirs::sidecar_pipe_name(scope1),
              "\\\\.\\pipe\\pelmar-mihomo-sidecar-release-" + scope1);
    EXPECT_NE(*platform::local_socket_path(dirs::sidecar_pipe_name(scope1), home.path() / "run"),
              *platform::local_socket_path(dirs::sidecar_pipe_name(scope2), home.path() / "run"));
    // SHA-256 of "abc", so the scope is the standard digest and not some other hash.
    EXPECT_EQ(dirs::scope_id("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(SidecarPipe, SocketDirectoryIsPrivate) {
    tw_test::TempAppHome home;
    auto run = home.root() / "run" / "tarnwick";
    fs::create_directories(run);
    ::chmod(run.c_str(), 0777);
    ASSERT_TRUE(dirs::sidecar_ipc_path());
    struct stat st {};
    ASSERT_EQ(::lstat(run.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A link in place of the directory is refused, not followed.
    fs::remove_all(run);
    fs::create_directories(home.root() / "elsewhere");
    fs::create_directory_symlink(home.root() / "elsewhere", run);
    EXPECT_FALSE(dirs::sidecar_ipc_path());
}

// Without a runtime directory the socket lies in the app home, where only this user can
// make a directory: never in a shared place that another account could take first.
TEST(SidecarPipe, WithoutARuntimeDirectoryTheSocketLiesInTheAppHome) {
    struct stat run {};
    const std::string own_run = "/run/user/" + std::to_string(::getuid());
    if (::lstat(own_run.c_str(), &run) == 0 && run.st_uid == ::getuid())
        GTEST_SKIP() << own_run << " exists: the session has a runtime directory";
    tw_test::TempAppHome home;
    tw_test::ScopedEnv env;
    env.unset("XDG_RUNTIME_DIR");
    auto a = dirs::sidecar_ipc_path();
    ASSERT_TRUE(a) << a.error().chained();
    EXPECT_EQ(a->parent_path(), home.path() / "run");
    struct stat st {};
    ASSERT_EQ(::lstat(a->parent_path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A home so deep that no socket address can name a file in it is refused by name.
    const fs::path deep = home.path() / std::string(120, 'd');
    auto too_long = platform::local_socket_path("pipe", deep);
    ASSERT_FALSE(too_long);
    EXPECT_NE(too_long.error().message().find("is too long for a Unix socket"), std::string::npos)
        << too_long.error().message();
}

TEST(PathText, InvalidUtf8IsRefused) {
    EXPECT_EQ(*dirs::path_to_str("/a/b.yaml"), "/a/b.yaml");
    EXPECT_EQ(*dirs::path_to_str("/a/\xc3\xa9.yaml"), "/a/\xc3\xa9.yaml");
    auto bad = dirs::path_to_str("/a/\xff.yaml");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "failed to get path from /a/\xEF\xBF\xBD.yaml");
}

TEST(Icons, MatchByPrefixAndExtension) {
    struct Case {
        const char* file;
        bool matches;
    };
    for (auto c : std::vector<Case>{
             {"abc.png", true},
             {"ABC-x.png", false},
             {"abc_big.ICO", true},
             {"abc.tar.png", true},
             {"abc.jpeg", false},
             {".abc.png", false},
             {"abc", false},
             {"abc.", false},
             {"abc.pngx", false},
             {"xabc.png", false},
         }) {
        tw_test::TempAppHome home;
        auto file = home.write(std::string("icons/") + c.file, "");
        auto found = dirs::find_target_icon("abc");
        ASSERT_TRUE(found) << c.file;
        EXPECT_EQ(found->has_value(), c.matches) << c.file;
        if (c.matches) {
            EXPECT_EQ(**found, file.string());
        }
    }
}

TEST(Icons, EmptyBaseTakesAnyIconAndDirectoriesCanFail) {
    tw_test::TempAppHome home;
    // No icons directory: the listing error is returned.
    auto missing = dirs::find_target_icon("common");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code(), std::errc::no_such_file_or_directory);

    home.write("icons/readme.txt", "");
    home.write("icons/tun.ico", "");
    auto any = dirs::find_target_icon("");
    ASSERT_TRUE(any);
    ASSERT_TRUE(any->has_value());
    EXPECT_EQ(**any, (home.path() / "icons" / "tun.ico").string());
    EXPECT_FALSE(dirs::find_target_icon("common")->has_value());
}

TEST(Icons, FirstListedMatchWins) {
    tw_test::TempAppHome home;
    home.write("icons/common.png", "");
    home.write("icons/common-dark.ico", "");
    std::optional<std::string> first;
    for (const auto& e : fs::directory_iterator(home.path() / "icons")) {
        first = e.path().string();
        break;
    }
    EXPECT_EQ(*dirs::find_target_icon("common"), first);
}

TEST(EncryptionKey, CreatedOnceAndReadBack) {
    tw_test::TempAppHome home;
    fs::remove_all(home.path());  // the key's directory is created as well
    auto key = dirs::get_encryption_key();
    ASSERT_TRUE(key) << key.error().chained();
    EXPECT_EQ(key->size(), 32u);
    auto path = home.path() / ".encryption_key";
    auto stored = tw_test::read_file(path);
    EXPECT_EQ(std::vector<std::uint8_t>(stored.begin(), stored.end()), *key);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(*dirs::get_encryption_key(), *key);
    // Nothing but the key was left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(home.path()), fs::directory_iterator()), 1);
}

TEST(EncryptionKey, ExistingKeyIsReturnedAsItIs) {
    tw_test::TempAppHome home;
    home.write(".encryption_key", std::string(16, '\x07'));
    auto key = dirs::get_encryption_key();
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, std::vector<std::uint8_t>(16, 7));
}

TEST(EncryptionKey, UnreadableKeyIsNeverReplaced) {
    tw_test::TempAppHome home;
    fs::create_directory(home.path() / ".encryption_key");
    auto key = dirs::get_encryption_key();
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().message(), "Failed to read encryption key: Is a directory");
    EXPECT_TRUE(fs::is_directory(home.path() / ".encryption_key"));

    // A failure to look at the path other than "nothing there" must not create a key.
    fs::remove(home.path() / ".encryption_key");
    fs::create_symlink(".encryption_key", home.path() / ".encryption_key");  // a loop
    EXPECT_FALSE(dirs::get_encryption_key());
    EXPECT_TRUE(fs::is_symlink(home.path() / ".encryption_key"));
}

TEST(EncryptionKey, UnwritableDirectoryFailsAndALaterCallRetries) {
    tw_test::TempAppHome home;
    tw_test::write_file(home.root() / "blocker", "");
    std::optional<tw_test::ScopedEnv> blocked(std::in_place);
    blocked->set("XDG_DATA_HOME", (home.root() / "blocker").c_str());
    auto key = dirs::get_encryption_key();
    ASSERT_FALSE(key);
    EXPECT_TRUE(key.error().message().starts_with("Failed to create key directory: "))
        << key.error().message();
    blocked.reset();
    EXPECT_TRUE(dirs::get_encryption_key());
}

TEST(EncryptionKey, ConcurrentFirstCallsAgree) {
    tw_test::TempAppHome home;
    constexpr int kThreads = 8;
    std::vector<std::vector<std::uint8_t>> keys(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&keys, i] {
            auto k = dirs::get_encryption_key();
            if (k) keys[i] = *k;
        });
    }
    for (auto& t : threads) t.join();
    for (const auto& k : keys) EXPECT_EQ(k, keys[0]);
    EXPECT_EQ(keys[0].size(), 32u);
}

TEST(RemoveFileLogged, RemovesFilesOnlyAndAcceptsAbsence) {
    tw_test::TempAppHome home;
    auto file = home.write("profiles/a.yaml", "x");
    EXPECT_TRUE(tw_test::block_on(dirs::remove_file_logged(file)));
    EXPECT_FALSE(fs::exists(file));
    // Nothing there any more: success again.
    EXPECT_TRUE(tw_test::block_on(dirs::remove_file_logged(file)));

    auto dir = home.path() / "profiles";
    auto r = tw_test::block_on(dirs::remove_file_logged(dir));
    ASSERT_FALSE(r);
    EXPECT_TRUE(fs::is_directory(dir));
}

}  // namespace

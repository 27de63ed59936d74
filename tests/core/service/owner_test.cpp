#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include "core/owner_identity/owner_token.hpp"
#include "core/runstate/probe.hpp"
#include "core/service/places.hpp"
#include "core/service/session.hpp"
#include "service_ipc/protocol.hpp"
#include "service_ipc/scm.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"
#include "utils/dirs.hpp"

namespace {

namespace fs = std::filesystem;
using core::owner_identity::load_or_create_owner_token;

fs::path token_path(const tw_test::TempAppHome& home) {
    return home.path() / std::string(core::owner_identity::kOwnerTokenFile);
}

TEST(OwnerToken, CreatedOncePrivateAndReadBackTheSame) {
    tw_test::TempAppHome home;
    ::umask(0);  // the file must not take its mode from the umask
    auto first = load_or_create_owner_token();
    ::umask(022);
    ASSERT_TRUE(first) << first.error().chained();
    EXPECT_TRUE(std::regex_match(first->token, std::regex("[0-9a-f]{64}")));
    EXPECT_EQ(first->app_data_dir, fs::canonical(home.path()).string());
    EXPECT_EQ(first->sid, tarnwick_service_ipc::uid_identity_text(::getuid()));
    struct stat st {};
    ASSERT_EQ(::lstat(token_path(home).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    EXPECT_EQ(
        core::owner_identity::hex_token(std::span(
            reinterpret_cast<const std::uint8_t*>(tw_test::read_file(token_path(home)).data()),
            32)),
        first->token);
    auto second = load_or_create_owner_token();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->token, first->token);
}

TEST(OwnerToken, TheAppHomeIsNamedByItsCanonicalPath) {
    tw_test::TempAppHome home;
    fs::path link_data = home.root() / "link-data";
    fs::create_directories(link_data);
    fs::create_directory_symlink(home.path(), link_data / utils::dirs::kAppIdentifier);
    auto id = [&] {
        tw_test::ScopedEnv env;
        env.set("XDG_DATA_HOME", link_data.string());
        return load_or_create_owner_token();
    }();
    ASSERT_TRUE(id) << id.error().chained();
    EXPECT_EQ(id->app_data_dir, fs::canonical(home.path()).string());
    EXPECT_TRUE(fs::exists(token_path(home)));
}

// A file that fails a check is refused, the same way each time, and left as it was.
TEST(OwnerToken, UntrustworthyFilesAreRefusedAndLeftInPlace) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* error;
    };
    const std::string bytes32(32, 'k');
    const std::vector<Case> cases = {
        {"31 bytes", [](const fs::path& p) { tw_test::write_file(p, std::string(31, 'a')); },
         "owner token is not an ordinary 32-byte file"},
        {"33 bytes", [](const fs::path& p) { tw_test::write_file(p, std::string(33, 'a')); },
         "owner token is not an ordinary 32-byte file"},
        {"directory", [](const fs::path& p) { fs::create_directory(p); },
         "owner token is not an ordinary 32-byte file"},
        {"link to a good file",
         [&](const fs::path& p) {
             tw_test::write_file(p.parent_path().parent_path() / "elsewhere", bytes32);
             ::chmod((p.parent_path().parent_path() / "elsewhere").c_str(), 0600);
             fs::create_symlink(p.parent_path().parent_path() / "elsewhere", p);
         },
         "owner token is not an ordinary 32-byte file"},
        {"named pipe", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); },
         "owner token is not an ordinary 32-byte file"},
        {"another user's",
         [&](const fs::path& p) {
             tw_test::write_file(p, bytes32);
             ::chmod(p.c_str(), 0600);
             ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
         },
         "owner token belongs to a different Windows user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tw_test::TempAppHome home;
        c.make(token_path(home));
        struct stat before {};
        ASSERT_EQ(::lstat(token_path(home).c_str(), &before), 0);
        for (int i = 0; i < 2; ++i) {
            auto id = load_or_create_owner_token();
            ASSERT_FALSE(id);
            EXPECT_EQ(id.error().message(), c.error);
        }
        struct stat after {};
        ASSERT_EQ(::lstat(token_path(home).c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_size, before.st_size);
    }
}

// A token file others were let into still proves the user: it loads, and its permissions
// are the user's alone again.
TEST(OwnerToken, WidenedPermissionsAreRestrictedAgain) {
    const std::string bytes32(32, 'k');
    for (const mode_t mode : {0640, 0604, 0666, 0700}) {
        SCOPED_TRACE(mode);
        tw_test::TempAppHome home;
        tw_test::write_file(token_path(home), bytes32);
        ASSERT_EQ(::chmod(token_path(home).c_str(), mode), 0);
        auto id = load_or_create_owner_token();
        ASSERT_TRUE(id) << id.error().chained();
        EXPECT_EQ(id->token, core::owner_identity::hex_token(std::vector<std::uint8_t>(32, 'k')));
        struct stat st {};
        ASSERT_EQ(::stat(token_path(home).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
}

TEST(OwnerSession, SlotStatesAndCopies) {
    core::service::clear_owner_session();
    auto none = core::service::owner_session();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "service owner session is not active");

    auto t1 = core::service::generate_session_token();
    auto t2 = core::service::generate_session_token();
    ASSERT_TRUE(t1 && t2);
    EXPECT_TRUE(std::regex_match(*t1, std::regex("[0-9a-f]{64}")));
    EXPECT_NE(*t1, *t2);

    core::service::store_owner_session({*t1, 7}, {true, true, false});
    auto s = core::service::owner_session();
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, (core::service::OwnerSession{*t1, 7}));
    core::service::store_owner_session({*t2, 8}, {true, true, true});
    auto record = core::service::owner_session_record();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->first, (core::service::OwnerSession{*t2, 8}));
    EXPECT_TRUE(record->second.geo_database_sync);
    core::service::clear_owner_session();
    EXPECT_FALSE(core::service::owner_session());
}

TEST(OwnerSession, CapabilitiesFollowTheProtocolRevision) {
    using core::service::ServiceCapabilities;
    struct Case {
        std::uint16_t epoch, revision;
        ServiceCapabilities caps;
    };
    for (const auto& c : std::vector<Case>{{2, 1, {false, false, false}},
                                           {2, 2, {true, false, false}},
                                           {2, 5, {true, true, false}},
                                           {2, 6, {true, true, true}},
                                           {3, 9, {false, false, false}},
                                           {1, 6, {false, false, false}}}) {
        EXPECT_EQ(core::service::probe_service_capabilities({c.epoch, c.revision}), c.caps)
            << c.epoch << "." << c.revision;
    }
}

TEST(ServiceVerdict, VersionProtocolAndCoreChecksInOrder) {
    using namespace core::runstate;
    using tarnwick_service_ipc::CoreAvailability;
    using tarnwick_service_ipc::ProtocolInfo;
    const std::string head = "Service helper version or protocol mismatch: ";
    const std::string tail =
        ". Choose Reinstall to uninstall the existing service and install the required version";
    const CoreAvailability ready{CoreAvailability::State::Ready, ""};
    struct Case {
        const char* name;
        ServiceProbeReport report;
        int kind;  // 0 compatible, 1 mismatch, 2 core problem
        std::string text;
    };
    const std::vector<Case> cases = {
        {"compatible", {0, "ok", ProtocolInfo{"2.7.7", {2, 6}, 6}, ready}, 0, ""},
        {"revision 5", {0, "ok", ProtocolInfo{"2.7.7", {2, 5}, 6}, ready}, 0, ""},
        {"other build",
         {0, "ok", ProtocolInfo{"2.7.8", {2, 6}, 6}, ready},
         1,
         head +
             "client requires service version 2.7.7 with epoch 2 revision >= 5, service reports "
             "epoch 2 revision 6 (build 2.7.8)" +
             tail},
        {"revision 4",
         {0, "ok", ProtocolInfo{"2.7.7", {2, 4}, 4}, ready},
         1,
         head +
             "client requires service version 2.7.7 with epoch 2 revision >= 5, service reports "
             "epoch 2 revision 4 (build 2.7.7)" +
             tail},
        {"min client 7",
         {0, "ok", ProtocolInfo{"2.7.7", {2, 7}, 7}, ready},
         1,
         head +
             "client requires service version 2.7.7 with epoch 2 revision >= 5, service reports "
             "epoch 2 revision 7 (build 2.7.7)" +
             tail},
        {"no protocol",
         {0, "ok", std::nullopt, ready},
         1,
         head + "service did not report protocol information" + tail},
        {"refused",
         {1005, "bad protocol", ProtocolInfo{"2.7.7", {2, 6}, 6}, ready},
         1,
         head + "protocol query returned code 1005 (bad protocol) while expecting epoch 2" + tail},
        {"core rejected",
         {0, "ok", ProtocolInfo{"2.7.7", {2, 6}, 6},
          CoreAvailability{CoreAvailability::State::Rejected, "unsigned"}},
         2,
         "approved core was rejected: unsigned"},
        {"core missing",
         {0, "ok", ProtocolInfo{"2.7.7", {2, 6}, 6},
          CoreAvailability{CoreAvailability::State::Missing, ""}},
         2,
         "the selected approved core is missing or does not match; reinstall the service to "
         "repair it"},
        {"core not listed",
         {0, "ok", ProtocolInfo{"2.7.7", {2, 6}, 6}, std::nullopt},
         2,
         "the selected approved core is missing or does not match; reinstall the service to "
         "repair it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto v = service_version_mismatch_text(c.report);
        ASSERT_EQ(static_cast<int>(v.index()), c.kind);
        if (auto* m = std::get_if<Mismatch>(&v)) {
            EXPECT_EQ(m->text, c.text);
        }
        if (auto* p = std::get_if<CoreProblem>(&v)) {
            EXPECT_EQ(p->text, c.text);
        }
    }
}

// The application's places come from its environment, read anew each time, and its own
// lock lies in the app home when the runtime directory is not this user's.
TEST(ServicePlaces, TheEnvironmentsWithTheAppHomesRunDirectory) {
    tw_test::TempAppHome home;
    auto places = core::service::service_places();
    EXPECT_EQ(places.service_socket, (home.root() / "svc.sock").string());
    EXPECT_EQ(places.registry, (home.root() / "registry.json").string());
    EXPECT_EQ(places.coordination, (home.root() / "coord").string());
    EXPECT_EQ(places.own_fallback, (home.path() / "run").string());
    ASSERT_TRUE(places.processes);
    {
        tw_test::ScopedEnv env;
        env.set("TARNWICK_SERVICE_SOCKET", (home.root() / "other.sock").string());
        EXPECT_EQ(core::service::service_places().service_socket,
                  (home.root() / "other.sock").string());
    }
    EXPECT_EQ(core::service::service_places().service_socket, (home.root() / "svc.sock").string());
}

TEST(ServiceRegistration, StatusReasonsFromTheRegistry) {
    namespace scm = tarnwick_service_ipc::scm;
    tw_test::TempAppHome home;  // points the registry into its root
    const scm::Registry registry((home.root() / "registry.json").string());
    auto reg = [&registry](std::uint32_t state, bool auto_start, std::uint32_t exit_code) {
        scm::ServiceRecord r;
        r.state = state;
        r.auto_start = auto_start;
        r.exit_code = exit_code;
        r.account = "LocalSystem";
        ASSERT_TRUE(registry.register_service(tarnwick_service_ipc::kServiceName, r));
    };
    auto status = core::runstate::env::query_service_status;

    auto none = status();
    ASSERT_TRUE(none);
    EXPECT_EQ(none->value_or(""), "the Windows service is not running");
    EXPECT_EQ(core::runstate::env::service_registered().value_or(true), false);

    struct Case {
        std::uint32_t state;
        bool auto_start;
        std::uint32_t exit_code;
        std::optional<std::string> reason;
    };
    for (const auto& c : std::vector<Case>{
             {1, true, 1077, std::nullopt},
             {1, true, 0, "the Windows service is not running"},
             {1, false, 0, "the Windows service is stopped and no longer starts with Windows"},
             {4, false, 0, std::nullopt},
             {7, true, 0, std::nullopt},
             {2, true, 0, std::nullopt}}) {
        reg(c.state, c.auto_start, c.exit_code);
        auto r = status();
        ASSERT_TRUE(r) << r.error().chained();
        EXPECT_EQ(*r, c.reason) << c.state << " " << c.auto_start << " " << c.exit_code;
    }
    EXPECT_EQ(core::runstate::env::service_registered().value_or(false), true);
    reg(9, true, 0);
    auto bad = status();
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "failed to query Windows service status");
}

}  // namespace

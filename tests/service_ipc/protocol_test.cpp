#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "service_ipc/places.hpp"
#include "service_ipc/protocol.hpp"

namespace {

using namespace tarnwick_service_ipc;

TEST(ProtocolHeader, AppendedAfterExistingHeadersNeverMerged) {
    ServiceRequest r{Method::Put, "/writer", {{"A", "1"}, {"B", "2"}}, std::nullopt, std::nullopt};
    r = add_protocol_header(std::move(r));
    ASSERT_EQ(r.headers.size(), 3u);
    EXPECT_EQ(r.headers[0].first, "A");
    EXPECT_EQ(r.headers[1].first, "B");
    EXPECT_EQ(r.headers[2],
              (std::pair<std::string, std::string>{"X-Tarnwick-Service-Protocol", "2.6"}));
    r = add_protocol_header(std::move(r));
    EXPECT_EQ(r.headers.size(), 4u);
}

TEST(ProtocolHeader, PeerProofIsNinetyNinePrintableCharacters) {
    EXPECT_EQ(kPeerProof.size(), 99u);
    for (char c : kPeerProof) EXPECT_TRUE(c >= 0x21 && c <= 0x7e) << int(c);
}

TEST(ScopeId, NumbersAreDecimalTextsAreSha256) {
    EXPECT_EQ(scope_id(std::uint32_t{0}), "0");
    EXPECT_EQ(scope_id(std::uint32_t{4294967295u}), "4294967295");
    EXPECT_EQ(scope_id(std::string()),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(scope_id(std::string("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_NE(scope_id(std::string("S-1-5-21-A")), scope_id(std::string("s-1-5-21-a")));
    // Digits as text are hashed, not copied.
    EXPECT_EQ(scope_id(std::string("1000")).size(), 64u);
}

TEST(CorePipeName, CarriesTheDigestNeverTheIdentity) {
    std::string sid = uid_identity_text(1000);
    EXPECT_EQ(sid, "uid-1000");
    auto name = core_pipe_name(sid);
    EXPECT_EQ(name, R"(\\.\pipe\pelmar-mihomo-production-)" + scope_id(sid));
    EXPECT_EQ(name.find(sid), std::string::npos);
    EXPECT_EQ(core_pipe_name(std::uint32_t{7}), R"(\\.\pipe\pelmar-mihomo-production-7)");
}

TEST(PipeSockets, HashedShortNamesInTheUsersDirectory) {
    setenv("TARNWICK_PIPE_DIR", "/tmp/tw-pipes", 1);
    auto service = pipe_socket_path(kServicePipeName, 1000);
    EXPECT_EQ(service,
              "/tmp/tw-pipes/" + scope_id(std::string(kServicePipeName)).substr(0, 24) + ".sock");
    auto core = pipe_socket_path(core_pipe_name(uid_identity_text(1000)), 1000);
    EXPECT_LT(core.size(), 108u);  // sun_path
    EXPECT_NE(core, pipe_socket_path(core_pipe_name(uid_identity_text(1001)), 1000));
    unsetenv("TARNWICK_PIPE_DIR");
    EXPECT_EQ(pipe_directory(::getuid() + 1), fmt::format("/tmp/tarnwick-{}", ::getuid() + 1));
}

// The environment a harness sets names the places; an empty or malformed value is none.
TEST(Places, TheEnvironmentsOverTheDefaults) {
    constexpr const char* kNames[] = {"TARNWICK_SERVICE_SOCKET", "TARNWICK_SERVICE_REGISTRY",
                                      "TARNWICK_COORDINATION_DIR", "TARNWICK_PROCESS_SCOPE"};
    std::vector<std::optional<std::string>> saved;
    for (const char* n : kNames) {
        const char* v = std::getenv(n);
        saved.push_back(v != nullptr ? std::optional<std::string>(v) : std::nullopt);
        ::setenv(n, "", 1);
    }
    auto empty = places_from_environment();
    EXPECT_EQ(empty.service_socket, kDefaultServiceSocket);
    EXPECT_EQ(empty.registry, kDefaultRegistry);
    EXPECT_FALSE(empty.coordination);
    EXPECT_FALSE(empty.processes);
    EXPECT_EQ(&empty.process_source(), &scm::proc_process_source());

    ::setenv("TARNWICK_SERVICE_SOCKET", "/t/svc.sock", 1);
    ::setenv("TARNWICK_SERVICE_REGISTRY", "/t/registry.json", 1);
    ::setenv("TARNWICK_COORDINATION_DIR", "/t/coord", 1);
    for (const char* bad : {"12x", "0", "-4", "x"}) {
        ::setenv("TARNWICK_PROCESS_SCOPE", bad, 1);
        EXPECT_FALSE(places_from_environment().processes) << bad;
    }
    // This test starts no process: below it, a core check sees nothing.
    ::setenv("TARNWICK_PROCESS_SCOPE", std::to_string(::getpid()).c_str(), 1);
    auto given = places_from_environment();
    EXPECT_EQ(given.service_socket, "/t/svc.sock");
    EXPECT_EQ(given.registry, "/t/registry.json");
    EXPECT_EQ(given.coordination, "/t/coord");
    ASSERT_TRUE(given.processes);
    auto walk = given.process_source().snapshot();
    ASSERT_TRUE(walk);
    auto first = (*walk)->next();
    ASSERT_TRUE(first);
    EXPECT_FALSE(*first);

    for (std::size_t i = 0; i < saved.size(); ++i) {
        if (saved[i])
            ::setenv(kNames[i], saved[i]->c_str(), 1);
        else
            ::unsetenv(kNames[i]);
    }
}

}  // namespace

#include "service_ipc/client.hpp"

namespace {

TEST(IpcSettings, DefaultsUntilStartUpStoresItsOwn) {
    using tarnwick_service_ipc::client::IpcConfig;
    EXPECT_EQ(tarnwick_service_ipc::client::to_debug(IpcConfig{}),
              "IpcConfig { default_timeout: 50ms, max_retries: 8, retry_delay: 150ms }");
    EXPECT_EQ(
        tarnwick_service_ipc::client::to_debug(tarnwick_service_ipc::client::startup_ipc_config()),
        "IpcConfig { default_timeout: 1000ms, max_retries: 20, retry_delay: 500ms }");
}

TEST(Routes, MethodsAndOwnAttemptLimits) {
    using namespace tarnwick_service_ipc;
    using client::Route;
    struct Case {
        Route route;
        const char* path;
        Method method;
        std::optional<long> limit_ms;
    };
    for (auto c : {Case{Route::Version, "/version", Method::Get, std::nullopt},
                   Case{Route::Installation, "/installation", Method::Get, 30000},
                   Case{Route::Start, "/ruruv/start", Method::Post, 30000},
                   Case{Route::Stop, "/ruruv/stop", Method::Delete, 30000},
                   Case{Route::StageRuntime, "/ruruv/stage-runtime", Method::Put, 30000},
                   Case{Route::RuntimeFile, "/ruruv/runtime-file", Method::Get, 15000},
                   Case{Route::SystemProxy, "/system-proxy", Method::Put, std::nullopt},
                   Case{Route::Writer, "/writer", Method::Put, std::nullopt},
                   Case{Route::Magic, "/magic", Method::Get, std::nullopt}}) {
        EXPECT_EQ(client::route_path(c.route), c.path);
        EXPECT_EQ(client::route_method(c.route), c.method) << c.path;
        auto limit = client::route_timeout(c.route);
        EXPECT_EQ(limit ? std::optional<long>(limit->count()) : std::nullopt, c.limit_ms) << c.path;
    }
}

}  // namespace

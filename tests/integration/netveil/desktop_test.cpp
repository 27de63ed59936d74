// The real desktop stores: GSettings through GIO's key-file store in a private
// XDG_CONFIG_HOME, read back by `gsettings` in a process of its own, and kioslaverc.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "netveil/windows.hpp"
#include "support/forked_child.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace windows = netveil::windows;

// Set before anything asks GIO for settings; the whole program shares the directory.
class DesktopEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        dir_.emplace();
        ::setenv("XDG_CONFIG_HOME", dir_->path().c_str(), 1);
        ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
        ::unsetenv("XDG_CURRENT_DESKTOP");
        ::unsetenv("KDE_FULL_SESSION");
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    void TearDown() override { dir_.reset(); }
    static std::optional<tw_test::ScratchDir> dir_;
};
std::optional<tw_test::ScratchDir> DesktopEnvironment::dir_;
[[maybe_unused]] auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);

// What another process sees.
std::string gsettings(const std::string& args) {
    std::string out;
    FILE* p = ::popen(("gsettings " + args + " 2>&1").c_str(), "r");
    if (p == nullptr) return "popen failed";
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}
std::string proxy_key(const std::string& key) {
    return gsettings("get org.gnome.system.proxy " + key);
}

class GSettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        backend_ = windows::gsettings_backend();
        ASSERT_TRUE(backend_) << "the schema org.gnome.system.proxy is not installed "
                                 "(Debian: gsettings-desktop-schemas)";
        gsettings("reset-recursively org.gnome.system.proxy");
    }
    std::shared_ptr<windows::Backend> backend_;
};

TEST_F(GSettingsTest, AFixedProxyIsWrittenForEveryProtocolWithTheBypassAsIgnoreHosts) {
    const netveil::Zuzudodu z{"127.0.0.1", "localhost;192.168.*,*.lan;<local>", 7897, true};
    ASSERT_TRUE(backend_->set_system_proxy(z));
    EXPECT_EQ(proxy_key("mode"), "'manual'");
    for (const std::string proto : {"http", "https", "socks"}) {
        EXPECT_EQ(gsettings("get org.gnome.system.proxy." + proto + " host"), "'127.0.0.1'");
        EXPECT_EQ(gsettings("get org.gnome.system.proxy." + proto + " port"), "7897");
    }
    EXPECT_EQ(proxy_key("ignore-hosts"),
              "['localhost', '192.168.*', '*.lan', '127.0.0.0/8', '::1']");

    auto back = backend_->get_system_proxy();
    ASSERT_TRUE(back) << back.error().chained();
    EXPECT_EQ(*back, (netveil::Zuzudodu{"127.0.0.1", "localhost,192.168.*,*.lan,127.0.0.0/8,::1",
                                        7897, true}));
}

TEST_F(GSettingsTest, PacModeSetsAutoWithTheUrlAndLeavesTheServersAlone) {
    ASSERT_TRUE(backend_->set_system_proxy({"127.0.0.1", "", 7897, true}));
    ASSERT_TRUE(backend_->set_auto_proxy("http://127.0.0.1:33331/commands/pac"));
    EXPECT_EQ(proxy_key("mode"), "'auto'");
    EXPECT_EQ(proxy_key("autoconfig-url"), "'http://127.0.0.1:33331/commands/pac'");
    EXPECT_EQ(gsettings("get org.gnome.system.proxy.http port"), "7897");
    auto pac = backend_->get_auto_proxy();
    ASSERT_TRUE(pac);
    EXPECT_EQ(*pac, (netveil::Autoproxy{"http://127.0.0.1:33331/commands/pac", true}));
}

TEST_F(GSettingsTest, ResetChangesOnlyTheMode) {
    ASSERT_TRUE(backend_->set_system_proxy({"127.0.0.1", "a.example", 7897, true}));
    ASSERT_TRUE(backend_->reset_proxy());
    EXPECT_EQ(proxy_key("mode"), "'none'");
    EXPECT_EQ(gsettings("get org.gnome.system.proxy.http host"), "'127.0.0.1'");
    auto back = backend_->get_system_proxy();
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->enable);
    auto pac = backend_->get_auto_proxy();
    ASSERT_TRUE(pac);
    EXPECT_FALSE(pac->enable);
}

TEST_F(GSettingsTest, AChangeByAnotherProcessIsSeenByTheNextRead) {
    ASSERT_TRUE(backend_->set_system_proxy({"127.0.0.1", "", 7897, true}));
    gsettings("set org.gnome.system.proxy.http host 10.1.2.3");
    gsettings("set org.gnome.system.proxy mode none");
    auto back = backend_->get_system_proxy();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->host, "10.1.2.3");
    EXPECT_FALSE(back->enable);
}

void check_a_write_without_a_bus() {
    auto backend = windows::gsettings_backend();
    ASSERT_TRUE(backend) << "GIO's dconf store is not installed (Debian: "
                            "dconf-gsettings-backend)";
    auto on = backend->set_system_proxy({"127.0.0.1", "", 7897, true});
    ASSERT_FALSE(on) << "a write nobody kept reads as done";
    const netveil::Error* kind = netveil::find_error(on.error());
    ASSERT_NE(kind, nullptr) << on.error().chained();
    EXPECT_EQ(kind->kind, netveil::ErrorKind::SystemCall);
    EXPECT_TRUE(on.error().message().starts_with(
        "the desktop did not keep the change of org.gnome.system.proxy (the key \"host\" reads "
        "as before): there is no session bus to reach the settings service on ("))
        << on.error().message();
    auto back = backend->get_system_proxy();
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->enable);

    EXPECT_FALSE(backend->set_auto_proxy("http://127.0.0.1:1/commands/pac"));
    auto pac = backend->get_auto_proxy();
    ASSERT_TRUE(pac);
    EXPECT_FALSE(pac->enable);
    // Off is what the store holds already: nothing to keep, nothing lost.
    EXPECT_TRUE(backend->reset_proxy());
}

// dconf commits over the session bus; without one the change is dropped after the write
// returned, and the failure names the missing bus. In a child of its own for each: GIO
// picks its store once per process.
TEST(GSettingsWithoutASessionBus, AWriteTheStoreDoesNotKeepFailsAndTheSettingStaysAsItWas) {
    tw_test::ScratchDir dir;
    std::filesystem::create_directories(dir.path() / "run");
    // No address at all (and no display to start a bus for), and one where nothing listens.
    const std::string nobody = "unix:path=" + (dir.path() / "run" / "nobus").string();
    for (const std::string& address : {std::string(), nobody})
        tw_test::expect_child_passes([&] {
            SCOPED_TRACE(address);
            ::setenv("GSETTINGS_BACKEND", "dconf", 1);
            ::setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
            ::setenv("XDG_RUNTIME_DIR", (dir.path() / "run").c_str(), 1);
            if (address.empty())
                ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
            else
                ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
            ::unsetenv("DISPLAY");
            check_a_write_without_a_bus();
        });
}

TEST(KdeSettings, TheProxyGroupIsWrittenAtomicallyAndTheRestOfTheFileKept) {
    tw_test::ScratchDir dir;
    {
        std::ofstream f(dir.path() / "kioslaverc");
        f << "[Cookie Policy]\nCookieGlobalAdvice=Accept\n\n[Proxy Settings]\nProxyType=0\n"
             "AuthMode=0\n";
    }
    auto kde = windows::kde_backend(dir.path(), false);
    ASSERT_TRUE(kde->set_system_proxy({"127.0.0.1", "localhost;<local>", 7897, true}));
    EXPECT_EQ(tw_test::read_file(dir.path() / "kioslaverc"),
              "[Cookie Policy]\nCookieGlobalAdvice=Accept\n\n[Proxy Settings]\nProxyType=1\n"
              "AuthMode=0\nhttpProxy=http://127.0.0.1 7897\nhttpsProxy=http://127.0.0.1 7897\n"
              "socksProxy=socks://127.0.0.1 7897\nNoProxyFor=localhost,127.0.0.0/8,::1\n");
    auto back = kde->get_system_proxy();
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, (netveil::Zuzudodu{"127.0.0.1", "localhost,127.0.0.0/8,::1", 7897, true}));

    ASSERT_TRUE(kde->set_auto_proxy("http://127.0.0.1:1/commands/pac"));
    auto pac = kde->get_auto_proxy();
    ASSERT_TRUE(pac);
    EXPECT_EQ(*pac, (netveil::Autoproxy{"http://127.0.0.1:1/commands/pac", true}));
    ASSERT_TRUE(kde->reset_proxy());
    const auto text = tw_test::read_file(dir.path() / "kioslaverc");
    EXPECT_NE(text.find("ProxyType=0\n"), std::string::npos);
    EXPECT_NE(text.find("Proxy Config Script=http://127.0.0.1:1/commands/pac\n"),
              std::string::npos);
    EXPECT_EQ(tw_test::list_names(dir.path()), (std::vector<std::string>{"kioslaverc"}))
        << "no temporary file is left behind";
}

TEST(KdeSettings, AFileThatCannotBeReplacedFailsAsARefusedCall) {
    tw_test::ScratchDir dir;
    auto kde = windows::kde_backend(dir.path() / "missing" / "deeper", false);
    // A directory in the file's place cannot be replaced by a rename.
    std::filesystem::create_directories(dir.path() / "missing" / "deeper" / "kioslaverc");
    auto st = kde->reset_proxy();
    ASSERT_FALSE(st);
    const auto* e = netveil::find_error(st.error());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind, netveil::ErrorKind::SystemCall) << st.error().chained();
}

TEST(Desktops, WritesGoToEveryStoreAndAFailureAfterTheFirstIsAPartWrite) {
    tw_test::ScratchDir dir;
    auto kde = windows::kde_backend(dir.path(), false);
    auto blocked_dir = dir.path() / "blocked";
    std::filesystem::create_directories(blocked_dir / "kioslaverc");
    auto blocked = windows::kde_backend(blocked_dir, false);
    auto both = windows::combined_backend({kde, blocked});
    auto st = both->set_system_proxy({"127.0.0.1", "", 7897, true});
    ASSERT_FALSE(st);
    EXPECT_TRUE(netveil::partly_written(st.error()));
    auto first = kde->get_system_proxy();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->enable) << "the first store was written";

    auto none = windows::absent_backend();
    EXPECT_TRUE(none->reset_proxy()) << "nothing can be on where nothing keeps a proxy";
    auto refused = none->set_auto_proxy("http://x/pac");
    ASSERT_FALSE(refused);
    EXPECT_EQ(netveil::find_error(refused.error())->kind, netveil::ErrorKind::NotSupport);
}

}  // namespace

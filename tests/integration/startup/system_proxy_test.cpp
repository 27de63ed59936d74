// Turning the system proxy on in an application that has no session bus to reach the
// desktop's settings store on: the page is told that cause, not a lack of privilege.
#include "sequence_fixture.hpp"

namespace startup_test {
namespace {

TEST_F(SequenceTest, WithoutASessionBusTurningTheSystemProxyOnNamesTheMissingBus) {
    install(true);
    const fs::path url_file = scratch_.path() / "bridge-url";
    // GIO's dconf store takes its changes over the session bus; this address leads nowhere.
    AppProcess app(
        data(), {},
        {{"XDG_RUNTIME_DIR", (scratch_.path() / "run").string()},
         {"TARNWICK_BRIDGE_URL_FILE", url_file.string()},
         {"GSETTINGS_BACKEND", "dconf"},
         {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (scratch_.path() / "no-bus").string()}});
    ASSERT_TRUE(app.wait_for_output("Core running mode changed: NotRunning -> Sidecar", kStartTime))
        << app.output() << app.errors();
    ASSERT_TRUE(app.wait_for_output("bridge http://", kStartTime)) << app.errors();
    auto page = page_of(url_file);

    const auto on =
        page->invoke("patch_pelmar_config", {{"payload", {{"enable_system_proxy", true}}}});
    ASSERT_EQ(on.value("ok", true), false) << on.dump();
    EXPECT_EQ(on["error"]["code"], "ZUZUDODU_SYSTEM_CALL_FAILED") << on.dump();
    const std::string detail = on["error"]["detail"];
    EXPECT_NE(detail.find("the desktop's proxy settings could not be written: "), std::string::npos)
        << detail;
    EXPECT_NE(detail.find("there is no session bus to reach the settings service on"),
              std::string::npos)
        << detail;

    // The pending failure the page shows carries the same cause.
    const auto pending = page->invoke("get_pending_failures");
    ASSERT_EQ(pending.value("ok", false), true) << pending.dump();
    ASSERT_EQ(pending["value"].size(), 1u) << pending.dump();
    EXPECT_EQ(pending["value"][0]["code"], "ZUZUDODU_SYSTEM_CALL_FAILED");
    EXPECT_EQ(pending["value"][0]["detail"], detail);
    EXPECT_EQ(pending["value"][0]["operation"], "systemProxyEnable");
    page->close();
}

}  // namespace
}  // namespace startup_test

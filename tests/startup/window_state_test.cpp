// Window states kept in window_state.json.
#include <gtest/gtest.h>

#include "shell/plugins/window_state.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using shell::WindowGeometry;

class FakeWindow : public shell::Window {
  public:
    explicit FakeWindow(std::string label) : label_(std::move(label)) {}
    const std::string& label() const override { return label_; }
    void show() override {}
    void hide() override {}
    void set_focus() override {}
    void close() override {}
    bool is_visible() const override { return true; }
    void* native_webview() const override { return nullptr; }
    std::optional<WindowGeometry> geometry() const override { return current; }
    void apply_geometry(const WindowGeometry& g) override { applied = g; }

    std::optional<WindowGeometry> current;
    std::optional<WindowGeometry> applied;

  private:
    std::string label_;
};

TEST(WindowState, AClosedWindowsStateComesBackForTheNextWindowOfItsLabel) {
    tw_test::TempAppHome home;
    const fs::path file = home.path() / "window_state.json";
    WindowGeometry g{10, 20, 1000, 700, true, false, false, true};
    {
        shell::plugins::WindowStateStore store(file);
        FakeWindow main("main");
        main.current = g;
        ASSERT_TRUE(store.save(main));
        FakeWindow splash("update-splash");
        splash.current = WindowGeometry{1, 2, 300, 200};
        ASSERT_TRUE(store.save(splash));
    }
    EXPECT_TRUE(fs::exists(file));
    // A later start reads the file.
    shell::plugins::WindowStateStore later(file);
    FakeWindow again("main");
    later.restore(again);
    ASSERT_TRUE(again.applied);
    EXPECT_EQ(*again.applied, g);
    FakeWindow other("other");
    later.restore(other);
    EXPECT_FALSE(other.applied);
}

TEST(WindowState, AnUnreadableFileMeansNoStates) {
    tw_test::TempAppHome home;
    for (const char* text : {"", "not json", "[1,2]", "{\"main\": 3}"}) {
        home.write("window_state.json", text);
        EXPECT_TRUE(shell::plugins::read_window_states(home.path() / "window_state.json").empty())
            << text;
    }
    // A window that cannot tell its state leaves the file alone.
    shell::plugins::WindowStateStore store(home.path() / "window_state.json");
    FakeWindow blind("main");
    ASSERT_TRUE(store.save(blind));
    EXPECT_EQ(home.read("window_state.json"), "{\"main\": 3}");
}

}  // namespace

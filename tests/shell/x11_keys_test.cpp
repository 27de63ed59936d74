// Matching the display's key events to the grabbed keys: a release reaches the grab whose
// key went down, whatever modifiers are still held by then.
#include <gtest/gtest.h>

#include <X11/X.h>

#include <string>
#include <vector>

#include "shell/x11_keys.hpp"

namespace {

constexpr unsigned kG = 42;
constexpr unsigned kD = 40;
constexpr unsigned kCtrlShift = ControlMask | ShiftMask;

struct Event {
    bool press;
    unsigned code;
    unsigned state;  // the modifiers held as X reports them
};

class KeyGrabsTest : public ::testing::Test {
  protected:
    void grab(unsigned code, unsigned modifiers, std::string name) {
        keys_.add(code, modifiers, [this, name](bool pressed) {
            heard_.push_back(name + (pressed ? " down" : " up"));
        });
    }
    // What the handlers heard; each event not taken is written as "-".
    std::vector<std::string> play(const std::vector<Event>& events) {
        heard_.clear();
        for (const Event& e : events) {
            auto on_key = keys_.match(e.press, e.code, e.state);
            if (on_key)
                on_key(e.press);
            else
                heard_.emplace_back("-");
        }
        return heard_;
    }

    shell::x11::KeyGrabs keys_;
    std::vector<std::string> heard_;
};

TEST_F(KeyGrabsTest, AReleaseMatchesTheKeyThatWentDownWhateverModifiersAreLeft) {
    grab(kG, kCtrlShift, "G");
    struct Case {
        const char* order;
        std::vector<Event> events;
        std::vector<std::string> heard;
    };
    const std::vector<Case> cases = {
        {"modifiers released last",
         {{true, kG, kCtrlShift}, {false, kG, kCtrlShift}},
         {"G down", "G up"}},
        {"modifiers released first",
         {{true, kG, kCtrlShift}, {false, kG, 0}, {true, kG, kCtrlShift}, {false, kG, 0}},
         {"G down", "G up", "G down", "G up"}},
        {"one modifier released before the key",
         {{true, kG, kCtrlShift}, {false, kG, ControlMask}},
         {"G down", "G up"}},
        // Auto-repeat sends release and press pairs while the key is held.
        {"held key repeating",
         {{true, kG, kCtrlShift}, {false, kG, kCtrlShift}, {true, kG, kCtrlShift}, {false, kG, 0}},
         {"G down", "G up", "G down", "G up"}},
        {"lock keys on",
         {{true, kG, kCtrlShift | LockMask | Mod2Mask}, {false, kG, Mod2Mask}},
         {"G down", "G up"}},
        {"other modifiers are another key",
         {{true, kG, ControlMask}, {false, kG, ControlMask}},
         {"-", "-"}},
        {"a release without its press is not ours", {{false, kG, kCtrlShift}}, {"-"}},
        {"a release is taken once",
         {{true, kG, kCtrlShift}, {false, kG, 0}, {false, kG, 0}},
         {"G down", "G up", "-"}},
    };
    for (const auto& c : cases) EXPECT_EQ(play(c.events), c.heard) << c.order;
}

TEST_F(KeyGrabsTest, TwoGrabsOfOneKeyAndAGrabReleasedWhileItsKeyIsDown) {
    grab(kG, kCtrlShift, "CS+G");
    grab(kG, ControlMask, "C+G");
    grab(kD, ControlMask, "C+D");
    // The release goes to the grab of the press, not to the one the modifiers left name.
    EXPECT_EQ(play({{true, kG, kCtrlShift}, {false, kG, ControlMask}}),
              (std::vector<std::string>{"CS+G down", "CS+G up"}));
    EXPECT_EQ(
        play({{true, kG, ControlMask}, {true, kD, ControlMask}, {false, kG, 0}, {false, kD, 0}}),
        (std::vector<std::string>{"C+G down", "C+D down", "C+G up", "C+D up"}));

    // Released while down: its release is nobody's, and a new grab of it starts clean.
    EXPECT_EQ(play({{true, kG, ControlMask}}), (std::vector<std::string>{"C+G down"}));
    EXPECT_TRUE(keys_.remove(kG, ControlMask));
    EXPECT_FALSE(keys_.remove(kG, ControlMask));
    EXPECT_EQ(play({{false, kG, 0}}), (std::vector<std::string>{"-"}));
    grab(kG, ControlMask, "C+G again");
    EXPECT_EQ(play({{false, kG, 0}, {true, kG, ControlMask}, {false, kG, 0}}),
              (std::vector<std::string>{"-", "C+G again down", "C+G again up"}));
}

}  // namespace

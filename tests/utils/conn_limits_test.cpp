#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "base/clock.hpp"
#include "utils/conn_limits.hpp"

namespace {

using namespace std::chrono_literals;

// A table of two with the connections it admitted and which of them it closed.
struct TableOfTwo {
    base::ManualClock clock;
    base::ScopedTimeSource scoped{clock};
    std::shared_ptr<utils::conn::ConnectionTable> table =
        std::make_shared<utils::conn::ConnectionTable>(utils::conn::Limits{2, 10s, 10s, 1s});
    std::vector<bool> closed;
    std::vector<std::shared_ptr<utils::conn::Entry>> entries;

    // False when the newcomer was refused.
    bool admit() {
        const std::size_t n = closed.size();
        closed.push_back(false);
        auto e = table->admit([this, n] { closed[n] = true; });
        entries.push_back(e);
        return e != nullptr;
    }
};

// Connections are served on several threads: a newcomer may arrive before the task of the
// one admitted just before it has run at all.
TEST(ConnectionTable, AConnectionWaitsForItsRequestFromItsAdmission) {
    TableOfTwo t;
    ASSERT_TRUE(t.admit());
    ASSERT_TRUE(t.admit());
    // Neither has been told anything yet: the oldest makes room.
    ASSERT_TRUE(t.admit());
    EXPECT_EQ(t.closed, (std::vector<bool>{true, false, false}));

    // Connections at work are never closed to make room.
    t.entries[1]->busy();
    t.entries[2]->await_write();
    EXPECT_FALSE(t.admit());
    EXPECT_EQ(t.closed, (std::vector<bool>{true, false, false, false}));
}

TEST(ConnectionTable, AConnectionThatNeverSendsItsRequestIsClosedAtTheRequestLimit) {
    TableOfTwo t;
    ASSERT_TRUE(t.admit());
    t.clock.advance(9s);
    t.table->sweep();
    EXPECT_FALSE(t.closed[0]);
    t.clock.advance(1s);
    t.table->sweep();
    EXPECT_TRUE(t.closed[0]);
}

}  // namespace

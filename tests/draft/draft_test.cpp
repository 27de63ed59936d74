#include "draft/draft.hpp"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>

namespace asio = boost::asio;

namespace {

struct Rec {
    static constexpr std::string_view kTypeName = "app_lib::config::pelmar::IPelmar";
    int a = 0;
    std::vector<int> items;
};
struct Other {
    static constexpr std::string_view kTypeName = "app_lib::config::runtime::IRuntime";
    std::string text;
};

TEST(Draft, SnapshotsStayStableAndEditsAccumulateUntilApply) {
    draft::Draft<Rec> d(Rec{1, {}});
    auto before = d.committed();

    d.apply();  // no draft: nothing changes
    EXPECT_EQ(d.committed(), before);
    d.discard();
    EXPECT_EQ(d.committed(), before);

    d.edit_draft([](Rec& r) { r.a = 2; });
    d.edit_draft([](Rec& r) { r.items.push_back(7); });
    EXPECT_EQ(d.committed()->a, 1);
    EXPECT_EQ(d.latest()->a, 2);
    EXPECT_EQ(d.latest()->items, std::vector<int>{7});

    d.apply();
    EXPECT_EQ(d.committed()->a, 2);
    EXPECT_EQ(before->a, 1) << "an old snapshot must never change";
    EXPECT_FALSE(d.has_draft());
}

TEST(Draft, DiscardDropsPendingDraftAndLatestFallsBack) {
    draft::Draft<Rec> d(Rec{1, {}});
    d.edit_draft([](Rec& r) { r.a = 5; });
    d.discard();
    EXPECT_EQ(d.latest()->a, 1);
    EXPECT_EQ(d.latest(), d.committed());
}

TEST(Draft, CopiesOnlyWhenTheValueIsShared) {
    draft::Draft<Rec> d(Rec{1, {}});
    const Rec* committed_addr = d.committed().get();
    d.edit_draft([](Rec& r) { r.a = 2; });
    const Rec* first = d.latest().get();
    EXPECT_NE(first, committed_addr) << "first edit copies the committed value";

    d.edit_draft([](Rec& r) { r.a = 3; });
    EXPECT_EQ(d.latest().get(), first) << "an unshared draft is edited in place";

    auto held = d.latest();  // a reader holds the draft now
    d.edit_draft([](Rec& r) { r.a = 4; });
    EXPECT_NE(d.latest().get(), held.get());
    EXPECT_EQ(held->a, 3);

    d.apply();
    EXPECT_EQ(d.committed()->a, 4);
}

TEST(Draft, EditReturnsTheEditResult) {
    draft::Draft<Rec> d(Rec{});
    int r = d.edit_draft([](Rec& rec) {
        rec.a = 9;
        return 42;
    });
    EXPECT_EQ(r, 42);
}

// A snapshot must never change under its reader, whatever the writer does meanwhile.
TEST(Draft, SnapshotsStayConsistentWhileAWriterEdits) {
    draft::Draft<Rec> d(Rec{});
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            while (!stop.load()) {
                auto a = d.latest();
                auto b = d.committed();
                std::size_t na = a->items.size(), nb = b->items.size();
                if (static_cast<int>(na) != a->a || static_cast<int>(nb) != b->a) ++torn;
                std::this_thread::yield();
                if (a->items.size() != na || b->items.size() != nb) ++torn;
            }
        });
    for (int i = 0; i < 20000; ++i) {
        d.edit_draft([](Rec& r) {
            r.items.push_back(r.a);
            ++r.a;
        });
        if (i % 3 == 0) d.apply();
    }
    stop = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(torn.load(), 0);
    d.apply();
    EXPECT_EQ(d.committed()->a, 20000);
}

TEST(DraftEditSet, BusyLayerRefusesAndReleasesWhatItTook) {
    draft::Draft<Rec> pelmar(Rec{});
    draft::Draft<Other> runtime(Other{});

    auto holder = draft::begin_all({runtime.layer()});
    ASSERT_TRUE(holder);

    auto refused = draft::begin_all({pelmar.layer(), runtime.layer()});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().layer, "app_lib::config::runtime::IRuntime");
    EXPECT_EQ(refused.error().message(),
              "configuration layer app_lib::config::runtime::IRuntime is being changed elsewhere");
    EXPECT_FALSE(pelmar.layer().busy()) << "layers claimed by the refused call are released";
    EXPECT_TRUE(runtime.layer().busy());
}

TEST(DraftEditSet, SameRecordTwiceFailsAndLeavesItReleased) {
    draft::Draft<Rec> d(Rec{});
    auto refused = draft::begin_all({d.layer(), d.layer()});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().layer, "app_lib::config::pelmar::IPelmar");
    EXPECT_FALSE(d.layer().busy());
}

TEST(DraftEditSet, DropDiscardsAndCommitApplies) {
    draft::Draft<Rec> pelmar(Rec{1, {}});
    draft::Draft<Other> runtime(Other{"old"});
    {
        auto set = draft::begin_all({pelmar.layer(), runtime.layer()});
        ASSERT_TRUE(set);
        pelmar.edit_draft([](Rec& r) { r.a = 2; });
        runtime.edit_draft([](Other& o) { o.text = "new"; });
    }
    EXPECT_FALSE(pelmar.has_draft());
    EXPECT_FALSE(runtime.has_draft());
    EXPECT_FALSE(pelmar.layer().busy());
    EXPECT_FALSE(runtime.layer().busy());
    EXPECT_EQ(pelmar.committed()->a, 1);

    auto set = draft::begin_all({pelmar.layer(), runtime.layer()});
    ASSERT_TRUE(set);
    pelmar.edit_draft([](Rec& r) { r.a = 2; });
    runtime.edit_draft([](Other& o) { o.text = "new"; });
    draft::commit_all(std::move(*set));
    EXPECT_EQ(pelmar.committed()->a, 2);
    EXPECT_EQ(runtime.committed()->text, "new");
    EXPECT_FALSE(pelmar.layer().busy());
    EXPECT_FALSE(runtime.layer().busy());
}

TEST(DraftEditSet, EmptyListGivesEmptySet) {
    auto set = draft::begin_all({});
    ASSERT_TRUE(set);
    EXPECT_EQ(set->size(), 0u);
}

// Runs a body that waits for `gate` (a timer cancelled by the test) before it returns.
asio::awaitable<void> modify_after(draft::Draft<Rec> d, asio::steady_timer* gate, int value,
                                   std::vector<std::string>* log, base::Result<int>* out) {
    *out = co_await d.modify_optimistic<int>(
        [gate, value, log](Rec r) -> asio::awaitable<base::Result<std::pair<Rec, int>>> {
            log->push_back("start " + std::to_string(value));
            if (gate) {
                boost::system::error_code ec;
                co_await gate->async_wait(asio::redirect_error(asio::use_awaitable, ec));
            }
            r.a = value;
            log->push_back("end " + std::to_string(value));
            co_return std::pair{r, value * 10};
        });
}

TEST(DraftOptimistic, ConcurrentModifiesRunOneAfterTheOther) {
    asio::io_context io;
    draft::Draft<Rec> d(Rec{});
    asio::steady_timer gate(io, asio::steady_timer::time_point::max());
    std::vector<std::string> log;
    base::Result<int> r1 = 0, r2 = 0;
    asio::co_spawn(io, modify_after(d, &gate, 1, &log, &r1), asio::detached);
    asio::co_spawn(io, modify_after(d, nullptr, 2, &log, &r2), asio::detached);
    // Let both start: the first holds the gate, the second waits for it.
    io.poll();
    EXPECT_EQ(log, (std::vector<std::string>{"start 1"}));
    gate.cancel();
    io.run();
    EXPECT_EQ(log, (std::vector<std::string>{"start 1", "end 1", "start 2", "end 2"}));
    ASSERT_TRUE(r1);
    ASSERT_TRUE(r2);
    EXPECT_EQ(*r1, 10);
    EXPECT_EQ(*r2, 20);
    EXPECT_EQ(d.committed()->a, 2);
}

TEST(DraftOptimistic, FailsWhenAnotherTaskCommittedMeanwhile) {
    asio::io_context io;
    draft::Draft<Rec> d(Rec{});
    d.edit_draft([](Rec& r) { r.items = {1}; });  // a pending draft survives the modify
    asio::steady_timer gate(io, asio::steady_timer::time_point::max());
    std::vector<std::string> log;
    base::Result<int> r = 0;
    asio::co_spawn(io, modify_after(d, &gate, 5, &log, &r), asio::detached);
    io.poll();
    d.edit_draft([](Rec& rec) { rec.a = 77; });
    d.apply();  // commits while the body is suspended
    gate.cancel();
    io.run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "Optimistic lock failed: Committed data has changed during async operation");
    EXPECT_EQ(d.committed()->a, 77) << "the other task's change stays";

    // The gate is free again: a later modify succeeds.
    base::Result<int> again = 0;
    asio::co_spawn(io, modify_after(d, nullptr, 6, &log, &again), asio::detached);
    io.restart();
    io.run();
    ASSERT_TRUE(again);
    EXPECT_EQ(d.committed()->a, 6);
}

TEST(DraftOptimistic, BodyErrorStoresNothingAndReleasesTheGate) {
    asio::io_context io;
    draft::Draft<Rec> d(Rec{3, {}});
    base::Result<int> r = 0;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            r = co_await d.modify_optimistic<int>(
                [](Rec rec) -> asio::awaitable<base::Result<std::pair<Rec, int>>> {
                    rec.a = 100;
                    co_return base::fail("disk full");
                });
            auto guard = co_await d.acquire_edit();  // would hang if the gate leaked
        },
        asio::detached);
    io.run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "disk full");
    EXPECT_EQ(d.committed()->a, 3);
}

TEST(DraftOptimistic, PendingDraftIsNeitherReadNorCleared) {
    asio::io_context io;
    draft::Draft<Rec> d(Rec{});
    d.edit_draft([](Rec& r) { r.a = 50; });
    std::vector<std::string> log;
    base::Result<int> r = 0;
    asio::co_spawn(io, modify_after(d, nullptr, 8, &log, &r), asio::detached);
    io.run();
    ASSERT_TRUE(r);
    EXPECT_EQ(d.committed()->a, 8);
    EXPECT_EQ(d.latest()->a, 50);
    d.apply();
    EXPECT_EQ(d.committed()->a, 50) << "a later apply replaces the modified value";
}

}  // namespace

namespace {

TEST(DraftOptimistic, CancelledWaiterLeavesTheQueue) {
    asio::io_context io;
    auto poll = [&] {
        io.restart();  // the context stops whenever it runs out of ready work
        io.poll();
    };
    draft::Draft<Rec> d(Rec{});
    std::optional<draft::DraftEditGuard> held;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { held.emplace(co_await d.acquire_edit()); },
        asio::detached);
    poll();
    ASSERT_TRUE(held);

    asio::cancellation_signal signal;
    std::exception_ptr waiter_end;
    bool waiter_done = false;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { auto g = co_await d.acquire_edit(); },
        asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr e) {
            waiter_end = e;
            waiter_done = true;
        }));
    poll();
    ASSERT_EQ(d.gate_waiters(), 1u);

    signal.emit(asio::cancellation_type::terminal);
    poll();
    EXPECT_TRUE(waiter_done);
    EXPECT_TRUE(waiter_end) << "the cancelled wait ends with an error";
    EXPECT_EQ(d.gate_waiters(), 0u);

    // The gate still passes on to the next task once released.
    bool next = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto g = co_await d.acquire_edit();
            next = true;
        },
        asio::detached);
    poll();
    EXPECT_FALSE(next);
    held.reset();
    poll();
    EXPECT_TRUE(next);
}

}  // namespace

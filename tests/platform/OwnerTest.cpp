#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "platform/tasks/Clock.h"
#include "platform/tasks/MainThread.h"
#include "platform/tasks/Owner.h"
#include "platform/tasks/Task.h"
#include "tests/platform/CapturedFailures.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

// An object with background work of the usual kinds; every step it takes after an await writes
// to its members, so a step after its end is a use after free that AddressSanitizer reports.
struct Poller {
    explicit Poller(tasks::Clock& clock)
        : clock(clock) {}

    tasks::Task<> pollEvery(tasks::Duration interval) {
        for (;;) {
            ++passes;
            co_await owner.sleep(clock, interval);
        }
    }
    tasks::Task<int> fetch(tasks::Duration delay) {
        co_await owner.guard(clock.sleep(delay));
        ++passes;
        co_return passes;
    }

    tasks::Clock& clock;
    int passes = 0;
    tasks::Owner owner; // last
};

} // namespace

TEST(Owner, GuardedAwaitIsAPlainAwaitWhileTheOwnerLives) {
    testsupport::ensureApplication();
    tasks::ManualClock clock;
    Poller poller(clock);
    auto fetched = poller.fetch(1s);
    clock.advance(1s);
    ASSERT_TRUE(fetched.isDone());
    EXPECT_EQ(fetched.result(), 1);

    // Awaitables with operator co_await (a Task) and plain awaiters (background work) both pass
    // their results and their errors through.
    auto through = [](Poller& p) -> tasks::Task<int> {
        const auto fromTask = co_await p.owner.guard(p.fetch(0s));
        const auto fromWork = co_await p.owner.guard(tasks::background([] { return 40; }));
        co_return fromTask + fromWork;
    }(poller);
    clock.advance(0s);
    ASSERT_TRUE(testsupport::spinUntil([&] { return through.isDone(); }, 60s));
    EXPECT_EQ(through.result(), 42);
    auto rethrown = [](Poller& p) -> tasks::Task<int> {
        co_return co_await p.owner.guard(tasks::background([]() -> int { throw std::logic_error("work"); }));
    }(poller);
    ASSERT_TRUE(testsupport::spinUntil([&] { return rethrown.isDone(); }, 60s));
    EXPECT_THROW(rethrown.result(), std::logic_error);
}

TEST(Owner, AnAwaitThatEndsAfterTheOwnerThrowsCancelledUnlogged) {
    testsupport::ensureApplication();
    tasks::ManualClock clock;
    CapturedFailures failures;
    auto poller = std::make_unique<Poller>(clock);
    auto fetched = poller->fetch(1s);
    bool background = false;
    auto work = [](Poller& p, bool& ran) -> tasks::Task<> {
        co_await p.owner.guard(tasks::background([&ran] { ran = true; }));
        ++p.passes;
    }(*poller, background);
    poller.reset();
    clock.advance(1s);
    ASSERT_TRUE(testsupport::spinUntil([&] { return work.isDone(); }, 60s));
    EXPECT_TRUE(background); // the work itself runs; only the step after it is dropped
    ASSERT_TRUE(fetched.isDone());
    EXPECT_THROW(fetched.result(), tasks::Cancelled);
    EXPECT_THROW(work.result(), tasks::Cancelled);
    fetched = {};
    work = {};
    EXPECT_TRUE(failures.what.empty());
}

// The poll loop ends inside the owner's destruction: no timer is left behind and its frame is
// freed (LeakSanitizer reports it otherwise), on the manual clock and on the system's.
TEST(Owner, APollLoopEndsWithItsOwnerOnEitherClock) {
    testsupport::ensureApplication();
    CapturedFailures failures;
    {
        tasks::ManualClock clock;
        auto poller = std::make_unique<Poller>(clock);
        poller->owner.hold(poller->pollEvery(1s));
        clock.advance(3s);
        EXPECT_EQ(poller->passes, 4);
        poller.reset();
        EXPECT_EQ(clock.pending(), 0u);
    }
    {
        auto& clock = tasks::Clock::shared();
        auto poller = std::make_unique<Poller>(clock);
        auto loop = poller->pollEvery(1ms);
        ASSERT_TRUE(testsupport::spinUntil([&] { return poller->passes >= 3; }, 60s));
        poller.reset();
        ASSERT_TRUE(loop.isDone()); // at once, not at the next tick
        EXPECT_THROW(loop.result(), tasks::Cancelled);
    }
    EXPECT_TRUE(failures.what.empty());
}

// A task that awaits a task sleeping on a gone owner unwinds too, inside the destruction.
TEST(Owner, CancellationReachesTheTasksAwaitingTheSleeper) {
    testsupport::ensureApplication();
    tasks::ManualClock clock;
    CapturedFailures failures;
    auto poller = std::make_unique<Poller>(clock);
    bool after = false;
    auto outer = [](Poller& p, bool& after) -> tasks::Task<> {
        co_await p.pollEvery(1s);
        after = true;
    }(*poller, after);
    poller.reset();
    ASSERT_TRUE(outer.isDone());
    EXPECT_FALSE(after);
    EXPECT_THROW(outer.result(), tasks::Cancelled);
    EXPECT_TRUE(failures.what.empty());
}

TEST(Owner, HeldTasksAreCancelledAndGuardedCallbacksStop) {
    testsupport::ensureApplication();
    tasks::ManualClock clock;
    auto owner = std::make_optional<tasks::Owner>();
    auto waiting = [](tasks::Clock& clock) -> tasks::Task<bool> {
        auto cancellation = co_await tasks::cancellation();
        co_await clock.sleep(1s);
        co_return cancellation.isCancelled();
    }(clock);
    owner->hold(waiting);

    int calls = 0, sum = 0;
    auto callback = owner->guarded([&] { ++calls; });
    auto withArgument = owner->guarded([&](int value) { sum += value; });
    clock.schedule(2s, owner->guarded([&] { ++calls; }));
    callback();
    withArgument(5);
    EXPECT_EQ(calls, 1);

    owner.reset();
    callback();
    withArgument(7);
    clock.advance(2s);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(sum, 5);
    ASSERT_TRUE(waiting.isDone());
    EXPECT_TRUE(waiting.result());
}

// An object that is never destroyed ends its work through end(): then, and for whatever it
// starts afterwards, the owner acts as if it were gone.
TEST(Owner, EndingItEndsItsWorkNowAndWhatItIsGivenLater) {
    testsupport::ensureApplication();
    tasks::ManualClock clock;
    CapturedFailures failures;
    Poller poller(clock);
    auto loop = poller.pollEvery(1s);
    const auto waitOnClock = [](tasks::Clock& clock) -> tasks::Task<bool> {
        auto cancellation = co_await tasks::cancellation();
        co_await clock.sleep(1s);
        co_return cancellation.isCancelled();
    };
    auto before = waitOnClock(clock);
    poller.owner.hold(before);
    int calls = 0;
    auto callback = poller.owner.guarded([&] { ++calls; });

    poller.owner.end();
    ASSERT_TRUE(loop.isDone()); // its timer cancelled, not waited for
    EXPECT_THROW(loop.result(), tasks::Cancelled);
    EXPECT_EQ(poller.passes, 1);
    auto after = waitOnClock(clock);
    poller.owner.hold(after);
    auto laterLoop = poller.pollEvery(1s);
    ASSERT_TRUE(laterLoop.isDone());
    EXPECT_THROW(laterLoop.result(), tasks::Cancelled);
    callback();
    clock.advance(1s);
    EXPECT_EQ(clock.pending(), 0u);
    EXPECT_EQ(calls, 0);
    ASSERT_TRUE(before.isDone() && after.isDone());
    EXPECT_TRUE(before.result());
    EXPECT_TRUE(after.result());
    EXPECT_TRUE(failures.what.empty());
}

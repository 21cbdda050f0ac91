#include <thread>

#include <gtest/gtest.h>

#include "platform/tasks/Clock.h"
#include "platform/tasks/MainThread.h"
#include "platform/tasks/Observable.h"
#include "platform/tasks/Task.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

tasks::Task<int> sleepThenAnswer(tasks::Clock& clock, std::vector<std::string>& log) {
    auto cancellation = co_await tasks::cancellation();
    log.push_back("start");
    co_await clock.sleep(2s);
    log.push_back("woke");
    if (cancellation.isCancelled())
        co_return -1;
    co_return 7;
}

tasks::Task<std::thread::id> workOffMain() {
    auto worker = co_await tasks::background([] { return std::this_thread::get_id(); });
    EXPECT_TRUE(tasks::isMainThread());
    co_return worker;
}

tasks::Task<int> failInBackground() {
    co_return co_await tasks::background([]() -> int { throw std::runtime_error("boom"); });
}

} // namespace

TEST(Tasks, SleepOnAManualClockWakesExactlyOnTime) {
    testsupport::ensureApplication();
    tasks::ManualClock clock;
    std::vector<std::string> log;
    auto task = sleepThenAnswer(clock, log);
    EXPECT_EQ(log, std::vector<std::string>{"start"});
    clock.advance(1999ms);
    EXPECT_FALSE(task.isDone());
    clock.advance(1ms);
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(task.result(), 7);
}

TEST(Tasks, CancelledTaskSeesItsFlag) {
    testsupport::ensureApplication();
    tasks::ManualClock clock;
    std::vector<std::string> log;
    auto task = sleepThenAnswer(clock, log);
    task.cancel();
    clock.advance(2s);
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(task.result(), -1);
}

TEST(Tasks, BackgroundWorkRunsOffTheMainThreadAndResumesOnIt) {
    testsupport::ensureApplication();
    auto task = workOffMain();
    ASSERT_TRUE(testsupport::spinUntil([&] { return task.isDone(); }));
    EXPECT_NE(task.result(), std::this_thread::get_id());

    auto failing = failInBackground();
    ASSERT_TRUE(testsupport::spinUntil([&] { return failing.isDone(); }));
    EXPECT_THROW(failing.result(), std::runtime_error);
}

TEST(Tasks, DetachedTaskRunsToItsEnd) {
    testsupport::ensureApplication();
    tasks::ManualClock clock;
    std::vector<std::string> log;
    { auto dropped = sleepThenAnswer(clock, log); }
    clock.advance(2s);
    EXPECT_EQ(log, (std::vector<std::string>{"start", "woke"}));
}

TEST(Tasks, SystemClockTimerFires) {
    testsupport::ensureApplication();
    auto& clock = tasks::Clock::shared();
    bool fired = false, cancelled = false;
    clock.schedule(10ms, [&] { fired = true; });
    auto id = clock.schedule(10ms, [&] { cancelled = true; });
    clock.cancel(id);
    ASSERT_TRUE(testsupport::spinUntil([&] { return fired; }));
    testsupport::spinFor(30ms);
    EXPECT_FALSE(cancelled);
}

TEST(Observable, NotifiesOnlyOnRealChange) {
    tasks::Observable<std::vector<int>> value;
    int calls = 0;
    auto subscription = value.subscribe([&] { ++calls; });
    EXPECT_FALSE(value.set({}));
    EXPECT_TRUE(value.set({1}));
    EXPECT_FALSE(value.set({1}));
    EXPECT_EQ(calls, 1);
    subscription.reset();
    value.set({2});
    EXPECT_EQ(calls, 1);
}

TEST(Observable, ObserveOnceFiresOnceForWhatWasRead) {
    tasks::Observable<int> read(1), unread(1);
    int fired = 0;
    tasks::observeOnce([&] { (void)read.get(); }, [&] { ++fired; });
    unread.set(2);
    EXPECT_EQ(fired, 0);
    read.set(2);
    read.set(3);
    EXPECT_EQ(fired, 1);

    // Re-arming from the callback keeps watching, one call per change.
    int rearmed = 0;
    std::function<void()> arm = [&] { tasks::observeOnce([&] { (void)read.get(); }, [&] { ++rearmed; arm(); }); };
    arm();
    read.set(4);
    read.set(5);
    EXPECT_EQ(rearmed, 2);
}

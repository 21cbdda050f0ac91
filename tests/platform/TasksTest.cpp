#include <atomic>
#include <condition_variable>
#include <coroutine>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "platform/tasks/Clock.h"
#include "platform/tasks/MainThread.h"
#include "platform/tasks/Observable.h"
#include "platform/tasks/Task.h"
#include "tests/platform/CapturedFailures.h"
#include "tests/support/ManualClock.h"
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

// Temporaries that own heap memory, made inside co_await expressions: the shapes a compiler that
// destroys them twice turns into double frees (AddressSanitizer stops the test then).
struct Payload {
    std::string text;
};
struct ReadyWith {
    std::string text;
    bool await_ready() const noexcept { return true; }
    void await_suspend(std::coroutine_handle<>) noexcept {}
    std::string await_resume() { return text; }
};
tasks::Task<std::size_t> measure(Payload payload) {
    co_return payload.text.size();
}
tasks::Task<std::string> temporariesInsideAwaits() {
    const std::string forty(40, 'x');
    auto fromLambda = co_await tasks::background([forty] { return forty + "!"; });
    auto fromBraced = co_await ReadyWith{std::string(40, 'y')};
    const auto fromArgument = co_await measure(Payload{std::string(40, 'z')});
    const auto fromBracedArgument = co_await measure({std::string(41, 'w')});
    co_return fromLambda + fromBraced + std::to_string(fromArgument) + std::to_string(fromBracedArgument);
}

tasks::Task<> failAfter(tasks::Clock& clock, tasks::Duration delay, std::string what) {
    co_await clock.sleep(delay);
    throw std::runtime_error(what);
}
tasks::Task<> cancelledAfter(tasks::Clock& clock, tasks::Duration delay) {
    co_await clock.sleep(delay);
    throw tasks::Cancelled();
}

} // namespace

TEST(Tasks, TemporariesInsideAwaitsAreDestroyedOnce) {
    testsupport::ensureApplication();
    auto task = temporariesInsideAwaits();
    ASSERT_TRUE(testsupport::spinUntil([&] { return task.isDone(); }, std::chrono::seconds(60)));
    EXPECT_EQ(task.result(), std::string(40, 'x') + "!" + std::string(40, 'y') + "4041");
}

// A failure is logged exactly when nobody can read it any more, and only then.
TEST(Tasks, DetachedFailuresAreLoggedOnceAndReadOnesNever) {
    testsupport::ensureApplication();
    tasks::ManualClock clock;
    CapturedFailures failures;

    // Dropped before it fails: logged when it fails.
    { auto dropped = failAfter(clock, 1s, "dropped"); }
    EXPECT_TRUE(failures.what.empty());
    clock.advance(1s);
    EXPECT_EQ(failures.what, std::vector<std::string>{"dropped"});

    // Kept while it fails, then dropped unread: logged at the drop, by the last copy only.
    {
        auto kept = failAfter(clock, 1s, "kept");
        auto copy = kept;
        clock.advance(1s);
        EXPECT_EQ(failures.what.size(), 1u);
        kept = {};
        EXPECT_EQ(failures.what.size(), 1u);
    }
    EXPECT_EQ(failures.what.back(), "kept");
    failures.what.clear();

    // Read through result(), then(), or an awaiting task: never logged.
    {
        auto read = failAfter(clock, 1s, "read");
        clock.advance(1s);
        EXPECT_THROW(read.result(), std::runtime_error);
    }
    bool thenRan = false;
    failAfter(clock, 1s, "then").then([&] { thenRan = true; });
    bool caught = false;
    [](tasks::Clock& clock, bool& caught) -> tasks::Task<> {
        try {
            co_await failAfter(clock, 1s, "awaited");
        } catch (const std::runtime_error&) {
            caught = true;
        }
    }(clock, caught);
    // An awaiting task that lets the error through is the one that fails, and is logged once.
    [](tasks::Clock& clock) -> tasks::Task<> { co_await failAfter(clock, 1s, "passed on"); }(clock);
    // Cancelled is an ending as asked, never a failure.
    cancelledAfter(clock, 1s);
    clock.advance(1s);
    EXPECT_TRUE(thenRan);
    EXPECT_TRUE(caught);
    EXPECT_EQ(failures.what, std::vector<std::string>{"passed on"});
}

TEST(Tasks, EveryThenCallbackRunsInTheOrderAttached) {
    testsupport::ensureApplication();
    tasks::ManualClock clock;
    std::vector<std::string> log, calls;
    auto task = sleepThenAnswer(clock, log);
    task.then([&] { calls.push_back("first " + std::to_string(task.result())); });
    task.then([&] { calls.push_back("second " + std::to_string(task.result())); });
    clock.advance(2s);
    task.then([&] { calls.push_back("after the end"); });
    EXPECT_EQ(calls, (std::vector<std::string>{"first 7", "second 7", "after the end"}));
}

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

namespace {
std::size_t entriesIn(const char* folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++count;
    return count;
}

std::size_t eventDescriptors() {
    std::size_t count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        if (std::filesystem::read_symlink(entry.path(), error).string().find("eventfd") != std::string::npos)
            ++count;
    return count;
}
} // namespace

// A burst of blocking work fills the pool with threads; afterwards a steady trickle of small work
// (a watch that reads every second, sped up here) keeps one or two of them busy, and the others
// reach their expiry and end, with whatever they held.
TEST(Tasks, IdlePoolThreadsEndUnderASteadyTrickleOfWork) {
    testsupport::ensureApplication();
    tasks::setPoolExpiry(1s);
    struct Restore {
        ~Restore() { tasks::setPoolExpiry(30s); }
    } restore;
    const auto eventsBefore = eventDescriptors();
    constexpr int burst = 16;
    std::mutex mutex;
    std::condition_variable released;
    int running = 0;
    bool release = false;
    for (int i = 0; i < burst; ++i)
        tasks::runOnPool([&] {
            std::unique_lock lock(mutex);
            ++running;
            released.notify_all();
            released.wait(lock, [&] { return release; });
        });
    bool allAtOnce = false;
    {
        std::unique_lock lock(mutex);
        allAtOnce = released.wait_for(lock, 60s, [&] { return running == burst; });
        release = true;
        released.notify_all();
    }
    if (!allAtOnce) {
        ASSERT_TRUE(tasks::waitForBackgroundWork(60000));
        FAIL() << "the burst ran " << running << " pieces of work at once";
    }
    const auto threadsAtPeak = entriesIn("/proc/self/task");
    std::atomic<bool> trickling = true;
    std::thread trickle([&] {
        while (trickling) {
            tasks::runOnPool([] {});
            std::this_thread::sleep_for(20ms);
        }
    });
    // The trickle's own thread and a few of the pool's may remain; a dozen of the burst's go.
    const bool fellBack = testsupport::spinUntil(
        [&] { return entriesIn("/proc/self/task") + burst - 7 <= threadsAtPeak; }, 60s);
    const auto eventsAfter = eventDescriptors();
    trickling = false;
    trickle.join();
    ASSERT_TRUE(tasks::waitForBackgroundWork(60000));
    EXPECT_TRUE(fellBack) << entriesIn("/proc/self/task") << " threads, " << threadsAtPeak
                          << " after the burst";
    EXPECT_LE(eventsAfter, eventsBefore) << "the burst's threads left their event descriptors";
}

// Posts work before any application exists, from this thread and a background one, then makes
// the application and exits 0 once all of it ran on the main thread in the order posted.
[[noreturn]] void postBeforeTheApplicationThenMakeIt() {
    std::vector<int> ran;
    tasks::postToMain([&] { ran.push_back(1); });
    std::thread([&] { tasks::postToMain([&] { ran.push_back(2); }); }).join();
    int argc = 1;
    char name[] = "tasks";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    tasks::postToMain([&] { ran.push_back(3); });
    QElapsedTimer timer;
    timer.start();
    while (ran.size() < 3 && timer.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::exit(ran == std::vector<int>{1, 2, 3} ? 0 : 1);
}

// Work posted before the application exists (a listing read at start-up) runs once it is made.
// In a fresh process of its own, since this one may have made its application already.
TEST(Tasks, WorkPostedBeforeTheApplicationExistsRunsOnceItIsMade) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(postBeforeTheApplicationThenMakeIt(), ::testing::ExitedWithCode(0), "");
}

// That fresh process is this program run once more, and it exits inside the test: a run of the
// test, its child included, leaves nothing in the temporary folder.
TEST(Tasks, TheFreshProcessTestLeavesNothingInTheTemporaryFolder) {
    testsupport::TemporaryHome home;
    const auto folder = home.path() / "run-tmp";
    std::filesystem::create_directories(folder);
    const auto run =
        testsupport::runProgram(std::filesystem::read_symlink("/proc/self/exe"),
                                {"--gtest_filter=Tasks.WorkPostedBeforeTheApplicationExistsRunsOnceItIsMade"},
                                {"TMPDIR=" + folder.string()});
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{});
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
    // A timer scheduled after the cancelled one, for the same time, fires after it would have.
    bool later = false;
    clock.schedule(10ms, [&] { later = true; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return fired && later; }));
    EXPECT_FALSE(cancelled);
}

TEST(Tasks, ASystemClockTakesItsPendingTimersWithIt) {
    testsupport::ensureApplication();
    bool ranOnTheGoneClock = false;
    {
        tasks::SystemClock gone;
        gone.schedule(0ms, [&] { ranOnTheGoneClock = true; });
        gone.schedule(5ms, [&] { ranOnTheGoneClock = true; });
    }
    // Timers fall due in time order: once this one has run, the gone clock's would have too.
    bool later = false;
    tasks::Clock::shared().schedule(20ms, [&] { later = true; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return later; }));
    EXPECT_FALSE(ranOnTheGoneClock);
}

TEST(Tasks, RepeatingTimersRunUntilCancelledEvenFromTheirOwnCallback) {
    testsupport::ensureApplication();
    auto& clock = tasks::Clock::shared();
    int ticks = 0, other = 0;
    std::uint64_t id = 0;
    id = clock.repeat(5ms, [&] {
        if (++ticks == 3)
            clock.cancel(id);
    });
    const auto otherID = clock.repeat(5ms, [&] { ++other; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return other >= 8; }));
    clock.cancel(otherID);
    EXPECT_EQ(ticks, 3);
    const int stopped = other;
    bool later = false;
    clock.schedule(30ms, [&] { later = true; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return later; }));
    EXPECT_EQ(other, stopped);

    // The test clock keeps the same rules: one entry for a repeating callback, gone once cancelled.
    tasks::ManualClock manual;
    int manualTicks = 0;
    std::uint64_t manualID = 0;
    manualID = manual.repeat(100ms, [&] {
        if (++manualTicks == 4)
            manual.cancel(manualID);
    });
    manual.advance(250ms);
    EXPECT_EQ(manualTicks, 2);
    EXPECT_EQ(manual.pending(), 1u);
    manual.advance(1s);
    EXPECT_EQ(manualTicks, 4);
    EXPECT_EQ(manual.pending(), 0u);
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
    std::function<void()> arm = [&] {
        tasks::observeOnce([&] { (void)read.get(); },
                           [&] {
                               ++rearmed;
                               arm();
                           });
    };
    arm();
    read.set(4);
    read.set(5);
    EXPECT_EQ(rearmed, 2);
}

// A follower keeps up with whatever its read looks at now: an input that only a later reading
// reaches counts from then on, one no longer read stops counting, and nothing is called once the
// follower is gone, even when it goes in its own apply.
TEST(Observable, AFollowerFollowsWhatItsReadLooksAtNowUntilItGoes) {
    tasks::Observable<bool> useSecond(false);
    tasks::Observable<int> first(1), second(10);
    int shown = 0, applied = 0;
    auto follower = std::make_unique<tasks::Follower>();
    follower->follow([&] { shown = useSecond() ? second() : first(); }, [&] { ++applied; });
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(applied, 1);
    second.set(11);
    EXPECT_EQ(applied, 1) << "not read yet";
    useSecond.set(true);
    EXPECT_EQ(shown, 11);
    second.set(12);
    EXPECT_EQ(shown, 12);
    const int before = applied;
    first.set(2);
    EXPECT_EQ(applied, before) << "no longer read";

    // A change made while applying is taken up once the apply returns.
    follower->follow([&] { shown = second(); },
                     [&] {
                         ++applied;
                         if (second.get() < 20)
                             second.set(second.get() + 5);
                     });
    EXPECT_EQ(shown, 22);

    follower->follow([&] { shown = first(); }, [&] { follower.reset(); });
    EXPECT_EQ(follower, nullptr);
    first.set(3);
    EXPECT_EQ(shown, 2) << "gone with its follower";
}

// A read that throws leaves tracking as it found it: what the enclosing read looks at afterwards
// still counts for it, and a follower whose read threw runs again on the next change.
TEST(Observable, AReadThatThrowsLeavesTrackingAsItWas) {
    struct Failed {};
    tasks::Observable<int> input(0), after(0);
    bool throws = true;
    int applied = 0;
    tasks::Follower follower;
    const auto followInput = [&] {
        follower.follow(
            [&] {
                (void)input.get();
                if (throws)
                    throw Failed{};
            },
            [&] { ++applied; });
    };
    const std::vector<std::pair<const char*, std::function<void()>>> throwingReads = {
        {"observeOnce",
         [&] {
             tasks::observeOnce(
                 [&] {
                     (void)input.get();
                     throw Failed{};
                 },
                 [] {});
         }},
        {"follower", followInput},
    };
    for (const auto& [name, throwingRead] : throwingReads) {
        SCOPED_TRACE(name);
        int fired = 0;
        tasks::observeOnce(
            [&] {
                EXPECT_THROW(throwingRead(), Failed);
                (void)after.get();
            },
            [&] { ++fired; });
        after.set(after.get() + 1);
        EXPECT_EQ(fired, 1) << "what the enclosing read looked at after the throw counts for it";
    }
    EXPECT_EQ(applied, 0);
    throws = false;
    followInput();
    EXPECT_EQ(applied, 1) << "the follower runs again after its read threw";
    input.set(1);
    EXPECT_EQ(applied, 2);
}

TEST(Observable, AnObserverMayDropAnotherOrItselfWhileNotified) {
    tasks::Observable<int> value(0);
    // The second observer's state lives only as long as its subscription: the first destroys both
    // when it runs, so calling the second afterwards would read freed memory.
    struct Watcher {
        std::vector<int> seen;
        tasks::Subject::Subscription subscription;
    };
    auto watcher = std::make_unique<Watcher>();
    tasks::Subject::Subscription dropper, self;
    int dropperCalls = 0, selfCalls = 0;
    dropper = value.subscribe([&] {
        ++dropperCalls;
        watcher.reset();
    });
    watcher->subscription = value.subscribe([w = watcher.get(), &value] { w->seen.push_back(value.get()); });
    self = value.subscribe([&] {
        ++selfCalls;
        self.reset();
    });
    value.set(1);
    value.set(2);
    EXPECT_EQ(watcher, nullptr);
    EXPECT_EQ(dropperCalls, 2);
    EXPECT_EQ(selfCalls, 1);
}

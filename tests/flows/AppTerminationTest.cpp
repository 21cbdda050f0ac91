// The orderly end and "--reset-setup" over stand-in recorder and network services.
#include <stdexcept>

#include <gtest/gtest.h>

#include "app/flows/AppTermination.h"
#include "app/flows/ui/QuitProgressWindow.h"
#include "platform/tasks/MainThread.h"
#include "tests/support/TestSupport.h"

namespace {

// A save that ends when the test says so.
struct Gate {
    bool open = false;
    // Looks at the flag every 10 ms, so setting `open` has no effect until the event loop is spun.
    // The task reads this object, which must therefore outlive it.
    tasks::Task<> wait() {
        while (!open)
            co_await tasks::sleep(std::chrono::milliseconds(10));
    }
};

struct FakeRecorder final : AppTermination::Recorder {
    bool starting = false;
    bool recording = false;
    int stops = 0;
    Gate save;
    bool isStarting() const override { return starting; }
    // Not a coroutine itself: the count and the flag change during the call, before the returned
    // task is awaited. That is what lets a test see the recording stopped as soon as the request
    // returns. Without a recording there is no task to wait for.
    std::optional<tasks::Task<>> stop() override {
        ++stops;
        if (!recording)
            return std::nullopt;
        recording = false;
        return save.wait();
    }
    // No save is ever under way already, so the save a quit waits for is the one from stop().
    std::optional<tasks::Task<>> saving() const override { return std::nullopt; }
};

struct FakeNetwork final : AppTermination::Network {
    bool active = false;
    int shutdowns = 0;
    std::optional<std::string> resetFailure;
    bool isActive() const override { return active; }
    tasks::Task<> shutdown() override {
        ++shutdowns;
        active = false;
        co_return;
    }
    // Throws inside a coroutine, so the failure reaches the code that awaits the task, whose
    // output then carries the message.
    tasks::Task<> resetSetup() override {
        if (resetFailure)
            throw std::runtime_error(*resetFailure);
        co_return;
    }
};

class AppTerminationTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::ensureApplication();
        // AppTermination keeps these pointers beyond the single test, while the fakes belong to
        // the fixture, so TearDown has to clear them before the fakes are destroyed.
        AppTermination::setRecorder(&recorder);
        AppTermination::setNetwork(&network);
    }
    void TearDown() override {
        AppTermination::setRecorder(nullptr);
        AppTermination::setNetwork(nullptr);
    }
    // Each call of the reply callback is counted, so tests can tell a late reply from none at all.
    AppTermination::Reply request() {
        return AppTermination::applicationShouldTerminate([this] { ++replies; });
    }

    FakeRecorder recorder;
    FakeNetwork network;
    int replies = 0;
};

} // namespace

TEST_F(AppTerminationTest, NothingPendingEndsAtOnce) {
    EXPECT_EQ(request(), AppTermination::Reply::terminateNow);
    // Runs whatever the request might have queued; a reply that came late would show up in the
    // count below.
    EXPECT_TRUE(testsupport::drainMainQueue());
    EXPECT_EQ(replies, 0) << "no task is made";
}

TEST_F(AppTerminationTest, ARunningRecordingIsStoppedAtOnceAndSavedBeforeTheEnd) {
    recorder.recording = true;
    EXPECT_EQ(request(), AppTermination::Reply::terminateLater);
    EXPECT_FALSE(recorder.recording) << "stopped by the request itself";
    // Long enough for about five looks at the gate, so a quit that didn't wait for the save would
    // have replied by now.
    testsupport::spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(replies, 0) << "waits for the save";
    recorder.save.open = true;
    EXPECT_TRUE(testsupport::spinUntil([&] { return replies == 1; }));
}

TEST_F(AppTerminationTest, ARecordingThatIsStartingIsWaitedForThenStopped) {
    recorder.starting = true;
    EXPECT_EQ(request(), AppTermination::Reply::terminateLater);
    testsupport::spinFor(std::chrono::milliseconds(250));
    EXPECT_EQ(replies, 0);
    // The event loop doesn't run between these two assignments, so the waiting quit can't see a
    // moment with neither flag set and take it for nothing to save.
    recorder.starting = false;
    recorder.recording = true; // the start went through meanwhile
    // Only FakeRecorder::stop() clears the flag, so this waits until the quit has noticed the
    // start and stopped the recording.
    EXPECT_TRUE(testsupport::spinUntil([&] { return !recorder.recording; }));
    recorder.save.open = true;
    EXPECT_TRUE(testsupport::spinUntil([&] { return replies == 1; }));
}

TEST_F(AppTerminationTest, ActiveNetworkChangesAreSwitchedOffFirst) {
    network.active = true;
    EXPECT_EQ(request(), AppTermination::Reply::terminateLater);
    EXPECT_TRUE(testsupport::spinUntil([&] { return replies == 1; }));
    EXPECT_EQ(network.shutdowns, 1);
    EXPECT_FALSE(network.active);
}

// The quit says what it waits for, step by step, until it replies.
TEST_F(AppTerminationTest, AWaitingQuitSaysWhatItWaitsForUntilItEnds) {
    std::vector<std::string> said;
    // Collects a title for each change that is announced, with "-" for the end of the wait. The
    // exact lists below also fail if the same step is announced twice.
    auto subscription = AppTermination::waiting().subscribe([&] {
        const auto& wait = AppTermination::waiting().get();
        said.push_back(wait ? wait->title : "-");
    });
    recorder.starting = true;
    network.active = true;
    EXPECT_EQ(request(), AppTermination::Reply::terminateLater);
    // Set by the request itself, before the event loop has run.
    ASSERT_TRUE(AppTermination::waiting().get());
    EXPECT_EQ(*AppTermination::waiting().get(),
              (AppTermination::QuitWait{"Saving the recording before quitting…",
                                        "Marrowind quits as soon as it is saved."}));
    recorder.starting = false;
    recorder.recording = true;
    EXPECT_TRUE(testsupport::spinUntil([&] { return !recorder.recording; }));
    testsupport::spinFor(std::chrono::milliseconds(50));
    // Going from starting to saving adds no entry, because both stages show the same text.
    EXPECT_EQ(said, std::vector<std::string>{"Saving the recording before quitting…"}) << "still saving";
    recorder.save.open = true;
    EXPECT_TRUE(testsupport::spinUntil([&] { return replies == 1; }));
    // The network is active from the beginning, yet its step comes second: the recording is saved
    // before the network changes are switched off.
    EXPECT_EQ(said, (std::vector<std::string>{"Saving the recording before quitting…",
                                              "Switching off network changes before quitting…", "-"}));
    EXPECT_FALSE(AppTermination::waiting().get());
}

// The window follows the quit: up with the recording's text while it saves, gone once it replies.
TEST_F(AppTerminationTest, TheQuitWindowShowsWhileTheQuitWaits) {
    QuitProgressWindow window(AppTermination::waiting());
    EXPECT_FALSE(window.isVisible());
    recorder.recording = true;
    network.active = true;
    request();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.title(), "Saving the recording before quitting…");
    EXPECT_EQ(window.detail(), "Marrowind quits as soon as it is saved.");
    recorder.save.open = true;
    EXPECT_TRUE(testsupport::spinUntil([&] { return replies == 1; }));
    EXPECT_FALSE(window.isVisible());
    // Hiding the window leaves its last text in place, which proves that it followed the quit to
    // the network step.
    EXPECT_EQ(window.title(), "Switching off network changes before quitting…");
}

TEST_F(AppTerminationTest, ResetSetupPrintsOneLineAndExits) {
    struct Row {
        std::optional<std::string> failure;
        int code;
        std::string line;
    };
    const std::vector<Row> rows = {
        {std::nullopt, 0, "Setup reset. Launch the app again to see the setup guide.\n"},
        {"The extension couldn’t be removed.", 1, "Reset failed: The extension couldn’t be removed.\n"},
    };
    for (const auto& row : rows) {
        network.resetFailure = row.failure;
        std::optional<int> code;
        testing::internal::CaptureStdout();
        // The exit is passed in as a function, so the test receives the code and the process goes
        // on to the next row.
        AppTermination::resetSetupAndExit([&](int value) { code = value; });
        EXPECT_TRUE(testsupport::spinUntil([&] { return code.has_value(); }));
        // Compares the whole captured output, so one additional line on stdout fails the row. The
        // capture ends here, as it must before the next row begins another.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), row.line);
        EXPECT_EQ(code, row.code);
    }
}

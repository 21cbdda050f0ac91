// The recording tools against the stand-in recorders: a simulator recorded and saved through
// start_recording and stop_recording, and the refusals that never touch the recorder.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "app/agent_server/ToolRegistry.h"
#include "app/agents/MCPRecordingTools.h"
#include "app/capture/ScreenRecorder.h"
#include "app/commands/Toast.h"
#include "platform/system/Defaults.h"
#include "platform/xcrun/state/DeviceSet.h"
#include "tests/agents/AgentWorld.h"
#include "tests/support/ToastRecorder.h"

namespace {

namespace fs = std::filesystem;
namespace standin = testsupport::standin;
using nlohmann::json;

// The recorder is one object for the whole process, so each test must leave it idle. Most of the
// care for that is in TearDown.
class MCPRecordingToolsTest : public ::testing::Test, protected agentfixtures::AgentWorld {
protected:
    ScreenRecorder& recorder = ScreenRecorder::shared();
    testsupport::ToastRecorder notices;
    fs::path folder;

    void SetUp() override {
        Toasts::setSurface(&notices);
        folder = home.path() / "Recordings";
        // Recordings go to the folder named by this setting. Pointing it into the temporary home
        // keeps the movies out of the user's own folders and gives the test a place to check.
        platform::Defaults::shared().set("screenshot.folder", folder.string());
        platform::Defaults::shared().set("screenshot.frame", false);
        phone = standin::bootedSimulator("iPhone 16");
        ASSERT_TRUE(scanSimulators());
        MCPTools::registerRecordingTools(registry, context);
    }
    // The order matters: stop a recording that a failed test left running, wait for the saving,
    // run what is queued, let the timers expire, and take the notice surface back last, because
    // the steps before may still use it.
    void TearDown() override {
        if (recorder.session())
            recorder.stop();
        // Starting and saving both go on after the call that began them, so stopping isn't enough:
        // the next test would meet a recorder that is still at work.
        testsupport::spinUntil([&] { return !recorder.isSaving() && !recorder.isStarting(); },
                               std::chrono::seconds(120));
        // Runs the work that is already queued while the objects of the fixture it may use still
        // exist.
        testsupport::drainMainQueue();
        clock.advance(std::chrono::seconds(60)); // the notices' and the thumbnail's timers run out
        Toasts::setSurface(nullptr);
    }
    MCPToolResult call(const std::string& tool, json arguments = json::object()) {
        auto task = registry.call(tool, std::move(arguments));
        // The world's clock is manual: it moves on once the recorder has started (or given up),
        // so the tool's quarter-second checks see the start however long the real launch takes.
        EXPECT_TRUE(testsupport::spinUntil(
            [&] {
                // Held back while the recorder is starting: moving the clock then could use up the
                // tool's waiting time before a slow launch has finished.
                if (!recorder.isStarting())
                    clock.advance(std::chrono::milliseconds(250));
                return task.isDone();
            },
            std::chrono::seconds(120)));
        return task.result();
    }
    static std::string text(const MCPToolResult& result) {
        return result.content[0]["text"].get<std::string>();
    }

    std::string phone;
    ToolRegistry registry;
};

TEST_F(MCPRecordingToolsTest, StartThenStopSavesTheMovieAndSaysWhere) {
    // Stopping first shows that an idle recorder gives a plain answer and not a wait for a movie
    // that will never come.
    EXPECT_EQ(text(call("stop_recording")), "Nothing is being recorded.");

    const auto started = call("start_recording", {{"device", "iPhone 16"}});
    ASSERT_FALSE(started.isError) << started.content;
    EXPECT_EQ(text(started), "Recording iPhone 16. Call stop_recording to finish.");
    // Fatal, because the session is dereferenced in the next lines.
    ASSERT_TRUE(recorder.session());
    EXPECT_EQ(recorder.session()->deviceID, phone);
    // One recording at a time, whoever asks.
    const auto again = call("start_recording", {{"device", "iPhone 16"}});
    EXPECT_TRUE(again.isError);
    EXPECT_EQ(text(again), "iPhone 16 is being recorded already. Call stop_recording first.");

    // Copied now, because the session is gone after the stop. The wait makes sure some of the
    // movie is on disk before the recorder is stopped, and the file must exist before its size is
    // asked, since file_size throws on a missing file.
    const auto raw = recorder.session()->raw;
    ASSERT_TRUE(testsupport::spinUntil([&] { return fs::exists(raw) && fs::file_size(raw) > 3; }));
    const auto stopped = call("stop_recording");
    ASSERT_FALSE(stopped.isError) << stopped.content;
    std::smatch match;
    // Kept in a named string because the match holds iterators into it. The seconds vary from run
    // to run, so they are matched by a pattern, and the path is whatever follows “to ” up to the
    // end of the text.
    const std::string said = text(stopped);
    ASSERT_TRUE(
        std::regex_match(said, match, std::regex("Saved the [0-9]+-second recording of iPhone 16 to (.+)")))
        << said;
    const fs::path saved = match[1].str();
    EXPECT_EQ(saved.parent_path(), folder);
    EXPECT_EQ(saved.extension(), ".mov");
    EXPECT_TRUE(fs::exists(saved));
    // The session has ended by the time the tool answers, which is why a second stop finds
    // nothing.
    EXPECT_FALSE(recorder.session());
    EXPECT_EQ(text(call("stop_recording")), "Nothing is being recorded.");
}

TEST_F(MCPRecordingToolsTest, AStopThatSavesNothingSaysWhy) {
    // A recorder that never finishes its movie.
    std::ofstream(xcrun::coreSimulatorDirectory() / "xcrun-recorder") << "writes-nothing";
    // The start itself succeeds, since the trouble shows only when the movie should be finished.
    // The stop therefore has to carry the bad news.
    const auto started = call("start_recording", {{"device", "iPhone 16"}});
    ASSERT_FALSE(started.isError) << started.content;
    const auto stopped = call("stop_recording");
    EXPECT_TRUE(stopped.isError);
    // The text has two parts: what failed, in the tool's words, and after the colon the recorder's
    // own reason.
    EXPECT_EQ(
        text(stopped),
        "The recording of iPhone 16 couldn’t be saved: The recorder didn’t finish the movie of iPhone 16.");
}

TEST_F(MCPRecordingToolsTest, RefusalsLeaveTheRecorderAlone) {
    const auto id =
        standin::attachDevice("Old", {"--capabilities", "com.apple.coredevice.feature.screenshot"});
    // The device is put into the list by hand under the identifier of the attached one. It offers
    // screenshots and nothing else, so it is known and connected but can't record.
    devices.devices.set(
        {PhysicalDevice{id, "Old", "iPhone", "iPhone17,3", {"com.apple.coredevice.feature.screenshot"}}});
    // An empty error means that the text isn't compared; such a row checks just that the call is
    // refused and the recorder left alone.
    struct Case {
        std::string policy;
        std::string error;
    };
    const std::vector<Case> cases{
        {"allow",
         "Old can’t record its screen: Its iOS version doesn’t offer screen recording to Xcode’s device "
         "tools."},
        {"off", ""}, // the policy's own message
    };
    // Under "allow" the refusal comes from what the device can do, under "off" from the policy.
    // Both must arrive before the recorder or a command is touched.
    for (const auto& item : cases) {
        SCOPED_TRACE(item.policy);
        platform::Defaults::shared().set("mcp.devices", item.policy);
        standin::clearCalls();
        const auto refused = call("start_recording", {{"device", "Old"}});
        EXPECT_TRUE(refused.isError);
        if (!item.error.empty())
            EXPECT_EQ(text(refused), item.error);
        // Both are checked because a recording passes through a starting phase, and a missing
        // session alone would not rule that out.
        EXPECT_FALSE(recorder.isStarting());
        EXPECT_FALSE(recorder.session());
        EXPECT_TRUE(standin::callArguments().empty()) << ::testing::PrintToString(standin::callArguments());
    }
}

} // namespace

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands/ProcessRunner.h"
#include "platform/system/Home.h"
#include "platform/system/ToolPaths.h"
#include "platform/tasks/MainThread.h"
#include "platform/tasks/Task.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Every path below `folder`, relative to it.
std::vector<std::string> contents(const fs::path& folder) {
    std::vector<std::string> found;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        found.push_back(fs::relative(it->path(), folder).string());
    std::sort(found.begin(), found.end());
    return found;
}

// A listing's two steps as the device lists run them: the devices, then, back on the main thread,
// the apps of one of them.
tasks::Task<> listDevicesThenApps(std::string xcrun) {
    co_await tasks::background([xcrun] { return runProcess(xcrun, {"devicectl", "list", "devices"}); });
    co_await tasks::background([xcrun] {
        return runProcess(xcrun,
                          {"devicectl", "device", "info", "apps", "--device", "00008110-000000000000001E"});
    });
}

} // namespace

// A test that ends with tool calls still queued on the pool, running, or about to be started by the
// work's next step: every call runs in the test's own home, and nothing is written outside it once
// the home has gone, neither in the home before it nor as a home folder made again.
TEST(TemporaryHome, ToolCallsLeftRunningEndInTheHomeBeforeItGoes) {
    testsupport::ensureApplication();
    const testsupport::TemporaryHome outer; // stands for the user's own home
    const auto xcrun = platform::toolPath(platform::Tool::xcrun);
    fs::path scratch;
    {
        const testsupport::TemporaryHome home;
        scratch = home.path();
        for (int i = 0; i < 6; ++i) {
            tasks::runOnPool([xcrun] { runProcess(xcrun, {"simctl", "list", "devices", "booted", "-j"}); });
            tasks::runOnPool([xcrun] { runProcess(xcrun, {"simctl", "notify_get_state", "booted", "x"}); });
            listDevicesThenApps(xcrun);
        }
        // A tool that writes below $HOME only a while after it started.
        tasks::runOnPool([] {
            runProcess("/bin/sh",
                       {"-c", R"(sleep 0.5; mkdir -p "$HOME/Library" && echo late >"$HOME/Library/late")"});
        });
    }
    // What the next test would run and wait for.
    ASSERT_TRUE(testsupport::drainMainQueue());
    ASSERT_TRUE(tasks::waitForBackgroundWork(60'000));

    EXPECT_FALSE(fs::exists(scratch)) << "the ended home was made again";
    // The outer home's own folders: its runtime folder and its temporary folder.
    EXPECT_EQ(contents(outer.path()), (std::vector<std::string>{"run", "tmp"}))
        << "written outside the ended home";
    EXPECT_EQ(platform::homeDirectory(), outer.path());
}

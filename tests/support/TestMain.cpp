#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/tasks/MainThread.h"

// Every test program starts here: it uses the build's stand-in tools and, unless a display is
// asked for, Qt's offscreen platform.
int main(int argc, char** argv) {
    setenv("TDW_TOOL_DIR", TDW_BUILD_TOOL_DIR, 0);
    setenv("TDW_SOURCE_DIR", TDW_SOURCE_TREE, 0);
    // Without a display asked for, the stand-ins must not draw on the user's screen either (a
    // booted stand-in simulator shows its window wherever $DISPLAY points).
    if (getenv("QT_QPA_PLATFORM") == nullptr)
        unsetenv("DISPLAY");
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Test programs run side by side: the stand-in tunnel takes any free port, not the user's
    // stable one.
    setenv("TDW_NETEXT_SOCKS_PORT", "0", 0);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // Background work a test left running (a list still loading, say) ends before the statics it
    // may use go away with the process.
    tasks::waitForBackgroundWork(20000);
    return result;
}

#include <cstdlib>

#include <gtest/gtest.h>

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
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

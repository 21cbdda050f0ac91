#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "platform/system/Environment.h"
#include "platform/system/Home.h"
#include "platform/tasks/MainThread.h"

namespace {

// Sets `name` to `value` unless it is set already.
void setDefault(const char* name, const char* value) {
    if (!platform::environmentValue(name))
        platform::setEnvironmentValue(name, value);
}

// Whether this process is the child that a death test runs its statement in: the program run once
// more with gtest's internal flag. Such a child may end inside the statement (an exit, a signal)
// and never return here, so it must make nothing that only the end of main would remove.
bool isDeathTestChild(int argc, char** argv) {
    static constexpr char flag[] = "--gtest_internal_run_death_test";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], flag, sizeof flag - 1) == 0)
            return true;
    return false;
}

} // namespace

// Every test program starts here: it uses the build's stand-in tools and, unless a display is
// asked for, Qt's offscreen platform.
int main(int argc, char** argv) {
    setDefault("TDW_TOOL_DIR", TDW_BUILD_TOOL_DIR);
    setDefault("TDW_SOURCE_DIR", TDW_SOURCE_TREE);
    // Without a display asked for, the stand-ins must not draw on the user's screen either (a
    // booted stand-in simulator shows its window wherever $DISPLAY points).
    if (!platform::environmentValue("QT_QPA_PLATFORM"))
        platform::setEnvironmentValue("DISPLAY", std::nullopt);
    setDefault("QT_QPA_PLATFORM", "offscreen");
    // Test programs run side by side: the stand-in tunnel takes any free port, not the user's
    // stable one.
    setDefault("TDW_NETEXT_SOCKS_PORT", "0");
    // Qt and the desktop's settings client keep runtime files in $XDG_RUNTIME_DIR, else in $TMPDIR
    // or the home's cache: the run has a private one of its own (a scratch home gives another),
    // removed at its end, so that it leaves nothing behind and nothing in the user's own. A death
    // test's child shares the folder of the run that started it (inherited with the environment).
    std::string runtime = (platform::temporaryDirectory() / "tdw-run-XXXXXX").string();
    const bool ownRuntime = !isDeathTestChild(argc, argv) && ::mkdtemp(runtime.data()) != nullptr;
    if (ownRuntime)
        platform::setEnvironmentValue("XDG_RUNTIME_DIR", runtime);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // Background work a test left running (a list still loading, say) ends before the statics it
    // may use go away with the process.
    tasks::waitForBackgroundWork(20000);
    if (ownRuntime) {
        std::error_code ignored;
        std::filesystem::remove_all(runtime, ignored);
    }
    return result;
}

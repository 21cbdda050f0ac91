#include "app/shell/AppStartup.h"
#include "platform/system/DescriptorLimit.h"

int main(int argc, char** argv) {
    // Snapshots of deep app data are copied with about one open folder per level.
    platform::raiseDescriptorLimit();
    return runTidewright(argc, argv);
}

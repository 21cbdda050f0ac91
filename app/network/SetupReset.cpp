/*
 * Runs the controller's setup removal as a task and turns its outcome into one printed line and an
 * exit code.
 */
#include "app/network/SetupReset.h"

#include <cstdio>

#include "app/network/ProxyController.h"

namespace {
tasks::Task<> run(std::function<void(int)> exit) {
    std::optional<std::string> failure;
    try {
        co_await ProxyController::shared().resetSetup();
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (failure)
        std::printf("Reset failed: %s\n", failure->c_str());
    else
        std::printf("Setup reset. Launch the app again to see the setup guide.\n");
    // Written out before exit(), which might end the process with the text still buffered.
    std::fflush(stdout);
    exit(failure ? 1 : 0);
}
} // namespace

void resetSetupAndExit(std::function<void(int)> exit) {
    run(std::move(exit));
}

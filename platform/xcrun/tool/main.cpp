// The stand-in for Xcode's xcrun: runs "simctl" and "devicectl" verbs against the simulated
// device set under $HOME/Library/Developer/CoreSimulator. Every call is logged and may be turned
// into an injected failure first (see CallControl.h), whatever verb it names.

#include <iostream>

#include <unistd.h>

#include "platform/xcrun/state/CallControl.h"
#include "platform/xcrun/tool/Verbs.h"

int main(int argc, char** argv) {
    const double started = xcrun::callLogTime();
    const xcrun::Arguments arguments(argv + 1, argv + argc);
    switch (xcrun::faultFor(arguments)) {
    case xcrun::Fault::fail:
        xcrun::logCall(arguments, 1, started);
        std::cerr << "xcrun: injected failure\n";
        return 1;
    case xcrun::Fault::empty:
        xcrun::logCall(arguments, 0, started);
        return 0;
    case xcrun::Fault::hang:
        xcrun::logCall(arguments, std::nullopt, started);
        for (;;)
            pause();
    case xcrun::Fault::held:
        while (xcrun::faultFor(arguments) == xcrun::Fault::held)
            ::usleep(10'000);
        break;
    case xcrun::Fault::none:
        break;
    }
    int status = 1;
    try {
        status = xcrun::dispatch(arguments);
    } catch (const std::exception& error) {
        std::cerr << "xcrun: " << error.what() << '\n';
        status = 1;
    }
    std::cout.flush();
    xcrun::logCall(arguments, status, started);
    return status;
}

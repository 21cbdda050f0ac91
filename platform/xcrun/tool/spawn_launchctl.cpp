// launchctl inside a booted simulator, as "simctl spawn <device> launchctl ..." runs it. Only
// "kickstart [-k] [-p] <service target>" is known: it restarts a service of the simulator (the
// privacy or security daemon after their databases changed). The stand-in's services have no
// process, so a well-formed target is all there is to check.

#include "platform/xcrun/tool/SpawnPrograms.h"

namespace xcrun {

namespace {

int kickstart(const Arguments& rest) {
    const auto options = parseOptions(rest, {});
    if (options.positionals.size() != 1)
        throw Failure("Usage: launchctl kickstart [-k] [-p] <service-target>", 64);
    const auto& target = options.positionals.front();
    const bool knownDomain =
        target.rfind("user/", 0) == 0 || target.rfind("system/", 0) == 0 || target.rfind("gui/", 0) == 0;
    const auto slash = target.rfind('/');
    if (!knownDomain || slash == std::string::npos || slash + 1 == target.size())
        throw Failure("Unrecognized target specifier: " + target, 1);
    return 0;
}

int launchctl(const Simulator&, const Arguments& arguments) {
    if (!arguments.empty() && arguments.front() == "kickstart")
        return kickstart(Arguments(arguments.begin() + 1, arguments.end()));
    throw Failure("Unrecognized launchctl subcommand" +
                      (arguments.empty() ? std::string() : ": " + arguments.front()),
                  64);
}

const SpawnProgramGroup programs{{"launchctl", launchctl}};

} // namespace

} // namespace xcrun

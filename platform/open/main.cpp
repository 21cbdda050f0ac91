// Stand-in for the system's open tool, as far as the agent bridge uses it:
//   open -g -b com.corvantel.RezororeruZaz
// starts the Tidewright program installed beside this one in the background, detached from the
// caller (its own session, standard streams on /dev/null), and exits at once with status 0.
// As on the platform, an application runs once per user: when a copy already runs for this home
// folder (it holds the application's lock), that copy is the one opened and no other is started;
// when that can't be told, none is started and the open fails.
// A menu-bar program has nothing to bring to the front, so "-g" (do not bring it to the front) is
// accepted and has nothing to do here.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/system/ApplicationLock.h"

namespace {

constexpr const char* bundleIdentifier = "com.corvantel.RezororeruZaz";
constexpr const char* programName = "Tidewright";

std::string ownDirectory() {
    char buffer[4096];
    const auto length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length <= 0)
        return ".";
    std::string path(buffer, static_cast<std::size_t>(length));
    return path.substr(0, path.rfind('/'));
}

int usage() {
    std::fprintf(stderr, "usage: open [-g] -b %s\n", bundleIdentifier);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    std::string bundle;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-g") == 0)
            continue;
        if (std::strcmp(argv[i], "-b") == 0 && i + 1 < argc) {
            bundle = argv[++i];
            continue;
        }
        return usage();
    }
    if (bundle.empty())
        return usage();
    if (bundle != bundleIdentifier) {
        std::fprintf(stderr, "Unable to find application with bundle identifier %s\n", bundle.c_str());
        return 1;
    }
    const auto program = ownDirectory() + "/" + programName;
    if (::access(program.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "The application %s can't be opened.\n", program.c_str());
        return 1;
    }
    // Opening the copy that runs leaves it as it is. Two opens at the same moment may both start
    // one: the application's own lock then lets one of them run, and the other hands over. A lock
    // that can't be read starts nothing: a copy may run already.
    const auto running = platform::applicationRuns();
    if (running.answer == platform::ApplicationRuns::Answer::runs)
        return 0;
    if (running.answer == platform::ApplicationRuns::Answer::cannotTell) {
        std::fprintf(stderr, "The application %s can't be opened: can't tell whether it runs (%s).\n",
                     program.c_str(), running.reason.c_str());
        return 1;
    }
    // Fork twice so the application is no child of ours nor of our caller.
    const pid_t first = ::fork();
    if (first < 0)
        return 1;
    if (first == 0) {
        ::setsid();
        if (::fork() != 0)
            std::_Exit(0);
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            if (null > 2)
                ::close(null);
        }
        ::execl(program.c_str(), programName, static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    int status = 0;
    ::waitpid(first, &status, 0);
    return 0;
}

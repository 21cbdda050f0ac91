#include "platform/system/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {

void endWithParent(pid_t parent) {
    // Set first, then checked: a parent that ended before it was set is no longer our parent.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
        ::_exit(127);
}

namespace {

// Everything the child needs, made ready before it starts: until it runs the program it shares
// this process's memory and stack, and may only make system calls (no allocation, no locks).
struct Launch {
    const char* program;
    char* const* argv;
    char* const* envp;
    int streams[3];
    ChildStart::Group group;
    int deathSignal;
    pid_t parent;
    // Set by the child when a step before the program runs fails: its errno.
    volatile int failure = 0;
};

[[noreturn]] void fail(Launch& launch) {
    launch.failure = errno != 0 ? errno : EINVAL;
    ::_exit(127);
}

[[noreturn]] __attribute__((noinline)) void becomeChild(Launch& launch) {
    if (launch.group == ChildStart::Group::own)
        ::setpgid(0, 0);
    else
        ::setsid();
    // Set first, then checked: a parent that ended before it was set is no longer our parent.
    if (::prctl(PR_SET_PDEATHSIG, launch.deathSignal) != 0)
        fail(launch);
    if (::getppid() != launch.parent)
        ::_exit(127);
    // Moved above the standard three first, so that no stream overwrites another's source.
    int moved[3];
    for (int i = 0; i < 3; ++i)
        if ((moved[i] = ::fcntl(launch.streams[i], F_DUPFD_CLOEXEC, 3)) < 0)
            fail(launch);
    for (int i = 0; i < 3; ++i)
        if (::dup2(moved[i], i) < 0)
            fail(launch);
    // Every other descriptor closes at exec.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        rlimit limit{};
        const rlim_t last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
        for (rlim_t fd = 3; fd < last && fd < (1u << 20); ++fd)
            ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    }
    // Every signal at its default (one we ignore would stay ignored through exec), then none
    // blocked; the parent blocked them all, so none of its handlers ran here meanwhile.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int number = 1; number < NSIG; ++number)
        ::sigaction(number, &standard, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(launch.program, launch.argv, launch.envp);
    fail(launch);
}

} // namespace

pid_t spawnChild(const std::string& program, char* const argv[], char* const envp[],
                 const ChildStart& start) {
    int null = -1;
    if (start.input < 0 || start.output < 0 || start.error < 0)
        if ((null = ::open("/dev/null", O_RDWR | O_CLOEXEC)) < 0)
            return -1;
    Launch launch{program.c_str(),
                  argv,
                  envp,
                  {start.input >= 0 ? start.input : null, start.output >= 0 ? start.output : null,
                   start.error >= 0 ? start.error : null},
                  start.group,
                  start.deathSignal,
                  ::getpid()};
    // The child borrows this process's memory instead of a copy of it (the application may hold
    // hundreds of megabytes), and this thread waits until it has run the program or given up. No
    // handler of ours may run in the child meanwhile: every signal stays blocked until it has set
    // them to their defaults.
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t pid = ::vfork();
    if (pid == 0)
        becomeChild(launch);
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (null >= 0)
        ::close(null);
    if (pid < 0) {
        errno = forkError;
        return -1;
    }
    if (const int reason = launch.failure; reason != 0) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        errno = reason;
        return -1;
    }
    return pid;
}

} // namespace platform

#include "platform/system/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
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

pid_t spawnChild(const std::string& program, char* const argv[], char* const envp[],
                 const ChildStart& start) {
    int failure[2]; // carries the errno of a failed exec; closes by itself on success
    if (::pipe2(failure, O_CLOEXEC) != 0)
        return -1;
    const pid_t parent = ::getpid();
    // Between fork and exec only async-signal-safe calls: another thread may hold a lock.
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (start.group == ChildStart::Group::own)
            ::setpgid(0, 0);
        else
            ::setsid();
        endWithParent(parent);
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        // Moved above the standard three first, so that no stream overwrites another's source.
        const int given[3] = {start.input, start.output, start.error};
        int streams[3];
        for (int i = 0; i < 3; ++i)
            streams[i] = ::fcntl(given[i] >= 0 ? given[i] : null, F_DUPFD_CLOEXEC, 3);
        for (int i = 0; i < 3; ++i)
            ::dup2(streams[i], i);
        // Every other descriptor closes at exec, the failure pipe with them.
        if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
            rlimit limit{};
            const rlim_t last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
            for (rlim_t fd = 3; fd < last && fd < (1u << 20); ++fd)
                ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        }
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        for (int number = 1; number < NSIG; ++number)
            ::sigaction(number, &standard, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(program.c_str(), argv, envp);
        const int reason = errno;
        [[maybe_unused]] const auto written = ::write(failure[1], &reason, sizeof reason);
        ::_exit(127);
    }
    const int forkError = errno;
    ::close(failure[1]);
    if (pid < 0) {
        ::close(failure[0]);
        errno = forkError;
        return -1;
    }
    if (start.group == ChildStart::Group::own)
        ::setpgid(pid, pid); // either side may come first
    int reason = 0;
    ssize_t got = 0;
    while ((got = ::read(failure[0], &reason, sizeof reason)) < 0 && errno == EINTR) {
    }
    ::close(failure[0]);
    if (got == sizeof reason) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        errno = reason;
        return -1;
    }
    return pid;
}

} // namespace platform

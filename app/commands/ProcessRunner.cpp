#include "app/commands/ProcessRunner.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/system/ChildProcess.h"
#include "platform/system/Environment.h"
#include "platform/system/LiveChildren.h"

namespace {

void closeQuietly(int fd) {
    if (fd >= 0)
        ::close(fd);
}

std::string commandLine(const std::string& path, const std::vector<std::string>& arguments) {
    std::string line = path;
    for (const auto& argument : arguments)
        line += " " + argument;
    return line;
}

} // namespace

std::optional<std::string> runProcess(const std::string& path, const std::vector<std::string>& arguments) {
    return runProcessWithLimit(path, arguments, defaultProcessTimeLimit).output;
}

ProcessOutcome runProcessWithLimit(const std::string& path, const std::vector<std::string>& arguments,
                                   std::chrono::milliseconds limit) {
    ProcessOutcome outcome;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return outcome;

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    // The child leads a process group of its own, so that a time-out ends what it started too, and
    // ends with this process. This thread waits for it, so it outlives the child as the death
    // signal needs. No descriptor of ours but its output reaches it (a library's may lack
    // close-on-exec).
    platform::ChildStart start;
    start.output = pipeFds[1];
    // Counted until it has been waited for; its environment is a copy of ours taken now.
    const platform::LiveChild live;
    const platform::EnvironmentCopy environment;
    const pid_t pid = platform::spawnChild(path, argv.data(), environment.table(), start);
    closeQuietly(pipeFds[1]);
    if (pid < 0) {
        closeQuietly(pipeFds[0]);
        return outcome;
    }

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    std::string output;
    char buffer[65536];
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            outcome.timedOut = true;
            break;
        }
        pollfd readable{pipeFds[0], POLLIN, 0};
        const int ready = ::poll(&readable, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            break;
        if (ready == 0)
            continue;
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n > 0) {
            output.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            break;
        }
    }
    closeQuietly(pipeFds[0]);

    // The output may end before the child does; the same deadline holds for its exit.
    int status = 0;
    const int exitFd = outcome.timedOut ? -1 : static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    for (;;) {
        const pid_t ended = outcome.timedOut ? 0 : ::waitpid(pid, &status, WNOHANG);
        if (ended == pid)
            break;
        if (ended < 0 && errno == EINTR)
            continue;
        if (ended < 0) {
            closeQuietly(exitFd);
            return outcome;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (outcome.timedOut || left <= 0) {
            outcome.timedOut = true;
            ::kill(-pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            closeQuietly(exitFd);
            std::fprintf(
                stderr, "%s ran longer than %lld s and was stopped\n", commandLine(path, arguments).c_str(),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
            return outcome;
        }
        if (exitFd >= 0) {
            pollfd exited{exitFd, POLLIN, 0};
            ::poll(&exited, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
        } else {
            ::usleep(2000);
        }
    }
    closeQuietly(exitFd);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return outcome;
    outcome.output = std::move(output);
    return outcome;
}

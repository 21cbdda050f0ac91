#include "app/capture/RecorderProcess.h"

#include <csignal>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

std::shared_ptr<RecorderProcess>
RecorderProcess::launch(const std::string& path, const std::vector<std::string>& arguments,
                        const std::filesystem::path& log,
                        std::function<void(const std::shared_ptr<RecorderProcess>&)> onExit) {
    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "Couldn’t make the recorder’s input");
    int failure[2]; // carries the errno of a failed exec; closes by itself on success
    if (::pipe2(failure, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(input[0]);
        ::close(input[1]);
        throw std::system_error(error, std::generic_category(), "Couldn’t start the recorder");
    }
    // The child's standard error holds a shared lock on the log for as long as the recorder (or
    // anything it starts with that standard error) runs; this object holds another. A start-up
    // that can lock the log exclusively knows that no recording writes that movie any more.
    const int error = ::open(log.c_str(), O_WRONLY | O_CLOEXEC);
    if (error >= 0)
        ::flock(error, LOCK_SH | LOCK_NB);
    const int held = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
    if (held >= 0)
        ::flock(held, LOCK_SH | LOCK_NB);

    std::vector<std::string> words{path};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    // Only async-signal-safe calls between fork and exec.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Its own process group, so that a last kill reaches what it started too; and the recorder
        // is told to finish (as by a stop) when this process ends, however it ends.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGINT);
        if (::getppid() != parent)
            ::_exit(127); // this process ended before the death signal was set
        ::dup2(input[0], 0);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(error >= 0 ? error : null, 2);
        // Default handling of every signal, whatever this process ignores or blocks.
        ::signal(SIGPIPE, SIG_DFL);
        ::signal(SIGINT, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(path.c_str(), argv.data(), environ);
        const int reason = errno;
        [[maybe_unused]] const auto written = ::write(failure[1], &reason, sizeof reason);
        ::_exit(127);
    }
    const int forkError = pid < 0 ? errno : 0;
    if (pid > 0)
        ::setpgid(pid, pid); // either side may come first
    ::close(failure[1]);
    ::close(input[0]);
    if (error >= 0)
        ::close(error);
    int status = forkError;
    if (pid > 0) {
        int reason = 0;
        ssize_t got = 0;
        while ((got = ::read(failure[0], &reason, sizeof reason)) < 0 && errno == EINTR) {
        }
        if (got == sizeof reason) {
            status = reason;
            int ignored = 0;
            ::waitpid(pid, &ignored, 0);
        }
    }
    ::close(failure[0]);
    if (status != 0) {
        ::close(input[1]);
        if (held >= 0)
            ::close(held);
        throw std::system_error(status, std::generic_category(), "Couldn’t run " + path);
    }
    std::shared_ptr<RecorderProcess> process(new RecorderProcess);
    process->pid_ = pid;
    process->input_ = input[1];
    process->log_ = held;
    std::thread([process, onExit = std::move(onExit)] {
        // Waits without reaping, then reaps under the lock, so signal() never reaches a reused pid.
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(process->pid_), &info, WEXITED | WNOWAIT) < 0 &&
               errno == EINTR) {
        }
        {
            std::lock_guard lock(process->mutex_);
            int ignored = 0;
            ::waitpid(process->pid_, &ignored, 0);
            process->running_ = false;
        }
        process->exited_.notify_all();
        if (onExit)
            onExit(process);
    }).detach();
    return process;
}

RecorderProcess::~RecorderProcess() {
    if (input_ >= 0)
        ::close(input_);
    if (log_ >= 0)
        ::close(log_);
}

bool RecorderProcess::isRunning() const {
    std::lock_guard lock(mutex_);
    return running_;
}

void RecorderProcess::signal(int signal) {
    // Under the lock the pid cannot have been reaped and reused.
    std::lock_guard lock(mutex_);
    // A last kill ends the whole group; other signals go to the recorder, which ends its own.
    if (running_)
        ::kill(signal == SIGKILL ? -pid_ : pid_, signal);
}

bool RecorderProcess::waitForExit(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return exited_.wait_for(lock, timeout, [this] { return !running_; });
}

bool RecorderProcess::isLogFree(const std::filesystem::path& log) {
    // Never waits on the open: something other than a file in the log's place is no recorder's.
    const int file = ::open(log.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file < 0)
        return true;
    const bool free = ::flock(file, LOCK_EX | LOCK_NB) == 0;
    ::close(file);
    return free;
}

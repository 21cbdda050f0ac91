#include "app/capture/RecorderProcess.h"

#include <csignal>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/system/ChildProcess.h"
#include "platform/system/Environment.h"

std::shared_ptr<RecorderProcess>
RecorderProcess::launch(const std::string& path, const std::vector<std::string>& arguments,
                        const std::filesystem::path& log,
                        std::function<void(const std::shared_ptr<RecorderProcess>&)> onExit) {
    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "Couldn’t make the recorder’s input");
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
    // Its own process group, so that a last kill reaches what it started too; and the recorder
    // is told to finish (as by a stop) when this process ends, however it ends.
    platform::ChildStart start;
    start.input = input[0];
    start.error = error;
    start.deathSignal = SIGINT;
    const platform::EnvironmentCopy environment;
    const pid_t pid = platform::spawnChild(path, argv.data(), environment.table(), start);
    const int status = pid < 0 ? errno : 0;
    ::close(input[0]);
    if (error >= 0)
        ::close(error);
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

#include "app/capture/RecorderProcess.h"

#include <csignal>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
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
    const int error = ::open(log.c_str(), O_WRONLY | O_CLOEXEC);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (error >= 0)
        ::posix_spawn_file_actions_adddup2(&actions, error, 2);
    else
        ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The child starts with default signal handling whatever this process blocks.
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    std::vector<std::string> words{path};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int status = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    ::close(input[0]);
    if (error >= 0)
        ::close(error);
    if (status != 0) {
        ::close(input[1]);
        throw std::system_error(status, std::generic_category(), "Couldn’t run " + path);
    }
    std::shared_ptr<RecorderProcess> process(new RecorderProcess);
    process->pid_ = pid;
    process->input_ = input[1];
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
}

bool RecorderProcess::isRunning() const {
    std::lock_guard lock(mutex_);
    return running_;
}

void RecorderProcess::signal(int signal) {
    // Under the lock the pid cannot have been reaped and reused.
    std::lock_guard lock(mutex_);
    if (running_)
        ::kill(pid_, signal);
}

bool RecorderProcess::waitForExit(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return exited_.wait_for(lock, timeout, [this] { return !running_; });
}

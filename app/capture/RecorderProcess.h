#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/types.h>

// A screen-recorder child process: its standard input is a pipe held open (nothing is ever
// written) for as long as this object lives, its standard output the null device and its standard
// error the log file (the null device when the log cannot be opened). It runs in a process group of
// its own and is interrupted (SIGINT, as by a stop) when this process ends, however it ends; so
// launch it from the main thread, whose end is the process's. While it runs, the log is locked
// (shared) by its standard error and by this object: see isLogFree(). One thread per process
// waits for its exit and then calls `onExit` on that thread.
class RecorderProcess {
public:
    // Throws std::system_error (its what() is the reason) when the program cannot be started.
    static std::shared_ptr<RecorderProcess>
    launch(const std::string& path, const std::vector<std::string>& arguments,
           const std::filesystem::path& log,
           std::function<void(const std::shared_ptr<RecorderProcess>&)> onExit);
    ~RecorderProcess();
    RecorderProcess(const RecorderProcess&) = delete;
    RecorderProcess& operator=(const RecorderProcess&) = delete;

    // True when no recorder writes beside `log` any more: nothing holds its lock (or it is gone).
    static bool isLogFree(const std::filesystem::path& log);

    bool isRunning() const;
    pid_t pid() const { return pid_; }
    // Sends `signal` while the process has not been reaped.
    void signal(int signal);
    // Blocks until the process has exited or `timeout` has passed; answers whether it exited.
    bool waitForExit(std::chrono::milliseconds timeout) const;

private:
    RecorderProcess() = default;

    pid_t pid_ = -1;
    int input_ = -1;
    int log_ = -1; // holds the log's shared lock
    mutable std::mutex mutex_;
    mutable std::condition_variable exited_;
    bool running_ = true;
};

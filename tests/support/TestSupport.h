#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

// The fake clock is part of every test program's toolkit.
#include "tests/support/ManualClock.h"

namespace testsupport {

// A fresh home folder for one test: $HOME points at it for the test's life, and it is removed
// afterwards. $TMPDIR points inside it, so temporary files are checked too, and so does
// $XDG_DATA_HOME, so that whatever goes to the Trash lands in the home trash inside it; so do the
// settings Qt keeps for itself (a file chooser's state), $XDG_CACHE_HOME and $XDG_RUNTIME_DIR (a
// private folder, where Qt and the desktop's settings client keep their runtime files), so that a
// test leaves nothing anywhere else.
// Background work reads these variables and the tools it runs write below them, so the variables
// change only while none runs: as the home comes and as it goes, it first waits until the worker
// pool has no task running or queued and every child a runner started has ended (the test fails
// when that takes minutes). So nothing a test started writes outside its home.
class TemporaryHome {
public:
    TemporaryHome();
    ~TemporaryHome();
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    // The variables the home sets, with what they were before it.
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// A fresh, empty folder that every user may pass through (mode 0711), for a test whose child
// process gives up root: it is made in /tmp, since $TMPDIR, and a temporary home in it, may be
// private to this user. Removed afterwards with what is in it.
class ReachableFolder {
public:
    ReachableFolder();
    ~ReachableFolder();
    ReachableFolder(const ReachableFolder&) = delete;
    ReachableFolder& operator=(const ReachableFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The Qt application object that tasks and timers need; made once per test process.
void ensureApplication();

// Runs the event loop until `done` answers true or `timeout` passes; answers `done()`. The
// default time-out is generous: a loaded machine running instrumented builds is slow.
bool spinUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Lets queued events run for `duration`.
void spinFor(std::chrono::milliseconds duration);

// Runs the event loop, checking `condition` every 20 ms, until it has held for `steady` in a row
// (true) or `timeout` passes (false).
bool holdsFor(const std::function<bool()>& condition, std::chrono::milliseconds steady,
              std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Runs every event queued for the main thread so far: answers once a marker posted behind them
// has run (true), or when `timeout` has passed (false). What those events queue in turn may
// still be waiting.
bool drainMainQueue(std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Sets an environment variable (or removes it, given nothing) for the life of the scope, then puts
// back what was there; both under the lock that readers on other threads take
// (platform/system/Environment.h).
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::optional<std::string>& value);
    ~ScopedVariable();
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Lowers this process's soft limit of open descriptors to `limit` for the life of the scope, then
// puts back what it was.
class ScopedDescriptorLimit {
public:
    explicit ScopedDescriptorLimit(unsigned long limit);
    ~ScopedDescriptorLimit();
    ScopedDescriptorLimit(const ScopedDescriptorLimit&) = delete;
    ScopedDescriptorLimit& operator=(const ScopedDescriptorLimit&) = delete;

private:
    unsigned long old_ = 0;
};

// Writes `text` to `path` whole, making its folders first.
void writeText(const std::filesystem::path& path, const std::string& text);

// The whole of the file at `path`; empty when it cannot be read.
std::string readText(const std::filesystem::path& path);

// This process's environment with `added` ("NAME=value") in place of the variables they name, as
// the table that execve takes. Made before a fork: the child of a process with threads must not
// take the environment's lock, which another thread may have held at the fork.
class ChildEnvironment {
public:
    explicit ChildEnvironment(const std::vector<std::string>& added = {});
    ChildEnvironment(const ChildEnvironment&) = delete;
    ChildEnvironment& operator=(const ChildEnvironment&) = delete;

    char* const* table() const { return table_.data(); }

private:
    std::vector<std::string> entries_;
    std::vector<char*> table_;
};

// What a program run by runProgram() printed, and how it ended (-1 when it did not exit).
struct ProgramRun {
    int status = -1;
    std::string out;
};

// Runs `program` with `arguments` and `environment` ("NAME=value") added, its standard input from
// /dev/null, until it exits; collects its standard output.
ProgramRun runProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment = {});

// The build's stand-in tool folder ($TDW_TOOL_DIR).
std::filesystem::path toolDirectory();

// The source tree ($TDW_SOURCE_DIR), for fixtures.
std::filesystem::path sourceDirectory();

} // namespace testsupport

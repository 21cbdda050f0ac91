#pragma once

#include <csignal>
#include <string>

#include <sys/types.h>

// Children that end with this process. Every child the application starts and waits on (tools,
// monitors, the questions it asks) is started here, so that no kill of the application, however
// hard, leaves one of them running.
namespace platform {

// How a child begins.
struct ChildStart {
    // Its standard input, output and error; -1: the null device.
    int input = -1;
    int output = -1;
    int error = -1;
    // A process group of its own (so that a kill of the group reaches what it starts), or a session
    // of its own (away from our terminal).
    enum class Group { own, session } group = Group::own;
    // The signal the kernel sends it when this process ends (SIGINT: a recorder told to finish).
    int deathSignal = SIGKILL;
};

// Starts `program` with `argv` and `envp` (as execve takes them) as a child that the kernel kills
// (with `start.deathSignal`) when this process ends, however it ends. The start copies none of this
// process's memory: it costs about what posix_spawn costs, whatever the application holds. It
// begins with every signal at its default and none blocked, and with no descriptor of ours but the
// three of `start`. The kernel sends that signal when the *thread* that started the child ends:
// call this from a thread that lives at least as long as the child must (the main thread, or the
// thread that waits for the child). Answers the child's process id, or -1 with errno set when it
// could not be started.
pid_t spawnChild(const std::string& program, char* const argv[], char* const envp[],
                 const ChildStart& start = {});

// The same promise for a child made by other means (a QProcess's child-process modifier): call it
// in the child between fork and exec, with the process id the parent had before the fork. Ends the
// child at once when the parent has already gone. Async-signal-safe.
void endWithParent(pid_t parent);

} // namespace platform

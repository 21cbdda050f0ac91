#include "tests/support/StandIn.h"

#include <cerrno>
#include <csignal>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/system/Home.h"
#include "platform/system/PropertyList.h"
#include "platform/xcrun/state/CallControl.h"
#include "tests/support/TestSupport.h"

namespace testsupport::standin {

Run run(const std::vector<std::string>& arguments, std::chrono::milliseconds timeout) {
    Run result;
    const std::string tool = (toolDirectory() / "xcrun").string();
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return result;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return result;
    }
    // These pointers borrow from `tool` and `arguments`, which outlive the fork; building the
    // table beforehand leaves the child nothing to allocate.
    std::vector<char*> argv{const_cast<char*>(tool.c_str())};
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // The copies on 1 and 2 lose the close-on-exec flag, so the tool keeps just these and the
        // four pipe descriptors vanish at execv.
        dup2(out[1], 1);
        dup2(err[1], 2);
        execv(tool.c_str(), argv.data());
        // A failed execv reaches the parent as status 127; _exit skips the exit handlers and
        // stream buffers copied from the parent.
        _exit(127);
    }
    // While the parent held a write end itself, read would never report end of file.
    close(out[1]);
    close(err[1]);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    // Counts the streams not yet at end of file. The loop waits for both to close, not for the
    // tool to exit, so a descendant holding one open keeps it going until the deadline.
    int open = 2;
    while (open > 0 && pid > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Stopping at zero also keeps a negative value from poll, which would wait without limit.
        if (left.count() <= 0) {
            result.timedOut = true;
            break;
        }
        if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            // poll skips negative descriptors, so a finished stream stays in its slot. A hang-up
            // without data also sets revents, and the read then returns 0.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[65536];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& fd : fds)
        if (fd.fd >= 0)
            close(fd.fd);
    if (pid <= 0)
        return result;
    // The kill must precede waitpid, which would otherwise block on a hung tool; exitStatus then
    // stays -1.
    if (result.timedOut)
        kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!result.timedOut && WIFEXITED(status))
        result.exitStatus = WEXITSTATUS(status);
    return result;
}

std::string check(const std::vector<std::string>& arguments) {
    auto result = run(arguments);
    // A time-out or a death by signal leaves -1 and throws too.
    if (result.exitStatus != 0) {
        std::string line = "xcrun";
        for (const auto& argument : arguments)
            line += " " + argument;
        throw std::runtime_error(line + " exited with " + std::to_string(result.exitStatus) + ": " +
                                 result.err);
    }
    return result.out;
}

namespace {

std::string firstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

} // namespace

std::string createSimulator(const std::string& name, const std::string& deviceType,
                            const std::string& runtime) {
    std::vector<std::string> arguments{"simctl", "create", name, deviceType};
    if (!runtime.empty())
        arguments.push_back(runtime);
    return firstLine(check(arguments));
}

std::string bootedSimulator(const std::string& name, const std::string& deviceType,
                            const std::string& runtime) {
    const auto udid = createSimulator(name, deviceType, runtime);
    check({"simctl", "boot", udid});
    return udid;
}

std::filesystem::path makeApp(const std::filesystem::path& folder, const xcrun::AppBundleSpec& bundleSpec) {
    return xcrun::makeAppBundle(folder, bundleSpec);
}

void installApp(const std::string& udid, const xcrun::AppBundleSpec& bundleSpec) {
    platform::TemporaryItem folder("app-", "");
    const auto bundle = makeApp(folder.path(), bundleSpec);
    check({"simctl", "install", udid, bundle.string()});
}

std::string attachDevice(const std::string& name, const std::vector<std::string>& more) {
    std::vector<std::string> arguments{"devicectl", "standin", "attach", "--name", name};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return firstLine(check(arguments));
}

std::vector<nlohmann::json> calls() {
    std::vector<nlohmann::json> lines;
    const auto text = platform::readFile(xcrun::callLogPath(), platform::maxStateFileSize).value_or("");
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        const auto line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // For "a\n\nb\n" the empty middle piece is skipped, and after "b" `start` equals the size,
        // which ends the loop. A malformed line throws from parse.
        if (!line.empty())
            lines.push_back(nlohmann::json::parse(line));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

std::vector<std::vector<std::string>> callArguments() {
    std::vector<std::vector<std::string>> arguments;
    for (const auto& call : calls())
        arguments.push_back(call.at("argv").get<std::vector<std::string>>());
    return arguments;
}

void clearCalls() {
    std::error_code error;
    std::filesystem::remove(xcrun::callLogPath(), error);
}

void setFault(const std::string& words, const std::string& kind) {
    const auto path = xcrun::faultsPath();
    // With exceptions off, unparsable text gives a discarded value, which is not an object and so
    // is replaced by an empty table below. Faults set earlier for other words are kept.
    auto faults = nlohmann::json::parse(platform::readFile(path, platform::maxStateFileSize).value_or("{}"),
                                        nullptr, false);
    if (!faults.is_object())
        faults = nlohmann::json::object();
    if (kind.empty())
        faults.erase(words);
    else
        faults[words] = kind;
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (!platform::writeFileAtomically(path, faults.dump(2)))
        throw std::runtime_error("cannot write " + path.string());
}

} // namespace testsupport::standin

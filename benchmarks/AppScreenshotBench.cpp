#include "benchmarks/AppScreenshotBench.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/commands/DeviceTools.h"
#include "app/commands/ProcessRunner.h"
#include "app/tracking/DeviceHubShortcuts.h"
#include "platform/system/Defaults.h"
#include "platform/system/ToolPaths.h"
#include "tests/support/StandIn.h"
#include "tests/support/x11/XTestClient.h"

// Handed to posix_spawn as it stands at that moment, so an unsetenv made before a Child is built
// reaches the program.
extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace standin = testsupport::standin;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Seconds on the monotonic clock, as the stand-in's call log gives its calls' times.
double secondsOf(Clock::time_point at) {
    // Counted from the clock's own epoch rather than from the start of a run, so that the value
    // compares directly with the times in the log.
    return std::chrono::duration<double>(at.time_since_epoch()).count();
}

// An even count averages the two middle values, an odd one takes the same element twice: 4 values
// use indices 2 and 1, 5 values use index 2 both times. The argument is a copy, so sorting leaves
// the caller's order alone.
double median(std::vector<double> values) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return (values[values.size() / 2] + values[(values.size() - 1) / 2]) / 2;
}

// A program of ours run beside the benchmark, its output into `log`; ended (SIGTERM, then
// SIGKILL after 30 s) when this goes.
class Child {
public:
    // `argv` must not be empty, and its first word has to be a path, as posix_spawn does not
    // search PATH.
    Child(const std::vector<std::string>& argv, const fs::path& log) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        // Standard error joins standard output. The actions run in the order they were added, so
        // descriptor 1 is already open on the log when it is copied.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<char*> args;
        for (const auto& argument : argv)
            args.push_back(const_cast<char*>(argument.c_str()));
        // The null pointer is how the spawned program's argument list ends.
        args.push_back(nullptr);
        // -1 marks a failed start, and the destructor then sends nothing: kill() with -1 would
        // signal every process it is allowed to reach.
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        // waitpid has no time limit of its own, so the exit is polled for every 20 ms until the
        // deadline.
        const auto deadline = Clock::now() + 30s;
        while (Clock::now() < deadline) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_)
                return;
            std::this_thread::sleep_for(20ms);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // A copy would signal and reap the same process a second time.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    // The CPU time of the process itself (all its threads, not its children), in ms.
    double cpuMilliseconds() const {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The program's name stands in parentheses and may itself hold spaces or a ')', so the
        // fields are counted from the last one.
        const auto end = text.rfind(')');
        if (end == std::string::npos)
            return -1;
        // Skips the ')' and the space after it, which makes the first word read field 3. A stat
        // file that could not be read has given -1 above.
        std::istringstream fields(text.substr(end + 2));
        std::string field;
        double ticks = 0;
        // Fields 14 and 15 are the user and the system time in clock ticks. At 100 ticks a second,
        // 9 and 3 ticks make 1000 * 12 / 100 = 120 ms, and no difference under 10 ms can be seen.
        for (int i = 3; i <= 15 && fields >> field; ++i)
            if (i == 14 || i == 15)
                ticks += std::stod(field);
        return 1000 * ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }

private:
    pid_t pid_ = -1;
};

std::optional<std::string> xdotool(const std::vector<std::string>& arguments) {
    return runProcess("/usr/bin/xdotool", arguments);
}

// The first window that `xdotool search` finds with `arguments`, waiting up to 30 s for it.
std::optional<std::string> findWindow(const std::vector<std::string>& arguments) {
    std::vector<std::string> search{"search"};
    search.insert(search.end(), arguments.begin(), arguments.end());
    const auto deadline = Clock::now() + 30s;
    do {
        // The search prints one window id to a line. The id stays text, because it is only passed
        // back to xdotool as an argument.
        if (const auto found = xdotool(search); found && !found->empty())
            return found->substr(0, found->find('\n'));
        std::this_thread::sleep_for(100ms);
    } while (Clock::now() < deadline);
    return std::nullopt;
}

// With --sync the command returns once the window is active, so a key typed afterwards finds it in
// front.
void activate(const std::string& window) {
    xdotool({"windowactivate", "--sync", window});
}

// Notes files closed after writing in one folder.
class FolderWatch {
public:
    // Non-blocking, so that drain() ends when the queue is empty instead of hanging in read(). The
    // folder must exist by now, or no watch is set.
    explicit FolderWatch(const fs::path& folder)
        : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        // The event comes when a writer closes the file, not when the file is created, so its time
        // is that of the complete file. A file renamed into the folder raises no such event.
        if (fd_ >= 0)
            inotify_add_watch(fd_, folder.c_str(), IN_CLOSE_WRITE);
    }
    ~FolderWatch() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor twice.
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Forgets what was noted so far.
    void drain() {
        char buffer[4096];
        // The events are thrown away unread; read() gives -1 once none is left.
        while (::read(fd_, buffer, sizeof buffer) > 0) {
        }
    }
    // When the next file was closed after writing, waiting up to `limit`.
    std::optional<Clock::time_point> nextClosed(std::chrono::milliseconds limit) {
        // One deadline for the whole wait, so events that are passed over below do not lengthen
        // it.
        const auto deadline = Clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            pollfd watched{fd_, POLLIN, 0};
            // A timeout and an interrupted poll both go back to the top, where the time left
            // decides.
            if (::poll(&watched, 1, static_cast<int>(left.count())) <= 0)
                continue;
            // Taken before the events are read and walked through, so that this work is not added
            // to the screenshot's time.
            const auto at = Clock::now();
            // The events are used in place through a cast, so the buffer needs their alignment.
            alignas(inotify_event) char buffer[4096];
            const auto length = ::read(fd_, buffer, sizeof buffer);
            for (ssize_t offset = 0; offset < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                // Names with a leading dot are passed over, so a hidden file written beside the
                // screenshot does not end the wait.
                if (event->len > 0 && event->name[0] != '.')
                    return at;
                // The name follows the fixed part and `len` includes its padding, so the sum is
                // where the next event starts.
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int fd_;
};

// One logged tool call, its times in seconds on the monotonic clock. `argv` begins with the
// subcommand, such as simctl, not with the program.
struct Call {
    std::vector<std::string> argv;
    double started = 0, ended = 0;
};

// The stand-in's calls that began at or after `since`, in the order they began.
std::vector<Call> callsSince(double since) {
    std::vector<Call> calls;
    for (const auto& line : standin::calls()) {
        // A call appears here only once its entry has an end. A caller that waits for a call to
        // show up therefore waits until it has finished.
        if (!line.contains("started") || !line.contains("ended") || !line["argv"].is_array())
            continue;
        Call call{line["argv"].get<std::vector<std::string>>(), line["started"].get<double>(),
                  line["ended"].get<double>()};
        if (call.started >= since)
            calls.push_back(std::move(call));
    }
    // firstCall() depends on this order to find the earliest match.
    std::sort(calls.begin(), calls.end(), [](const Call& a, const Call& b) { return a.started < b.started; });
    return calls;
}

// The third word, the device, is not compared: {simctl, io, <device>, screenshot} matches the verb
// "io" and the operation "screenshot". The size test keeps index 3 in range.
bool isCall(const Call& call, const std::string& verb, const std::string& operation) {
    return call.argv.size() > 3 && call.argv[0] == "simctl" && call.argv[1] == verb &&
           call.argv[3] == operation;
}

// The pointer leads into `calls` and holds only while that vector lives unchanged. waitForClear
// passes a temporary, which is fine because it only tests for null.
const Call* firstCall(const std::vector<Call>& calls, const std::string& verb, const std::string& operation) {
    for (const auto& call : calls)
        if (isCall(call, verb, operation))
            return &call;
    return nullptr;
}

// The words a call is known by in the figures: its leading words, without the device.
std::string callName(const Call& call) {
    std::string name;
    for (const auto& word : call.argv) {
        // Options are skipped, and so is a word of 36 characters, the length of a UDID as text;
        // the first word with a slash ends the name. {simctl, io, <udid>, screenshot,
        // --display=internal, /tmp/a.png} becomes "simctl io screenshot".
        if (word.empty() || word[0] == '-' || word.size() == 36)
            continue;
        if (word.find('/') != std::string::npos)
            break;
        name += (name.empty() ? "" : " ") + word;
    }
    return name;
}

// Where one screenshot's time went, in ms; a step that could not be told is absent.
using Steps = std::map<std::string, double>;

// Gives the order of the printed rows and also the keys of Steps: stepsOf, appRun and bareRun pick
// entries by index, so a step added or moved here means changing those indices too.
const std::vector<std::string>& stepOrder() {
    static const std::vector<std::string> order{
        "key (or start) to the first tool call",
        "status-bar check (simctl status_bar list)",
        "check to override (hand-overs)",
        "clean status bar (simctl status_bar override)",
        "override to screenshot (0.4 s pause, hand-overs)",
        "screenshot tool (simctl io screenshot)",
        "tool's end to the file complete",
        "whole: key (or start) to the file complete",
        "clear the status bar (simctl status_bar clear)",
        "the application's CPU time (its own threads)",
        "other tool calls meanwhile (how many)",
    };
    return order;
}

// The steps of the screenshot that began at `start` and whose file was complete at `done`, from
// the calls logged since `start`.
Steps stepsOf(const std::vector<Call>& calls, double start, double done) {
    // With `start` at 10.000, a check from 10.020 to 10.080 and an override from 10.100 to 10.160,
    // the first four steps are 20, 60, 20 and 60 ms.
    Steps steps;
    const auto ms = [](double seconds) { return 1000 * seconds; };
    const Call* list = firstCall(calls, "status_bar", "list");
    const Call* override = firstCall(calls, "status_bar", "override");
    const Call* shot = firstCall(calls, "io", "screenshot");
    const Call* clear = firstCall(calls, "status_bar", "clear");
    // A run without a logged check is measured to its override instead.
    const Call* first = list ? list : override;
    if (first)
        steps[stepOrder()[0]] = ms(first->started - start);
    if (list)
        steps[stepOrder()[1]] = ms(list->ended - list->started);
    if (list && override)
        steps[stepOrder()[2]] = ms(override->started - list->ended);
    if (override)
        steps[stepOrder()[3]] = ms(override->ended - override->started);
    if (override && shot)
        steps[stepOrder()[4]] = ms(shot->started - override->ended);
    if (shot) {
        steps[stepOrder()[5]] = ms(shot->ended - shot->started);
        steps[stepOrder()[6]] = ms(done - shot->ended);
    }
    steps[stepOrder()[7]] = ms(done - start);
    if (clear)
        steps[stepOrder()[8]] = ms(clear->ended - clear->started);
    int others = 0;
    // Compared by address, so only the four calls used above are left out: a second check or a
    // repeated screenshot counts as another call. Calls that began after the file was complete do
    // not count.
    for (const auto& call : calls)
        if (call.started <= done && &call != list && &call != override && &call != shot && &call != clear)
            ++others;
    steps[stepOrder()[10]] = others;
    return steps;
}

void printSteps(const char* title, const std::vector<Steps>& app, const std::vector<Steps>& bare) {
    std::printf("  %s: where the time goes (medians, ms)   %9s %9s\n", title, "⌃⌥S", "bare");
    for (const auto& step : stepOrder()) {
        std::vector<double> ours, theirs;
        // A run that lacks the step is left out of that step's median, so rows can rest on
        // different numbers of runs, and the medians need not add up to the whole.
        for (const auto& run : app)
            if (const auto found = run.find(step); found != run.end())
                ours.push_back(found->second);
        for (const auto& run : bare)
            if (const auto found = run.find(step); found != run.end())
                theirs.push_back(found->second);
        // A step missing on both sides gets no row; one missing on a single side shows "-" there.
        if (ours.empty() && theirs.empty())
            continue;
        const auto shown = [](const std::vector<double>& values) {
            char text[32];
            if (values.empty())
                std::snprintf(text, sizeof text, "%9s", "-");
            else
                std::snprintf(text, sizeof text, "%9.1f", median(values));
            return std::string(text);
        };
        std::printf("    %-52s %s %s\n", step.c_str(), shown(ours).c_str(), shown(theirs).c_str());
    }
}

// The one-minute average, or 0 when the system gives none, as the array starts zeroed.
double loadAverage() {
    double load[3] = {};
    getloadavg(load, 3);
    return load[0];
}

} // namespace

// A missed goal changes only what is printed. The answer turns false when the set-up fails or when
// the application has ended by the last check.
bool appScreenshotFigures(const fs::path& folder, int runs) {
    if (std::getenv("DISPLAY") == nullptr || *std::getenv("DISPLAY") == '\0') {
        std::printf("⌃⌥S in the running application: needs an X server; run under scripts/with-xserver "
                    "(scripts/benchmark capture does)\n");
        return true;
    }
    // This process keeps the offscreen platform it started with; the simulator's window and the
    // application show on the display.
    unsetenv("QT_QPA_PLATFORM");
    const std::string bin = platform::executableDirectory();
    const std::string xcrun = platform::toolPath(platform::Tool::xcrun);
    const fs::path shots = folder / "app-shots";
    // The folder has to be there before FolderWatch is put on it.
    fs::create_directories(shots);
    // Stored and flushed before the application starts, since that is a separate process and
    // cannot see settings held only in this one.
    platform::Defaults::shared().set("screenshot.folder", shots.string());
    platform::Defaults::shared().flush();

    const auto udid = standin::bootedSimulator("iPhone 16", "iPhone 16");
    // Declared before both Child objects and so destroyed after them: the application has been
    // ended by the time the simulators are shut down, whichever return below is taken.
    struct Shutdown {
        ~Shutdown() { standin::run({"simctl", "shutdown", "all"}); }
    } shutdown;
    const auto phone = findWindow({"--class", "com.apple.iphonesimulator"});
    // A plain window that can take the front place away from the simulator in the second scenario.
    Child other({"/usr/bin/xev", "-name", "capture-bench-other", "-geometry", "320x240+1000+80"},
                "/dev/null");
    const auto otherWindow = findWindow({"--name", "^capture-bench-other$"});
    if (!phone || !otherWindow) {
        std::printf("⌃⌥S in the running application: no %s window appeared\n",
                    phone ? "other application's" : "simulator");
        return false;
    }
    xdotool({"windowmove", *phone, "160", "60"});
    activate(*phone);

    const fs::path log = folder / "tidewright.log";
    Child application({bin + "/Tidewright"}, log);
    FolderWatch watch(shots);
    testsupport::XTestClient keyboard;
    const auto pressKey = [&] { keyboard.type({testsupport::keysymControlL, testsupport::keysymAltL, 's'}); };
    const auto clearShots = [&] {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(shots, error))
            fs::remove(entry.path(), error);
    };
    // Waits until the screenshot that began at `start` has cleared its status bar, so that the next
    // run starts from a quiet simulator.
    const auto waitForClear = [&](double start) {
        // Gives up silently after 20 s: a clear that never comes slows the benchmark down but does
        // not stop it.
        const auto deadline = Clock::now() + 20s;
        while (Clock::now() < deadline) {
            if (firstCall(callsSince(start), "status_bar", "clear"))
                return;
            std::this_thread::sleep_for(20ms);
        }
    };

    // Ready once a key gives a file: the application has started, docked and holds its keys. The
    // first screenshots also render the frame art.
    int warmed = 0;
    // Twelve tries without a file take about 12 * (1 + 15) = 192 s before this gives up; an
    // application that has ended stops it at once.
    for (int attempt = 0; attempt < 12 && warmed < 2; ++attempt) {
        if (!application.running())
            break;
        activate(*phone);
        std::this_thread::sleep_for(1s);
        // Without this, a file that came too late for the previous try would be taken for this
        // key's.
        watch.drain();
        const double start = secondsOf(Clock::now());
        pressKey();
        if (watch.nextClosed(15s)) {
            ++warmed;
            waitForClear(start);
        }
        clearShots();
    }
    if (warmed < 2) {
        std::printf("⌃⌥S in the running application: no screenshot came of the key (%s); its log:\n",
                    application.running() ? "the application runs" : "the application ended");
        std::ifstream text(log);
        for (std::string line; std::getline(text, line);)
            std::printf("  %s\n", line.c_str());
        return false;
    }

    const auto appRun = [&](std::vector<Steps>& steps, int& lost) -> std::optional<double> {
        std::this_thread::sleep_for(1s); // the previous thumbnail shown, the application quiet
        watch.drain();
        const double cpuBefore = application.cpuMilliseconds();
        const auto start = Clock::now();
        pressKey();
        const auto done = watch.nextClosed(30s);
        // Read as soon as the file is complete and before the wait for the clear, so later work of
        // the application is not charged to the screenshot.
        const double cpuAfter = application.cpuMilliseconds();
        // A lost key is only counted. It adds no time and no steps, so the medians cover the runs
        // that gave a file.
        if (!done) {
            ++lost;
            clearShots();
            return std::nullopt;
        }
        // Also makes sure that the clear is in the log when stepsOf reads it on the next line.
        waitForClear(secondsOf(start));
        auto run = stepsOf(callsSince(secondsOf(start)), secondsOf(start), secondsOf(*done));
        run[stepOrder()[9]] = cpuAfter - cpuBefore;
        steps.push_back(std::move(run));
        clearShots();
        return std::chrono::duration<double, std::milli>(*done - start).count();
    };
    const fs::path bareFile = folder / "bare.png";
    // Does by direct calls what the key sets off in the application, without framing or encoding,
    // as the measure to compare with.
    const auto bareRun = [&](std::vector<Steps>& steps) {
        const auto start = Clock::now();
        DeviceHubShortcuts::applyCleanStatusBar(udid, false);
        std::this_thread::sleep_for(400ms);
        runProcess(xcrun, {"simctl", "io", udid, "screenshot", "--display=internal", bareFile.string()});
        const auto done = Clock::now();
        DeviceTools::clearStatusBar(udid);
        const auto end = Clock::now();
        auto run = stepsOf(callsSince(secondsOf(start)), secondsOf(start), secondsOf(done));
        // Replaces the time up to the file with the time up to the end of the clear, the same
        // figure that is returned for the ratio.
        run[stepOrder()[7]] = std::chrono::duration<double, std::milli>(end - start).count();
        // The count of other calls is kept for the application only, so the bare column shows "-"
        // in that row.
        run.erase(stepOrder()[10]);
        steps.push_back(std::move(run));
        fs::remove(bareFile);
        return std::chrono::duration<double, std::milli>(end - start).count();
    };

    bool met = true;
    // `before` sets the windows up ahead of every single run, bare or not, so both sides start
    // from the same state.
    const auto scenario = [&](const char* title, const std::function<void()>& before) {
        std::vector<double> ours, bare;
        std::vector<Steps> ourSteps, bareSteps;
        int lost = 0;
        const double since = secondsOf(Clock::now());
        const double loadBefore = loadAverage();
        // The two sides take turns, so that a load that rises or falls meanwhile weighs on both
        // alike.
        for (int i = 0; i < runs; ++i) {
            before();
            bare.push_back(bareRun(bareSteps));
            before();
            if (const auto time = appRun(ourSteps, lost))
                ours.push_back(*time);
        }
        const double loadAfter = loadAverage();
        const double ratio = median(ours) / median(bare);
        // With no application times the median is -1 and the ratio negative, which would pass the
        // limit, hence the test for empty. Medians of 780 and 650 ms give 1.2 and meet the goal.
        // `met` carries over to the next scenario, so one miss is enough.
        met = met && !ours.empty() && ratio <= 1.3;
        std::printf("⌃⌥S in the running application, %s: key to the file complete, median %.1f ms of %zu "
                    "(%d keys gave no file)\n",
                    title, median(ours), ours.size(), lost);
        std::printf("  bare simctl io screenshot with the same fixed waits (override, 0.4 s, screenshot, "
                    "clear), in turns with it: median %.1f ms\n",
                    median(bare));
        std::printf("  ⌃⌥S in the application: %.2fx the bare tool (goal: at most 1.30x): %s; load average "
                    "%.1f before, %.1f after\n",
                    ratio, !ours.empty() && ratio <= 1.3 ? "meets the goal" : "misses the goal", loadBefore,
                    loadAfter);
        printSteps(title, ourSteps, bareSteps);
        // The set names each kind of call once, in alphabetical order. Calls are sorted out by
        // kind here and not by address, so a repeated check that stepsOf counts as another call is
        // not listed.
        std::set<std::string> others;
        for (const auto& call : callsSince(since))
            if (!isCall(call, "status_bar", "list") && !isCall(call, "status_bar", "override") &&
                !isCall(call, "status_bar", "clear") && !isCall(call, "io", "screenshot"))
                others.insert(callName(call));
        std::string names;
        for (const auto& name : others)
            names += (names.empty() ? "" : ", ") + name;
        std::printf("  tool calls besides the screenshot's in the run: %s\n",
                    names.empty() ? "none" : names.c_str());
    };

    activate(*phone);
    scenario("simulator in front all along", [] {});
    scenario("simulator brought to the front 0.5 s before the key", [&] {
        // The other window goes in front first, so that activating the simulator is a real change
        // of the active window.
        activate(*otherWindow);
        std::this_thread::sleep_for(1500ms);
        activate(*phone);
        std::this_thread::sleep_for(500ms);
    });
    std::printf("⌃⌥S in the running application: %s (%u cores)\n", met ? "every goal met" : "a goal not met",
                std::thread::hardware_concurrency());
    if (!application.running()) {
        std::printf("  the application ended during the runs\n");
        return false;
    }
    return true;
}

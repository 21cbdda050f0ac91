/*
 * Polls the selected simulator for its running apps and hands the result to the selection. start()
 * lets the owner hold an endless loop of refresh() and a pause; refresh() runs the command in the
 * background, and parseRunningAppIDs() turns its listing into identifiers.
 */
#include "app/tracking/RunningAppPoll.h"

#include <algorithm>

#include <QString>

#include "app/commands/ProcessRunner.h"
#include "platform/system/ToolPaths.h"
#include "platform/tasks/MainThread.h"

RunningAppPoll& RunningAppPoll::shared() {
    static auto* instance = new RunningAppPoll(DeviceHubSelection::shared());
    return *instance;
}

RunningAppPoll::RunningAppPoll(DeviceHubSelection& selection, tasks::Clock& clock)
    : selection_(selection)
    , clock_(clock) {}

void RunningAppPoll::start() {
    if (started_)
        return;
    started_ = true;
    owner_.hold(pollLoop());
}

tasks::Task<> RunningAppPoll::pollLoop() {
    for (;;) {
        // The pause begins after the poll has ended, so polls of this loop don't overlap and a
        // slow command stretches the period beyond 3 s.
        co_await owner_.guard(refresh());
        co_await owner_.sleep(clock_, pollInterval);
    }
}

tasks::Task<> RunningAppPoll::refresh() {
    // A skipped poll leaves the stored sets as they were.
    if (!selection_.shouldShow() || !selection_.tracker.isFrontmost())
        co_return;
    const auto udid = selection_.selectedUDID();
    if (!udid)
        co_return;
    // The id is copied into the closure, so the background work doesn't depend on the selection.
    const auto output = co_await owner_.guard(tasks::background([udid = *udid] {
        return runProcess(platform::toolPath(platform::Tool::xcrun),
                          {"simctl", "spawn", udid, "launchctl", "list"});
    }));
    // Invalid UTF-8 is replaced, as the decoding of every listing is.
    const std::string text =
        output ? QString::fromUtf8(output->data(), static_cast<qsizetype>(output->size())).toStdString()
               : std::string();
    // Kept for the simulator that was asked: the selection may have moved on meanwhile.
    selection_.setRunningAppIDs(*udid, parseRunningAppIDs(text));
}

// Reads tab-separated lines of process id, status and label. "412", "0",
// "UIKitApplication:com.example.app[3f2a]" yields "com.example.app"; a set drops duplicates.
std::set<std::string> RunningAppPoll::parseRunningAppIDs(const std::string& listing) {
    static const std::string prefix = "UIKitApplication:";
    std::set<std::string> ids;
    std::size_t start = 0;
    while (start <= listing.size()) {
        auto end = listing.find('\n', start);
        if (end == std::string::npos)
            end = listing.size();
        const std::string line = listing.substr(start, end - start);
        start = end + 1;
        if (line.empty())
            continue;
        std::vector<std::string> fields;
        for (std::size_t from = 0;;) {
            const auto tab = line.find('\t', from);
            fields.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
            if (tab == std::string::npos)
                break;
            from = tab + 1;
        }
        if (fields.size() < 3)
            continue;
        std::string pid = fields[0];
        const auto first = pid.find_first_not_of(" \t");
        pid = first == std::string::npos ? std::string()
                                         : pid.substr(first, pid.find_last_not_of(" \t") - first + 1);
        // A sign needs digits after it, so the lone "-" of a job that isn't running is rejected.
        const std::size_t digitsFrom = !pid.empty() && (pid[0] == '+' || pid[0] == '-') ? 1 : 0;
        if (pid.size() <= digitsFrom ||
            !std::all_of(pid.begin() + static_cast<std::ptrdiff_t>(digitsFrom), pid.end(),
                         [](unsigned char c) { return c >= '0' && c <= '9'; }))
            continue;
        const std::string& label = fields[2];
        if (label.rfind(prefix, 0) != 0)
            continue;
        const std::string rest = label.substr(prefix.size());
        // Without a bracket the whole rest is the identifier.
        const std::string id = rest.substr(0, rest.find('['));
        if (!id.empty())
            ids.insert(id);
    }
    return ids;
}

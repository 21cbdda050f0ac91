/*
 * Lets a test steer calls and see afterwards which were made. The state lives in files that
 * separate processes share: faultFor reads the fault file anew for each call, and logCall appends
 * to one log under a file lock. A caller takes callLogTime() when it begins and hands that to
 * logCall when the call is logged.
 */
#include "platform/xcrun/state/CallControl.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/system/Environment.h"
#include "platform/system/PropertyList.h"
#include "platform/xcrun/state/DeviceSet.h"

namespace xcrun {

std::filesystem::path callLogPath() {
    // A variable that is set but empty counts as unset.
    if (const auto log = platform::environmentValue("TDW_XCRUN_LOG"); log && !log->empty())
        return *log;
    return coreSimulatorDirectory() / "xcrun-calls.jsonl";
}

std::filesystem::path faultsPath() {
    return coreSimulatorDirectory() / "xcrun-faults.json";
}

// An empty argument is kept as a word; a lone "-" ends the list.
std::vector<std::string> leadingWords(const std::vector<std::string>& arguments) {
    std::vector<std::string> words;
    for (const auto& argument : arguments) {
        if (!argument.empty() && argument[0] == '-')
            break;
        words.push_back(argument);
    }
    return words;
}

// An unknown name answers none, so a misspelt fault lets the call run as usual.
Fault faultNamed(const std::string& name) {
    if (name == "fail")
        return Fault::fail;
    if (name == "hang")
        return Fault::hang;
    if (name == "empty")
        return Fault::empty;
    if (name == "held")
        return Fault::held;
    return Fault::none;
}

std::string faultName(Fault fault) {
    switch (fault) {
    case Fault::fail:
        return "fail";
    case Fault::hang:
        return "hang";
    case Fault::empty:
        return "empty";
    case Fault::held:
        return "held";
    case Fault::none:
        break;
    }
    return "none";
}

Fault faultFor(const std::vector<std::string>& arguments) {
    const auto text = platform::readFile(faultsPath(), platform::maxStateFileSize);
    if (!text)
        return Fault::none;
    // With exceptions turned off, bad JSON gives a discarded value, which is not an object and so
    // means no fault.
    const auto faults = nlohmann::json::parse(*text, nullptr, false);
    if (!faults.is_object())
        return Fault::none;
    const auto words = leadingWords(arguments);
    Fault chosen = Fault::none;
    std::size_t longest = 0;
    for (const auto& [key, value] : faults.items()) {
        if (!value.is_string())
            continue;
        std::istringstream stream(key);
        std::vector<std::string> keyWords;
        for (std::string word; stream >> word;)
            keyWords.push_back(word);
        // The most specific key wins whatever the order: with "simctl" set to hang and "simctl
        // listapps" to fail, a listapps call fails. The size check also keeps std::equal from
        // reading past the end of words.
        if (keyWords.empty() || keyWords.size() > words.size() || keyWords.size() <= longest)
            continue;
        if (std::equal(keyWords.begin(), keyWords.end(), words.begin())) {
            // Any longer match replaces a shorter one, so a key set to "none" exempts its call
            // from a fault on a shorter key.
            chosen = faultNamed(value.get<std::string>());
            longest = keyWords.size();
        }
    }
    return chosen;
}

namespace {

// Replaces the log with its newest whole lines, at most half the limit. The caller holds the lock.
void trimCallLog(const std::filesystem::path& path) {
    const auto text = platform::readFile(path, platform::maxStateFileSize);
    if (!text || text->size() <= callLogLimit)
        return;
    // The search for a newline starts half the limit (2097152 bytes) before the end, so the first
    // line kept is whole. Without a newline there the log is emptied.
    auto start = text->find('\n', text->size() - callLogLimit / 2);
    start = start == std::string::npos ? text->size() : start + 1;
    platform::writeFileAtomically(path, text->substr(start));
}

} // namespace

double callLogTime() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void logCall(const std::vector<std::string>& arguments, std::optional<int> exitStatus, double started) {
    const auto path = callLogPath();
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    nlohmann::json line = {
        {"argv", arguments}, {"exit", nullptr}, {"started", started}, {"ended", callLogTime()}};
    if (exitStatus)
        line["exit"] = *exitStatus;
    // Newlines inside arguments are escaped, so a call stays on one line. Invalid UTF-8 is
    // replaced; by default dump would throw on it.
    const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    // Logging is best effort: after five replaced files, or when the log cannot be opened, the
    // line is dropped and the call itself is unaffected.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0)
            return;
        while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        // A writer that trimmed the log meanwhile replaced the file this one opened: open again.
        struct stat opened {
        }, current{};
        // The lock belongs to the opened file, not to its path, so holding it means nothing once
        // the path leads to another file.
        if (::fstat(fd, &opened) != 0 || ::stat(path.c_str(), &current) != 0 ||
            opened.st_ino != current.st_ino || opened.st_dev != current.st_dev) {
            ::close(fd);
            continue;
        }
        [[maybe_unused]] const auto written = ::write(fd, text.data(), text.size());
        // st_size was read under the lock, so adding this line's length gives the new size.
        // Trimming has to come before the close, which releases the lock.
        if (static_cast<std::uintmax_t>(opened.st_size) + text.size() > callLogLimit)
            trimCallLog(path);
        ::close(fd);
        return;
    }
}

} // namespace xcrun

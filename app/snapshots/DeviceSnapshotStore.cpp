/*
 * Keeps copies of a device app's data container on disk and moves the data by running devicectl
 * through xcrun. Each snapshot has a folder under the root, grouped by bundle ID, with the
 * container in "data" and a manifest in "info.json". Saving writes the manifest last, and listing
 * takes in only folders whose manifest decodes. Restoring first copies the app's current container
 * to a backup in the root, then pushes the snapshot, and pushes the backup if that fails. The
 * calls block until devicectl has ended, so they belong on a background thread.
 */
#include "app/snapshots/DeviceSnapshotStore.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <stdexcept>

#include <unistd.h>

#include <QString>
#include <QUuid>
#include <nlohmann/json.hpp>

#include "app/cleaner/ScanHelpers.h"
#include "app/commands/CommandText.h"
#include "app/commands/ProcessRunner.h"
#include "app/commands/SystemHelpers.h"
#include "platform/system/DataArea.h"
#include "platform/system/Home.h"
#include "platform/system/PropertyList.h"

namespace fs = std::filesystem;

namespace DeviceSnapshotStore {

namespace {

// Marks the temporary copies that restore() makes; removeBackup() leaves alone whatever lacks it.
const std::string backupPrefix = ".backup-";

bool devicectl(const std::vector<std::string>& arguments) {
    auto all = arguments;
    all.insert(all.begin(), "devicectl");
    return runProcess(commandtext::xcrun(), all).has_value();
}

// Whether `url` (its parent resolved, its last component as it stands) lies inside the root.
bool isInsideRoot(const fs::path& url) {
    // Trailing slashes have to go first: "/a/b/" has an empty file name and the parent "/a/b", so
    // the last component would be resolved after all.
    auto path = url.lexically_normal().string();
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const fs::path standardized(path);
    // Leaving the last component unresolved judges a link by where it stands, not by where it
    // points.
    const auto standing =
        (fs::path(resolvedPath(standardized.parent_path())) / standardized.filename()).string();
    // The closing slash keeps neighbours out: for the root "/d/Snap", "/d/Snap2/x" doesn't begin
    // with "/d/Snap/". The root itself doesn't count as inside either.
    auto rootPath = resolvedPath(root());
    if (rootPath.empty() || rootPath.back() != '/')
        rootPath += "/";
    return standing.compare(0, rootPath.size(), rootPath) == 0;
}

// Deletes a whole tree, so the name, the kind of item and the place must all fit first. Errors are
// dropped because the outcome of the restore is already settled by then.
void removeBackup(const fs::path& backup) {
    if (!backup.filename().string().starts_with(backupPrefix) || !itemExists(backup) ||
        isSymbolicLink(backup) || !isInsideRoot(backup))
        return;
    std::error_code ignored;
    fs::remove_all(backup, ignored);
}

// False covers an app that isn't running as well as a failed command, so it is no sign that the
// restore can't go on.
bool terminateApp(const DeviceApp& app, const std::string& deviceID) {
    if (!app.bundleURL)
        return false;
    const auto list = runProcess(commandtext::xcrun(), {"devicectl", "device", "info", "processes",
                                                        "--device", deviceID, "--json-output", "-", "-q"});
    if (!list)
        return false;
    const auto pid = runningProcessID(*app.bundleURL, *list);
    if (!pid)
        return false;
    return devicectl(
        {"device", "process", "terminate", "--device", deviceID, "--pid", std::to_string(*pid), "-q"});
}

// The item has the same relative path on both sides. Existing content is removed, so files the app
// made since the snapshot don't stay among the restored ones.
bool pushItem(const std::string& item, const DeviceApp& app, const std::string& deviceID,
              const fs::path& source) {
    return devicectl({"device", "copy", "to", "--device", deviceID, "--domain-type", "appDataContainer",
                      "--domain-identifier", app.id, "--source", (source / item).string(), "--destination",
                      item, "--remove-existing-content", "true", "-q"});
}

bool pushContainer(const DeviceApp& app, const std::string& deviceID, const fs::path& source) {
    std::vector<std::string> picked;
    for (const auto& item : containerItems)
        if (itemExists(source / item) && !isSymbolicLink(source / item))
            picked.push_back(item);
    // Checked before the app is stopped, so a source with nothing to push leaves the device
    // untouched.
    if (picked.empty())
        return false;
    // A running app could write into its data while it is being replaced. The answer is ignored,
    // since there may have been nothing to stop.
    terminateApp(app, deviceID);
    // Stops at the first failure, and the items pushed before it stay on the device; restore()
    // answers that by pushing the backup.
    for (const auto& item : picked)
        if (!pushItem(item, app, deviceID, source))
            return false;
    return true;
}

} // namespace

fs::path root() {
    return platform::dataFolderPath(platform::DataFolder::deviceSnapshots);
}

// Turns a bundle ID into a single path component: "com.x/my app" becomes "com.x_my_app". Different
// IDs can share a folder this way, as "a b" and "a_b" do, which is why restore() compares the
// bundle IDs themselves.
std::string folderName(const std::string& bundleID) {
    const auto text = QString::fromStdString(bundleID);
    QString result;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Whole code points, so a letter outside the basic plane stays one character.
        const char32_t code = text.at(i).isHighSurrogate() && i + 1 < text.size()
                                  ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1))
                                  : text.at(i).unicode();
        const auto width = QChar::requiresSurrogates(code) ? 2 : 1;
        if (QChar::isLetterOrNumber(code) || code == '-' || code == '.' || code == '_')
            result += text.mid(i, width);
        else
            result += QLatin1Char('_');
        // The loop adds one itself, so only the second half of a surrogate pair is skipped here.
        i += width - 1;
    }
    // An empty name or "." would stand for the root itself, and ".." for the folder above it.
    if (result.isEmpty() || result.count(QLatin1Char('.')) == result.size())
        return "_";
    return result.toStdString();
}

// The ID is appended as it stands: save() and decode() both produce it as an upper-case UUID
// without braces, which is a single path component.
fs::path folder(const DeviceSnapshot& snapshot) {
    return root() / folderName(snapshot.bundleID) / snapshot.id;
}

std::string encode(const DeviceSnapshot& snapshot) {
    return nlohmann::json{{"id", snapshot.id},
                          {"name", snapshot.name},
                          {"bundleID", snapshot.bundleID},
                          {"deviceName", snapshot.deviceName},
                          {"date", formatISO8601(snapshot.date)},
                          {"size", snapshot.size}}
        .dump();
}

std::optional<DeviceSnapshot> decode(const std::string& text) {
    // With exceptions turned off, broken text gives a discarded value, which is no object and so
    // ends in the same test as a wrong top-level type.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object())
        return std::nullopt;
    // Presence is tested before the lookup, because indexing a constant object with a missing key
    // is undefined.
    for (const auto* key : {"id", "name", "bundleID", "deviceName", "date"})
        if (!json.contains(key) || !json[key].is_string())
            return std::nullopt;
    if (!json.contains("size") || !json["size"].is_number_integer())
        return std::nullopt;
    const auto id = QUuid::fromString(QString::fromStdString(json["id"].get<std::string>()));
    const auto dateText = json["date"].get<std::string>();
    const auto date = parseISO8601(dateText);
    // Accepts only whole seconds in UTC, such as "2026-12-16T14:05:00Z" with its 20 characters;
    // fractions of a second or an offset like "+01:00" are turned down.
    if (id.isNull() || !date || dateText.size() != 20 || dateText.back() != 'Z')
        return std::nullopt;
    // The ID is written back in the one form folder() relies on, so a manifest with a lower-case
    // ID still leads to the upper-case folder name.
    return DeviceSnapshot{.id = id.toString(QUuid::WithoutBraces).toUpper().toStdString(),
                          .name = json["name"].get<std::string>(),
                          .bundleID = json["bundleID"].get<std::string>(),
                          .deviceName = json["deviceName"].get<std::string>(),
                          .date = *date,
                          .size = json["size"].get<std::int64_t>()};
}

// Asks for the whole container. Success needs both a good run and an item at the destination, so a
// run that wrote nothing counts as failed.
bool copyContainer(const DeviceApp& app, const std::string& deviceID, const fs::path& destination) {
    return devicectl({"device", "copy", "from", "--device", deviceID, "--domain-type", "appDataContainer",
                      "--domain-identifier", app.id, "--source", "/", "--destination", destination.string(),
                      "-q"}) &&
           itemExists(destination);
}

DeviceSnapshot save(const std::string& name, const DeviceApp& app, const PhysicalDevice& device) {
    // The date is cut to whole seconds because the manifest holds no finer ones; the size stays 0
    // until the data has arrived and can be measured.
    DeviceSnapshot snapshot{.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString(),
                            .name = name,
                            .bundleID = app.id,
                            .deviceName = device.name,
                            .date =
                                std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()),
                            .size = 0};
    const auto snapshotFolder = folder(snapshot);
    platform::ownDataFolder(platform::DataFolder::deviceSnapshots);
    platform::checkOwnFolder(snapshotFolder);
    // A failed copy may leave part of the data, so the folder goes too. An error in that removal
    // is ignored, so that the caller gets the message about the device.
    if (!copyContainer(app, device.id, snapshotFolder / "data")) {
        std::error_code ignored;
        fs::remove_all(snapshotFolder, ignored);
        throw std::runtime_error("Couldn’t copy the app’s data from " + device.name + ".");
    }
    snapshot.size = allocatedSize(snapshotFolder / "data");
    // Written after the data, so a folder whose save was cut short during the copy has no manifest
    // and snapshots() passes over it.
    std::ofstream out(snapshotFolder / "info.json", std::ios::binary | std::ios::trunc);
    out << encode(snapshot);
    // Closing flushes the buffer, and a full disk may show only then, so the stream is tested
    // afterwards.
    out.close();
    if (!out)
        throw fs::filesystem_error("cannot write the manifest", snapshotFolder / "info.json",
                                   std::make_error_code(std::errc::io_error));
    return snapshot;
}

std::vector<DeviceSnapshot> snapshots(const std::string& bundleID) {
    std::vector<DeviceSnapshot> found;
    // What lies behind a link, or in another user's folder, is no snapshot of ours.
    if (!platform::isOwnFolder(root() / folderName(bundleID)))
        return found;
    // The error code keeps the listing from throwing: a folder that can't be opened gives an empty
    // list, and an error on the way ends the loop with what was found so far.
    std::error_code error;
    for (fs::directory_iterator it(root() / folderName(bundleID), error), end; !error && it != end;
         it.increment(error)) {
        // Nor is a snapshot folder, or its "data", that is a link or another user's.
        try {
            platform::checkOwnFolderToRead(it->path(), {"data"});
        } catch (const platform::NotOwnFolder&) {
            continue;
        }
        const auto text = platform::readFile(it->path() / "info.json", platform::maxManifestFileSize);
        if (!text)
            continue;
        if (auto snapshot = decode(*text))
            found.push_back(std::move(*snapshot));
    }
    // Newest first; snapshots of the same second keep the order in which the folder listed them.
    std::stable_sort(found.begin(), found.end(),
                     [](const DeviceSnapshot& a, const DeviceSnapshot& b) { return a.date > b.date; });
    return found;
}

// Nothing is pushed to the device until its current data has been copied to the backup. A refusal
// text is filled in only when one of our own folders is turned down, and the pointer may be null.
RestoreOutcome restore(const DeviceSnapshot& snapshot, const DeviceApp& app, const PhysicalDevice& device,
                       std::string* refusal) {
    if (snapshot.bundleID != app.id)
        return RestoreOutcome::notStarted;
    // The backup goes into the root, and the snapshot is read from its folder and its "data":
    // never through a link or in another user's folder. A snapshot folder that is gone is no
    // refusal: nothing of it is written then.
    try {
        platform::ownDataFolder(platform::DataFolder::deviceSnapshots);
        try {
            platform::checkOwnFolderToRead(folder(snapshot), {"data"});
        } catch (const platform::NotOwnFolder& refused) {
            if (refused.error() != ENOENT)
                throw;
        }
    } catch (const platform::NotOwnFolder& refused) {
        if (refusal != nullptr)
            *refusal = refused.what();
        return RestoreOutcome::notStarted;
    }
    const auto backup =
        root() / (backupPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString());
    RestoreOutcome outcome = RestoreOutcome::notStarted;
    // If this copy fails, the outcome stays notStarted and the app's data is as it was.
    if (copyContainer(app, device.id, backup)) {
        // Also false when the snapshot has nothing to push, as when its folder is gone. The backup
        // is pushed then too, and the outcome is rolledBack.
        if (pushContainer(app, device.id, folder(snapshot) / "data"))
            outcome = RestoreOutcome::restored;
        else
            outcome =
                pushContainer(app, device.id, backup) ? RestoreOutcome::rolledBack : RestoreOutcome::failed;
    }
    // Runs after a failed copy as well, to clear whatever part of the backup had arrived.
    removeBackup(backup);
    return outcome;
}

// The path comes from the IDs in the snapshot, not from the place where its manifest was found, so
// a renamed folder is missed here and caught by the listing below.
void deleteSnapshot(const DeviceSnapshot& snapshot) {
    const auto target = folder(snapshot);
    // Nothing is removed through a link on the way to it or in its place, nor in another user's
    // folder; such a folder is named, not taken for one that is gone.
    if (itemExists(target))
        platform::checkOwnFolder(target, false);
    if (!itemExists(target) || isSymbolicLink(target) || !isInsideRoot(target)) {
        // Gone counts as deleted; but a snapshot still listed under another folder name would
        // survive, and saying "deleted" would be wrong.
        for (const auto& listed : snapshots(snapshot.bundleID))
            if (listed.id == snapshot.id)
                throw std::runtime_error("Its folder was renamed or moved, so nothing was deleted.");
        return;
    }
    platform::checkOwnFolder(target, false);
    fs::remove_all(target);
    std::error_code error;
    // Removes the app's folder along with its last snapshot. An error is ignored, since the
    // snapshot itself is already gone.
    if (fs::is_empty(target.parent_path(), error) && !error)
        fs::remove(target.parent_path(), error);
}

// Gives the first process whose executable lies inside the bundle, and nothing when none does or
// the list doesn't have the expected shape.
std::optional<long long> runningProcessID(const std::string& bundleURL, const std::string& processListJSON) {
    const auto json = nlohmann::json::parse(processListJSON, nullptr, false);
    if (!json.is_object() || !json.contains("result") || !json["result"].is_object())
        return std::nullopt;
    const auto& result = json["result"];
    if (!result.contains("runningProcesses") || !result["runningProcesses"].is_array())
        return std::nullopt;
    // With the slash, "/Apps/Foo.app" matches "/Apps/Foo.app/Foo" but not "/Apps/Foo.app2/Foo".
    const auto prefix = bundleURL.ends_with("/") ? bundleURL : bundleURL + "/";
    for (const auto& process : result["runningProcesses"]) {
        if (!process.is_object())
            return std::nullopt;
        if (!process.contains("executable") || !process["executable"].is_string() ||
            !process["executable"].get<std::string>().starts_with(prefix))
            continue;
        // A matching process without a whole-number ID ends the search; later entries aren't tried
        // in its place.
        if (!process.contains("processIdentifier") || !process["processIdentifier"].is_number_integer())
            return std::nullopt;
        return process["processIdentifier"].get<long long>();
    }
    return std::nullopt;
}

} // namespace DeviceSnapshotStore

// simctl verbs that act on a running simulator: launch, terminate, notify_post,
// notify_get_state, notify_set_state, ui appearance, addmedia and keychain. Like the real tool,
// they need a booted simulator.

#include <algorithm>
#include <iostream>
#include <unistd.h>

#include "platform/system/PropertyList.h"
#include "platform/xcrun/state/SimulatorSession.h"
#include "platform/xcrun/tool/Verbs.h"

namespace xcrun {

namespace {

namespace fs = std::filesystem;

// Asks the device set anew on each call, so the answer does not depend on the saved session. Both
// launch and terminate use it.
bool isInstalled(const Simulator& simulator, const std::string& bundleIdentifier) {
    const auto apps = DeviceSet().installedApps(simulator);
    return std::any_of(apps.begin(), apps.end(),
                       [&](const InstalledApp& app) { return app.bundleIdentifier == bundleIdentifier; });
}

// "simctl launch <device> <bundle id>": prints "<bundle id>: <pid>" and records the app as
// running; an app that runs already keeps its process.
int launch(const Arguments& rest) {
    if (rest.size() < 2)
        throw Failure("Usage: simctl launch <device> <bundle identifier> [<argument>...]", 64);
    const auto simulator = requireBooted(rest[0]);
    const auto& bundle = rest[1];
    // Checked before the session is loaded, so a failed launch changes neither the running apps
    // nor the front app.
    if (!isInstalled(simulator, bundle))
        throw Failure("The request to open \"" + bundle + "\" failed: the application is not installed.", 4);
    auto session = SimulatorSession::load(simulator);
    // An existing entry is left as it is, which is how a running app keeps its number; the 0 is a
    // placeholder for a new one.
    auto [entry, fresh] = session.runningApps.emplace(bundle, 0);
    // No process is started; the number is made up. The size already counts the new entry, so the
    // first app launched by a tool with pid 12345 gets 10000 + 7 + 345 = 10352.
    if (fresh)
        entry->second = 10000 + static_cast<int>(session.runningApps.size()) * 7 + (getpid() % 1000);
    // Also done for an app that was running already, so launching it again brings it to the front.
    session.frontApp = bundle;
    session.save(simulator);
    std::cout << bundle << ": " << entry->second << '\n';
    return 0;
}

// "simctl terminate <device> <bundle id>": fails when the app is not running.
int terminate(const Arguments& rest) {
    if (rest.size() != 2)
        throw Failure("Usage: simctl terminate <device> <bundle identifier>", 64);
    const auto simulator = requireBooted(rest[0]);
    auto session = SimulatorSession::load(simulator);
    // The erase touches only the loaded copy. When either test fails, the throw comes before the
    // save and the stored session stays as it was.
    if (session.runningApps.erase(rest[1]) == 0 || !isInstalled(simulator, rest[1]))
        throw Failure("The request to terminate \"" + rest[1] + "\" failed: found nothing to terminate", 3);
    // The session must not go on naming a stopped app as the front one. Another app in front is
    // left alone.
    if (session.frontApp == rest[1])
        session.frontApp.clear();
    session.save(simulator);
    return 0;
}

int notifyPost(const Arguments& rest) {
    if (rest.size() != 2)
        throw Failure("Usage: simctl notify_post <device> <notification name>", 64);
    const auto simulator = requireBooted(rest[0]);
    auto session = SimulatorSession::load(simulator);
    // Posts are appended in order, and a repeated name is kept as a further entry.
    session.postedNotifications.push_back(rest[1]);
    session.save(simulator);
    return 0;
}

// Prints the state (0 for a notification never set).
int notifyGetState(const Arguments& rest) {
    if (rest.size() != 2)
        throw Failure("Usage: simctl notify_get_state <device> <notification name>", 64);
    const auto session = SimulatorSession::load(requireBooted(rest[0]));
    // A lookup with find adds no entry for an unknown name, and nothing is saved, so reading
    // leaves the session unchanged.
    const auto found = session.notifyStates.find(rest[1]);
    std::cout << (found != session.notifyStates.end() ? found->second : 0) << '\n';
    return 0;
}

int notifySetState(const Arguments& rest) {
    if (rest.size() != 3)
        throw Failure("Usage: simctl notify_set_state <device> <notification name> <state>", 64);
    const auto simulator = requireBooted(rest[0]);
    const auto& text = rest[2];
    // The digit test refuses signs and spaces, which stoull would accept. Nineteen digits reach at
    // most 9999999999999999999, below the unsigned 64-bit limit of 18446744073709551615, so the
    // conversion below cannot overflow; 20-digit values are refused even where they would fit.
    if (text.empty() || text.size() > 19 || !std::all_of(text.begin(), text.end(), ::isdigit))
        throw Failure("Invalid state: " + text, 64);
    auto session = SimulatorSession::load(simulator);
    // Creates the state or replaces the earlier one.
    session.notifyStates[rest[1]] = std::stoull(text);
    session.save(simulator);
    return 0;
}

// The appearance lives where the simulator keeps it: a preference of UIKit's services, 1 for
// light and 2 for dark; light when never set.
fs::path appearanceFile(const Simulator& simulator) {
    return simulator.dataPath() / "Library/Preferences/com.apple.uikitservices.userInterfaceStyleMode.plist";
}

// "simctl ui <device> appearance [light|dark]".
int ui(const Arguments& rest) {
    // The size is tested first, so rest[1] is read only when it exists.
    if (rest.size() < 2 || rest[1] != "appearance" || rest.size() > 3)
        throw Failure("Usage: simctl ui <device> appearance [light|dark]", 64);
    const auto simulator = requireBooted(rest[0]);
    const auto file = appearanceFile(simulator);
    if (rest.size() == 2) {
        // The default stands when the file cannot be read, the key is missing or its value is not
        // an integer. Any number other than 2 prints as light.
        std::int64_t mode = 1;
        if (const auto plist = platform::readPlistFile(file))
            if (const auto* value = plist->find("UserInterfaceStyleMode"); value && value->is<std::int64_t>())
                mode = *value->get<std::int64_t>();
        std::cout << (mode == 2 ? "dark" : "light") << '\n';
        return 0;
    }
    if (rest[2] != "light" && rest[2] != "dark")
        throw Failure("Invalid appearance: " + rest[2] + " (expected light or dark)", 64);
    // The preferences folder may not exist yet; an existing one is no error.
    fs::create_directories(file.parent_path());
    // The value is made an explicit 64-bit integer because the reading branch above accepts only
    // that type. The dictionary holds this one key, and earlier contents of the file are not
    // merged in.
    platform::PlistValue::Dictionary plist{
        {"UserInterfaceStyleMode", std::int64_t{rest[2] == "dark" ? 2 : 1}}};
    if (!platform::writePlistFileAtomically(file, plist, platform::PlistFormat::binary))
        throw Failure("Unable to write the appearance of device " + simulator.udid);
    return 0;
}

// "simctl addmedia <device> <file>...": photos and videos go to the camera roll, contact cards
// to the contacts; anything else fails before anything is added.
int addmedia(const Arguments& rest) {
    if (rest.size() < 2)
        throw Failure("Usage: simctl addmedia <device> <path> [... <path>]", 64);
    const auto simulator = requireBooted(rest[0]);
    static const std::vector<std::string> media = {".jpg", ".jpeg", ".png", ".heic", ".gif",
                                                   ".mov", ".mp4",  ".m4v", ".vcf"};
    // The first of two passes only checks. With a.png and notes.txt the command fails on the
    // second file before the first is copied, so both loops must stay separate.
    for (std::size_t i = 1; i < rest.size(); ++i) {
        const fs::path file = rest[i];
        auto extension = file.extension().string();
        // Lower-casing lets .JPG pass as .jpg. The copying pass repeats it, so that it sorts files
        // the same way.
        std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
        if (!fs::is_regular_file(file))
            throw Failure("Unable to add media: no file at " + file.string(), 2);
        if (std::find(media.begin(), media.end(), extension) == media.end())
            throw Failure("Unable to add media: unsupported file type " + file.string(), 2);
    }
    const auto roll = simulator.dataPath() / "Media/DCIM/100APPLE";
    const auto contacts = simulator.dataPath() / "Library/AddressBook/Imported";
    fs::create_directories(roll);
    fs::create_directories(contacts);
    for (std::size_t i = 1; i < rest.size(); ++i) {
        const fs::path file = rest[i];
        auto extension = file.extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
        const bool contact = extension == ".vcf";
        const auto folder = contact ? contacts : roll;
        // Counted again for each file, so every copy moves the number on: an empty roll gives
        // IMG_0001, and a roll of two entries gives IMG_0003. The number is not used for contact
        // cards.
        std::size_t number = std::distance(fs::directory_iterator(folder), fs::directory_iterator{}) + 1;
        // Large enough for any count: four characters of prefix, at most 20 digits for a 64-bit
        // number and the terminator make 25.
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%04zu", number);
        // Holiday.JPG copied into an empty roll becomes IMG_0001.jpg, with the lower-cased
        // extension. A contact card keeps its own file name, so a card of the same name replaces
        // the earlier one.
        fs::copy_file(file, folder / (contact ? file.filename().string() : name + extension),
                      fs::copy_options::overwrite_existing);
    }
    return 0;
}

// Looks only at the outer form and parses nothing. PEM text may have other lines before its
// marker; DER must start with 0x30, the tag of an ASN.1 sequence, and be longer than four bytes.
bool looksLikeCertificate(const std::string& bytes) {
    return bytes.find("-----BEGIN CERTIFICATE-----") != std::string::npos ||
           (bytes.size() > 4 && static_cast<unsigned char>(bytes[0]) == 0x30);
}

// "simctl keychain <device> add-root-cert <path>" trusts a certificate (PEM or DER);
// "simctl keychain <device> reset" empties the whole keychain, trusted roots included.
int keychain(const Arguments& rest) {
    if (rest.size() < 2)
        throw Failure("Usage: simctl keychain <device> <add-root-cert <path>|add-cert <path>|reset>", 64);
    const auto simulator = requireBooted(rest[0]);
    const auto keychains = simulator.dataPath() / "Library/Keychains";
    if (rest[1] == "reset" && rest.size() == 2) {
        std::error_code error;
        // Only the contents go and the folder itself stays. A simulator without the folder has
        // nothing to empty, and the reset succeeds.
        if (fs::exists(keychains))
            for (const auto& entry : fs::directory_iterator(keychains))
                fs::remove_all(entry.path(), error);
        if (error)
            throw Failure("Unable to reset the keychain of device " + simulator.udid);
        return 0;
    }
    if (rest[1] == "add-root-cert" && rest.size() == 3) {
        // The read is bounded by a maximum size. A file that gives no bytes and one that does not
        // look like a certificate end in the same failure, before any folder is created.
        const auto bytes = platform::readFile(rest[2], platform::maxStateFileSize);
        if (!bytes || !looksLikeCertificate(*bytes))
            throw Failure("Unable to add the root certificate: no certificate at " + rest[2], 2);
        // The bytes are stored as read, PEM or DER, under the source's file name without its
        // folders. A second certificate with the same file name therefore takes the place of the
        // first.
        const auto roots = keychains / "TrustedRoots";
        fs::create_directories(roots);
        if (!platform::writeFileAtomically(roots / fs::path(rest[2]).filename(), *bytes))
            throw Failure("Unable to add the root certificate to device " + simulator.udid);
        return 0;
    }
    // Reached for any other action and also for a known one with the wrong number of arguments,
    // such as reset followed by a path.
    throw Failure("Usage: simctl keychain <device> <add-root-cert <path>|reset>", 64);
}

const VerbGroup verbs{
    {{"simctl", "launch"}, launch, "simctl launch <device> <bundle identifier>"},
    {{"simctl", "terminate"}, terminate, "simctl terminate <device> <bundle identifier>"},
    {{"simctl", "notify_post"}, notifyPost, "simctl notify_post <device> <notification name>"},
    {{"simctl", "notify_get_state"}, notifyGetState, "simctl notify_get_state <device> <notification name>"},
    {{"simctl", "notify_set_state"},
     notifySetState,
     "simctl notify_set_state <device> <notification name> <state>"},
    {{"simctl", "ui"}, ui, "simctl ui <device> appearance [light|dark]"},
    {{"simctl", "addmedia"}, addmedia, "simctl addmedia <device> <path> [... <path>]"},
    {{"simctl", "keychain"}, keychain, "simctl keychain <device> <add-root-cert <path>|reset>"},
};

} // namespace

} // namespace xcrun

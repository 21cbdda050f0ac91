// "defaults" inside a simulator, for the global domain ("-g" or NSGlobalDomain), which lives in
// data/Library/Preferences/.GlobalPreferences.plist:
//   defaults read -g [<key>]        prints the value (a missing key fails, as it does for real)
//   defaults write -g <key> <value> | -string <text> | -array <item>... | -int <n> | -bool <yes|no>
//   defaults delete -g <key>
// and, for an app's domain (its bundle identifier), kept in its data container's
// Library/Preferences/<domain>.plist:
//   defaults export <domain> <path>  writes the domain as an XML property list
//   defaults import <domain> <path>  replaces the domain by the dictionary in the file
//   defaults delete <domain>         empties the domain

#include <iostream>

#include "platform/system/PropertyList.h"
#include "platform/xcrun/tool/Spawn.h"

namespace xcrun {

namespace {

using platform::PlistValue;

// Reads and changes preference property lists in a simulator's data directory on behalf of the
// spawned "defaults" program. defaults() splits the work by domain: export, import and delete of
// an app's domain go to appDomain(), which works on whole files, while the global domain is loaded
// into a dictionary, changed there and written back whole. Nothing is cached between calls, so the
// files hold the only state. Both paths write preferences in binary form, and export alone
// produces XML.
std::filesystem::path globalPreferences(const Simulator& simulator) {
    return simulator.dataPath() / "Library/Preferences/.GlobalPreferences.plist";
}

// A file that yields no dictionary counts as an empty domain, so the first write needs no special
// case.
PlistValue::Dictionary loadGlobal(const Simulator& simulator) {
    const auto plist = platform::readPlistFile(globalPreferences(simulator));
    if (plist && plist->dictionary())
        return *plist->dictionary();
    return {};
}

void saveGlobal(const Simulator& simulator, const PlistValue::Dictionary& values) {
    // The directory may not exist yet when the first preference is written.
    std::filesystem::create_directories(globalPreferences(simulator).parent_path());
    if (!platform::writePlistFileAtomically(globalPreferences(simulator), values,
                                            platform::PlistFormat::binary))
        throw Failure("Could not write domain NSGlobalDomain; exiting");
}

bool isGlobal(const std::string& domain) {
    return domain == "-g" || domain == "NSGlobalDomain" || domain == "-globalDomain";
}

// Turns the words from index `from` on into one typed value. For "write -g k -int 5" `from` is 3,
// so the type flag is at 3 and its value at 4.
PlistValue valueOf(const Arguments& arguments, std::size_t from) {
    if (from >= arguments.size())
        throw Failure("Command line interface to a user's defaults: a value is missing", 1);
    const auto& kind = arguments[from];
    // Demands exactly one word after the type flag, and is called only by the types that need it.
    // The reference it returns points into `arguments`, so it stays valid after the call.
    const auto single = [&]() -> const std::string& {
        if (arguments.size() != from + 2)
            throw Failure("Command line interface to a user's defaults: " + kind + " takes one value", 1);
        return arguments[from + 1];
    };
    // Takes all the remaining words, each stored as a string; with none left the result is an
    // empty array.
    if (kind == "-array") {
        PlistValue::Array items;
        for (auto i = from + 1; i < arguments.size(); ++i)
            items.emplace_back(arguments[i]);
        return items;
    }
    if (kind == "-string")
        return single();
    if (kind == "-int" || kind == "-integer")
        return static_cast<std::int64_t>(std::stoll(single()));
    if (kind == "-bool" || kind == "-boolean") {
        const auto& text = single();
        // These five spellings give true and any other text gives false.
        return text == "YES" || text == "yes" || text == "true" || text == "TRUE" || text == "1";
    }
    // Without a known type flag the word itself is the value, and it must be the last. "write -g k
    // hello" has 4 words and passes; "write -g k two words" has 5 and fails, so text with spaces
    // has to arrive as one argument.
    if (arguments.size() != from + 1)
        throw Failure("Command line interface to a user's defaults: unexpected arguments", 1);
    return kind;
}

// An installed app's preferences live in its own data container. A domain that matches no such
// app, or an app without a container, falls back to the simulator's shared Library/Preferences.
std::filesystem::path domainFile(const Simulator& simulator, const std::string& domain) {
    for (const auto& app : DeviceSet().installedApps(simulator))
        if (app.bundleIdentifier == domain && app.dataContainer)
            return *app.dataContainer / "Library/Preferences" / (domain + ".plist");
    return simulator.dataPath() / "Library/Preferences" / (domain + ".plist");
}

// Reads the first two arguments unchecked, relying on defaults() to have made sure they exist.
int appDomain(const Simulator& simulator, const Arguments& arguments) {
    const auto& verb = arguments[0];
    const auto& domain = arguments[1];
    const auto file = domainFile(simulator, domain);
    if (verb == "export" && arguments.size() == 3) {
        const auto plist = platform::readPlistFile(file);
        if (!plist || !plist->dictionary())
            throw Failure("The domain " + domain + " does not exist");
        if (!platform::writePlistFileAtomically(arguments[2], *plist, platform::PlistFormat::xml))
            throw Failure("Could not write domain " + domain + " to " + arguments[2]);
        return 0;
    }
    if (verb == "import" && arguments.size() == 3) {
        // The source is parsed before the domain's file is touched, so an unreadable or
        // non-dictionary source leaves the old preferences in place. The new dictionary replaces
        // them whole; keys are not merged.
        const auto plist = platform::readPlistFile(arguments[2]);
        if (!plist || !plist->dictionary())
            throw Failure("Could not parse: " + arguments[2] + ".  Try single-quoting it.");
        std::filesystem::create_directories(file.parent_path());
        if (!platform::writePlistFileAtomically(file, *plist, platform::PlistFormat::binary))
            throw Failure("Could not write domain " + domain + "; exiting");
        return 0;
    }
    if (verb == "delete" && arguments.size() == 2) {
        std::error_code error;
        // With an error code passed in, remove() returns false instead of throwing on a file
        // system error, and it also returns false when there is no file.
        if (!std::filesystem::remove(file, error))
            throw Failure("Domain (" + domain + ") not found.\nDefaults have not been changed.");
        return 0;
    }
    throw Failure(
        "Command line interface to a user's defaults.\nUsage: defaults export|import|delete <domain> ...", 1);
}

int defaults(const Simulator& simulator, const Arguments& arguments) {
    if (arguments.size() < 2)
        throw Failure(
            "Command line interface to a user's defaults.\nUsage: defaults read|write|delete -g ...", 1);
    const auto& verb = arguments[0];
    // Must come before the next check, which turns away every domain but the global one; "read"
    // and "write" on an app's domain therefore end there.
    if (!isGlobal(arguments[1]) && (verb == "export" || verb == "import" || verb == "delete"))
        return appDomain(simulator, arguments);
    if (!isGlobal(arguments[1]))
        throw Failure("The stand-in's defaults knows the global domain only (-g)", 1);
    auto values = loadGlobal(simulator);
    if (verb == "read") {
        if (arguments.size() == 2) {
            std::cout << platform::serializeOpenStepPlist(values) << '\n';
            return 0;
        }
        const auto found = values.find(arguments[2]);
        if (found == values.end())
            throw Failure("The domain/default pair of (kCFPreferencesAnyApplication, " + arguments[2] +
                          ") does not exist");
        // A string prints bare, without the quoting a property list may need; other types print in
        // OpenStep form.
        auto text = found->second.string() ? *found->second.string()
                                           : platform::serializeOpenStepPlist(found->second);
        // Ends the output with a line feed without doubling one already there. The empty() test
        // guards back(), and an empty string prints as a blank line.
        if (text.empty() || text.back() != '\n')
            text += '\n';
        std::cout << text;
        return 0;
    }
    if (verb == "write" && arguments.size() >= 4) {
        // `values` is a copy in memory, so when valueOf() throws the file has not been changed.
        values[arguments[2]] = valueOf(arguments, 3);
        saveGlobal(simulator, values);
        return 0;
    }
    if (verb == "delete" && arguments.size() == 3) {
        // erase() returns the number of keys removed; 0 means the key was absent, and the file is
        // not rewritten.
        if (values.erase(arguments[2]) == 0)
            throw Failure(
                "Domain (kCFPreferencesAnyApplication) not found.\nDefaults have not been changed.");
        saveGlobal(simulator, values);
        return 0;
    }
    throw Failure("Command line interface to a user's defaults.\nUsage: defaults read|write|delete -g ...",
                  1);
}

// A single word matches any command that starts with "defaults"; the handler gets what follows, so
// its arguments[0] is the verb.
const SpawnGroup programs{
    {{"defaults"}, defaults},
};

} // namespace

} // namespace xcrun

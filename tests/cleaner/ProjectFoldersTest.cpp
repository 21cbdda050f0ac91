// An app's DerivedData folders: found by its product, remembered in "knownProjectFolders" after
// their products are gone, forgotten when the folder goes, and stored without losing the entry of
// another app written at the same time.
#include <gtest/gtest.h>

#include <thread>

#include "app/cleaner/Cleanup.h"
#include "app/commands/SystemHelpers.h"
#include "tests/cleaner/CleanerFixture.h"
#include "tests/support/TestSupport.h"

using namespace cleanertest;
using platform::PlistValue;

namespace {

// The name only repeats the bundle folder. What ties an app to a project in these tests is the
// bundle folder together with the identifier in its Info.plist.
SimulatorApp app(const std::string& id, const std::string& bundleFolder) {
    SimulatorApp app;
    app.id = id;
    app.name = bundleFolder;
    app.bundleFolder = bundleFolder;
    return app;
}

// Writes just the Info.plist of a built product, which is all the search needs to link a project
// to an app. Calling it twice with one project gives that project products of two apps, as with
// Shared-c below.
void addProduct(const std::string& project, const std::string& configuration, const std::string& bundleFolder,
                const std::string& identifier) {
    writePlist(Cleanup::derivedDataRoot() / project / "Build/Products" / configuration / bundleFolder /
                   "Info.plist",
               PlistValue::Dictionary{{"CFBundleIdentifier", identifier}});
}

// Reduces folders to their names in the order given, so the comparisons below also check the
// sorting.
std::vector<std::string> names(const std::vector<fs::path>& folders) {
    std::vector<std::string> result;
    for (const auto& folder : folders) {
        // Checked here because the name alone would hide a folder that lies somewhere other than
        // directly in DerivedData.
        EXPECT_EQ(folder.parent_path(), Cleanup::derivedDataRoot());
        result.push_back(folder.filename().string());
    }
    return result;
}

// Returns nullopt when the app has no entry and an empty list when it has one with no names. The
// tests rely on that difference. The entry must be an array of strings, so call this only after
// projectFolders has replaced a damaged one.
std::optional<std::vector<std::string>> stored(const std::string& id) {
    const auto dictionary = defaults().dictionaryValue("knownProjectFolders");
    if (!dictionary || !dictionary->count(id))
        return std::nullopt;
    std::vector<std::string> list;
    for (const auto& name : *dictionary->at(id).array())
        list.push_back(*name.string());
    return list;
}

using Names = std::vector<std::string>;

} // namespace

TEST(ProjectFolders, FoundByProductRememberedAndForgotten) {
    testsupport::TemporaryHome home;
    const auto notes = app("com.example.Notes", "Notes.app");
    const auto other = app("com.example.Other", "Other.app");
    // The small n is deliberate: names sort by byte value, so "notes-b" comes after "Shared-c" and
    // not next to "Notes-a".
    addProduct("notes-b", "Debug-iphonesimulator", "Notes.app", notes.id);
    addProduct("Notes-a", "Release-iphonesimulator", "Notes.app", notes.id);
    addProduct("Shared-c", "Debug-iphonesimulator", "Other.app", other.id); // two apps, one project
    // The device build counts as well as the simulator builds, and a second app's product in the
    // same project doesn't hide this one.
    addProduct("Shared-c", "Debug-iphoneos", "Notes.app", notes.id);
    // The bundle folder has the right name but the identifier is another app's, so this project
    // must not be found for Notes.
    addProduct("Impostor", "Debug-iphonesimulator", "Notes.app", "com.example.NotNotes");
    fs::create_directories(Cleanup::derivedDataRoot() / "NoProducts");

    EXPECT_EQ(names(Cleanup::projectFolders(notes)), (Names{"Notes-a", "Shared-c", "notes-b"}));
    // The lookup itself stores what it found. No separate call is needed to remember the folders.
    EXPECT_EQ(stored(notes.id), (Names{"Notes-a", "Shared-c", "notes-b"}));
    EXPECT_EQ(names(Cleanup::projectFolders(other)), Names{"Shared-c"});
    // Looking up the other app rewrites the same dictionary, and the entry for Notes has to come
    // through unchanged.
    EXPECT_EQ(stored(notes.id), (Names{"Notes-a", "Shared-c", "notes-b"}));

    // The per-app clean leaves the folder without products: it stays the app's.
    fs::remove_all(Cleanup::derivedDataRoot() / "Notes-a/Build");
    // With Build gone there is no Info.plist left to match, so Notes-a can only come from the
    // stored names.
    EXPECT_EQ(names(Cleanup::projectFolders(notes)), (Names{"Notes-a", "Shared-c", "notes-b"}));
    // A deleted folder drops out of the result and the setting.
    fs::remove_all(Cleanup::derivedDataRoot() / "notes-b");
    EXPECT_EQ(names(Cleanup::projectFolders(notes)), (Names{"Notes-a", "Shared-c"}));
    EXPECT_EQ(stored(notes.id), (Names{"Notes-a", "Shared-c"}));
    // Shared-c belongs to both apps, and dropping notes-b from one entry leaves the other alone.
    EXPECT_EQ(stored(other.id), Names{"Shared-c"});

    // Without DerivedData the list empties; the other app's entry is not touched by it.
    fs::remove_all(Cleanup::derivedDataRoot());
    EXPECT_TRUE(Cleanup::projectFolders(notes).empty());
    // The entry stays as an empty list and is not removed, unlike that of an app that never had a
    // folder.
    EXPECT_EQ(stored(notes.id), Names{});
    // A lookup drops missing folders from its own app's entry only, so this name stays although
    // Shared-c is gone from disk.
    EXPECT_EQ(stored(other.id), Names{"Shared-c"});
    // Nothing known and nothing found: nothing is written.
    const auto third = app("com.example.Third", "Third.app");
    EXPECT_TRUE(Cleanup::projectFolders(third).empty());
    EXPECT_EQ(stored(third.id), std::nullopt);
}

TEST(ProjectFolders, DamagedSettingCountsAsEmptyAndIsReplaced) {
    testsupport::TemporaryHome home;
    const auto notes = app("com.example.Notes", "Notes.app");
    addProduct("Notes-a", "Debug-iphonesimulator", "Notes.app", notes.id);
    // The folder exists, so its absence from the result below comes from the damaged setting and
    // not from a missing folder.
    fs::create_directories(Cleanup::derivedDataRoot() / "Remembered");
    defaults().set("knownProjectFolders",
                   PlistValue(PlistValue::Dictionary{{notes.id, PlistValue(PlistValue::Array{"Remembered"})},
                                                     {"com.example.Broken", PlistValue("not a list")}}));
    // One entry that isn't a list makes the whole dictionary count as empty. Even the well-formed
    // entry for Notes is ignored, and only the product search finds anything.
    EXPECT_EQ(names(Cleanup::projectFolders(notes)), Names{"Notes-a"});
    const auto dictionary = defaults().dictionaryValue("knownProjectFolders");
    ASSERT_TRUE(dictionary);
    // The stored dictionary is replaced as a whole, so the broken entry is gone and only the one
    // for Notes is left.
    EXPECT_EQ(dictionary->size(), 1u);
    EXPECT_EQ(stored(notes.id), Names{"Notes-a"});

    // Remembered names that are not one folder of DerivedData are dropped.
    fs::create_directories(home.path() / "Library/Developer/Xcode/Escape");
    defaults().set("knownProjectFolders",
                   PlistValue(PlistValue::Dictionary{
                       {notes.id, PlistValue(PlistValue::Array{"../Escape", "..", "", "Notes-a/Build"})}}));
    // The other three names would also lead to existing folders: the parent, DerivedData itself
    // for the empty name, and a subfolder of a project. Accepting one would hand a folder outside
    // the app's projects to a clean.
    EXPECT_EQ(names(Cleanup::projectFolders(notes)), Names{"Notes-a"});
    EXPECT_EQ(stored(notes.id), Names{"Notes-a"});

    // The setting can also have the wrong type as a whole. It is then treated like a missing one
    // and written anew.
    defaults().set("knownProjectFolders", PlistValue("not a dictionary"));
    EXPECT_EQ(names(Cleanup::projectFolders(notes)), Names{"Notes-a"});
    EXPECT_EQ(stored(notes.id), Names{"Notes-a"});
}

TEST(ProjectFolders, RacingUpdatesOfTwoAppsKeepBothEntries) {
    testsupport::TemporaryHome home;
    std::vector<SimulatorApp> apps;
    for (int i = 0; i < 4; ++i) {
        // All apps are added before a thread starts, because the threads hold references into this
        // vector and growing it would move its elements.
        apps.push_back(app("com.example.App" + std::to_string(i), "App" + std::to_string(i) + ".app"));
        addProduct("Project" + std::to_string(i), "Debug-iphonesimulator", apps.back().bundleFolder,
                   apps.back().id);
    }
    // A lost update depends on timing, so one round could pass by luck. Thirty rounds give the
    // threads more chances to collide.
    for (int round = 0; round < 30; ++round) {
        // Each round starts without the setting. Otherwise an entry left from the round before
        // would hide one that was lost in this round.
        defaults().remove("knownProjectFolders");
        std::vector<std::thread> threads;
        for (const auto& each : apps)
            threads.emplace_back([&each] { Cleanup::projectFolders(each); });
        // All threads must be done before the setting is read, or a slow one would look like a
        // lost entry.
        for (auto& thread : threads)
            thread.join();
        // If two threads both read the empty dictionary and each wrote back only its own entry,
        // the second write would erase the first. All four entries must be there.
        for (int i = 0; i < 4; ++i)
            ASSERT_EQ(stored(apps[i].id), Names{"Project" + std::to_string(i)}) << "round " << round;
    }
}

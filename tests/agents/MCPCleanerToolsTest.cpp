// list_snapshots over snapshot folders in a temporary home, and erase_app_data against the xcrun
// stand-in: the destructive confirmation under each policy, the busy refusal, and the data really
// erased by the cleanup engine's job.
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/agents/MCPCleanerTools.h"
#include "app/cleaner/Cleanup.h"
#include "app/snapshots/SnapshotStore.h"
#include "platform/system/Defaults.h"
#include "tests/agents/AgentWorld.h"
#include "tests/support/StandIn.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ToastRecorder.h"

namespace fs = std::filesystem;
namespace standin = testsupport::standin;
using nlohmann::json;

namespace {

const std::string notes = "com.example.Notes";

struct Outcome {
    std::string text;
    bool isError = false;
};

// Starts with no simulator at all, since listing needs just the snapshot folders on disk. The
// erase test installs its app itself.
class MCPCleanerToolsTest : public ::testing::Test, protected agentfixtures::AgentWorld {
protected:
    void SetUp() override {
        testsupport::ensureApplication();
        // Toasts keeps a plain pointer to the recorder, which is a member of this fixture.
        // TearDown has to take it back before the fixture is destroyed, or a later notice would
        // reach a dead object.
        Toasts::setSurface(&toasts);
        registry_ = std::make_unique<ToolRegistry>();
        MCPTools::registerCleanerTools(*registry_, context);
    }
    void TearDown() override {
        Toasts::setSurface(nullptr);
        // The flag outlives the test because the object is shared by the process. It is cleared
        // here too, in case a failed assertion left the erase test while it was set.
        Cleanup::shared().isWorking = false;
    }

    Outcome call(const std::string& tool, json arguments) {
        auto task = registry_->call(tool, std::move(arguments));
        EXPECT_TRUE(testsupport::spinUntil([&] { return task.isDone(); }));
        const auto result = task.result();
        return {result.content[0]["text"].get<std::string>(), result.isError};
    }

    // Writes the description straight into root/bundleID/id/info.json instead of saving through
    // the store, so a test can choose the creation time and size. No app data lies beside it: the
    // size is just a recorded number.
    void saveSnapshot(const std::string& bundleID, const std::string& id, const std::string& name,
                      std::int64_t secondsSinceEpoch, std::int64_t size) {
        AppSnapshot snapshot;
        snapshot.id = id;
        snapshot.name = name;
        snapshot.bundleID = bundleID;
        snapshot.appName = "Notes";
        snapshot.created = std::chrono::system_clock::time_point(std::chrono::seconds(secondsSinceEpoch));
        snapshot.deviceName = "iPhone 16";
        snapshot.size = size;
        const auto folder = SnapshotStore::root() / bundleID / id;
        fs::create_directories(folder);
        std::ofstream(folder / "info.json") << SnapshotStore::encode(snapshot);
    }

    // A booted iPhone with Notes, a document in its data container, scanned into the catalogue.
    fs::path installNotes() {
        const auto phone = standin::bootedSimulator("iPhone 16");
        standin::installApp(phone, {.bundleIdentifier = notes, .name = "Notes", .displayName = "Notes"});
        EXPECT_TRUE(scanSimulators());
        EXPECT_EQ(simulators.apps().size(), 1u);
        // at() throws on an empty catalogue or install list, so a failed scan ends the test with a
        // clear error and not with a read past the end.
        const auto container = simulators.apps().at(0).installs.at(0).dataContainer;
        EXPECT_TRUE(container);
        const auto document = *container / "Documents/note.txt";
        fs::create_directories(document.parent_path());
        std::ofstream(document) << "draft";
        return document;
    }

    void setPolicy(const std::string& policy) {
        platform::Defaults::shared().set("mcp.destructive", platform::PlistValue(policy));
    }

    // Receives what goes through Toasts. The erase test reads the busy notice from here and not
    // from the front end's own list.
    testsupport::ToastRecorder toasts;
    std::unique_ptr<ToolRegistry> registry_;
};

} // namespace

TEST_F(MCPCleanerToolsTest, ListSnapshotsNewestFirstWithTheirRows) {
    // The older snapshot is written first, so a listing in order of writing would fail. 1741356309
    // is 2025-03-07T14:05:09Z, and the next one is 86400 seconds, exactly one day, later.
    saveSnapshot(notes, "0A1B2C3D-0000-4000-8000-000000000001", "Before login", 1741356309, 4096);
    // 123456789012 bytes doesn't fit in 32 bits, so a size cut down on its way through the file or
    // the answer would show.
    saveSnapshot(notes, "0A1B2C3D-0000-4000-8000-000000000002", "Logged in", 1741442709, 123456789012);
    // Another app's snapshot, as new as the newest one above. If the listing didn't keep to the
    // requested bundle identifier, it would turn up in the result.
    saveSnapshot("com.example.Other", "0A1B2C3D-0000-4000-8000-000000000003", "Other", 1741442709, 1);

    const auto listed = call("list_snapshots", {{"bundle_id", notes}});
    ASSERT_FALSE(listed.isError) << listed.text;
    // Both sides are parsed, so the order of keys and the spacing don't matter, while the order of
    // the array does: the newest comes first.
    EXPECT_EQ(json::parse(listed.text), json::parse(R"({"bundle_id": "com.example.Notes", "snapshots": [
                 {"snapshot_id": "0A1B2C3D-0000-4000-8000-000000000002", "name": "Logged in",
                  "created": "2025-03-08T14:05:09Z", "size_bytes": 123456789012},
                 {"snapshot_id": "0A1B2C3D-0000-4000-8000-000000000001", "name": "Before login",
                  "created": "2025-03-07T14:05:09Z", "size_bytes": 4096}]})"));

    // Never snapshotted, not installed anywhere: an empty list, not an error.
    const auto none = call("list_snapshots", {{"bundle_id", "com.example.Never"}});
    EXPECT_FALSE(none.isError);
    EXPECT_EQ(json::parse(none.text), json::parse(R"({"bundle_id": "com.example.Never", "snapshots": []})"));

    // An absent, empty or non-string identifier counts as missing. The last two rows are strings,
    // but as a path below the snapshot root they would lead out of it, so they are refused with
    // the value quoted.
    const struct {
        json arguments;
        std::string error;
    } refused[] = {
        {json::object(), "Missing bundle_id."},
        {{{"bundle_id", ""}}, "Missing bundle_id."},
        {{{"bundle_id", 7}}, "Missing bundle_id."},
        {{{"bundle_id", ".."}}, "The bundle ID “..” can’t name a snapshot folder."},
        {{{"bundle_id", "../com.example.Notes"}},
         "The bundle ID “../com.example.Notes” can’t name a snapshot folder."},
    };
    for (const auto& row : refused) {
        const auto outcome = call("list_snapshots", row.arguments);
        EXPECT_TRUE(outcome.isError) << row.arguments;
        EXPECT_EQ(outcome.text, row.error);
    }
}

TEST_F(MCPCleanerToolsTest, EraseAppDataAsksThenStartsTheEraseOnEveryRunningSimulator) {
    // This file is the evidence throughout: it must survive every refusal and be gone after the
    // one call that is allowed.
    const auto document = installNotes();

    // Missing or unknown apps are refused before anything is asked.
    EXPECT_EQ(call("erase_app_data", json::object()).text, "Missing bundle_id.");
    EXPECT_EQ(call("erase_app_data", {{"bundle_id", "com.example.Gone"}}).text,
              "No app with bundle ID com.example.Gone is installed on a running simulator. See list_apps.");

    // Off: refused without a question.
    setPolicy("off");
    auto outcome = call("erase_app_data", {{"bundle_id", notes}});
    EXPECT_TRUE(outcome.isError);
    EXPECT_TRUE(outcome.text.starts_with("The user doesn’t allow agents to erase Notes’s data."))
        << outcome.text;
    // Ask, declined.
    setPolicy("ask");
    // No answer has been queued, so the alert counts as declined.
    outcome = call("erase_app_data", {{"bundle_id", notes}});
    EXPECT_EQ(outcome.text, "The user didn’t allow it.");
    // A count of one also covers the calls before: neither the unknown app nor the "off" policy
    // raised an alert.
    ASSERT_EQ(frontEnd.port.alerts.size(), 1u);
    EXPECT_EQ(frontEnd.port.alerts[0].message, "An AI agent wants to erase Notes’s data.");
    EXPECT_EQ(frontEnd.port.alerts[0].informativeText,
              "Its documents, settings, caches, and app group data are deleted in every running simulator. "
              "The app stays installed.");
    EXPECT_TRUE(fs::exists(document));

    // Busy: the user is asked first, then the agent is refused and the user sees the notice.
    Cleanup::shared().isWorking = true;
    frontEnd.port.alertAnswers.push_back({0, {"0"}});
    outcome = call("erase_app_data", {{"bundle_id", notes}});
    EXPECT_TRUE(outcome.isError);
    EXPECT_EQ(outcome.text, "Another cleanup, snapshot, or download is running. Try again shortly.");
    // One alert from the declined call and one from this one. The busy check comes after the
    // question, so the user's “Allow” still ends in a refusal here.
    EXPECT_EQ(frontEnd.port.alerts.size(), 2u);
    ASSERT_EQ(toasts.shown.size(), 1u);
    EXPECT_EQ(toasts.shown[0].title, "Please wait");
    EXPECT_TRUE(fs::exists(document));
    // The refused call left the flag as it was, so the test has to clear it or the next call would
    // be refused as well.
    Cleanup::shared().isWorking = false;

    // Allowed: no question, an answer at once, and the erase runs to its end.
    setPolicy("allow");
    // The command list at the end is compared exactly, so it must hold the commands of this erase
    // alone.
    standin::clearCalls();
    outcome = call("erase_app_data", {{"bundle_id", notes}});
    EXPECT_FALSE(outcome.isError);
    // The answer says the erase has begun, not that it is done, so the files may be checked only
    // after the wait below.
    EXPECT_EQ(outcome.text, "Erasing Notes’s data; the app starts fresh on its next launch.");
    EXPECT_EQ(frontEnd.port.alerts.size(), 2u);
    // The job pauses 0.3 s on the world's clock before its success card.
    ASSERT_TRUE(testsupport::spinUntil([&] {
        // The clock moves only when the test moves it. Each poll adds 100 ms, so a pause of 0.3 s
        // is over after about three polls; without this line the job would never clear the flag.
        clock.advance(std::chrono::milliseconds(100));
        return !Cleanup::shared().isWorking;
    }));
    EXPECT_FALSE(fs::exists(document));
    // The erase takes the contents but leaves a Documents folder in place, so the app finds its
    // container laid out as usual.
    EXPECT_TRUE(fs::is_directory(document.parent_path()));
    const auto udid = simulators.apps().at(0).installs.at(0).udid;
    // The order is part of the check: the app is stopped first, since a running app could write
    // its settings back, and then its defaults domain is deleted inside the simulator.
    EXPECT_EQ(standin::callArguments(), (std::vector<std::vector<std::string>>{
                                            {"simctl", "terminate", udid, notes},
                                            {"simctl", "spawn", udid, "defaults", "delete", notes}}));
}

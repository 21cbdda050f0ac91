// The app-data tools against the xcrun stand-in: snapshots saved and restored through the store,
// the questions under each destructive policy, the busy flag, keychain deletion, uninstalling and
// sample media, each with its notice or its refusal.
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/agents/MCPAppDataTools.h"
#include "app/cleaner/Cleanup.h"
#include "app/snapshots/SampleMedia.h"
#include "app/snapshots/SnapshotStore.h"
#include "platform/system/Defaults.h"
#include "tests/agents/AgentWorld.h"
#include "tests/support/StandIn.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
namespace standin = testsupport::standin;
using nlohmann::json;
using Toast = agentfixtures::RecordingFrontEnd::Toast;

namespace {

// Installed on both the phone and the TV, so a call that names no device has two candidates. The
// expected texts below show that it is the iPhone that gets chosen.
const std::string notes = "com.example.Notes";

// The part of a tool's answer that the tests look at: the text of its first content block and the
// error flag. The defaulted equality lets one EXPECT_EQ check both, so a right text with the wrong
// flag still fails.
struct Outcome {
    std::string text;
    bool isError;
    bool operator==(const Outcome&) const = default;
    // GoogleTest finds this by argument-dependent lookup when a comparison fails. Without it a
    // mismatch would be printed as the raw bytes of the struct.
    friend void PrintTo(const Outcome& outcome, std::ostream* out) {
        *out << (outcome.isError ? "error: " : "ok: ") << outcome.text;
    }
};

// A booted "iPhone 16" and "Apple TV", both with Notes (launched once, so it has its data
// container), scanned into the catalogue.
class MCPAppDataToolsTest : public ::testing::Test, protected agentfixtures::AgentWorld {
protected:
    // The order matters: the simulators are booted and the app launched before the scan, because
    // the scan fills the catalogue from what exists at that moment. The tools are registered after
    // that.
    void SetUp() override {
        phone = standin::bootedSimulator("iPhone 16");
        tv = standin::bootedSimulator("Apple TV", "Apple TV 4K (3rd generation)");
        for (const auto& udid : {phone, tv}) {
            standin::installApp(udid, {.bundleIdentifier = notes, .name = "Notes", .displayName = "Notes"});
            standin::check({"simctl", "launch", udid, notes});
        }
        ASSERT_TRUE(scanSimulators());
        // Two installs but one app: the catalogue groups installs by bundle identifier. The
        // uninstall test relies on this when it expects the app to remain with a single install.
        ASSERT_EQ(simulators.apps().size(), 1u);
        registry_ = std::make_unique<ToolRegistry>();
        MCPTools::registerAppDataTools(*registry_, context);
        // The flag belongs to a process-wide object, so one left set by another test would make
        // the tools here refuse as busy. It is cleared both before and after each test.
        Cleanup::shared().isWorking = false;
        platform::Defaults::shared().set("mcp.destructive", platform::PlistValue(std::string("allow")));
        // Drops the commands that booting, installing and launching left in the log, so that ran()
        // and callArguments() report what the test itself caused.
        standin::clearCalls();
    }
    void TearDown() override { Cleanup::shared().isWorking = false; }

    // Runs a tool to its end from a synchronous test: the registry hands back a task, the test
    // spins until that is done, and the first content block is taken as text. A tool whose first
    // block had no "text" string would throw here.
    Outcome call(const std::string& tool, json arguments) {
        auto task = registry_->call(tool, std::move(arguments));
        // Generous: the tools run the stand-in tools as child processes, slow on a loaded machine.
        EXPECT_TRUE(testsupport::spinUntil([&] { return task.isDone(); }, std::chrono::minutes(5)));
        const auto result = task.result();
        return {result.content[0]["text"].get<std::string>(), result.isError};
    }
    void policy(const std::string& value) {
        platform::Defaults::shared().set("mcp.destructive", platform::PlistValue(value));
    }
    // Looks the folder up in the catalogue at each call, so it follows a rescan. It gives an empty
    // path when the phone has no install with a data container; joined with "note.txt" that would
    // be a file in the working directory, hence the check before the first write.
    fs::path documents() const {
        for (const auto& app : simulators.apps())
            for (const auto& install : app.installs)
                if (install.udid == phone && install.dataContainer)
                    return *install.dataContainer / "Documents";
        return {};
    }
    // The stream is a temporary, so it is flushed and closed at the end of the statement, before a
    // tool can copy the file. Truncating makes the new text replace the old one whatever their
    // lengths.
    void writeNote(const std::string& text) const {
        fs::create_directories(documents());
        std::ofstream(documents() / "note.txt", std::ios::trunc) << text;
    }
    // A missing file reads as an empty string, so after a restore that lost the note the
    // comparison fails with a readable message instead of an exception.
    std::string readNote() const {
        std::ifstream in(documents() / "note.txt");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // A recorded call looks like {"simctl", "terminate", udid, …}, so the verb is at index 1. The
    // size check keeps a call with a single argument from being read past its end.
    bool ran(const std::string& verb) const {
        for (const auto& call : standin::callArguments())
            if (call.size() > 1 && call[1] == verb)
                return true;
        return false;
    }

    std::string phone, tv;
    std::unique_ptr<ToolRegistry> registry_;
};

} // namespace

TEST_F(MCPAppDataToolsTest, SaveAndRestoreASnapshot) {
    // Fatal on purpose: everything below writes into this folder.
    ASSERT_FALSE(documents().empty());
    writeNote("saved");
    // An empty name is accepted, and the tool makes up one that starts with “Agent snapshot ”. The
    // rest of it isn't fixed, so the expectations below are built from the name found in the
    // store.
    const auto saved = call("save_snapshot", {{"bundle_id", notes}, {"name", ""}});
    ASSERT_FALSE(saved.isError) << saved.text;
    // Read back through the store and not from the answer, so that the name and identifier in the
    // answer are checked against what was really saved.
    const auto snapshots = SnapshotStore::snapshots(notes);
    ASSERT_EQ(snapshots.size(), 1u);
    const auto& snapshot = snapshots[0];
    EXPECT_TRUE(snapshot.name.starts_with("Agent snapshot ")) << snapshot.name;
    EXPECT_EQ(saved.text, "Saved snapshot “" + snapshot.name + "” (snapshot_id " + snapshot.id +
                              ") of Notes on iPhone 16.");
    EXPECT_EQ(frontEnd.toasts.back(),
              (Toast{"Agent saved “" + snapshot.name + "”", "Notes on iPhone 16", "clock.arrow.circlepath"}));
    // The save has to release the flag by the time it answers, or the restore below would be
    // refused as busy.
    EXPECT_FALSE(Cleanup::shared().isWorking);

    // Found ignoring letter case; under "ask" the alert's "Allow" lets it go ahead.
    writeNote("changed");
    policy("ask");
    // The answer must be queued before the call that raises the alert. One is queued for one
    // alert; the later "ask" row queues none, and that alert then counts as declined.
    frontEnd.port.alertAnswers.push_back({0, {"0"}});
    std::string lower = snapshot.id;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    EXPECT_EQ(call("restore_snapshot", {{"bundle_id", notes}, {"snapshot_id", lower}}),
              (Outcome{"Restored “" + snapshot.name + "” to Notes on iPhone 16.", false}));
    // The note held “changed” just before the call, so “saved” can come only from the snapshot. A
    // restore that reported success but did nothing would fail here.
    EXPECT_EQ(readNote(), "saved");
    ASSERT_EQ(frontEnd.port.alerts.size(), 1u);
    EXPECT_EQ(frontEnd.port.alerts[0].message,
              "An AI agent wants to restore the snapshot “" + snapshot.name + "” of Notes on iPhone 16.");
    EXPECT_EQ(frontEnd.port.alerts[0].informativeText,
              "Notes’s current data on iPhone 16 is replaced and can’t be recovered.");
    EXPECT_EQ(frontEnd.toasts.back(), (Toast{"Agent restored “" + snapshot.name + "”", "Notes on iPhone 16",
                                             "clock.arrow.circlepath"}));

    // Refusals that change nothing: an unknown identifier (asked nothing), "Don’t Allow", "off".
    writeNote("kept");
    // The unknown identifier is tried under "ask" so that the missing alert proves an order: the
    // snapshot is looked up before the user is asked. A known one gets as far as the question, and
    // "off" refuses without it.
    const struct {
        std::string policy;
        std::string snapshotID;
        std::string error;
    } refusals[] = {
        {"ask", "0F0F0F0F-0000-4000-8000-000000000001",
         "No snapshot 0F0F0F0F-0000-4000-8000-000000000001 for Notes. See list_snapshots."},
        {"ask", snapshot.id, "The user didn’t allow it."},
        {"off", snapshot.id,
         "The user doesn’t allow agents to restore the snapshot “" + snapshot.name +
             "” of Notes on iPhone 16. They can change it in Marrowind › AI Agents."},
    };
    for (const auto& row : refusals) {
        SCOPED_TRACE(row.error);
        policy(row.policy);
        // Alerts pile up over the whole test, and one is already there from the allowed restore,
        // so each row compares the growth and not the total.
        const auto asked = frontEnd.port.alerts.size();
        EXPECT_EQ(call("restore_snapshot", {{"bundle_id", notes}, {"snapshot_id", row.snapshotID}}),
                  (Outcome{row.error, true}));
        // The expected count comes from the wording. “The user didn’t allow it.” follows a
        // declined alert, so 1; “The user doesn’t allow agents…” comes from the policy and “No
        // snapshot…” from the lookup, so 0 for both.
        EXPECT_EQ(frontEnd.port.alerts.size() - asked, row.error.starts_with("The user didn’t") ? 1u : 0u);
        EXPECT_EQ(readNote(), "kept");
    }
    // The policy is still "off" from the last row, yet the answer is about the argument: a missing
    // snapshot_id is reported before the policy is considered.
    EXPECT_EQ(call("restore_snapshot", {{"bundle_id", notes}}), (Outcome{"Missing snapshot_id.", true}));
}

TEST_F(MCPAppDataToolsTest, TheBusyFlagRefusesSnapshotJobsAtOnce) {
    // Setting the flag by hand plays the part of another job, with none really running, so the
    // refusal can be tested without timing.
    Cleanup::shared().isWorking = true;
    const Outcome busy{"Another cleanup, snapshot, or download is running. Try again shortly.", true};
    EXPECT_EQ(call("save_snapshot", {{"bundle_id", notes}, {"name", "Mine"}}), busy);
    // The whole list is compared, so exactly one notice may appear: the user is told to wait, and
    // no “Agent saved” notice follows.
    EXPECT_EQ(frontEnd.toasts,
              (std::vector<Toast>{{"Please wait",
                                   "Another task is still running: a cleanup, snapshot, or download.",
                                   "hourglass", true}}));
    EXPECT_TRUE(SnapshotStore::snapshots(notes).empty());
    EXPECT_TRUE(Cleanup::shared().isWorking) << "another job's flag is left alone";
    // The refusal has to come before the first side effect, which for a snapshot would be stopping
    // the app.
    EXPECT_FALSE(ran("terminate"));
}

TEST_F(MCPAppDataToolsTest, KeychainUninstallAndSampleMedia) {
    // "allow": no alert.
    EXPECT_EQ(call("delete_keychain_items", {{"bundle_id", notes}}),
              (Outcome{"Deleted Notes’s keychain items on iPhone 16.", false}));
    EXPECT_EQ(frontEnd.toasts.back(), (Toast{"Agent deleted Notes’s keychain items", "iPhone 16", "key"}));
    EXPECT_TRUE(frontEnd.port.alerts.empty());

    policy("off");
    EXPECT_EQ(
        call("uninstall_app", {{"bundle_id", notes}}),
        (Outcome{"The user doesn’t allow agents to uninstall Notes from iPhone 16. They can change it in "
                 "Marrowind › AI Agents.",
                 true}));
    // Checked in the command log, because the text of a refusal alone would not show that nothing
    // ran.
    EXPECT_FALSE(ran("uninstall"));
    policy("allow");
    EXPECT_EQ(call("uninstall_app", {{"bundle_id", notes}, {"device", "iPhone 16"}}),
              (Outcome{"Uninstalled Notes from iPhone 16.", false}));
    EXPECT_EQ(frontEnd.toasts.back(), (Toast{"Agent uninstalled Notes", "iPhone 16", "trash"}));
    // The test makes no scan of its own after the uninstall, so these counts also show that the
    // tool refreshed the catalogue before it answered.
    ASSERT_EQ(simulators.apps().size(), 1u); // still on the TV, no longer on the phone
    EXPECT_EQ(simulators.apps()[0].installs.size(), 1u);
    EXPECT_EQ(simulators.apps()[0].installs[0].udid, tv);

    // Sample media: not on a TV; a folder that can't be used fails before addmedia runs, and the
    // refusal names it and says why.
    EXPECT_EQ(call("add_sample_media", {{"device", "Apple TV"}}).isError, true);
    // Only the parent is created, which leaves the path of the sample folder itself free for each
    // row to put something in the way.
    fs::create_directories(SampleMedia::folder().parent_path());
    // The target of the link in the second row. It lies outside the sample folder, and its
    // emptiness is checked at the end to show that nothing was written through the link.
    const auto usersFolder = SampleMedia::folder().parent_path().parent_path() / "My Pictures";
    fs::create_directories(usersFolder);
    // Two ways to occupy the path: a plain file, and a link to a perfectly usable folder.
    // Followed, the link would pass as a directory, so it has to be refused for being a link.
    const std::vector<std::pair<std::function<void()>, std::string>> refusedFolders = {
        {[] { std::ofstream(SampleMedia::folder()) << "in the way"; }, "isn’t a folder"},
        {[&] { fs::create_directory_symlink(usersFolder, SampleMedia::folder()); }, "is a link"},
    };
    for (const auto& [makeFolder, why] : refusedFolders) {
        makeFolder();
        standin::clearCalls();
        const auto refused = call("add_sample_media", {});
        EXPECT_TRUE(refused.isError);
        EXPECT_TRUE(refused.text.starts_with("Couldn’t add the sample media to iPhone 16. “" +
                                             SampleMedia::folder().string() + "” " + why))
            << refused.text;
        EXPECT_FALSE(ran("addmedia"));
        // Removes the file or the link itself and not what the link points to. The path must be
        // free again before the next row, and before the real folder is made below.
        fs::remove(SampleMedia::folder());
    }
    EXPECT_TRUE(fs::is_empty(usersFolder));
    // The files made before are used as they are (making them, a movie among them, is the sample
    // media's own test): the tool hands the seven to addmedia in one call.
    std::vector<std::string> expected = {"simctl", "addmedia", phone};
    // Order counts, because the command is compared as a whole list: the photos in the order of
    // SampleMedia::photos(), then the movie, then the contacts.
    std::vector<std::string> names;
    for (const auto& photo : SampleMedia::photos())
        names.push_back(photo.name);
    names.insert(names.end(), {"Sample Video.mp4", "Sample Contacts.vcf"});
    // Marks the folder as made by the current version. The files beside it hold just a few words
    // of text, so they show which paths are handed over, not that the media can be played.
    testsupport::writeText(SampleMedia::folder() / ".version", SampleMedia::version);
    for (const auto& name : names) {
        testsupport::writeText(SampleMedia::folder() / name, "made before");
        expected.push_back((SampleMedia::folder() / name).string());
    }
    EXPECT_EQ(call("add_sample_media", {}),
              (Outcome{"Added sample photos, a video, and contacts to iPhone 16.", false}));
    EXPECT_EQ(frontEnd.toasts.back(), (Toast{"Agent added sample media", "iPhone 16", "photo.stack"}));
    const auto calls = standin::callArguments();
    ASSERT_FALSE(calls.empty());
    // Compares the last command alone, so other commands may come before it, but the media must go
    // over in a single addmedia with nothing after.
    EXPECT_EQ(calls.back(), expected);
}

// A group named “..” used as a folder name would lead to the parent folder. Both tools must refuse
// before they stop the app or create anything.
TEST_F(MCPAppDataToolsTest, AnIdentifierThatCannotNameAFolderIsRefused) {
    standin::installApp(phone, {.bundleIdentifier = "com.example.Groups",
                                .name = "Groups",
                                .displayName = "Groups",
                                .appGroups = {".."}});
    standin::check({"simctl", "launch", phone, "com.example.Groups"});
    // The app was installed after the scan in SetUp, so without a second one the tools would not
    // know it and would refuse for another reason.
    ASSERT_TRUE(scanSimulators());
    const std::string refusal = "The app group .. can’t name a folder, so Groups can’t be saved or restored.";
    EXPECT_EQ(call("save_snapshot", {{"bundle_id", "com.example.Groups"}}), (Outcome{refusal, true}));
    // No snapshot “x” exists, yet the answer is about the group: the check of the names comes
    // before the lookup of the snapshot.
    EXPECT_EQ(call("restore_snapshot", {{"bundle_id", "com.example.Groups"}, {"snapshot_id", "x"}}),
              (Outcome{refusal, true}));
    EXPECT_FALSE(fs::exists(SnapshotStore::root() / "com.example.Groups"));
    EXPECT_FALSE(ran("terminate"));
}

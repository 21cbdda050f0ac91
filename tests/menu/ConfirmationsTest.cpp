// The five confirmations: their texts, that Cancel does nothing, and the busy guard that three of
// them test only after the user confirmed.
#include <fstream>

#include <gtest/gtest.h>

#include "app/cleaner/Cleanup.h"
#include "app/menu/Confirmations.h"
#include "tests/menu/MenuWorld.h"
#include "tests/support/ScriptedDialogPort.h"

using namespace menutests;
namespace fs = std::filesystem;

namespace {

// The confirmations look up the simulators through a plain pointer to this world. The constructor
// body runs once the members exist, and the destructor body runs before they go, so the pointer is
// set and cleared while its target is alive.
class ConfirmationsTest : public ::testing::Test {
protected:
    ConfirmationsTest() { Confirmations::setCatalogue(&world.simulators); }
    ~ConfirmationsTest() override {
        Confirmations::setCatalogue(nullptr);
        // The busy test leaves the shared flag set. A later test in the same process would have
        // its guarded jobs refused.
        Cleanup::shared().isWorking = false;
    }

    SimulatorApp app(const std::string& id) {
        for (const auto& candidate : world.simulators.apps.get())
            if (candidate.id == id)
                return candidate;
        throw std::runtime_error("no app " + id);
    }

    // Stores a snapshot of Shop that really exists on disk, so a deletion can be seen. The id is
    // fixed: a second call in the same test uses the same folder and replaces the first info.json.
    AppSnapshot snapshot(const std::string& name) {
        AppSnapshot result;
        result.id = "0F0F0F0F-0000-4000-8000-000000000001";
        result.name = name;
        result.bundleID = "com.example.shop";
        result.folder = SnapshotStore::root() / result.bundleID / result.id;
        fs::create_directories(*result.folder);
        std::ofstream(*result.folder / "info.json") << SnapshotStore::encode(result);
        return result;
    }

    MenuWorld world;
    dialogs::ScriptedDialogPort port;
    dialogs::ScopedDialogPort scopedPort{port};
};

// The last value is true for refusals and failures and false for the success toasts in these
// tests.
const ToastContent pleaseWait{
    "Please wait", "Another task is still running: a cleanup, snapshot, or download.", "hourglass", true};

} // namespace

TEST_F(ConfirmationsTest, TextsNameWhatIsLost) {
    const auto shop = app("com.example.shop");
    const auto& install = shop.installs.front();
    const SimulatorDevice simulator{install.udid, "iPhone A", std::nullopt, "iOS"};
    // The name is all that the two snapshot texts take from the snapshot, so nothing else is
    // filled in and nothing is stored.
    AppSnapshot saved;
    saved.name = "Before login";
    struct Row {
        dialogs::AlertRequest alert;
        std::string message, informative, button;
    };
    // The count of keychain items appears as 1 and as 0 to pin the wording: "1 item", but "0
    // items". The check after the loop adds "2 items".
    const std::vector<Row> rows = {
        {Confirmations::resetKeychainAlert(simulator), "Reset the keychain of iPhone A?",
         "Every app’s passwords, tokens, keys, and certificates on this simulator are deleted for good, "
         "including "
         "added root certificates. To delete only one app’s items, use Keychain in that app’s menu.",
         "Reset Keychain"},
        {Confirmations::uninstallAlert(shop), "Uninstall Shop?",
         "Shop and its data are removed from iPhone A, iPhone B. Snapshots you saved are kept.", "Uninstall"},
        {Confirmations::deleteKeychainItemsAlert(shop, install, 1),
         "Delete Shop’s keychain items on iPhone A?",
         "1 item (passwords, tokens, keys) in Shop’s own access group are deleted for good, for example to "
         "test a "
         "fresh login. The app is stopped first. Other apps and shared keychain groups aren’t affected.",
         "Delete"},
        {Confirmations::deleteKeychainItemsAlert(shop, install, 0),
         "Delete Shop’s keychain items on iPhone A?",
         "0 items (passwords, tokens, keys) in Shop’s own access group are deleted for good, for example to "
         "test a "
         "fresh login. The app is stopped first. Other apps and shared keychain groups aren’t affected.",
         "Delete"},
        {Confirmations::restoreSnapshotAlert(saved, shop, install), "Restore “Before login” to iPhone A?",
         "Shop is stopped and its current documents, settings, caches, and app group data on iPhone A are "
         "replaced. The current data can’t be recovered unless you save a snapshot of it first.",
         "Restore"},
        {Confirmations::deleteSnapshotAlert(saved), "Delete snapshot “Before login”?",
         "The saved copy is deleted. The app’s current data isn’t affected.", "Delete"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.alert.message, row.message);
        EXPECT_EQ(row.alert.informativeText, row.informative) << row.message;
        // The order matters to callers: the action is button 0 and Cancel is button 1. The later
        // tests confirm by answering 0.
        EXPECT_EQ(row.alert.buttons, (std::vector<std::string>{row.button, "Cancel"})) << row.message;
        EXPECT_EQ(row.alert.style, dialogs::AlertRequest::Style::warning) << row.message;
        EXPECT_TRUE(row.alert.destructive) << row.message;
    }
    EXPECT_EQ(Confirmations::deleteKeychainItemsAlert(shop, install, 2).informativeText.rfind("2 items ", 0),
              0u);
}

TEST_F(ConfirmationsTest, BusyGuardComesAfterTheAnswerAndOnlyForLongJobs) {
    const auto shop = app("com.example.shop");
    const auto install = shop.installs.front();
    const SimulatorDevice simulator{install.udid, "iPhone A", std::nullopt, "iOS"};
    struct Row {
        const char* name;
        std::function<void()> confirm;
        bool guarded;
        std::string doneTitle; // of the work, when it runs while busy
    };
    // Shared by the restore and delete rows. It has to survive the whole loop, since its deletion
    // is first cancelled and then refused.
    const auto kept = snapshot("Kept");
    // The table records which jobs respect the busy flag: uninstalling, restoring and deleting a
    // snapshot do, while both keychain jobs run even during a cleanup. The lambdas hold references
    // to the locals above, which outlive the loop.
    const std::vector<Row> rows = {
        {"reset keychain", [&] { Confirmations::confirmResetKeychain(simulator); }, false, "Keychain reset"},
        {"uninstall", [&] { Confirmations::confirmUninstall(shop); }, true, {}},
        {"delete keychain items", [&] { Confirmations::confirmDeleteKeychainItems(shop, install, 3); }, false,
         "Deleted Shop’s keychain items"},
        {"restore snapshot", [&] { Confirmations::confirmRestoreSnapshot(kept, shop, install); }, true, {}},
        {"delete snapshot", [&] { Confirmations::confirmDeleteSnapshot(kept); }, true, {}},
    };
    for (const auto& row : rows) {
        // Cancel: asked, nothing else.
        Cleanup::shared().isWorking = false;
        standin::clearCalls();
        // The port and the toast list keep growing over all rows, so each step compares with a
        // count taken just before it.
        auto toasts = world.toasts.shown.size();
        auto alerts = port.alerts.size();
        // With no answer queued, the port answers Cancel.
        row.confirm();
        EXPECT_EQ(port.alerts.size(), alerts + 1) << row.name;
        EXPECT_EQ(world.toasts.shown.size(), toasts) << row.name;
        EXPECT_TRUE(standin::callArguments().empty()) << row.name;
        EXPECT_FALSE(Cleanup::shared().isWorking) << row.name;

        // Confirmed while a cleanup runs: asked first, then refused (guarded) or run (not guarded).
        Cleanup::shared().isWorking = true;
        port.alertAnswers.push_back({0, {}});
        // Counted again, because the cancelled question has already added one alert.
        alerts = port.alerts.size();
        toasts = world.toasts.shown.size();
        row.confirm();
        EXPECT_EQ(port.alerts.size(), alerts + 1) << row.name << ": the question comes before the guard";
        if (row.guarded) {
            ASSERT_EQ(world.toasts.shown.size(), toasts + 1) << row.name;
            EXPECT_EQ(world.toasts.shown.back(), pleaseWait) << row.name;
            // The calls were last cleared before the cancelled question, so an empty list here
            // covers both steps of the row.
            EXPECT_TRUE(standin::callArguments().empty()) << row.name;
        } else {
            // A job that isn't guarded finishes after the call returns, so its toast has to be
            // waited for. The busy flag can't serve as the signal here, because it stays set.
            ASSERT_TRUE(testsupport::spinUntil([&] { return world.toasts.shown.size() > toasts; }))
                << row.name;
            EXPECT_EQ(world.toasts.shown.back(),
                      (ToastContent{row.doneTitle, "iPhone A", "checkmark", false}))
                << row.name;
            if (row.doneTitle == "Keychain reset")
                EXPECT_EQ(standin::callArguments(), (std::vector<std::vector<std::string>>{
                                                        {"simctl", "keychain", install.udid, "reset"}}));
        }
        // A job that did not set the flag must not clear it either, or another task could start in
        // the middle of the cleanup.
        EXPECT_TRUE(Cleanup::shared().isWorking) << row.name << ": the flag stays as the cleanup set it";
    }
    EXPECT_TRUE(fs::exists(*kept.folder)) << "nothing was deleted while busy";
    // Reads the catalogue afresh; the copy taken at the start would show two installs whatever had
    // happened.
    EXPECT_EQ(app("com.example.shop").installs.size(), 2u) << "nothing was uninstalled while busy";
}

TEST_F(ConfirmationsTest, ConfirmedJobsRunAndClearTheBusyFlag) {
    // Uninstall from both simulators.
    const auto shop = app("com.example.shop");
    port.alertAnswers.push_back({0, {}});
    Confirmations::confirmUninstall(shop);
    // The flag is already set when the call returns and is cleared when the job ends, so it works
    // as the signal to wait for.
    EXPECT_TRUE(Cleanup::shared().isWorking);
    ASSERT_TRUE(testsupport::spinUntil([] { return !Cleanup::shared().isWorking; }));
    EXPECT_EQ(world.toasts.shown.back(),
              (ToastContent{"Uninstalled Shop", std::nullopt, "xmark.bin", false}));
    auto calls = standin::callArguments();
    // The minimum keeps a shorter list as it is. If a single call had been recorded, resizing to 2
    // would add an empty one and blur the failure message.
    calls.resize(std::min<std::size_t>(calls.size(), 2)); // then the refresh's listing
    EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{
                         {"simctl", "uninstall", world.first, "com.example.shop"},
                         {"simctl", "uninstall", world.second, "com.example.shop"}}));
    for (const auto& app : world.simulators.apps.get())
        EXPECT_NE(app.id, "com.example.shop") << "gone after the refresh";

    // Deleting a snapshot: done at once; one outside the store is refused with the store's text.
    auto kept = snapshot("Kept");
    port.alertAnswers.push_back({0, {}});
    Confirmations::confirmDeleteSnapshot(kept);
    EXPECT_EQ(world.toasts.shown.back(), (ToastContent{"Deleted “Kept”", std::nullopt, "trash", false}));
    EXPECT_FALSE(fs::exists(*kept.folder));
    EXPECT_FALSE(Cleanup::shared().isWorking);
    // Leaves out the bundle ID level: snapshots live in root/bundleID/id, and this path is
    // root/id. Lying somewhere below the root is therefore not enough for the store to delete a
    // folder.
    kept.folder = SnapshotStore::root() / kept.id;
    port.alertAnswers.push_back({0, {}});
    Confirmations::confirmDeleteSnapshot(kept);
    EXPECT_EQ(world.toasts.shown.back(),
              (ToastContent{"Couldn’t delete the snapshot", "The snapshot isn’t in the snapshot folder.",
                            "exclamationmark.triangle", true}));
    EXPECT_FALSE(Cleanup::shared().isWorking) << "cleared after a failure too";
}

#include <csignal>

#include <plist/plist.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "app/commands/Permissions.h"
#include "app/commands/ProcessRunner.h"
#include "app/commands/SimulatorFolders.h"
#include "app/commands/SystemHelpers.h"
#include "platform/system/PropertyList.h"
#include "platform/xcrun/state/DeviceSet.h"
#include "platform/xcrun/state/SimulatorStores.h"
#include "tests/support/ScriptedDialogPort.h"
#include "tests/support/StandIn.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
namespace si = testsupport::standin;
using S = PermissionService;
using A = PermissionAction;

namespace {

// Builds a new DeviceSet for each lookup, so no Simulator value is held across a command that
// changes it, such as the reboot before the isBooted check.
xcrun::Simulator simulator(const std::string& udid) {
    return xcrun::DeviceSet().require(udid);
}

// Goes through the sqlite3 tool rather than Permissions, so rows are seeded and checked
// independently of the code under test. The result is the tool's raw text: columns joined by "|",
// a line break after each row, and nothing at all when no row matches.
std::string sql(const std::string& udid, const std::string& statement) {
    return runProcess("/usr/bin/sqlite3", {xcrun::privacyDatabase(simulator(udid)).string(), statement})
        .value();
}

// The words of every call the stand-in saw, as one text per call.
std::vector<std::string> callLines() {
    std::vector<std::string> lines;
    for (const auto& call : si::calls()) {
        std::string line;
        // Words are joined by one space, so {"simctl", "boot", X} becomes "simctl boot X". An
        // argument that itself holds a space can't be told from two arguments here.
        for (const auto& word : call["argv"])
            line += (line.empty() ? "" : " ") + word.get<std::string>();
        lines.push_back(line);
    }
    return lines;
}

// Counts by prefix, so "simctl boot" also matches "simctl bootstatus". Searching backwards from
// position 0 can match only at the start of the line.
std::size_t countCalls(const std::string& prefix) {
    std::size_t count = 0;
    for (const auto& line : callLines())
        if (line.rfind(prefix, 0) == 0)
            ++count;
    return count;
}

// Member order matters: scopedDialogs refers to dialogs, so it is declared after it and destroyed
// before it, and home outlives both.
struct PermissionsFixture : ::testing::Test {
    testsupport::TemporaryHome home;
    dialogs::ScriptedDialogPort dialogs;
    dialogs::ScopedDialogPort scopedDialogs{dialogs};
    void SetUp() override { testsupport::ensureApplication(); }

    // Installs the same bundle on every given simulator and returns the value that describes it.
    // The devices list decides which simulators apply and load work on, and the name "Shop" turns
    // up in the alert texts.
    SimulatorApp appOn(const std::vector<std::string>& udids, const std::string& id = "com.example.shop") {
        for (const auto& udid : udids)
            si::installApp(
                udid, {.bundleIdentifier = id, .name = "Shop", .displayName = "Shop", .withIcons = false});
        return {.id = id, .name = "Shop", .bundleFolder = "Shop.app", .devices = udids};
    }
    // A failed ASSERT leaves only this helper, not the calling test, so after a timeout the test
    // records the failure and carries on with its later checks.
    void run(tasks::Task<> task) {
        ASSERT_TRUE(testsupport::spinUntil([&] { return task.isDone(); }));
    }
};

} // namespace

TEST(PermissionService, RawValuesTitlesAndCoding) {
    EXPECT_EQ(permissions::allServices().size(), 14u);
    EXPECT_EQ(permissions::service("location-always"), S::locationAlways);
    // Each text is a near miss: wrong case, underscore for hyphen, a word that names no service,
    // and nothing. Parsing must be exact and answer nullopt, not fall back to some service.
    for (const char* text : {"Location", "location_always", "all", ""})
        EXPECT_EQ(permissions::service(text), std::nullopt) << text;
    EXPECT_EQ(permissions::action("Grant"), std::nullopt);
    // JSON uses the same raw values as the text parser, in both directions, so renaming one
    // changes the stored form too.
    EXPECT_EQ(nlohmann::json(S::contactsLimited), "contacts-limited");
    EXPECT_EQ(nlohmann::json("photos-add").get<S>(), S::photosAdd);
    EXPECT_EQ(permissions::title(S::motion), "Motion & Fitness");
    EXPECT_EQ(permissions::symbol(S::contacts), permissions::symbol(S::contactsLimited));
    // Eleven of the fourteen services, the same number of privacy commands that granting all sends
    // to each simulator. Revoking leaves out location-always, which makes ten.
    EXPECT_EQ(Permissions::bulkServices(A::grant).size(), 11u);
    EXPECT_EQ(Permissions::bulkServices(A::revoke).size(), 10u);
}

TEST_F(PermissionsFixture, ReadsTheThreeStores) {
    const auto udid = si::bootedSimulator("iPhone 16");
    const std::string quoted = "com.o'brien.app";
    // Each row stands for one reading rule: 2 is granted, 0 revoked, 3 limited, and 1 gives no
    // state. The calendar row differs only in client_type. The doubled quote is SQL's way to write
    // one quote, and the "com.o" row would be the one found if the quote in "com.o'brien.app"
    // ended the query's text early.
    sql(udid,
        "INSERT INTO access (service, client, client_type, auth_value, auth_reason, auth_version) VALUES "
        "('kTCCServiceCamera', 'com.example.shop', 0, 2, 4, 1), "
        "('kTCCServiceMicrophone', 'com.example.shop', 0, 0, 4, 1), "
        "('kTCCServiceMotion', 'com.example.shop', 0, 1, 4, 1), "
        "('kTCCServicePhotos', 'com.example.shop', 0, 3, 4, 1), "
        "('kTCCServiceCalendar', 'com.example.shop', 1, 2, 4, 1), "
        "('kTCCServiceSiri', 'com.o''brien.app', 0, 2, 4, 1), "
        "('kTCCServiceReminders', 'com.o', 0, 2, 4, 1);");
    // Value 2 makes location granted but gives location-always no state.
    xcrun::setLocationAuthorization(simulator(udid), "com.example.shop", 2);

    auto states = Permissions::readStates("com.example.shop", udid);
    EXPECT_EQ(states[S::camera], A::grant);
    EXPECT_EQ(states[S::microphone], A::revoke);
    // count is used where no state is expected, because operator[] would insert a default value
    // and hide the gap. A row with an undecided value differs from a missing row, which reads as
    // reset.
    EXPECT_EQ(states.count(S::motion), 0u);
    EXPECT_EQ(states[S::photos], A::grant);   // limited counts as allowed
    EXPECT_EQ(states[S::calendar], A::reset); // the client-type 1 row is not read
    EXPECT_EQ(states[S::siri], A::reset);
    EXPECT_EQ(states[S::location], A::grant);
    EXPECT_EQ(states.count(S::locationAlways), 0u);
    EXPECT_EQ(states[S::notifications], A::reset); // settings present, no section
    EXPECT_EQ(states.count(S::contactsLimited), 0u);

    // A quote in the identifier matches exactly that identifier.
    auto obrien = Permissions::readStates(quoted, udid);
    // The siri row belongs to this app alone: the same service read as reset for com.example.shop
    // above. Reminders stays reset because its row is for "com.o", and location because only the
    // other app has an entry.
    EXPECT_EQ(obrien[S::siri], A::grant);
    EXPECT_EQ(obrien[S::reminders], A::reset);
    EXPECT_EQ(obrien[S::location], A::reset);

    // Status 1 means denied. It is the value setNotifications writes for revoke, as 2 is for
    // grant.
    xcrun::recordNotificationRequest(simulator(udid), "com.example.shop", 1);
    EXPECT_EQ(Permissions::readStates("com.example.shop", udid)[S::notifications], A::revoke);

    // Without the database and the settings file, those services have no state.
    fs::remove(xcrun::privacyDatabase(simulator(udid)));
    fs::remove(xcrun::notificationSettings(simulator(udid)));
    states = Permissions::readStates("com.example.shop", udid);
    EXPECT_EQ(states.count(S::camera), 0u);
    EXPECT_EQ(states.count(S::notifications), 0u);
    // Location lives in a store of its own, so losing the other two files must not affect it.
    EXPECT_EQ(states[S::location], A::grant);
}

// Guards the kept answer for an unchanged database: a stale one would show as the previous value,
// so every write below flips the camera between 2 and 0.
TEST_F(PermissionsFixture, RepeatedReadsSeeEveryChangeOfTheDatabase) {
    const auto udid = si::bootedSimulator("iPhone 16");
    const auto database = xcrun::privacyDatabase(simulator(udid));
    // The row is replaced rather than added, so the file changes in content but not in size, and
    // size alone can't reveal the write.
    const auto setCamera = [&](int value) {
        sql(udid, "INSERT OR REPLACE INTO access (service, client, client_type, auth_value, auth_reason, "
                  "auth_version) VALUES ('kTCCServiceCamera', 'com.example.shop', 0, " +
                      std::to_string(value) + ", 4, 1);");
    };
    const auto camera = [&] { return Permissions::readStates("com.example.shop", udid)[S::camera]; };
    setCamera(2);
    EXPECT_EQ(camera(), A::grant);
    // Once the file has stood still long enough for its times to tell writes apart, an answer is
    // kept for the unchanged file; an in-place change of the row (same file size) must still show.
    const auto written = fs::last_write_time(database);
    // The wait compares the file's time with the file clock itself, so both are on one time scale.
    // The 20 second limit leaves ample room over the 3.5 seconds needed.
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return fs::file_time_type::clock::now() - written > std::chrono::milliseconds(3500); },
        std::chrono::seconds(20)));
    // Two reads in a row: the first may store an answer and the second may be served from it, and
    // both must agree with the database.
    EXPECT_EQ(camera(), A::grant);
    EXPECT_EQ(camera(), A::grant);
    setCamera(0);
    EXPECT_EQ(camera(), A::revoke);
    // Writes right after a read, in the same second, are seen too.
    setCamera(2);
    EXPECT_EQ(camera(), A::grant);
    setCamera(0);
    EXPECT_EQ(camera(), A::revoke);
    // A database put in place of the first (another inode) is read afresh.
    const auto copy = database.string() + ".new";
    // The copy is changed before it is moved into place. The old file says 0 and the copy says 2,
    // so the answer after the rename shows which of them was read.
    fs::copy_file(database, copy);
    runProcess("/usr/bin/sqlite3",
               {copy, "UPDATE access SET auth_value = 2 WHERE service = 'kTCCServiceCamera';"});
    fs::rename(copy, database);
    EXPECT_EQ(camera(), A::grant);
}

TEST_F(PermissionsFixture, GrantAllOnTwoSimulatorsReadsBackGranted) {
    const auto first = si::bootedSimulator("iPad Air", "iPad Air 11-inch (M2)");
    const auto second = si::bootedSimulator("iPhone 16");
    const auto app = appOn({first, second});
    // Drops the calls made while booting and installing, so the counts below belong to apply
    // alone.
    si::clearCalls();
    Permissions permissions;
    // Without a service, the action applies to the whole set of services.
    auto applying = permissions.apply(A::grant, std::nullopt, app);
    // Recorded at once, before any command ran.
    EXPECT_TRUE(permissions.isWorking());
    for (const auto& udid : {first, second}) {
        // Thirteen of the fourteen services have an entry for each simulator while the task is
        // still unfinished. Nothing spins between apply and these checks, so the entries come from
        // apply itself.
        EXPECT_EQ(permissions.states().at(Permissions::stateKey(udid, app.id)).size(), 13u);
        EXPECT_EQ(permissions.state(S::contactsLimited, app, udid), A::grant);
    }
    run(applying);
    EXPECT_FALSE(permissions.isWorking());
    // Neither simulator has a notification request on record, yet no alert appears. Granting all
    // passes over that silently, while granting notifications alone reports it, as
    // FailuresEndInOneAlert shows.
    EXPECT_TRUE(dialogs.alerts.empty());
    for (const auto& udid : {first, second}) {
        EXPECT_EQ(countCalls("simctl privacy " + udid + " grant"), 11u);
        const auto& states = permissions.states().at(Permissions::stateKey(udid, app.id));
        for (auto service : permissions::allServices()) {
            // After the reload, contacts-limited has no entry of its own. Notifications has one,
            // but its value isn't compared, since the app never asked and so nothing could be
            // granted.
            if (service == S::contactsLimited || service == S::notifications)
                EXPECT_EQ(states.count(service), service == S::notifications ? 1u : 0u)
                    << permissions::rawValue(service);
            else
                EXPECT_EQ(states.at(service), A::grant) << permissions::rawValue(service);
        }
    }
    EXPECT_EQ(countCalls("simctl spawn"), 2u); // the privacy service restart after the camera edit

    // Revoking all sends ten commands (no "location-always"); resetting one, then the camera row.
    si::clearCalls();
    run(permissions.apply(A::revoke, std::nullopt, app));
    EXPECT_EQ(countCalls("simctl privacy " + first + " revoke"), 10u);
    EXPECT_EQ(permissions.state(S::locationAlways, app, first), A::revoke); // the clients list says denied
    run(permissions.apply(A::reset, std::nullopt, app));
    EXPECT_EQ(permissions.state(S::camera, app, second), A::reset);
    EXPECT_EQ(permissions.state(S::location, app, second), A::reset);
    // Resetting removes the app's rows instead of writing a neutral value, so the count over all
    // services is zero.
    EXPECT_EQ(sql(second, "SELECT count(*) FROM access WHERE client = 'com.example.shop';"), "0\n");
}

TEST_F(PermissionsFixture, CameraAndNotificationsChangeThroughTheirStores) {
    const auto udid = si::bootedSimulator("iPhone 16");
    const std::string id = "com.o'brien.app";
    const auto app = appOn({udid}, id);
    // Gives the row as "auth_value|auth_reason|auth_version|flags|client_type". A grant therefore
    // reads "2|4|1|0|0", a revoke changes just the first number, and a reset leaves no row and so
    // empty text.
    const auto row = [&] {
        return sql(udid, "SELECT auth_value, auth_reason, auth_version, flags, client_type FROM access WHERE "
                         "service = 'kTCCServiceCamera' AND client = 'com.o''brien.app';");
    };
    EXPECT_TRUE(Permissions::setCamera(A::grant, id, udid));
    EXPECT_EQ(row(), "2|4|1|0|0\n");
    EXPECT_TRUE(Permissions::setCamera(A::revoke, id, udid));
    EXPECT_EQ(row(), "0|4|1|0|0\n");
    EXPECT_TRUE(Permissions::setCamera(A::reset, id, udid));
    EXPECT_EQ(row(), "");

    // Never asked: refused before anything runs.
    si::clearCalls();
    // With no request on record the settings have no section for this app, and the change may not
    // create one.
    EXPECT_FALSE(Permissions::setNotifications(A::grant, id, udid));
    EXPECT_TRUE(si::calls().empty());

    // A running app (terminate succeeds) is relaunched after the reboot.
    xcrun::recordNotificationRequest(simulator(udid), id, 2);
    // The "empty" fault makes the call succeed without doing its work. The app was only installed,
    // so without it terminate would have no running app to stop.
    si::setFault("simctl terminate", "empty");
    si::setFault("simctl launch", "empty");
    EXPECT_TRUE(Permissions::setNotifications(A::revoke, id, udid));
    EXPECT_EQ(Permissions::notificationStatus(id, udid), 1);
    // The order is the point: the app is stopped, the simulator goes down, and only after booting
    // has finished is the app launched. The settings are written while the simulator is down, as
    // the failed shutdown further on confirms by leaving them unchanged.
    EXPECT_EQ(callLines(),
              (std::vector<std::string>{"simctl terminate " + udid + " " + id, "simctl shutdown " + udid,
                                        "simctl boot " + udid, "simctl bootstatus " + udid,
                                        "simctl launch " + udid + " " + id}));
    EXPECT_TRUE(simulator(udid).isBooted());

    // One that was not running is not launched.
    si::clearCalls();
    si::setFault("simctl terminate", "fail");
    EXPECT_TRUE(Permissions::setNotifications(A::grant, id, udid));
    EXPECT_EQ(Permissions::notificationStatus(id, udid), 2);
    // Calls are logged even when a fault answers them, so zero means that no launch was tried.
    EXPECT_EQ(countCalls("simctl launch"), 0u);

    // When the simulator can't be shut down, the file stays as it was and the change fails.
    const auto before =
        platform::readFile(xcrun::notificationSettings(simulator(udid)), platform::maxStateFileSize);
    si::setFault("simctl shutdown", "fail");
    si::clearCalls();
    EXPECT_FALSE(Permissions::setNotifications(A::reset, id, udid));
    EXPECT_EQ(platform::readFile(xcrun::notificationSettings(simulator(udid)), platform::maxStateFileSize),
              before);
    // The prefix covers bootstatus as well. A simulator that never went down needs no boot.
    EXPECT_EQ(countCalls("simctl boot"), 0u);
}

TEST_F(PermissionsFixture, FailuresEndInOneAlert) {
    const auto first = si::bootedSimulator("iPad Air", "iPad Air 11-inch (M2)");
    const auto second = si::bootedSimulator("iPhone 16");
    const auto third = si::bootedSimulator("iPhone 16 Pro", "iPhone 16 Pro");
    auto app = appOn({first, second});
    // Only the first simulator gets a request on record. Granting then works there and fails on
    // the second, which is the "1 simulator" in the text below.
    xcrun::recordNotificationRequest(simulator(first), app.id, 0);
    Permissions permissions;
    run(permissions.apply(A::grant, S::notifications, app));
    ASSERT_EQ(dialogs.alerts.size(), 1u);
    EXPECT_EQ(dialogs.alerts[0].message, "Couldn\u2019t grant Notifications for Shop");
    EXPECT_EQ(
        dialogs.alerts[0].informativeText,
        "Notifications can be changed once Shop has asked for them, on 1 simulator it hasn\u2019t yet.");
    // A failure on one simulator doesn't undo or hold back the change on the other.
    EXPECT_EQ(permissions.state(S::notifications, app, first), A::grant);

    app = appOn({first, second, third});
    si::setFault("simctl spawn", "fail"); // the privacy service can't be restarted
    run(permissions.apply(A::revoke, S::camera, app));
    // Alerts pile up in the port, so 2 means that this apply added one alert for all three
    // simulators together, not one for each.
    ASSERT_EQ(dialogs.alerts.size(), 2u);
    EXPECT_EQ(dialogs.alerts[1].message, "Couldn\u2019t revoke Camera for Shop");
    EXPECT_EQ(dialogs.alerts[1].informativeText, "Changing the permission failed on 3 simulators.");
    // The database kept the change, and the reload shows it.
    EXPECT_EQ(permissions.state(S::camera, app, third), A::revoke);
}

TEST_F(PermissionsFixture, LoadNotifiesOnlyOnChangeAndRefreshAlways) {
    const auto udid = si::bootedSimulator("iPhone 16");
    const auto app = appOn({udid});
    Permissions permissions;
    int changes = 0;
    auto subscription = permissions.subscribe([&] { ++changes; });
    run(permissions.load(app));
    // The first load fills an empty map and so counts as a change. The second reads equal states
    // and stays silent.
    EXPECT_EQ(changes, 1);
    run(permissions.load(app));
    EXPECT_EQ(changes, 1);
    // The count is checked right after the call without spinning, so the notice must come during
    // refresh itself, even though the states are the same.
    permissions.refresh(app);
    EXPECT_EQ(changes, 2);
    // An app with no devices has nothing to read or write. The task must still finish, and neither
    // call may notify.
    const SimulatorApp nowhere{.id = "x", .name = "X"};
    run(permissions.apply(A::grant, std::nullopt, nowhere));
    permissions.refresh(nowhere);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(permissions.state(S::camera, nowhere), std::nullopt);
}

// A UDID becomes part of a path, so each entry point has to check it against the known simulators
// before touching files or running commands.
TEST_F(PermissionsFixture, UDIDsThatAreNoSimulatorTouchNothing) {
    const auto udid = si::bootedSimulator("iPhone 16");
    xcrun::recordNotificationRequest(simulator(udid), "com.example.shop", 2);
    si::clearCalls();
    // The second and third texts contain a real UDID, and the third would lead back to the real
    // folder if it were joined to a path. The generated UUID is well formed but belongs to no
    // simulator.
    for (const std::string& bad :
         std::vector<std::string>{"../x", "../" + udid, udid + "/../" + udid, platform::makeUUID(), ""}) {
        EXPECT_TRUE(Permissions::readStates("com.example.shop", bad).empty()) << bad;
        EXPECT_FALSE(Permissions::setCamera(A::grant, "com.example.shop", bad)) << bad;
        EXPECT_FALSE(Permissions::setNotifications(A::revoke, "com.example.shop", bad)) << bad;
        EXPECT_FALSE(Permissions::writeNotificationStatus(1, "com.example.shop", bad)) << bad;
        EXPECT_EQ(simulatorDataFolder(bad), std::nullopt) << bad;
    }
    EXPECT_TRUE(si::calls().empty());
    // Still 2, although revoke and a direct write of 1 were both tried through paths that could
    // have ended here.
    EXPECT_EQ(Permissions::notificationStatus("com.example.shop", udid), 2);
}

namespace {

// The app's section of the notification settings, as libplist itself reads it.
struct Section {
    // Owned by the section and freed with it, so pass a Section by reference: a copy would free
    // the same tree twice. Nodes returned by objects() belong to this root and must not be freed
    // on their own.
    plist_t root = nullptr;
    ~Section() { plist_free(root); }
    plist_t objects() const { return plist_dict_get_item(root, "$objects"); }
};

// Fills an out parameter because ASSERT needs a function that returns void. Callers go on after a
// failure here.
void readSection(const fs::path& settings, const std::string& bundleID, Section& section) {
    const auto bytes = platform::readFile(settings, platform::maxStateFileSize).value();
    plist_t top = nullptr;
    plist_from_bin(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &top);
    ASSERT_NE(top, nullptr);
    // The settings hold one plist inside another: sectionInfo maps the bundle identifier to a data
    // value whose bytes are a binary plist of their own.
    plist_t blob = plist_dict_get_item(plist_dict_get_item(top, "sectionInfo"), bundleID.c_str());
    ASSERT_NE(blob, nullptr);
    char* data = nullptr;
    std::uint64_t length = 0;
    // This hands out a copy that the caller frees. The blob belongs to top, so top may go only
    // after the bytes have been taken out.
    plist_get_data_val(blob, &data, &length);
    plist_from_bin(data, static_cast<std::uint32_t>(length), &section.root);
    free(data);
    plist_free(top);
    ASSERT_NE(section.root, nullptr);
}

// A keyed archive links its objects through UID nodes. Written back as plain integers they would
// look alike but no longer act as references, so the node type is checked, not the number.
void expectUIDs(const Section& section, const std::string& when) {
    EXPECT_EQ(plist_get_node_type(plist_dict_get_item(plist_dict_get_item(section.root, "$top"), "root")),
              PLIST_UID)
        << when;
    // Index 0 of a keyed archive's object list is the "$null" placeholder, so the section's own
    // object is at 1.
    plist_t object = plist_array_get_item(section.objects(), 1);
    for (const char* key : {"$class", "sectionID"})
        EXPECT_EQ(plist_get_node_type(plist_dict_get_item(object, key)), PLIST_UID) << when << ": " << key;
}

} // namespace

TEST_F(PermissionsFixture, NotificationChangeKeepsTheKeyedArchivesReferences) {
    const auto udid = si::bootedSimulator("iPhone 16");
    const std::string id = "com.example.shop";
    xcrun::recordNotificationRequest(simulator(udid), id, 2);
    const auto settings = xcrun::notificationSettings(simulator(udid));
    {
        // Checks the starting point first, so a failure after the change can only come from the
        // rewrite.
        Section section;
        readSection(settings, id, section);
        expectUIDs(section, "as the simulator wrote it");
    }
    EXPECT_TRUE(Permissions::setNotifications(A::revoke, id, udid));
    Section section;
    readSection(settings, id, section);
    expectUIDs(section, "after the change");
    // Starts at 0, which is neither the recorded 2 nor the expected 1, so a failed read can't
    // pass.
    std::uint64_t status = 0;
    plist_get_uint_val(plist_dict_get_item(plist_array_get_item(section.objects(), 1), "authorizationStatus"),
                       &status);
    EXPECT_EQ(status, 1u);
}

TEST_F(PermissionsFixture, NotificationRewriteThatCannotFinishLeavesTheFileWhole) {
    const auto udid = si::bootedSimulator("iPhone 16");
    const std::string id = "com.example.shop";
    xcrun::recordNotificationRequest(simulator(udid), id, 0);
    const auto settings = xcrun::notificationSettings(simulator(udid));
    const auto before = platform::readFile(settings, platform::maxStateFileSize).value();

    // A status that needs more bytes makes the new file larger than the old one; with files
    // limited to the old size (as on a full disk) the rewrite fails part-way.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the size limit raises SIGXFSZ, which by default ends the process. Ignored, the
    // write fails with an error that the code can handle.
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // Only the soft limit is lowered. The hard one stays, so the process may raise the limit again
    // afterwards.
    limited.rlim_cur = before.size();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The result is kept and checked later, because the limit holds for the whole process,
    // including whatever the test run itself writes. A binary plist stores 0 in one byte, but
    // 70000 is above 65535 and takes four.
    const bool written = Permissions::writeNotificationStatus(70000, id, udid);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(written);
    EXPECT_EQ(platform::readFile(settings, platform::maxStateFileSize), before);
    EXPECT_EQ(Permissions::notificationStatus(id, udid), 0);
    // Nothing of the failed attempt is left beside the file.
    EXPECT_EQ(std::distance(fs::directory_iterator(settings.parent_path()), fs::directory_iterator{}), 1);

    // The same call works once the limit is lifted, so the earlier failure came from the limit and
    // not from the unusual value.
    EXPECT_TRUE(Permissions::writeNotificationStatus(70000, id, udid));
    EXPECT_EQ(Permissions::notificationStatus(id, udid), 70000);
}

// Drops on the side panel: classification, the dispatch to the shown simulator or device, and the
// actions run against the stand-in tools, with toasts recorded and the tool's call log checked.
#include <fstream>

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>

#include <gtest/gtest.h>

#include "app/commands/SimulatorActions.h"
#include "app/commands/Toast.h"
#include "app/panel_views/DeviceHubPanelView.h"
#include "app/panel_views/PanelDrop.h"
#include "app/tracking/DeviceHubSelection.h"
#include "platform/system/PropertyList.h"
#include "tests/support/ScriptedDialogPort.h"
#include "tests/support/StandIn.h"
#include "tests/support/ToastRecorder.h"
#include "tests/support/TrackerWorld.h"

namespace fs = std::filesystem;
namespace standin = testsupport::standin;
using Argv = std::vector<std::string>;
using PanelDrop::Kind;

namespace {

// A world for one test, made as a local in plain TESTs. Its members end before the base, so the
// clock and the device lists outlive what uses them.
struct DropWorld : panelfixtures::TrackerWorld {
    DropWorld() {
        testsupport::ensureApplication();
        Toasts::setSurface(&toasts);
    }
    ~DropWorld() {
        // The toasts' hide timers and late notices run on this clock: let them end before it goes.
        clock.advance(std::chrono::seconds(10));
        // The surface is held as a plain pointer to a member, so it is taken back before that
        // member is destroyed.
        Toasts::setSurface(nullptr);
    }

    // Boots a stand-in simulator and shows it in the panel.
    SimulatorDevice showSimulator(const std::string& name) {
        // The order matters: the scan has to list the new simulator before the override names it,
        // or the selection would have nothing to return for that id and the dereference would be
        // invalid.
        const auto udid = standin::bootedSimulator(name);
        rescan();
        selection.deviceOverride.set(udid);
        return *selection.selectedSimulator();
    }
    PhysicalDevice showDevice(const std::string& name) {
        const auto id = standin::attachDevice(name);
        // The device is put into the list directly, without a scan, and replaces the devices
        // already there. The override makes the panel show it even while a simulator runs.
        PhysicalDevice device{id, name, std::nullopt, std::nullopt, {}};
        devices.devices.set({device});
        selection.deviceOverride.set(id);
        return device;
    }
    void rescan() {
        auto [apps, booted] = SimulatorApps::scan();
        simulators.apps.set(apps);
        simulators.devices.set(booted);
    }
    // Writes a real file under the world's home folder and gives its URL. The one-letter default
    // is enough where the name alone decides the kind; the same name overwrites the earlier file.
    QUrl file(const std::string& name, const std::string& content = "x") {
        const fs::path path = home.path() / "drops" / name;
        fs::create_directories(path.parent_path());
        // The stream is a temporary, so the content is flushed and the file closed before the URL
        // is handed out.
        std::ofstream(path) << content;
        return QUrl::fromLocalFile(QString::fromStdString(path.string()));
    }
    // Enters where the widget's drop handler does, without any Qt drag events; the widget test at
    // the end covers those.
    void drop(const std::vector<QUrl>& urls) { PanelDrop::handle(urls, selection, simulators); }

    // Waits for at least this many toasts and returns all shown so far, so callers look at the
    // front or the back. The manual clock is not advanced here, which is why the tests advance it
    // themselves for delayed notices.
    std::vector<ToastContent> awaitToasts(std::size_t count) {
        EXPECT_TRUE(testsupport::spinUntil([&] { return toasts.shown.size() >= count; }))
            << "toasts so far: " << toasts.shown.size();
        return toasts.shown;
    }
    // The calls whose arguments begin with `words`.
    std::vector<Argv> callsOf(const Argv& words) {
        std::vector<Argv> found;
        // The length is compared first, because std::equal would read past the end of a call
        // shorter than the prefix.
        for (const auto& call : standin::callArguments())
            if (call.size() >= words.size() && std::equal(words.begin(), words.end(), call.begin()))
                found.push_back(call);
        return found;
    }

    testsupport::ToastRecorder toasts;
    dialogs::ScriptedDialogPort port;
    // Made after the port it refers to, and so released before it.
    dialogs::ScopedDialogPort scopedPort{port};
    DeviceHubSelection selection{tracker, simulators, devices};
};

// The toast for refused drops. The push and install actions use symbols of their own, so a match
// on this one also tells which stage spoke.
ToastContent failure(const std::string& title, const std::string& detail) {
    return {title, detail, "tray.and.arrow.down", true};
}

std::string simulatorInfo(const std::string& id, const std::string& name, const std::string& platform) {
    using platform::PlistValue;
    // The executable has the bundle's name, matching the file makeIPA() writes. The single
    // platform entry is what separates a simulator build from a device build in the install test.
    return platform::serializePlist(PlistValue(
        PlistValue::Dictionary{{"CFBundleIdentifier", id},
                               {"CFBundleName", name},
                               {"CFBundleExecutable", name},
                               {"CFBundleSupportedPlatforms", PlistValue::Array{PlistValue(platform)}}}));
}

// An .ipa holding Payload/<name>.app with the given Info.plist, zipped by Python's zipfile.
QUrl makeIPA(const fs::path& folder, const std::string& name, const std::string& info) {
    // Each name gets its own staging folder, so several archives can be built in one folder
    // without mixing their contents.
    const fs::path staging = folder / ("ipa-" + name);
    fs::create_directories(staging / "Payload" / (name + ".app"));
    std::ofstream(staging / "Payload" / (name + ".app") / "Info.plist") << info;
    // Named as Info.plist gives the executable. Both streams are temporaries and are closed before
    // the archive is made.
    std::ofstream(staging / "Payload" / (name + ".app") / name) << "\xCF\xFA\xED\xFE";
    const fs::path archive = folder / (name + ".ipa");
    // The shell changes into the staging folder first, so that Payload sits at the root of the
    // archive. make_archive adds .zip to the name it is given, hence the final move: Shop.ipa.zip
    // becomes Shop.ipa. The paths stand in single quotes and must not contain one.
    const std::string command =
        "cd '" + staging.string() +
        "' && python3 -c 'import shutil,sys; shutil.make_archive(sys.argv[1], \"zip\", \".\")' '" +
        archive.string() + "' && mv '" + archive.string() + ".zip' '" + archive.string() + "'";
    // The parts are joined with &&, so a failure in any of them shows up in this one status.
    EXPECT_EQ(std::system(command.c_str()), 0);
    return QUrl::fromLocalFile(QString::fromStdString(archive.string()));
}

} // namespace

TEST(PanelDropKinds, ClassifiesByExtensionSchemeAndMimeType) {
    struct Row {
        QUrl url;
        Kind kind;
    };
    const auto local = [](const char* path) { return QUrl::fromLocalFile(path); };
    // Extensions are compared without regard to case. A .json file is not taken for a push
    // payload, nor a .p12 for a certificate. A bundle's URL may end in a slash. A URL that is not
    // a file needs a scheme to be a link: an app's own scheme counts, javascript and data do not,
    // and a relative path has none.
    const std::vector<Row> rows = {
        {local("/d/alert.apns"), Kind::push},
        {local("/d/ALERT.APNS"), Kind::push},
        {local("/d/alert.json"), Kind::unsupported},
        {local("/d/proxy.pem"), Kind::certificate},
        {local("/d/proxy.PEM"), Kind::certificate},
        {local("/d/proxy.der"), Kind::certificate},
        {local("/d/proxy.cer"), Kind::certificate},
        {local("/d/proxy.crt"), Kind::certificate},
        {local("/d/identity.p12"), Kind::unsupported},
        {local("/d/photo.heic"), Kind::media},
        {local("/d/photo.PNG"), Kind::media},
        {local("/d/clip.mov"), Kind::media},
        {local("/d/clip.mp4"), Kind::media},
        {local("/d/card.vcf"), Kind::media},
        {local("/d/notes.txt"), Kind::unsupported},
        {local("/d/manual.pdf"), Kind::unsupported},
        {local("/d/README"), Kind::unsupported},
        {QUrl("file:///d/Shop.app/"), Kind::app},
        {local("/d/Shop.ipa"), Kind::ipa},
        {QUrl("https://example.com/a?b=c"), Kind::link},
        {QUrl("myapp://orders/42"), Kind::link},
        {QUrl("javascript:alert(1)"), Kind::unsupported},
        {QUrl("data:text/plain,hello"), Kind::unsupported},
        {QUrl("orders/42"), Kind::unsupported},
    };
    for (const auto& row : rows)
        EXPECT_EQ(PanelDrop::kind(row.url), row.kind) << row.url.toString().toStdString();

    // Four items fall into three groups. Within a group the order of the drop is kept, so b.png
    // stays before a.png and is not sorted behind it.
    const auto groups = PanelDrop::group(
        {local("/d/b.png"), QUrl("https://x.example"), local("/d/a.png"), local("/d/n.txt")});
    EXPECT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups.at(Kind::media), (std::vector<QUrl>{local("/d/b.png"), local("/d/a.png")}));
    // The trailing slash is ignored and just the last extension goes, so the inner dot of My.Shop
    // survives. The full name keeps the extension too.
    EXPECT_EQ(PanelDrop::fileName(QUrl("file:///d/My.Shop.app/")), "My.Shop");
    EXPECT_EQ(PanelDrop::fullFileName(local("/d/My.Shop.ipa")), "My.Shop.ipa");
}

TEST(PanelDropKinds, TargetBundleIsAStringUnderItsKeyOnly) {
    // The key must be at the top level of an object and hold a string. A number, an array, an
    // empty object and text that is not JSON give no bundle and raise no error.
    const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
        {R"({"Simulator Target Bundle": "com.example.shop", "aps": {}})", "com.example.shop"},
        {R"({"aps": {}})", std::nullopt},
        {R"({"Simulator Target Bundle": 7})", std::nullopt},
        {R"(["com.example.shop"])", std::nullopt},
        {R"({})", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& [bytes, bundle] : rows)
        EXPECT_EQ(PanelDrop::targetBundle(bytes), bundle) << bytes;
}

TEST(PanelDropDispatch, ReportsWhatASimulatorCannotUseAndAddsMediaInOneCommand) {
    DropWorld world;
    const auto simulator = world.showSimulator("iPhone A");

    // Nothing usable: told at once, nothing else runs.
    standin::clearCalls();
    // The toast is compared without waiting, so a drop with nothing usable must be answered before
    // handle() returns.
    world.drop({world.file("notes.txt")});
    EXPECT_EQ(world.toasts.shown,
              (std::vector<ToastContent>{failure(
                  "Can’t use “notes.txt”",
                  "Drop push payloads, certificates, photos, videos, apps (.app or .ipa), or links.")}));
    EXPECT_TRUE(standin::callArguments().empty());

    // Some usable: the photo is added, the two others are reported 2.5 s later.
    world.toasts.shown.clear();
    const auto photo = world.file("beach.png");
    // The photo comes last on purpose: unusable items before it must not stop it from being added.
    world.drop({world.file("notes.txt"), world.file("manual.pdf"), photo});
    auto shown = world.awaitToasts(1);
    EXPECT_EQ(shown.front(), (ToastContent{"Added 1 item to iPhone A", std::nullopt, "photo.stack", false}));
    // One millisecond short of the delay, then the last one. Draining the queue in between makes
    // sure a notice sent too early would be counted.
    world.clock.advance(std::chrono::milliseconds(2499));
    testsupport::drainMainQueue();
    EXPECT_EQ(world.toasts.shown.size(), 1u) << "the notice waits for the actions' toasts";
    world.clock.advance(std::chrono::milliseconds(1));
    shown = world.awaitToasts(2);
    EXPECT_EQ(shown.back(),
              failure("Can’t use 2 of the files",
                      "Drop push payloads, certificates, photos, videos, apps (.app or .ipa), or links."));
    // The log was cleared before the first drop, so this single call covers both drops and shows
    // that neither refused file reached the tool.
    EXPECT_EQ(
        world.callsOf({"simctl", "addmedia"}),
        (std::vector<Argv>{{"simctl", "addmedia", simulator.udid, PanelDrop::filePath(photo).string()}}));

    // Three photos and a video: one command, the plural toast.
    world.toasts.shown.clear();
    standin::clearCalls();
    const std::vector<QUrl> media = {world.file("1.jpg"), world.file("2.png"), world.file("3.heic"),
                                     world.file("4.mov")};
    world.drop(media);
    EXPECT_EQ(world.awaitToasts(1).front(),
              (ToastContent{"Added 4 items to iPhone A", std::nullopt, "photo.stack", false}));
    const auto added = world.callsOf({"simctl", "addmedia"});
    // Four files must share one call; a call for each would also give four toasts in place of the
    // plural one.
    ASSERT_EQ(added.size(), 1u);
    // Seven arguments are the two command words, the simulator's id and four paths, with the last
    // dropped file at the end.
    EXPECT_EQ(added.front().size(), 7u);
    EXPECT_EQ(added.front().back(), PanelDrop::filePath(media.back()).string());
}

TEST(PanelDropDispatch, ATargetlessDropAndAConnectedDeviceTakeOnlyWhatTheyCan) {
    DropWorld world;
    // No simulator has been booted and no device attached yet, so even a usable link has nowhere
    // to go.
    world.drop({QUrl("https://example.com")});
    EXPECT_EQ(world.toasts.shown, (std::vector<ToastContent>{failure(
                                      "No simulator running", "Start a simulator to drop files on it.")}));

    // A simulator runs too, but the panel shows the device: the drop goes there.
    world.showSimulator("iPhone A");
    // Overrides the simulator shown just before, which keeps running: the checks below prove that
    // being booted is not enough to receive a drop.
    const auto device = world.showDevice("Ada’s iPhone");
    world.toasts.shown.clear();
    standin::clearCalls();
    // A photo would suit the simulator, but nothing here suits a device, so the refusal comes at
    // once and names the device.
    world.drop({world.file("beach.png")});
    EXPECT_EQ(world.toasts.shown, (std::vector<ToastContent>{failure(
                                      "Drop apps or links on Ada’s iPhone",
                                      "Other files need a simulator; Ada’s iPhone is a physical device.")}));

    world.toasts.shown.clear();
    world.drop({QUrl("https://example.com/one"), world.file("beach.png"),
                world.file("alert.apns", "{\"aps\":{}}"), QUrl("myapp://two")});
    // Both links are awaited before the clock moves. That leaves the notice about the skipped
    // files as the third toast, so it can be checked at the back.
    auto shown = world.awaitToasts(2);
    world.clock.advance(std::chrono::milliseconds(2500));
    shown = world.awaitToasts(3);
    EXPECT_EQ(shown.back(), failure("Skipped the other files",
                                    "Other files need a simulator; Ada’s iPhone is a physical device."));
    // A set, because the two links are opened by separate tasks and the test does not fix which
    // finishes first.
    std::set<std::string> opened;
    for (const auto& toast : shown)
        if (toast.title == "Opened on Ada’s iPhone")
            opened.insert(toast.detail.value_or(""));
    EXPECT_EQ(opened, (std::set<std::string>{"https://example.com/one", "myapp://two"}));
    const auto calls = world.callsOf({"devicectl", "device", "process", "openURL"});
    // Two links give two calls, one for each, unlike media, which share one.
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_TRUE(world.callsOf({"simctl", "push"}).empty()) << "a payload is never sent to a device";
    EXPECT_TRUE(world.callsOf({"simctl", "addmedia"}).empty());
}

TEST(PanelDropActions, PushesGoToTheNamedOrTheShownAppAndLinksBecomeDeepLinks) {
    DropWorld world;
    const auto simulator = world.showSimulator("iPhone A");
    standin::installApp(simulator.udid, {"com.example.shop", "Shop", "Shop"});
    standin::installApp(simulator.udid, {"com.example.news", "News", "News"});
    world.rescan();
    // The record is taken from the scanned list, so the rescan above has to come before it. News
    // is chosen because the first payload names the other app.
    for (const auto& app : world.simulators.apps.get())
        if (app.id == "com.example.news")
            world.selection.selectApp(app);
    ASSERT_EQ(world.selection.selectedApp()->id, "com.example.news");
    standin::clearCalls();

    // The payload names Shop: it goes there although the panel shows News.
    const auto named = world.file(
        "sale.apns", R"({"Simulator Target Bundle": "com.example.shop", "aps": {"alert": "Sale"}})");
    // The returned task is awaited through isDone(), since the tool's call is not logged until it
    // has run.
    auto sent = PanelDrop::sendPush(named, world.selection, world.simulators, simulator);
    ASSERT_TRUE(testsupport::spinUntil([&] { return sent.isDone(); }));
    auto pushes = world.callsOf({"simctl", "push"});
    ASSERT_EQ(pushes.size(), 1u);
    // The four arguments that matter are compared; what follows them carries the payload and is
    // left open.
    EXPECT_EQ(Argv(pushes[0].begin(), pushes[0].begin() + 4),
              (Argv{"simctl", "push", simulator.udid, "com.example.shop"}));

    // Without the key it goes to the shown app.
    sent = PanelDrop::sendPush(world.file("plain.apns", R"({"aps": {"alert": "Hi"}})"), world.selection,
                               world.simulators, simulator);
    ASSERT_TRUE(testsupport::spinUntil([&] { return sent.isDone(); }));
    pushes = world.callsOf({"simctl", "push"});
    // The log was not cleared, so the second push is found at index 1; its app is argument 3,
    // after the two words and the simulator's id.
    ASSERT_EQ(pushes.size(), 2u);
    EXPECT_EQ(pushes[1][3], "com.example.news");

    struct Row {
        const char* name;
        QUrl file;
        ToastContent toast;
    };
    // The cases fail at different stages: a valid JSON value of the wrong type, text that does not
    // parse, a byte that is not UTF-8, a file that cannot be opened, and a payload naming an app
    // that is not installed. The unreadable cases have a title but no detail.
    const std::vector<Row> rows = {
        {"array",
         world.file("list.apns", "[1]"),
         {"“list.apns” isn’t a valid payload", "The payload must be a JSON object.", "bell.slash", true}},
        {"not JSON",
         world.file("text.apns", "hello"),
         {"“text.apns” isn’t a valid payload", "The payload isn’t valid JSON.", "bell.slash", true}},
        {"not UTF-8",
         world.file("bytes.apns", "{\"aps\":{\"alert\":\"\xff\"}}"),
         {"Couldn’t read “bytes.apns”", std::nullopt, "bell.slash", true}},
        {"missing file",
         QUrl::fromLocalFile("/nonexistent/gone.apns"),
         {"Couldn’t read “gone.apns”", std::nullopt, "bell.slash", true}},
        {"app elsewhere",
         world.file("other.apns", R"({"Simulator Target Bundle": "com.example.mail", "aps": {}})"),
         {"com.example.mail isn’t installed on iPhone A", std::nullopt, "bell.slash", true}},
    };
    for (const auto& row : rows) {
        world.toasts.shown.clear();
        // The task is not awaited: the toast must be there as soon as the call returns.
        PanelDrop::sendPush(row.file, world.selection, world.simulators, simulator);
        ASSERT_EQ(world.toasts.shown.size(), 1u) << row.name << ": the checks run before the drop returns";
        EXPECT_EQ(world.toasts.shown.front(), row.toast) << row.name;
    }
    // Still the two pushes from above, so none of the five bad payloads reached the tool.
    EXPECT_EQ(world.callsOf({"simctl", "push"}).size(), 2u);

    // A link while the panel shows an installed app is its deep link, kept in the history.
    auto opened = PanelDrop::openLink(QUrl("https://news.example/today"), world.selection, simulator);
    ASSERT_TRUE(testsupport::spinUntil([&] { return opened.isDone(); }));
    EXPECT_EQ(world.callsOf({"simctl", "openurl"}),
              (std::vector<Argv>{{"simctl", "openurl", simulator.udid, "https://news.example/today"}}));
    const auto history = SimulatorActions::shared().history.get();
    ASSERT_FALSE(history.empty());
    // The newest action is at the front. It is stored with the shown app's id, although the
    // openurl command itself names no app.
    EXPECT_EQ(history.front().kind, SimulatorActions::Kind::deepLink("https://news.example/today"));
    EXPECT_EQ(history.front().bundleID, "com.example.news");

    // With no app shown there, the simulator opens it.
    world.selection.deviceOverride.set(standin::bootedSimulator("iPhone B"));
    world.rescan();
    const auto other = *world.selection.selectedSimulator();
    world.toasts.shown.clear();
    opened = PanelDrop::openLink(QUrl("https://example.com/x"), world.selection, other);
    ASSERT_TRUE(testsupport::spinUntil([&] { return opened.isDone(); }));
    EXPECT_EQ(world.toasts.shown.back(),
              (ToastContent{"Opened https://example.com/x", std::nullopt, "link", false}));
}

TEST(PanelDropActions, CertificatesNeedOneConfirmationEach) {
    DropWorld world;
    const auto simulator = world.showSimulator("iPhone A");
    // The two files differ in extension and in form, one text and one binary, and are to be
    // handled in one question.
    const auto proxy = world.file("Proxyman.pem", "-----BEGIN CERTIFICATE-----\n");
    const auto charles = world.file("charles.cer", std::string("\x30\x82\x01\x0a", 4) + "der body");

    // Cancel: one alert naming both, nothing trusted, nothing said.
    standin::clearCalls();
    // No answer has been queued, and the port then acts as if Cancel was chosen.
    world.drop({proxy, charles});
    ASSERT_EQ(world.port.alerts.size(), 1u);
    // The names are shown without their extensions, in the order dropped.
    EXPECT_EQ(world.port.alerts[0].message, "Trust “Proxyman”, “charles” on iPhone A?");
    EXPECT_EQ(world.port.alerts[0].buttons, (std::vector<std::string>{"Trust", "Cancel"}));
    EXPECT_NE(world.port.alerts[0].informativeText.find("these certificates"), std::string::npos);
    // Runs what may have been queued, so that a late toast or command would be caught by the two
    // checks below.
    testsupport::drainMainQueue();
    EXPECT_TRUE(world.toasts.shown.empty());
    EXPECT_TRUE(world.callsOf({"simctl", "keychain"}).empty());

    // Trust: one command and one toast per certificate.
    world.port.alertAnswers.push_back({0, {}});
    world.drop({proxy, charles});
    const auto shown = world.awaitToasts(2);
    // Compared as a set, since the certificates are added by separate commands and the order of
    // their toasts is not fixed.
    std::set<std::string> titles;
    for (const auto& toast : shown)
        titles.insert(toast.title);
    EXPECT_EQ(titles, (std::set<std::string>{"Trusted “Proxyman”", "Trusted “charles”"}));
    EXPECT_EQ(shown.front().symbol, "checkmark.seal");
    EXPECT_EQ(world.callsOf({"simctl", "keychain"}).size(), 2u);
    // The same count with the simulator's id and the subcommand added shows that both calls trust
    // a root on this simulator.
    EXPECT_EQ(world.callsOf({"simctl", "keychain", simulator.udid, "add-root-cert"}).size(), 2u);
}

TEST(PanelDropActions, AppsAndArchivesInstallAndLaunch) {
    DropWorld world;
    const auto simulator = world.showSimulator("iPhone A");
    const fs::path apps = world.home.path() / "built";
    // The three texts are the id, the name and the display name. The last two differ, so the
    // toasts reveal which of them an action uses.
    const auto bundle = standin::makeApp(apps, {"com.example.garden", "Garden", "Garden Pro"});
    standin::clearCalls();

    // Dropped with a link and a payload: the payload's check speaks first, the install after.
    world.drop({QUrl::fromLocalFile(QString::fromStdString(bundle.string())),
                world.file("p.apns", R"({"Simulator Target Bundle": "com.example.none", "aps": {}})")});
    // Nothing has been waited for: the payload's refusal and the start of the install must both be
    // shown when the drop returns, even though the app comes first in the list.
    ASSERT_GE(world.toasts.shown.size(), 2u);
    EXPECT_EQ(world.toasts.shown[0].title, "com.example.none isn’t installed on iPhone A");
    EXPECT_EQ(world.toasts.shown[1],
              (ToastContent{"Installing Garden…", std::nullopt, "square.and.arrow.down", false}));
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return world.toasts.shown.back().title == "Installed Garden"; }));
    EXPECT_EQ(world.toasts.shown.back(),
              (ToastContent{"Installed Garden", "on iPhone A", "checkmark.circle", false}));
    // The launch is logged by the time the success toast is shown, so it needs no further wait.
    EXPECT_EQ(world.callsOf({"simctl", "launch"}),
              (std::vector<Argv>{{"simctl", "launch", simulator.udid, "com.example.garden"}}));
    bool listed = false;
    // No rescan() is called here, so the app can be in the list just because the install refreshed
    // it.
    for (const auto& app : world.simulators.apps.get())
        listed = listed || app.id == "com.example.garden";
    EXPECT_TRUE(listed) << "the list is refreshed before the toast";

    struct Row {
        const char* name;
        QUrl archive;
        ToastContent last;
        bool launches;
    };
    // The first two archives differ in their platform entry, and the third is text with an
    // archive's extension. A device build gets its own advice, while a file that cannot be
    // unpacked is reported as a failed install. The second and third rows are used again below for
    // the device.
    const std::vector<Row> rows = {
        {"simulator build",
         makeIPA(apps, "Shop", simulatorInfo("com.example.shop", "Shop", "iPhoneSimulator")),
         {"Installed Shop", "on iPhone A", "checkmark.circle", false},
         true},
        {"device build",
         makeIPA(apps, "Field", simulatorInfo("com.example.field", "Field", "iPhoneOS")),
         {"Field is built for iPhone, not the simulator",
          "Drop it on a connected device instead, or build it for the simulator.", "square.and.arrow.down",
          true},
         false},
        {"not a zip",
         world.file("Broken.ipa", "PK not really"),
         {"Couldn’t install Broken", "Is it a valid .ipa?", "square.and.arrow.down", true},
         false},
    };
    for (const auto& row : rows) {
        world.toasts.shown.clear();
        standin::clearCalls();
        auto task = PanelDrop::installIPA(row.archive, simulator, world.simulators);
        ASSERT_TRUE(testsupport::spinUntil([&] { return task.isDone(); })) << row.name;
        // The first toast takes its name from the file, since the archive has not been opened yet.
        EXPECT_EQ(world.toasts.shown.front().title, "Installing " + PanelDrop::fileName(row.archive) + "…");
        EXPECT_EQ(world.toasts.shown.back(), row.last) << row.name;
        // A refused archive must not start anything, so the expected count is zero and not merely
        // a missing toast.
        EXPECT_EQ(world.callsOf({"simctl", "launch"}).size(), row.launches ? 1u : 0u) << row.name;
    }

    // On a connected device the bundle is named by its display name; the device build installs.
    const auto device = world.showDevice("Ada’s iPhone");
    world.toasts.shown.clear();
    auto task =
        PanelDrop::installOnDevice(QUrl::fromLocalFile(QString::fromStdString(bundle.string())), device);
    ASSERT_TRUE(testsupport::spinUntil([&] { return task.isDone(); }));
    // The first toast uses the file's name, Garden; the last uses the display name from the
    // bundle, Garden Pro.
    EXPECT_EQ(world.toasts.shown.front().title, "Installing Garden on Ada’s iPhone…");
    EXPECT_EQ(world.toasts.shown.back(),
              (ToastContent{"Installed Garden Pro", "on Ada’s iPhone", "checkmark.circle", false}));
    // The archive the simulator refused for its platform is the right one here.
    task = PanelDrop::installOnDevice(rows[1].archive, device);
    ASSERT_TRUE(testsupport::spinUntil([&] { return task.isDone(); }));
    EXPECT_EQ(world.toasts.shown.back().title, "Installed Field");
    // The toasts are not cleared between these installs, so each result is read from the back. The
    // advice speaks of signing, which matters on a device and not in the simulator.
    task = PanelDrop::installOnDevice(rows[2].archive, device);
    ASSERT_TRUE(testsupport::spinUntil([&] { return task.isDone(); }));
    EXPECT_EQ(
        world.toasts.shown.back(),
        (ToastContent{"Couldn’t install Broken on Ada’s iPhone",
                      "Is it signed for this device (development or ad hoc) and is the device unlocked?",
                      "square.and.arrow.down", true}));
}

TEST(PanelDropWidget, ARealDropHandsOverTheReadableItemsInDragOrder) {
    DropWorld world;
    const auto simulator = world.showSimulator("iPhone A");
    // Keeps what each drop handed over, so the number of calls can be checked as well as their
    // content.
    std::vector<std::vector<QUrl>> handed;
    // The handler is static and captures locals by reference, so it must not outlive this test;
    // the last line takes it back. It also passes the items on, which lets the whole way to the
    // tool be checked.
    DeviceHubPanelView::setDropHandler([&](const std::vector<QUrl>& urls) {
        handed.push_back(urls);
        PanelDrop::handle(urls, world.selection, world.simulators);
    });
    // Declared after the world it refers to, so it is destroyed first.
    DeviceHubPanelView view(world.selection, world.simulators, world.devices);
    view.resize(316, 600);
    view.show();

    const std::vector<QUrl> files = {world.file("a.png"), world.file("b.mov"), world.file("c.txt")};
    QMimeData data;
    // The empty URL stands between two good ones: leaving it out must neither end the list nor
    // change the order of the rest.
    data.setUrls({files[0], QUrl(), files[1], files[2]});
    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // sendEvent() delivers before it returns, so the highlight can be read on the next lines.
    // Entering comes before the drop, as in a real drag.
    QApplication::sendEvent(&view, &enter);
    EXPECT_TRUE(enter.isAccepted());
    ASSERT_TRUE(view.state().dropHighlight);
    EXPECT_EQ(view.state().dropHighlight->title, "Drop on iPhone A");
    QDropEvent dropped(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &dropped);
    EXPECT_TRUE(dropped.isAccepted());
    // The highlight has to go with the drop itself, as no leave event follows one.
    EXPECT_FALSE(view.state().dropHighlight);

    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0], files);
    // The photo and the video count as two items of one media group, hence one toast now and one
    // addmedia call below.
    EXPECT_EQ(world.awaitToasts(1).front().title, "Added 2 items to iPhone A");
    // Moves past the delay of the notice, which names the single refused file and not a number of
    // them.
    world.clock.advance(std::chrono::milliseconds(2500));
    EXPECT_EQ(world.awaitToasts(2).back(),
              failure("Can’t use “c.txt”",
                      "Drop push payloads, certificates, photos, videos, apps (.app or .ipa), or links."));
    EXPECT_EQ(world.callsOf({"simctl", "addmedia"}).size(), 1u);
    DeviceHubPanelView::setDropHandler(nullptr);
}

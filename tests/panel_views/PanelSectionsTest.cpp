// The network, app actions and language sections: their builders as tables, and each widget
// once over real models (the network model on a scripted proxy, the stand-in simulator).
#include <QMenu>
#include <QPointer>

#include <gtest/gtest.h>

#include "app/commands/Toast.h"
#include "app/network/NetworkModel.h"
#include "app/panel_views/AppActionsSection.h"
#include "app/panel_views/DeviceHubPanelView.h"
#include "app/panel_views/LanguageSection.h"
#include "app/panel_views/NetworkSection.h"
#include "app/panel_views/PanelControls.h"
#include "app/panel_views/SimulatorBar.h"
#include "app/snapshots/SnapshotStore.h"
#include "app/tracking/DeviceHubSelection.h"
#include "tests/network/NetworkFakes.h"
#include "tests/support/MenuHeaders.h"
#include "tests/support/ScriptedDialogPort.h"
#include "tests/support/StandIn.h"
#include "tests/support/ToastRecorder.h"
#include "tests/support/TrackerWorld.h"

namespace fs = std::filesystem;
namespace standin = testsupport::standin;
using namespace PanelViews;

namespace {

// The lookup's result is dereferenced unchecked, so the id must be one the lookup knows.
netplan::NetworkProfile builtIn(const std::string& id) {
    return *netplan::NetworkProfile::profile(id);
}

// Joins the titles of the items marked with a checkmark in either list, the other speeds first. No
// mark gives an empty string. Two marks would give both titles, such as "Edge, Commuter Train", so
// comparing with one title also proves that nothing else is marked.
std::string checked(const NetworkSectionState& state) {
    std::string titles;
    for (const auto* list : {&state.otherItems, &state.scenarioItems})
        for (const auto& item : *list)
            if (item.symbol == "checkmark")
                titles += (titles.empty() ? "" : ", ") + item.title;
    return titles;
}

struct SectionWorld : panelfixtures::TrackerWorld {
    SectionWorld() {
        // Widgets need an application object, and the tests build theirs only after this
        // constructor has run.
        testsupport::ensureApplication();
        Toasts::setSurface(&toasts);
    }
    ~SectionWorld() {
        // The toasts' hide timers run on this clock: let them end before it goes.
        clock.advance(std::chrono::seconds(10));
        // This body runs before the members are destroyed, so the surface is unset while `toasts`
        // still exists.
        Toasts::setSurface(nullptr);
    }
    void rescan() {
        auto [apps, booted] = SimulatorApps::scan();
        simulators.apps.set(apps);
        simulators.devices.set(booted);
    }
    // Answers a copy from the last scan. An unlisted id fails the test without ending it, and the
    // caller goes on with an empty app.
    SimulatorApp app(const std::string& id) {
        for (const auto& candidate : simulators.apps.get())
            if (candidate.id == id)
                return candidate;
        ADD_FAILURE() << id << " is not listed";
        return {};
    }
    // Picks the recorded calls of the form "<tool> spawn <device> defaults write ...". The size is
    // tested first because it guards the indexing after it, and it asks for at least two arguments
    // after "write". Calls made during setup count too unless they are cleared first.
    std::vector<std::vector<std::string>> languageWrites() {
        std::vector<std::vector<std::string>> writes;
        for (const auto& call : standin::callArguments())
            if (call.size() > 6 && call[1] == "spawn" && call[3] == "defaults" && call[4] == "write")
                writes.push_back(call);
        return writes;
    }

    testsupport::ToastRecorder toasts;
    DeviceHubSelection selection{tracker, simulators, devices};
};

} // namespace

TEST(NetworkSectionBuilder, MarksTheCurrentProfileInSegmentsOrMenu) {
    // The menu's value is the short "No Limit" while its row carries the longer title with the
    // Mac's connection. No segment fits this profile, so the mark stands in the menu.
    EXPECT_EQ(dump(buildNetworkSection(builtIn("unlimited"), false)),
              "enabled\n"
              "segments: Wi-Fi 5G Off\n"
              "Other Speeds: No Limit\n"
              "  No Limit (Mac’s connection) (checkmark)\n"
              "  LTE (antenna.radiowaves.left.and.right)\n"
              "  3G (cellularbars)\n"
              "  Edge (cellularbars)\n"
              "  Very Slow (tortoise)\n"
              "  Flaky Network\n"
              "    Elevator (arrow.up.arrow.down.square)\n"
              "    Commuter Train (tram)\n"
              "    Spotty Wi-Fi (wifi.exclamationmark)\n"
              "    Dropping Connection (bolt.horizontal)\n");
    // A profile is shown either by a segment or by the menu, not by both: "5g" selects its segment
    // and leaves the menu at "None" without a mark, while "edge" leaves the segment empty and
    // marks its row.
    struct Row {
        const char* id;
        bool busy;
        std::optional<std::string> segment;
        std::string value;
        std::string checked;
    };
    // "train" covers a row inside the Flaky Network submenu, the others the top level and the
    // segments. The busy flag is mixed in to show that it changes only whether the section is
    // enabled and spins, not what is selected.
    const std::vector<Row> rows = {
        {"5g", false, "5g", "None", ""},
        {"wifi", true, "wifi", "None", ""},
        {"edge", false, std::nullopt, "Edge", "Edge"},
        {"train", false, std::nullopt, "Commuter Train", "Commuter Train"},
        {"very-slow", true, std::nullopt, "Very Slow", "Very Slow"},
    };
    for (const auto& row : rows) {
        const auto state = buildNetworkSection(builtIn(row.id), row.busy);
        EXPECT_EQ(state.selectedSegment, row.segment) << row.id;
        EXPECT_EQ(state.otherValue, row.value) << row.id;
        EXPECT_EQ(checked(state), row.checked) << row.id;
        EXPECT_EQ(state.isEnabled, !row.busy) << row.id;
        EXPECT_EQ(state.showsSpinner, row.busy) << row.id;
    }
}

// Follows a pick from the section through the model to the proxy and back, once by segment and
// once by menu row.
TEST(NetworkSectionWidget, PicksProfilesAndWaitsWhileTheModelApplies) {
    SectionWorld world;
    const auto udid = standin::bootedSimulator("iPhone A");
    standin::installApp(udid, {"com.example.shop", "Shop", "Shop"});
    world.rescan();
    world.selection.deviceOverride.set(udid);
    const auto shop = world.app("com.example.shop");
    networkfixtures::ScriptedProxy proxy;
    proxy.configured = true;
    // Each apply now waits in the proxy until `finishApply()`, which gives the test time to look
    // at the busy state. Without this the spinner could be gone before it is checked.
    proxy.holdApplies = true;
    networkfixtures::WindowlessGuide guide;
    dialogs::ScriptedDialogPort dialogs;
    NetworkModel model(world.simulators, proxy, guide, &dialogs);
    ASSERT_TRUE(testsupport::drainMainQueue());

    NetworkSection section(world.selection, model);
    // Nothing has been picked for the app yet, so the section starts on the unlimited profile.
    EXPECT_EQ(section.state().otherValue, "No Limit");
    section.chooseSegment("5g");
    ASSERT_TRUE(testsupport::spinUntil([&] { return proxy.waiting() == 1; }));
    // The section shows the model's busy state once the change has reached it.
    ASSERT_TRUE(testsupport::spinUntil([&] {
        return section.state().showsSpinner && !section.findChild<QWidget*>("networkGroup")->isEnabled();
    }));
    EXPECT_NE(section.findChild<QWidget*>("spinner"), nullptr);
    // Releases the held apply. The model has to stop being busy before the next pick is made.
    proxy.finishApply();
    ASSERT_TRUE(testsupport::spinUntil([&] { return !model.isBusy.get(); }));
    EXPECT_EQ(section.state().selectedSegment, "5g");
    EXPECT_EQ(section.state().otherValue, "None");

    section.chooseSegment("no-such-profile");
    EXPECT_FALSE(model.isBusy.get()) << "an unknown id picks nothing";
    auto* menu = dynamic_cast<ValueMenu*>(section.findChild<QWidget*>("otherSpeeds"));
    ASSERT_NE(menu, nullptr);
    // Only the menu's top level is searched, which is enough because Edge is not in the Flaky
    // Network submenu.
    QAction* edge = nullptr;
    for (auto* action : menu->itemMenu()->actions())
        if (action->text() == "Edge")
            edge = action;
    ASSERT_NE(edge, nullptr);
    // Triggering the action runs what a click on the row would run, without opening the menu.
    edge->trigger();
    ASSERT_TRUE(testsupport::spinUntil([&] { return proxy.waiting() == 1; }));
    // Applies are still held, so the second pick needs its own release.
    proxy.finishApply();
    ASSERT_TRUE(testsupport::spinUntil([&] { return section.state().otherValue == "Edge"; }));
    // The pick is kept in the model for this app, not just shown by the section.
    EXPECT_EQ(model.profile(shop).id, "edge");
}

TEST(AppActionsSectionBuilder, ListsTheDataFoldersAndDisablesMissingOnes) {
    testsupport::TemporaryHome home;
    const fs::path container = home.path() / "container";
    // Making these two also makes the container above them, so three rows are enabled: the
    // sandbox, Documents and Library. The other four have no folder or file behind them and must
    // come out disabled, not left out.
    fs::create_directories(container / "Documents");
    fs::create_directories(container / "Library");
    SimulatorInstall install{"U1", "iPhone A", "/b/Shop.app", container, {}, {}};
    const auto state = buildAppActionsSection(AppDataLocation::locations(install, "com.example.shop"));
    // Each folder row shows its symbol; the rows that belong to the sandbox are set in by an em
    // space, as the status menu's App Data rows are.
    EXPECT_EQ(dump(state), "link Open URL… >\n"
                           "bell.badge Send Push Notification… >\n"
                           "clock.arrow.circlepath Save App Data Snapshot >\n"
                           "folder App Data [Open]\n"
                           "  [person.crop.square] User Data Sandbox\n"
                           "  [folder] \u2003Application Support (disabled)\n"
                           "  [folder] \u2003Caches (disabled)\n"
                           "  [folder] \u2003Documents\n"
                           "  [folder] \u2003Library\n"
                           "  [folder] \u2003Temp (disabled)\n"
                           "  [doc.text] \u2003User Defaults (disabled)\n");
    EXPECT_EQ(state.folders[0], (DataFolderItem{"User Data Sandbox", "person.crop.square", true, 0}));
    // No locations give no rows, while a location that has nothing to open still gets its row,
    // disabled.
    EXPECT_TRUE(buildAppActionsSection({}).folders.empty());
    EXPECT_FALSE(buildAppActionsSection({{"Nowhere", "folder", std::nullopt, false}}).folders[0].isEnabled);
}

TEST(AppActionsSectionWidget, SavesSnapshotsOnlyForTheShownInstall) {
    SectionWorld world;
    const auto udid = standin::bootedSimulator("iPhone A");
    standin::installApp(udid, {"com.example.shop", "Shop", "Shop"});
    world.rescan();
    world.selection.deviceOverride.set(udid);
    const auto shop = world.app("com.example.shop");
    dialogs::ScriptedDialogPort port;
    // While this is in scope, questions asked by the section go to the scripted port, which
    // records them in `alerts`.
    dialogs::ScopedDialogPort scoped(port);

    AppActionsSection section(world.selection);
    EXPECT_EQ(section.state().folders.front().title, "User Data Sandbox");
    // The menu's rows: the folders' symbols, the set-in rows after an em space.
    auto* menu = dynamic_cast<ValueMenu*>(section.findChild<QWidget*>("appDataMenu"));
    // The later lines use the menu directly, so the test must stop here if it is missing.
    ASSERT_NE(menu, nullptr);
    // Sends the signal that Qt sends before a menu opens, so the rows are read as the user would
    // get them without a popup on the screen.
    emit menu->itemMenu()->aboutToShow();
    const auto rows = menu->itemMenu()->actions();
    // The sandbox row and six set-in rows. A wrong count ends the test before the rows are
    // indexed.
    ASSERT_EQ(rows.size(), 7);
    EXPECT_EQ(rows[0]->text(), "User Data Sandbox");
    EXPECT_EQ(rows[1]->text(), QStringLiteral("\u2003Application Support"));
    for (const auto* row : rows)
        EXPECT_FALSE(row->icon().isNull()) << row->text().toStdString();

    // The snapshot question of the status menu, for the shown install; cancelled, nothing saved.
    section.saveSnapshot();
    ASSERT_EQ(port.alerts.size(), 1u);
    EXPECT_EQ(port.alerts[0].message, "Save a snapshot of Shop");
    EXPECT_EQ(port.alerts[0].informativeText, "The app is stopped while its data on iPhone A is copied.");
    EXPECT_TRUE(SnapshotStore::snapshots(shop.id).empty());

    // The app is gone from the shown simulator (a refresh in flight): nothing to open or save.
    world.simulators.apps.set({});
    // Only the app list was emptied: the device is still chosen and the section still exists, so
    // it has to notice by itself that its install is gone.
    section.refresh();
    EXPECT_TRUE(section.state().folders.empty());
    // The menu is looked up again because a refresh may have replaced the widget, and the old
    // pointer must not be used then.
    menu = dynamic_cast<ValueMenu*>(section.findChild<QWidget*>("appDataMenu"));
    ASSERT_NE(menu, nullptr);
    emit menu->itemMenu()->aboutToShow();
    EXPECT_TRUE(menu->itemMenu()->actions().empty());
    section.saveSnapshot();
    // Still the one question from before: the second call asked nothing.
    EXPECT_EQ(port.alerts.size(), 1u);
}

TEST(LanguageSectionBuilder, ReadsOntoTheOfferedValuesAndShowsChanges) {
    struct ReadRow {
        std::optional<std::string> language;
        std::optional<std::string> region;
        LanguageValues result;
    };
    // What the section held before the read. Any part of a read that is not offered falls back to
    // this, so French and FR in a result mean "kept".
    const LanguageValues before{"fr", "FR"};
    // Language and region are judged separately. "en-AU" has no entry of its own and is shown as
    // "en", while "pt-BR" is offered whole. "ca-ES" keeps "fr" but still takes the region ES.
    // "fil" is not cut down to a shorter code. With no language and the unknown region ZZ, both
    // stay as they were.
    const std::vector<ReadRow> reads = {
        {"en-AU", "AU", {"en", "AU"}},    {"zh-Hans-CN", "CN", {"zh-Hans", "CN"}},
        {"pt-BR", "BR", {"pt-BR", "BR"}}, {"ca-ES", "ES", {"fr", "ES"}},
        {"fil", "PH", {"fr", "PH"}},      {std::nullopt, "ZZ", {"fr", "FR"}},
    };
    for (const auto& row : reads)
        EXPECT_EQ(afterRead(before, {row.language, row.region}), row.result) << row.language.value_or("none");

    LanguageSectionInputs inputs;
    inputs.hasTarget = true;
    inputs.appName = "Shop";
    EXPECT_FALSE(hasChanges(inputs)) << "nothing read yet";
    // Stands for a finished read: what is chosen is now also what the simulator has. Until
    // `applied` is set there is nothing to compare with, so no change is reported.
    inputs.applied = inputs.chosen;
    auto state = buildLanguageSection(inputs);
    EXPECT_EQ(dump(state), "Language: English (29 items)\n"
                           "Region: United States (" +
                               std::to_string(DeviceTools::regions().size()) +
                               " items)\n"
                               "[Apply & Relaunch]\n");
    EXPECT_EQ(state.buttonHelp, "Sets the language and region, then relaunches Shop. The Home Screen updates "
                                "after the simulator restarts.");
    EXPECT_EQ(state.languageItems[1], (ChoiceItem{"English (United Kingdom)", "en-GB"}));
    // The button stands out only while the choice differs from the applied values. Picking DE over
    // US makes it prominent, and going back to US clears that again, so it does not matter that
    // the menu was touched.
    inputs.chosen.region = "DE";
    EXPECT_TRUE(buildLanguageSection(inputs).isProminent);
    inputs.chosen.region = "US";
    EXPECT_FALSE(buildLanguageSection(inputs).isProminent);
    inputs.isApplying = true;
    // Cuts the dump at its first bracket, which opens the button's title, so that the menus' lines
    // stay out of the comparison.
    EXPECT_EQ(dump(buildLanguageSection(inputs)).substr(dump(buildLanguageSection(inputs)).find('[')),
              "[Applying…] disabled\n");
    // Applying is switched off again so that the missing target alone accounts for the disabled
    // button.
    inputs.isApplying = false;
    inputs.hasTarget = false;
    EXPECT_FALSE(buildLanguageSection(inputs).isButtonEnabled);
}

TEST(LanguageSectionWidget, ReadsAppliesAndWritesAnUntouchedLanguageBackAsItWas) {
    SectionWorld world;
    const auto udid = standin::bootedSimulator("iPhone A");
    standin::installApp(udid, {"com.example.shop", "Shop", "Shop"});
    world.rescan();
    world.selection.deviceOverride.set(udid);
    // Written before the section is built, so that its first read finds a language the menu does
    // not list as such.
    ASSERT_TRUE(DeviceTools::setLanguage("en-AU", "AU", udid));

    LanguageSection section(world.selection, world.app("com.example.shop"));
    // The values are the initial ones until the read has ended, so nothing is checked before that.
    ASSERT_TRUE(testsupport::spinUntil([&] { return section.loading().isDone(); }));
    // The menu can only show "en", but the section must remember "en-AU" for writing back.
    EXPECT_EQ(section.inputs().chosen, (LanguageValues{"en", "AU"}));
    EXPECT_FALSE(section.state().isProminent);
    section.chooseRegion("NZ");
    EXPECT_TRUE(section.state().isProminent);

    // The app is not running: the terminate fails, the launch works.
    standin::clearCalls();
    // The button changes as soon as `apply()` returns, before the event loop has run. The returned
    // handle tells when the whole work is done.
    auto applying = section.apply();
    EXPECT_EQ(section.state().buttonTitle, "Applying…");
    EXPECT_FALSE(section.state().isButtonEnabled);
    ASSERT_TRUE(testsupport::spinUntil([&] { return applying.isDone(); }));
    // The toast names the language really written, Australian English, and not the menu's plain
    // "English".
    EXPECT_EQ(world.toasts.shown.back(),
              (ToastContent{"English (Australia), New Zealand", "Relaunched Shop", "globe", false}));
    const auto writes = world.languageWrites();
    // One apply makes two writes, the language first. The calls were cleared just before, so the
    // setup's own writes are not among them.
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_NE(std::find(writes[0].begin(), writes[0].end(), "en-AU"), writes[0].end())
        << "the untouched menu writes back what the simulator had";
    EXPECT_EQ(DeviceTools::language(udid), (DeviceTools::LanguageAndRegion{"en-AU", "NZ"}));
    // A successful apply makes the chosen values the applied ones, so there is nothing left to
    // change.
    EXPECT_FALSE(section.state().isProminent);

    // A chosen language is written as chosen; an app that cannot launch asks to be opened again.
    section.chooseLanguage("de");
    // Only the launch fails here. The write still goes through, as the read of "de" below shows.
    standin::setFault("simctl launch", "fail");
    applying = section.apply();
    ASSERT_TRUE(testsupport::spinUntil([&] { return applying.isDone(); }));
    standin::setFault("simctl launch", "");
    EXPECT_EQ(world.toasts.shown.back(),
              (ToastContent{"German, New Zealand", "Open Shop again to see it", "globe", false}));
    EXPECT_EQ(DeviceTools::language(udid).language, "de");

    // A refused write says so and leaves the applied values.
    standin::setFault("simctl spawn", "fail");
    // The writes go through "simctl spawn", so with that failing nothing reaches the simulator.
    // The choice AT still differs from the applied NZ, which keeps the button prominent for
    // another try.
    section.chooseRegion("AT");
    applying = section.apply();
    ASSERT_TRUE(testsupport::spinUntil([&] { return applying.isDone(); }));
    EXPECT_EQ(world.toasts.shown.back(),
              (ToastContent{"Couldn’t change the language", std::nullopt, "globe", true}));
    EXPECT_TRUE(section.state().isProminent);
    standin::setFault("simctl spawn", "");
}

TEST(LanguageSectionWidget, AReadForAPreviousDeviceIsDropped) {
    SectionWorld world;
    const auto first = standin::bootedSimulator("iPhone A");
    const auto second = standin::bootedSimulator("iPhone B");
    world.rescan();
    // The first device gets values unlike the initial en and US, so that a read landing on the
    // wrong device would be seen.
    ASSERT_TRUE(DeviceTools::setLanguage("de", "DE", first));
    world.selection.deviceOverride.set(first);
    LanguageSection section(world.selection, {"com.example.shop", "Shop", "", {}, std::nullopt, {}});
    // The handle is taken before the switch, because `loading()` answers the second device's read
    // afterwards.
    const auto firstRead = section.loading();
    // B's reads fail, so B keeps the initial values; A's read ends after the switch.
    standin::setFault("simctl spawn " + second, "fail");
    world.selection.deviceOverride.set(second);
    section.followSelection();
    const auto secondRead = section.loading();
    // Both reads must have ended. Otherwise the first could still arrive after the checks and go
    // unnoticed.
    ASSERT_TRUE(testsupport::spinUntil([&] { return firstRead.isDone() && secondRead.isDone(); }));
    // Had the first device's read been taken, this would be de and DE.
    EXPECT_EQ(section.inputs().chosen, (LanguageValues{"en", "US"}));
    // After a failed read the initial values count as applied too, so the section shows no change
    // the user did not make.
    EXPECT_EQ(section.inputs().applied, (LanguageValues{"en", "US"}));
    standin::setFault("simctl spawn " + second, "");
}

TEST(LanguageSectionWidget, TheBarOpensItFreshAndHidesItForAConnectedDevice) {
    SectionWorld world;
    const auto udid = standin::bootedSimulator("iPhone A");
    standin::installApp(udid, {"com.example.shop", "Shop", "Shop"});
    world.rescan();
    world.selection.deviceOverride.set(udid);
    SimulatorBar bar(world.selection, world.simulators, world.devices);
    EXPECT_EQ(bar.languageSection(), nullptr);

    // The same tool opens and closes the section, so each further run below turns it over.
    bar.run(Tool::language);
    ASSERT_NE(bar.languageSection(), nullptr);
    ASSERT_TRUE(testsupport::spinUntil([&] { return bar.languageSection()->loading().isDone(); }));
    bar.languageSection()->chooseRegion("NZ");
    bar.refresh();
    EXPECT_EQ(bar.languageSection()->inputs().chosen.region, "NZ") << "the bar's rebuilds keep its state";
    bar.run(Tool::language);
    EXPECT_EQ(bar.languageSection(), nullptr);
    bar.run(Tool::language);
    ASSERT_NE(bar.languageSection(), nullptr);
    // NZ was chosen but not applied, so neither the old section nor the simulator hands it on.
    EXPECT_EQ(bar.languageSection()->inputs().chosen.region, "US") << "opened again, it starts afresh";

    // Closing it while an apply runs loses neither the write nor its toast.
    ASSERT_TRUE(testsupport::spinUntil([&] { return bar.languageSection()->loading().isDone(); }));
    bar.languageSection()->chooseRegion("IE");
    // The handle is dropped on purpose of the case: the section goes away on the next line while
    // its work is still running, and that work must not depend on the widget.
    bar.languageSection()->apply();
    bar.run(Tool::language);
    EXPECT_EQ(bar.languageSection(), nullptr);
    // No toast has been shown before in this test, so the first one can only be from this apply.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !world.toasts.shown.empty(); }));
    EXPECT_EQ(world.toasts.shown.back().detail, "Relaunched Shop");
    EXPECT_EQ(DeviceTools::language(udid).region, "IE");
    // Opened once more, so that its absence below comes from the switch to the connected device
    // and not from having been closed already.
    bar.run(Tool::language);

    const auto id = standin::attachDevice("Ada’s iPhone");
    world.devices.devices.set({{id, "Ada’s iPhone", std::nullopt, std::nullopt, {}}});
    world.selection.deviceOverride.set(id);
    EXPECT_EQ(bar.languageSection(), nullptr);
}

// Draws the whole panel as the user sees it: without a simulator, with an app's sections, and
// with the drop highlight over them (set through the root view's state). Under a real X server
// with $TDW_PICTURE_DIR set, the pictures are also written there as PNG files.
TEST(PanelPictures, TheHighlightLiesOverTheSectionsOfTheShownApp) {
    SectionWorld world;
    networkfixtures::ScriptedProxy proxy;
    proxy.configured = true;
    networkfixtures::WindowlessGuide guide;
    dialogs::ScriptedDialogPort dialogs;
    NetworkModel network(world.simulators, proxy, guide, &dialogs);
    // The view takes its network section's model from this shared setting, so it is set before the
    // view is built.
    NetworkSection::setModel(&network);
    const char* folder = std::getenv("TDW_PICTURE_DIR");
    const auto picture = [&](QWidget& view, const char* name) {
        const QImage image = view.grab().toImage();
        // An EXPECT and not an ASSERT, since the lambda returns the image and GoogleTest's ASSERT
        // macros need a function that returns nothing.
        EXPECT_FALSE(image.isNull()) << name;
        if (folder)
            EXPECT_TRUE(image.save(QString::fromStdString((fs::path(folder) / name).string()))) << name;
        return image;
    };

    DeviceHubPanelView view(world.selection, world.simulators, world.devices);
    view.resize(316, 760);
    view.show();
    ASSERT_TRUE(testsupport::drainMainQueue());
    picture(view, "panel-no-simulator.png");

    const auto udid = standin::bootedSimulator("iPhone 16 Pro");
    standin::installApp(udid, {"com.example.shop", "Shop", "Shop"});
    world.rescan();
    world.selection.deviceOverride.set(udid);
    ASSERT_NE(view.findChild<QWidget*>("networkSection"), nullptr);
    ASSERT_NE(view.findChild<QWidget*>("appActionsSection"), nullptr);
    // Lets pending work run before the picture is taken, so that a late redraw is not mistaken for
    // the highlight.
    ASSERT_TRUE(testsupport::drainMainQueue());
    const QImage plain = picture(view, "panel-app.png");
    view.setDropTargeted(true);
    ASSERT_TRUE(testsupport::drainMainQueue());
    const QImage highlighted = picture(view, "panel-drop-highlight.png");
    // Between the two pictures only the drop state was changed, so a difference has to come from
    // the highlight.
    EXPECT_NE(plain, highlighted);
    // Taken off again so that the language picture differs from the plain one by its section
    // alone.
    view.setDropTargeted(false);

    view.simulatorBar()->run(Tool::language);
    ASSERT_NE(view.simulatorBar()->languageSection(), nullptr);
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return view.simulatorBar()->languageSection()->loading().isDone(); }));
    ASSERT_TRUE(testsupport::drainMainQueue());
    EXPECT_NE(picture(view, "panel-language.png"), plain);
    // The setting outlives this test but `network` does not, so it is cleared before the model
    // goes.
    NetworkSection::setModel(nullptr);
}

// The device picker's headers have room for their titles: the first one, at the top of the menu,
// is drawn whole below the menu's frame, with nothing of it on the frame's first rows.
TEST(SimulatorBarWidget, ThePickersHeadersShowTheirTitlesWhole) {
    SectionWorld world;
    const auto a = standin::bootedSimulator("iPhone A");
    standin::bootedSimulator("iPhone B");
    world.rescan();
    world.selection.deviceOverride.set(a);
    SimulatorBar bar(world.selection, world.simulators, world.devices);
    bar.resize(316, 200);
    bar.show();
    // The picker the bar shows now: an earlier rebuild's may still wait to be deleted.
    QPointer<QMenu> menu;
    // Each pass lets pending rebuilds run, takes the menu of the visible picker, opens it, and
    // lets the queue run again. If a rebuild deletes the menu meanwhile, the QPointer turns null
    // and the next pass starts over with the new picker.
    ASSERT_TRUE(testsupport::spinUntil([&] {
        testsupport::drainMainQueue();
        for (auto* picker : bar.findChildren<QPushButton*>("devicePicker"))
            if (picker->isVisible() && picker->menu())
                menu = picker->menu();
        if (menu && !menu->isVisible())
            menu->popup(QPoint(100, 100));
        testsupport::drainMainQueue();
        return menu && menu->isVisible();
    }));
    // `value(0)` answers null for an empty menu, where indexing would not be allowed.
    const auto* header = menu->actions().value(0);
    ASSERT_NE(header, nullptr);
    ASSERT_EQ(header->text(), "Simulators");
    const QRect area = menu->actionGeometry(const_cast<QAction*>(header));
    // Four pixels beyond the font's height: with a font 16 pixels high, the header needs at least
    // 20.
    EXPECT_GE(area.height(), menu->fontMetrics().height() + 4);
    // The title's darkest pixels lie well inside the header, none within 2 pixels of its top.
    const auto ink = testsupport::headerInk(*menu, const_cast<QAction*>(header));
    // Proves that a title was drawn at all. An empty header would also have no ink near its top
    // and would pass the next check.
    EXPECT_GT(ink.inked, 20);
    EXPECT_EQ(ink.nearTop, 0);
    // An open popup holds the mouse and keyboard, so it is closed before the test ends.
    menu->hide();
}

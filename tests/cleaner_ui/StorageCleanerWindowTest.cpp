/*
 * Drives the cleaner's window, root view, review sheet and chips with clicks and keys, and checks
 * the model, the widgets and in places the drawn pixels. The first tests go through
 * StorageCleanerWindow, which holds its own model and starts scans when shown, so they wait for
 * those scans. The later ones build a StorageCleanerView or a sheet on a model filled by the
 * fixture, and no scan is started. Views catch up with the model through the event loop or an
 * explicit refresh, so a test drains the queue or refreshes after a change and before it reads a
 * widget.
 */
#include <algorithm>
#include <cstdlib>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include "app/cleaner/Cleanup.h"
#include "app/cleaner/SpaceSaved.h"
#include "app/cleaner/ui/CleanerWidgets.h"
#include "app/cleaner/ui/StorageCleanerView.h"
#include "app/cleaner/ui/StorageCleanerWindow.h"
#include "app/commands/SystemHelpers.h"
#include "tests/cleaner_ui/CleanerViewFixture.h"
#include "tests/support/TestSupport.h"

using namespace cleanerviewtest;
using cleaner_ui::Section;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t GB = 1'000'000'000;

// Saves a picture of `widget` into $TDW_CLEANER_PICTURES when that is set (a build folder).
void savePicture(QWidget* widget, const std::string& name) {
    // The widget is drawn and checked on each call, so one that can't be drawn fails the test even
    // when no folder is set.
    const QImage picture = widget->grab().toImage();
    EXPECT_FALSE(picture.isNull()) << name;
    if (const char* folder = std::getenv("TDW_CLEANER_PICTURES"))
        picture.save(QString::fromStdString(std::string(folder) + "/" + name + ".png"));
}

// Searches the whole tree below the parent by object name and type, and gives null when nothing
// matches, so callers assert the result before they use it.
template <typename T> T* child(QWidget* parent, const std::string& name) {
    return parent->findChild<T*>(QString::fromStdString(name));
}

// Only the id and the name are filled in; the window makes the archive filter out of these two.
SimulatorApp notes() {
    SimulatorApp app;
    app.id = "com.example.notes";
    app.name = "Notes";
    return app;
}

// Each test gets a fresh object of this class, and with it a home of its own that lasts until
// after TearDown.
class StorageCleanerWindowTest : public ::testing::Test {
protected:
    // Qt needs its application object before the first widget is made, and SetUp runs before the
    // body of the test.
    void SetUp() override { testsupport::ensureApplication(); }
    // The cleanup object is shared by the whole process, so a flag left set here would carry over
    // into the next test.
    void TearDown() override { Cleanup::shared().isWorking = false; }
    // A failed assertion leaves only this helper, not the test that called it: the test is marked
    // as failed and goes on without the drain.
    void waitForScans(StorageCleanerWindow& controller) {
        ASSERT_TRUE(testsupport::spinUntil([&] { return controller.model.scanning.empty(); }));
        // An empty scanning set only says that the model is done; draining lets updates that are
        // still queued reach the view.
        testsupport::drainMainQueue();
    }
    testsupport::TemporaryHome home;
};

// Opening for one app's archives, then from the general entry, then for a category; closing and
// opening again brings back the same window with its size; under tests no frame is saved.
TEST_F(StorageCleanerWindowTest, ShowChoosesSectionAndFilterAndReusesTheWindow) {
    // Declared before the controller, so it is destroyed after it and still applies while the
    // window is torn down.
    testsupport::ScopedVariable underTests("XCTestConfigurationFilePath", "/dev/null");
    StorageCleanerWindow controller;
    controller.presentReview(); // no window yet
    EXPECT_EQ(controller.sheet(), nullptr);

    controller.show(Section::overview(), notes());
    // An app passed in takes precedence over the section asked for: the overview was requested and
    // the archives open.
    EXPECT_EQ(controller.model.section, Section::category(Kind::archives));
    EXPECT_EQ(controller.model.archiveFilter,
              (StorageCleanerModel::ArchiveFilter{"com.example.notes", "Notes"}));
    // Checked before the event loop gets to run, while the ten kinds still count as being scanned.
    EXPECT_EQ(controller.model.scanning.size(), 10u);
    // Kept to compare with the window after it is opened again; closing must hide it and not
    // destroy it.
    QWidget* window = controller.window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle().toStdString(), "Storage Cleaner");
    EXPECT_EQ(window->size(), QSize(960, 640));
    EXPECT_EQ(window->minimumSize(), QSize(820, 520));
    waitForScans(controller);

    controller.model.selection = {"kept"};
    // Without an app the filter of the earlier call has to go, or the archives would stay narrowed
    // to Notes.
    controller.show(Section::overview());
    EXPECT_EQ(controller.model.section, Section::overview());
    EXPECT_FALSE(controller.model.archiveFilter);
    controller.show(Section::category(Kind::logs));
    EXPECT_EQ(controller.model.section, Section::category(Kind::logs));
    waitForScans(controller);

    // A size other than the default 960 by 640, so that a kept window can be told from one that
    // was set up anew.
    window->resize(1000, 700);
    window->close();
    EXPECT_FALSE(window->isVisible());
    controller.show(Section::overview());
    EXPECT_EQ(controller.window(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->size(), QSize(1000, 700));
    EXPECT_FALSE(controller.model.scanning.empty()); // a fresh scan
    waitForScans(controller);
    EXPECT_FALSE(defaults().value(StorageCleanerWindow::frameKey));
}

// Outside tests the frame is remembered under the autosave name and restored by a new window.
TEST_F(StorageCleanerWindowTest, FrameIsRememberedBetweenLaunches) {
    // This test leaves the variable unset that the others set. If the surroundings set it, no
    // frame would be stored and the checks below would fail for the wrong reason.
    ASSERT_FALSE(isRunningTests());
    {
        // The first controller is gone before the second is made, so the size can reach the second
        // only through the stored defaults.
        StorageCleanerWindow first;
        first.show(Section::overview());
        // 900 by 600 differs from the default size and lies above the minimum of 820 by 520, so
        // neither of the two can produce it by accident.
        first.window()->setGeometry(QRect(40, 50, 900, 600));
        first.window()->close();
        waitForScans(first);
    }
    const auto stored = defaults().stringValue(StorageCleanerWindow::frameKey);
    ASSERT_TRUE(stored);
    // Width and height stand next to each other in the stored text, which makes the pair easy to
    // find without fixing the rest of the format.
    EXPECT_NE(stored->find("900 600"), std::string::npos);
    StorageCleanerWindow second;
    second.show(Section::overview());
    // Only the size is compared; the position of the window is left open.
    EXPECT_EQ(second.window()->size(), QSize(900, 600));
    waitForScans(second);
}

// The review button opens one sheet; cancel ends it and starts nothing; confirm ends it first and
// then runs the clean in the chosen mode.
TEST_F(StorageCleanerWindowTest, ReviewSheetCancelsAndConfirms) {
    testsupport::ScopedVariable underTests("XCTestConfigurationFilePath", "/dev/null");
    StorageCleanerWindow controller;
    controller.show(Section::overview());
    waitForScans(controller);
    // The folder is made after the scans have ended, and its item is put into the model by hand,
    // so the test does not depend on what a scan finds.
    const auto junk = home.path() / "Library/Caches/com.example.junk";
    fs::create_directories(junk);
    put(controller.model, Kind::caches, {item({"f:junk", 4096}, CleanupRemoval::file(junk))});
    // The category was written straight into the model, so the view is told to refresh before its
    // button is read.
    controller.view()->refresh();
    // The same button is read again after the next refresh, so refreshing has to update it in
    // place rather than make a new one.
    auto* review = controller.view()->selectionBar()->reviewButton();
    EXPECT_FALSE(review->isEnabled());
    controller.model.setAllSelected(true, Kind::caches);
    controller.view()->refresh();
    ASSERT_TRUE(review->isEnabled());

    // The click is handled before it returns, so the sheet must exist in the next line without any
    // waiting.
    review->click();
    QWidget* sheet = controller.sheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->windowTitle().toStdString(), "Review");
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    // A second request while a sheet is open must leave that one in place, not stack another on
    // it.
    controller.presentReview(); // already attached
    EXPECT_EQ(controller.sheet(), sheet);
    auto* view = controller.sheetView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->mode(), StorageCleanerModel::Mode::trash);
    view->cancelButton()->click();
    EXPECT_EQ(controller.sheet(), nullptr);
    // The old pointer is still read here, so cancelling has to hide the sheet at once and leave
    // its deletion for later; deleting it on the spot would make this a read of freed memory.
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_TRUE(fs::exists(junk));
    EXPECT_FALSE(controller.model.isCleaning);

    // Escape cancels too.
    controller.presentReview();
    // Fetched again, because the sheet from before was given up by the cancel.
    sheet = controller.sheet();
    ASSERT_NE(sheet, nullptr);
    // A window becomes active only after events have been handled, so the test waits for that
    // before it sends the key.
    ASSERT_TRUE(testsupport::spinUntil([&] { return QApplication::activeWindow() == sheet; }));
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_EQ(controller.sheet(), nullptr);
    EXPECT_FALSE(controller.model.isCleaning);

    controller.presentReview();
    view = controller.sheetView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->mode(), StorageCleanerModel::Mode::trash); // each review starts in trash mode
    auto* deleteSegment = view->findChild<QPushButton*>("delete");
    ASSERT_NE(deleteSegment, nullptr);
    deleteSegment->click();
    // The click on the segment may take a pass through the event loop before the mode changes,
    // hence the wait instead of a direct check.
    ASSERT_TRUE(testsupport::spinUntil([&] { return view->mode() == StorageCleanerModel::Mode::remove; }));
    EXPECT_EQ(view->confirmButton()->text().toStdString(), "Delete");
    view->confirmButton()->click();
    EXPECT_EQ(controller.sheet(), nullptr); // ended first
    // Read before the event loop runs again: the clean has been marked as started, and the sheet
    // is already gone.
    EXPECT_TRUE(controller.model.isCleaning);
    // Waits for both conditions, since scans can follow the clean; the end of isCleaning alone
    // would not show that the model has settled.
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return !controller.model.isCleaning && controller.model.scanning.empty(); }));
    EXPECT_FALSE(fs::exists(junk));
    EXPECT_TRUE(controller.model.selection.empty());
}

// The root view drawn offscreen: the donut opens the slice under a click, rows toggle, chips
// select, the sidebar follows; pictures of the overview, a category and the review sheet.
TEST_F(StorageCleanerWindowTest, RootViewFollowsClicks) {
    StorageCleanerModel model;
    const auto now = std::chrono::system_clock::now();
    // The categories come to 1.25, 1.6, 2 and 0.7 GB, 5.55 GB in all, and the sizes decide which
    // slice lies under the clicks further down.
    put(model, Kind::derivedData,
        {item({"Tidewright-abcdef",
               GB,
               {Tag::old},
               std::nullopt,
               std::nullopt,
               now - std::chrono::hours(24 * 40)}),
         item(
             {"Quayline-123456", 250'000'000, {}, std::nullopt, std::nullopt, now - std::chrono::hours(5)})});
    put(model, Kind::simulators,
        {item({"iPhone 15 Pro", GB, {Tag::unavailable, Tag::recommended}}, CleanupRemoval::simulator("U1")),
         item({"iPad Air", 600'000'000, {}, "Running — shut it down first"},
              CleanupRemoval::simulator("U2"))});
    put(model, Kind::archives,
        {item({"Notes 2.1",
               2 * GB,
               {Tag::uploaded},
               std::nullopt,
               "com.example.notes",
               now - std::chrono::hours(90)})});
    put(model, Kind::packageCaches, {item({"CocoaPods", 700'000'000, {Tag::recommended}})});
    // Set by the callback that the view gets in place of a real sheet, so the test can see that a
    // review was asked for.
    bool reviewed = false;
    cleaner_ui::StorageCleanerView view(model, [&] { reviewed = true; });
    view.resize(960, 640);
    view.show();
    view.refresh();
    testsupport::drainMainQueue();
    EXPECT_EQ(view.selectionBar()->state().placeholder, "Select items to clean");
    EXPECT_FALSE(view.selectionBar()->reviewButton()->isEnabled());
    savePicture(&view, "storage-overview");

    // The sidebar badge and the bar follow the selection.
    auto* recommended = child<QPushButton>(&view, "selectRecommended");
    ASSERT_NE(recommended, nullptr);
    recommended->click();
    testsupport::drainMainQueue();
    // Exactly the two items tagged as recommended are chosen, one simulator and one package cache,
    // so the Simulators row gets a badge of 1.
    EXPECT_EQ(model.selection, (std::set<std::string>{"iPhone 15 Pro", "CocoaPods"}));
    EXPECT_EQ(view.selectionBar()->state().countText, "2 items selected");
    EXPECT_EQ(view.state().categoryRows[1].badge, 1);

    // Straight below the centre lies the middle of 5.55 GB: the simulators (1.25 to 2.85 GB).
    auto* donut = child<cleaner_ui::DonutChart>(&view, "donut");
    ASSERT_NE(donut, nullptr);
    QTest::mouseClick(donut, Qt::LeftButton, {}, QPoint(100, 100)); // the hole
    EXPECT_EQ(model.section, Section::overview());
    // The point lies 85 below (100, 100), inside the ring, where the click before it fell into the
    // hole and left the section alone.
    QTest::mouseClick(donut, Qt::LeftButton, {}, QPoint(100, 185));
    EXPECT_EQ(model.section, Section::category(Kind::simulators));
    testsupport::drainMainQueue();
    EXPECT_NE(child<QWidget>(&view, "category:simulators"), nullptr);

    // A category card opens its category; rows toggle, a protected row does not.
    model.section = Section::overview();
    // The section was assigned directly, so the view learns of it only through this call and the
    // drain after it.
    model.notify();
    testsupport::drainMainQueue();
    auto* card = child<QWidget>(&view, "card:simulators");
    ASSERT_NE(card, nullptr);
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(20, 20));
    testsupport::drainMainQueue();
    EXPECT_EQ(model.section, Section::category(Kind::simulators));
    auto* locked = child<QWidget>(&view, "item:iPad Air");
    ASSERT_NE(locked, nullptr);
    // The text is wrapped as rich text because Qt breaks such tooltips over several lines, while
    // plain ones stay on one.
    EXPECT_EQ(locked->toolTip().toStdString(), "<qt>Running — shut it down first</qt>");
    QTest::mouseClick(locked, Qt::LeftButton, {}, QPoint(30, 10));
    testsupport::drainMainQueue();
    EXPECT_EQ(model.selection.count("iPad Air"), 0u);
    // A selection change restyles the rows in place; the chips follow.
    auto* phone = child<QWidget>(&view, "item:iPhone 15 Pro");
    // Reads the mark afresh on each call, but always through the row found above, so it holds only
    // as long as the view keeps that widget.
    auto markOf = [&] {
        return phone->findChild<QLabel*>("mark")->property("symbol").toString().toStdString();
    };
    EXPECT_EQ(markOf(), "checkmark.circle.fill");
    QTest::mouseClick(phone, Qt::LeftButton, {}, QPoint(30, 10));
    testsupport::drainMainQueue();
    EXPECT_EQ(model.selection.count("iPhone 15 Pro"), 0u);
    // Asserted before the mark is read again: had the view built a new row, phone would point to a
    // widget that is gone.
    ASSERT_EQ(child<QWidget>(&view, "item:iPhone 15 Pro"), phone);
    EXPECT_EQ(markOf(), "circle");
    // The space after the bracket belongs to the match. The phone is the one unavailable
    // simulator, so taking it out of the selection leaves the chip with a count of 1 and inactive.
    EXPECT_NE(view.detailDump().find("[Unavailable · 1] "), std::string::npos);
    QTest::mouseClick(phone, Qt::LeftButton, {}, QPoint(30, 10));
    testsupport::drainMainQueue();
    EXPECT_EQ(model.selection.count("iPhone 15 Pro"), 1u);
    EXPECT_EQ(markOf(), "checkmark.circle.fill");
    EXPECT_NE(view.detailDump().find("[Unavailable · 1 active]"), std::string::npos);
    savePicture(&view, "storage-category");

    // The archive filter chip removes the filter.
    model.archiveFilter = StorageCleanerModel::ArchiveFilter{"com.example.notes", "Notes"};
    model.section = Section::category(Kind::archives);
    model.notify();
    testsupport::drainMainQueue();
    auto* filter = child<cleaner_ui::ChipButton>(&view, "archiveFilter");
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->label().toStdString(), "Only Notes");
    EXPECT_TRUE(filter->isActive());
    filter->click();
    testsupport::drainMainQueue();
    EXPECT_FALSE(model.archiveFilter);
    // The chip has left the widget tree and is not merely hidden, so the old filter pointer must
    // not be used from here on.
    EXPECT_EQ(child<QWidget>(&view, "archiveFilter"), nullptr);

    // Rescan is disabled while a scan runs; Return in the window reviews.
    model.scanning = {Kind::logs};
    view.refresh();
    EXPECT_FALSE(view.rescanAction()->isEnabled());
    model.scanning.clear();
    view.refresh();
    EXPECT_TRUE(view.rescanAction()->isEnabled());
    // Recommended items are still selected at this point, which the click needs: Qt ignores
    // click() on a disabled button.
    view.selectionBar()->reviewButton()->click();
    EXPECT_TRUE(reviewed);

    // The disclaimer reads its first sentence in bold.
    auto* disclaimer = child<QLabel>(&view, "disclaimer");
    ASSERT_NE(disclaimer, nullptr);
    EXPECT_EQ(disclaimer->textFormat(), Qt::MarkdownText);

    // Adds an archive to the simulator and the package cache, which makes the three groups counted
    // at the end.
    model.selection.insert("Notes 2.1");
    // Both callbacks are empty, so this sheet is only drawn and switched between modes; nothing
    // can be cleaned from it.
    cleaner_ui::ConfirmationSheet sheet(
        model, [](StorageCleanerModel::Mode) {}, [] {});
    sheet.show();
    testsupport::drainMainQueue();
    savePicture(&sheet, "storage-review");
    sheet.setMode(StorageCleanerModel::Mode::remove);
    testsupport::drainMainQueue();
    EXPECT_EQ(sheet.confirmButton()->text().toStdString(), "Delete");
    savePicture(&sheet, "storage-review-delete");
    EXPECT_EQ(sheet.state().groups.size(), 3u);
}

// A folder name of 250 bytes and a title with a line break: at every width the window allows, the
// list is no wider than its pane, titles keep to one line (the long one cut with an ellipsis), and
// every row's size and the "All" and "None" chips show in full.
TEST_F(StorageCleanerWindowTest, LongNamesAreCutToFitAndSizesAndChipsStayInView) {
    StorageCleanerModel model;
    const std::string longName = "Tidewright-" + std::string(239, 'q');
    ASSERT_EQ(longName.size(), 250u);
    // The fixture uses the id as the title. Here they are set apart, so rows can be looked up by a
    // short id while the title is long or broken over lines.
    auto named = [](const std::string& id, const std::string& title, std::int64_t size, std::set<Tag> tags) {
        auto made = item({id, size, tags});
        made.title = title;
        return made;
    };
    // Simulators: three quick selections, the widest row of chips.
    put(model, Kind::simulators,
        {named("long", longName, 9 * GB, {Tag::unavailable, Tag::orphaned, Tag::old}),
         named("broken", "First line\nSecond line", 2 * GB, {}),
         named("short", "iPad Air", 600'000'000, {Tag::old})});
    model.section = Section::category(Kind::simulators);
    cleaner_ui::StorageCleanerView view(model, [] {});
    view.show();
    auto* scroll = child<QScrollArea>(&view, "detailScroll");
    ASSERT_NE(scroll, nullptr);
    // The height of one line in the font expected for titles; a title that wrapped would be
    // taller.
    const int oneLine =
        QFontMetrics(cleaner_ui::textFont(cleaner_ui::TextStyle::body, QFont::Medium)).height();

    // The narrowest width the view allows, its usual one and a generous one, so both squeezing and
    // stretching are covered.
    for (const int width : {view.minimumWidth(), 960, 1400}) {
        SCOPED_TRACE(width);
        view.resize(width, 640);
        testsupport::drainMainQueue();
        QWidget* viewport = scroll->viewport();
        EXPECT_LE(scroll->widget()->width(), viewport->width()) << "the list is wider than its pane";
        // Wholly inside the pane's visible width.
        auto inView = [&](QWidget* widget) {
            // Brings the widget into the coordinates of the visible pane. QRect counts its right
            // edge inclusively, so a widget 100 wide at 0 ends at 99 and just fits a pane of 100.
            const QRect area(widget->mapTo(viewport, QPoint(0, 0)), widget->size());
            return widget->isVisible() && area.left() >= 0 && area.right() < viewport->width() &&
                   widget->width() >= widget->sizeHint().width();
        };
        for (const char* name : {"all", "none"}) {
            auto* chip = child<QWidget>(&view, name);
            ASSERT_NE(chip, nullptr) << name;
            EXPECT_TRUE(inView(chip)) << name;
        }
        for (const char* id : {"long", "broken", "short"}) {
            SCOPED_TRACE(id);
            auto* itemRow = child<QWidget>(&view, std::string("item:") + id);
            ASSERT_NE(itemRow, nullptr);
            // Looked up inside the row, since the rows use the same names for their parts.
            auto* size = child<QWidget>(itemRow, "size");
            auto* title = child<cleaner_ui::OneLineLabel>(itemRow, "title");
            ASSERT_NE(size, nullptr);
            ASSERT_NE(title, nullptr);
            EXPECT_TRUE(inView(size));
            // The tag capsules are picked out by their type, and a row without tags, such as the
            // broken one, simply has none to check.
            for (auto* widget : itemRow->findChildren<QWidget*>())
                if (auto* tag = dynamic_cast<cleaner_ui::CapsuleLabel*>(widget))
                    EXPECT_TRUE(inView(tag)) << tag->text().toStdString();
            EXPECT_EQ(title->height(), oneLine);
            EXPECT_FALSE(title->shownText().contains('\n'));
            // The right end of the title may touch the size but not run into it.
            EXPECT_LE(title->mapTo(itemRow, QPoint(title->width(), 0)).x(), size->x());
        }
        auto* longTitle = child<cleaner_ui::OneLineLabel>(child<QWidget>(&view, "item:long"), "title");
        EXPECT_TRUE(longTitle->shownText().endsWith(QStringLiteral("…")));
        EXPECT_TRUE(longTitle->shownText().startsWith(QStringLiteral("Tidewright-")));
        // The line break is shown as a space, so the title stays whole on one line and no part of
        // it is dropped.
        EXPECT_EQ(child<cleaner_ui::OneLineLabel>(child<QWidget>(&view, "item:broken"), "title")->shownText(),
                  QStringLiteral("First line Second line"));
        if (width == view.minimumWidth())
            savePicture(&view, "storage-long-names");
    }

    // The review sheet keeps its width: the long name wraps inside its card, whole, and the
    // card shows without scrolling.
    model.selection = {"long"};
    cleaner_ui::ConfirmationSheet sheet(
        model, [](StorageCleanerModel::Mode) {}, [] {});
    sheet.show();
    testsupport::drainMainQueue();
    EXPECT_EQ(sheet.width(), 520);
    auto* names = child<cleaner_ui::WrappingLabel>(&sheet, "names");
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(names->text().toStdString(), longName);
    // Measured at the right end of the label: the text must leave 24 points free at the edge of
    // the sheet.
    EXPECT_LE(names->mapTo(&sheet, QPoint(names->width(), 0)).x(), sheet.width() - 24);
    EXPECT_GE(names->height(), 2 * QFontMetrics(names->font()).height()) << "the name is cut, not wrapped";
    auto* groups = sheet.findChild<QScrollArea*>();
    ASSERT_NE(groups, nullptr);
    // A scroll bar with a maximum of 0 has nowhere to go, which shows that the content fits in
    // that direction.
    EXPECT_EQ(groups->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(groups->verticalScrollBar()->maximum(), 0);
    savePicture(&sheet, "storage-review-long-name");
}

// A long list makes its rows as it scrolls towards the end; a selection made before a row exists
// shows on it once made.
TEST_F(StorageCleanerWindowTest, LongListsMakeRowsAsTheyScroll) {
    StorageCleanerModel model;
    std::vector<CleanupItem> logs;
    for (int i = 0; i < 300; ++i)
        logs.push_back(item({"log:" + std::to_string(i), 1000 + i}));
    put(model, Kind::logs, logs);
    model.section = Section::category(Kind::logs);
    cleaner_ui::StorageCleanerView view(model, [] {});
    view.resize(960, 640);
    view.show();
    testsupport::drainMainQueue();
    // Some rows must exist at once to fill the pane, but not the whole list of 300.
    EXPECT_GT(view.madeRows(), 0u);
    EXPECT_LT(view.madeRows(), 300u);
    // The selection goes into the model while most of the rows do not exist yet, so they have to
    // pick it up when they are made.
    model.setAllSelected(true, Kind::logs);
    testsupport::drainMainQueue();

    auto* scroll = child<QScrollArea>(&view, "detailScroll");
    ASSERT_NE(scroll, nullptr);
    // One jump to the end is not enough: new rows make the list longer and move its maximum, so
    // each pass reads the maximum again and jumps there until all 300 rows are made.
    ASSERT_TRUE(testsupport::spinUntil([&] {
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        return view.madeRows() == 300u;
    }));
    auto* last = child<QWidget>(&view, "item:log:299");
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->findChild<QLabel*>("mark")->property("symbol").toString().toStdString(),
              "checkmark.circle.fill");
}

// The space-saved badge's broom is drawn with the symbols, in brown: it shows on a desktop that has
// no colour emoji font (the tests' own has none), where the emoji would be an empty box.
TEST_F(StorageCleanerWindowTest, TheSpaceSavedBroomShowsWithoutAnEmojiFont) {
    // Recorded before the view is built, since the badge has something to show only once the
    // cleaned amount is above zero.
    SpaceSaved::shared().record(1'500'000);
    StorageCleanerModel model;
    cleaner_ui::StorageCleanerView view(model, [] {});
    view.resize(960, 640);
    view.show();
    view.refresh();
    testsupport::drainMainQueue();
    auto* badge = child<QWidget>(&view, "savedBadge");
    ASSERT_NE(badge, nullptr);
    QLabel* broom = nullptr;
    for (auto* label : badge->findChildren<QLabel*>()) {
        EXPECT_FALSE(label->text().contains(QStringLiteral("🧹"))) << "no emoji left to a font";
        // The drawn broom is a label known by its symbol property, so it can be found without
        // looking at any text.
        if (label->property("symbol").toString() == "broom")
            broom = label;
    }
    ASSERT_NE(broom, nullptr);
    const QImage picture = badge->grab().toImage();
    // The picture covers the whole badge, so the place of the broom is worked out in the badge's
    // coordinates and only that part is searched.
    const QRect area(broom->mapTo(badge, QPoint(0, 0)), broom->size());
    const QColor brown = cleaner_ui::color("brown");
    int inked = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = picture.pixelColor(x, y);
            // The condition is the whole sum compared with 40, and a pixel adds 1 when it holds:
            // channel differences of 10, 10 and 10 make 30 and count, 20, 20 and 20 make 60 and do
            // not. Blended pixels at the edges can fall outside the limit.
            inked += std::abs(pixel.red() - brown.red()) + std::abs(pixel.green() - brown.green()) +
                                 std::abs(pixel.blue() - brown.blue()) <
                             40
                         ? 1
                         : 0;
        }
    EXPECT_GT(inked, 60) << "the broom is drawn";
    savePicture(&view, "storage-overview-saved");
}

} // namespace

namespace {

// The quick-selection chips draw their labels: rendered offscreen, ink of the label's colour
// spans most of the label's width right of the symbol.
TEST(ChipButtonDrawing, ChipsDrawTheirLabels) {
    // This test has no fixture, so it makes sure of the Qt application by itself.
    testsupport::ensureApplication();
    struct Row {
        const char* label;
        std::string symbol;
        bool active;
    };
    // Between them the rows cover chips with and without a symbol, active and not. The ampersand
    // matters because Qt reads it in button text as the mark of a shortcut key.
    for (const auto& row : {Row{"All", "", false}, Row{"None", "", false}, Row{"Only Notes", "app", true},
                            Row{"R&D", "", false}}) {
        cleaner_ui::ChipButton chip(QString::fromUtf8(row.label), row.symbol, row.active);
        chip.resize(chip.sizeHint());
        const QImage picture = chip.grab().toImage();
        ASSERT_FALSE(picture.isNull()) << row.label;
        const QFontMetrics metrics(chip.font());
        // On a dense screen the picture has more pixels than the chip has points; positions worked
        // out in points are multiplied by this ratio.
        const double ratio = picture.width() / static_cast<double>(chip.width());
        // The label starts 11 points from the left, and a symbol moves it on by the height of the
        // font plus 4. With a height of 16 that is 31 points, or pixel 62 at a ratio of 2.
        const int textLeft = static_cast<int>((11 + (row.symbol.empty() ? 0 : metrics.height() + 4)) * ratio);
        // Taken two pixels before the label at mid height, where only the chip's background is
        // drawn.
        const QColor fill = picture.pixelColor(textLeft - 2, picture.height() / 2);
        const QColor ink = row.active ? QColor(Qt::white) : cleaner_ui::color("primary");
        // The start values lie outside the picture on opposite sides, so the first hit replaces
        // both. With no hit the span comes out negative and the width check fails as well.
        int first = picture.width(), last = -1, count = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = textLeft; x < picture.width(); ++x) {
                const QColor c = picture.pixelColor(x, y);
                const auto near = [](const QColor& a, const QColor& b) {
                    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                               std::abs(a.blue() - b.blue()) <
                           90;
                };
                // A pixel close to the ink but also close to the background proves nothing, so it
                // is left out; otherwise a fill similar to the ink would pass as text.
                if (near(c, ink) && !near(c, fill)) {
                    ++count;
                    first = std::min(first, x);
                    last = std::max(last, x);
                }
            }
        EXPECT_GT(count, 10) << row.label << ": no label drawn";
        // Half of the label's width is enough, as blended edges and the space around letters carry
        // no full ink. A label 20 points wide at a ratio of 2 must span at least 20 pixels, which
        // a lone letter or a stray dot would hardly reach.
        EXPECT_GE(last - first, 0.5 * metrics.horizontalAdvance(QString::fromUtf8(row.label)) * ratio)
            << row.label;
    }
}

} // namespace

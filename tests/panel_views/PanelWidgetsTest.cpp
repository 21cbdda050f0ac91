/*
 * Runs the panel's real widgets: the root view, its simulator bar, hover hints, rows and the drag
 * highlight. Tests change the selection or the lists of devices in a PanelWorld, or send hover,
 * click and drag input, then read the widgets' state, geometry or painted pixels. Hints run on the
 * world's clock, which moves only when a test advances it, so their delays take no real time. Work
 * that is truly asynchronous is waited for with spinUntil or drainMainQueue. The world has to
 * exist before the widgets built on it and outlive them.
 */
#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QHoverEvent>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>

#include "app/commands/Toast.h"
#include "app/panel_views/DeviceHubPanelView.h"
#include "app/panel_views/HoverHint.h"
#include "app/panel_views/PanelControls.h"
#include "app/panel_views/SimulatorBar.h"
#include "app/tracking/DeviceHubSelection.h"
#include "tests/support/StandIn.h"
#include "tests/support/ToastRecorder.h"
#include "tests/support/TrackerWorld.h"

using namespace PanelViews;

namespace {

// The base is built first, then selection from the inherited tracker and lists, and last the
// constructor body, which makes sure of a QApplication. Widgets therefore have to be created after
// the world, as Qt needs the application first. Destruction runs the other way, so selection goes
// before what it was built from.
struct PanelWorld : panelfixtures::TrackerWorld {
    PanelWorld() { testsupport::ensureApplication(); }
    DeviceHubSelection selection{tracker, simulators, devices};

    void bootSimulators(std::vector<SimulatorDevice> list) { simulators.devices.set(std::move(list)); }
};

// findChild searches all levels below root. A missing label comes back as "(none)", so the
// comparison fails with a readable text instead of a null dereference.
std::string labelText(const QWidget& root, const char* name) {
    const auto* label = root.findChild<QLabel*>(name);
    return label ? label->text().toStdString() : std::string("(none)");
}

} // namespace

TEST(PanelRootViewWidget, DrawsItsStateAndFollowsTheSelection) {
    PanelWorld world;
    // Declared after the world, so the view is destroyed before the selection and lists it was
    // given.
    DeviceHubPanelView view(world.selection, world.simulators, world.devices);
    view.resize(316, 600);
    EXPECT_EQ(labelText(view, "emptyTitle"), "No Simulator Running");
    ASSERT_NE(view.simulatorBar(), nullptr);
    EXPECT_EQ(view.simulatorBar()->state().title, "No Device");

    world.bootSimulators(
        {{"UDID-1", "iPhone 16", std::nullopt, "iOS"}, {"UDID-2", "Watch", std::nullopt, "watchOS"}});
    // Without an event loop turn between this and the checks, the view has to rebuild as soon as
    // the value is set.
    world.selection.deviceOverride.set(std::string("UDID-2"));
    EXPECT_EQ(labelText(view, "emptyTitle"), "No Apps Installed");
    EXPECT_EQ(view.simulatorBar()->state().title, "Watch");
    EXPECT_TRUE(view.simulatorBar()->state().hasPicker);
    // Tool buttons are found by their icon's name. Shake is disabled here because the selected
    // simulator runs watchOS.
    const auto* shake = view.simulatorBar()->findChild<ToolButton*>("iphone.radiowaves.left.and.right");
    ASSERT_NE(shake, nullptr);
    EXPECT_FALSE(shake->isEnabled());

    // Drag feedback: the highlight names the target and lies over the content.
    view.setDropTargeted(true);
    // The highlight is optional, so it is asserted before the next line dereferences it.
    ASSERT_TRUE(view.state().dropHighlight);
    EXPECT_EQ(view.state().dropHighlight->title, "Drop on Watch");
    EXPECT_NE(view.findChild<QWidget*>("dropHighlight"), nullptr);
    view.setDropTargeted(false);
    // findChild also returns hidden children, so the overlay has to be gone at once; hiding it or
    // deleting it later would fail here.
    EXPECT_EQ(view.findChild<QWidget*>("dropHighlight"), nullptr);

    // The collapse button swaps the column for the tab.
    auto* collapse = view.simulatorBar()->findChild<ToolButton*>("collapse");
    ASSERT_NE(collapse, nullptr);
    // The click makes the bar go away, so the collapse pointer, found inside that bar, must not be
    // used afterwards.
    collapse->click();
    EXPECT_TRUE(world.selection.isCollapsed());
    EXPECT_EQ(view.state().content, PanelContent::collapsedTab);
    EXPECT_EQ(view.simulatorBar(), nullptr);
}

// The tab is too narrow for its help: hovered, the help shows whole in a window of its own beside
// it, whether or not the panel is the active window; the full panel has none.
TEST(PanelRootViewWidget, TheCollapsedTabShowsItsHelpWhenHovered) {
    PanelWorld world;
    // Collapsed before the view exists, so this covers a view that starts as the tab; the test
    // above covers the switch.
    world.selection.setCollapsed(true);
    DeviceHubPanelView view(world.selection, world.simulators, world.devices);
    view.setGeometry(600, 300, 26, 72);
    view.show();
    ASSERT_EQ(view.state().content, PanelContent::collapsedTab);
    // Looked up anew on each call, because the label appears and disappears during the test and a
    // stored pointer could dangle.
    const auto bubble = [&] { return view.findChild<QLabel*>("hoverHint"); };
    // The positions are the new one, the global one and the old one: entering at the middle of the
    // 26 by 72 tab, from a point outside it. Sending the event directly works whether or not the
    // window is active.
    QHoverEvent enter(QEvent::HoverEnter, QPointF(13, 36), QPointF(13, 36), QPointF(-1, -1));
    QCoreApplication::sendEvent(&view, &enter);
    // Advancing by exactly the delay is enough; a hint that needed any longer would fail the next
    // line.
    world.clock.advance(HoverHint::showDelay);
    ASSERT_TRUE(bubble() != nullptr && bubble()->isVisible());
    EXPECT_EQ(bubble()->text().toStdString(), "Show Marrowind");
    EXPECT_TRUE(bubble()->isWindow());
    EXPECT_EQ(bubble()->width(), bubble()->sizeHint().width()) << "the text is cut";
    // The bubble is a window, so its geometry is already in screen coordinates and can be compared
    // with the screen's area.
    EXPECT_TRUE(view.screen()->availableGeometry().contains(bubble()->geometry()));
    QHoverEvent leave(QEvent::HoverLeave, QPointF(-1, -1), QPointF(-1, -1), QPointF(13, 36));
    QCoreApplication::sendEvent(&view, &leave);
    // The label still exists after the leave and is merely hidden, so it can be dereferenced here.
    EXPECT_FALSE(bubble()->isVisible());

    // The full panel has no help of its own: the tab's goes with the tab.
    world.selection.setCollapsed(false);
    EXPECT_EQ(bubble(), nullptr);
}

TEST(PanelRootViewWidget, DroppedItemsBecomeURLsInOrder) {
    testsupport::ensureApplication();
    QMimeData files;
    // The empty URL in the middle must be skipped without disturbing the order of the others.
    files.setUrls({QUrl::fromLocalFile("/tmp/a.apns"), QUrl(), QUrl::fromLocalFile("/tmp/b.png"),
                   QUrl::fromLocalFile("/tmp/c.ipa")});
    // Text next to URLs is ignored: the URLs win, and the two are not merged.
    files.setText("https://ignored.example");
    std::vector<std::string> got;
    for (const auto& url : DeviceHubPanelView::urls(files))
        got.push_back(url.toString().toStdString());
    EXPECT_EQ(got,
              (std::vector<std::string>{"file:///tmp/a.apns", "file:///tmp/b.png", "file:///tmp/c.ipa"}));

    QMimeData text;
    // The surrounding blanks and the line break must be trimmed before the text is parsed.
    text.setText("  https://example.com/path?q=1\n");
    ASSERT_EQ(DeviceHubPanelView::urls(text).size(), 1u);
    EXPECT_EQ(DeviceHubPanelView::urls(text)[0].toString().toStdString(), "https://example.com/path?q=1");
    QMimeData word;
    // QUrl accepts "hello" as a valid relative URL, so a validity check alone would let it
    // through; plain words must give no URL.
    word.setText("hello");
    EXPECT_TRUE(DeviceHubPanelView::urls(word).empty());
}

// Traced on the clock: enter at 0, leave and enter again at 300 ms. At 600 nothing shows, though
// the first entry is long past due, because only 300 ms have passed since the second. At 700 the
// hint is up. A leave therefore has to cancel the pending show, and the delay lies above 300 and
// at most at 400 ms.
TEST(HoverHintWidget, ShowsAfterTheDelayOfTheLastEntry) {
    PanelWorld world;
    QWidget window;
    window.resize(300, 200);
    auto* button = new ToolButton("camera", &window);
    button->setGeometry(200, 10, 30, 30);
    auto* hint = HoverHint::attach(button, "Screenshot", HintAlignment::trailing, HoverHint::Placement::below,
                                   world.clock);
    hint->hoverChanged(true);
    world.clock.advance(std::chrono::milliseconds(300));
    hint->hoverChanged(false);
    hint->hoverChanged(true);
    world.clock.advance(std::chrono::milliseconds(300));
    EXPECT_FALSE(hint->isHovering());
    world.clock.advance(std::chrono::milliseconds(100));
    EXPECT_TRUE(hint->isHovering());
    // Below, flush with the button's right edge, 6 points under it.
    const QRect bubble = hint->bubbleGeometry();
    // QRect::right() is left + width - 1, so both sides are 229 for a button at 200 that is 30
    // wide.
    EXPECT_EQ(bubble.right(), button->geometry().right());
    // bottom() is likewise one short: 10 + 30 - 1 = 39, plus 1 for the true edge and 6 for the
    // gap, gives 46.
    EXPECT_EQ(bubble.top(), button->geometry().bottom() + 1 + 6);
    hint->hoverChanged(false);
    EXPECT_FALSE(hint->isHovering());
    // Leaving before the delay shows nothing.
    hint->hoverChanged(true);
    hint->hoverChanged(false);
    // Far longer than the delay, so a show left pending by the quick leave would come due here.
    world.clock.advance(std::chrono::seconds(1));
    EXPECT_FALSE(hint->isHovering());
}

// Bubbles beside views near the edges of their bounds (a 316-point panel, 600 high) stay whole,
// 4 points in from the edge, and clear of the view they name; those with room keep their place.
TEST(HoverHintPlacement, BubblesNearTheEdgesStayWholeInsideTheirBounds) {
    using Placement = HoverHint::Placement;
    // hinted, bounds and origin share one coordinate system; origin is the expected top left
    // corner of the bubble.
    struct Row {
        const char* name;
        QRect hinted;
        QSize size;
        Placement placement;
        HintAlignment alignment;
        QRect bounds;
        QPoint origin;
    };
    const QRect panel(0, 0, 316, 600);
    // Worked rows: trailing with room ends at the button's right edge, 230 - 80 = 150, and 10 + 30
    // + 6 = 46 down. Centring uses QRect's whole-number centre, 114 for a button from 100 to 129,
    // so a 60 wide bubble starts at 84. Leading at the right edge would run from 290 to 410, so it
    // moves back to 316 - 4 - 120 = 192. At the bottom, 570 + 24 + 6 = 600 leaves no room, so it
    // goes above: 570 - 6 - 20 = 544.
    const std::vector<Row> rows = {
        {"trailing with room",
         {200, 10, 30, 30},
         {80, 20},
         Placement::below,
         HintAlignment::trailing,
         panel,
         {150, 46}},
        {"centred with room",
         {100, 10, 30, 30},
         {60, 20},
         Placement::below,
         HintAlignment::center,
         panel,
         {84, 46}},
        {"trailing at the left edge",
         {10, 10, 30, 30},
         {260, 20},
         Placement::below,
         HintAlignment::trailing,
         panel,
         {4, 46}},
        {"leading at the right edge",
         {290, 10, 22, 30},
         {120, 20},
         Placement::below,
         HintAlignment::leading,
         panel,
         {192, 46}},
        {"at the bottom edge",
         {100, 570, 30, 24},
         {60, 20},
         Placement::below,
         HintAlignment::leading,
         panel,
         {100, 544}},
        {"left of a view with room",
         {250, 100, 30, 30},
         {100, 20},
         Placement::leading,
         HintAlignment::center,
         panel,
         {144, 104}},
        {"left of a view at the left edge",
         {20, 100, 30, 30},
         {200, 20},
         Placement::leading,
         HintAlignment::center,
         panel,
         {56, 104}},
        {"no room on either side goes below",
         {100, 100, 30, 30},
         {250, 20},
         Placement::leading,
         HintAlignment::center,
         panel,
         {4, 136}},
        {"no room on either side nor below goes above",
         {100, 570, 30, 24},
         {250, 20},
         Placement::leading,
         HintAlignment::center,
         panel,
         {4, 544}},
        {"no room below nor above goes beside",
         {20, 8, 30, 24},
         {120, 20},
         Placement::below,
         HintAlignment::leading,
         {0, 0, 316, 40},
         {56, 9}},
        {"wider than the bounds",
         {10, 10, 30, 30},
         {400, 20},
         Placement::below,
         HintAlignment::trailing,
         panel,
         {4, 46}},
        {"a panel half off the screen",
         {110, 10, 30, 30},
         {120, 20},
         Placement::below,
         HintAlignment::trailing,
         {100, 0, 216, 600},
         {104, 46}},
    };
    // A bubble meant for the left tries the right next, at 20 + 30 + 6 = 56, then below, then
    // above. One meant for below tries above, then the sides. Along the edge it slides to stay 4
    // points inside the bounds, which need not start at 0: for the panel half off the screen, 140
    // - 120 = 20 becomes 100 + 4 = 104.
    for (const auto& row : rows) {
        const QRect bubble =
            HoverHint::placeBubble(row.hinted, row.size, row.placement, row.alignment, row.bounds);
        EXPECT_EQ(bubble.topLeft(), row.origin) << row.name;
        // A bubble is moved but never shrunk. In the row wider than its bounds the left margin is
        // kept and the text runs out on the right.
        EXPECT_EQ(bubble.size(), row.size) << row.name;
        // Sliding back inside the bounds must not push the bubble over its button.
        EXPECT_FALSE(bubble.intersects(row.hinted)) << row.name;
    }
}

// A long hint left of a button with no room on either side (the permission buttons at a row's end)
// never covers the button: it goes under it in the panel, or, in a window too low for that, into a
// window of its own beside it.
TEST(HoverHintWidget, ALongHintNeverCoversTheButtonItNames) {
    // The low window is 40 high with the button from 9 to 31: a bubble below would start at 37 and
    // one above would have to end at 3, so neither fits and the hint needs its own window.
    const struct {
        const char* name;
        QSize window;
        QRect button;
        bool ownWindow;
    } cases[] = {
        {"in the panel", {316, 300}, {200, 100, 22, 22}, false},
        {"in a window too low for it", {316, 40}, {200, 9, 22, 22}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PanelWorld world;
        QWidget window;
        window.setGeometry(QRect(QPoint(100, 100), c.window));
        window.show();
        auto* button = new ToolButton("checkmark.circle", &window);
        button->setGeometry(c.button);
        // The window is already shown, and Qt keeps a child added to a visible parent hidden until
        // it is shown itself.
        button->show();
        auto* hint = HoverHint::attach(button, "Allow notifications without asking first",
                                       HintAlignment::center, HoverHint::Placement::leading, world.clock);
        hint->hoverChanged(true);
        world.clock.advance(HoverHint::showDelay);
        ASSERT_TRUE(hint->isHovering());
        const QLabel* bubble = nullptr;
        // Searches the whole application, as the bubble may be a separate window. Asking for a
        // visible one skips hidden bubbles, and the cast relies on this object name being used for
        // labels.
        for (auto* label : QApplication::allWidgets())
            if (label->objectName() == "hoverHint" && label->isVisible())
                bubble = static_cast<const QLabel*>(label);
        ASSERT_NE(bubble, nullptr);
        // Wider than the room on either side of the button.
        ASSERT_GT(bubble->width(), c.button.left() - 6 - HoverHint::edgeMargin);
        // Together with the line before, a precondition: a text that fitted on one side would be
        // placed there, and the test would no longer reach the fallback. In the 316 wide window,
        // with a margin of 4, the right side offers 316 - 4 - 228 = 84 points.
        ASSERT_GT(bubble->width(), c.window.width() - HoverHint::edgeMargin - (c.button.right() + 1 + 6));
        EXPECT_EQ(bubble->isWindow(), c.ownWindow);
        // Both rectangles are mapped to the screen, since a bubble in its own window and the
        // button have no common parent coordinates.
        const QRect shown(bubble->mapToGlobal(QPoint(0, 0)), bubble->size());
        const QRect named(button->mapToGlobal(QPoint(0, 0)), button->size());
        EXPECT_FALSE(shown.intersects(named)) << "the hint covers its button";
        EXPECT_EQ(bubble->width(), bubble->sizeHint().width()) << "the text is cut";
        // A child's geometry is relative to its parent and is checked against the window; a
        // separate window is checked against the screen.
        if (!c.ownWindow)
            EXPECT_TRUE(window.rect().contains(bubble->geometry()));
        else
            EXPECT_TRUE(window.screen()->availableGeometry().contains(shown));
        hint->hoverChanged(false);
    }
}

// A long hint of a button at the panel's left edge shows whole in the panel.
TEST(HoverHintWidget, ALongHintAtTheLeftEdgeShowsWhole) {
    PanelWorld world;
    QWidget window;
    window.resize(316, 300);
    window.show();
    auto* button = new ToolButton("iphone.radiowaves.left.and.right", &window);
    // The button ends at 42, so a trailing bubble with this long text would begin left of the
    // window; it has to slide right to stay whole.
    button->setGeometry(12, 10, 30, 30);
    auto* hint = HoverHint::attach(button, "Shake gesture (⌃⌘Z) · iPhone and iPad only",
                                   HintAlignment::trailing, HoverHint::Placement::below, world.clock);
    hint->hoverChanged(true);
    world.clock.advance(HoverHint::showDelay);
    ASSERT_TRUE(hint->isHovering());
    auto* bubble = window.findChild<QLabel*>("hoverHint");
    ASSERT_NE(bubble, nullptr);
    EXPECT_TRUE(window.rect().contains(bubble->geometry())) << bubble->geometry().left();
    EXPECT_EQ(bubble->width(), bubble->sizeHint().width()) << "the text is cut";
    // Sliding sideways must leave the vertical place alone: 10 + 30 + 6 = 46.
    EXPECT_EQ(bubble->y(), button->geometry().bottom() + 1 + 6);
}

// The heights are lower bounds, so a larger system font may make the rows taller without failing
// the test.
TEST(PanelControlsWidgets, RowHeights) {
    testsupport::ensureApplication();
    SettingsRow plain(std::string("link"), "Open URL", std::nullopt, false);
    SettingsRow withSubtitle(std::nullopt, "Title", std::string("Subtitle"), true);
    EXPECT_GE(plain.minimumSizeHint().height(), 36);
    EXPECT_GE(withSubtitle.minimumSizeHint().height(), 44);
    int clicks = 0;
    ActionRow row("link", "Open", true, [&] { ++clicks; });
    // click() runs the handler before it returns, so the count can be read on the next line. One
    // click must call it exactly once.
    row.click();
    EXPECT_EQ(clicks, 1);
}

TEST(SimulatorBarTools, SlowAnimationsFollowTheSimulatorAndTheToggle) {
    PanelWorld world;
    testsupport::ToastRecorder toasts;
    Toasts::setSurface(&toasts);
    const auto udid = testsupport::standin::bootedSimulator("iPhone 16");
    // The state is set before the bar is built, so the bar's first read has to find slow
    // animations already on. A bar that merely assumed "off" would fail.
    testsupport::standin::check(
        {"simctl", "notify_set_state", udid, "com.apple.UIKit.SimulatorSlowMotionAnimationState", "1"});
    world.bootSimulators({{udid, "iPhone 16", std::nullopt, "iOS"}});
    world.selection.deviceOverride.set(udid);
    SimulatorBar bar(world.selection, world.simulators, world.devices);
    // The read finishes later, on the event loop; checking slowAnimations() before it is done
    // could see the value from before the read.
    ASSERT_TRUE(testsupport::spinUntil([&] { return bar.slowAnimationRead().isDone(); }));
    EXPECT_TRUE(bar.slowAnimations());
    // Index 1 of the second group is the tortoise, between shake and the memory warning.
    EXPECT_EQ(bar.state().secondGroup[1].help, "Slow animations are on");

    auto toggle = bar.toggleSlowAnimations();
    ASSERT_TRUE(testsupport::spinUntil([&] { return toggle.isDone(); }));
    EXPECT_FALSE(bar.slowAnimations());
    EXPECT_FALSE(bar.state().secondGroup[1].isOn);
    // Guards back(), which is undefined on an empty list.
    ASSERT_FALSE(toasts.shown.empty());
    EXPECT_EQ(toasts.shown.back(), (ToastContent{"Slow animations off", std::nullopt, "tortoise", false}));
    // Lets the toast run out on the test's clock.
    world.clock.advance(std::chrono::seconds(10));
    // Advancing the clock may queue work on the main queue; it is run here, while the recorder is
    // still the surface.
    testsupport::drainMainQueue();
    // The surface is shared by the whole process and toasts is a local, so the pointer has to be
    // cleared before the recorder is destroyed.
    Toasts::setSurface(nullptr);
}

TEST(HoverHintWidget, HidesWhenAMenuOpens) {
    PanelWorld world;
    QWidget window;
    window.resize(300, 200);
    window.show();
    auto* button = new ToolButton("camera", &window);
    button->setGeometry(200, 10, 30, 30);
    auto* menu = new QMenu;
    menu->addAction("Copy");
    button->setMenu(menu, true);
    auto* hint = HoverHint::attach(button, "Screenshot", HintAlignment::trailing, HoverHint::Placement::below,
                                   world.clock);
    hint->hoverChanged(true);
    world.clock.advance(HoverHint::showDelay);
    ASSERT_TRUE(hint->isHovering());
    // The menu's grab keeps the leave from the button: the menu opening hides the hint.
    button->showMenu();
    // No leave is sent before this: the opening of the menu has to hide the hint by itself.
    EXPECT_FALSE(hint->isHovering());
    // A show that comes due while a menu is open shows nothing.
    hint->hoverChanged(true);
    // The menu is still open when the delay ends. The state has to be checked when the show comes
    // due, not just when the pointer enters.
    world.clock.advance(HoverHint::showDelay);
    EXPECT_FALSE(hint->isHovering());
    // Closed again so that the next hover can show its hint; an open menu would keep suppressing
    // it.
    menu->hide();
    // A plain leave (no hover leave) hides it too.
    hint->hoverChanged(true);
    world.clock.advance(HoverHint::showDelay);
    ASSERT_TRUE(hint->isHovering());
    // Qt has separate Leave and HoverLeave events, and a widget may get the first without the
    // second, so the hint has to react to both.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(button, &leave);
    EXPECT_FALSE(hint->isHovering());
}

// The first half measures what the effect paints, on a bare widget; the second checks that the
// panel puts that effect on its column during a drag.
TEST(PanelRootViewWidget, DragOverDimsAsWellAsBlurs) {
    testsupport::ensureApplication();
    // Black content under the effect, on white: dimmed to 35 % it shows light grey.
    QWidget backdrop;
    backdrop.resize(60, 60);
    backdrop.setStyleSheet("background: white");
    auto* content = new QWidget(&backdrop);
    content->setGeometry(0, 0, 60, 60);
    content->setStyleSheet("background: black");
    content->setAttribute(Qt::WA_StyledBackground);
    // The widget takes ownership of the effect, so nothing here deletes it.
    content->setGraphicsEffect(new DragOverEffect(8, 0.35, content));
    const QImage shot = backdrop.grab().toImage();
    // The middle lies 30 pixels from each edge, beyond the reach of a blur of radius 8, so only
    // the dimming changes its colour.
    const QColor middle = shot.pixelColor(30, 30);
    // Black at 35 % over white leaves 255 * 0.65, about 166. Blur without dimming would give 0
    // here, well outside the tolerance of 12.
    EXPECT_NEAR(middle.red(), 255 * 0.65, 12) << middle.name().toStdString();

    PanelWorld world;
    DeviceHubPanelView view(world.selection, world.simulators, world.devices);
    view.resize(316, 400);
    view.setDropTargeted(true);
    const auto* column = view.findChild<QWidget*>("column");
    ASSERT_NE(column, nullptr);
    // The cast gives null both when there is no effect and when it is of another type, so the
    // assert below covers the two cases.
    const auto* effect = dynamic_cast<const DragOverEffect*>(column->graphicsEffect());
    ASSERT_NE(effect, nullptr) << "the content is blurred and dimmed";
    EXPECT_EQ(effect->opacity(), 0.35);
    EXPECT_EQ(effect->blurRadius(), 8);
}

// While something is dragged over the shown panel its content shows only faintly and softly through
// the highlight, with no block of grey anywhere, whether it is an empty state or a connected
// device's section; the highlight's card lies in the middle on a rounded fill of its own, lighter
// than the tinted overlay around it, with its title and subtitle whole.
TEST(PanelRootViewWidget, ADragShowsTheContentFaintUnderTheCardOfTheHighlight) {
    PanelWorld world;
    world.bootSimulators({{"UDID-1", "iPhone 16", std::nullopt, "iOS"}});
    DeviceHubPanelView view(world.selection, world.simulators, world.devices);
    view.resize(316, 600);
    view.show();
    const auto device = testsupport::standin::attachDevice("Ada’s iPhone");
    struct Row {
        const char* name;
        std::function<void()> select;
        const char* title;
    };
    // The order matters, as both rows use the same view: the first relies on the booted simulator
    // being selected without an override, and the second then moves the selection to the device.
    const Row rows[] = {
        {"empty state", [] {}, "Drop on iPhone 16"},
        {"connected device",
         [&] {
             world.devices.devices.set({{device, "Ada’s iPhone", std::nullopt, std::nullopt, {}}});
             world.selection.deviceOverride.set(device);
         },
         "Drop links on Ada’s iPhone"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Ends the previous row's drag before the selection changes, so each row starts from a
        // panel without a highlight. In the first row it changes nothing.
        view.setDropTargeted(false);
        row.select();
        testsupport::drainMainQueue();
        view.setDropTargeted(true);
        auto* highlight = view.findChild<QWidget*>("dropHighlight");
        ASSERT_NE(highlight, nullptr);
        // The highlight must cover the whole view; the samples taken below assume that every point
        // outside the card lies under the overlay.
        ASSERT_EQ(highlight->geometry(), view.rect());
        const QImage picture = view.grab().toImage();
        // Takes view coordinates and scales them to the image's pixels: on a screen with a ratio
        // of 2, point (10, 20) reads pixel (20, 40).
        const auto at = [&](int x, int y) {
            return picture.pixelColor(QPoint(x, y) * picture.devicePixelRatio());
        };

        auto* card = highlight->findChild<QWidget*>("dropCard");
        ASSERT_NE(card, nullptr) << "the texts lie on a card";
        // The card's own position is relative to its parent, so it is mapped to the view to match
        // the sampled points.
        const QRect cardArea(card->mapTo(&view, QPoint(0, 0)), card->size());
        EXPECT_TRUE(QRect(view.rect()).adjusted(12, 12, -12, -12).contains(cardArea));
        // One pixel is allowed because whole-number centres of odd and even widths can differ by
        // that much.
        EXPECT_LE(std::abs(cardArea.center().x() - view.rect().center().x()), 1);
        for (const char* name : {"dropTitle", "dropSubtitle"}) {
            auto* label = card->findChild<QLabel*>(name);
            ASSERT_NE(label, nullptr) << name;
            EXPECT_TRUE(card->rect().adjusted(16, 16, -16, -16).contains(label->geometry())) << name;
            // Wrapped text needs more height the narrower its label is; a label lower than
            // heightForWidth would cut off its last line.
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << name;
        }
        EXPECT_EQ(card->findChild<QLabel*>("dropTitle")->text().toStdString(), row.title);

        // The overlay's own tone: what most of the panel outside the card shows.
        const QRect inside = QRect(view.rect()).adjusted(5, 5, -5, -5);
        // Two pixels more on each side keep the blended pixels of the card's edge out of the
        // samples.
        const QRect aroundCard = cardArea.adjusted(-2, -2, 2, 2);
        std::vector<int> tones;
        // Every third pixel each way gives 102 by 197 samples for the 306 by 590 area, less those
        // on the card: plenty for a typical tone.
        for (int y = inside.top(); y <= inside.bottom(); y += 3)
            for (int x = inside.left(); x <= inside.right(); x += 3)
                if (!aroundCard.contains(x, y))
                    tones.push_back(at(x, y).lightness());
        // Puts the median at the middle position without sorting the rest. Unlike an average, it
        // is not pulled away by a few stray pixels, which are exactly what the next pass looks
        // for.
        std::nth_element(tones.begin(), tones.begin() + tones.size() / 2, tones.end());
        const int overlay = tones[tones.size() / 2];
        // Faint everywhere: no pixel outside the card strays far from that tone.
        int strays = 0;
        QPoint firstStray;
        // This pass visits every pixel, as a thin line or small patch could slip between the
        // samples. The count sits last in the condition, so it rises only for real strays, and the
        // position is kept for the first one alone.
        for (int y = inside.top(); y <= inside.bottom(); ++y)
            for (int x = inside.left(); x <= inside.right(); ++x)
                if (!aroundCard.contains(x, y) && std::abs(at(x, y).lightness() - overlay) > 24 &&
                    strays++ == 0)
                    firstStray = QPoint(x, y);
        EXPECT_EQ(strays, 0) << "first at " << firstStray.x() << "," << firstStray.y() << ": "
                             << at(firstStray.x(), firstStray.y()).name().toStdString()
                             << " against the overlay's lightness " << overlay;

        // The card's fill is lighter than the overlay beside it, and its corners are rounded off.
        const int middle = cardArea.center().y();
        // Four pixels inside and four outside the card's left edge, at mid height, where the
        // rounding of the corners plays no part.
        const QColor fill = at(cardArea.left() + 4, middle);
        const QColor beside = at(cardArea.left() - 4, middle);
        // The difference is signed: a card darker than the overlay fails, however strong the
        // contrast.
        EXPECT_GE(fill.lightness() - beside.lightness(), 8)
            << fill.name().toStdString() << " beside " << beside.name().toStdString();
        // With rounded corners, the outermost pixel of the card's rectangle shows the overlay. A
        // square corner would show the fill, at least 8 lighter by the check above, and so miss
        // the limit of 6.
        const QColor corner = at(cardArea.left(), cardArea.top());
        EXPECT_LT(std::abs(corner.lightness() - beside.lightness()), 6) << corner.name().toStdString();
    }
    view.setDropTargeted(false);
}

// Questions under a real window manager: an alert, and the storage cleaner's review sheet, open
// above the cleaner's always-on-top progress card, stay above it when the card is presented again,
// and have the keyboard, so a Return meant for the card never confirms a question the user cannot
// see.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "app/cleaner/CleanupHUD.h"
#include "app/cleaner/ui/CleanupHUDPanel.h"
#include "app/cleaner/ui/StorageCleanerWindow.h"
#include "platform/dialogs_qt/QtDialogPort.h"
#include "tests/cleaner/ShownCard.h"
#include "tests/cleaner_ui/CleanerViewFixture.h"
#include "tests/support/TestSupport.h"
#include "tests/support/x11/XTestClient.h"

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t keysymReturn = 0xff0d;
constexpr std::uint32_t keysymEscape = 0xff1b;

// The stacking of the screen's top-level windows (frames), asked of the X server directly.
class Stacking {
public:
    Stacking()
        : connection_(xcb_connect(nullptr, nullptr)) {}
    ~Stacking() { xcb_disconnect(connection_); }
    Stacking(const Stacking&) = delete;
    Stacking& operator=(const Stacking&) = delete;

    // The root's child that holds `window` (its frame), or nothing.
    std::optional<xcb_window_t> frameOf(xcb_window_t window) {
        for (int depth = 0; depth < 16; ++depth) {
            auto* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr);
            if (tree == nullptr)
                return std::nullopt;
            const xcb_window_t parent = tree->parent;
            const xcb_window_t root = tree->root;
            free(tree);
            if (parent == root)
                return window;
            window = parent;
        }
        return std::nullopt;
    }
    // Whether `upper`'s frame is stacked above `lower`'s.
    bool above(xcb_window_t upper, xcb_window_t lower) {
        const auto upperFrame = frameOf(upper);
        const auto lowerFrame = frameOf(lower);
        if (!upperFrame || !lowerFrame)
            return false;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        auto* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root), nullptr);
        if (tree == nullptr)
            return false;
        const auto* children = xcb_query_tree_children(tree);
        int upperAt = -1, lowerAt = -1; // bottom to top
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            if (children[i] == *upperFrame)
                upperAt = i;
            if (children[i] == *lowerFrame)
                lowerAt = i;
        }
        free(tree);
        return upperAt >= 0 && lowerAt >= 0 && upperAt > lowerAt;
    }
    // Whether the keyboard focus is inside `window`'s frame.
    bool hasFocus(xcb_window_t window) {
        auto* focus = xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr);
        if (focus == nullptr)
            return false;
        const xcb_window_t focused = focus->focus;
        free(focus);
        if (focused == XCB_NONE || focused == XCB_INPUT_FOCUS_POINTER_ROOT)
            return false;
        const auto focusedFrame = frameOf(focused);
        return focusedFrame && focusedFrame == frameOf(window);
    }

private:
    xcb_connection_t* connection_;
};

// Saves a picture of the whole screen into $TDW_X11_PICTURES when that is set (a build folder).
void savePicture(const std::string& name) {
    const char* folder = std::getenv("TDW_X11_PICTURES");
    if (folder == nullptr || QGuiApplication::primaryScreen() == nullptr)
        return;
    QGuiApplication::primaryScreen()->grabWindow(0).save(
        QString::fromStdString(std::string(folder) + "/" + name + ".png"));
}

} // namespace

TEST(AlertX11, AnAlertOpensAboveTheProgressCardAndTakesTheKeyboard) {
    testsupport::ensureApplication();
    CleanupHUD hud;
    CleanupHUDWindow* window = cleanertest::showCard(hud, "Erasing Lighthouse’s data");
    ASSERT_NE(window, nullptr);
    hud.update(std::nullopt, CleanupProgress::Phase::success("Freed 10 MB."));
    QWidget* card = window->widget();
    Stacking stacking;
    ASSERT_TRUE(testsupport::spinUntil([&] { return card->isVisible() && stacking.frameOf(card->winId()); }));

    dialogs::AlertRequest request;
    request.style = dialogs::AlertRequest::Style::warning;
    request.message = "Erase Lighthouse’s data on 3 simulators?";
    request.buttons = {"Erase Data", "Cancel"};
    request.destructive = true;

    testsupport::XTestClient keyboard;
    // The user's side, step by step while the alert runs: each step waits for its condition,
    // and the window order must hold for a while after the card is presented again.
    int step = 0;
    int steady = 0;
    bool openedAbove = false, stayedAbove = false;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        auto* alert = QApplication::activeModalWidget();
        if (alert == nullptr || !alert->isVisible())
            return;
        const bool onTop = stacking.above(alert->winId(), card->winId()) && stacking.hasFocus(alert->winId());
        if (step == 0 && onTop) {
            openedAbove = true;
            window->present(); // the card asks to come to the front again
            step = 1;
        } else if (step == 1) {
            steady = onTop ? steady + 1 : 0;
            if (steady >= 25) {
                stayedAbove = true;
                keyboard.type({keysymReturn});
                step = 2;
            }
        }
    });
    user.start(20);
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, [] {
        if (auto* alert = QApplication::activeModalWidget())
            alert->close();
    });
    giveUp.start(60000);

    dialogs::QtDialogPort port;
    const auto answer = port.runAlert(request);
    EXPECT_TRUE(openedAbove) << "the alert opened under the card or without the keyboard";
    EXPECT_TRUE(stayedAbove) << "presenting the card again covered the alert or took the keyboard";
    EXPECT_EQ(step, 2);
    EXPECT_EQ(answer.button, 1u) << "Return confirmed the erase";
    EXPECT_TRUE(card->isVisible()) << "Return reached the card's Done while the alert was open";
}

TEST(AlertX11, TheReviewSheetOpensAboveTheProgressCardAndTakesTheKeyboard) {
    using namespace cleanerviewtest;
    testsupport::ensureApplication();
    testsupport::TemporaryHome home;
    CleanupHUD hud;
    CleanupHUDWindow* window = cleanertest::showCard(hud, "Cleaning DerivedData");
    ASSERT_NE(window, nullptr);
    hud.update(std::nullopt, CleanupProgress::Phase::success("Freed 94 KB."));
    QWidget* card = window->widget();
    Stacking stacking;
    ASSERT_TRUE(testsupport::spinUntil([&] { return card->isVisible() && stacking.frameOf(card->winId()); }));

    // The last clean's card still shows when the user reviews the next selection.
    StorageCleanerWindow controller;
    controller.show(StorageCleanerModel::Section::category(Kind::derivedData));
    ASSERT_TRUE(testsupport::spinUntil([&] { return controller.model.scanning.empty(); }));
    // A folder name of 250 bytes: the list and the sheet keep their widths.
    auto longNamed = item({"d:long", 94'000});
    longNamed.title = "Shop-" + std::string(245, 'h');
    put(controller.model, Kind::derivedData, {longNamed, item({"d:Shop", 52'000})});
    controller.model.selection = {"d:long"};
    controller.model.notify();
    testsupport::spinFor(500ms);
    savePicture("cleaner-card-and-list");
    controller.presentReview();
    QWidget* sheet = controller.sheet();
    ASSERT_NE(sheet, nullptr);
    auto sheetOnTop = [&] {
        return sheet->isVisible() && stacking.above(sheet->winId(), card->winId()) &&
               stacking.hasFocus(sheet->winId());
    };
    const bool openedAbove = testsupport::holdsFor(sheetOnTop, 300ms);
    savePicture("cleaner-sheet-and-card");
    EXPECT_TRUE(openedAbove) << "the sheet opened under the card or without the keyboard";
    window->present(); // the card asks to come to the front again
    EXPECT_TRUE(testsupport::holdsFor(sheetOnTop, 500ms))
        << "presenting the card again covered the sheet or took the keyboard";

    // Escape reaches the sheet, not the card: the sheet cancels and the card stays.
    testsupport::XTestClient keyboard;
    keyboard.type({keysymEscape});
    EXPECT_TRUE(testsupport::spinUntil([&] { return controller.sheet() == nullptr; }))
        << "the key went elsewhere than the sheet";
    EXPECT_TRUE(card->isVisible());
    EXPECT_EQ(controller.model.selection, std::set<std::string>{"d:long"});
    window->orderOut();
}

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include <QApplication>
#include <QWidget>

#include "app/tracking/ui/DockPresence.h"
#include "platform/dialogs_qt/QtDialogPort.h"
#include "tests/support/ModalWindows.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;
using DockPresence::ActivationPolicy;

namespace {
// Waits until the scheduled update has run, and any that the window events behind it scheduled.
void settle() {
    for (int round = 0; round < 100 && DockPresence::isScheduled(); ++round)
        ASSERT_TRUE(testsupport::drainMainQueue());
    ASSERT_TRUE(testsupport::drainMainQueue());
    ASSERT_FALSE(DockPresence::isScheduled());
}
} // namespace

TEST(DockPresence, FollowsOrdinaryWindowsOnly) {
    testsupport::ensureApplication();
    DockPresence::start();
    settle();
    EXPECT_EQ(DockPresence::activationPolicy(), ActivationPolicy::accessory);

    // Panels and borderless windows never hold the Dock icon.
    QWidget panel(nullptr, Qt::Tool);
    panel.show();
    QWidget borderless(nullptr, Qt::Window | Qt::FramelessWindowHint);
    borderless.show();
    settle();
    EXPECT_EQ(DockPresence::activationPolicy(), ActivationPolicy::accessory);

    QWidget window;
    window.setWindowTitle("Status Bar");
    window.show();
    settle();
    EXPECT_EQ(DockPresence::activationPolicy(), ActivationPolicy::regular);

    // A second window while one is open changes nothing.
    const int changes = DockPresence::policyChanges();
    QWidget second;
    second.show();
    settle();
    EXPECT_EQ(DockPresence::policyChanges(), changes);
    second.close();

    // A minimised window still counts.
    window.showMinimized();
    settle();
    EXPECT_EQ(DockPresence::activationPolicy(), ActivationPolicy::regular);

    window.close();
    settle();
    EXPECT_EQ(DockPresence::activationPolicy(), ActivationPolicy::accessory);
}

TEST(DockPresence, BurstOfEventsGivesOneUpdate) {
    testsupport::ensureApplication();
    DockPresence::start();
    settle();
    const int before = DockPresence::policyChanges();
    QWidget window;
    for (int i = 0; i < 10; ++i)
        DockPresence::scheduleUpdate();
    EXPECT_TRUE(DockPresence::isScheduled());
    window.show();
    window.hide();
    window.show();
    settle();
    EXPECT_FALSE(DockPresence::isScheduled());
    EXPECT_EQ(DockPresence::policyChanges(), before + 1);
    EXPECT_EQ(DockPresence::activationPolicy(), ActivationPolicy::regular);
}

// The questions of the dialog port are panels: shown with no other window open, each leaves the
// application in the menu bar alone.
TEST(DockPresence, QuestionsNeverHoldTheDockIcon) {
    // The file chooser keeps its state in Qt's own settings, in the home folder.
    testsupport::TemporaryHome home;
    testsupport::ensureApplication();
    DockPresence::start();
    settle();
    ASSERT_EQ(DockPresence::activationPolicy(), ActivationPolicy::accessory);
    dialogs::QtDialogPort port;
    QWidget owner;
    owner.setWindowTitle("Storage");
    struct Case {
        const char* name;
        std::function<void()> ask;
    };
    const Case cases[] = {
        {"alert",
         [&] {
             port.runAlert({.message = "Delete the app's data?", .buttons = {"Delete", "Cancel"}});
         }},
        {"file chooser", [&] { port.runOpenPanel({.message = "Choose photos"}); }},
        {"prompt", [&] { port.runTextPrompt({.title = "Rename", .message = "Name:"}); }},
        {"sheet",
         [&] {
             // Modal to the window it belongs to, as the storage cleaner's review sheet is.
             QWidget sheet(&owner, Qt::Dialog);
             sheet.setWindowModality(Qt::WindowModal);
             sheet.show();
             testsupport::spinUntil([&] { return !sheet.isVisible(); }, 60s);
         }},
    };
    for (const auto& c : cases) {
        std::optional<ActivationPolicy> seen;
        const bool answered = testsupport::answerModal(c.ask, [&](QWidget* question) {
            // Once the update that the question's showing queued has run.
            if (!question->isVisible() || DockPresence::isScheduled())
                return false;
            seen = DockPresence::activationPolicy();
            question->close();
            return true;
        });
        EXPECT_TRUE(answered) << c.name;
        EXPECT_EQ(seen, ActivationPolicy::accessory) << c.name;
        settle();
    }
}

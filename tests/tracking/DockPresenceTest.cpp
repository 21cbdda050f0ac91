#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include "app/tracking/ui/DockPresence.h"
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

/*
 * Checks the arithmetic and translation tables of the window layer, and how the layer answers when
 * there is no display. The frame and key tests call plain functions with tables of expected
 * values. The last test makes a server while DISPLAY is unset and asks it one question of each
 * kind.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/windows/WindowServer.h"
#include "tests/support/TestSupport.h"

using platform::ScreenRect;

namespace {

// One frame in both coordinate systems. The flip is screen height minus y minus the frame's own
// height, so 900 - 0 - 300 puts the first window at y 600, and the same sum leads back.
struct FlipRow {
    const char* name;
    ScreenRect topLeft;
    double screenHeight;
    ScreenRect bottomLeft;
};

TEST(WindowServerTest, FlipsFramesBetweenTopLeftAndBottomLeftOrigins) {
    const FlipRow rows[] = {
        {"window at the top left", {0, 0, 400, 300}, 900, {0, 600, 400, 300}},
        {"window at the bottom edge", {100, 700, 400, 200}, 900, {100, 0, 400, 200}},
        {"window below the screen", {10, 850, 100, 100}, 900, {10, -50, 100, 100}},
        {"window on a second screen above", {50, -300, 200, 200}, 900, {50, 1000, 200, 200}},
        {"fractional points", {1.5, 2.25, 10.5, 20.75}, 800, {1.5, 777, 10.5, 20.75}},
        {"no screen", {20, 30, 40, 50}, 0, {20, -80, 40, 50}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(platform::bottomLeftFrame(row.topLeft, row.screenHeight), row.bottomLeft);
        EXPECT_EQ(platform::topLeftFrame(row.bottomLeft, row.screenHeight), row.topLeft);
    }
}

TEST(WindowServerTest, TranslatesCarbonKeysAndModifiers) {
    // The host-window shortcuts' keys and ⌃⌥⌘R.
    const std::pair<std::uint32_t, char> letters[] = {{45, 'n'}, {1, 's'}, {8, 'c'}, {9, 'v'}, {15, 'r'},
                                                      {35, 'p'}, {2, 'd'}, {6, 'z'}, {0, 'a'}, {46, 'm'}};
    // An X keysym for a basic Latin letter equals its character code, so code 45 must give the
    // value of a lower-case 'n'.
    for (const auto& [code, letter] : letters)
        EXPECT_EQ(platform::keysymForCarbonKeyCode(code), static_cast<std::uint32_t>(letter)) << code;
    EXPECT_EQ(platform::keysymForCarbonKeyCode(36), 0xff0du) << "Return";
    EXPECT_EQ(platform::keysymForCarbonKeyCode(126), 0xff52u) << "Up";
    EXPECT_EQ(platform::keysymForCarbonKeyCode(10), 0u) << "outside the ANSI table";

    using namespace platform::KeyModifier;
    // The mask adds up control 0x1000, option 0x0800 and command 0x0100; the two-key masks below
    // tell the three bits apart.
    EXPECT_EQ(platform::modifiersForCarbonMask(0x1900), control | option | command);
    EXPECT_EQ(platform::modifiersForCarbonMask(0x1800), control | option);
    EXPECT_EQ(platform::modifiersForCarbonMask(0x1100), control | command);
    EXPECT_EQ(platform::modifiersForCarbonMask(0x0200), shift);
    // A bit that stands for none of the four modifiers is dropped.
    EXPECT_EQ(platform::modifiersForCarbonMask(0x0001), 0u);
}

TEST(WindowServerTest, WithoutADisplayTheLayerDoesNothing) {
    testsupport::ensureApplication();
    // DISPLAY is unset only while the lambda runs, so the answers below rest on what was decided
    // when the server was made.
    const auto server = [] {
        const testsupport::ScopedVariable display("DISPLAY", std::nullopt);
        return platform::makeWindowServer();
    }();
    EXPECT_EQ(server->frontmostApplication(), std::nullopt);
    EXPECT_TRUE(server->onScreenWindows().empty());
    EXPECT_TRUE(server->isProcessTrusted());
    EXPECT_EQ(server->registerHotKey(1, {'r', 0}), platform::HotKeyStatus::unavailable);
}

} // namespace

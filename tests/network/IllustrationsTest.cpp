// The illustrations' timing at chosen times: easing, keyframe tracks, the pointer's clicks, the
// looping clock and the three looping scenes' values.

#include <cmath>
#include <gtest/gtest.h>

#include "app/network/Illustrations.h"

using namespace illustration;

TEST(IllustrationsTest, EasingKeyframesAndThePointer) {
    EXPECT_EQ(smoothstep(-1), 0);
    EXPECT_EQ(smoothstep(0.5), 0.5);
    EXPECT_EQ(smoothstep(2), 1);
    EXPECT_EQ(ramp(5, 3, 3), 1); // a zero-length span jumps to its end
    EXPECT_EQ(ramp(2.9, 3, 3), 0);
    EXPECT_EQ(popIn(0, 0, 1), 0);
    EXPECT_EQ(popIn(1, 0, 1), 1);
    EXPECT_GT(popIn(0.58, 0, 1), 1.09); // overshoots before settling

    const Keys keys{{1, {0, 0}}, {2, {10, 20}}, {2, {50, 50}}, {3, {50, 50}}};
    EXPECT_EQ(keyframeValue({}, 1), (Point{0, 0}));
    EXPECT_EQ(keyframeValue(keys, 0), (Point{0, 0}));
    EXPECT_EQ(keyframeValue(keys, 1.5), (Point{5, 10}));
    EXPECT_EQ(keyframeValue(keys, 2), (Point{10, 20}));   // exactly at a key: that key
    EXPECT_EQ(keyframeValue(keys, 2.5), (Point{50, 50})); // same time twice: a jump, then a hold
    EXPECT_EQ(keyframeValue(keys, 9), (Point{50, 50}));

    struct Row {
        double t;
        bool pressed;
        std::optional<double> ripple;
    };
    for (const auto& row :
         std::vector<Row>{{1.0, true, std::nullopt}, // the click itself: no ripple yet
                          {1.1, true, smoothstep(0.1 / 0.45)},
                          {1.2, false, smoothstep(0.2 / 0.45)},
                          {1.45, false, smoothstep(0.15 / 0.45)}, // the first is over: the second shows
                          {1.8, false, std::nullopt},
                          {1.35, true, smoothstep(0.35 / 0.45)}}) {
        const auto state = pointerState({1.0, 1.3}, row.t);
        EXPECT_EQ(state.pressed, row.pressed) << row.t;
        ASSERT_EQ(state.ripple.has_value(), row.ripple.has_value()) << row.t;
        if (row.ripple)
            EXPECT_NEAR(*state.ripple, *row.ripple, 1e-12) << row.t; // the first click's ripple wins
    }
    EXPECT_EQ(loopTime(30, 13.2, 10.3, true), 10.3);
    EXPECT_NEAR(loopTime(30, 13.2, 10.3, false), 3.6, 1e-9);
}

TEST(IllustrationsTest, TheIntroShowsEachProfileAndItsLoadingSpeed) {
    const IntroScene scene;
    EXPECT_NEAR(scene.duration(), 13.2, 1e-9);
    std::vector<std::string> shown;
    for (int i = 0; i < 7; ++i)
        shown.push_back(scene.profiles[scene.frame(i * 2.2 + 0.1).profileIndex].id);
    EXPECT_EQ(shown, (std::vector<std::string>{"wifi", "5g", "lte", "3g", "edge", "very-slow", "wifi"}));
    const auto still = scene.frame(scene.stillFrame());
    EXPECT_EQ(scene.profiles[still.profileIndex].id, "edge");
    EXPECT_NEAR(still.loadProgress, 1.5 / 2.2 * 0.3, 1e-9);
    EXPECT_EQ(still.imageOpacity, 1);
    EXPECT_EQ(still.lineOpacities[0], 0);
    const auto wifi = scene.frame(0.74);
    EXPECT_EQ(wifi.loadProgress, 1);
    EXPECT_EQ(wifi.lineOpacities[3], 1);
    EXPECT_EQ(IntroScene::speedFactor("off"), 0.12);
    EXPECT_NEAR(still.macBarScales[1], 0.85 + 0.15 * std::sin(1 + 3 * 10.3), 1e-12);
}

TEST(IllustrationsTest, TheSettingsAndProxySceneAtTheirMoments) {
    const SettingsScene settings;
    const auto still = settings.frame(SettingsScene::stillFrame);
    EXPECT_EQ(still.alertOut, 1);
    EXPECT_EQ(still.windowIn, 1);
    EXPECT_EQ(still.scroll, 1);
    EXPECT_FALSE(still.scrolling);
    EXPECT_EQ(still.highlight, 1);
    EXPECT_EQ(still.toggle, 1);
    EXPECT_EQ(still.pointerOpacity, 1);
    EXPECT_EQ(still.pointer, settings.toggle);
    const auto start = settings.frame(0);
    EXPECT_EQ(start.windowIn + start.alertIn + start.pointerOpacity, 0);
    EXPECT_EQ(start.pointer, settings.rest);
    EXPECT_FALSE(settings.frame(1.8).settingsPressed);
    EXPECT_TRUE(settings.frame(1.85).settingsPressed);
    EXPECT_FALSE(settings.frame(1.95).settingsPressed);
    EXPECT_FALSE(settings.frame(9.7).donePressed); // S = 6.7 exactly
    EXPECT_TRUE(settings.frame(9.75).donePressed);
    EXPECT_EQ(settings.frame(12.99).windowIn, 1);

    const ProxyAlertScene proxy;
    const auto at = proxy.frame(ProxyAlertScene::stillFrame);
    EXPECT_EQ(at.alertIn, 1);
    EXPECT_EQ(at.alertOut, 0);
    EXPECT_FALSE(at.allowPressed);
    EXPECT_EQ(at.pointer, proxy.allowButton);
    EXPECT_EQ(at.badgeIn * (1 - at.badgeOut), 0);
    EXPECT_FALSE(proxy.frame(2.3).allowPressed);
    EXPECT_TRUE(proxy.frame(2.4).allowPressed);
    EXPECT_FALSE(proxy.frame(2.5).allowPressed);
}

TEST(IllustrationsTest, SpringsPageSlidesAndTheScrollIndicator) {
    EXPECT_EQ(spring(-0.1, 0.5, 0.85), 0);
    EXPECT_EQ(spring(0, 0.5, 0.85), 0);
    double peak = 0;
    for (double t = 0; t < 3; t += 0.01)
        peak = std::max(peak, spring(t, 0.6, 0.6));
    EXPECT_GT(peak, 1.05); // an underdamped spring overshoots…
    EXPECT_NEAR(spring(3, 0.6, 0.6), 1, 1e-3);
    for (double t = 0; t < 3; t += 0.01)
        EXPECT_LE(spring(t, 0.4, 1.0), 1); // …a critically damped one never does

    // A page change: the new page comes from the trailing edge, the old one leaves to the leading
    // edge, fading as they go; then both rest.
    const auto first = pageSlide(0);
    EXPECT_EQ(first.newOffset, 1);
    EXPECT_EQ(first.newOpacity, 0);
    EXPECT_EQ(first.oldOffset, 0);
    EXPECT_EQ(first.oldOpacity, 1);
    const auto mid = pageSlide(0.15);
    EXPECT_GT(mid.newOffset, 0.1);
    EXPECT_LT(mid.newOffset, 0.9);
    EXPECT_NEAR(mid.oldOffset, mid.newOffset - 1, 1e-12);
    EXPECT_FALSE(mid.finished);
    EXPECT_TRUE(pageSlide(1.2).finished);

    // The scroll indicator eases in over 0.3 s as each scroll starts and out as it ends.
    const SettingsScene scene;
    struct Row {
        double T, opacity;
    };
    for (const auto& row : std::vector<Row>{{3.95, 0},
                                            {4.1, easeOut(0.5)},
                                            {4.5, 1},
                                            {5.45, 1 - easeOut(0.5)},
                                            {SettingsScene::stillFrame, 0},
                                            {11.7, easeOut(0.5)},
                                            {12.9, 0}})
        EXPECT_NEAR(scene.frame(row.T).scrollIndicator, row.opacity, 1e-9) << row.T;
}

TEST(IllustrationsTest, TheDoneMarkOverTime) {
    struct Row {
        bool verified;
        double sinceVerified;
        bool reduceMotion;
        double discScale, checkTrim;
        std::size_t rings;
    };
    const double drawnAt = spring(0.5 - 0.15, 0.6, 0.6);
    for (const auto& row : std::vector<Row>{
             {false, 5, false, 1, 0, 0},    // grey and whole, no mark
             {false, 5, true, 1, 0, 0},     // whatever Reduce Motion says
             {true, 0.1, false, 0.6, 0, 2}, // green at 0.6, rings at once
             {true, 0.5, false, 0.6 + 0.4 * drawnAt, std::min(drawnAt, 1.0), 2}, // springing, overshooting
             {true, 0, true, 1, 1, 2},                                           // reduced: complete at once
         }) {
        const auto f = doneFrame(row.verified, row.sinceVerified, 0, row.reduceMotion);
        EXPECT_NEAR(f.discScale, row.discScale, 1e-9) << row.sinceVerified;
        EXPECT_NEAR(f.checkTrim, row.checkTrim, 1e-9) << row.sinceVerified;
        EXPECT_EQ(f.rings.size(), row.rings) << row.sinceVerified;
    }
    // The rings ripple out every 2.4 s, half a period apart; reduced, they stand at t = 3.0.
    const auto rings = doneFrame(true, 0.6, 0, false).rings;
    EXPECT_NEAR(rings[0].diameter, 84 + 70 * ramp(0.6, 0, 2.4), 1e-9);
    EXPECT_NEAR(rings[1].diameter, 84 + 70 * ramp(1.8, 0, 2.4), 1e-9);
    EXPECT_NEAR(rings[0].opacity, 0.35 * (1 - ramp(0.6, 0, 2.4)), 1e-9);
    const auto still = doneFrame(true, 7.7, 0, true).rings;
    EXPECT_NEAR(still[0].diameter, 84 + 70 * ramp(3.0 - 2.4, 0, 2.4), 1e-9);
    // The hourglass turns while the setup is not confirmed.
    EXPECT_NE(doneFrame(false, 0, 0.3, true).hourglassAngle, doneFrame(false, 0, 0, true).hourglassAngle);
}

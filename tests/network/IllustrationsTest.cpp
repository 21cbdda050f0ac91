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

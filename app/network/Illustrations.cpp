/*
 * Turns a time in seconds into the positions, opacities and flags of one animation frame. Nothing
 * is kept between calls, so frames can be computed in any order. progress and clamp01 feed the
 * easing functions, and the scenes' frame functions combine those over fixed time windows. A
 * product such as ramp(...) * (1 - ramp(...)) makes a value rise in one window and fall in a later
 * one.
 */
#include "app/network/Illustrations.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace illustration {

namespace {
constexpr double epsilon = std::numeric_limits<double>::epsilon();

// The result is not clamped; callers do that. A zero or negative span becomes epsilon, which
// avoids a division by zero and makes a step: with a = b = 2, t = 2 gives 0 and t = 2.1 a huge
// value that clamps to 1.
double progress(double t, double a, double b) {
    const double span = b - a;
    return (t - a) / (span <= epsilon ? epsilon : span);
}
double clamp01(double u) {
    return u <= 0 ? 0 : (u > 1 ? 1 : u);
}
} // namespace

double smoothstep(double u) {
    const double s = clamp01(u);
    return s * s * (3 - 2 * s);
}

double ramp(double t, double a, double b) {
    return smoothstep(progress(t, a, b));
}

double popIn(double t, double a, double b) {
    const double x = clamp01(progress(t, a, b));
    if (x == 0 || x == 1)
        return x; // exactly, so a scaled or faded piece is fully gone or fully there
    // y runs from -1 to 0. The curve peaks at y ≈ -0.42, about 58 % of the way, at roughly 1.10,
    // then falls back to 1.
    const double y = x - 1;
    return 1 + 2.7 * y * y * y + 1.7 * y * y;
}

Point keyframeValue(const Keys& keys, double t) {
    if (keys.empty())
        return {};
    if (t <= keys.front().first)
        return keys.front().second;
    // Keys must be in ascending time. The return above ensures t is past the first key, so the key
    // found here has a predecessor. Two neighbouring keys with the same point make a pause.
    for (std::size_t i = 1; i < keys.size(); ++i) {
        if (keys[i].first < t)
            continue;
        const auto& [t0, p0] = keys[i - 1];
        const auto& [t1, p1] = keys[i];
        // For keys (0.9, {330, 240}) and (2.0, {252, 196}), t = 1.45 is halfway, s is 0.5 and the
        // point is {291, 218}.
        const double s = smoothstep(progress(t, t0, t1));
        return {p0.x + (p1.x - p0.x) * s, p0.y + (p1.y - p0.y) * s};
    }
    return keys.back().second;
}

double spring(double t, double response, double damping) {
    if (t <= 0)
        return 0;
    const double omega = 2 * std::numbers::pi / response;
    // Damping of 1 or more takes the critically damped form, which also keeps the root below real
    // and omegaD above zero.
    if (damping >= 1)
        return 1 - std::exp(-omega * t) * (1 + omega * t);
    const double decay = damping * omega;
    const double omegaD = omega * std::sqrt(1 - damping * damping);
    return 1 - std::exp(-decay * t) * (std::cos(omegaD * t) + decay / omegaD * std::sin(omegaD * t));
}

double easeOut(double u) {
    const double x = clamp01(u);
    return 1 - (1 - x) * (1 - x);
}

double loopTime(double elapsed, double duration, double stillFrame, bool reduceMotion) {
    if (reduceMotion)
        return stillFrame;
    return std::fmod(elapsed, duration);
}

// A click at 2.3 shows as pressed until 2.45 and ripples until 2.75, with a ripple of 0.5 at
// 2.525.
PointerState pointerState(const std::vector<double>& clicks, double t) {
    PointerState state;
    for (double c : clicks)
        if (c <= t && t < c + 0.15)
            state.pressed = true;
    for (double c : clicks) {
        const double r = smoothstep((t - c) / 0.45);
        // Strict bounds skip clicks that haven't begun (0) and those whose ripple is over (1), so
        // the first one still rippling wins.
        if (r > 0 && r < 1) {
            state.ripple = r;
            break;
        }
    }
    return state;
}

int spinnerLead(double t, int spokes) {
    // One turn a second, a spoke at a time.
    const double turns = t - std::floor(t);
    // With 8 spokes, t = 3.3 gives 0.3 * 8 = 2.4, so spoke 2. The modulo keeps the index in range
    // if the fraction rounds up to 1.
    return static_cast<int>(std::floor(turns * spokes)) % spokes;
}

double pulseOpacity(double t) {
    // Fades to 0.35 and back every 1.6 s.
    return 0.35 + 0.65 * (0.5 + 0.5 * std::cos(2 * std::numbers::pi * t / 1.6));
}

double hourglassAngle(double t) {
    // An eased half turn every 1.2 s.
    const double u = t / 1.2;
    // The turn takes the first 60 % of each cycle (0.72 s) and rests for the remainder: 90° at
    // 0.36 s, 180° from 0.72 s to 1.2 s. The angle keeps growing instead of wrapping, so it never
    // turns back.
    return 180 * (std::floor(u) + smoothstep((u - std::floor(u)) / 0.6));
}

PageSlide pageSlide(double elapsed) {
    PageSlide slide;
    const double p = spring(elapsed, 0.5, 0.85);
    slide.finished = elapsed >= 1.2; // the spring has settled to within a pixel by then
    if (slide.finished)
        return slide;
    // The two offsets always differ by 1, so the pages stay edge to edge even while the spring
    // overshoots. The opacities are clamped because p can pass 1.
    slide.newOffset = 1 - p;
    slide.newOpacity = std::clamp(p, 0.0, 1.0);
    slide.oldOffset = -p;
    slide.oldOpacity = std::clamp(1 - p, 0.0, 1.0);
    return slide;
}

// ---- Intro

IntroScene::IntroScene() {
    // This order is the order of the loop. Each id must resolve to a profile, as the result is
    // dereferenced directly.
    for (const char* id : {"wifi", "5g", "lte", "3g", "edge", "very-slow"})
        profiles.push_back(*netplan::NetworkProfile::profile(id));
}

double IntroScene::speedFactor(const std::string& id) {
    if (id == "wifi" || id == "5g")
        return 3;
    if (id == "lte")
        return 1.4;
    if (id == "3g")
        return 0.6;
    if (id == "edge")
        return 0.3;
    return 0.12;
}

IntroFrame IntroScene::frame(double t) const {
    IntroFrame frame;
    frame.profileIndex = static_cast<std::size_t>(std::floor(t / segment)) % profiles.size();
    const double local = std::fmod(t, segment);
    // Adding the size first keeps the unsigned index from wrapping below zero: index 0 gives the
    // last profile.
    frame.previousIndex = (frame.profileIndex + profiles.size() - 1) % profiles.size();
    frame.sinceTurn = local;
    frame.loadProgress = std::min(local / segment * speedFactor(profiles[frame.profileIndex].id), 1.0);
    const double p = frame.loadProgress;
    // The image fades in between 0.1 and 0.2 of the load, and the lines start at 0.3, 0.45, 0.6
    // and 0.75. A profile that reaches only 0.6 therefore shows two lines.
    frame.imageOpacity = smoothstep((p - 0.1) / 0.1);
    for (int k = 0; k < 4; ++k)
        frame.lineOpacities.push_back(smoothstep((p - (0.3 + 0.15 * k)) / 0.1));
    for (int k = 0; k < 3; ++k)
        frame.macBarScales.push_back(0.85 + 0.15 * std::sin(k + 3 * t));
    return frame;
}

// ---- Settings

SettingsFrame SettingsScene::frame(double T) const {
    SettingsFrame f;
    // S counts from the end of the dialog part. It is negative before that, which the ramps clamp
    // to 0.
    const double S = T - dialogDuration;
    f.alertIn = popIn(T, 0.2, 0.6);
    f.alertOut = ramp(T, 1.9, 2.2);
    f.settingsPressed = 1.8 < T && T < 1.95;
    f.windowIn = ramp(T, 2.1, 2.7);
    f.scroll = ramp(S, 1.0, 2.2) * (1 - ramp(S, 8.6, 9.5));
    f.scrolling = (0.95 < S && S < 2.3) || (8.55 < S && S < 9.55);
    f.highlight = ramp(S, 2.2, 2.5) * (1 - ramp(S, 8.4, 8.7));
    f.sheetIn = popIn(S, 3.4, 3.8);
    f.sheetShown = f.sheetIn * (1 - ramp(S, 6.9, 7.2));
    f.toggle = ramp(S, 4.8, 5.0);
    f.donePressed = 6.7 < S && S < 6.85;
    f.pointerOpacity = ramp(T, 0.5, 0.8) * (1 - ramp(T, 12.6, 12.9));
    // The indicator eases in over 0.3 s when a scroll starts and out when it ends.
    for (auto [from, to] : {std::pair{0.95, 2.3}, std::pair{8.55, 9.55}}) {
        if (S > from && S < to)
            f.scrollIndicator = easeOut((S - from) / 0.3);
        else if (S >= to)
            f.scrollIndicator = std::max(f.scrollIndicator, 1 - easeOut((S - to) / 0.3));
    }
    const Keys keys{{0.4, rest},
                    {1.4, openSettingsButton},
                    {2.3, openSettingsButton},
                    {3.9, scrollSpot},
                    {5.3, scrollSpot},
                    {6.2, infoButton},
                    {6.8, infoButton},
                    {7.7, toggle},
                    {8.8, toggle},
                    {9.5, doneButton},
                    {10.4, doneButton},
                    {11.4, scrollSpot},
                    {12.4, scrollSpot},
                    {12.9, rest}};
    f.pointer = keyframeValue(keys, T);
    // Clicks are in T and must match the S windows above, 3 s apart: 6.4 is S = 3.4, when the
    // sheet comes in, 7.8 is S = 4.8, when the toggle moves, and 9.7 is S = 6.7, when the done
    // button is pressed.
    f.pointerLook = pointerState({1.8, 6.4, 7.8, 9.7}, T);
    return f;
}

// ---- Proxy alert

ProxyAlertFrame ProxyAlertScene::frame(double t) const {
    ProxyAlertFrame f;
    f.alertIn = popIn(t, 0.3, 0.75);
    f.alertOut = ramp(t, 2.55, 2.85);
    f.allowPressed = 2.3 < t && t < 2.5;
    f.badgeIn = popIn(t, 2.9, 3.3);
    f.badgeOut = ramp(t, 5.4, 5.8);
    f.pointerOpacity = ramp(t, 0.6, 0.9) * (1 - ramp(t, 3.8, 4.1));
    // The pointer rests on the button from 2.0 to 2.8, which must include the click at 2.3.
    f.pointer = keyframeValue({{0.9, rest}, {2.0, allowButton}, {2.8, allowButton}, {3.8, rest}}, t);
    f.pointerLook = pointerState({2.3}, t);
    return f;
}

// ---- Finished mark

DoneFrame doneFrame(bool verified, double sinceVerified, double sinceShown, bool reduceMotion) {
    DoneFrame f;
    f.verified = verified;
    if (!verified) {
        f.hourglassAngle = hourglassAngle(sinceShown);
        return f;
    }
    // The spring gives 0 for the first 0.15 s, so the disc waits at 0.6 scale. Its scale may
    // overshoot as a bounce, but the check mark's trim is clamped.
    const double drawn = reduceMotion ? 1 : spring(sinceVerified - 0.15, 0.6, 0.6);
    f.discScale = 0.6 + 0.4 * drawn;
    f.checkTrim = std::clamp(drawn, 0.0, 1.0);
    const double t = loopTime(sinceVerified, ringsDuration, ringsStillFrame, reduceMotion);
    // The second ring runs half a loop ahead. At t = 1.2 the first is halfway, with diameter 119
    // and opacity 0.175, while the second restarts at 84 and 0.35.
    for (int i = 0; i < 2; ++i) {
        const double c = ramp(std::fmod(t + 1.2 * i, ringsDuration), 0, ringsDuration);
        f.rings.push_back({84 + 70 * c, 0.35 * (1 - c)});
    }
    return f;
}

} // namespace illustration

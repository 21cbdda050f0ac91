#pragma once

// The timing of the setup guide's illustrations: pure functions of a scene time (seconds) that
// the drawing code in network_ui turns into pictures. Points are in a scene's own 400 × 250 point
// space, origin top-left, unless a scene says otherwise.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "netplan/NetworkProfile.h"

namespace illustration {

struct Point {
    double x = 0, y = 0;
    bool operator==(const Point&) const = default;
};
using Keys = std::vector<std::pair<double, Point>>;

// Smoothstep of a progress clamped to [0, 1].
double smoothstep(double u);
// Progress of t through [a, b] with smoothstep; a span not longer than machine epsilon jumps.
double ramp(double t, double a, double b);
// Like ramp, but overshoots about 10 % shortly before b and settles at 1.
double popIn(double t, double a, double b);
// The smooth path through timed keys; before the first key its point, after the last the last.
Point keyframeValue(const Keys& keys, double t);

// The position of a spring that leaves 0 for 1 at t = 0 (SwiftUI's response/damping-fraction
// form, unit mass): 0 before it starts, overshooting a little when damping < 1, settling at 1.
double spring(double t, double response, double damping);
// An ease-out of a progress clamped to [0, 1].
double easeOut(double u);

// The scene time a looping clock shows: the still frame under reduced motion, else the elapsed
// time modulo the loop.
double loopTime(double elapsed, double duration, double stillFrame, bool reduceMotion);

// The pointer at scene time t with its clicks.
struct PointerState {
    bool pressed = false;         // drawn at 0.85 scale
    std::optional<double> ripple; // 0 < r < 1 of the first click whose ripple shows
    double rippleDiameter() const { return ripple ? 6 + 34 * *ripple : 0; }
};
PointerState pointerState(const std::vector<double>& clicks, double t);

// The pieces of the guide that keep moving however long they show: the spinning progress
// indicator (the spoke that leads, of `spokes`), the pulse of a status item (an opacity) and the
// turning hourglass (degrees), each a function of the seconds since it came on screen.
int spinnerLead(double t, int spokes);
double pulseOpacity(double t);
double hourglassAngle(double t);

// A page change of the guide: the new page slides in from the trailing edge while fading in, the
// old one slides out towards the leading edge while fading out, on the guide's spring.
struct PageSlide {
    double oldOffset = 0, oldOpacity = 0; // offsets as fractions of the page area's width
    double newOffset = 0, newOpacity = 1;
    bool finished = true;
};
PageSlide pageSlide(double elapsed);

// ---- The intro scene: a phone loading at one profile after another, a Mac at full speed.
struct IntroFrame {
    std::size_t profileIndex = 0;
    std::size_t previousIndex = 0; // the profile whose turn came before, in loop order
    double sinceTurn = 0;          // seconds since the current profile's turn began
    double loadProgress = 0;       // 0…1
    double imageOpacity = 0;
    std::vector<double> lineOpacities; // four text lines
    std::vector<double> macBarScales;  // three bars
};
struct IntroScene {
    std::vector<netplan::NetworkProfile> profiles; // wifi, 5g, lte, 3g, edge, very-slow
    double segment = 2.2;
    IntroScene();
    double duration() const { return segment * static_cast<double>(profiles.size()); }
    double stillFrame() const { return 4 * segment + 1.5; }
    IntroFrame frame(double t) const;
    static double speedFactor(const std::string& profileID);
};

// ---- The System Settings scene (13 s loop, still frame 8.6 s).
struct SettingsFrame {
    double alertIn = 0, alertOut = 0, windowIn = 0, scroll = 0, highlight = 0, sheetIn = 0, sheetShown = 0,
           toggle = 0, pointerOpacity = 0;
    double scrollIndicator = 0; // the indicator's opacity, easing out over 0.3 s at each change
    bool settingsPressed = false, donePressed = false, scrolling = false;
    Point pointer;
    PointerState pointerLook;
};
struct SettingsScene {
    Point infoButton{373, 170}, toggle{345, 123}, doneButton{340, 161}, scrollSpot{290, 175}, rest{300, 238};
    double scrollDistance = 175;
    Point openSettingsButton{200, 196};
    double dialogDuration = 3.0;
    static constexpr double duration = 13.0;
    static constexpr double stillFrame = 8.6;
    SettingsFrame frame(double T) const;
};

// ---- The proxy alert scene (6.5 s loop, still frame 2.2 s).
struct ProxyAlertFrame {
    double alertIn = 0, alertOut = 0, badgeIn = 0, badgeOut = 0, pointerOpacity = 0;
    bool allowPressed = false;
    Point pointer;
    PointerState pointerLook;
};
struct ProxyAlertScene {
    Point allowButton{252, 196}, rest{330, 240};
    static constexpr double duration = 6.5;
    static constexpr double stillFrame = 2.2;
    ProxyAlertFrame frame(double t) const;
};

// ---- The finished mark: a grey disc with a turning hourglass until the setup is confirmed, then a
// green disc that springs to full size while its check mark draws itself, and two rings rippling out.
struct DoneFrame {
    bool verified = false;
    double discScale = 1;
    double checkTrim = 0;      // how much of the check mark's stroke is drawn, 0…1
    double hourglassAngle = 0; // degrees; only while not verified
    struct Ring {
        double diameter, opacity;
    };
    std::vector<Ring> rings;
};
// `sinceVerified`: seconds since the mark was shown verified or saw `verified` turn true;
// `sinceShown`: seconds since it was shown (the hourglass turns on it).
DoneFrame doneFrame(bool verified, double sinceVerified, double sinceShown, bool reduceMotion);
constexpr double ringsDuration = 2.4, ringsStillFrame = 3.0;

} // namespace illustration

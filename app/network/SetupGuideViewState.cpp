/*
 * Derives everything the guide's window displays from the guide's present state. build() fills the
 * step indicator, then the page for the current phase, then the bottom bar, and asks the guide's
 * own rules what is confirmed, reachable or clickable. The result is a snapshot that doesn't
 * follow the guide, so it has to be built again after a change. dump() writes the same snapshot as
 * text.
 */
#include "app/network/SetupGuideViewState.h"

#include <sstream>

using Phase = SetupGuide::Phase;
using Mode = SetupGuide::Mode;

namespace {

// Used on the finished page when the profile's id is "unlimited"; other profiles get the speed
// text.
constexpr const char* blockedHostsMessage =
    "Manage blocked hosts any time from the menu bar. Removing them or quitting the app turns blocking off.";
constexpr const char* speedMessage = "Change the speed any time from the menu bar. Choosing No Limit or "
                                     "quitting the app turns the limiter off.";

// Picks one of three looks. Confirmation is tested first, so an approval already given shows as
// verified even in the tour or after a failed change.
SetupGuideViewState::Status statusLine(const SetupGuide& guide, Phase step, const char* verified,
                                       const char* waiting, bool settingsButton) {
    SetupGuideViewState::Status status;
    const bool confirmed = guide.isConfirmed(step);
    if (confirmed) {
        status.look = SetupGuideViewState::Status::Look::verified;
        status.symbol = "checkmark.circle.fill";
        status.text = verified;
    } else if (guide.mode.get() == Mode::tour || guide.error.get()) {
        // After a failed change nothing waits on the user any more (the question it asked is gone),
        // so no spinner says otherwise beside the warning.
        status.look = SetupGuideViewState::Status::Look::notYet;
        status.symbol = "circle.dashed";
        status.text = "Not allowed yet";
    } else {
        // The symbol stays empty here, which stands for the spinner; dump() prints it as such.
        status.look = SetupGuideViewState::Status::Look::waiting;
        status.text = waiting;
    }
    // Once the step is confirmed there is nothing left to do in System Settings, so the button
    // goes.
    status.showsSettingsButton = settingsButton && !confirmed;
    return status;
}

} // namespace

SetupGuideViewState SetupGuideViewState::build(const SetupGuide& guide) {
    SetupGuideViewState state;
    state.phase = guide.phase.get();
    const auto mode = guide.mode.get();
    // Intro has no entry in the indicator, so no step is current while it shows.
    for (auto [phase, title] : {std::pair{Phase::approveExtension, "Extension"},
                                std::pair{Phase::allowProxy, "Proxy"}, std::pair{Phase::done, "Done"}}) {
        Step step{phase, title};
        step.current = phase == state.phase;
        step.confirmed = guide.isConfirmed(phase);
        // Confirmed outranks current: a page the user returns to after approval keeps its check
        // mark, and only the `current` flag sets it apart.
        step.symbol = step.confirmed ? "checkmark.circle.fill"
                      : step.current ? "circle.inset.filled"
                                     : "circle";
        // The same test that goTo() applies, so an enabled step is one the guide will really open.
        step.enabled = guide.canEnter(phase);
        state.steps.push_back(step);
    }
    switch (state.phase) {
    case Phase::intro:
        state.title = "Control your simulators’ network, not your Mac’s";
        state.message =
            "Marrowind routes only simulator traffic through its network extension, to slow it down or "
            "block hosts. macOS asks for two quick approvals the first time.";
        state.rows = {{1, "puzzlepiece.extension", "Allow the network extension in System Settings"},
                      {2, "network.badge.shield.half.filled", "Allow the proxy configuration"}};
        break;
    case Phase::approveExtension:
        state.title = "Allow the network extension";
        state.message =
            "macOS asks to use a new network extension: click Open System Settings. In Login Items, "
            "scroll down to Extensions (By App), click ⓘ next to Marrowind, turn on Network Extension, "
            "and click Done. macOS may ask for your password or Touch ID.";
        // This approval is given in System Settings, so the line may offer the button that opens
        // it. The proxy page passes false because its question is answered by clicking Allow.
        state.status = statusLine(guide, Phase::approveExtension, "Extension allowed",
                                  "Waiting for you to allow it in System Settings…", true);
        break;
    case Phase::allowProxy:
        state.title = "Allow the proxy configuration";
        state.message =
            "macOS asks whether Marrowind may add a proxy configuration. Click Allow. Only simulator "
            "traffic is slowed down. Everything else passes through untouched.";
        state.status = statusLine(guide, Phase::allowProxy, "Proxy configuration allowed",
                                  "Waiting for you to click Allow…", false);
        break;
    case Phase::done: {
        // Live, this includes a running proxy; in the tour it means the two approvals alone. The
        // titles below depend on that difference.
        const bool confirmed = guide.isConfirmed(Phase::done);
        const auto& profile = guide.profile.get();
        const bool hostOnly = profile.id == "unlimited";
        const auto& status = guide.status.get();
        const bool bothApprovals = status.extensionApproved && status.proxyAllowed;
        // The tour can get here with the proxy stopped, so the title doesn't say that blocking or
        // a speed is on.
        if (confirmed && mode == Mode::tour) {
            state.title = "You’re all set";
            state.message = hostOnly ? blockedHostsMessage : speedMessage;
        } else if (confirmed && hostOnly) {
            state.title = "Host blocking is on";
            state.message = blockedHostsMessage;
        } else if (confirmed) {
            state.title = "Simulators are on " + profile.name;
            state.message = speedMessage;
        } else if (mode == Mode::live && bothApprovals) {
            // Both approvals are there and the page is still unconfirmed, so in live mode the one
            // thing missing is the running proxy.
            state.title = "Almost there";
            state.message =
                "Both approvals are confirmed. macOS is starting the speed limiter, which usually takes a "
                "second.";
        } else {
            // Reached only while an approval is missing: with both given, the tour would be
            // confirmed and live mode would have taken the branch above.
            state.title = "Not set up yet";
            state.message = "Finish the steps before this one. The checkmarks turn on as soon as macOS "
                            "confirms each step.";
        }
        // Left out after an error, because the failed change is no longer starting anything.
        if (!confirmed && mode == Mode::live && !guide.error.get() && bothApprovals)
            state.startingLine = "Starting the speed limiter…";
        break;
    }
    }
    // Only intro has no previous page, so only there is Back hidden.
    state.showsBack = SetupGuide::previous(state.phase).has_value();
    state.error = guide.error.get();
    // A confirmed last page has no cancel button. Everywhere else it stays as the way out, since
    // the primary button may be disabled while an approval is pending.
    if (!(state.phase == Phase::done && guide.isConfirmed(Phase::done)))
        state.cancelTitle = mode == Mode::live ? "Not Now" : "Close";
    // Title and enabled state come from the guide, whose advance() makes the same distinctions, so
    // the label matches what a click does.
    state.primaryTitle = guide.primaryTitle();
    state.primaryEnabled = guide.canAdvance();
    return state;
}

// Optional parts are printed only when present. A live guide waiting on the extension page gives
// "step Extension [circle.inset.filled] current" and ends with "bar: Back Not Now [Next
// disabled]".
std::string SetupGuideViewState::dump() const {
    std::ostringstream out;
    for (const auto& step : steps)
        out << "step " << step.title << " [" << step.symbol << "]" << (step.current ? " current" : "")
            << (step.enabled ? "" : " disabled") << "\n";
    out << "title: " << title << "\n";
    out << "message: " << message << "\n";
    for (const auto& row : rows)
        out << "row " << row.number << " [" << row.symbol << "] " << row.text << "\n";
    if (status)
        out << "status [" << (status->symbol.empty() ? "spinner" : status->symbol) << "] " << status->text
            << (status->showsSettingsButton ? " + Open System Settings" : "") << "\n";
    if (startingLine)
        out << "starting: " << *startingLine << "\n";
    out << "bar:" << (showsBack ? " Back" : "") << (error ? " ⚠ " + *error : "")
        << (cancelTitle ? " " + *cancelTitle : "") << " [" << primaryTitle
        << (primaryEnabled ? "" : " disabled") << "]\n";
    return out.str();
}

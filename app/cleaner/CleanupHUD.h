#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "platform/tasks/Observable.h"

// What the progress card of a cleaning job shows: its headline and phase. Main thread.
class CleanupProgress {
public:
    struct Phase {
        struct Deleting {
            std::int64_t done = 0;
            std::int64_t total = 0;
            bool operator==(const Deleting&) const = default;
        };
        struct Success {
            std::string message;
            bool operator==(const Success&) const = default;
        };
        struct Failure {
            std::string message;
            bool operator==(const Failure&) const = default;
        };
        struct Measuring {
            bool operator==(const Measuring&) const = default;
        };
        std::variant<Deleting, Success, Failure, Measuring> value = Measuring{};

        static Phase deleting(std::int64_t done, std::int64_t total) { return {Deleting{done, total}}; }
        static Phase success(std::string message) { return {Success{std::move(message)}}; }
        static Phase failure(std::string message) { return {Failure{std::move(message)}}; }
        static Phase measuring() { return {Measuring{}}; }

        bool isFinished() const {
            return std::holds_alternative<Success>(value) || std::holds_alternative<Failure>(value);
        }
        bool operator==(const Phase&) const = default;
    };

    // Equal values change nothing and notify nobody.
    tasks::Observable<std::string> title;
    tasks::Observable<Phase> phase{Phase::measuring()};
};

// The panel that shows the card; the UI library puts the real one in place.
class CleanupHUDPanel {
public:
    virtual ~CleanupHUDPanel() = default;
    // Centres the panel, activates the application and brings the panel to the front as key.
    virtual void present() = 0;
    // Orders the panel out; it is kept for the next show.
    virtual void orderOut() = 0;
};

// The one floating progress card of every cleaning job. Main thread.
class CleanupHUD {
public:
    static CleanupHUD& shared();

    CleanupProgress progress;

    // Sets the title, the measuring phase, makes the panel on first use and presents it.
    void show(const std::string& title);
    // Sets the title when one is given, then the phase; shows and hides nothing.
    void update(const std::optional<std::string>& title, const CleanupProgress::Phase& phase);
    // The Done button's action: hides the panel; the progress keeps its last state.
    void dismiss();

    bool hasPanel() const { return panel_ != nullptr; }

    // Installs the factory that makes the panel on first show (the UI library does); without one,
    // a panel that shows nothing is used.
    static void setPanelFactory(std::function<std::unique_ptr<CleanupHUDPanel>(CleanupHUD&)> factory);

private:
    std::unique_ptr<CleanupHUDPanel> panel_;
};

// The card's texts for a phase: the detail line and the button ("Cleaning…" or "Done").
std::string hudDetailText(const CleanupProgress::Phase& phase);
std::string hudButtonTitle(const CleanupProgress::Phase& phase);
// The progress ring's fraction: done ÷ total, 0 when total is below 1.
double hudFraction(const CleanupProgress::Phase& phase);

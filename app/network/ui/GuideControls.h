#pragma once

#include <optional>
#include <string>

#include <QColor>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include "app/network/SetupGuideViewState.h"
#include "app/network/ui/GuideMotion.h"

// The setup guide window's own controls, drawn by themselves so that their changes move: each
// takes its times from the shared clock (guidemotion::now) and redraws on a frame timer only while
// something moves.

// A step of the indicator: its symbol and title in a capsule, filled while the step is current;
// the whole capsule is the click target. A new symbol replaces the old one in place.
class StepButton final : public QToolButton {
    Q_OBJECT
public:
    explicit StepButton(QWidget* parent = nullptr);
    // Shows `step`; a symbol that differs from the one shown starts the replacement.
    void setStep(const SetupGuideViewState::Step& step);

    struct SymbolLook {
        std::string symbol;
        std::string previous; // empty once the replacement is over, or when there was none
        guidemotion::SymbolSwap swap;
    };
    SymbolLook symbolLook() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    // Frames run only while shown: a hidden guide wakes nobody.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    bool moving() const;

    SetupGuideViewState::Step step_{};
    bool hasStep_ = false;
    std::string previous_;
    QColor previousColour_;
    double changedAt_ = 0;
    QTimer frames_{this};
};

// The primary button: a capsule in the accent colour with white text when enabled, a faint one with
// secondary text when not, easing between the two over 0.2 s; drawn at 0.8 opacity while pressed.
class PrimaryButton final : public QPushButton {
    Q_OBJECT
public:
    explicit PrimaryButton(QWidget* parent = nullptr);
    // Enables or disables the button; the look eases from where it is now.
    void setEnabledEased(bool enabled);
    // How enabled the button looks now, from 0 to 1.
    double level() const;

    struct Look {
        QColor fill, text;
        double opacity = 1;
    };
    Look look() const;
    static Look lookAt(double level, bool pressed);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    // Frames run only while shown: a hidden guide wakes nobody.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    bool moving() const;

    bool settled_ = false; // the first state shows at once
    double from_ = 0, to_ = 0, changedAt_ = 0;
    QTimer frames_{this};
};

// The check mark of a confirmed step. Made with the moment its step turned confirmed it grows and
// fades in from then; made with no moment it shows at once.
class StatusMark final : public QWidget {
    Q_OBJECT
public:
    StatusMark(std::optional<double> confirmedAt, QWidget* parent = nullptr);
    guidemotion::Appearance appearance() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    // Frames run only while shown: a hidden guide wakes nobody.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    bool moving() const;

    std::optional<double> confirmedAt_;
    QTimer frames_{this};
};

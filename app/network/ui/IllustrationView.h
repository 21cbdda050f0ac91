#pragma once

#include <QTimer>
#include <QWidget>

#include "app/network/SetupGuide.h"
#include "app/network/ui/GuideMotion.h"

// The animated picture at the top of a setup guide page: the scene of the page's phase drawn with
// QPainter from the pure timing functions in Illustrations.h, its 400 × 250 point space scaled
// evenly to fit the view and centred. The clock (the application's shared clock) starts when the
// view is made (each page makes a fresh view); under reduced motion, the desktop's or a test's
// (`setReduceMotion`), each looping scene shows its still frame.
class IllustrationView final : public QWidget {
    Q_OBJECT
public:
    IllustrationView(SetupGuide::Phase phase, const SetupGuide& guide, QWidget* parent = nullptr);

    // A test's choice over the desktop's setting.
    static void setReduceMotion(bool on);
    static bool reduceMotion();

    // One frame of a scene.
    struct Moment {
        double t = 0;        // loop time of a looping scene; seconds since shown for the finished page
        double shownFor = 0; // seconds since the view was made
        netplan::NetworkProfile profile;
        bool verified = false;    // the finished page: whether its step is confirmed
        double sinceVerified = 0; // …and for how long
        bool reduceMotion = false;
        QString clock; // the menu-bar mock's clock text
    };
    // Draws the scene of `phase` at `moment` into `painter` over `area` (tests, stills).
    static void drawScene(QPainter& painter, const QRectF& area, SetupGuide::Phase phase,
                          const Moment& moment);
    // The frame the view would draw now.
    Moment moment() const;

    // The intro's speed pill at a moment: when a profile's turn begins (not the first turn after
    // the view shows), it springs from the previous profile's width to the new one's, the symbol
    // is replaced when it differs, and the name counts up: the old one rises and fades out as the
    // new one rises into place from below.
    struct SpeedPillLook {
        netplan::NetworkProfile profile;
        std::optional<netplan::NetworkProfile> previous; // while the change from it moves
        double width = 0;                                // points, capsule included
        double progress = 1;                             // of the change's spring
        std::optional<guidemotion::SymbolSwap> symbol;   // while a different symbol is replaced
        guidemotion::Appearance oldName{1, 0}, newName{1, 1};
        double oldNameOffset = 0, newNameOffset = 0; // points downwards from the resting line
    };
    static SpeedPillLook speedPill(const Moment& moment);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    SetupGuide::Phase phase_;
    const SetupGuide& guide_;
    double start_;
    mutable bool verified_ = false;
    mutable double verifiedAt_ = 0;
    bool stillShown_ = false;
    QTimer frames_{this};
};

#pragma once

#include <QTimer>
#include <QWidget>

#include "app/network/SetupGuide.h"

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
        double t = 0; // loop time of a looping scene; seconds since shown for the finished page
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

#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include "app/network/SetupGuide.h"

// The animated picture at the top of a setup guide page: the scene of the page's phase drawn with
// QPainter from the pure timing functions in Illustrations.h, stretched from its 400 × 250 point
// space to the view. The clock starts when the view is made (each page makes a fresh view);
// with reduced motion (`setReduceMotion`) each scene shows its still frame and nothing moves.
class IllustrationView final : public QWidget {
    Q_OBJECT
public:
    IllustrationView(SetupGuide::Phase phase, const SetupGuide& guide, QWidget* parent = nullptr);

    static void setReduceMotion(bool on);
    static bool reduceMotion();
    // Draws the scene of `phase` at scene time `t` into `painter` over `area` (tests, stills).
    static void drawScene(QPainter& painter, const QRectF& area, SetupGuide::Phase phase, double t,
                          const netplan::NetworkProfile& profile, bool verified);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double sceneTime() const;
    SetupGuide::Phase phase_;
    const SetupGuide& guide_;
    QElapsedTimer clock_;
    QTimer frames_;
};

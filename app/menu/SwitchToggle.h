#pragma once

#include <QAbstractButton>

// A switch-style toggle: its label, then a capsule track with a round knob, in the accent colour
// with the knob at the right while on, grey with the knob at the left while off. A click anywhere
// on it or the space bar while it has the focus flips it; it takes the focus by tab and by click.
// Its accessible name is its label, and it reports itself as checkable with its checked state.
class SwitchToggle final : public QAbstractButton {
public:
    explicit SwitchToggle(const QString& text, QWidget* parent = nullptr);

    // Where the track is drawn, in the toggle's own coordinates.
    QRect trackRect() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

#pragma once

#include <QWidget>

#include "app/panel_views/PanelViewState.h"

class QLabel;

// The overlay that lies over the whole panel while something is dragged over it: a thin
// translucent fill tinted with the accent colour and a dashed accent border, and in its middle a
// card on a more opaque fill naming where a drop goes. It lets the pointer through, so the drag
// keeps reaching the panel beneath it. Main thread only.
class DropHighlight final : public QWidget {
public:
    explicit DropHighlight(const PanelViews::DropHighlightState& state, QWidget* parent = nullptr);

    // The card with the symbol, the title and the subtitle.
    QWidget* card() const { return card_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layOutCard();

    QWidget* card_;
    QLabel* symbol_;
    QLabel* title_;
    QLabel* subtitle_;
};

#pragma once

#include <functional>
#include <string>
#include <utility>

#include <QObject>
#include <QPointer>
#include <QRect>

#include "app/panel_views/PanelViewState.h"
#include "platform/tasks/Clock.h"

class QLabel;
class QWidget;

// The hint bubble of the panel's icon buttons: shown 0.4 s after the pointer entered the hinted
// widget, hidden at once when it leaves. Every hover change cancels the pending show, so passing
// over a button quickly shows nothing. Enter and leave come from the widget's own hover events,
// which the toolkit delivers whether or not the application is active; besides leaving, the hint
// goes when the widget hides or its window deactivates, and when any menu opens (a menu's grab
// keeps the leave from the widget). The bubble is a child of the hinted widget's window, ignores
// the pointer and draws over its neighbours, never over the hinted widget; where that window has
// no place to hold it whole beside the hinted widget (the collapsed panel's tab), the bubble is a
// window of its own beside the hinted widget, kept on the screen, that takes no focus.
//
// Main thread only. Lives as long as the hinted widget (it is its child).
class HoverHint final : public QObject {
public:
    enum class Placement { below, leading };
    static constexpr tasks::Duration showDelay = std::chrono::milliseconds(400);

    static HoverHint* attach(QWidget* target, const std::string& text, PanelViews::HintAlignment alignment,
                             Placement placement = Placement::below,
                             tasks::Clock& clock = tasks::Clock::shared());
    ~HoverHint() override;

    void setText(const std::string& text);
    // The hover handler.
    void hoverChanged(bool hovering);
    bool isHovering() const { return isHovering_; }
    // The bubble's frame in the hinted widget's window, or on the screen when it is a window of
    // its own.
    QRect bubbleGeometry() const;

    // Where a bubble of `size` goes beside `hinted`, both in one coordinate space: 6 points under
    // it (`below`, placed by `alignment`) or 6 points left of it (`leading`, vertically centred),
    // kept whole inside `bounds` and never over the hinted view. Where the named side has no room
    // the bubble goes to the opposite side (right of the view, or above it), then to one of the
    // other two; along its side it is moved in from the edge, so no hint is cut by the window's or
    // the screen's edge. Only a bubble that fits whole beside the view on no side is moved in
    // further, and then still clear of the view where the bounds allow it.
    static QRect placeBubble(const QRect& hinted, QSize size, Placement placement,
                             PanelViews::HintAlignment alignment, const QRect& bounds);
    // The room kept between a moved bubble and the edge of its bounds.
    static constexpr int edgeMargin = 4;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    HoverHint(QWidget* target, const std::string& text, PanelViews::HintAlignment alignment,
              Placement placement, tasks::Clock& clock);
    void show();
    void hide();
    // The hinted widget's frame and the bounds of a bubble inside its window (the part of the
    // window on the screen), both in the window.
    std::pair<QRect, QRect> placeInWindow() const;
    // Whether a bubble of `size` needs a window of its own: the hinted widget's window has no place
    // for it that is whole and clear of the hinted widget.
    bool needsOwnWindow(QSize size) const;
    // Whether application-wide events are watched for menus opening (from hover until hidden).
    void watchPopups(bool watch);

    QWidget* target_;
    std::string text_;
    PanelViews::HintAlignment alignment_;
    Placement placement_;
    tasks::Clock& clock_;
    std::uint64_t showTask_ = 0;
    bool isHovering_ = false;
    bool watchingPopups_ = false;
    QPointer<QLabel> bubble_;
};

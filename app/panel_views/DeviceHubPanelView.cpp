#include "app/panel_views/DeviceHubPanelView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/tracking/DeviceHubSelection.h"

DeviceHubPanelView::DeviceHubPanelView(DeviceHubSelection& selection, bool isDropTargeted, QWidget* parent)
    : QWidget(parent)
    , selection_(selection)
    , isDropTargeted_(isDropTargeted) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    collapsed_ = selection_.collapsedValue().subscribe([this] { update(); });
}

void DeviceHubPanelView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(area, 10, 10);
    painter.fillPath(shape, palette().color(QPalette::Window));
    painter.setPen(QPen(palette().color(isDropTargeted_ ? QPalette::Highlight : QPalette::Mid),
                        isDropTargeted_ ? 2 : 1));
    painter.drawPath(shape);
    if (!selection_.isCollapsed())
        return;
    // The tab: a chevron pointing away from the column it opens.
    const QPointF centre = area.center();
    QPainterPath chevron;
    chevron.moveTo(centre + QPointF(2, -6));
    chevron.lineTo(centre + QPointF(-3, 0));
    chevron.lineTo(centre + QPointF(2, 6));
    painter.setPen(
        QPen(palette().color(QPalette::WindowText), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(chevron);
}

void DeviceHubPanelView::mouseReleaseEvent(QMouseEvent* event) {
    // A click on the tab opens the column again.
    if (selection_.isCollapsed() && event->button() == Qt::LeftButton)
        selection_.setCollapsed(false);
}

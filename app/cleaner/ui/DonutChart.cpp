/*
 * Draws a ring of slices sized by their share of the whole and turns mouse input into hover and
 * click actions on it. setState supplies the slices and the centre text; painting, hovering and
 * clicking all read that one list. Mouse moves store a position in selectedAngle_, measured in the
 * same unit as the slice sizes, and paintEvent has hoveredKind translate it before choosing
 * opacities. A left click looks the slice up afresh, sets the model's section and notifies.
 */
#include "app/cleaner/ui/StorageCleanerView.h"

#include <cmath>
#include <numbers>

#include <QAction>
#include <QButtonGroup>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include "app/cleaner/SpaceSaved.h"
#include "app/cleaner/ui/CleanerWidgets.h"
#include "app/cleaner/ui/StorageCleanerViewParts.h"
#include "platform/symbols/SymbolIcons.h"

namespace cleaner_ui {

using namespace parts;

DonutChart::DonutChart(StorageCleanerModel& model, QWidget* parent)
    : QWidget(parent)
    , model_(model) {
    setFixedSize(200, 200);
    // Without tracking, move events arrive only while a button is held, and plain hovering would
    // never reach mouseMoveEvent.
    setMouseTracking(true);
    setToolTip("Click a slice to open its category");
    setCursor(Qt::PointingHandCursor);
}

void DonutChart::setState(std::vector<Slice> slices, QString centre) {
    slices_ = std::move(slices);
    centre_ = std::move(centre);
    update();
}

std::optional<Kind> DonutChart::hoveredKind() const {
    return selectedAngle_ ? kindAt(slices_, *selectedAngle_) : std::nullopt;
}

void DonutChart::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(width(), height());
    const QPointF centre(width() / 2.0, height() / 2.0);
    const double outer = side / 2 - 1; // the sectors' rounded edge stays inside the area
    const double inner = outer * 0.62;
    double total = 0;
    for (const auto& slice : slices_)
        total += static_cast<double>(slice.size);
    // Indexed in step with slices_ below, so it has to hold an opacity for each slice.
    const auto opacities = sliceOpacities(slices_, hoveredKind());
    // Qt's angles run counter-clockwise from three o'clock; ours clockwise from twelve.
    const double insetDegrees = slices_.size() > 1 ? 1.5 / outer * 180 / std::numbers::pi : 0;
    double start = 0;
    for (std::size_t i = 0; i < slices_.size(); ++i) {
        // Sizes 300 and 100 give sweeps of 270 and 90 degrees. An empty list skips the loop, so
        // its zero total is not used as a divisor.
        const double sweep = static_cast<double>(slices_[i].size) / total * 360;
        const double from = 90 - start - insetDegrees / 2;
        // Negative, to run clockwise. At least half a degree is drawn so that a tiny slice stays
        // visible, while start still advances by the true sweep and later slices keep their
        // places.
        const double span = -std::max(sweep - insetDegrees, 0.5);
        QPainterPath path;
        const QRectF outerRect(centre.x() - outer, centre.y() - outer, 2 * outer, 2 * outer);
        const QRectF innerRect(centre.x() - inner, centre.y() - inner, 2 * inner, 2 * inner);
        path.arcMoveTo(outerRect, from);
        path.arcTo(outerRect, from, span);
        // Runs back along the inner circle in the opposite direction. arcTo joins the two arcs
        // with a straight edge, and closing the path adds the other one.
        path.arcTo(innerRect, from + span, -span);
        path.closeSubpath();
        painter.setOpacity(opacities[i]);
        QPen edge(color(slices_[i].tint), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(edge);
        painter.setBrush(color(slices_[i].tint));
        painter.drawPath(path);
        start += sweep;
    }
    painter.setOpacity(1);
    painter.setPen(color("primary"));
    QFont sizeFont = textFont(TextStyle::title3, QFont::DemiBold);
    painter.setFont(sizeFont);
    const QFontMetrics metrics(sizeFont);
    painter.drawText(QRectF(0, centre.y() - metrics.height(), width(), metrics.height()), Qt::AlignCenter,
                     centre_);
    painter.setFont(textFont(TextStyle::caption));
    painter.setPen(color("secondary"));
    painter.drawText(QRectF(0, centre.y() + 2, width(), QFontMetrics(textFont(TextStyle::caption)).height()),
                     Qt::AlignCenter, "total");
}

void DonutChart::mouseMoveEvent(QMouseEvent* event) {
    // The position on the circle in the chart's value domain, as the angle selection reports it.
    const double dx = event->position().x() - width() / 2.0;
    const double dy = event->position().y() - height() / 2.0;
    const double r = 0.5 * std::min(width(), height());
    std::optional<double> angle;
    const double d = std::sqrt(dx * dx + dy * dy);
    if (d <= r && d >= 0.55 * r) {
        // With the arguments this way round, zero lies at twelve o'clock and angles grow
        // clockwise: three o'clock gives a quarter turn, nine o'clock minus a quarter, which the
        // next step lifts to three quarters.
        double a = std::atan2(dx, -dy);
        if (a < 0)
            a += 2 * std::numbers::pi;
        double total = 0;
        for (const auto& slice : slices_)
            total += static_cast<double>(slice.size);
        angle = a / (2 * std::numbers::pi) * total;
    }
    if (angle != selectedAngle_) {
        selectedAngle_ = angle;
        update();
    }
}

void DonutChart::leaveEvent(QEvent*) {
    selectedAngle_.reset();
    update();
}

void DonutChart::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    const auto kind =
        kindAtLocation(slices_, event->position().x(), event->position().y(), width(), height());
    if (!kind)
        return;
    // Set before notify, so that whoever reacts to it already reads the new section.
    model_.section = Section::category(*kind);
    model_.notify();
}

} // namespace cleaner_ui

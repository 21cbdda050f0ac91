/*
 * Shows one simulator as a widget that polls its device folder and paints a device body around the
 * screen. A timer calls reloadApps(), which replaces state_ when a fresh read differs;
 * layoutForState() derives bezel_, zoom_ and the fixed widget size from state_, and paintEvent()
 * draws with them. paintEvent() also records the minute it drew, which the timer compares with the
 * current one.
 */
#include "platform/simwindow/SimulatorScreen.h"

#include <QPainter>
#include <QPainterPath>
#include <QTime>
#include <QTimer>

namespace simwindow {

SimulatorScreen::SimulatorScreen(std::filesystem::path dataFolder, QWidget* parent)
    : QWidget(parent)
    , deviceFolder_(dataFolder.parent_path()) {
    state_ = ScreenState::read(deviceFolder_);
    layoutForState();
    timer_ = new QTimer(this);
    timer_->setInterval(1000);
    connect(timer_, &QTimer::timeout, this, [this] {
        reloadApps();
        // The clock shows minutes: a new minute is the only other reason to draw again.
        const int minute = QTime::currentTime().minute();
        if (minute != shownMinute_)
            update();
    });
    timer_->start();
}

void SimulatorScreen::layoutForState() {
    // Bezels in points, as thick as the device's; the whole device fits about 740 pixels high.
    if (state_.family == "Apple Watch")
        bezel_ = QMarginsF(16, 20, 24, 20);
    else if (state_.family == "iPad")
        bezel_ = QMarginsF(30, 30, 30, 30);
    else if (state_.family == "iPhone")
        bezel_ = state_.homeButton ? QMarginsF(22, 100, 22, 100) : QMarginsF(18, 18, 18, 18);
    else
        bezel_ = QMarginsF(12, 12, 12, 40); // a display on a stand
    const double width = state_.pointWidth() + bezel_.left() + bezel_.right();
    const double height = state_.pointHeight() + bezel_.top() + bezel_.bottom();
    // The cap of 1 means a small device is never enlarged. The default iPhone is 429 by 888 points
    // with its bezel, so zoom_ is 740 / 888, about 0.83.
    zoom_ = std::min({1.0, 740 / height, 900 / width});
    setFixedSize(static_cast<int>(std::lround(width * zoom_)), static_cast<int>(std::lround(height * zoom_)));
}

void SimulatorScreen::reloadApps() {
    auto state = ScreenState::read(deviceFolder_);
    if (state == state_)
        return;
    const bool resized = state.pixelWidth != state_.pixelWidth || state.pixelHeight != state_.pixelHeight ||
                         state.family != state_.family;
    // layoutForState() reads state_, so the new state has to be in place first.
    state_ = std::move(state);
    if (resized)
        layoutForState();
    update();
}

void SimulatorScreen::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), QColor(46, 46, 50));
    // From here on, units are device points; the background above was filled in widget pixels.
    painter.scale(zoom_, zoom_);
    const QRectF device(0, 0, width() / zoom_, height() / zoom_);
    const QRectF screen = device.marginsRemoved(bezel_);
    const bool watch = state_.family == "Apple Watch";
    const bool display = state_.family != "iPhone" && state_.family != "iPad" && !watch;

    // The body.
    painter.setPen(QPen(QColor(112, 112, 120), 2));
    painter.setBrush(QColor(24, 24, 26));
    if (display) {
        // The lowest 30 points stay free for the stand, which leaves 10 of the 40-point bottom
        // bezel as frame.
        painter.drawRect(QRectF(device.left(), device.top(), device.width(), device.height() - 30));
        painter.drawRect(QRectF(device.center().x() - 60, device.bottom() - 30, 120, 28));
    } else {
        const double radius = watch ? 58 : state_.family == "iPad" ? 40 : state_.homeButton ? 56 : 64;
        // The 2-point outline is centred on the edge, so an inset of 1 keeps it inside the widget.
        QRectF body = device.adjusted(1, 1, -1, -1);
        if (watch)
            body.setRight(body.right() - 8);
        painter.drawRoundedRect(body, radius, radius);
        if (watch) {
            painter.setBrush(QColor(70, 70, 76));
            painter.setPen(Qt::NoPen);
            painter.drawRoundedRect(QRectF(body.right(), screen.top() + 30, 8, 44), 3, 3);
        }
        if (state_.homeButton) {
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(QPointF(device.center().x(), device.bottom() - 50), 27, 27);
        }
    }

    // The screen, clipped to its rounded outline.
    const double corner = display || state_.homeButton ? 0 : watch ? 42 : state_.family == "iPad" ? 18 : 52;
    QPainterPath outline;
    outline.addRoundedRect(screen, corner, corner);
    // The outline is in device coordinates, so the clip is set before the origin moves to the
    // screen's corner, where paintScreen() expects it.
    painter.setClipPath(outline);
    painter.translate(screen.topLeft());
    const QTime now = QTime::currentTime();
    // Taken from the same time that is painted, so the timer still notices a minute that turns
    // during painting.
    shownMinute_ = now.minute();
    paintScreen(painter, state_, now);
}

} // namespace simwindow

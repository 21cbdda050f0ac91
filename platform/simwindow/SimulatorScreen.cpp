#include "platform/simwindow/SimulatorScreen.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTime>
#include <QTimer>

namespace simwindow {

namespace {

// Sizes in device-independent pixels: a 6.1-inch phone at about 0.84 of its point size.
constexpr int bezel = 14;
constexpr int screenWidth = 330;
constexpr int screenHeight = 716;
constexpr int columns = 4;
constexpr int iconSize = 56;
constexpr int statusBarHeight = 44;

QColor placeholderColour(const std::string& seed) {
    const auto hash = static_cast<unsigned>(std::hash<std::string>{}(seed));
    return QColor::fromHsv(static_cast<int>(hash % 360), 150, 210);
}

} // namespace

SimulatorScreen::SimulatorScreen(std::filesystem::path dataFolder, QWidget* parent)
    : QWidget(parent)
    , dataFolder_(std::move(dataFolder)) {
    setFixedSize(screenWidth + 2 * bezel, screenHeight + 2 * bezel);
    apps_ = installedApps(dataFolder_);
    timer_ = new QTimer(this);
    timer_->setInterval(1000);
    connect(timer_, &QTimer::timeout, this, [this] {
        reloadApps();
        update(); // the clock
    });
    timer_->start();
}

void SimulatorScreen::reloadApps() {
    auto apps = installedApps(dataFolder_);
    if (apps == apps_)
        return;
    apps_ = std::move(apps);
    update();
}

void SimulatorScreen::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    // Window background, body and screen.
    painter.fillRect(rect(), QColor(46, 46, 50));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(24, 24, 26));
    painter.drawRoundedRect(rect(), 52, 52);
    const QRectF screen(bezel, bezel, screenWidth, screenHeight);
    QPainterPath screenShape;
    screenShape.addRoundedRect(screen, 40, 40);
    painter.setClipPath(screenShape);
    QLinearGradient wallpaper(screen.topLeft(), screen.bottomRight());
    wallpaper.setColorAt(0, QColor(58, 96, 182));
    wallpaper.setColorAt(1, QColor(146, 72, 160));
    painter.fillRect(screen, wallpaper);

    // Status bar: time on the left, the island in the middle, battery on the right.
    QFont font = painter.font();
    font.setPixelSize(15);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(screen.left() + 28, screen.top() + 10, 80, 24), Qt::AlignLeft | Qt::AlignVCenter,
                     QTime::currentTime().toString(QStringLiteral("H:mm")));
    painter.setBrush(Qt::black);
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(screen.center().x() - 52, screen.top() + 10, 104, 28), 14, 14);
    painter.setPen(QPen(Qt::white, 1.2));
    painter.setBrush(Qt::NoBrush);
    const QRectF battery(screen.right() - 52, screen.top() + 16, 24, 12);
    painter.drawRoundedRect(battery, 3, 3);
    painter.fillRect(battery.adjusted(2, 2, -2, -2), Qt::white);

    // Home screen grid.
    const double cell = static_cast<double>(screenWidth) / columns;
    font.setPixelSize(11);
    font.setBold(false);
    for (std::size_t i = 0; i < apps_.size(); ++i) {
        const auto& app = apps_[i];
        const int row = static_cast<int>(i) / columns;
        const int column = static_cast<int>(i) % columns;
        const QRectF icon(screen.left() + column * cell + (cell - iconSize) / 2,
                          screen.top() + statusBarHeight + 24 + row * (iconSize + 34), iconSize, iconSize);
        if (icon.bottom() > screen.bottom() - 20)
            break;
        QPainterPath iconShape;
        iconShape.addRoundedRect(icon, 13, 13);
        QImage image;
        if (!app.iconPath.empty())
            image.load(QString::fromStdString(app.iconPath.string()));
        painter.save();
        painter.setClipPath(iconShape, Qt::IntersectClip);
        if (!image.isNull()) {
            painter.drawImage(icon, image);
        } else {
            painter.fillRect(icon, placeholderColour(app.bundleIdentifier));
            QFont letter = font;
            letter.setPixelSize(26);
            letter.setBold(true);
            painter.setFont(letter);
            painter.setPen(Qt::white);
            painter.drawText(icon, Qt::AlignCenter, QString::fromStdString(app.name).left(1).toUpper());
        }
        painter.restore();
        painter.setFont(font);
        painter.setPen(Qt::white);
        const QRectF label(icon.center().x() - cell / 2, icon.bottom() + 4, cell, 16);
        painter.drawText(label, Qt::AlignHCenter | Qt::AlignTop,
                         painter.fontMetrics().elidedText(QString::fromStdString(app.name), Qt::ElideRight,
                                                          static_cast<int>(cell) - 6));
    }

    // Home indicator.
    painter.setClipping(false);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 220));
    painter.drawRoundedRect(QRectF(screen.center().x() - 60, screen.bottom() - 12, 120, 5), 2.5, 2.5);
}

} // namespace simwindow

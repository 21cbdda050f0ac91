/*
 * Turns a device folder into a ScreenState and paints that state as a simulator's screen.
 * ScreenState::read() gathers the device type, appearance, session and apps; paintScreen() then
 * layers the wallpaper, the front app or the icon grid, the status bar and the bar at the lower
 * edge. Painting works in points from (0, 0), so the caller sets the scale, as renderScreen() does
 * with the device's own. Painting leaves the state unchanged but loads icon images from disk as it
 * goes.
 */
#include "platform/simwindow/ScreenPicture.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "platform/system/PropertyList.h"
#include "platform/xcrun/state/Catalogue.h"
#include "platform/xcrun/state/DeviceSet.h"
#include "platform/xcrun/state/SimulatorSession.h"

namespace simwindow {

namespace {

// The hue comes from the hash, so an app keeps its colour while the program runs; a hash of 725
// gives hue 5. Saturation and brightness are fixed.
QColor placeholderColour(const std::string& seed) {
    const auto hash = static_cast<unsigned>(std::hash<std::string>{}(seed));
    return QColor::fromHsv(static_cast<int>(hash % 360), 150, 210);
}

void drawIcon(QPainter& painter, const InstalledApp& app, const QRectF& icon) {
    QPainterPath shape;
    shape.addRoundedRect(icon, icon.width() * 0.23, icon.width() * 0.23);
    QImage image;
    if (!app.iconPath.empty())
        image.load(QString::fromStdString(app.iconPath.string()));
    // Restoring at the end undoes the clip; otherwise the next icon would be clipped to this one's
    // shape and vanish.
    painter.save();
    // Intersecting keeps a clip the caller has set, such as the screen's rounded outline.
    painter.setClipPath(shape, Qt::IntersectClip);
    // An empty path and a file that fails to load both leave the image null, which leads to the
    // coloured tile with the name's first letter.
    if (!image.isNull()) {
        painter.drawImage(icon, image);
    } else {
        painter.fillRect(icon, placeholderColour(app.bundleIdentifier));
        QFont letter = painter.font();
        letter.setPixelSize(static_cast<int>(icon.height() * 0.46));
        letter.setBold(true);
        painter.setFont(letter);
        painter.setPen(Qt::white);
        painter.drawText(icon, Qt::AlignCenter, QString::fromStdString(app.name).left(1).toUpper());
    }
    painter.restore();
}

// Changes the painter's font, pen and brush without restoring them; paintScreen() does that at its
// end.
void drawStatusBar(QPainter& painter, const ScreenState& state, const QRectF& screen, QTime now, QColor ink) {
    const bool watch = state.family == "Apple Watch";
    QFont font = painter.font();
    font.setPixelSize(watch ? 13 : 15);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(ink);
    std::string time = state.override("time");
    // An override is shown as written; the real time is in 24-hour form without a leading zero,
    // such as 9:05.
    const QString clock = time.empty() ? now.toString(QStringLiteral("H:mm")) : QString::fromStdString(time);
    if (watch) {
        painter.drawText(QRectF(screen.left(), screen.top() + 6, screen.width() - 14, 20),
                         Qt::AlignRight | Qt::AlignVCenter, clock);
        return;
    }
    // With an island the whole row moves down 10 points, so that the clock and the symbols sit
    // beside it.
    const bool island = state.family == "iPhone" && !state.homeButton;
    const double top = screen.top() + (island ? 12 : 2);
    painter.drawText(QRectF(screen.left() + 24, top, 90, 22), Qt::AlignLeft | Qt::AlignVCenter, clock);
    if (island) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        painter.drawRoundedRect(QRectF(screen.center().x() - 62, screen.top() + 11, 124, 36), 18, 18);
    }
    // Right side: operator, signal bars, Wi-Fi bars, battery.
    double x = screen.right() - 20;
    const std::string levelText = state.override("batteryLevel");
    const int level = levelText.empty() ? 80 : std::stoi(levelText);
    const QRectF battery(x - 25, top + 5, 25, 12);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(ink, 1.2));
    painter.drawRoundedRect(battery, 3.5, 3.5);
    // The inside of the battery is 21 points wide, so the default level of 80 fills 16.8 of them.
    // A level of 20 or less is drawn in red.
    painter.fillRect(QRectF(battery.left() + 2, battery.top() + 2, (battery.width() - 4) * level / 100.0,
                            battery.height() - 4),
                     level <= 20 ? QColor(255, 59, 48) : ink);
    x = battery.left() - 8;
    const std::string wifiText = state.override("wifiBars");
    const int wifi = wifiText.empty() ? 3 : std::stoi(wifiText);
    // Three arcs around one centre, with radii 11, 7.5 and 4. With wifi at 2, only bar 2, the
    // outermost, is faded.
    for (int bar = 2; bar >= 0; --bar) {
        const double radius = 4 + bar * 3.5;
        QColor colour = ink;
        if (bar >= wifi)
            colour.setAlphaF(0.3);
        painter.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap));
        // Qt counts angles in sixteenths of a degree: the arc runs from 50 to 130 degrees, centred
        // on straight up.
        painter.drawArc(QRectF(x - 8 - radius, top + 15 - radius, 2 * radius, 2 * radius), 50 * 16, 80 * 16);
    }
    x -= 26;
    const std::string cellularText = state.override("cellularBars");
    const int cellular = cellularText.empty() ? 4 : std::stoi(cellularText);
    painter.setPen(Qt::NoPen);
    // The bars grow from 4 to 11.5 points towards the right and share a baseline at top + 17. With
    // cellular at 2, bars 3 and 2 are faded.
    for (int bar = 3; bar >= 0; --bar) {
        QColor colour = ink;
        if (bar >= cellular)
            colour.setAlphaF(0.3);
        const double height = 4 + bar * 2.5;
        painter.setBrush(colour);
        painter.drawRoundedRect(QRectF(x - (4 - bar) * 5, top + 17 - height, 3.5, height), 1, 1);
    }
    if (const std::string carrier = state.override("operatorName"); !carrier.empty() && !island) {
        font.setBold(false);
        font.setPixelSize(13);
        painter.setFont(font);
        painter.setPen(ink);
        painter.drawText(QRectF(screen.left() + 24, top, screen.width() / 2 - 24, 22),
                         Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(carrier));
    }
}

} // namespace

// The first entry with the name wins. An empty value can't be told from a missing one, so callers
// use their defaults for both.
std::string ScreenState::override(const std::string& name) const {
    for (const auto& [key, value] : statusBar)
        if (key == name)
            return value;
    return {};
}

// The folder's name picks the simulator within the device set that its parent folder holds. When
// none is found, the defaults come back: a 1179 by 2556 iPhone without apps.
ScreenState ScreenState::read(const std::filesystem::path& deviceFolder) {
    ScreenState state;
    const auto simulator =
        xcrun::DeviceSet(deviceFolder.parent_path()).simulator(deviceFolder.filename().string());
    if (!simulator)
        return state;
    // A device type that isn't in the catalogue leaves the default iPhone family and geometry in
    // place.
    if (const auto* type = xcrun::findDeviceType(simulator->deviceType)) {
        state.family = type->productFamily;
        state.homeButton = xcrun::chromeName(*type) == "phonehome";
        state.pixelWidth = type->screenWidth;
        state.pixelHeight = type->screenHeight;
        state.scale = type->screenScale;
    }
    const auto appearance = platform::readPlistFile(
        simulator->dataPath() / "Library/Preferences/com.apple.uikitservices.userInterfaceStyleMode.plist");
    if (appearance)
        if (const auto* mode = appearance->find("UserInterfaceStyleMode"); mode && mode->is<std::int64_t>())
            state.dark = *mode->get<std::int64_t>() == 2;
    // Overrides and the front app come from the session, so a simulator that isn't booted shows
    // its home screen with the default status values.
    if (simulator->isBooted()) {
        const auto session = xcrun::SimulatorSession::load(*simulator);
        state.statusBar = session.statusBar;
        // A front app that is no longer among the running ones is ignored, which brings back the
        // home screen.
        if (session.runningApps.count(session.frontApp) != 0)
            state.frontApp = session.frontApp;
    }
    state.apps = installedApps(simulator->dataPath());
    return state;
}

void paintScreen(QPainter& painter, const ScreenState& state, QTime now) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF screen(0, 0, state.pointWidth(), state.pointHeight());
    const bool watch = state.family == "Apple Watch";
    const bool wide = state.family == "Apple TV" || state.family == "Apple Vision";

    // Wallpaper: light or dark.
    QLinearGradient wallpaper(screen.topLeft(), screen.bottomRight());
    if (watch) {
        wallpaper.setColorAt(0, Qt::black);
        wallpaper.setColorAt(1, Qt::black);
    } else if (state.dark) {
        wallpaper.setColorAt(0, QColor(18, 24, 56));
        wallpaper.setColorAt(1, QColor(52, 18, 60));
    } else {
        wallpaper.setColorAt(0, QColor(96, 150, 236));
        wallpaper.setColorAt(1, QColor(214, 132, 220));
    }
    painter.fillRect(screen, wallpaper);
    QColor ink = Qt::white;

    // Stays null when frontApp names no installed app; the home screen is drawn then.
    const InstalledApp* front = nullptr;
    for (const auto& app : state.apps)
        if (app.bundleIdentifier == state.frontApp)
            front = &app;
    QFont font = painter.font();
    if (front != nullptr) {
        // The app in front: its own background in the appearance's colours, its icon and name.
        painter.fillRect(screen, state.dark ? QColor(0, 0, 0) : QColor(242, 242, 247));
        ink = state.dark ? Qt::white : Qt::black;
        const double side = std::min(screen.width(), screen.height()) * 0.3;
        // The icon's lower edge lies on the screen's centre line, with the name below it. On 393
        // by 852 points, side is 117.9.
        const QRectF icon(screen.center().x() - side / 2, screen.center().y() - side, side, side);
        drawIcon(painter, *front, icon);
        font.setPixelSize(std::max(12, static_cast<int>(side / 5)));
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(ink);
        painter.drawText(QRectF(screen.left(), icon.bottom() + 12, screen.width(), side / 2.5),
                         Qt::AlignHCenter | Qt::AlignTop, QString::fromStdString(front->name));
    } else {
        // Home screen: a grid of the installed apps.
        const int columns = watch ? 3 : wide ? 6 : state.family == "iPad" ? 6 : 4;
        // With 4 columns on 393 points, a cell is 98.25 wide and an icon about 60.9, so rows are
        // about 90.9 apart.
        const double cell = screen.width() / columns;
        const double iconSize = cell * 0.62;
        const double top = watch ? 30 : 70;
        font.setPixelSize(watch ? 9 : 11);
        font.setBold(false);
        for (std::size_t i = 0; i < state.apps.size(); ++i) {
            const int row = static_cast<int>(i) / columns;
            const int column = static_cast<int>(i) % columns;
            const QRectF icon(column * cell + (cell - iconSize) / 2, top + row * (iconSize + 30), iconSize,
                              iconSize);
            // Icons are placed row by row, so once one doesn't fit, no later one does. On the
            // default iPhone, 852 points high, eight rows fit.
            if (icon.bottom() > screen.bottom() - 20)
                break;
            drawIcon(painter, state.apps[i], icon);
            if (watch)
                continue;
            painter.setFont(font);
            painter.setPen(ink);
            const QRectF label(icon.center().x() - cell / 2, icon.bottom() + 4, cell, 16);
            painter.drawText(label, Qt::AlignHCenter | Qt::AlignTop,
                             painter.fontMetrics().elidedText(QString::fromStdString(state.apps[i].name),
                                                              Qt::ElideRight, static_cast<int>(cell) - 6));
        }
    }

    if (!wide)
        drawStatusBar(painter, state, screen, now, ink);
    // The bar at the lower edge is for iPads and for iPhones without a home button.
    if (state.family != "iPhone" || !state.homeButton) {
        if (!watch && !wide) {
            painter.setPen(Qt::NoPen);
            QColor bar = ink;
            bar.setAlphaF(0.85);
            painter.setBrush(bar);
            painter.drawRoundedRect(QRectF(screen.center().x() - 67, screen.bottom() - 13, 134, 5), 2.5, 2.5);
        }
    }
    painter.restore();
}

QImage renderScreen(const ScreenState& state, QTime now) {
    QImage image(state.pixelWidth, state.pixelHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter painter(&image);
    // Maps points to pixels: 393 by 852 points at scale 3 fill 1179 by 2556 pixels.
    painter.scale(state.scale, state.scale);
    paintScreen(painter, state, now);
    // Painting ends here so that the painter no longer holds the image when it is returned.
    painter.end();
    return image;
}

} // namespace simwindow

#include "app/network/ui/IllustrationView.h"

#include <QDateTime>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>

#include "app/network/Illustrations.h"
#include "platform/symbols/SymbolIcons.h"

using namespace illustration;
using Phase = SetupGuide::Phase;

namespace {

bool reducedMotion = false;

const QColor accent(10, 132, 255);
const QColor green(52, 199, 89);
const QColor primary(0, 0, 0);
const QColor windowBackground(246, 246, 246);

QColor withAlpha(QColor color, double opacity) {
    color.setAlphaF(static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
    return color;
}

void capsule(QPainter& p, const QRectF& r, const QColor& fill) {
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
}

void rounded(QPainter& p, const QRectF& r, double radius, const QColor& fill,
             const QColor& border = Qt::transparent, double width = 0) {
    p.setBrush(fill);
    p.setPen(width > 0 ? QPen(border, width) : QPen(Qt::NoPen));
    p.drawRoundedRect(width > 0 ? r.adjusted(width / 2, width / 2, -width / 2, -width / 2) : r, radius,
                      radius);
}

void text(QPainter& p, const QRectF& r, const QString& s, double size, int weight, const QColor& color,
          int flags = Qt::AlignLeft | Qt::AlignVCenter) {
    QFont font = p.font();
    font.setPixelSize(std::max(1, static_cast<int>(size)));
    font.setWeight(static_cast<QFont::Weight>(weight));
    p.setFont(font);
    p.setPen(color);
    p.drawText(r, flags | Qt::TextWordWrap, s);
}

void symbol(QPainter& p, const QRectF& r, const std::string& name, const QColor& color) {
    const int pixels = std::max(8, static_cast<int>(r.height() * 2));
    p.drawImage(r, symbols::symbolImage(name, color, pixels));
}

// The miniature window's body, traffic lights and border.
void miniWindow(QPainter& p, const QRectF& r) {
    rounded(p, r, 12, windowBackground, withAlpha(primary, 0.1), 1);
    const QColor lights[] = {QColor::fromRgbF(1.0f, 0.37f, 0.34f), QColor::fromRgbF(1.0f, 0.74f, 0.18f),
                             QColor::fromRgbF(0.16f, 0.79f, 0.25f)};
    for (int i = 0; i < 3; ++i) {
        p.setBrush(lights[i]);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(r.left() + 12 + i * 16, r.top() + 11, 10, 10));
    }
}

void appMark(QPainter& p, const QRectF& r) {
    rounded(p, r, r.width() * 0.22, accent);
    symbol(p, r.adjusted(r.width() * 0.2, r.height() * 0.2, -r.width() * 0.2, -r.height() * 0.2), "network",
           Qt::white);
}

void pointer(QPainter& p, Point at, const PointerState& look, double opacity) {
    p.save();
    p.setOpacity(opacity);
    p.translate(at.x, at.y);
    if (look.ripple) {
        const double d = look.rippleDiameter();
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(withAlpha(accent, 1 - *look.ripple), 2));
        p.drawEllipse(QRectF(-d / 2, -d / 2, d, d));
    }
    const double scale = look.pressed ? 0.85 : 1;
    p.scale(scale, scale);
    const double w = 13, h = 19;
    QPainterPath arrow;
    arrow.moveTo(0, 0);
    arrow.lineTo(0, 0.78 * h);
    arrow.lineTo(0.3 * w, 0.6 * h);
    arrow.lineTo(0.48 * w, h);
    arrow.lineTo(0.64 * w, 0.93 * h);
    arrow.lineTo(0.46 * w, 0.55 * h);
    arrow.lineTo(w, 0.55 * h);
    arrow.closeSubpath();
    p.setBrush(Qt::black);
    p.setPen(QPen(Qt::white, 1.2));
    p.drawPath(arrow);
    p.restore();
}

void drawIntro(QPainter& p, double t) {
    static const IntroScene scene;
    const auto f = scene.frame(t);
    const auto& profile = scene.profiles[f.profileIndex];
    // Phone.
    const QRectF phone(70, 18, 96, 190);
    rounded(p, phone, 22, windowBackground, withAlpha(primary, 0.75), 4);
    capsule(p, QRectF(phone.center().x() - 17, phone.top() + 10, 34, 9), withAlpha(primary, 0.85));
    const double left = phone.left() + 12, width = phone.width() - 24;
    double y = phone.top() + 30;
    capsule(p, QRectF(left, y, width, 4), withAlpha(primary, 0.08));
    capsule(p, QRectF(left, y, width * f.loadProgress, 4), accent);
    y += 11;
    rounded(p, QRectF(left, y, width, 44), 6, withAlpha(accent, 0.25 * f.imageOpacity));
    y += 51;
    for (int k = 0; k < 4; ++k) {
        capsule(p, QRectF(left, y, k == 3 ? 40 : 70, 6), withAlpha(primary, 0.14 * f.lineOpacities[k]));
        y += 13;
    }
    // Speed pill.
    const QRectF pill(phone.center().x() - 45, phone.bottom() + 10, 90, 20);
    capsule(p, pill, withAlpha(QColor(255, 149, 0), 0.18));
    symbol(p, QRectF(pill.left() + 10, pill.top() + 4, 12, 12), profile.symbol, QColor(255, 149, 0));
    text(p, pill.adjusted(26, 0, 0, 0), QString::fromStdString(profile.name), 11, QFont::DemiBold,
         QColor(255, 149, 0));
    // Mac.
    const QRectF display(210, 66, 170, 112);
    rounded(p, display, 8, windowBackground, withAlpha(primary, 0.75), 4);
    const QRectF inner = display.adjusted(14, 14, -14, -14);
    capsule(p, QRectF(inner.left(), inner.top(), inner.width(), 4), green);
    const double barWidth = (inner.width() - 12) / 3;
    for (int k = 0; k < 3; ++k) {
        const double h = 34 * f.macBarScales[k];
        rounded(p, QRectF(inner.left() + k * (barWidth + 6), inner.top() + 10 + 34 - h, barWidth, h), 4,
                withAlpha(green, 0.22));
    }
    capsule(p, QRectF(inner.left(), inner.top() + 50, 90, 6), withAlpha(primary, 0.14));
    capsule(p, QRectF(inner.left(), inner.top() + 62, 60, 6), withAlpha(primary, 0.14));
    QPainterPath stand;
    stand.moveTo(195, 178);
    stand.lineTo(395, 178);
    stand.lineTo(385, 186);
    stand.lineTo(205, 186);
    stand.closeSubpath();
    p.fillPath(stand, withAlpha(primary, 0.75));
    const QRectF label(215, 198, 160, 20);
    capsule(p, label, withAlpha(green, 0.18));
    symbol(p, QRectF(label.left() + 10, label.top() + 4, 12, 12), "bolt.fill", green);
    text(p, label.adjusted(26, 0, 0, 0), "Your Mac: full speed", 10, QFont::DemiBold, green);
}

void drawSettings(QPainter& p, double T) {
    static const SettingsScene scene;
    const auto f = scene.frame(T);
    // The settings window.
    p.save();
    p.setOpacity(f.windowIn);
    p.translate(200, 125);
    p.scale(0.94 + 0.06 * f.windowIn, 0.94 + 0.06 * f.windowIn);
    p.translate(-200, -125);
    const QRectF window(0, 0, 400, 250);
    miniWindow(p, window);
    p.fillRect(QRectF(0, 0, 124, 250), withAlpha(primary, 0.035));
    const char* rows[][2] = {{"wifi", "Wi‑Fi"},
                             {"network", "Network"},
                             {"network.badge.shield.half.filled", "VPN"},
                             {"gearshape.fill", "General"},
                             {"accessibility", "Accessibility"},
                             {"circle.lefthalf.filled", "Appearance"}};
    rounded(p, QRectF(8, 34, 108, 18), 9, withAlpha(primary, 0.07));
    for (int i = 0; i < 6; ++i) {
        const QRectF row(8, 58 + i * 22, 108, 20);
        if (i == 3)
            rounded(p, row, 5, withAlpha(primary, 0.08));
        rounded(p, QRectF(row.left() + 4, row.top() + 2.5, 15, 15), 4,
                i == 3 ? QColor(142, 142, 147) : accent);
        symbol(p, QRectF(row.left() + 7, row.top() + 5.5, 9, 9), rows[i][0], Qt::white);
        text(p, row.adjusted(25, 0, 0, 0), QString::fromUtf8(rows[i][1]), 9, QFont::Normal, primary);
    }
    p.fillRect(QRectF(124, 0, 276, 40), windowBackground);
    text(p, QRectF(184, 0, 200, 40), "Login Items", 11, QFont::DemiBold, primary);
    // The content, scrolled.
    p.save();
    p.setClipRect(QRectF(124, 40, 276, 210));
    p.translate(136, 46 - scene.scrollDistance * f.scroll);
    text(p, QRectF(0, 0, 250, 14), "Open at Login", 9, QFont::DemiBold, withAlpha(primary, 0.5));
    rounded(p, QRectF(0, 14, 252, 72), 8, withAlpha(primary, 0.045));
    text(p, QRectF(30, 14, 200, 24), "Calendar Sync", 9, QFont::Normal, primary);
    text(p, QRectF(30, 38, 200, 24), "Clipboard Manager", 9, QFont::Normal, primary);
    appMark(p, QRectF(9, 66, 15, 15));
    text(p, QRectF(30, 62, 200, 24), "Marrowind", 9, QFont::Normal, primary);
    text(p, QRectF(0, 100, 250, 14), "Allow in the Background", 9, QFont::DemiBold, withAlpha(primary, 0.5));
    rounded(p, QRectF(0, 114, 252, 60), 8, withAlpha(primary, 0.045));
    text(p, QRectF(30, 114, 200, 30), "Backup Assistant", 9, QFont::Normal, primary);
    text(p, QRectF(30, 144, 200, 30), "Photo Uploader", 9, QFont::Normal, primary);
    text(p, QRectF(0, 188, 250, 16), "Extensions", 10, QFont::Bold, primary);
    text(p, QRectF(0, 204, 250, 20), "Extensions add extra functionality to your Mac and apps.", 7.5,
         QFont::Normal, withAlpha(primary, 0.5));
    capsule(p, QRectF(0, 230, 252, 16), withAlpha(primary, 0.06));
    capsule(p, QRectF(0, 230, 126, 16), accent);
    text(p, QRectF(0, 230, 126, 16), "By App", 8, QFont::Medium, Qt::white, Qt::AlignCenter);
    text(p, QRectF(126, 230, 126, 16), "By Category", 8, QFont::Medium, primary, Qt::AlignCenter);
    const char* extensions[][2] = {{"Backup Assistant", "File Provider"},
                                   {"Marrowind", "Network Extension"},
                                   {"Photo Editor", "Quick Look"},
                                   {"Screen Recorder", "Sharing"}};
    rounded(p, QRectF(0, 254, 252, 120), 8, withAlpha(primary, 0.045));
    for (int i = 0; i < 4; ++i) {
        const QRectF row(0, 254 + i * 30, 252, 30);
        if (i == 1) {
            p.fillRect(row, withAlpha(accent, 0.14 * f.highlight));
            appMark(p, QRectF(9, row.top() + 7.5, 15, 15));
        }
        text(p, QRectF(30, row.top() + 2, 190, 14), extensions[i][0], 9, QFont::Normal, primary);
        text(p, QRectF(30, row.top() + 15, 190, 12), extensions[i][1], 7.5, QFont::Normal,
             withAlpha(primary, 0.5));
        symbol(p, QRectF(232, row.top() + 9, 12, 12), "info.circle",
               i == 1 ? accent : withAlpha(primary, 0.5));
    }
    p.restore();
    if (f.scrolling)
        capsule(p, QRectF(393, 44 + 140 * f.scroll, 4, 60), withAlpha(primary, 0.3));
    // Dimming and the sheet.
    p.fillRect(window, withAlpha(Qt::black, 0.12 * f.sheetShown));
    p.save();
    p.setOpacity(p.opacity() * std::clamp(f.sheetShown, 0.0, 1.0));
    p.translate(261, 60);
    p.scale(0.9 + 0.1 * f.sheetIn, 0.9 + 0.1 * f.sheetIn);
    p.translate(-116, 0);
    rounded(p, QRectF(0, 0, 232, 120), 10, windowBackground, withAlpha(primary, 0.1), 1);
    appMark(p, QRectF(12, 12, 22, 22));
    text(p, QRectF(41, 12, 180, 22), "Marrowind", 10.5, QFont::Bold, primary);
    rounded(p, QRectF(12, 44, 208, 36), 6, withAlpha(primary, 0.05));
    text(p, QRectF(20, 46, 150, 16), "Network Extension", 9.5, QFont::Medium, primary);
    text(p, QRectF(20, 62, 150, 14), "Throttles simulator traffic", 7.5, QFont::Normal,
         withAlpha(primary, 0.5));
    const QRectF toggle(188, 55, 24, 14);
    capsule(p, toggle, withAlpha(primary, 0.15));
    capsule(p, toggle, withAlpha(accent, f.toggle));
    p.setBrush(Qt::white);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(toggle.left() + 1.5 + 10 * f.toggle, toggle.top() + 1.5, 11, 11));
    rounded(p, QRectF(170, 90, 50, 18), 5, withAlpha(accent, f.donePressed ? 0.7 : 1.0));
    text(p, QRectF(170, 90, 50, 18), "Done", 9, QFont::Medium, Qt::white, Qt::AlignCenter);
    p.restore();
    p.restore();
    // The alert.
    p.save();
    p.setOpacity(std::clamp((1 - f.alertOut) * f.alertIn, 0.0, 1.0));
    p.translate(200, 125);
    p.scale(0.85 + 0.15 * f.alertIn, 0.85 + 0.15 * f.alertIn);
    const QRectF alert(-100, -80, 200, 160);
    rounded(p, alert, 16, QColor(236, 236, 236), withAlpha(primary, 0.1), 1);
    rounded(p, QRectF(alert.left() + 14, alert.top() + 14, 34, 34), 8, withAlpha(primary, 0.06));
    symbol(p, QRectF(alert.left() + 20, alert.top() + 20, 22, 22), "lock.shield.fill", QColor(142, 142, 147));
    text(p, QRectF(alert.left() + 14, alert.top() + 52, 172, 30),
         "“Marrowind” would like to use a new network extension", 10, QFont::Bold, primary,
         Qt::AlignLeft | Qt::AlignTop);
    text(p, QRectF(alert.left() + 14, alert.top() + 82, 172, 24),
         "You can enable this extension in Login Items & Extensions.", 8.5, QFont::Normal,
         withAlpha(primary, 0.5), Qt::AlignLeft | Qt::AlignTop);
    capsule(p, QRectF(alert.left() + 14, alert.top() + 110, 172, 20), accent);
    text(p, QRectF(alert.left() + 14, alert.top() + 110, 172, 20), "OK", 9, QFont::Medium, Qt::white,
         Qt::AlignCenter);
    capsule(p, QRectF(alert.left() + 14, alert.top() + 134, 172, 20),
            withAlpha(primary, f.settingsPressed ? 0.18 : 0.08));
    text(p, QRectF(alert.left() + 14, alert.top() + 134, 172, 20), "Open System Settings", 9, QFont::Medium,
         primary, Qt::AlignCenter);
    p.restore();
    pointer(p, f.pointer, f.pointerLook, f.pointerOpacity);
}

void drawProxyAlert(QPainter& p, double t) {
    static const ProxyAlertScene scene;
    const auto f = scene.frame(t);
    miniWindow(p, QRectF(10, 10, 380, 230));
    const double widths[] = {220, 300, 180, 260, 140};
    for (int i = 0; i < 5; ++i)
        capsule(p, QRectF(34, 50 + i * 16, widths[i], 8), withAlpha(primary, 0.08));
    const double shown = std::clamp(f.alertIn * (1 - f.alertOut), 0.0, 1.0);
    p.fillRect(QRectF(10, 10, 380, 230), withAlpha(Qt::white, 0.45 * shown)); // the blur behind the alert
    p.save();
    p.setOpacity(shown);
    p.translate(200, 130);
    p.scale(0.85 + 0.15 * f.alertIn, 0.85 + 0.15 * f.alertIn);
    const QRectF alert(-110, -95, 220, 190);
    rounded(p, alert, 14, QColor(236, 236, 236), withAlpha(primary, 0.1), 1);
    appMark(p, QRectF(-18, alert.top() + 14, 36, 36));
    text(p, QRectF(alert.left() + 14, alert.top() + 56, 192, 30),
         "“Marrowind” Would Like to Add Proxy Configurations", 10.5, QFont::Bold, primary,
         Qt::AlignHCenter | Qt::AlignTop);
    text(p, QRectF(alert.left() + 14, alert.top() + 88, 192, 30),
         "All network activity on this Mac may be filtered or monitored when using proxies.", 8.5,
         QFont::Normal, withAlpha(primary, 0.5), Qt::AlignHCenter | Qt::AlignTop);
    rounded(p, QRectF(alert.left() + 14, alert.top() + 150, 92, 24), 6, withAlpha(primary, 0.08));
    text(p, QRectF(alert.left() + 14, alert.top() + 150, 92, 24), "Don’t Allow", 9.5, QFont::Medium, primary,
         Qt::AlignCenter);
    rounded(p, QRectF(alert.left() + 114, alert.top() + 150, 92, 24), 6,
            withAlpha(accent, f.allowPressed ? 0.7 : 1.0));
    text(p, QRectF(alert.left() + 114, alert.top() + 150, 92, 24), "Allow", 9.5, QFont::Medium, Qt::white,
         Qt::AlignCenter);
    p.restore();
    const double badge = f.badgeIn * (1 - f.badgeOut);
    p.save();
    p.setOpacity(std::clamp(badge, 0.0, 1.0));
    p.translate(200, 125);
    p.scale(0.8 + 0.2 * badge, 0.8 + 0.2 * badge);
    const QRectF pill(-95, -15, 190, 30);
    capsule(p, pill, QColor(240, 240, 240));
    symbol(p, QRectF(pill.left() + 12, pill.top() + 8, 14, 14), "checkmark.circle.fill", green);
    text(p, pill.adjusted(32, 0, 0, 0), "Proxy configuration added", 11, QFont::DemiBold, green);
    p.restore();
    pointer(p, f.pointer, f.pointerLook, f.pointerOpacity);
}

void drawDone(QPainter& p, const netplan::NetworkProfile& profile, bool verified) {
    const QPointF centre(200, 80);
    if (verified) {
        for (int i = 0; i < 2; ++i) {
            const double c = ramp(std::fmod(3.0 + 1.2 * i, 2.4), 0, 2.4);
            const double d = 84 + 70 * c;
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(withAlpha(green, 0.35 * (1 - c)), 2));
            p.drawEllipse(centre, d / 2, d / 2);
        }
    }
    p.setPen(Qt::NoPen);
    p.setBrush(verified ? green : withAlpha(primary, 0.08));
    p.drawEllipse(centre, 42, 42);
    if (verified) {
        QPainterPath check;
        check.moveTo(centre.x() - 16, centre.y());
        check.lineTo(centre.x() - 4, centre.y() + 12);
        check.lineTo(centre.x() + 18, centre.y() - 13);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(Qt::white, 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(check);
    } else {
        symbol(p, QRectF(centre.x() - 15, centre.y() - 15, 30, 30), "hourglass", withAlpha(primary, 0.5));
    }
    // The menu-bar mock.
    const QRectF bar(80, 180, 240, 30);
    capsule(p, bar, QColor(238, 238, 238));
    double x = bar.left() + 16;
    for (const auto* name : {"wifi", "battery.75percent"}) {
        symbol(p, QRectF(x, bar.top() + 8, 14, 14), name, primary);
        x += 28;
    }
    rounded(p, QRectF(x - 7, bar.top() + 5, 28, 20), 5, withAlpha(accent, 0.18));
    symbol(p, QRectF(x, bar.top() + 8, 14, 14), profile.symbol, accent);
    x += 35;
    symbol(p, QRectF(x, bar.top() + 8, 14, 14), "magnifyingglass", primary);
    x += 26;
    text(p, QRectF(x, bar.top(), bar.right() - x - 8, bar.height()),
         QLocale().toString(QDateTime::currentDateTime(), "ddd d MMM  ") +
             QLocale().toString(QTime::currentTime(), QLocale::ShortFormat),
         10, QFont::Medium, primary);
}

} // namespace

IllustrationView::IllustrationView(Phase phase, const SetupGuide& guide, QWidget* parent)
    : QWidget(parent)
    , phase_(phase)
    , guide_(guide) {
    setMinimumHeight(270);
    setMaximumHeight(270);
    clock_.start();
    if (!reducedMotion) {
        connect(&frames_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
        frames_.start(33);
    }
}

void IllustrationView::setReduceMotion(bool on) {
    reducedMotion = on;
}

bool IllustrationView::reduceMotion() {
    return reducedMotion;
}

double IllustrationView::sceneTime() const {
    const double elapsed = static_cast<double>(clock_.elapsed()) / 1000;
    switch (phase_) {
    case Phase::intro: {
        static const IntroScene scene;
        return loopTime(elapsed, scene.duration(), scene.stillFrame(), reducedMotion);
    }
    case Phase::approveExtension:
        return loopTime(elapsed, SettingsScene::duration, SettingsScene::stillFrame, reducedMotion);
    case Phase::allowProxy:
        return loopTime(elapsed, ProxyAlertScene::duration, ProxyAlertScene::stillFrame, reducedMotion);
    case Phase::done:
        return 0;
    }
    return 0;
}

void IllustrationView::drawScene(QPainter& painter, const QRectF& area, Phase phase, double t,
                                 const netplan::NetworkProfile& profile, bool verified) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The backdrop: a soft gradient from the accent colour to purple, in a rounded frame.
    QLinearGradient gradient(area.topLeft(), area.bottomRight());
    gradient.setColorAt(0, withAlpha(accent, 0.16));
    gradient.setColorAt(1, withAlpha(QColor(175, 82, 222), 0.1));
    QPainterPath frame;
    frame.addRoundedRect(area, 16, 16);
    painter.fillPath(frame, gradient);
    painter.setClipPath(frame);
    painter.translate(area.topLeft());
    painter.scale(area.width() / 400, area.height() / 250);
    switch (phase) {
    case Phase::intro:
        drawIntro(painter, t);
        break;
    case Phase::approveExtension:
        drawSettings(painter, t);
        break;
    case Phase::allowProxy:
        drawProxyAlert(painter, t);
        break;
    case Phase::done:
        drawDone(painter, profile, verified);
        break;
    }
    painter.restore();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(withAlpha(primary, 0.06), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(area.adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
    painter.restore();
}

void IllustrationView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawScene(painter, QRectF(rect()), phase_, sceneTime(), guide_.profile.get(),
              guide_.isConfirmed(Phase::done));
}

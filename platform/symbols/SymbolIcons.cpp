#include "platform/symbols/SymbolIcons.h"

#include <map>

#include <QFontDatabase>
#include <QGuiApplication>
#include <QPainter>

namespace symbols {

namespace {

const std::map<std::string, std::string>& table() {
    static const std::map<std::string, std::string> names = {
        {"app.dashed", "apps"},
        {"camera", "photo_camera"},
        {"keyboard", "keyboard"},
        {"sidebar.right", "view_sidebar"},
        {"network", "language"},
        {"wifi", "wifi"},
        {"wifi.slash", "wifi_off"},
        {"antenna.radiowaves.left.and.right", "cell_tower"},
        {"cellularbars", "signal_cellular_alt"},
        {"tortoise", "slow_motion_video"},
        {"exclamationmark.triangle", "warning"},
        {"checkmark.circle", "check_circle"},
        {"xmark.circle", "cancel"},
        {"info.circle", "info"},
    };
    return names;
}

QString fontFamily() {
    static const QString family = [] {
        const int id = QFontDatabase::addApplicationFont(
            QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf"));
        const auto families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        return families.isEmpty() ? QString() : families.front();
    }();
    return family;
}

} // namespace

std::optional<std::string> materialName(const std::string& symbol) {
    auto it = table().find(symbol);
    if (it == table().end())
        return std::nullopt;
    return it->second;
}

QImage symbolImage(const std::string& symbol, const QColor& color, int pixels) {
    const auto name = materialName(symbol);
    const auto family = fontFamily();
    if (!name || family.isEmpty() || pixels <= 0)
        return {};
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    QFont font(family);
    font.setPixelSize(pixels);
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(QRect(0, 0, pixels, pixels), Qt::AlignCenter, QString::fromStdString(*name));
    return image;
}

QIcon symbolIcon(const std::string& symbol, const QColor& color, int pixels) {
    const auto image = symbolImage(symbol, color, pixels);
    if (image.isNull())
        return {};
    return QIcon(QPixmap::fromImage(image));
}

} // namespace symbols

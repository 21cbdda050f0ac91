/*
 * Turns symbol names into pictures by looking each one up in a fixed table and painting the
 * matching ligature of an icon font read from disk. Plain symbols go through the table, while the
 * few that show a share have their own list of level glyphs. Both paths meet in one glyph painter
 * that works on a transparent square. Icons and rich text are built on top of the plain image and
 * treat a null image as the sign that nothing could be drawn. The name tables and the font family
 * are set up on first use and then kept for the rest of the process, so drawing needs a running
 * QGuiApplication.
 */
#include "platform/symbols/SymbolIcons.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <QBuffer>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPainter>

namespace symbols {

namespace {

// Built on the first call and never changed afterwards, so references and iterators into it stay
// valid for the rest of the process. Keys must be unique: a map built from a list keeps the first
// of two equal keys and drops the other without a word. A value holding a '+' is not one ligature
// but two, which drawGlyphs() splits.
const std::map<std::string, std::string>& table() {
    static const std::map<std::string, std::string> names = {
        {"accessibility", "accessibility"},
        {"antenna.radiowaves.left.and.right", "cell_tower"},
        {"app", "apps"},
        {"app.dashed", "apps"},
        {"appletv", "tv"},
        {"applewatch", "watch"},
        {"archivebox", "archive"},
        {"archivebox.fill", "archive"},
        {"arrow.clockwise", "refresh"},
        {"arrow.counterclockwise", "undo"},
        {"arrow.counterclockwise.circle", "radio_button_unchecked+replay"},
        {"arrow.counterclockwise.circle.fill", "replay_circle_filled"},
        {"arrow.down", "arrow_downward"},
        {"arrow.down.circle", "arrow_circle_down"},
        {"arrow.up.arrow.down.square", "swap_vert"},
        {"arrow.up.forward", "north_east"},
        {"arrow.up.forward.app", "open_in_new"},
        {"arrow.uturn.backward.circle", "undo"},
        {"battery.0", "battery_0_bar"},
        {"battery.100", "battery_full"},
        {"battery.25", "battery_2_bar"},
        {"battery.50", "battery_4_bar"},
        {"battery.75", "battery_5_bar"},
        {"battery.75percent", "battery_5_bar"},
        {"bell", "notifications"},
        {"bell.badge", "notifications_active"},
        {"bell.badge.fill", "notifications_active"},
        {"bell.slash", "notifications_off"},
        {"bolt.fill", "bolt"},
        {"bolt.horizontal", "electrical_services"},
        {"book.closed", "menu_book"},
        {"book.closed.fill", "menu_book"},
        // Not a system symbol: the broom of the space-saved badge, for the emoji "🧹", which
        // only a colour emoji font carries.
        {"broom", "cleaning_services"},
        {"cable.connector", "cable"},
        {"calendar", "calendar_today"},
        {"camera", "photo_camera"},
        {"camera.fill", "photo_camera"},
        {"cellularbars", "signal_cellular_alt"},
        {"chart.pie.fill", "pie_chart"},
        {"checklist", "playlist_add_check"},
        {"checkmark", "check"},
        {"checkmark.circle", "check_circle_outline"},
        {"checkmark.circle.fill", "check_circle"},
        {"checkmark.seal", "verified"},
        {"checkmark.seal.fill", "verified"},
        {"checkmark.shield", "verified_user"},
        {"checkmark.shield.fill", "verified_user"},
        {"chevron.down", "expand_more"},
        {"chevron.left", "chevron_left"},
        {"chevron.right", "chevron_right"},
        {"chevron.up.chevron.down", "unfold_more"},
        {"circle", "radio_button_unchecked"},
        {"circle.dashed", "radio_button_unchecked"},
        {"circle.inset.filled", "radio_button_checked"},
        {"circle.lefthalf.filled", "contrast"},
        {"clock", "schedule"},
        {"clock.arrow.circlepath", "history"},
        {"doc.on.clipboard", "content_paste"},
        {"doc.on.clipboard.fill", "content_paste"},
        {"doc.on.doc", "content_copy"},
        {"doc.text", "description"},
        {"doc.text.magnifyingglass", "find_in_page"},
        {"eraser", "auto_fix_normal"},
        {"exclamationmark", "priority_high"},
        {"exclamationmark.circle", "error"},
        {"exclamationmark.shield", "gpp_maybe"},
        {"exclamationmark.triangle", "warning"},
        {"exclamationmark.triangle.fill", "warning"},
        {"externaldrive.fill", "storage"},
        {"eye.fill", "visibility"},
        {"figure.walk", "directions_walk"},
        {"folder", "folder"},
        {"folder.fill", "folder"},
        {"gear", "settings"},
        {"gearshape", "settings"},
        {"gearshape.fill", "settings"},
        {"globe", "language"},
        {"hammer", "build"},
        {"hammer.circle.fill", "build_circle"},
        {"hammer.fill", "build"},
        {"hand.raised", "pan_tool"},
        {"hand.raised.fill", "pan_tool"},
        {"hand.tap", "touch_app"},
        {"hourglass", "hourglass_empty"},
        {"icloud.and.arrow.up", "cloud_upload"},
        {"info", "info"},
        {"info.circle", "info_outline"},
        {"info.circle.fill", "info"},
        {"internaldrive", "storage"},
        {"iphone", "smartphone"},
        {"iphone.gen3", "smartphone"},
        {"iphone.radiowaves.left.and.right", "phonelink_ring"},
        {"iphone.slash", "mobile_off"},
        {"key", "key"},
        {"key.fill", "key"},
        {"key.slash", "key_off"},
        {"keyboard", "keyboard"},
        {"link", "link"},
        {"location", "location_on"},
        {"lock.fill", "lock"},
        {"lock.shield.fill", "security"},
        {"macbook.and.iphone", "devices"},
        {"magnifyingglass", "search"},
        {"map", "map"},
        {"memorychip", "memory"},
        {"memorychip.fill", "memory"},
        {"menubar.dock.rectangle", "web_asset"},
        {"menubar.rectangle", "web_asset"},
        {"mic", "mic"},
        {"music.note", "music_note"},
        {"network", "language"},
        {"network.badge.shield.half.filled", "vpn_lock"},
        {"nosign", "block"},
        {"number", "tag"},
        {"pencil.tip.crop.circle", "edit"},
        {"person.crop.circle", "account_circle"},
        {"person.crop.square", "account_box"},
        {"person.text.rectangle", "badge"},
        {"photo.fill", "photo"},
        {"photo.on.rectangle", "photo_library"},
        {"photo.stack", "photo_library"},
        {"photo.stack.fill", "photo_library"},
        {"play.circle.fill", "play_circle"},
        {"play.fill", "play_arrow"},
        {"play.rectangle", "slideshow"},
        {"plus", "add"},
        {"plus.circle", "add_circle"},
        {"power", "power_settings_new"},
        {"puzzlepiece.extension", "extension"},
        {"questionmark", "question_mark"},
        {"questionmark.circle", "help"},
        {"questionmark.folder", "folder_off"},
        {"record.circle", "radio_button_checked"},
        {"scope", "gps_fixed"},
        {"shippingbox", "inventory_2"},
        {"shippingbox.fill", "inventory_2"},
        {"sidebar.right", "view_sidebar"},
        {"slider.horizontal.3", "tune"},
        {"sparkles", "auto_awesome"},
        {"speedometer", "speed"},
        {"square.and.arrow.down", "download"},
        {"square.dashed", "crop_free"},
        {"square.stack.3d.down.right.fill", "layers"},
        {"square.stack.3d.up", "layers"},
        {"stop.fill", "stop"},
        {"tag", "sell"},
        {"terminal", "terminal"},
        {"tortoise", "slow_motion_video"},
        {"tortoise.fill", "slow_motion_video"},
        {"tram", "train"},
        {"trash", "delete"},
        {"trash.circle.fill", "delete"},
        {"trash.fill", "delete"},
        {"tray.and.arrow.down", "move_to_inbox"},
        {"tray.and.arrow.down.fill", "move_to_inbox"},
        {"tray.full.fill", "inbox"},
        {"visionpro", "vrpano"},
        {"wand.and.stars", "auto_fix_high"},
        {"waveform", "graphic_eq"},
        {"wifi", "wifi"},
        {"wifi.exclamationmark", "wifi_off"},
        {"wifi.slash", "wifi_off"},
        {"xmark", "close"},
        {"xmark.app", "disabled_by_default"},
        {"xmark.bin", "delete_forever"},
        {"xmark.circle", "highlight_off"},
        {"xmark.circle.fill", "cancel"},
        {"xmark.octagon", "dangerous"},
    };
    return names;
}

// The family name is read from the loaded font, not assumed. The result is settled on the first
// call, failure included: if the file can't be loaded then, the empty name stays for the whole
// process and the image functions return null images, even if the font is installed later.
QString fontFamily() {
    static const QString family = [] {
        const int id = QFontDatabase::addApplicationFont(QStringLiteral(
            "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf"));
        // addApplicationFont() answers -1 when the font can't be loaded, and there are then no
        // families to ask for.
        const auto families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        return families.isEmpty() ? QString() : families.front();
    }();
    return family;
}

} // namespace

// The names come out in the map's sorted order, not in order of use, and as copies the caller may
// change.
std::vector<std::string> knownSymbols() {
    std::vector<std::string> names;
    for (const auto& [symbol, material] : table())
        names.push_back(symbol);
    return names;
}

// The match is exact, with no falling back from a variant to its base name: "bell" is found, but
// "bell.fill" has no entry and gives nothing. Each variant that should work needs its own row in
// the table.
std::optional<std::string> materialName(const std::string& symbol) {
    auto it = table().find(symbol);
    if (it == table().end())
        return std::nullopt;
    return it->second;
}

namespace {

// Draws one table entry: a glyph, or "outer+inner" for an outline glyph with a smaller one inside
// it (the icon font has no outlined circle around every arrow).
void drawGlyphs(QPainter& painter, const QString& family, const std::string& glyphs, int pixels) {
    // For "radio_button_unchecked+replay" the part before the '+' is drawn first at full size and
    // "replay" on top of it. Without a '+', find() gives npos, and substr(0, npos) is the whole
    // name, so one call serves both cases.
    const auto plus = glyphs.find('+');
    QFont font(family);
    font.setPixelSize(pixels);
    painter.setFont(font);
    painter.drawText(QRect(0, 0, pixels, pixels), Qt::AlignCenter,
                     QString::fromStdString(glyphs.substr(0, plus)));
    if (plus == std::string::npos)
        return;
    // The inner glyph is 55% of the outer: at 32 pixels, 32 * 11 / 20 gives 17. Multiplying before
    // dividing matters, since 11 / 20 alone is 0 in integers. The lower bound of 1 covers a
    // 1-pixel image, where the result would be 0, which is not a valid font size.
    const int inner = std::max(1, pixels * 11 / 20);
    font.setPixelSize(inner);
    painter.setFont(font);
    // The rectangle is still the full square, so centring the smaller text in it puts it in the
    // middle of the outer glyph.
    painter.drawText(QRect(0, 0, pixels, pixels), Qt::AlignCenter,
                     QString::fromStdString(glyphs.substr(plus + 1)));
}

// The level glyphs of the symbols that show a share: the glyph for no level up to the full one.
const std::map<std::string, std::vector<std::string>>& levels() {
    // A glyph's position is its level, so the order counts: the first entry stands for nothing lit
    // and is never drawn, and the last must be the complete symbol, because it also serves as the
    // faint background. The number of entries sets how finely the share is divided.
    static const std::map<std::string, std::vector<std::string>> table = {
        {"wifi", {"", "wifi_1_bar", "wifi_2_bar", "wifi"}},
        {"cellularbars",
         {"", "signal_cellular_alt_1_bar", "signal_cellular_alt_2_bar", "signal_cellular_alt"}},
    };
    return table;
}

QImage blankImage(int pixels) {
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory; without the fill, leftovers would show around the
    // glyph.
    image.fill(Qt::transparent);
    return image;
}

} // namespace

QImage symbolImage(const std::string& symbol, const QColor& color, int pixels) {
    const auto name = materialName(symbol);
    const auto family = fontFamily();
    // Checked before any painting, so a size of zero or less never reaches the font, and callers
    // need only test for a null image.
    if (!name || family.isEmpty() || pixels <= 0)
        return {};
    QImage image = blankImage(pixels);
    QPainter painter(&image);
    painter.setPen(color);
    drawGlyphs(painter, family, *name, pixels);
    return image;
}

QImage symbolImage(const std::string& symbol, const QColor& color, int pixels, double variableValue) {
    const auto steps = levels().find(symbol);
    // Symbols without levels take the plain path, which also deals with unknown names.
    if (steps == levels().end())
        return symbolImage(symbol, color, pixels);
    const auto family = fontFamily();
    if (family.isEmpty() || pixels <= 0)
        return {};
    const auto& glyphs = steps->second;
    const double share = std::clamp(variableValue, 0.0, 1.0);
    // Rounds to the nearest level. With four entries the share is multiplied by 3: 0.5 gives 1.5,
    // rounded up to level 2, and 0.1 gives 0.3, which is level 0. Thanks to the clamp, the index
    // can't pass the last entry.
    const auto level = static_cast<std::size_t>(std::lround(share * double(glyphs.size() - 1)));
    QImage image = blankImage(pixels);
    QPainter painter(&image);
    // The whole symbol faint, the bars up to the level solid.
    QColor faint = color;
    // Scales the colour's own opacity instead of replacing it, so a colour at 0.5 gives a
    // background at 0.15 and stays fainter than the solid bars.
    faint.setAlphaF(color.alphaF() * 0.3);
    painter.setPen(faint);
    drawGlyphs(painter, family, glyphs.back(), pixels);
    // At level 0 the faint symbol is the whole picture. Otherwise the solid glyph is painted
    // second, over the faint one, so its bars cover the pale ones.
    if (level > 0) {
        painter.setPen(color);
        drawGlyphs(painter, family, glyphs[level], pixels);
    }
    return image;
}

QIcon symbolIcon(const std::string& symbol, const QColor& color, int pixels) {
    const auto image = symbolImage(symbol, color, pixels);
    // Gives an empty icon, which callers can detect with isNull(), instead of one wrapping an
    // empty pixmap.
    if (image.isNull())
        return {};
    return QIcon(QPixmap::fromImage(image));
}

QString richTextWithSymbols(const QString& text, const QColor& color, int pixels) {
    // Characters of the Enclosed Alphanumerics block that no text font on the system carries.
    static const std::map<char32_t, std::string> inline_ = {{U'\u24D8', "info.circle"}};
    QString html;
    QString run;
    // Ordinary characters gather in `run` and are escaped together. The image tags go straight
    // into `html`, because escaping them would show the markup as text.
    const auto flush = [&] {
        html += run.toHtmlEscaped();
        run.clear();
    };
    // Walks whole code points, not UTF-16 units, so a character stored as a surrogate pair, such
    // as an emoji, is never cut in half.
    for (const char32_t c : text.toUcs4()) {
        const auto symbol = inline_.find(c);
        // Drawn at twice the size and scaled down, so it stays sharp on a 2× screen.
        const auto image =
            symbol == inline_.end() ? QImage() : symbolImage(symbol->second, color, pixels * 2);
        // A null image means either an ordinary character or a symbol that couldn't be drawn; both
        // stay in the text as they are.
        if (image.isNull()) {
            run += QString::fromUcs4(&c, 1);
            continue;
        }
        // The text before the symbol must be written out first, or it would end up after the
        // image.
        flush();
        QByteArray png;
        QBuffer buffer(&png);
        // save() writes through the buffer into `png`, and needs it open for writing.
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        // The picture is embedded in the markup, so no file or resource has to outlive the text.
        // For `pixels` of 16 it holds 32 by 32 dots shown at 16 by 16, and the single second
        // argument fills both places marked %2. Base64 contains no '%', so the inserted data can't
        // be mistaken for a placeholder.
        html += QStringLiteral("<img src=\"data:image/png;base64,%1\" width=\"%2\" height=\"%2\" "
                               "style=\"vertical-align: middle\">")
                    .arg(QString::fromLatin1(png.toBase64()))
                    .arg(pixels);
    }
    // Writes the text after the last symbol, or the whole text when it held none.
    flush();
    return html;
}

} // namespace symbols

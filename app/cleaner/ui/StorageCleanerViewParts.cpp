/*
 * Builds the labels, layouts and rows of the cleaner window from finished state structs, without
 * reading the model. sidebarRow and itemRow return a Card that carries its click callback and
 * paints the fill behind its children. An item row can outlive a change of selection: rowsKey
 * describes what a list shows apart from the selection, and restyleRow then changes just the mark
 * and the background. itemRow and restyleRow share the mark's object name and the fill colours, so
 * a change to one needs the same change in the other.
 */
#include "app/cleaner/ui/StorageCleanerViewParts.h"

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
#include "platform/symbols/SymbolIcons.h"
#include "platform/system/PropertyList.h"

namespace cleaner_ui::parts {

namespace {
// The largest app icon file that is read.
constexpr std::uintmax_t maxIconFileSize = 32u << 20;
} // namespace

// Outside texts (folder names, app names) are never read as markup.
QLabel* plainLabel(const std::string& text, const QFont& f, const QColor& c, QWidget* parent) {
    auto* label = new QLabel(parent);
    // Qt's default format guesses whether a text is markup; with PlainText a folder called
    // <b>x</b> shows its angle brackets.
    label->setTextFormat(Qt::PlainText);
    label->setText(QString::fromStdString(text));
    label->setFont(f);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, c);
    label->setPalette(palette);
    return label;
}

// The margins are zeroed because Qt's style gives layouts margins of their own, which would add up
// when rows and columns are nested. The layout has no owner until the caller puts it in a widget
// or another layout.
QHBoxLayout* row(int spacing) {
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QVBoxLayout* column(int spacing) {
    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QWidget* wrap(QLayout* layout, QWidget* parent) {
    auto* widget = new QWidget(parent);
    // setLayout makes the widget the owner of the layout and the parent of the widgets already
    // placed in it.
    widget->setLayout(layout);
    return widget;
}

QWidget* symbolLabel(const std::string& symbol, const std::string& text, const QFont& f, const QColor& c,
                     bool wraps) {
    auto* layout = row(6);
    // The symbol is as high as one line of the text beside it, so it scales with the font.
    const int side = QFontMetrics(f).height();
    layout->addWidget(makeSymbol(symbol, c, side));
    auto* label = plainLabel(text, f, c);
    label->setWordWrap(wraps);
    layout->addWidget(label, 1);
    return wrap(layout);
}

// The sidebar row: tile, title and detail, the selection-count badge.
QWidget* sidebarRow(const SidebarRowState& state, bool selected, std::function<void()> click) {
    auto* card =
        new Card(6, selected ? faded(color("accent"), 0.18) : QColor(Qt::transparent), Qt::transparent);
    // A selected row has the same fill with and without the pointer on it, so hovering never hides
    // the selection.
    card->hoverFill = selected ? faded(color("accent"), 0.18) : faded(color("primary"), 0.04);
    card->onClick = std::move(click);
    card->setObjectName(QString::fromStdString("row:" + state.title));
    auto* layout = row(10);
    layout->setContentsMargins(8, 5, 8, 5);
    layout->addWidget(new CategoryIconWidget(state.symbol, state.tint, 24));
    auto* texts = column(1);
    texts->addWidget(plainLabel(state.title, textFont(TextStyle::body), color("primary")));
    texts->addWidget(plainLabel(state.detail, textFont(TextStyle::caption), color("secondary")));
    layout->addLayout(texts, 1);
    // A count of 0 makes no badge at all, which is also how the overview row, built with 0, stays
    // without one.
    if (state.badge >= 1) {
        QFont f = textFont(TextStyle::caption, QFont::Bold);
        f.setStyleHint(QFont::Monospace);
        auto* badge = new CapsuleLabel(QString::number(state.badge), "", Qt::white, color("accent"), f, 7, 2);
        badge->setObjectName("badge");
        layout->addWidget(badge);
    }
    card->setLayout(layout);
    return card;
}

// The row of one item: selection mark, icon, title with tag chips, second line, size.
QWidget* itemRow(const ItemRowState& state, std::function<void()> toggle) {
    auto* card =
        new Card(0, state.selected ? faded(color("accent"), 0.08) : QColor(Qt::transparent), Qt::transparent);
    card->hoverFill = state.selected ? faded(color("accent"), 0.08) : faded(color("primary"), 0.03);
    card->onClick = std::move(toggle);
    card->setObjectName(QString::fromStdString("item:" + state.id));
    if (state.tooltip) // shown as written, never read as markup
        card->setToolTip("<qt>" + QString::fromStdString(*state.tooltip).toHtmlEscaped() + "</qt>");
    auto* layout = row(12);
    layout->setContentsMargins(14, 9, 14, 9);
    auto* mark = makeSymbol(state.mark, color(state.markColor), 18);
    mark->setObjectName("mark");
    // The column is slightly wider than the 18-point symbol and fixed, so the texts don't shift
    // when the mark changes.
    mark->setFixedWidth(20);
    layout->addWidget(mark);

    // Stays null when there is no path, the file can't be read or its bytes don't decode; the
    // category's icon then takes its place below.
    QWidget* icon = nullptr;
    if (state.iconPath) {
        const QString path = QString::fromStdString(*state.iconPath);
        QImage image;
        if (path.endsWith(".app")) {
            image = QFileIconProvider().icon(QFileInfo(path)).pixmap(52, 52).toImage();
        } else {
            // Read bounded, and only from a regular file: an icon in an app's bundle may be anything.
            if (const auto bytes = platform::readFile(*state.iconPath, maxIconFileSize))
                image.loadFromData(reinterpret_cast<const uchar*>(bytes->data()),
                                   static_cast<int>(bytes->size()));
        }
        if (!image.isNull()) {
            // The icon is drawn at 52 pixels and shown at 26 points, twice the density. The ratio
            // is set after painting, so the coordinates here are pixels, and the corner radius of
            // 12 comes out as 6 points.
            QPixmap square(52, 52);
            square.fill(Qt::transparent);
            QPainter painter(&square);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            QPainterPath clip;
            clip.addRoundedRect(QRectF(0, 0, 52, 52), 12, 12);
            painter.setClipPath(clip);
            painter.drawImage(QRectF(0, 0, 52, 52), image);
            // The painter has to let go of the pixmap before the pixmap is changed and handed to
            // the label.
            painter.end();
            square.setDevicePixelRatio(2);
            auto* label = new QLabel;
            label->setPixmap(square);
            label->setFixedSize(26, 26);
            icon = label;
        }
    }
    if (icon == nullptr)
        icon = new CategoryIconWidget(state.symbol, state.tint, 26);
    layout->addWidget(icon);

    // Both lines keep to one line and give way first, so the tag chips and the size always show,
    // however long an item's name or path is.
    auto* texts = column(2);
    auto* titleRow = row(6);
    auto* title =
        new OneLineLabel(QString::fromStdString(state.title), textFont(TextStyle::body, QFont::Medium),
                         color("primary"), Qt::ElideRight);
    title->setObjectName("title");
    titleRow->addWidget(title);
    for (const auto& chip : state.chips)
        titleRow->addWidget(makeTagChip(chip));
    // The stretch takes the spare width, so the chips sit right after the title and not at the far
    // edge.
    titleRow->addStretch(1);
    texts->addLayout(titleRow);
    auto* second = new OneLineLabel(QString::fromStdString(state.secondLine), textFont(TextStyle::caption),
                                    color(state.secondLineColor), Qt::ElideMiddle);
    second->setObjectName("secondLine");
    texts->addWidget(second);
    layout->addLayout(texts, 1);
    layout->addSpacing(12);
    QFont sizeFont = textFont(TextStyle::callout);
    sizeFont.setStyleHint(QFont::Monospace);
    auto* size = plainLabel(state.size, sizeFont, color("secondary"));
    size->setObjectName("size");
    // With a fixed horizontal policy the size keeps its full width, and the shrinking falls to the
    // two text lines.
    size->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    layout->addWidget(size);
    card->setLayout(layout);
    if (state.opacity < 1.0) {
        // A protected row is drawn faded: its texts take the reduced opacity.
        auto* effect = new QGraphicsOpacityEffect(card);
        effect->setOpacity(state.opacity);
        // The effect covers the whole card with its children, so the mark and the icon fade with
        // the texts. The card owns the effect.
        card->setGraphicsEffect(effect);
    }
    return card;
}

// Gives a row made by itemRow the selection look of `state` (mark and background).
void restyleRow(QWidget* rowWidget, const ItemRowState& state) {
    // The cast is unchecked: the widget must come from itemRow.
    auto* card = static_cast<Card*>(rowWidget);
    // setFill only schedules a repaint, so the hover fill set after it is already in place when
    // the card is painted.
    card->setFill(state.selected ? faded(color("accent"), 0.08) : QColor(Qt::transparent));
    card->hoverFill = state.selected ? faded(color("accent"), 0.08) : faded(color("primary"), 0.03);
    // The "symbol" property tells which mark is drawn, so the image is made anew only when the
    // mark differs. Comparing the symbol is enough because buildCategoryDetail pairs each mark
    // with one colour.
    if (auto* mark = card->findChild<QLabel*>("mark");
        mark != nullptr && mark->property("symbol").toString().toStdString() != state.mark) {
        QImage image = symbols::symbolImage(state.mark, color(state.markColor), 18 * 2);
        image.setDevicePixelRatio(2);
        mark->setPixmap(QPixmap::fromImage(image));
        mark->setProperty("symbol", QString::fromStdString(state.mark));
    }
}

// What a row shows apart from its selection look: rows with equal keys are restyled in place.
std::string rowsKey(const CategoryDetailState& state) {
    // The kind comes first so that two categories without rows still get different keys. The
    // selection, mark and mark colour are left out on purpose, or each click would change the key.
    // The second line is in it, so a row going from "5 minutes ago" to "6 minutes ago" does change
    // the key.
    std::string key = rawValue(state.kind) + "\n";
    for (const auto& r : state.rows) {
        key += r.id + "|" + r.title + "|" + r.secondLine + "|" + r.size + "|" + (r.isProtected ? "p" : "") +
               "|" + r.iconPath.value_or("") + "|";
        for (const auto& chip : r.chips)
            key += chip + ",";
        key += "\n";
    }
    return key;
}

} // namespace cleaner_ui::parts

/*
 * Puts the cleaner's window together and keeps it in step with the model: a sidebar, a scrolling
 * detail page, a selection bar and a confirmation sheet. The view follows model.changed and the
 * saved total; each signal only schedules a refresh, which derives plain state values and rebuilds
 * the parts whose text dump differs. User actions change the model and come back as such a refresh
 * instead of touching widgets directly. When only the selection in a category changes, its rows
 * are restyled in place. The sheet has its own subscription and rebuilds at once.
 */
#include "app/cleaner/ui/StorageCleanerView.h"

#include <cmath>
#include <numbers>

#include "platform/system/PropertyList.h"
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

namespace cleaner_ui {

namespace {

// The largest app icon file that is read.
constexpr std::uintmax_t maxIconFileSize = 32u << 20;

// Outside texts (folder names, app names) are never read as markup.
QLabel* plainLabel(const std::string& text, const QFont& f, const QColor& c, QWidget* parent = nullptr) {
    auto* label = new QLabel(parent);
    // Set before the text, so that Qt's automatic detection never sees it: a folder called
    // "<b>x</b>" appears with its tags.
    label->setTextFormat(Qt::PlainText);
    label->setText(QString::fromStdString(text));
    label->setFont(f);
    // Changes a copy of the label's own palette, so its other colour roles stay as they are.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, c);
    label->setPalette(palette);
    return label;
}

QHBoxLayout* row(int spacing) {
    auto* layout = new QHBoxLayout;
    // Layouts are nested several levels deep here. The style's default margins would add up at
    // each level, so they start at zero and callers set the ones they want.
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

QWidget* wrap(QLayout* layout, QWidget* parent = nullptr) {
    auto* widget = new QWidget(parent);
    // Hands the layout to the widget, which also becomes the parent of everything already in it.
    // Deleting the returned widget therefore frees the whole group.
    widget->setLayout(layout);
    return widget;
}

// A widget that paints a rounded rectangle behind its children and reports clicks and hovering.
class Card : public QWidget {
public:
    Card(double radius, QColor fill, QColor border, QWidget* parent = nullptr)
        : QWidget(parent)
        , radius_(radius)
        , fill_(fill)
        , border_(border) {
        // Makes Qt treat entering and leaving as reasons to repaint this plain widget.
        setAttribute(Qt::WA_Hover);
    }
    // Left empty on cards that are mere background; such a card ignores clicks.
    std::function<void()> onClick;
    // A default QColor is invalid, which paintEvent takes as no hover effect. Assigning to it does
    // not repaint by itself, unlike setFill.
    QColor hoverFill;
    bool hovering() const { return hovering_; }
    void setFill(QColor fill) {
        fill_ = fill;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A fully transparent border is drawn with no pen at all.
        painter.setPen(border_.alpha() > 0 ? QPen(border_, 1) : Qt::NoPen);
        painter.setBrush(hovering_ && hoverFill.isValid() ? hoverFill : fill_);
        // A pen one pixel wide is centred on its path. Moving each side in by half a pixel keeps
        // the whole stroke inside the widget, where it is not clipped.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
    }
    void enterEvent(QEnterEvent*) override {
        hovering_ = true;
        update();
    }
    void leaveEvent(QEvent*) override {
        hovering_ = false;
        update();
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Acts on release and only if the pointer is still inside, so a press can be called off by
        // dragging away before letting go.
        if (onClick && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            onClick();
    }

private:
    double radius_;
    QColor fill_;
    QColor border_;
    bool hovering_ = false;
};

QWidget* symbolLabel(const std::string& symbol, const std::string& text, const QFont& f, const QColor& c,
                     bool wraps = true) {
    auto* layout = row(6);
    // The symbol is made as high as a line of the text, so it scales with the font.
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
    // For a selected row the hover colour equals its fill, so hovering does not weaken the
    // selection look.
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
    // A count of 0 gets no badge at all; the layout then gives its width to the texts.
    if (state.badge >= 1) {
        QFont f = textFont(TextStyle::caption, QFont::Bold);
        f.setStyleHint(QFont::Monospace);
        // White text on the accent colour, with the number set once: a changed count needs a new
        // row, which rebuildSidebar provides.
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
    // Must match the colours in restyleRow, which applies the same choice to a row that already
    // exists.
    card->hoverFill = state.selected ? faded(color("accent"), 0.08) : faded(color("primary"), 0.03);
    card->onClick = std::move(toggle);
    card->setObjectName(QString::fromStdString("item:" + state.id));
    if (state.tooltip) // shown as written, never read as markup
        card->setToolTip("<qt>" + QString::fromStdString(*state.tooltip).toHtmlEscaped() + "</qt>");
    auto* layout = row(12);
    layout->setContentsMargins(14, 9, 14, 9);
    auto* mark = makeSymbol(state.mark, color(state.markColor), 18);
    // restyleRow finds the label again by this name; with another name the mark would no longer
    // follow the selection.
    mark->setObjectName("mark");
    mark->setFixedWidth(20);
    layout->addWidget(mark);

    QWidget* icon = nullptr;
    if (state.iconPath) {
        const QString path = QString::fromStdString(*state.iconPath);
        // Stays null if the file cannot be read or decoded, and the category icon is used further
        // down. The limit handed to readFile is 33554432 bytes, far below the largest int that the
        // size is cast to.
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
            QPixmap square(52, 52);
            // A new pixmap has undefined content, so the corners outside the rounded clip must be
            // cleared first.
            square.fill(Qt::transparent);
            QPainter painter(&square);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            QPainterPath clip;
            clip.addRoundedRect(QRectF(0, 0, 52, 52), 12, 12);
            painter.setClipPath(clip);
            // The target is always the full square, so an image that is not square is stretched to
            // fit.
            painter.drawImage(QRectF(0, 0, 52, 52), image);
            painter.end();
            // Set only after painting. While drawing, the ratio is 1 and the coordinates are the
            // 52 real pixels; afterwards the pixmap counts as 26 by 26 points and stays sharp on
            // dense screens.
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

    auto* texts = column(2);
    auto* titleRow = row(6);
    auto* title = plainLabel(state.title, textFont(TextStyle::body, QFont::Medium), color("primary"));
    titleRow->addWidget(title);
    for (const auto& chip : state.chips)
        titleRow->addWidget(makeTagChip(chip));
    titleRow->addStretch(1);
    texts->addLayout(titleRow);
    auto* second = plainLabel(state.secondLine, textFont(TextStyle::caption), color(state.secondLineColor));
    second->setMinimumWidth(40);
    // With an ignored width hint a long path cannot widen the row and push the size column out of
    // view; the line takes what is left, but at least 40 pixels.
    second->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(second);
    layout->addLayout(texts, 1);
    layout->addSpacing(12);
    QFont sizeFont = textFont(TextStyle::callout);
    sizeFont.setStyleHint(QFont::Monospace);
    layout->addWidget(plainLabel(state.size, sizeFont, color("secondary")));
    card->setLayout(layout);
    if (state.opacity < 1.0) {
        // A protected row is drawn faded: its texts take the reduced opacity.
        auto* effect = new QGraphicsOpacityEffect(card);
        effect->setOpacity(state.opacity);
        card->setGraphicsEffect(effect);
    }
    return card;
}

// Gives a row made by itemRow the selection look of `state` (mark and background).
void restyleRow(QWidget* rowWidget, const ItemRowState& state) {
    // Unchecked cast: the widget must come from itemRow, which returns a Card.
    auto* card = static_cast<Card*>(rowWidget);
    // setFill only requests a repaint. The hover colour assigned next is therefore in place when
    // the card is really painted.
    card->setFill(state.selected ? faded(color("accent"), 0.08) : QColor(Qt::transparent));
    card->hoverFill = state.selected ? faded(color("accent"), 0.08) : faded(color("primary"), 0.03);
    // The symbol name is remembered as a property on the label, so a row whose mark is unchanged
    // skips the drawing. That matters when one click restyles a long list.
    if (auto* mark = card->findChild<QLabel*>("mark");
        mark != nullptr && mark->property("symbol").toString().toStdString() != state.mark) {
        // Drawn at 36 pixels and shown at ratio 2, which gives the 18 points that itemRow used for
        // the mark.
        QImage image = symbols::symbolImage(state.mark, color(state.markColor), 18 * 2);
        image.setDevicePixelRatio(2);
        mark->setPixmap(QPixmap::fromImage(image));
        mark->setProperty("symbol", QString::fromStdString(state.mark));
    }
}

// What a row shows apart from its selection look: rows with equal keys are restyled in place.
std::string rowsKey(const CategoryDetailState& state) {
    // Starting with the kind keeps two categories apart even if both have no rows.
    std::string key = rawValue(state.kind) + "\n";
    for (const auto& r : state.rows) {
        // Selection is left out on purpose, as restyleRow can change it. Protection is included
        // because restyleRow does not touch the opacity. An unprotected item "a" titled "B" with
        // second line "C", size "1 MB", no icon path and chip "X" gives "a|B|C|1 MB|||X,". The
        // order of rows counts too.
        key += r.id + "|" + r.title + "|" + r.secondLine + "|" + r.size + "|" + (r.isProtected ? "p" : "") +
               "|" + r.iconPath.value_or("") + "|";
        for (const auto& chip : r.chips)
            key += chip + ",";
        key += "\n";
    }
    return key;
}

} // namespace

// ---- DonutChart ----

DonutChart::DonutChart(StorageCleanerModel& model, QWidget* parent)
    : QWidget(parent)
    , model_(model) {
    // The size never changes, so the geometry in paintEvent works out to an outer radius of 99 and
    // an inner one of about 61.4.
    setFixedSize(200, 200);
    // Hover handling depends on moves that come without a pressed button, and Qt delivers those
    // only with tracking on.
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
    // Looked up at each call instead of being stored, so the answer refers to the slices held now.
    // No position means no hovered slice.
    return selectedAngle_ ? kindAt(slices_, *selectedAngle_) : std::nullopt;
}

void DonutChart::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(width(), height());
    const QPointF centre(width() / 2.0, height() / 2.0);
    // The pen below is 2 wide and reaches 1 beyond the path, so a radius of 99 ends exactly at the
    // edge of 100.
    const double outer = side / 2 - 1; // the sectors' rounded edge stays inside the area
    const double inner = outer * 0.62;
    double total = 0;
    for (const auto& slice : slices_)
        total += static_cast<double>(slice.size);
    const auto opacities = sliceOpacities(slices_, hoveredKind());
    // Qt's angles run counter-clockwise from three o'clock; ours clockwise from twelve.
    const double insetDegrees = slices_.size() > 1 ? 1.5 / outer * 180 / std::numbers::pi : 0;
    double start = 0;
    for (std::size_t i = 0; i < slices_.size(); ++i) {
        // Sizes 50, 30 and 20 give 180, 108 and 72 degrees.
        const double sweep = static_cast<double>(slices_[i].size) / total * 360;
        // Converts to Qt's direction and gives half of the gap to this side. At radius 99 the gap
        // is about 0.87 degrees, so a slice beginning at 180 starts at about -90.43. A single
        // slice has no gap and closes into a full ring.
        const double from = 90 - start - insetDegrees / 2;
        // The other half of the gap comes off the end. Very thin slices would turn negative here,
        // hence the floor of half a degree.
        const double span = -std::max(sweep - insetDegrees, 0.5);
        QPainterPath path;
        const QRectF outerRect(centre.x() - outer, centre.y() - outer, 2 * outer, 2 * outer);
        const QRectF innerRect(centre.x() - inner, centre.y() - inner, 2 * inner, 2 * inner);
        path.arcMoveTo(outerRect, from);
        path.arcTo(outerRect, from, span);
        // Starts where the outer arc ended and returns to its beginning; the closed path is one
        // ring segment with straight sides.
        path.arcTo(innerRect, from + span, -span);
        path.closeSubpath();
        painter.setOpacity(opacities[i]);
        QPen edge(color(slices_[i].tint), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(edge);
        painter.setBrush(color(slices_[i].tint));
        painter.drawPath(path);
        start += sweep;
    }
    // Resets the opacity left by the last slice, which would otherwise fade the texts too.
    painter.setOpacity(1);
    painter.setPen(color("primary"));
    QFont sizeFont = textFont(TextStyle::title3, QFont::DemiBold);
    painter.setFont(sizeFont);
    const QFontMetrics metrics(sizeFont);
    // The amount ends at the vertical centre and the caption starts 2 pixels below it, so the pair
    // reads as one block in the hole.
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
    // The band starts at 55% of the radius, a little inside the drawn ring, so its inner edge is
    // easy to hit. In the hole and in the corners the angle stays empty.
    if (d <= r && d >= 0.55 * r) {
        double a = std::atan2(dx, -dy);
        if (a < 0)
            a += 2 * std::numbers::pi;
        double total = 0;
        for (const auto& slice : slices_)
            total += static_cast<double>(slice.size);
        // Expressed as a share of the summed sizes: with a total of 400, three o'clock is 100 and
        // six o'clock 200. hoveredKind passes this value to kindAt together with the slices.
        angle = a / (2 * std::numbers::pi) * total;
    }
    // Two empty values compare equal, so moves outside the ring cause no repaints.
    if (angle != selectedAngle_) {
        selectedAngle_ = angle;
        update();
    }
}

void DonutChart::leaveEvent(QEvent*) {
    // Leaving the widget brings no further move event, so the highlight has to be cleared here.
    selectedAngle_.reset();
    update();
}

void DonutChart::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    // Works from the click position, not from selectedAngle_, so it does not depend on an earlier
    // move event.
    const auto kind =
        kindAtLocation(slices_, event->position().x(), event->position().y(), width(), height());
    if (!kind)
        return;
    model_.section = Section::category(*kind);
    model_.notify();
}

// ---- SelectionBar ----

SelectionBar::SelectionBar(StorageCleanerModel& model, std::function<void()> review, QWidget* parent)
    : QWidget(parent)
    , model_(model)
    , action_(std::move(review))
    , review_(new QPushButton) {
    auto* layout = row(14);
    layout->setContentsMargins(20, 12, 20, 12);
    // Keeps the button at the right edge; refresh inserts the texts at position 0, in front of
    // this stretch.
    layout->addStretch(1);
    review_->setText("Review && Clean…"); // "&&" is a plain ampersand, not a mnemonic
    review_->setIcon(symbols::symbolIcon("trash", Qt::white, 32));
    review_->setMinimumHeight(32);
    review_->setStyleSheet(
        "QPushButton { background: #ff3b30; color: white; border-radius: 7px; padding: 6px "
        "18px; font-weight: 600; } QPushButton:disabled { background: rgba(255,59,48,0.35); }");
    QObject::connect(review_, &QPushButton::clicked, this, [this] { action_(); });
    auto* shortcut = new QShortcut(QKeySequence(Qt::Key_Return), this);
    QObject::connect(shortcut, &QShortcut::activated, this, [this] {
        // A disabled button blocks its own clicks but not this separate shortcut.
        if (review_->isEnabled())
            action_();
    });
    layout->addWidget(review_);
    setLayout(layout);
    refresh();
}

void SelectionBar::refresh() {
    state_ = buildSelectionBar(model_);
    // Removes the old text widget from the layout as well, which is why nothing has to be taken
    // out by hand before the insertion below.
    delete texts_;
    QWidget* texts;
    if (state_.countText) {
        auto* layout = column(1);
        layout->addWidget(
            plainLabel(*state_.countText, textFont(TextStyle::body, QFont::Medium), color("primary")));
        QFont sizeFont = textFont(TextStyle::title3, QFont::Bold);
        sizeFont.setStyleHint(QFont::Monospace);
        layout->addWidget(plainLabel(*state_.size, sizeFont, color("primary")));
        texts = wrap(layout);
    } else {
        texts = symbolLabel("hand.tap", *state_.placeholder, textFont(TextStyle::body), color("secondary"),
                            false);
    }
    texts_ = texts;
    // The cast holds because the constructor installs a layout made by row(), and it does so
    // before its first refresh.
    static_cast<QHBoxLayout*>(layout())->insertWidget(0, texts);
    review_->setEnabled(state_.reviewEnabled);
}

void SelectionBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window).darker(103));
    painter.setPen(faded(color("primary"), 0.12));
    // A one-pixel line along the top edge separates the bar from the page above it.
    painter.drawLine(0, 0, width(), 0);
}

// ---- ConfirmationSheet ----

ConfirmationSheet::ConfirmationSheet(StorageCleanerModel& model,
                                     std::function<void(StorageCleanerModel::Mode)> confirm,
                                     std::function<void()> cancel, QWidget* parent)
    : QWidget(parent)
    , model_(model)
    , confirm_(std::move(confirm))
    , cancel_(std::move(cancel))
    , layout_(column(18)) {
    layout_->setContentsMargins(24, 24, 24, 24);
    setLayout(layout_);
    setFixedWidth(520);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    QObject::connect(escape, &QShortcut::activated, this, [this] { cancel_(); });
    // The main Return key and the one on the keypad are different keys to Qt, so each needs its
    // own shortcut.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* enter = new QShortcut(QKeySequence(key), this);
        // Reads mode_ when the key is pressed, so the mode chosen last is the one confirmed.
        QObject::connect(enter, &QShortcut::activated, this, [this] { confirm_(mode_); });
    }
    // The callback captures this and must not outlive the sheet, so its handle is kept in a
    // member. Each change rebuilds the sheet immediately, with no merging of several changes.
    subscription_ = model.changed.subscribe([this] { refresh(); });
    refresh();
}

void ConfirmationSheet::setMode(StorageCleanerModel::Mode mode) {
    mode_ = mode;
    refresh();
}

void ConfirmationSheet::refresh() {
    state_ = buildConfirmationSheet(model_, mode_);
    // takeAt hands over the layout item, which must be deleted here, but not its widget. The
    // widget is hidden now and deleted later, so a signal handler of one of them that is still
    // running can finish. Only widgets are cleaned up, so rows have to be added through wrap; the
    // contents of a bare nested layout would be left behind.
    while (auto* child = layout_->takeAt(0)) {
        if (child->widget() != nullptr) {
            child->widget()->hide();
            child->widget()->deleteLater();
        }
        delete child;
    }

    auto* header = row(14);
    auto* disc = new QLabel;
    {
        QPixmap pixmap(88, 88);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color("red"));
        painter.drawEllipse(QRectF(0, 0, 88, 88));
        // Centred by the numbers: 20 + 48 + 20 makes the 88 pixels of the disc, which shows as 44
        // points.
        painter.drawImage(QRectF(20, 20, 48, 48), symbols::symbolImage("trash", Qt::white, 48));
        painter.end();
        pixmap.setDevicePixelRatio(2);
        disc->setPixmap(pixmap);
        disc->setFixedSize(44, 44);
    }
    header->addWidget(disc);
    auto* titles = column(2);
    titles->addWidget(plainLabel(state_.title, textFont(TextStyle::title2, QFont::Bold), color("primary")));
    titles->addWidget(plainLabel(state_.countLine, textFont(TextStyle::body), color("secondary")));
    header->addLayout(titles, 1);
    layout_->addWidget(wrap(header));

    auto* groups = column(8);
    for (const auto& group : state_.groups) {
        auto* card = new Card(10, faded(color("primary"), 0.04), Qt::transparent);
        auto* cardRow = row(10);
        cardRow->setContentsMargins(10, 10, 10, 10);
        cardRow->addWidget(new CategoryIconWidget(group.symbol, group.tint, 26), 0, Qt::AlignTop);
        auto* texts = column(2);
        auto* top = row(6);
        top->addWidget(plainLabel(group.title, textFont(TextStyle::body, QFont::DemiBold), color("primary")));
        top->addWidget(makeSafetyBadge(group.safety));
        top->addStretch(1);
        top->addWidget(plainLabel(group.size, textFont(TextStyle::body), color("primary")));
        texts->addLayout(top);
        auto* names = plainLabel(group.items, textFont(TextStyle::caption), color("secondary"));
        names->setWordWrap(true);
        texts->addWidget(names);
        cardRow->addLayout(texts, 1);
        card->setLayout(cardRow);
        groups->addWidget(card);
    }
    // Takes up spare height, so that few cards keep their natural size at the top.
    groups->addStretch(1);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The size hint of this wrapper decides the height of the scroll area: a hint of 150 gives
    // 150, one of 400 gives 220.
    auto* list = wrap(groups);
    scroll->setWidget(list);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // As high as the cards, at most 220 points; longer lists scroll.
    scroll->setFixedHeight(std::min(220, list->sizeHint().height()));
    layout_->addWidget(scroll);

    auto* picker = row(0);
    // The group makes the segments exclusive. It is a child of the picker layout and goes away
    // with it on the next rebuild.
    auto* group = new QButtonGroup(picker);
    for (const auto& [mode, title] : state_.modes) {
        auto* segment = new QPushButton(QString::fromStdString(title));
        segment->setCheckable(true);
        segment->setChecked(mode == mode_);
        segment->setObjectName(QString::fromStdString(StorageCleanerModel::rawValue(mode)));
        group->addButton(segment);
        // setMode rebuilds the sheet and discards the segment that is just sending this signal, so
        // the call waits for the event loop. With the sheet as context, it is dropped if the sheet
        // is destroyed first.
        QObject::connect(segment, &QPushButton::clicked, this,
                         [this, mode] { QTimer::singleShot(0, this, [this, mode] { setMode(mode); }); });
        picker->addWidget(segment, 1);
    }
    layout_->addWidget(wrap(picker));

    auto* caution = plainLabel(state_.caution, textFont(TextStyle::caption), color("secondary"));
    caution->setWordWrap(true);
    layout_->addWidget(caution);

    auto* notes = column(6);
    notes->addWidget(symbolLabel(state_.modeNoteSymbol, state_.modeNote, textFont(TextStyle::callout),
                                 state_.modeNoteRed ? color("red") : color("secondary")));
    if (state_.simulatorNote)
        notes->addWidget(symbolLabel("iphone.slash", *state_.simulatorNote, textFont(TextStyle::callout),
                                     color("secondary")));
    layout_->addWidget(wrap(notes));

    auto* buttons = row(8);
    buttons->addStretch(1);
    // Both button members are replaced on each refresh, so a pointer taken from them earlier must
    // not be kept.
    cancelButton_ = new QPushButton(QString::fromStdString(state_.cancelTitle));
    QObject::connect(cancelButton_, &QPushButton::clicked, this, [this] { cancel_(); });
    confirmButton_ = new QPushButton(QString::fromStdString(state_.confirmTitle));
    confirmButton_->setStyleSheet(
        "QPushButton { background: #ff3b30; color: white; border-radius: 6px; padding: "
        "5px 14px; font-weight: 600; }");
    QObject::connect(confirmButton_, &QPushButton::clicked, this, [this] { confirm_(mode_); });
    buttons->addWidget(cancelButton_);
    buttons->addWidget(confirmButton_);
    layout_->addWidget(wrap(buttons));
    // Applies the layout at once instead of on a later event, so the sizes are right as soon as
    // refresh returns.
    layout_->activate();
}

// ---- StorageCleanerView ----

StorageCleanerView::StorageCleanerView(StorageCleanerModel& model, std::function<void()> review,
                                       QWidget* parent)
    : QWidget(parent)
    , model_(model)
    , toolbar_(new QToolBar)
    , rescan_(new QAction("Rescan", this))
    , sidebar_(column(2))
    , scroll_(new QScrollArea)
    , bar_(new SelectionBar(model, std::move(review))) {
    setMinimumSize(820, 520);
    rescan_->setIcon(symbols::symbolIcon("arrow.clockwise", color("primary"), 32));
    rescan_->setToolTip("Scan again");
    // Asks for all categories, whichever page is open; refresh enables or disables the action from
    // the state.
    QObject::connect(rescan_, &QAction::triggered, this,
                     [this] { model_.scan(CleanupCategory::allCases()); });
    toolbar_->addAction(rescan_);
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toolbar_->setMovable(false);

    auto* outer = column(0);
    auto* toolRow = row(0);
    toolRow->addStretch(1);
    toolRow->addWidget(toolbar_);
    outer->addLayout(toolRow);

    auto* main = row(0);
    // The sidebar layout is kept as a member because rebuildSidebar empties and refills it, while
    // the widget around it stays.
    sidebar_->setContentsMargins(10, 10, 10, 10);
    auto* sidebarScroll = new QScrollArea;
    sidebarScroll->setWidgetResizable(true);
    sidebarScroll->setFrameShape(QFrame::NoFrame);
    auto* sidebarContent = wrap(sidebar_);
    sidebarScroll->setWidget(sidebarContent);
    sidebarScroll->setFixedWidth(240);
    main->addWidget(sidebarScroll);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setStyleSheet("color: rgba(128,128,128,60);");
    main->addWidget(divider);

    auto* detail = column(0);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    // Without a horizontal bar anything too wide is cut off, so long texts on the pages have to
    // wrap or shrink.
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setObjectName("detailScroll");
    // Two signals are needed: the value changes when the user scrolls, and the range when the
    // window is resized or a batch was added. The second one lets batches follow each other until
    // the viewport is well filled.
    QObject::connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this,
                     [this] { appendRowsNearEnd(); });
    QObject::connect(scroll_->verticalScrollBar(), &QScrollBar::rangeChanged, this,
                     [this] { appendRowsNearEnd(); });
    detail->addWidget(scroll_, 1);
    // The bar and the disclaimer sit below the scroll area, not in it, so they stay visible at any
    // scroll position.
    detail->addWidget(bar_);
    auto* disclaimer = new QWidget;
    {
        auto* layout = row(6);
        layout->setContentsMargins(20, 8, 20, 16);
        const QFont f = textFont(TextStyle::caption);
        layout->addWidget(makeSymbol("exclamationmark.shield", color("secondary"), QFontMetrics(f).height()),
                          0, Qt::AlignTop);
        // Not made with plainLabel, which would show the Markdown signs literally.
        auto* text = new QLabel;
        text->setTextFormat(Qt::MarkdownText);
        text->setText(QString::fromStdString(disclaimerMarkdown()));
        text->setWordWrap(true);
        text->setFont(f);
        QPalette palette = text->palette();
        palette.setColor(QPalette::WindowText, color("secondary"));
        text->setPalette(palette);
        text->setObjectName("disclaimer");
        layout->addWidget(text, 1);
        disclaimer->setLayout(layout);
        // A plain child widget does not paint its Window colour by default; without this the
        // darker background set below would have no effect.
        disclaimer->setAutoFillBackground(true);
        QPalette bar = disclaimer->palette();
        bar.setColor(QPalette::Window, palette.color(QPalette::Window).darker(103));
        disclaimer->setPalette(bar);
    }
    detail->addWidget(disclaimer);
    main->addLayout(detail, 1);
    outer->addLayout(main, 1);
    setLayout(outer);

    // Both sources lead to the same scheduled refresh, so a cleanup that changes the model and the
    // saved total in one go costs a single rebuild.
    modelSubscription_ = model.changed.subscribe([this] { scheduleRefresh(); });
    savedSubscription_ = SpaceSaved::shared().total.subscribe([this] { scheduleRefresh(); });
    // Comes last, since it needs the sidebar layout, the scroll area and the bar in place.
    refresh();
}

void StorageCleanerView::scheduleRefresh() {
    // Ten notifications in one pass of the event loop end in one refresh.
    if (scheduled_)
        return;
    scheduled_ = true;
    // The delay also matters for clicks: rebuildDetail deletes the old page directly, and the card
    // or chart that sent the notification must have returned from its handler by then.
    QTimer::singleShot(0, this, [this] { refresh(); });
}

void StorageCleanerView::refresh() {
    // Cleared first, so that a change arriving during the refresh schedules another one instead of
    // being lost.
    scheduled_ = false;
    // Both rebuild methods read state_, so it has to be renewed before they run.
    state_ = buildMainView(model_);
    rescan_->setEnabled(state_.rescanEnabled);
    rebuildSidebar();
    rebuildDetail();
    bar_->refresh();
}

void StorageCleanerView::rebuildSidebar() {
    // The dump serves as a fingerprint: if it is unchanged, the rows stay, along with their hover
    // state. Whatever a sidebar row shows must therefore appear in it.
    auto dump = state_.dump();
    if (dump == sidebarDump_)
        return;
    sidebarDump_ = std::move(dump);
    // The rows may have sent the click that led here, so they are hidden now and deleted later;
    // the spacers have no widget and just lose their layout item.
    while (auto* child = sidebar_->takeAt(0)) {
        if (child->widget() != nullptr) {
            child->widget()->hide();
            child->widget()->deleteLater();
        }
        delete child;
    }
    auto add = [this](const SidebarRowState& rowState) {
        // An empty selection leaves all rows unmarked.
        const bool selected = state_.selected && *state_.selected == rowState.tag;
        // The tag is copied, as rowState refers into state_, which the next refresh overwrites.
        sidebar_->addWidget(sidebarRow(rowState, selected, [this, tag = rowState.tag] {
            model_.section = tag;
            model_.notify();
        }));
    };
    for (const auto& r : state_.overviewRows)
        add(r);
    sidebar_->addSpacing(10);
    auto* header = plainLabel(state_.categoriesHeader, textFont(TextStyle::caption, QFont::DemiBold),
                              color("secondary"));
    header->setContentsMargins(8, 0, 0, 2);
    sidebar_->addWidget(header);
    for (const auto& r : state_.categoryRows)
        add(r);
    sidebar_->addStretch(1);
    sidebar_->activate();
}

void StorageCleanerView::rebuildDetail() {
    std::string dump;
    QWidget* content = nullptr;
    std::optional<OverviewState> overview;
    std::optional<CategoryDetailState> category;
    // Exactly one of the two optionals is filled, and the choice of page further down relies on
    // that.
    if (state_.detailKind) {
        category = buildCategoryDetail(model_, *state_.detailKind, std::chrono::system_clock::now());
        dump = category->dump();
        // Adds each id with a star if selected, so that swapping one selected item for another of
        // equal size still changes the text.
        for (const auto& r : category->rows)
            dump += r.id + (r.selected ? "*" : "") + "\n";
    } else {
        overview = buildOverview(model_, SpaceSaved::shared().total.get());
        dump = overview->dump();
    }
    // The second test covers the first run, when there is no page yet and an equal dump must not
    // end the method.
    if (dump == detailDump_ && scroll_->widget() != nullptr)
        return;
    // The quick path needs the same category, an item list on screen and equal keys.
    // categoryLayout_ is null on the overview, and the key starts with the kind, so a change of
    // page always goes the long way.
    if (category && category->content == CategoryDetailState::Content::items && categoryLayout_ != nullptr &&
        rowsKey(*category) == rowsKey_ && rowStates_.size() == category->rows.size()) {
        // Only the selection changed: the top part is made again, the rows keep their widgets.
        detailDump_ = dump;
        // The old top part stays in place until the new one exists, because replaceWidget needs
        // both.
        auto* top = categoryTop(*category);
        delete categoryLayout_->replaceWidget(categoryTop_, top); // the old widget's layout item
        categoryTop_->hide();
        categoryTop_->setParent(nullptr); // out of the view at once
        categoryTop_->deleteLater();
        categoryTop_ = top;
        // Replaces the states of rows without a widget too, so appendRows later makes them with
        // the current selection. Only existing widgets need restyling, for example 40 out of 500.
        rowStates_ = category->rows;
        for (std::size_t i = 0; i < rowWidgets_.size(); ++i)
            restyleRow(rowWidgets_[i], rowStates_[i]);
        return;
    }
    // These pointers lead into the page deleted below. They are cleared first, since replacing the
    // page can move the scroll bar and call appendRowsNearEnd. Emptying rowWidgets_ also makes
    // appendRows start at the first row again.
    categoryLayout_ = nullptr;
    categoryTop_ = nullptr;
    rowsLayout_ = nullptr;
    rowWidgets_.clear();
    rowStates_.clear();
    rowItems_.clear();
    rowsKey_.clear();
    const std::string key = state_.detailKind ? rawValue(*state_.detailKind) : "overview";
    // Compared before detailKey_ is overwritten. A rebuild of the same page keeps its scroll
    // position, while another page does not inherit it.
    const bool sameKind = key == detailKey_;
    detailKey_ = key;
    detailDump_ = dump;
    // Read while the old page is still in place, as removing it resets the bar's range.
    const int position = scroll_->verticalScrollBar()->value();
    content = overview ? overviewWidget(*overview) : categoryWidget(*category);

    auto* frame = new QWidget;
    auto* layout = row(0);
    layout->setContentsMargins(28, 28, 28, 28);
    // Limits the line length on wide windows. With stretches of 1, 100 and 1 the content gets
    // nearly all the width up to 760, and the rest is shared by both sides, which centres it.
    content->setMaximumWidth(760);
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    layout->addStretch(1);
    layout->addWidget(content, 100, Qt::AlignTop);
    layout->addStretch(1);
    frame->setLayout(layout);
    // takeWidget gives the old page back to the caller, so it has to be deleted here. The result
    // is null on the first run, which delete accepts.
    delete scroll_->takeWidget();
    scroll_->setWidget(frame);
    if (sameKind)
        scroll_->verticalScrollBar()->setValue(position);
}

QWidget* StorageCleanerView::overviewWidget(const OverviewState& state) {
    auto* layout = column(26);

    auto* header = row(16);
    auto* texts = column(6);
    texts->addWidget(
        plainLabel(state.eyebrow, textFont(TextStyle::subheadline, QFont::DemiBold), color("secondary")));
    QFont big = textFont(TextStyle::body, QFont::Bold);
    // Overrides the size from the text style with a fixed one in pixels; the badge total and the
    // recommended amount do the same with 20 and 26.
    big.setPixelSize(34);
    texts->addWidget(plainLabel(state.headline, big, color("primary")));
    auto* intro = plainLabel(state.intro, textFont(TextStyle::body), color("secondary"));
    intro->setWordWrap(true);
    texts->addWidget(intro);
    header->addLayout(texts, 1);
    // Without a saved amount no badge is made, and the texts take the full width.
    if (state.saved) {
        auto* badge = new Card(14, faded(color("green"), 0.12), faded(color("green"), 0.25));
        badge->setObjectName("savedBadge");
        badge->setToolTip(QString::fromStdString(state.savedTooltip));
        auto* badgeRow = row(10);
        badgeRow->setContentsMargins(14, 10, 14, 10);
        QFont emoji = textFont(TextStyle::body);
        emoji.setPixelSize(26);
        badgeRow->addWidget(plainLabel("🧹", emoji, color("primary")));
        auto* badgeTexts = column(1);
        QFont total = textFont(TextStyle::body, QFont::Bold);
        total.setPixelSize(20);
        badgeTexts->addWidget(plainLabel(*state.saved, total, color("primary")));
        badgeTexts->addWidget(
            plainLabel(state.savedCaption, textFont(TextStyle::caption), color("secondary")));
        badgeRow->addLayout(badgeTexts);
        badge->setLayout(badgeRow);
        badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        header->addWidget(badge, 0, Qt::AlignTop);
    }
    layout->addLayout(header);

    auto* chartRow = row(28);
    auto* chart = new DonutChart(model_);
    chart->setObjectName("donut");
    chart->setToolTip(QString::fromStdString(state.chartTooltip));
    // The slices are copied into the chart, which goes on drawing them after the state is gone.
    chart->setState(state.slices, QString::fromStdString(state.centreSize));
    chartRow->addWidget(chart, 0, Qt::AlignVCenter);
    auto* card = new Card(16, faded(color("green"), 0.08), faded(color("green"), 0.2));
    auto* cardColumn = column(10);
    cardColumn->setContentsMargins(18, 18, 18, 18);
    cardColumn->addWidget(
        symbolLabel("sparkles", state.recommendedTitle, textFont(TextStyle::headline), color("green")));
    QFont amount = textFont(TextStyle::body, QFont::Bold);
    amount.setPixelSize(26);
    cardColumn->addWidget(plainLabel(state.recommendedSize, amount, color("primary")));
    auto* explanation = plainLabel(state.recommendedText, textFont(TextStyle::callout), color("secondary"));
    explanation->setWordWrap(true);
    cardColumn->addWidget(explanation);
    auto* select = new QPushButton(QString::fromStdString(state.recommendedButton));
    select->setObjectName("selectRecommended");
    select->setIcon(symbols::symbolIcon("checkmark.circle", Qt::white, 32));
    select->setStyleSheet(
        "QPushButton { background: #34c759; color: white; border-radius: 6px; padding: 5px 12px; "
        "font-weight: 600; } QPushButton:disabled { background: rgba(52,199,89,0.35); }");
    // Follows the state at build time. A later change shows up through a new page, as the button
    // itself is not updated.
    select->setEnabled(state.recommendedEnabled);
    QObject::connect(select, &QPushButton::clicked, this, [this] { model_.selectRecommended(); });
    cardColumn->addWidget(select, 0, Qt::AlignLeft);
    card->setLayout(cardColumn);
    chartRow->addWidget(card, 1);
    layout->addLayout(chartRow);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(14);
    int index = 0;
    for (const auto& cardState : state.cards) {
        auto* cell = new Card(14, faded(color("primary"), 0.04), Qt::transparent);
        cell->hoverFill = faded(color("primary"), 0.07);
        cell->setObjectName(QString::fromStdString("card:" + rawValue(cardState.kind)));
        cell->setCursor(Qt::PointingHandCursor);
        // Runs the same steps as a click on a chart slice: set the section, then notify, and the
        // scheduled refresh opens the category.
        cell->onClick = [this, kind = cardState.kind] {
            model_.section = Section::category(kind);
            model_.notify();
        };
        auto* cellRow = row(12);
        cellRow->setContentsMargins(14, 14, 14, 14);
        cellRow->addWidget(new CategoryIconWidget(cardState.symbol, cardState.tint, 36), 0, Qt::AlignTop);
        auto* cellTexts = column(4);
        auto* top = row(6);
        top->addWidget(plainLabel(cardState.title, textFont(TextStyle::headline), color("primary")));
        top->addStretch(1);
        if (cardState.scanning) {
            auto* spinner = new QProgressBar;
            // Minimum and maximum both 0 make Qt show a moving busy bar.
            spinner->setRange(0, 0);
            spinner->setTextVisible(false);
            spinner->setFixedSize(36, 6);
            top->addWidget(spinner, 0, Qt::AlignVCenter);
        } else {
            top->addWidget(plainLabel(cardState.size, textFont(TextStyle::headline), color("secondary")));
        }
        cellTexts->addLayout(top);
        auto* explanationLabel =
            plainLabel(cardState.explanation, textFont(TextStyle::caption), color("secondary"));
        explanationLabel->setWordWrap(true);
        // Two lines are reserved whether they are needed or not; a third line would be cut off.
        // This keeps neighbouring cards level.
        explanationLabel->setFixedHeight(2 * QFontMetrics(textFont(TextStyle::caption)).lineSpacing() + 2);
        explanationLabel->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        cellTexts->addWidget(explanationLabel);
        cellTexts->addWidget(makeSafetyBadge(cardState.safety));
        cellRow->addLayout(cellTexts, 1);
        cell->setLayout(cellRow);
        // Two cards to a row: index 3 goes to row 1, column 1.
        grid->addWidget(cell, index / 2, index % 2);
        ++index;
    }
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);
    auto* widget = wrap(layout);
    widget->setObjectName("overview");
    return widget;
}

void StorageCleanerView::appendRows() {
    // Rows are made in batches, as the list scrolls towards its end, so long lists open quickly.
    constexpr std::size_t batch = 40;
    if (rowsLayout_ == nullptr)
        return;
    // Goes on after the last row made and stops at the end of the list: with 90 rows the third
    // call adds only 10. Once all exist, the loop does not run.
    const std::size_t end = std::min(rowStates_.size(), rowWidgets_.size() + batch);
    for (std::size_t i = rowWidgets_.size(); i < end; ++i) {
        if (i > 0) {
            auto* dividerRow = row(0);
            dividerRow->setContentsMargins(58, 0, 0, 0);
            auto* line = new QFrame;
            line->setFixedHeight(1);
            line->setStyleSheet("background: rgba(128,128,128,40);");
            dividerRow->addWidget(line);
            rowsLayout_->addLayout(dividerRow);
        }
        // The click goes to the model with a copy of the item, and the row changes its look only
        // when the refresh restyles it.
        auto* rowWidget = itemRow(rowStates_[i], [this, item = rowItems_[i]] { model_.toggle(item); });
        rowWidgets_.push_back(rowWidget);
        rowsLayout_->addWidget(rowWidget);
    }
}

void StorageCleanerView::appendRowsNearEnd() {
    // Stops the chain of range signals as soon as each state has its widget.
    if (rowsLayout_ == nullptr || rowWidgets_.size() >= rowStates_.size())
        return;
    const auto* bar = scroll_->verticalScrollBar();
    // Rows are prepared two screens ahead, so that normal scrolling does not run into the end of
    // the list.
    if (bar->value() >= bar->maximum() - 2 * scroll_->viewport()->height())
        appendRows();
}

QWidget* StorageCleanerView::categoryTop(const CategoryDetailState& state) {
    // The handlers of the quick selections, "All" and "None" capture this copy, not the state,
    // which is gone when they run.
    const auto kind = state.kind;
    auto* layout = column(20);

    auto* header = row(16);
    header->addWidget(new CategoryIconWidget(state.symbol, state.tint, 56));
    auto* titles = column(6);
    titles->addWidget(
        plainLabel(state.title, textFont(TextStyle::largeTitle, QFont::Bold), color("primary")));
    auto* totals = row(10);
    totals->addWidget(
        plainLabel(state.total, textFont(TextStyle::title3, QFont::DemiBold), color("secondary")));
    totals->addWidget(makeSafetyBadge(state.safety));
    totals->addStretch(1);
    titles->addLayout(totals);
    header->addLayout(titles, 1);
    layout->addLayout(header);

    auto* texts = column(10);
    auto* explanation = plainLabel(state.explanation, textFont(TextStyle::body), color("primary"));
    explanation->setWordWrap(true);
    texts->addWidget(explanation);
    const QColor safety = color(state.consequenceColor);
    auto* consequence = new Card(10, faded(safety, 0.08), Qt::transparent);
    auto* consequenceRow = row(0);
    consequenceRow->setContentsMargins(12, 12, 12, 12);
    auto* consequenceLabel = new QWidget;
    {
        auto* inner = row(6);
        inner->addWidget(
            makeSymbol("info.circle.fill", safety, QFontMetrics(textFont(TextStyle::callout)).height()), 0,
            Qt::AlignTop);
        auto* text = plainLabel(state.consequence, textFont(TextStyle::callout), color("primary"));
        text->setWordWrap(true);
        inner->addWidget(text, 1);
        consequenceLabel->setLayout(inner);
    }
    consequenceRow->addWidget(consequenceLabel);
    consequence->setLayout(consequenceRow);
    texts->addWidget(consequence);
    layout->addLayout(texts);

    // The filter chip is there only while the state carries a filter text, so its click can simply
    // reset the filter.
    if (state.filterChip) {
        auto* chip = new ChipButton(QString::fromStdString(*state.filterChip), "xmark.circle.fill", true);
        chip->setObjectName("archiveFilter");
        chip->setToolTip(QString::fromStdString(state.filterTooltip));
        QObject::connect(chip, &QPushButton::clicked, this, [this] {
            model_.archiveFilter.reset();
            model_.notify();
        });
        layout->addWidget(chip, 0, Qt::AlignLeft);
    }

    if (state.showsQuickSelections) {
        auto* chips = row(8);
        chips->addWidget(
            plainLabel("Select", textFont(TextStyle::callout, QFont::Medium), color("secondary")));
        // The chips take their label, active look and enabled state from the category state. They
        // are made anew with the top part, which is how they follow a changed selection even when
        // the rows stay.
        for (const auto& quick : state.quickChips) {
            auto* chip = new ChipButton(QString::fromStdString(quick.label), quick.symbol, quick.active);
            chip->setEnabled(quick.enabled);
            QObject::connect(chip, &QPushButton::clicked, this,
                             [this, tag = quick.tag, kind] { model_.toggleQuickSelection(tag, kind); });
            chips->addWidget(chip);
        }
        chips->addStretch(1);
        auto* all = new ChipButton("All", "", false);
        QObject::connect(all, &QPushButton::clicked, this,
                         [this, kind] { model_.setAllSelected(true, kind); });
        auto* none = new ChipButton("None", "", false);
        QObject::connect(none, &QPushButton::clicked, this,
                         [this, kind] { model_.setAllSelected(false, kind); });
        chips->addWidget(all);
        chips->addWidget(none);
        layout->addLayout(chips);
    }
    return wrap(layout);
}

QWidget* StorageCleanerView::categoryWidget(const CategoryDetailState& state) {
    const auto kind = state.kind;
    auto* layout = column(20);
    // Remembered with its layout for the quick path in rebuildDetail, which replaces just this
    // part.
    categoryTop_ = categoryTop(state);
    layout->addWidget(categoryTop_);
    categoryLayout_ = layout;

    switch (state.content) {
    case CategoryDetailState::Content::items: {
        auto* list = new Card(14, faded(color("primary"), 0.035), faded(color("primary"), 0.06));
        rowsLayout_ = column(0);
        // Together with the items and the key this has to be stored before appendRows. Items must
        // come in the order of the rows, because both are read with one index.
        rowStates_ = state.rows;
        rowItems_ = model_.items(kind);
        rowsKey_ = rowsKey(state);
        list->setLayout(rowsLayout_);
        layout->addWidget(list);
        appendRows();
        break;
    }
    // Here and in the empty case rowsLayout_ stays null, so the scroll handlers have nothing to
    // append.
    case CategoryDetailState::Content::scanning: {
        auto* scanning = row(10);
        scanning->addStretch(1);
        auto* spinner = new QProgressBar;
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(40, 6);
        scanning->addWidget(spinner);
        scanning->addWidget(plainLabel("Scanning…", textFont(TextStyle::body), color("secondary")));
        scanning->addStretch(1);
        auto* box = wrap(scanning);
        // Reserves height for the box, in which the bar and its text are centred between the two
        // stretches.
        box->setMinimumHeight(120);
        layout->addWidget(box);
        break;
    }
    case CategoryDetailState::Content::empty: {
        auto* empty = column(8);
        empty->addStretch(1);
        empty->addWidget(makeSymbol("checkmark.seal.fill", color("green"), 36), 0, Qt::AlignHCenter);
        auto* label = plainLabel("Nothing to clean here", textFont(TextStyle::headline), color("primary"));
        empty->addWidget(label, 0, Qt::AlignHCenter);
        empty->addStretch(1);
        auto* box = wrap(empty);
        box->setMinimumHeight(160);
        layout->addWidget(box);
        break;
    }
    }
    auto* widget = wrap(layout);
    widget->setObjectName(QString::fromStdString("category:" + rawValue(kind)));
    return widget;
}

} // namespace cleaner_ui

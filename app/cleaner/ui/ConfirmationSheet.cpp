/*
 * Builds the sheet that asks the user to confirm a cleanup and to choose its mode. Each refresh()
 * takes a fresh state from buildConfirmationSheet() for the model and the chosen mode, discards
 * the old contents and builds new widgets from top to bottom: header, group cards, mode picker,
 * notes and buttons. A model change and setMode() both lead there, so widgets are replaced rather
 * than updated, and a pointer to one is good only until the next refresh. The choice itself
 * survives in mode_, which the confirm button and keys pass on.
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
    // The shortcuts are children of the sheet and not items of its layout, so they survive the
    // rebuilds. Both callbacks must be set, as calling an empty std::function throws.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    QObject::connect(escape, &QShortcut::activated, this, [this] { cancel_(); });
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* enter = new QShortcut(QKeySequence(key), this);
        QObject::connect(enter, &QShortcut::activated, this, [this] { confirm_(mode_); });
    }
    subscription_ = model.changed.subscribe([this] { refresh(); });
    refresh();
}

void ConfirmationSheet::setMode(StorageCleanerModel::Mode mode) {
    mode_ = mode;
    refresh();
}

void ConfirmationSheet::refresh() {
    state_ = buildConfirmationSheet(model_, mode_);
    // Contents are added to layout_ as widgets, with rows and columns wrapped first: a bare nested
    // layout would be deleted here but leave its widgets behind. deleteLater() allows a rebuild
    // that starts in a signal of one of these widgets, and hide() takes them off the sheet until
    // they are gone.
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
        painter.drawImage(QRectF(20, 20, 48, 48), symbols::symbolImage("trash", Qt::white, 48));
        painter.end();
        // Set only after painting, so the drawing above counts in 88 raw pixels, which at ratio 2
        // show as a disc of 44. The painter has to end first, because the pixmap must not change
        // under it.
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
        auto* names = new WrappingLabel(QString::fromStdString(group.items), textFont(TextStyle::caption),
                                        color("secondary"));
        names->setObjectName("names");
        texts->addWidget(names);
        cardRow->addLayout(texts, 1);
        card->setLayout(cardRow);
        groups->addWidget(card);
    }
    // Takes the spare height when the list is shorter than its view, so the cards stay together at
    // the top.
    groups->addStretch(1);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* list = wrap(groups);
    scroll->setWidget(list);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // As high as the cards at the sheet's width, at most 220 points; longer lists scroll.
    const int listWidth = width() - layout_->contentsMargins().left() - layout_->contentsMargins().right();
    // The names wrap, so the height has to be taken at the width the list really gets, 520 - 2 *
    // 24 = 472; a plain size hint is not tied to that width.
    const int wanted =
        list->hasHeightForWidth() ? list->heightForWidth(listWidth) : list->sizeHint().height();
    // Cards that need 150 get 150; cards that need 400 get 220 and scroll.
    scroll->setFixedHeight(std::min(220, wanted));
    layout_->addWidget(scroll);

    auto* picker = row(0);
    // A button group is exclusive by default, so checking one segment unchecks the others.
    auto* group = new QButtonGroup(picker);
    for (const auto& [mode, title] : state_.modes) {
        auto* segment = new QPushButton(QString::fromStdString(title));
        segment->setCheckable(true);
        segment->setChecked(mode == mode_);
        segment->setObjectName(QString::fromStdString(StorageCleanerModel::rawValue(mode)));
        group->addButton(segment);
        // A new mode rebuilds the sheet, this segment included, so the change waits for the event
        // loop, after the click has been handled. With the sheet as context, the call is dropped
        // if the sheet is destroyed before then.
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
    // Applies the new layout now instead of on a later event, so the geometry is current when
    // refresh() returns.
    layout_->activate();
}

} // namespace cleaner_ui

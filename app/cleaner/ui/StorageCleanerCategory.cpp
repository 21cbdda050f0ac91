/*
 * Builds the page of one category: a top part with texts and selection chips, and below it a list
 * of items, a busy indicator or an empty notice. categoryWidget stores the row states, the items
 * and a key in members, then appendRows turns them into widgets batch by batch. Scrolling calls
 * appendRowsNearEnd, which asks for the next batch. The top part is built separately by
 * categoryTop so that it can be replaced while the rows stay.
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

void StorageCleanerView::appendRows() {
    // Rows are made in batches, as the list scrolls towards its end, so long lists open quickly.
    constexpr std::size_t batch = 40;
    // Pages without a list leave rowsLayout_ null, so a late scroll signal does nothing.
    if (rowsLayout_ == nullptr)
        return;
    // The number of widgets made so far doubles as the position to go on from. A list of 100 rows
    // ends at 40, then 80, then 100.
    const std::size_t end = std::min(rowStates_.size(), rowWidgets_.size() + batch);
    for (std::size_t i = rowWidgets_.size(); i < end; ++i) {
        // The divider goes before each row but the first, which also puts one between the last row
        // of a batch and the first of the next.
        if (i > 0) {
            auto* dividerRow = row(0);
            dividerRow->setContentsMargins(58, 0, 0, 0);
            auto* line = new QFrame;
            line->setFixedHeight(1);
            line->setStyleSheet("background: rgba(128,128,128,40);");
            dividerRow->addWidget(line);
            rowsLayout_->addLayout(dividerRow);
        }
        // rowItems_ must run parallel to rowStates_, or a click would toggle another item than the
        // one shown. The handler keeps its own copy of the element, as the vector is cleared on a
        // rebuild.
        auto* rowWidget = itemRow(rowStates_[i], [this, item = rowItems_[i]] { model_.toggle(item); });
        rowWidgets_.push_back(rowWidget);
        rowsLayout_->addWidget(rowWidget);
    }
}

void StorageCleanerView::appendRowsNearEnd() {
    if (rowsLayout_ == nullptr || rowWidgets_.size() >= rowStates_.size())
        return;
    const auto* bar = scroll_->verticalScrollBar();
    // True within two viewport heights of the end. With a maximum of 2000 and a viewport of 600
    // the limit is 800. If the content does not fill the viewport, the maximum is 0 and the limit
    // negative, so more rows are added without any scrolling.
    if (bar->value() >= bar->maximum() - 2 * scroll_->viewport()->height())
        appendRows();
}

QWidget* StorageCleanerView::categoryTop(const CategoryDetailState& state) {
    // Copied for the click handlers below: they run long after the referenced state is gone.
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
        // The text sits in its own stretching cell with wrapping on, so a long sentence grows
        // downwards beside the icon, which stays aligned to the first line.
        auto* text = plainLabel(state.consequence, textFont(TextStyle::callout), color("primary"));
        text->setWordWrap(true);
        inner->addWidget(text, 1);
        consequenceLabel->setLayout(inner);
    }
    consequenceRow->addWidget(consequenceLabel);
    consequence->setLayout(consequenceRow);
    texts->addWidget(consequence);
    layout->addLayout(texts);

    if (state.filterChip) {
        auto* chip = new ChipButton(QString::fromStdString(*state.filterChip), "xmark.circle.fill", true);
        chip->allowShrinking(); // an app's name may be long
        chip->setObjectName("archiveFilter");
        chip->setToolTip(QString::fromStdString(state.filterTooltip));
        // Clearing the filter only changes the model; the chip disappears when the notification
        // leads to a new top part.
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
        for (const auto& quick : state.quickChips) {
            auto* chip = new ChipButton(QString::fromStdString(quick.label), quick.symbol, quick.active);
            // Where the row is too narrow the quick selections give way, never "All" and "None".
            chip->allowShrinking();
            chip->setEnabled(quick.enabled);
            QObject::connect(chip, &QPushButton::clicked, this,
                             [this, tag = quick.tag, kind] { model_.toggleQuickSelection(tag, kind); });
            chips->addWidget(chip);
        }
        // Pushes the two chips that follow to the right edge, away from the quick selections.
        chips->addStretch(1);
        auto* all = new ChipButton("All", "", false);
        all->setObjectName("all");
        QObject::connect(all, &QPushButton::clicked, this,
                         [this, kind] { model_.setAllSelected(true, kind); });
        auto* none = new ChipButton("None", "", false);
        none->setObjectName("none");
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
    // Kept together with the layout so that rebuildDetail can swap this widget for a new one when
    // nothing but the selection has changed.
    categoryTop_ = categoryTop(state);
    layout->addWidget(categoryTop_);
    categoryLayout_ = layout;

    switch (state.content) {
    case CategoryDetailState::Content::items: {
        auto* list = new Card(14, faded(color("primary"), 0.035), faded(color("primary"), 0.06));
        rowsLayout_ = column(0);
        // The states, items and key must all be in place before appendRows, and rowWidgets_ must
        // be empty, because its size decides where the first batch starts.
        rowStates_ = state.rows;
        rowItems_ = model_.items(kind);
        rowsKey_ = rowsKey(state);
        list->setLayout(rowsLayout_);
        layout->addWidget(list);
        appendRows();
        break;
    }
    case CategoryDetailState::Content::scanning: {
        auto* scanning = row(10);
        scanning->addStretch(1);
        auto* spinner = new QProgressBar;
        // An equal minimum and maximum turn the bar into a busy indicator that shows no progress
        // value.
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(40, 6);
        scanning->addWidget(spinner);
        scanning->addWidget(plainLabel("Scanning…", textFont(TextStyle::body), color("secondary")));
        scanning->addStretch(1);
        auto* box = wrap(scanning);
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

/*
 * Builds the overview page from a prepared state: a headline with an optional badge, a donut chart
 * beside a recommendation card, and a two-column grid of category cards. The values come
 * ready-made from the state, and the page keeps no reference to it, so a change is shown by
 * building a new page. Clicks go to the model: the button selects what is recommended, while a
 * category card sets the section and notifies.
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

QWidget* StorageCleanerView::overviewWidget(const OverviewState& state) {
    auto* layout = column(26);

    auto* header = row(16);
    auto* texts = column(6);
    texts->addWidget(
        plainLabel(state.eyebrow, textFont(TextStyle::subheadline, QFont::DemiBold), color("secondary")));
    QFont big = textFont(TextStyle::body, QFont::Bold);
    // A pixel size replaces the size that came with the text style, so the headline is 34 pixels
    // high whatever the style says; family and weight stay.
    big.setPixelSize(34);
    texts->addWidget(plainLabel(state.headline, big, color("primary")));
    auto* intro = plainLabel(state.intro, textFont(TextStyle::body), color("secondary"));
    intro->setWordWrap(true);
    texts->addWidget(intro);
    // The stretch of 1 gives the texts all spare width and leaves the badge at its natural size in
    // the corner.
    header->addLayout(texts, 1);
    if (state.saved) {
        auto* badge = new Card(14, faded(color("green"), 0.12), faded(color("green"), 0.25));
        badge->setObjectName("savedBadge");
        badge->setToolTip(QString::fromStdString(state.savedTooltip));
        auto* badgeRow = row(10);
        badgeRow->setContentsMargins(14, 10, 14, 10);
        // The broom of the emoji "🧹", drawn with the symbols: a desktop without a colour emoji
        // font would show an empty box for the emoji.
        badgeRow->addWidget(makeSymbol("broom", color("brown"), 28), 0, Qt::AlignVCenter);
        auto* badgeTexts = column(1);
        QFont total = textFont(TextStyle::body, QFont::Bold);
        total.setPixelSize(20);
        badgeTexts->addWidget(plainLabel(*state.saved, total, color("primary")));
        badgeTexts->addWidget(
            plainLabel(state.savedCaption, textFont(TextStyle::caption), color("secondary")));
        badgeRow->addLayout(badgeTexts);
        badge->setLayout(badgeRow);
        // Fixed in both directions, so the badge hugs its content instead of growing to the height
        // of the wrapped texts beside it.
        badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        header->addWidget(badge, 0, Qt::AlignTop);
    }
    layout->addLayout(header);

    auto* chartRow = row(28);
    auto* chart = new DonutChart(model_);
    chart->setObjectName("donut");
    chart->setToolTip(QString::fromStdString(state.chartTooltip));
    // setState takes its arguments by value, so the chart owns a copy of the slices and may
    // outlive the state.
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
    // The disabled look comes from the second style rule above, the same green at 35% opacity.
    select->setEnabled(state.recommendedEnabled);
    QObject::connect(select, &QPushButton::clicked, this, [this] { model_.selectRecommended(); });
    cardColumn->addWidget(select, 0, Qt::AlignLeft);
    card->setLayout(cardColumn);
    // The card takes the width that the fixed-size chart leaves over.
    chartRow->addWidget(card, 1);
    layout->addLayout(chartRow);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(14);
    int index = 0;
    for (const auto& cardState : state.cards) {
        auto* cell = new Card(14, faded(color("primary"), 0.04), Qt::transparent);
        // Stronger than the resting fill of 0.04; together with the hand cursor it marks the whole
        // card as clickable.
        cell->hoverFill = faded(color("primary"), 0.07);
        cell->setObjectName(QString::fromStdString("card:" + rawValue(cardState.kind)));
        cell->setCursor(Qt::PointingHandCursor);
        // The kind is copied into the handler, because cardState refers to an element that does
        // not outlive this call.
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
        // While a category is being scanned the spinner takes the place of the size, so no
        // unfinished total is shown.
        if (cardState.scanning) {
            auto* spinner = new QProgressBar;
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
        // Room for exactly two lines plus two pixels: a line spacing of 15 gives 32. A short text
        // leaves the second line empty and a longer one is cut off, so cards in the grid stay
        // equally high.
        explanationLabel->setFixedHeight(2 * QFontMetrics(textFont(TextStyle::caption)).lineSpacing() + 2);
        explanationLabel->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        cellTexts->addWidget(explanationLabel);
        cellTexts->addWidget(makeSafetyBadge(cardState.safety));
        cellRow->addLayout(cellTexts, 1);
        cell->setLayout(cellRow);
        // Fills the grid row by row: the fifth card has index 4 and lands in row 2, column 0, with
        // the cell beside it empty if it is the last.
        grid->addWidget(cell, index / 2, index % 2);
        ++index;
    }
    // Equal stretch keeps both columns the same width however long the titles are.
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);
    auto* widget = wrap(layout);
    widget->setObjectName("overview");
    return widget;
}

} // namespace cleaner_ui

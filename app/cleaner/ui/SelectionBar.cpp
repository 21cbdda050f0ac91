/*
 * Shows what is selected on the left and a button that starts the review action on the right.
 * refresh derives the texts and the button's enabled state from the model and replaces only the
 * text widget; the button lives as long as the bar. The bar does not subscribe to the model
 * itself, so its owner has to call refresh after a change.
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

SelectionBar::SelectionBar(StorageCleanerModel& model, std::function<void()> review, QWidget* parent)
    : QWidget(parent)
    , model_(model)
    , action_(std::move(review))
    , review_(new QPushButton) {
    auto* layout = row(14);
    layout->setContentsMargins(20, 12, 20, 12);
    layout->addStretch(1);
    review_->setText("Review && Clean…"); // "&&" is a plain ampersand, not a mnemonic
    review_->setIcon(symbols::symbolIcon("trash", Qt::white, 32));
    review_->setMinimumHeight(32);
    review_->setStyleSheet(
        "QPushButton { background: #ff3b30; color: white; border-radius: 7px; padding: 6px "
        "18px; font-weight: 600; } QPushButton:disabled { background: rgba(255,59,48,0.35); }");
    QObject::connect(review_, &QPushButton::clicked, this, [this] { action_(); });
    // The shortcut bypasses the button, so its handler has to test the enabled state itself;
    // otherwise Return would start the action while the button is greyed out.
    auto* shortcut = new QShortcut(QKeySequence(Qt::Key_Return), this);
    QObject::connect(shortcut, &QShortcut::activated, this, [this] {
        if (review_->isEnabled())
            action_();
    });
    layout->addWidget(review_);
    // Must come before refresh, which inserts its text widget into the installed layout.
    setLayout(layout);
    refresh();
}

void SelectionBar::refresh() {
    state_ = buildSelectionBar(model_);
    // Deleting a widget also takes it out of its layout, so the new one can go back to position 0,
    // ahead of the stretch and the button.
    delete texts_;
    QWidget* texts;
    // A count text has to come with a size, and a missing one with a placeholder: each branch
    // dereferences its optional unchecked.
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
    static_cast<QHBoxLayout*>(layout())->insertWidget(0, texts);
    review_->setEnabled(state_.reviewEnabled);
}

void SelectionBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // A factor of 103 makes the strip about 3% darker than the window, setting it apart in light
    // and dark palettes without a fixed colour.
    painter.fillRect(rect(), palette().color(QPalette::Window).darker(103));
    painter.setPen(faded(color("primary"), 0.12));
    painter.drawLine(0, 0, width(), 0);
}

} // namespace cleaner_ui

/*
 * Draws the floating card that reports a cleanup's progress and lets the user close it once the
 * job has ended. The card subscribes to the HUD's title and phase; a change of either runs
 * refresh(), which updates the button, sizes the window to the texts and asks for a repaint, and
 * paintEvent() then reads the same progress again. Both measure text through wrappedHeight(), so
 * the space reserved and the space drawn in agree. The button calls back into the HUD through
 * dismiss(), and CleanupHUDWindow owns the card and places, shows and hides it.
 */
#include "app/cleaner/ui/CleanupHUDPanel.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>
#include <QVariantAnimation>
#include <QWindow>

#include "platform/windows/Compositing.h"

namespace {
constexpr int margin = 44;
constexpr int cardWidth = 280;
constexpr double markSize = 92;
constexpr int textWidth = cardWidth - 40;
constexpr int textsTop = margin + static_cast<int>(markSize) + 12;
constexpr int buttonHeight = 32;

QFont headlineFont(const QFont& base) {
    QFont headline = base;
    headline.setBold(true);
    return headline;
}

// The height of `text` wrapped at the card's text width, at most `maxLines` lines (0: no limit).
int wrappedHeight(const QFont& font, const QString& text, int maxLines = 0) {
    if (text.isEmpty())
        return 0;
    const QFontMetrics metrics(font);
    const int height =
        metrics.boundingRect(QRect(0, 0, textWidth, 100000), Qt::AlignHCenter | Qt::TextWordWrap, text)
            .height();
    // The cap counts line spacings: with a spacing of 16, three lines give at most 48, and
    // drawText() clips what lies beyond that rectangle.
    return maxLines > 0 ? std::min(height, maxLines * metrics.lineSpacing()) : height;
}

// Where the card and the round mark above it lie in the window.
QRectF cardRect(QSize size) {
    // The card starts 45% down the mark, at 44 + 41.4 = 85.4, so the mark overlaps its top edge.
    // The same 41.4 comes off the height, which leaves the bottom edge one margin above the
    // window's.
    return {margin, margin + markSize * 0.45, cardWidth, size.height() - 2 * margin - markSize * 0.45};
}
QRectF markRect() {
    return {margin + (cardWidth - markSize) / 2, margin, markSize, markSize};
}

QColor mixed(const QColor& from, const QColor& to, double t) {
    return QColor::fromRgbF(static_cast<float>(from.redF() + (to.redF() - from.redF()) * t),
                            static_cast<float>(from.greenF() + (to.greenF() - from.greenF()) * t),
                            static_cast<float>(from.blueF() + (to.blueF() - from.blueF()) * t),
                            static_cast<float>(from.alphaF() + (to.alphaF() - from.alphaF()) * t));
}

QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

} // namespace

CleanupHUDButton::CleanupHUDButton(QWidget* parent)
    : QPushButton(parent)
    , animation_(new QVariantAnimation(this)) {
    QFont label = font();
    label.setWeight(QFont::Medium);
    setFont(label);
    setMinimumSize(120, buttonHeight);
    animation_->setDuration(200);
    animation_->setEasingCurve(QEasingCurve::OutCubic);
    QObject::connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        blend_ = value.toDouble();
        update();
    });
}

void CleanupHUDButton::setProminent(bool prominent) {
    // The card calls this on every refresh; without this return each progress update would restart
    // the animation.
    if (prominent == prominent_)
        return;
    prominent_ = prominent;
    animation_->stop();
    // Starting from the current blend rather than from 0 or 1 keeps the colours from jumping when
    // the state flips halfway through a change.
    animation_->setStartValue(blend_);
    animation_->setEndValue(prominent ? 1.0 : 0.0);
    animation_->start();
}

QSize CleanupHUDButton::sizeHint() const {
    return {std::max(120, fontMetrics().horizontalAdvance(text()) + 2 * 28), buttonHeight};
}

void CleanupHUDButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isDown() ? 0.8 : 1.0);
    const QColor primary = palette().windowText().color();
    const QColor accent = palette().highlight().color();
    painter.setPen(Qt::NoPen);
    painter.setBrush(mixed(withAlpha(primary, 0.08), accent, blend_));
    const QRectF capsule = rect();
    painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    painter.setPen(mixed(palette().placeholderText().color(), Qt::white, blend_));
    painter.drawText(capsule, Qt::AlignCenter | Qt::TextSingleLine, text());
}

CleanupHUDCard::CleanupHUDCard(CleanupHUD& hud)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , hud_(hud)
    , button_(new CleanupHUDButton(this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    button_->setDefault(true);
    button_->setAutoDefault(true);
    QObject::connect(button_, &QPushButton::clicked, this, [this] { hud_.dismiss(); });
    titleSubscription_ = hud.progress.title.subscribe([this] { refresh(); });
    phaseSubscription_ = hud.progress.phase.subscribe([this] { refresh(); });
    auto* timer = new QTimer(this);
    QObject::connect(timer, &QTimer::timeout, this, [this] {
        // Eight degrees every 20 ms make a full turn in 45 steps, 0.9 s. The angle advances in
        // every phase, but only the measuring ring draws it, so the other phases skip the repaint.
        spin_ = (spin_ + 8) % 360;
        if (std::holds_alternative<CleanupProgress::Phase::Measuring>(hud_.progress.phase.get().value))
            update();
    });
    timer->start(20);
    refresh();
    // Only the card and its mark are drawn; where nothing composites the rest would be black.
    winId();
    // windowHandle() is null until winId() has created the native window, so the call above has to
    // come first.
    platform::WindowShape::apply(windowHandle(), [](QSize size) {
        QPainterPath shape;
        shape.addRoundedRect(cardRect(size), 24, 24);
        shape.addEllipse(markRect());
        return shape;
    });
}

void CleanupHUDCard::refresh() {
    const auto& phase = hud_.progress.phase.get();
    button_->setText(QString::fromStdString(hudButtonTitle(phase)));
    // The button works only once the job has ended; keyPressEvent() checks this flag too, so
    // Return cannot dismiss the card earlier.
    button_->setEnabled(phase.isFinished());
    button_->setProminent(phase.isFinished());
    // The card grows with its texts: the headline is never cut, the detail line takes at most
    // three lines.
    const int headline =
        wrappedHeight(headlineFont(font()), QString::fromStdString(hud_.progress.title.get()));
    const int detail = wrappedHeight(font(), QString::fromStdString(hudDetailText(phase)), 3);
    const int content = textsTop + headline + 4 + detail + 16 + buttonHeight + 20;
    // With a headline of 40 and a detail of 48 the content ends at 308 and the bottom margin makes
    // the height 352; short texts stop at the floor of 284 + 44 = 328.
    setFixedSize(cardWidth + 2 * margin, std::max(240 + margin, content) + margin);
    const int buttonWidth = std::min(button_->sizeHint().width(), textWidth);
    // Placed from the bottom, so it stays 20 above the card's edge even when the minimum height
    // applies. At a height of 352 its top is 256, 16 below the end of the detail line.
    button_->setGeometry(margin + (cardWidth - buttonWidth) / 2, height() - margin - 20 - buttonHeight,
                         buttonWidth, buttonHeight);
    update();
}

void CleanupHUDCard::keyPressEvent(QKeyEvent* event) {
    // Enter on the numeric keypad carries the keypad modifier, so that one is masked out. Return
    // with Ctrl, Shift or Alt is left to QWidget.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        if (button_->isDefault() && button_->isEnabled() && button_->isVisible())
            button_->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CleanupHUDCard::paintEvent(QPaintEvent*) {
    using Phase = CleanupProgress::Phase;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = cardRect(size());
    painter.setPen(QPen(QColor(0, 0, 0, 20), 1));
    painter.setBrush(palette().window());
    painter.drawRoundedRect(card, 24, 24);

    const QRectF mark = markRect();
    const auto& phase = hud_.progress.phase.get();
    const QColor accent = palette().highlight().color();
    const QRectF ring = mark.adjusted(8, 8, -8, -8);
    if (std::holds_alternative<Phase::Success>(phase.value) ||
        std::holds_alternative<Phase::Failure>(phase.value)) {
        const bool success = std::holds_alternative<Phase::Success>(phase.value);
        painter.setPen(Qt::NoPen);
        painter.setBrush(success ? QColor(52, 199, 89) : QColor(255, 149, 0));
        painter.drawEllipse(mark);
        painter.setPen(QPen(Qt::white, 9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        if (success) {
            const QRectF tick(mark.center().x() - 20, mark.center().y() - 15.5, 40, 31);
            QPainterPath path(QPointF(tick.left(), tick.center().y()));
            path.lineTo(tick.left() + tick.width() * 0.38, tick.bottom());
            path.lineTo(tick.topRight());
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(path);
        } else {
            painter.drawLine(QPointF(mark.center().x(), mark.top() + 24),
                             QPointF(mark.center().x(), mark.bottom() - 36));
            painter.drawPoint(QPointF(mark.center().x(), mark.bottom() - 22));
        }
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette().window());
        // Growing the ring by 8 gives the whole mark again; filling it hides the card's top edge,
        // which would otherwise show inside the ring.
        painter.drawEllipse(ring.adjusted(-8, -8, 8, 8));
        painter.setPen(QPen(QColor(0, 0, 0, 20), 8, Qt::SolidLine, Qt::FlatCap));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(ring);
        painter.setPen(QPen(accent, 8, Qt::SolidLine, Qt::RoundCap));
        if (std::holds_alternative<Phase::Measuring>(phase.value)) {
            // Qt counts arcs in sixteenths of a degree, counterclockwise from three o'clock.
            // Subtracting the spin from 90 starts the arc at the top and turns it clockwise; the
            // negative span covers 28% of the circle, about 101 degrees.
            painter.drawArc(ring, (90 - spin_) * 16, static_cast<int>(-0.28 * 360 * 16));
        } else {
            const double fraction = hudFraction(phase);
            // At least 2% is drawn, about 7 degrees, so the arc is visible even at fraction 0. The
            // number below uses the unraised fraction and is cut, not rounded: 0.996 shows as 99%.
            painter.drawArc(ring, 90 * 16, static_cast<int>(-std::max(fraction, 0.02) * 360 * 16));
            QFont font = painter.font();
            font.setPixelSize(20);
            font.setBold(true);
            painter.setFont(font);
            painter.setPen(palette().windowText().color());
            painter.drawText(ring, Qt::AlignCenter, QString::number(static_cast<int>(fraction * 100)) + "%");
        }
    }

    const QFont headline = headlineFont(font());
    const QString title = QString::fromStdString(hud_.progress.title.get());
    const QString detail = QString::fromStdString(hudDetailText(phase));
    const int headlineHeight = wrappedHeight(headline, title);
    const QRectF texts(card.left() + 20, textsTop, textWidth, headlineHeight);
    painter.setFont(headline);
    painter.setPen(palette().windowText().color());
    painter.drawText(texts, Qt::AlignHCenter | Qt::TextWordWrap, title);
    painter.setFont(font());
    painter.setPen(palette().placeholderText().color());
    painter.drawText(
        QRectF(texts.left(), texts.bottom() + 4, texts.width(), wrappedHeight(font(), detail, 3)),
        Qt::AlignHCenter | Qt::TextWordWrap, detail);
}

CleanupHUDWindow::CleanupHUDWindow(CleanupHUD& hud)
    : card_(new CleanupHUDCard(hud)) {}

CleanupHUDWindow::~CleanupHUDWindow() {
    delete card_;
}

void CleanupHUDWindow::present() {
    if (auto* screen = QGuiApplication::primaryScreen()) {
        const auto area = screen->availableGeometry();
        // Centred in the screen area that the taskbar leaves free. With no primary screen the card
        // keeps its position and is still shown.
        card_->move(area.center() - QPoint(card_->width() / 2, card_->height() / 2));
    }
    card_->show();
    // An open question stays above the card and keeps the keyboard: Return must not reach it
    // while the user looks at the card, nor the card's Done while the question is hidden.
    if (auto* question = QApplication::activeModalWidget()) {
        question->raise();
        question->activateWindow();
        return;
    }
    card_->raise();
    card_->activateWindow();
}

void CleanupHUDWindow::orderOut() {
    card_->hide();
}

void CleanupHUDWindow::install() {
    // The factory makes a new window, with its own card, for the HUD it is given; install() itself
    // creates none.
    CleanupHUD::setPanelFactory([](CleanupHUD& hud) { return std::make_unique<CleanupHUDWindow>(hud); });
}

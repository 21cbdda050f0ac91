/*
 * Paints the guide's step buttons, primary button and check mark and animates their changes. Each
 * widget keeps the time its last change began and works out its look from the clock whenever it
 * paints, so a late or dropped frame doesn't distort the motion. The frame timers merely request
 * repaints: they start when something moves in a visible widget, stop when it settles or is
 * hidden, and start again on show if the motion is unfinished.
 */
#include "app/network/ui/GuideControls.h"

#include <algorithm>
#include <cmath>

#include <QPainter>

#include "platform/symbols/SymbolIcons.h"

namespace {

const QColor accent(10, 132, 255);
const QColor secondary(128, 128, 128);
const QColor green(52, 199, 89);
constexpr int frameMs = 16;

// Blends each channel linearly, alpha included: t = 0 gives a, 1 gives b. Halfway between alpha
// 0.08 and 1 the result is 0.54.
QColor mix(const QColor& a, const QColor& b, double t) {
    auto channel = [t](float x, float y) { return static_cast<float>(x + (y - x) * t); };
    return QColor::fromRgbF(channel(a.redF(), b.redF()), channel(a.greenF(), b.greenF()),
                            channel(a.blueF(), b.blueF()), channel(a.alphaF(), b.alphaF()));
}

QFont sized(QFont font, int pixels, QFont::Weight weight) {
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

// A symbol drawn in a square of `side` about `centre`, scaled about it and faded.
void drawSymbol(QPainter& p, const std::string& name, const QColor& colour, QPointF centre, double side,
                guidemotion::Appearance look) {
    // Nothing would be visible, and a zero scale would collapse the painter's transform.
    if (look.opacity <= 0 || look.scale <= 0)
        return;
    // The determinant is the area factor, so its root is the length factor: a painter scaled by 2
    // has determinant 4 and gives 2. For side 13 in an unscaled painter the image is requested at
    // 26, twice the drawn size, to keep its edges sharp.
    const double scale = std::sqrt(std::abs(p.worldTransform().determinant()));
    const auto image =
        symbols::symbolImage(name, colour, std::max(8, static_cast<int>(std::ceil(side * scale * 2))));
    if (image.isNull())
        return;
    p.save();
    // Multiplied into the painter's opacity, so the symbol of a disabled step stays dimmed while
    // it fades.
    p.setOpacity(p.opacity() * std::min(look.opacity, 1.0));
    // Moving the origin to the centre first makes the scaling happen about the centre rather than
    // the widget's corner.
    p.translate(centre);
    p.scale(look.scale, look.scale);
    p.drawImage(QRectF(-side / 2, -side / 2, side, side), image);
    p.restore();
}

// Same precedence as the symbol chosen in SetupGuideViewState::build(): confirmed, then current,
// then the rest.
QColor symbolColour(const SetupGuideViewState::Step& step) {
    return step.confirmed ? green : step.current ? accent : secondary;
}

// sizeHint() and paintEvent() both use these, which keeps the text inside the size asked for.
constexpr int stepSymbol = 13, stepPadX = 10, stepPadY = 5, stepSpacing = 5;

} // namespace

// ---- StepButton

StepButton::StepButton(QWidget* parent)
    : QToolButton(parent) {
    setFont(sized(font(), 11, QFont::Medium));
    setCursor(Qt::ArrowCursor);
    connect(&frames_, &QTimer::timeout, this, [this] {
        // The repaint is requested before the check, so one more paint follows the end of the
        // motion and shows the settled symbol.
        update();
        if (!moving()) {
            previous_.clear();
            frames_.stop();
        }
    });
}

bool StepButton::moving() const {
    return !previous_.empty() && !guidemotion::statusSettled(guidemotion::now() - changedAt_);
}

void StepButton::showEvent(QShowEvent* event) {
    QToolButton::showEvent(event);
    // setStep() doesn't start the timer while hidden. If the button appears before the motion is
    // over, it joins at the point the clock has reached.
    if (moving())
        frames_.start(frameMs);
}

void StepButton::hideEvent(QHideEvent* event) {
    QToolButton::hideEvent(event);
    frames_.stop();
}

void StepButton::setStep(const SetupGuideViewState::Step& step) {
    // The first step appears without motion, and later ones animate only if the symbol differs; a
    // new title or enabled state alone doesn't.
    if (hasStep_ && step.symbol != step_.symbol) {
        previous_ = step_.symbol;
        // Taken from the old step, so it must run before step_ is overwritten below.
        previousColour_ = symbolColour(step_);
        changedAt_ = guidemotion::now();
        if (isVisible())
            frames_.start(frameMs);
    }
    step_ = step;
    hasStep_ = true;
    setText(QString::fromStdString(step.title));
    setEnabled(step.enabled);
    // A new title can change the width that sizeHint() reports.
    updateGeometry();
    update();
}

StepButton::SymbolLook StepButton::symbolLook() const {
    SymbolLook look{step_.symbol, {}, {{0, 0}, {1, 1}}};
    if (moving()) {
        // Filled only during the motion; an empty name makes paintEvent() skip the outgoing
        // symbol.
        look.previous = previous_;
        look.swap = guidemotion::symbolReplace(guidemotion::now() - changedAt_);
    }
    return look;
}

QSize StepButton::sizeHint() const {
    const QFontMetrics metrics(font());
    // Width is 10 + 13 + 5 + text + 10, and height at least 5 + 13 + 5 = 23.
    return {stepPadX + stepSymbol + stepSpacing + metrics.horizontalAdvance(text()) + stepPadX,
            stepPadY + std::max(stepSymbol, metrics.height()) + stepPadY};
}

void StepButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!isEnabled())
        p.setOpacity(0.5);
    const QRectF r(rect());
    if (step_.current) {
        QColor fill = accent;
        fill.setAlphaF(0.14f);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        // A radius of half the height rounds the ends into a pill.
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    }
    const auto look = symbolLook();
    const QPointF centre(stepPadX + stepSymbol / 2.0, r.height() / 2);
    // The outgoing symbol goes first, so the incoming one is painted over it.
    if (!look.previous.empty())
        drawSymbol(p, look.previous, previousColour_, centre, stepSymbol, look.swap.outgoing);
    drawSymbol(p, look.symbol, symbolColour(step_), centre, stepSymbol, look.swap.incoming);
    p.setFont(font());
    p.setPen(step_.current ? accent : step_.confirmed ? QColor(Qt::black) : secondary);
    p.drawText(r.adjusted(stepPadX + stepSymbol + stepSpacing, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
               text());
}

// ---- PrimaryButton

PrimaryButton::PrimaryButton(QWidget* parent)
    : QPushButton(parent) {
    setFont(sized(font(), 13, QFont::Medium));
    setMinimumSize(72, 28);
    connect(&frames_, &QTimer::timeout, this, [this] {
        update();
        if (!moving())
            frames_.stop();
    });
    connect(this, &QPushButton::pressed, this, qOverload<>(&QWidget::update));
    connect(this, &QPushButton::released, this, qOverload<>(&QWidget::update));
}

bool PrimaryButton::moving() const {
    // Bounds how long repaints are requested. An easing longer than this would stop part way until
    // something else repainted the button.
    return guidemotion::now() - changedAt_ < 0.2;
}

void PrimaryButton::showEvent(QShowEvent* event) {
    QPushButton::showEvent(event);
    if (moving())
        frames_.start(frameMs);
}

void PrimaryButton::hideEvent(QHideEvent* event) {
    QPushButton::hideEvent(event);
    frames_.stop();
}

void PrimaryButton::setEnabledEased(bool enabled) {
    const double to = enabled ? 1 : 0;
    // The first call sets the level outright, so a new button doesn't ease in from a state it
    // never had.
    if (!settled_) {
        from_ = to_ = to;
        settled_ = true;
    } else if (to != to_) {
        // Read before to_ and changedAt_ change, since level() depends on both. A reversal at
        // level 0.4 then starts from 0.4 instead of jumping to the old target.
        from_ = level();
        to_ = to;
        changedAt_ = guidemotion::now();
        if (isVisible())
            frames_.start(frameMs);
    }
    // Takes effect at once; only the colours lag behind, so clicks don't wait for the easing.
    setEnabled(enabled);
    update();
}

double PrimaryButton::level() const {
    return guidemotion::enabledLevel(from_, to_, guidemotion::now() - changedAt_);
}

// Level 0 is grey text on an 8% black fill, level 1 white text on the accent colour. Pressing
// fades the whole button to 0.8.
PrimaryButton::Look PrimaryButton::lookAt(double level, bool pressed) {
    QColor faint(0, 0, 0);
    faint.setAlphaF(0.08f);
    return {mix(faint, accent, level), mix(secondary, Qt::white, level), pressed ? 0.8 : 1.0};
}

PrimaryButton::Look PrimaryButton::look() const {
    return lookAt(level(), isDown());
}

QSize PrimaryButton::sizeHint() const {
    const QFontMetrics metrics(font());
    // Text 30 wide needs 16 + 30 + 16 = 62 and gets the minimum of 72; text 60 wide gets 92.
    return {std::max(72, 16 + metrics.horizontalAdvance(text()) + 16), std::max(28, metrics.height() + 8)};
}

void PrimaryButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto now = look();
    p.setOpacity(now.opacity);
    const QRectF r(rect());
    p.setPen(Qt::NoPen);
    p.setBrush(now.fill);
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    if (hasFocus()) {
        QColor ring = accent;
        ring.setAlphaF(0.35f);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(ring, 2));
        // A pen 2 wide is centred on its path, so the path is inset by 1 to keep the ring inside
        // the widget, and the radius shrinks to match.
        p.drawRoundedRect(r.adjusted(1, 1, -1, -1), r.height() / 2 - 1, r.height() / 2 - 1);
    }
    p.setFont(font());
    p.setPen(now.text);
    p.drawText(r.adjusted(16, 0, -16, 0), Qt::AlignCenter, text());
}

// ---- StatusMark

StatusMark::StatusMark(std::optional<double> confirmedAt, QWidget* parent)
    : QWidget(parent)
    , confirmedAt_(confirmedAt) {
    setObjectName(QStringLiteral("statusMark"));
    setFixedSize(16, 16);
    connect(&frames_, &QTimer::timeout, this, [this] {
        update();
        if (!moving())
            frames_.stop();
    });
}

bool StatusMark::moving() const {
    // Without a confirmation time nothing moves and the timer never starts.
    return confirmedAt_ && !guidemotion::statusSettled(guidemotion::now() - *confirmedAt_);
}

void StatusMark::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (moving())
        frames_.start(frameMs);
}

void StatusMark::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    frames_.stop();
}

guidemotion::Appearance StatusMark::appearance() const {
    // Measured from the time the caller gave, not from construction, so a mark created again for
    // an old confirmation doesn't replay its entrance.
    return confirmedAt_ ? guidemotion::statusMarkIn(guidemotion::now() - *confirmedAt_)
                        : guidemotion::Appearance{};
}

void StatusMark::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    drawSymbol(p, "checkmark.circle.fill", green, QRectF(rect()).center(), width(), appearance());
}

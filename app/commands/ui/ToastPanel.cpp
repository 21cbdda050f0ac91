#include "app/commands/ui/ToastPanel.h"

#include <algorithm>
#include <cmath>

#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>

#include "platform/symbols/SymbolIcons.h"
#include "platform/windows/Compositing.h"
#include "platform/windows/StaysOnTop.h"

namespace {

// The coloured circle with the white symbol.
class SymbolBadge final : public QWidget {
public:
    SymbolBadge(const std::string& symbol, bool failed)
        : symbol_(symbol)
        , failed_(failed) {
        setFixedSize(30, 30);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor base = failed_ ? QColor(255, 149, 0) : QColor(52, 199, 89);
        QLinearGradient gradient(0, 0, 0, height());
        gradient.setColorAt(0, base.lighter(115));
        gradient.setColorAt(1, base);
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.drawEllipse(rect());
        const QImage glyph = symbols::symbolImage(symbol_, Qt::white, 18 * devicePixelRatio());
        if (!glyph.isNull()) {
            const QRectF target(6, 6, 18, 18);
            painter.drawImage(target, glyph);
        }
    }

private:
    std::string symbol_;
    bool failed_;
};

// The inner margins of the capsule: the badge and the text lie within them.
constexpr int marginX = 14;
constexpr int marginY = 10;

// The capsule's outline within a rectangle: round ends while the toast is low, a rounded
// rectangle once it grows taller, so that its corners never cut into the text. The corner radius
// is at most the one whose arc passes just outside the corners of the content within the margins
// (a pixel and a half of room for the border): a corner of radius r centred at (r, r) holds the
// point (x, y) when (r - x)² + (r - y)² ≤ r², that is for r ≤ x + y + √(2xy).
QPainterPath capsulePath(const QRectF& r) {
    constexpr double x = marginX - 1.5;
    constexpr double y = marginY - 1.5;
    static const double largestRadius = x + y + std::sqrt(2 * x * y);
    const double radius = std::min(r.height() / 2, largestRadius);
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

// The capsule with its translucent fill and hairline border; opaque where nothing composites
// (its window is then shaped to it, and the translucency would only darken it).
class Capsule final : public QWidget {
public:
    explicit Capsule(bool composited)
        : composited_(composited) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPainterPath path = capsulePath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        painter.fillPath(path, QColor(246, 246, 246, composited_ ? 235 : 255));
        painter.setPen(QPen(composited_ ? QColor(0, 0, 0, 20) : QColor(210, 210, 210), 1));
        painter.drawPath(path);
    }

private:
    bool composited_;
};

// The text with a zero-width space after each slash and within long unbroken runs, so that word
// wrapping can break a long path too, which it would otherwise let run past the capsule.
QString withBreaks(const QString& text) {
    const QChar zeroWidthSpace(0x200B);
    QString result;
    int run = 0;
    for (const QChar c : text) {
        result += c;
        run = c.isSpace() ? 0 : run + 1;
        if (c == QLatin1Char('/') || run >= 24) {
            result += zeroWidthSpace;
            run = 0;
        }
    }
    return result;
}

} // namespace

ToastPanel::ToastPanel() = default;

ToastPanel::~ToastPanel() {
    // The running animation and its completion go with the panel.
    delete animation_;
    delete window_;
}

void ToastPanel::install() {
    Toasts::setDefaultSurfaceFactory([] { return new ToastPanel; });
}

void ToastPanel::present(const ToastContent& content) {
    if (window_ == nullptr) {
        window_ = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                           Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput |
                                           Qt::X11BypassWindowManagerHint);
        window_->setAttribute(Qt::WA_TranslucentBackground);
        window_->setAttribute(Qt::WA_ShowWithoutActivating);
        window_->setObjectName(QStringLiteral("toast"));
        // Whatever comes to the screen after a toast, the toast stays above it until it goes.
        window_->winId();
        platform::StaysOnTop::apply(window_->windowHandle());
    }
    // Drop the previous toast's view at once.
    delete window_->layout();
    for (auto* child : window_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        delete child;

    // Without a compositing manager the window's transparent parts would be drawn black: the
    // window is then shaped to the capsule, which leaves no room for a shadow.
    const bool composited = platform::hasCompositingManager();
    auto* outer = new QVBoxLayout(window_);
    outer->setContentsMargins(16, 16, 16, 16); // room for the shadow
    auto* capsule = new Capsule(composited);
    if (composited) {
        auto* shadow = new QGraphicsDropShadowEffect(capsule);
        shadow->setColor(QColor(0, 0, 0, 46));
        shadow->setBlurRadius(24);
        shadow->setOffset(0, 4);
        capsule->setGraphicsEffect(shadow);
    }
    capsule->setMaximumWidth(420);
    outer->addWidget(capsule);

    auto* row = new QHBoxLayout(capsule);
    row->setContentsMargins(marginX, marginY, marginX, marginY);
    row->setSpacing(10);
    row->addWidget(new SymbolBadge(content.symbol, content.failed), 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout;
    column->setSpacing(1);
    auto* title = new QLabel;
    QFont titleFont = title->font();
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    // One line: elide rather than wrap, within the capsule's maximum width.
    const int textWidth = 420 - marginX - marginX - 30 - 10;
    title->setText(
        QFontMetrics(titleFont).elidedText(QString::fromStdString(content.title), Qt::ElideRight, textWidth));
    title->setObjectName(QStringLiteral("title"));
    column->addWidget(title);
    if (content.detail) {
        auto* detail = new QLabel;
        QFont small = detail->font();
        small.setPixelSize(11); // the caption size
        detail->setFont(small);
        detail->setWordWrap(true);
        detail->setObjectName(QStringLiteral("detail"));
        detail->setStyleSheet(QStringLiteral("color: rgba(0,0,0,140)"));
        // At most two lines (or every line of a whole detail), wrapped at the width the text needs
        // up to the capsule's maximum; the label is given that width and the height of its lines,
        // so the layout never cuts it.
        QFontMetrics metrics(small);
        QString text = QString::fromStdString(*content.detail);
        if (content.wholeDetail)
            text = withBreaks(text);
        const int width = std::min(textWidth, metrics.horizontalAdvance(text) + 1);
        const auto wrappedHeight = [&](const QString& candidate) {
            return metrics.boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, candidate).height();
        };
        const int twoLines = metrics.lineSpacing() * 2;
        if (!content.wholeDetail && wrappedHeight(text) > twoLines) {
            while (!text.isEmpty() && wrappedHeight(text + QStringLiteral("…")) > twoLines)
                text.chop(1);
            text += QStringLiteral("…");
        }
        detail->setText(text);
        detail->setFixedSize(width, wrappedHeight(text));
        column->addWidget(detail);
    }
    row->addLayout(column);

    // A child added to a window on screen would only show later: the size is taken now.
    capsule->show();
    window_->adjustSize();
    window_->resize(window_->sizeHint());
    // The capsule fills the window within the layout's margins.
    const QMargins margins = outer->contentsMargins();
    window_->winId();
    platform::WindowShape::apply(window_->windowHandle(), [margins](QSize size) {
        return capsulePath(QRectF(QRect(QPoint(0, 0), size).marginsRemoved(margins)));
    });
    if (auto* screen = QGuiApplication::primaryScreen()) {
        const QRect visible = screen->availableGeometry();
        window_->move(visible.center().x() - window_->width() / 2, visible.top() + 12);
    }
    if (animation_)
        animation_->stop();
    window_->setWindowOpacity(0.0);
    window_->show();
    window_->raise();
}

void ToastPanel::animateAlpha(double alpha, std::chrono::milliseconds duration, std::function<void()> done) {
    if (window_ == nullptr)
        return;
    if (animation_) {
        // A stopped animation's completion is dropped: the newer one decides what happens next.
        animation_->disconnect();
        animation_->stop();
        animation_->deleteLater();
    }
    auto* animation = new QPropertyAnimation(window_, "windowOpacity");
    animation->setDuration(static_cast<int>(duration.count()));
    animation->setStartValue(window_->windowOpacity());
    animation->setEndValue(alpha);
    animation_ = animation;
    QObject::connect(animation, &QPropertyAnimation::finished, animation,
                     [animation, done = std::move(done)] {
                         animation->deleteLater();
                         if (done)
                             done();
                     });
    animation->start();
}

void ToastPanel::orderOut() {
    if (window_ != nullptr)
        window_->hide();
}

#include "app/tracking/ui/ContentSizedWindow.h"

#include <cmath>

#include <QEasingCurve>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "app/commands/SystemHelpers.h"

namespace {

// Marks a window that has had one valid size report. Kept on the window itself, so a window made
// later at the same address is not mistaken for it.
constexpr const char* sizedProperty = "contentSized";
// The window's one resize animation, made on its first animated resize and reused.
constexpr const char* resizeAnimationName = "contentSizeAnimation";

// Reports the content's laid-out size whenever it changes: the width the window offers, and the
// height the content wants at that width.
class SizeReporter final : public QObject {
public:
    SizeReporter(QWidget* window, QWidget* content)
        : QObject(content)
        , window_(window)
        , content_(content) {
        content->installEventFilter(this);
        // A change of the content's ideal size reaches the window as a layout request.
        window->installEventFilter(this);
    }

    void report() {
        const int width = content_->width();
        const int height =
            content_->hasHeightForWidth() ? content_->heightForWidth(width) : content_->sizeHint().height();
        if (width == lastWidth_ && height == lastHeight_)
            return;
        lastWidth_ = width;
        lastHeight_ = height;
        // Out of the layout pass that produced the report.
        QPointer<QWidget> window = window_;
        QTimer::singleShot(0, QCoreApplication::instance(), [window, width, height] {
            resizeContentSizedWindow(window.data(), width, height);
        });
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize ||
            event->type() == QEvent::Show)
            report();
        return false;
    }

private:
    QPointer<QWidget> window_;
    QWidget* content_;
    int lastWidth_ = -1;
    int lastHeight_ = -1;
};

} // namespace

QWidget* makeContentSizedWindow(const QString& title, Qt::WindowFlags flags,
                                const std::function<QWidget*()>& content) {
    auto* window = new QWidget(nullptr, flags | Qt::Window);
    window->setWindowTitle(title);
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->resize(400, 200);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    // The window is never smaller than its content's minimum, whoever sizes it (the window
    // manager on a small screen, the user, a resize still under way), so the content is never laid
    // out over itself: below its ideal size, the parts that can shrink do.
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    QWidget* view = content();
    layout->addWidget(view, 0, Qt::AlignTop);
    layout->addStretch(1);
    auto* reporter = new SizeReporter(window, view);

    // The content's fitting size, then centred.
    const QSize fitting = view->sizeHint();
    if (fitting.isValid() && fitting.width() > 0 && fitting.height() > 0)
        window->resize(fitting);
    if (auto* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
    }
    QTimer::singleShot(0, reporter, [reporter] { reporter->report(); });
    return window;
}

void resizeContentSizedWindow(QWidget* window, double width, double height) {
    if (window == nullptr || !(width > 0) || !(height > 0))
        return;
    const bool isNew = !window->property(sizedProperty).toBool();
    window->setProperty(sizedProperty, true);
    const QSize size(static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height)));
    // One resize at a time: a resize under way is measured by where it ends, and a new size
    // replaces it, so the latest report is always the one the window ends at, in whatever order
    // the reports came.
    auto* animation = window->findChild<QPropertyAnimation*>(resizeAnimationName, Qt::FindDirectChildrenOnly);
    const bool resizing = animation != nullptr && animation->state() == QAbstractAnimation::Running;
    if ((resizing ? animation->endValue().toRect().size() : window->size()) == size)
        return;
    if (resizing)
        animation->stop();
    // Qt's geometry is anchored at the top-left corner already, so keeping the position keeps the
    // title bar in place while the window grows or shrinks at the bottom and the right.
    const QRect target(window->geometry().topLeft(), size);
    if (isNew || !window->isVisible() || isRunningTests() || window->size() == size) {
        window->setGeometry(target);
        return;
    }
    if (animation == nullptr) {
        animation = new QPropertyAnimation(window, "geometry", window);
        animation->setObjectName(resizeAnimationName);
        animation->setDuration(220);
        QEasingCurve easeInOut(QEasingCurve::BezierSpline);
        easeInOut.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
        animation->setEasingCurve(easeInOut);
    }
    animation->setStartValue(window->geometry());
    animation->setEndValue(target);
    animation->start();
}

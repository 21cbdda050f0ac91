/*
 * Draws the capture thumbnail in a small frameless window and slides it in and out at the screen's
 * right edge. ThumbnailPanel owns one window, made at the first present() and reused afterwards,
 * and moves it by animating its position. The window's content holds a copy of the view, paints
 * the picture or the playing movie, and turns mouse events into the view's callbacks. The window's
 * shape is computed from the same state, so it has to be refreshed whenever the size, the picture
 * or the close button changes.
 */
#include "app/capture/ui/ThumbnailPanel.h"

#include <cmath>

#include <QApplication>
#include <QBitmap>
#include <QDrag>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QToolButton>
#include <QUrl>
#include <QWindow>

#include "app/capture/LoopingMovie.h"
#include "platform/symbols/SymbolIcons.h"
#include "platform/windows/Compositing.h"

// The window's content: the rounded picture inset by 11 points, the close button centred on its
// top-right corner while the pointer is inside, and the click, drag and menu handling.
class ThumbnailPanel::Content final : public QWidget {
public:
    // The window must not take the focus from the application being used, neither when it is shown
    // nor when it is clicked, hence the flag and the attribute for each case.
    Content()
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::WindowDoesNotAcceptFocus) {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setWindowTitle(QStringLiteral("Screenshot"));
        close_ = new QToolButton(this);
        close_->setIcon(symbols::symbolIcon("xmark.circle.fill", Qt::white, 36));
        close_->setIconSize(QSize(18, 18));
        close_->setAutoRaise(true);
        close_->setToolTip(QStringLiteral("Close"));
        close_->setAccessibleName(QStringLiteral("Close"));
        close_->setStyleSheet(QStringLiteral("QToolButton { border: none; background: rgba(38,38,38,235); "
                                             "border-radius: 11px; }"));
        close_->resize(22, 22);
        close_->hide();
        // Only the picture's opaque part (a framed screenshot's corners are clear) and the close
        // button while shown are drawn; where nothing composites the rest would be black.
        winId();
        // The winId() call creates the native window; before it windowHandle() would be null. The
        // shape function reads view_ each time it runs, and the QPointer lets it notice that the
        // button has been destroyed.
        platform::WindowShape::apply(windowHandle(), [this,
                                                      close = QPointer<QToolButton>(close_)](QSize size) {
            const QRectF picture = QRectF(QPointF(0, 0), QSizeF(size)).adjusted(11, 11, -11, -11);
            QPainterPath rounded;
            rounded.addRoundedRect(picture, 8, 8);
            QPainterPath shape;
            if (view_.picture.isNull() || !view_.picture.hasAlphaChannel()) {
                shape = rounded;
            } else {
                // The picture is drawn as it will appear, clipped to the rounded corners, onto a
                // clear image. The mask of that image then becomes the shape, each pixel being
                // either in or out.
                QImage drawn(size, QImage::Format_ARGB32_Premultiplied);
                drawn.fill(Qt::transparent);
                QPainter painter(&drawn);
                painter.setClipPath(rounded);
                painter.drawImage(picture, view_.picture);
                painter.end();
                shape.addRegion(QRegion(QBitmap::fromImage(drawn.createAlphaMask(Qt::ThresholdAlphaDither))));
            }
            if (close && close->isVisible())
                shape.addEllipse(QRectF(close->geometry()));
            return shape;
        });
        connect(close_, &QToolButton::clicked, this, [this] {
            if (view_.onClose)
                view_.onClose();
        });
    }

    void setView(const ThumbnailView& view) {
        view_ = view;
        // Only the picture at the size it is shown is kept: a framed screenshot or a recording's
        // poster at full size is tens of megabytes, held until the next thumbnail.
        view_.picture = shownPicture(view.picture, view.panelSize);
        resize(view.panelSize);
        setToolTip(QString::fromStdString(view.toolTip));
        // The button is 22 wide and so centred on the picture's corner. In a panel 105 wide it
        // starts at x = 83, and its centre at 94 is where the picture ends, 105 - 11.
        close_->move(width() - 11 - 11, 11 - 11);
        close_->hide();
        // Comes after the picture, the size and the hidden button are in place, since the shape is
        // made from all three.
        platform::WindowShape::of(windowHandle())->reshape();
        // A recording plays muted and looping in place of its poster frame.
        movie_.reset();
        if (view.isMovie) {
            // Device pixels, so frames are sharp on dense screens: a 202 x 113 panel has a 180 x
            // 91 picture, which at a ratio of 2 asks for 360 x 182. It relies on the resize above,
            // because pictureRect() follows the window.
            const QSize pixels = (pictureRect().size() * devicePixelRatioF()).toSize();
            movie_ = std::make_unique<LoopingMovie>(view.file, pixels);
            connect(movie_.get(), &LoopingMovie::frameChanged, this, [this] { update(); });
        }
        update();
    }
    // Stops the movie of a thumbnail that has left.
    void stopMovie() { movie_.reset(); }
    const LoopingMovie* movie() const { return movie_.get(); }

protected:
    QRectF pictureRect() const { return QRectF(rect()).adjusted(11, 11, -11, -11); }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Half a point further in, so that the outline, 1 wide and centred on its path, stays
        // inside the picture's area.
        const QRectF picture = pictureRect().adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath outline;
        outline.addRoundedRect(picture, 8, 8);
        painter.save();
        painter.setClipPath(outline);
        // Until the movie has delivered its first frame the poster is drawn, which avoids an empty
        // panel at the start.
        const bool playing = movie_ && !movie_->currentFrame().isNull();
        painter.drawImage(picture, playing ? movie_->currentFrame() : view_.picture);
        painter.restore();
        painter.setPen(QPen(QColor(255, 255, 255, 153), 1));
        painter.drawPath(outline);
        if (view_.isMovie && !movie_) {
            const QImage play = symbols::symbolImage("play.circle.fill", Qt::white, 68);
            painter.drawImage(QRectF(picture.center() - QPointF(17, 17), QSizeF(34, 34)), play);
        }
    }

    void enterEvent(QEnterEvent*) override {
        close_->show();
        // The button has to be shown first: the shape function includes it only while it is
        // visible, and drawing outside the shape would be cut off.
        platform::WindowShape::of(windowHandle())->reshape();
        if (view_.onHover)
            view_.onHover(true);
    }
    void leaveEvent(QEvent*) override {
        close_->hide();
        platform::WindowShape::of(windowHandle())->reshape();
        if (view_.onHover)
            view_.onHover(false);
    }

    void mousePressEvent(QMouseEvent* event) override {
        // The margin of 11 around the picture belongs to the window but not to the thumbnail, so
        // presses there start nothing.
        if (!pictureRect().contains(event->position())) {
            event->ignore();
            return;
        }
        // Control with the left button counts as a right click. The menu case returns without
        // setting pressedAt_, so the release that follows isn't taken for a click.
        if (event->button() == Qt::RightButton ||
            (event->button() == Qt::LeftButton && event->modifiers().testFlag(Qt::ControlModifier))) {
            popUpMenu(event->globalPosition().toPoint());
            return;
        }
        if (event->button() == Qt::LeftButton)
            pressedAt_ = event->position();
    }

    void mouseMoveEvent(QMouseEvent* event) override {
        if (!pressedAt_)
            return;
        const QPointF moved = event->position() - *pressedAt_;
        // Up to 4 points still count as a click. A move by 3 and 3 is about 4.24 and starts a
        // drag.
        if (std::hypot(moved.x(), moved.y()) <= 4)
            return;
        // Forgotten before the drag starts, so later moves don't begin another drag and the
        // release doesn't open the preview.
        pressedAt_.reset();
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        // The target gets the file itself; the scaled picture serves only as the image under the
        // pointer.
        data->setUrls({QUrl::fromLocalFile(QString::fromStdString(view_.file.string()))});
        drag->setMimeData(data);
        drag->setPixmap(QPixmap::fromImage(view_.picture.scaled(
            pictureRect().size().toSize(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        // Blocks until the drop or its cancellation, so the callback reports a finished drag. Any
        // action other than IgnoreAction counts as accepted.
        const Qt::DropAction result = drag->exec(Qt::CopyAction);
        if (view_.onDragEnded)
            view_.onDragEnded(result != Qt::IgnoreAction);
    }

    void mouseReleaseEvent(QMouseEvent*) override {
        if (pressedAt_ && view_.onClick) {
            // Cleared before the callback, so the press is already used up if the callback leads
            // to more events.
            pressedAt_.reset();
            view_.onClick();
        }
        pressedAt_.reset();
    }

private:
    // `picture` scaled down to the pixels of the panel's picture, or as it is when not larger.
    QImage shownPicture(const QImage& picture, QSize panelSize) const {
        // The margins are taken off before scaling to device pixels: a 105 x 202 panel leaves 83 x
        // 180, which is 166 x 360 at a ratio of 2.
        const QSize pixels = (QSizeF(panelSize - QSize(22, 22)) * devicePixelRatioF()).toSize();
        if (picture.isNull() || pixels.isEmpty() ||
            (picture.width() <= pixels.width() && picture.height() <= pixels.height()))
            return picture;
        // The aspect ratio can be ignored because the panel's size was derived from this picture;
        // only rounding differs, and the result fills the area exactly.
        return picture.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }

    void popUpMenu(QPoint at) {
        if (!view_.menuProvider)
            return;
        // Asking for the entries also cancels the pending dismissal, so they are fetched just when
        // the menu is about to open. An empty list comes back before that cancelling, and the
        // early return needs no onMenuClosed.
        const auto entries = view_.menuProvider();
        if (entries.empty())
            return;
        QMenu menu;
        for (const auto& entry : entries) {
            if (entry.isSeparator()) {
                menu.addSeparator();
                continue;
            }
            auto* action =
                menu.addAction(symbols::symbolIcon(entry.symbol), QString::fromStdString(entry.title));
            // The action is copied into the connection, which ends with the local menu. It runs
            // while exec() is still on the stack, before onMenuClosed.
            QObject::connect(action, &QAction::triggered, &menu, [action = entry.action] { action(); });
        }
        menu.exec(at);
        // Called whether an entry was chosen or the menu was closed without one; otherwise the
        // thumbnail would stay with no timer running.
        if (view_.onMenuClosed)
            view_.onMenuClosed();
    }

    ThumbnailView view_;
    std::unique_ptr<LoopingMovie> movie_;
    QToolButton* close_ = nullptr;
    // Set only between a left press on the picture and its release or the start of a drag; without
    // it a move or release means nothing.
    std::optional<QPointF> pressedAt_;
};

ThumbnailPanel::ThumbnailPanel() = default;

ThumbnailPanel::~ThumbnailPanel() {
    // The window has no parent widget that would delete it, so the panel does. Its button, movie
    // and animations go with it.
    delete window_;
}

QWidget* ThumbnailPanel::window() const {
    return window_;
}

void ThumbnailPanel::install() {
    // Has to run before the thumbnail first needs a surface, because the factory is asked only
    // once and its result kept.
    ScreenshotThumbnail::setDefaultSurfaceFactory([] { return new ThumbnailPanel; });
}

bool ThumbnailPanel::isVisible() const {
    // A panel that is sliding out already counts as gone, though its window is still on screen, so
    // a further dismissal doesn't start the slide afresh.
    return window_ != nullptr && window_->isVisible() && !leaving_;
}

void ThumbnailPanel::present(const ThumbnailView& view) {
    if (window_ == nullptr)
        window_ = new Content;
    // Two animations must not drive the position at once. A slide-out stopped midway doesn't reach
    // its finished handler, so leaving_ is reset here.
    if (animation_)
        animation_->stop();
    leaving_ = false;
    // Hidden while content, size and position change, so the new picture doesn't flash up at the
    // old place.
    window_->hide();
    window_->setView(view);
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect visible = screen != nullptr ? screen->availableGeometry() : QRect();
    // QRect::right() and bottom() are one less than the edge, hence the + 1. In a 1440 x 900 area
    // at the origin, a 105 x 202 panel ends up at 1440 - 105 - 9 = 1326 and 900 - 202 - 9 = 689.
    const QPoint target(visible.right() + 1 - view.panelSize.width() - 9,
                        visible.bottom() + 1 - view.panelSize.height() - 9);
    // The animation has no start value and sets out from the current position, so this move must
    // come first. In the same example it starts at 1326 + 125 = 1451, beyond the edge at 1440.
    window_->move(target + QPoint(view.panelSize.width() + 20, 0));
    window_->show();
    auto* animation = new QPropertyAnimation(window_, "pos", window_);
    animation->setDuration(300);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setEndValue(target);
    animation_ = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void ThumbnailPanel::slideOut() {
    if (window_ == nullptr || !window_->isVisible())
        return;
    if (animation_)
        animation_->stop();
    leaving_ = true;
    auto* animation = new QPropertyAnimation(window_, "pos", window_);
    animation->setDuration(250);
    animation->setEasingCurve(QEasingCurve::InCubic);
    // Measured from where the window is now, so a panel dismissed during its slide-in turns back
    // from that point without a jump.
    animation->setEndValue(window_->pos() + QPoint(window_->width() + 20, 0));
    QObject::connect(animation, &QPropertyAnimation::finished, window_, [this] {
        // Checked again at the end so that a panel presented anew isn't hidden by an old slide.
        // The movie stops only once the window is hidden, and so keeps playing while it leaves.
        if (leaving_) {
            window_->hide();
            window_->stopMovie();
            leaving_ = false;
        }
    });
    animation_ = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

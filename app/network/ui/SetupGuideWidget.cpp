/*
 * Shows the setup guide in a window and keeps that window in step with a SetupGuide. Control runs
 * in a circle: a click or key calls the guide, the guide's change notifies watch, and watch posts
 * render, which builds a fresh SetupGuideViewState and compares it with shown_, the state last
 * drawn. render replaces the texts and most of the bottom bar, but keeps the step buttons, the
 * primary button and, while the phase stays, the page with its illustration. On a change of phase
 * the old page becomes leaving_, and animate moves both pages until the slide ends. GuideWindow is
 * the adapter through which the guide shows and hides the widget.
 */
#include "app/network/ui/SetupGuideWidget.h"

#include <cmath>

#include <QDesktopServices>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/network/Illustrations.h"
#include "app/network/ui/GuideControls.h"
#include "app/network/ui/GuideMotion.h"
#include "app/network/ui/IllustrationView.h"
#include "platform/netsetup/SystemSettings.h"
#include "platform/symbols/SymbolIcons.h"
#include "platform/tasks/MainThread.h"
#include "platform/tasks/Observable.h"

using Phase = SetupGuide::Phase;

namespace {

const QColor accent(10, 132, 255);
const QColor secondary(128, 128, 128);

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// The colour goes through a style sheet as #rrggbb, so an alpha value in it is lost. A caller that
// sets another style sheet on the label replaces this colour and must name its own, as the row
// numbers in render do.
QLabel* label(const QString& text, int pixelSize, QFont::Weight weight, const QColor& color,
              QWidget* parent) {
    auto* l = new QLabel(text, parent);
    QFont font = l->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    l->setFont(font);
    l->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
    l->setWordWrap(true);
    return l;
}

QLabel* symbolLabel(const std::string& symbol, const QColor& color, int size, QWidget* parent) {
    auto* l = new QLabel(parent);
    // The symbol is drawn at twice its size and smoothly scaled down, so size 18 is drawn at 36.
    // An image that isn't square keeps its proportions inside the fixed square.
    l->setPixmap(QPixmap::fromImage(symbols::symbolImage(symbol, color, size * 2))
                     .scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    l->setFixedSize(size, size);
    return l;
}

// The small spinning progress indicator: twelve spokes, the leading one darkest, a turn a second
// on the shared clock from when it was made.
class Spinner final : public QWidget {
public:
    explicit Spinner(QWidget* parent)
        : QWidget(parent)
        , start_(guidemotion::now()) {
        setObjectName(QStringLiteral("spinner"));
        setFixedSize(16, 16);
        connect(&frames_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    }

protected:
    // The timer runs only while the spinner is shown. Its interval is 83 ms in whole numbers,
    // about one frame for each step of the leading spoke.
    void showEvent(QShowEvent*) override { frames_.start(1000 / 12); }
    void hideEvent(QHideEvent*) override { frames_.stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        constexpr int spokes = 12;
        const int lead = illustration::spinnerLead(guidemotion::now() - start_, spokes);
        p.translate(width() / 2.0, height() / 2.0);
        for (int i = 0; i < spokes; ++i) {
            // Counts how many spokes i trails the leading one; adding spokes keeps the remainder
            // from going negative. With lead 2 and i 11 it is (2 - 11 + 12) % 12 = 3, which gives
            // an alpha of 0.75 - 0.55 * 3 / 11 = 0.6. The leading spoke gets 0.75 and the last one
            // 0.2.
            const int behind = (lead - i + spokes) % spokes;
            QColor colour(0, 0, 0);
            colour.setAlphaF(static_cast<float>(0.75 - 0.55 * behind / (spokes - 1)));
            p.save();
            p.rotate(360.0 * i / spokes);
            p.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap));
            // The round cap adds half the pen's width, so a spoke ends 7.8 from the centre and
            // stays inside the 16 pixel square.
            p.drawLine(QPointF(0, -3.5), QPointF(0, -7));
            p.restore();
        }
    }

private:
    double start_;
    QTimer frames_{this};
};

// The window as the guide sees it.
class GuideWindow final : public SetupGuideWindow {
public:
    // The widget has no parent, so this object owns it and deletes it itself.
    explicit GuideWindow(SetupGuide& guide)
        : widget_(new SetupGuideWidget(guide)) {}
    // The shared guide lives until the program's static objects go, after the application object:
    // a widget can't be destroyed then, and the process is ending anyway.
    ~GuideWindow() override {
        if (QCoreApplication::instance())
            delete widget_;
    }
    bool isVisible() const override { return widget_->isVisible(); }
    void present() override {
        if (auto* screen = QGuiApplication::primaryScreen()) {
            const auto area = screen->availableGeometry();
            // Puts the window 40 pixels from the left edge of the usable screen area and centres
            // it vertically. In an area 1040 high starting at 0, the centre is 519, so a frame 600
            // high starts at 219. This happens at every call, so a window the user has dragged
            // goes back here.
            widget_->move(area.left() + 40, area.center().y() - widget_->frameGeometry().height() / 2);
        }
        widget_->show();
        widget_->raise();
        widget_->activateWindow();
    }
    void close() override { widget_->hide(); }

private:
    SetupGuideWidget* widget_;
};

} // namespace

SetupGuideWidget::SetupGuideWidget(SetupGuide& guide, QWidget* parent)
    // A title and a close button only: the guide can't be minimised or zoomed.
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint)
    , guide_(guide) {
    setWindowTitle(QStringLiteral("Marrowind Setup"));
    setFixedSize(580, 600);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 36, 0, 0);
    layout_->setSpacing(0);

    indicator_ = new QWidget(this);
    auto* steps = new QHBoxLayout(indicator_);
    steps->setContentsMargins(0, 0, 0, 20);
    steps->setSpacing(8);
    steps->addStretch();
    for (std::size_t i = 0; i < stepButtons_.size(); ++i) {
        stepButtons_[i] = new StepButton(indicator_);
        // The button looks its phase up in shown_ when clicked, so it follows the steps as last
        // drawn. The check covers a state with fewer steps than there are buttons.
        connect(stepButtons_[i], &QToolButton::clicked, this, [this, i] {
            if (i < shown_.steps.size())
                guide_.goTo(shown_.steps[i].phase);
        });
        steps->addWidget(stepButtons_[i]);
    }
    steps->addStretch();
    layout_->addWidget(indicator_);

    pageArea_ = new QWidget(this);
    // The pages are placed by hand, not by a layout, so eventFilter has to refit them whenever
    // this area changes size.
    pageArea_->installEventFilter(this);
    layout_->addWidget(pageArea_, 1);

    bar_ = new QWidget(this);
    auto* bar = new QHBoxLayout(bar_);
    bar->setContentsMargins(24, 12, 24, 26);
    // The primary button is the one lasting item of the bar's layout. render relies on it being
    // last and puts everything else in front of it.
    primary_ = new PrimaryButton(bar_);
    primary_->setDefault(true);
    connect(primary_, &QPushButton::clicked, this, [this] { guide_.advance(); });
    bar->addWidget(primary_);
    layout_->addWidget(bar_);

    motionWatch_ = new guidemotion::DesktopMotionWatch(this);
    slideFrames_ = new QTimer(this);
    connect(slideFrames_, &QTimer::timeout, this, &SetupGuideWidget::animate);
    // The first render needs the timer and all the widgets above, because it calls animate, which
    // uses slideFrames_.
    render();
    watch();
}

// A redraw posted by watch may still be queued at this point. It holds its own copy of alive_, so
// it can read the flag and return without touching the destroyed window.
SetupGuideWidget::~SetupGuideWidget() {
    *alive_ = false;
}

void SetupGuideWidget::install() {
    SetupGuide::setWindowFactory([](SetupGuide& guide) { return std::make_unique<GuideWindow>(guide); });
}

// An observation serves for one change, so the posted redraw calls watch again. The state is built
// here just for the values it reads, and the result is dropped. Posting matters as well: render
// deletes the Back and Cancel buttons, and the change may have come from the click handler of one
// of them.
void SetupGuideWidget::watch() {
    tasks::observeOnce([this] { (void)SetupGuideViewState::build(guide_); },
                       [this, alive = alive_] {
                           // Redraw once the change that notified has finished.
                           tasks::postToMain([this, alive] {
                               if (!*alive)
                                   return;
                               render();
                               watch();
                           });
                       });
}

void SetupGuideWidget::render() {
    const auto state = SetupGuideViewState::build(guide_);
    const bool samePage = hasShown_ && state.phase == shown_.phase;
    // An unchanged state leaves the widgets alone, so spinners don't start over. With the phase
    // and the number of steps equal, dump() alone decides, so a new field of the state must appear
    // in it to cause a redraw.
    if (hasShown_ && samePage && state.steps.size() == shown_.steps.size() && state.dump() == shown_.dump())
        return;
    const auto verified = SetupGuideViewState::Status::Look::verified;
    const bool confirmedNow = state.status && state.status->look == verified;
    const bool confirmedBefore = samePage && shown_.status && shown_.status->look == verified;
    // The time is set only when the status turns confirmed while its page is on show. A page that
    // opens already confirmed has no time, and a later redraw of a confirmed page keeps the first
    // one.
    if (!confirmedNow || !samePage)
        statusConfirmedAt_.reset();
    else if (!confirmedBefore)
        statusConfirmedAt_ = guidemotion::now();
    shown_ = state;
    hasShown_ = true;

    // Step indicator: the same three buttons throughout, so a change of symbol can move.
    for (std::size_t i = 0; i < stepButtons_.size() && i < state.steps.size(); ++i)
        stepButtons_[i]->setStep(state.steps[i]);

    // Page: the illustration is kept while the page stays, so its scene keeps running. A new page
    // slides in from the trailing edge while the old one slides out towards the leading edge.
    if (!samePage || !page_) {
        if (page_) {
            // If the phase changes again during a slide, the page still leaving is dropped at once
            // and the current one takes its place, so at most two pages exist.
            delete leaving_;
            leaving_ = page_;
            slideStart_ = guidemotion::now();
            slideFrames_->start(16);
        }
        page_ = new QWidget(pageArea_);
        auto* page = new QVBoxLayout(page_);
        page->setContentsMargins(28, 0, 28, 0);
        page->setSpacing(16);
        page->addWidget(new IllustrationView(state.phase, guide_, page_));
        page->addStretch();
        page_->setGeometry(pageArea_->rect());
        // A child added to a visible parent stays hidden until it is shown. Calling animate
        // straight away moves the page to the start of its slide before it can be painted at rest.
        page_->show();
        animate();
    }
    auto* page = static_cast<QVBoxLayout*>(page_->layout());
    // The layout holds the illustration, the text block and a stretch, in that order. Taking item
    // 1 until two are left removes the old text block; a new page has only two items, so nothing
    // is taken.
    while (page->count() > 2) {
        auto* item = page->takeAt(1);
        if (item->widget())
            delete item->widget();
        delete item;
    }
    auto* text = new QWidget(page_);
    auto* column = new QVBoxLayout(text);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    column->addWidget(label(q(state.title), 22, QFont::DemiBold, Qt::black, text));
    auto* message = label(symbols::richTextWithSymbols(q(state.message), secondary, 13), 13, QFont::Normal,
                          secondary, text);
    message->setTextFormat(Qt::RichText);
    // Without text interaction the label ignores mouse presses, so they reach the window and can
    // start a drag.
    message->setTextInteractionFlags(Qt::NoTextInteraction);
    column->addWidget(message);
    if (!state.rows.empty()) {
        auto* rows = new QVBoxLayout;
        rows->setSpacing(10);
        for (const auto& row : state.rows) {
            auto* line = new QHBoxLayout;
            line->setSpacing(10);
            auto* number = label(QString::number(row.number), 11, QFont::Bold, Qt::white, text);
            number->setAlignment(Qt::AlignCenter);
            number->setFixedSize(20, 20);
            // Replaces the style sheet set by label, hence the repeated colour. The radius is half
            // of the 20 pixel side, which makes a circle.
            number->setStyleSheet(
                QStringLiteral("color: white; background: %1; border-radius: 10px;").arg(accent.name()));
            line->addWidget(number);
            line->addWidget(symbolLabel(row.symbol, accent, 18, text));
            line->addWidget(label(q(row.text), 13, QFont::Normal, Qt::black, text), 1);
            rows->addLayout(line);
        }
        column->addLayout(rows);
    }
    if (state.status) {
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        const auto& status = *state.status;
        // An empty symbol means work in progress and gets a spinner. The mark for a confirmed
        // status is made anew at each redraw, so it takes the time of confirmation from the
        // window, which outlives it.
        if (status.symbol.empty())
            line->addWidget(new Spinner(text));
        else if (status.look == verified)
            line->addWidget(new StatusMark(statusConfirmedAt_, text));
        else
            line->addWidget(symbolLabel(status.symbol, secondary, 16, text));
        line->addWidget(label(q(status.text), 12, QFont::Normal,
                              status.look == verified ? QColor(Qt::black) : secondary, text),
                        1);
        if (status.showsSettingsButton) {
            auto* open = new QPushButton(QStringLiteral("Open System Settings"), text);
            connect(open, &QPushButton::clicked, this,
                    [] { netsetup::openSystemSettings(extensionSettingsURL); });
            line->addWidget(open);
        }
        column->addLayout(line);
    }
    if (state.startingLine) {
        auto* line = new QHBoxLayout;
        line->setSpacing(10);
        line->addWidget(new Spinner(text));
        line->addWidget(label(q(*state.startingLine), 12, QFont::Normal, secondary, text), 1);
        column->addLayout(line);
    }
    page->insertWidget(1, text);

    // Bottom bar: everything before the primary button is made anew; the primary button stays,
    // so that a change of its enabled state eases.
    auto* bar = static_cast<QHBoxLayout*>(bar_->layout());
    // Deleting a layout item doesn't delete its widget, so both are deleted. The stretch has no
    // widget.
    while (bar->count() > 1) {
        auto* item = bar->takeAt(0);
        if (item->widget())
            delete item->widget();
        delete item;
    }
    int at = 0;
    if (state.showsBack) {
        auto* back =
            new QPushButton(symbols::symbolIcon("chevron.left", Qt::black, 24), QStringLiteral("Back"), bar_);
        // The phase is read at the click, and nothing happens if no phase comes before it.
        connect(back, &QPushButton::clicked, this, [this] {
            if (auto previous = SetupGuide::previous(guide_.phase.get()))
                guide_.goTo(*previous);
        });
        bar->insertWidget(at++, back);
    }
    // Either the error text or an empty stretch takes the spare width, so Cancel and the primary
    // button stay at the trailing end.
    if (state.error) {
        bar->insertWidget(at++, symbolLabel("exclamationmark.triangle.fill", QColor(255, 149, 0), 14, bar_));
        auto* error = label(q(*state.error), 12, QFont::Normal, QColor(255, 149, 0), bar_);
        // Leaves room for two lines: with a line spacing of 15 the limit is 32 pixels.
        error->setMaximumHeight(error->fontMetrics().lineSpacing() * 2 + 2);
        bar->insertWidget(at++, error, 1);
    } else {
        bar->insertStretch(at++, 1);
    }
    if (state.cancelTitle) {
        auto* cancel = new QPushButton(q(*state.cancelTitle), bar_);
        connect(cancel, &QPushButton::clicked, this, [this] { guide_.closeWindow(); });
        bar->insertWidget(at++, cancel);
    }
    primary_->setText(q(state.primaryTitle));
    primary_->setEnabledEased(state.primaryEnabled);
    primary_->updateGeometry();
}

bool SetupGuideWidget::watchesDesktopMotion() const {
    return motionWatch_->isRunning();
}

void SetupGuideWidget::animate() {
    const auto width = pageArea_->width();
    // Without a leaving page the default PageSlide applies. It has to count as finished, because
    // the code after the finished branch uses leaving_ without checking it.
    const auto slide =
        leaving_ ? illustration::pageSlide(guidemotion::now() - slideStart_) : illustration::PageSlide{};
    auto place = [&](QWidget* page, double offset, double opacity, bool moving) {
        // Offsets are fractions of the area's width: 0.25 of 580 puts the page at x = 145. The
        // page keeps its full size and is only shifted.
        page->setGeometry(static_cast<int>(std::lround(offset * width)), 0, width, pageArea_->height());
        if (!moving) {
            // Removing the effect also deletes it, so a page at rest is painted directly again.
            page->setGraphicsEffect(nullptr);
            return;
        }
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(page->graphicsEffect());
        if (!effect) {
            effect = new QGraphicsOpacityEffect(page);
            page->setGraphicsEffect(effect);
        }
        effect->setOpacity(opacity);
    };
    if (slide.finished) {
        delete leaving_;
        leaving_ = nullptr;
        slideFrames_->stop();
        if (page_)
            place(page_, 0, 1, false);
        return;
    }
    place(leaving_, slide.oldOffset, slide.oldOpacity, true);
    if (page_)
        place(page_, slide.newOffset, slide.newOpacity, true);
}

bool SetupGuideWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == pageArea_ && event->type() == QEvent::Resize)
        animate();
    // The event is passed on, so the area still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

void SetupGuideWidget::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && shown_.cancelTitle) {
        guide_.closeWindow();
        return;
    }
    // This is a plain QWidget, and Qt's handling of Return for a default button belongs to
    // QDialog, so the key is handled here. Both shortcuts follow shown_, so they work just when
    // the matching button is offered.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && shown_.primaryEnabled) {
        guide_.advance();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SetupGuideWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    motionWatch_->start();
}

void SetupGuideWidget::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    motionWatch_->stop();
    // A window hidden in the middle of a drag must not jump to the pointer when it is shown again.
    dragOffset_.reset();
    // Hiding by the guide and closing from the title bar both end here, so the guide learns of
    // either.
    guide_.windowDidHide();
}

// Presses that no control takes (on the page, the illustration, the texts) reach the window: a
// drag from there moves it. The window follows the pointer itself rather than handing the move
// to the window manager, so that it moves the same under every window manager.
void SetupGuideWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    // Keeps the pointer's distance from the window's corner. With the pointer at (500, 300) and
    // the window at (440, 220) it is (60, 80), so a move to (510, 305) puts the window at (450,
    // 225). pos() and move() both count the frame, so the two agree.
    dragOffset_ = event->globalPosition().toPoint() - pos();
}

void SetupGuideWidget::mouseMoveEvent(QMouseEvent* event) {
    // A move event names no single button, so the held buttons are tested instead.
    if (!dragOffset_ || !(event->buttons() & Qt::LeftButton)) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    event->accept();
    move(event->globalPosition().toPoint() - *dragOffset_);
}

void SetupGuideWidget::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing another button leaves the drag going.
    if (event->button() == Qt::LeftButton && dragOffset_) {
        dragOffset_.reset();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

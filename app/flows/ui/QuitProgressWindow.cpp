/*
 * Shows a small window on top of the others for as long as an observable holds a wait, with that
 * wait's title and detail. The constructor builds the labels, subscribes and refreshes once, and
 * from then on each change runs the same refresh, which fills and shows the window or hides it.
 */
#include "app/flows/ui/QuitProgressWindow.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>

// Customising the window hints and asking for just the title leaves out the close button, so the
// window goes away when the wait ends.
QuitProgressWindow::QuitProgressWindow(
    const tasks::Observable<std::optional<AppTermination::QuitWait>>& waiting, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::CustomizeWindowHint)
    , waiting_(waiting) {
    setObjectName("quitProgress");
    setWindowTitle("Quitting Marrowind");
    // Keeps the keyboard focus in the window the user is working in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(18, 16, 18, 16);
    row->setSpacing(14);
    auto* busy = new QProgressBar(this);
    busy->setRange(0, 0); // no end known: a busy indicator
    busy->setTextVisible(false);
    busy->setFixedSize(44, 8);
    row->addWidget(busy, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = new QLabel(this);
    // Plain text, so that characters such as "<" in a message are not read as markup.
    title_->setTextFormat(Qt::PlainText);
    QFont bold = title_->font();
    bold.setPixelSize(13);
    bold.setWeight(QFont::DemiBold);
    title_->setFont(bold);
    detail_ = new QLabel(this);
    detail_->setTextFormat(Qt::PlainText);
    QFont small = detail_->font();
    small.setPixelSize(11);
    detail_->setFont(small);
    detail_->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(title_);
    texts->addWidget(detail_);
    row->addLayout(texts, 1);
    setMinimumWidth(360);
    // Subscribes after both labels exist, since refresh() writes to them. The direct call after it
    // picks up a wait that had already begun.
    subscription_ = waiting_.subscribe([this] { refresh(); });
    refresh();
}

void QuitProgressWindow::install() {
    // Lives for the whole run, like the quit it reports on.
    new QuitProgressWindow(AppTermination::waiting());
}

QString QuitProgressWindow::title() const {
    return title_->text();
}

QString QuitProgressWindow::detail() const {
    return detail_->text();
}

void QuitProgressWindow::refresh() {
    const auto& wait = waiting_.get();
    if (!wait) {
        hide();
        return;
    }
    title_->setText(QString::fromStdString(wait->title));
    detail_->setText(QString::fromStdString(wait->detail));
    // A window already on screen just gets the new texts and stays where the user may have moved
    // it.
    if (isVisible())
        return;
    // Sized before it is placed, because centring uses the final width and height.
    adjustSize();
    if (const auto* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
    show();
    raise();
}

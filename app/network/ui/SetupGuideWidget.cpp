#include "app/network/ui/SetupGuideWidget.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/network/ui/IllustrationView.h"
#include "platform/netsetup/SystemSettings.h"
#include "platform/symbols/SymbolIcons.h"
#include "platform/tasks/MainThread.h"
#include "platform/tasks/Observable.h"

using Phase = SetupGuide::Phase;

namespace {

const QColor accent(10, 132, 255);
const QColor secondary(128, 128, 128);
const QColor green(52, 199, 89);

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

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
    l->setPixmap(QPixmap::fromImage(symbols::symbolImage(symbol, color, size * 2))
                     .scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    l->setFixedSize(size, size);
    return l;
}

// The window as the guide sees it.
class GuideWindow final : public SetupGuideWindow {
public:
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
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint)
    , guide_(guide) {
    setWindowTitle(QStringLiteral("Marrowind Setup"));
    setFixedSize(580, 600);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 36, 0, 0);
    layout_->setSpacing(0);
    render();
    watch();
}

SetupGuideWidget::~SetupGuideWidget() {
    *alive_ = false;
}

void SetupGuideWidget::install() {
    SetupGuide::setWindowFactory([](SetupGuide& guide) { return std::make_unique<GuideWindow>(guide); });
}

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
    if (hasShown_ && samePage && state.steps.size() == shown_.steps.size() && state.dump() == shown_.dump())
        return;
    shown_ = state;
    hasShown_ = true;

    // Step indicator.
    delete indicator_;
    indicator_ = new QWidget(this);
    auto* steps = new QHBoxLayout(indicator_);
    steps->setContentsMargins(0, 0, 0, 20);
    steps->setSpacing(8);
    steps->addStretch();
    for (const auto& step : state.steps) {
        auto* button = new QToolButton(indicator_);
        const QColor symbolColor = step.confirmed ? green : step.current ? accent : secondary;
        button->setIcon(symbols::symbolIcon(step.symbol, symbolColor, 28));
        button->setText(q(step.title));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setAutoRaise(true);
        button->setEnabled(step.enabled);
        button->setStyleSheet(
            QStringLiteral("QToolButton { border-radius: 11px; padding: 5px 10px; color: %1; %2 }")
                .arg((step.current     ? accent
                      : step.confirmed ? QColor(Qt::black)
                                       : secondary)
                         .name(),
                     step.current ? "background: rgba(10,132,255,36);" : ""));
        connect(button, &QToolButton::clicked, this, [this, phase = step.phase] { guide_.goTo(phase); });
        steps->addWidget(button);
    }
    steps->addStretch();
    layout_->insertWidget(0, indicator_);

    // Page: the illustration is kept while the page stays, so its scene keeps running.
    if (!samePage || !page_) {
        delete page_;
        page_ = new QWidget(this);
        auto* page = new QVBoxLayout(page_);
        page->setContentsMargins(28, 0, 28, 0);
        page->setSpacing(16);
        page->addWidget(new IllustrationView(state.phase, guide_, page_));
        page->addStretch();
        layout_->insertWidget(1, page_, 1);
    }
    auto* page = static_cast<QVBoxLayout*>(page_->layout());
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
    column->addWidget(label(q(state.message), 13, QFont::Normal, secondary, text));
    if (!state.rows.empty()) {
        auto* rows = new QVBoxLayout;
        rows->setSpacing(10);
        for (const auto& row : state.rows) {
            auto* line = new QHBoxLayout;
            line->setSpacing(10);
            auto* number = label(QString::number(row.number), 11, QFont::Bold, Qt::white, text);
            number->setAlignment(Qt::AlignCenter);
            number->setFixedSize(20, 20);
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
        if (status.symbol.empty())
            line->addWidget(symbolLabel("arrow.clockwise", secondary, 14, text));
        else
            line->addWidget(symbolLabel(
                status.symbol, status.look == SetupGuideViewState::Status::Look::verified ? green : secondary,
                16, text));
        line->addWidget(
            label(q(status.text), 12, QFont::Normal,
                  status.look == SetupGuideViewState::Status::Look::verified ? QColor(Qt::black) : secondary,
                  text),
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
        line->addWidget(symbolLabel("arrow.clockwise", secondary, 14, text));
        line->addWidget(label(q(*state.startingLine), 12, QFont::Normal, secondary, text), 1);
        column->addLayout(line);
    }
    page->insertWidget(1, text);

    // Bottom bar.
    delete bar_;
    bar_ = new QWidget(this);
    auto* bar = new QHBoxLayout(bar_);
    bar->setContentsMargins(24, 12, 24, 26);
    if (state.showsBack) {
        auto* back =
            new QPushButton(symbols::symbolIcon("chevron.left", Qt::black, 24), QStringLiteral("Back"), bar_);
        connect(back, &QPushButton::clicked, this, [this] {
            if (auto previous = SetupGuide::previous(guide_.phase.get()))
                guide_.goTo(*previous);
        });
        bar->addWidget(back);
    }
    if (state.error) {
        bar->addWidget(symbolLabel("exclamationmark.triangle.fill", QColor(255, 149, 0), 14, bar_));
        auto* error = label(q(*state.error), 12, QFont::Normal, QColor(255, 149, 0), bar_);
        error->setMaximumHeight(error->fontMetrics().lineSpacing() * 2 + 2);
        bar->addWidget(error, 1);
    } else {
        bar->addStretch(1);
    }
    if (state.cancelTitle) {
        auto* cancel = new QPushButton(q(*state.cancelTitle), bar_);
        connect(cancel, &QPushButton::clicked, this, [this] { guide_.closeWindow(); });
        bar->addWidget(cancel);
    }
    auto* primary = new QPushButton(q(state.primaryTitle), bar_);
    primary->setEnabled(state.primaryEnabled);
    primary->setDefault(true);
    primary->setMinimumSize(72, 28);
    primary->setStyleSheet(
        state.primaryEnabled
            ? QStringLiteral("QPushButton { color: white; background: %1; border-radius: 14px; "
                             "padding: 4px 16px; font-weight: 500; }")
                  .arg(accent.name())
            : QStringLiteral("QPushButton { color: gray; background: rgba(0,0,0,20); "
                             "border-radius: 14px; padding: 4px 16px; }"));
    connect(primary, &QPushButton::clicked, this, [this] { guide_.advance(); });
    bar->addWidget(primary);
    layout_->addWidget(bar_);
}

void SetupGuideWidget::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && shown_.cancelTitle) {
        guide_.closeWindow();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && shown_.primaryEnabled) {
        guide_.advance();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SetupGuideWidget::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    guide_.windowDidHide();
}

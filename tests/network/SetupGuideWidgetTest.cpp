// The setup guide's window for real (offscreen): each of the four pages drawn, its texts and
// buttons, and a PNG of each beside the test binary for a look.

#include <csignal>
#include <filesystem>
#include <fstream>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <gtest/gtest.h>

#include "app/network/Illustrations.h"
#include "app/network/ui/GuideControls.h"
#include "app/network/ui/GuideMotion.h"
#include "app/network/ui/IllustrationView.h"
#include "app/network/ui/SetupGuideWidget.h"
#include "platform/system/Environment.h"
#include "platform/tasks/MainThread.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TestSupport.h"

using Phase = SetupGuide::Phase;

namespace {

bool showsText(QWidget& widget, const QString& text) {
    for (auto* label : widget.findChildren<QLabel*>())
        if (label->isVisibleTo(&widget) && label->text() == text)
            return true;
    return false;
}
QPushButton* button(QWidget& widget, const QString& text) {
    for (auto* b : widget.findChildren<QPushButton*>())
        if (b->isVisibleTo(&widget) && b->text() == text)
            return b;
    return nullptr;
}
// Distinct colours in the illustration's band: a drawn scene has many, an empty one a few.
int colours(const QImage& image) {
    std::set<QRgb> seen;
    for (int y = 36; y < 36 + 270; y += 3)
        for (int x = 28; x < 552; x += 3)
            seen.insert(image.pixel(x, y));
    return static_cast<int>(seen.size());
}

// A key pressed with the focus on `target`: what it leaves unhandled goes up to its window.
void press(QWidget* target, int key) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &up);
}
QToolButton* step(QWidget& widget, const QString& title) {
    for (auto* b : widget.findChildren<QToolButton*>())
        if (b->isVisibleTo(&widget) && b->text() == title)
            return b;
    return nullptr;
}
QLabel* labelWith(QWidget& widget, const QString& text) {
    for (auto* label : widget.findChildren<QLabel*>())
        if (label->text() == text)
            return label;
    return nullptr;
}

tasks::Task<ProxyController::SetupStatus> nothingAllowed() {
    co_return ProxyController::SetupStatus{};
}

// The guide's window as the guide sees it, around a widget the test owns.
struct TestWindow final : SetupGuideWindow {
    explicit TestWindow(SetupGuideWidget& widget)
        : widget(widget) {}
    bool isVisible() const override { return widget.isVisible(); }
    void present() override { widget.show(); }
    void close() override { widget.hide(); }
    SetupGuideWidget& widget;
};

} // namespace

TEST(SetupGuideWidgetTest, KeysBackAndStepButtonsDriveTheGuide) {
    testsupport::ensureApplication();
    IllustrationView::setReduceMotion(true);
    std::unique_ptr<SetupGuideWidget> widget;
    SetupGuide guide(nothingAllowed, [&](SetupGuide& g) {
        widget = std::make_unique<SetupGuideWidget>(g);
        return std::make_unique<TestWindow>(*widget);
    });
    guide.mode.set(SetupGuide::Mode::tour);
    guide.showWindow();
    ASSERT_TRUE(widget);
    // A title and a close button, nothing to minimise or zoom with.
    EXPECT_FALSE(widget->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(widget->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(widget->windowFlags() & Qt::WindowCloseButtonHint);
    auto settle = [&](Phase phase) {
        return testsupport::spinUntil([&] {
            widget->render();
            // New buttons show once the queued layout work has run.
            return guide.phase.get() == phase && step(*widget, "Done") &&
                   button(*widget, QString::fromStdString(guide.primaryTitle())) &&
                   (phase == Phase::intro) == (button(*widget, "Back") == nullptr);
        });
    };

    // Return presses the primary button, wherever the focus is in the window.
    press(widget.get(), Qt::Key_Return);
    ASSERT_TRUE(settle(Phase::approveExtension));
    press(button(*widget, "Back"), Qt::Key_Enter);
    ASSERT_TRUE(settle(Phase::allowProxy));
    // Back leads to the phase before, down to the intro, which has none.
    button(*widget, "Back")->click();
    ASSERT_TRUE(settle(Phase::approveExtension));
    button(*widget, "Back")->click();
    ASSERT_TRUE(settle(Phase::intro));
    EXPECT_EQ(button(*widget, "Back"), nullptr);
    // A step button goes to its step.
    step(*widget, "Proxy")->click();
    ASSERT_TRUE(settle(Phase::allowProxy));
    step(*widget, "Done")->click();
    ASSERT_TRUE(settle(Phase::done));

    // Live and started but nothing allowed: the steps beyond can't be entered, and Return does
    // nothing while the primary button is disabled.
    guide.mode.set(SetupGuide::Mode::live);
    guide.started.set(true);
    guide.phase.set(Phase::approveExtension);
    ASSERT_TRUE(settle(Phase::approveExtension));
    ASSERT_FALSE(button(*widget, "Next")->isEnabled());
    EXPECT_FALSE(step(*widget, "Proxy")->isEnabled());
    step(*widget, "Proxy")->click();
    press(widget.get(), Qt::Key_Return);
    ASSERT_TRUE(testsupport::drainMainQueue());
    EXPECT_EQ(guide.phase.get(), Phase::approveExtension);
    // Escape closes the window while "Not Now" shows.
    ASSERT_TRUE(button(*widget, "Not Now"));
    press(button(*widget, "Back"), Qt::Key_Escape);
    EXPECT_FALSE(guide.isWindowVisible());
    IllustrationView::setReduceMotion(false);
}

TEST(SetupGuideWidgetTest, PagesSlideAndSpinnersTurnOnTheClock) {
    testsupport::ensureApplication();
    IllustrationView::setReduceMotion(true);
    tasks::ManualClock clock;
    tasks::ScopedClock scoped(clock);
    SetupGuide guide(nothingAllowed);
    guide.mode.set(SetupGuide::Mode::live);
    SetupGuideWidget widget(guide);
    widget.show();
    ASSERT_TRUE(testsupport::drainMainQueue());
    const QString introTitle = "Control your simulators’ network, not your Mac’s";
    const QString nextTitle = "Allow the network extension";
    auto x = [&](const QString& title) { return labelWith(widget, title)->mapTo(&widget, QPoint(0, 0)).x(); };
    EXPECT_EQ(x(introTitle), 28);

    guide.started.set(true);
    guide.phase.set(Phase::approveExtension);
    widget.render();
    ASSERT_TRUE(widget.isSliding());
    clock.advance(std::chrono::milliseconds(150));
    widget.animate();
    ASSERT_TRUE(testsupport::drainMainQueue());
    // Mid-change: the new page is on its way in from the right, the old one on its way out left.
    ASSERT_TRUE(labelWith(widget, introTitle));
    EXPECT_GT(x(nextTitle), 28 + 50);
    EXPECT_LT(x(nextTitle), 28 + 470);
    EXPECT_LT(x(introTitle), 28 - 50);
    clock.advance(std::chrono::seconds(2));
    widget.animate();
    ASSERT_TRUE(testsupport::drainMainQueue());
    EXPECT_FALSE(widget.isSliding());
    EXPECT_EQ(labelWith(widget, introTitle), nullptr);
    EXPECT_EQ(x(nextTitle), 28);

    // The page waits for the approval beside a spinner that turns with time.
    auto* spinner = widget.findChild<QWidget*>(QStringLiteral("spinner"));
    ASSERT_TRUE(spinner);
    const auto before = spinner->grab().toImage();
    clock.advance(std::chrono::milliseconds(250));
    EXPECT_NE(spinner->grab().toImage(), before);

    // A closed guide wakes nobody: the frame timers stop while hidden.
    auto frameTimers = [&] {
        int active = 0;
        for (auto* timer : widget.findChildren<QTimer*>())
            active += timer->isActive() ? 1 : 0;
        return active;
    };
    EXPECT_GE(frameTimers(), 2); // the scene's and the spinner's
    widget.hide();
    EXPECT_EQ(frameTimers(), 0);
    widget.show();
    EXPECT_GE(frameTimers(), 2);
    IllustrationView::setReduceMotion(false);
}

TEST(SetupGuideWidgetTest, DrawsTheFourPages) {
    testsupport::ensureApplication();
    IllustrationView::setReduceMotion(true);
    SetupGuide guide(
        []() -> tasks::Task<ProxyController::SetupStatus> { co_return ProxyController::SetupStatus{}; });
    guide.mode.set(SetupGuide::Mode::live);
    guide.profile.set(*netplan::NetworkProfile::profile("edge"));
    SetupGuideWidget widget(guide);
    widget.show();
    struct Row {
        Phase phase;
        ProxyController::SetupStatus status;
        QString title, primary;
        bool primaryEnabled;
    };
    const std::vector<Row> rows{
        {Phase::intro, {}, "Control your simulators’ network, not your Mac’s", "Continue", true},
        {Phase::approveExtension, {}, "Allow the network extension", "Next", false},
        {Phase::allowProxy, {true, false, false}, "Allow the proxy configuration", "Next", false},
        {Phase::done, {true, true, true}, "Simulators are on Edge", "Done", true},
    };
    for (const auto& row : rows) {
        guide.status.set(row.status);
        if (row.phase != Phase::intro)
            guide.started.set(true);
        guide.phase.set(row.phase);
        // The page follows the guide's state through queued work: wait for it, however loaded
        // the machine.
        EXPECT_TRUE(testsupport::spinUntil([&] {
            widget.render();
            widget.animate();
            return showsText(widget, row.title) && button(widget, row.primary) != nullptr &&
                   !widget.isSliding();
        })) << row.title.toStdString();
        auto* primary = button(widget, row.primary);
        ASSERT_TRUE(primary) << row.primary.toStdString();
        EXPECT_EQ(primary->isEnabled(), row.primaryEnabled) << row.primary.toStdString();
        EXPECT_EQ(button(widget, "Back") != nullptr, row.phase != Phase::intro);
        const auto image = widget.grab().toImage();
        EXPECT_GT(colours(image), 40) << row.title.toStdString();
        image.save(QString::fromStdString((testsupport::toolDirectory().parent_path() / "tests").string()) +
                   QStringLiteral("/setup-guide-%1.png").arg(static_cast<int>(row.phase)));
    }
    // Confirmed: no "Not Now"; the primary button closes the window.
    EXPECT_EQ(button(widget, "Not Now"), nullptr);
    // Under a real X server (scripts/with-xserver with QT_QPA_PLATFORM=xcb), a picture of the screen.
    if (QGuiApplication::platformName() == QStringLiteral("xcb")) {
        ASSERT_TRUE(testsupport::spinUntil(
            [&] { return widget.windowHandle() && widget.windowHandle()->isExposed(); }));
        ASSERT_TRUE(testsupport::drainMainQueue());
        QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString(
            (testsupport::toolDirectory().parent_path() / "tests" / "setup-guide-x11.png").string()));
    }
    IllustrationView::setReduceMotion(false);
}

TEST(SetupGuideWidgetTest, TheWindowsCloseButtonTellsWhoWatchesTheGuide) {
    testsupport::ensureApplication();
    SetupGuideWidget::install();
    SetupGuide guide(
        []() -> tasks::Task<ProxyController::SetupStatus> { co_return ProxyController::SetupStatus{}; });
    guide.mode.set(SetupGuide::Mode::live);
    guide.showWindow();
    ASSERT_TRUE(guide.isWindowVisible());
    SetupGuideWidget* window = nullptr;
    for (auto* widget : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<SetupGuideWidget*>(widget); found && found->isVisible())
            window = found;
    ASSERT_TRUE(window);
    // What counts the guide's change as requested (the network model) watches the window.
    bool notified = false;
    tasks::observeOnce([&] { (void)guide.isWindowVisible(); }, [&] { notified = true; });
    window->close(); // the title bar's close button
    EXPECT_TRUE(notified);
    EXPECT_FALSE(guide.isWindowVisible());
    SetupGuide::setWindowFactory({});
}

namespace {

// A mouse event as the window system would deliver it to `target` at `local`, `global` on screen.
void mouse(QWidget* target, QEvent::Type type, QPoint local, QPoint global, Qt::MouseButtons held) {
    QMouseEvent event(type, QPointF(local), QPointF(global),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}
// Drags from `local` in `target` by `by`; answers how far the window moved.
QPoint drag(QWidget& window, QWidget* target, QPoint local, QPoint by) {
    const QPoint before = window.pos();
    const QPoint global = target->mapToGlobal(local);
    mouse(target, QEvent::MouseButtonPress, local, global, Qt::LeftButton);
    mouse(target, QEvent::MouseMove, local + by / 2, global + by / 2, Qt::LeftButton);
    mouse(target, QEvent::MouseMove, local + by, global + by, Qt::LeftButton);
    mouse(target, QEvent::MouseButtonRelease, local + by, global + by, Qt::NoButton);
    return window.pos() - before;
}

} // namespace

TEST(SetupGuideWidgetTest, AConfirmedStepsMarkGrowsInItsSymbolIsReplacedAndNextEasesOn) {
    testsupport::ensureApplication();
    IllustrationView::setReduceMotion(true);
    tasks::ManualClock clock;
    tasks::ScopedClock scoped(clock);
    auto after = [&](int ms) { clock.advance(std::chrono::milliseconds(ms)); };
    SetupGuide guide(nothingAllowed);
    guide.mode.set(SetupGuide::Mode::live);
    guide.started.set(true);
    guide.phase.set(Phase::approveExtension);
    SetupGuideWidget widget(guide);
    widget.show();
    ASSERT_TRUE(testsupport::drainMainQueue());
    auto* primary = widget.findChild<PrimaryButton*>();
    ASSERT_TRUE(primary);
    EXPECT_EQ(primary->level(), 0);
    EXPECT_EQ(widget.findChild<StatusMark*>(), nullptr); // a spinner waits instead

    // The extension is allowed while its page shows.
    guide.status.set({true, false, false});
    widget.render();
    auto* mark = widget.findChild<StatusMark*>();
    ASSERT_TRUE(mark);
    auto* extension = step(widget, "Extension");
    ASSERT_TRUE(extension);
    auto* stepButton = qobject_cast<StepButton*>(extension);
    ASSERT_TRUE(stepButton);
    auto green = [](const QImage& image) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb c = image.pixel(x, y);
                n += qAlpha(c) > 0 && qGreen(c) > qRed(c) + 60 ? 1 : 0;
            }
        return n;
    };
    // At the change: the mark is all but invisible, the indicator still shows the old symbol
    // and Next still looks disabled.
    EXPECT_DOUBLE_EQ(mark->appearance().scale, 0.00001);
    EXPECT_EQ(mark->appearance().opacity, 0);
    EXPECT_EQ(green(mark->grab().toImage()), 0);
    EXPECT_EQ(stepButton->symbolLook().symbol, "checkmark.circle.fill");
    EXPECT_EQ(stepButton->symbolLook().previous, "circle.inset.filled");
    EXPECT_EQ(stepButton->symbolLook().swap.outgoing, (guidemotion::Appearance{1, 1}));
    EXPECT_EQ(stepButton->symbolLook().swap.incoming.opacity, 0);
    EXPECT_TRUE(primary->isEnabled());
    EXPECT_EQ(primary->level(), 0);
    // 0.1 s on: each is part of the way (the status spring and a 0.2 s ease-out).
    after(100);
    const auto halfway = guidemotion::statusSpring(0.1);
    EXPECT_GT(halfway, 0.3);
    EXPECT_LT(halfway, 0.7);
    EXPECT_NEAR(mark->appearance().scale, halfway, 1e-9);
    EXPECT_NEAR(mark->appearance().opacity, halfway, 1e-9);
    const auto swap = stepButton->symbolLook().swap;
    EXPECT_LT(swap.outgoing.opacity, 1);
    EXPECT_GT(swap.incoming.opacity, 0);
    EXPECT_LT(swap.outgoing.scale, 1);
    EXPECT_NEAR(primary->level(), 0.75, 1e-9);
    // Settled: the mark at full size, only the new symbol, Next fully on.
    after(1000);
    EXPECT_NEAR(mark->appearance().scale, 1, 1e-3);
    EXPECT_GT(green(mark->grab().toImage()), 30);
    EXPECT_EQ(stepButton->symbolLook().previous, "");
    EXPECT_EQ(primary->level(), 1);
    // A redraw for another reason keeps the mark where it is.
    guide.isWorking.set(true);
    guide.error.set("The network extension didn’t start. Try again in a moment.");
    widget.render();
    ASSERT_TRUE(labelWith(widget, "The network extension didn’t start. Try again in a moment."));
    mark = widget.findChild<StatusMark*>();
    ASSERT_TRUE(mark);
    EXPECT_NEAR(mark->appearance().opacity, 1, 1e-3);
    // …and Try Again eases off while the change runs.
    EXPECT_FALSE(primary->isEnabled());
    after(50);
    EXPECT_GT(primary->level(), 0.2);
    EXPECT_LT(primary->level(), 0.8);
    guide.error.set(std::nullopt);
    guide.isWorking.set(false);

    // A page that comes up confirmed shows its mark at once.
    guide.status.set({true, true, false});
    guide.phase.set(Phase::allowProxy);
    widget.render();
    auto* allowed = labelWith(widget, "Proxy configuration allowed");
    ASSERT_TRUE(allowed);
    mark = allowed->parentWidget()->findChild<StatusMark*>();
    ASSERT_TRUE(mark);
    EXPECT_EQ(mark->appearance(), (guidemotion::Appearance{}));
    IllustrationView::setReduceMotion(false);
}

TEST(SetupGuideWidgetTest, ThePrimaryButtonLooksPressedAndTheBackgroundMovesTheWindow) {
    testsupport::ensureApplication();
    IllustrationView::setReduceMotion(true);
    SetupGuide guide(nothingAllowed);
    guide.mode.set(SetupGuide::Mode::tour);
    SetupGuideWidget widget(guide);
    widget.move(100, 100);
    widget.show();
    ASSERT_TRUE(testsupport::drainMainQueue());
    auto* primary = widget.findChild<PrimaryButton*>();
    ASSERT_TRUE(primary);
    ASSERT_TRUE(primary->isEnabled());
    EXPECT_EQ(primary->look().fill, QColor(10, 132, 255));
    EXPECT_EQ(primary->look().text, QColor(Qt::white));
    EXPECT_EQ(primary->look().opacity, 1);
    const QPoint fill(8, primary->height() / 2);
    const QRgb up = primary->grab().toImage().pixel(fill);
    primary->setDown(true);
    EXPECT_EQ(primary->look().opacity, 0.8);
    const QRgb down = primary->grab().toImage().pixel(fill);
    EXPECT_GT(qRed(down), qRed(up) + 20); // the accent washed towards the window behind
    primary->setDown(false);

    // The window moves under a drag of its background: the illustration, the page's text, the
    // space around them; a drag that starts on a control does not move it.
    auto* illustration = widget.findChild<IllustrationView*>();
    ASSERT_TRUE(illustration);
    EXPECT_EQ(drag(widget, illustration, QPoint(100, 100), QPoint(30, 20)), QPoint(30, 20));
    auto* title = labelWith(widget, "Control your simulators’ network, not your Mac’s");
    ASSERT_TRUE(title);
    EXPECT_EQ(drag(widget, title, QPoint(5, 5), QPoint(-12, 7)), QPoint(-12, 7));
    EXPECT_EQ(drag(widget, &widget, QPoint(290, 10), QPoint(4, 4)), QPoint(4, 4));
    EXPECT_EQ(drag(widget, primary, QPoint(10, 10), QPoint(40, 40)), QPoint(0, 0));
    IllustrationView::setReduceMotion(false);
}

TEST(SetupGuideWidgetTest, ReduceMotionChangedOnTheDesktopIsFollowedWhileTheGuideShows) {
    testsupport::ensureApplication();
    const testsupport::TemporaryHome home;
    const auto bin = home.path() / "bin";
    std::filesystem::create_directories(bin);
    // A stand-in `gsettings`: `get` prints the value file; `monitor` records its process id and
    // reports each line appended to the changes file after that, as the real one reports each
    // change made once it listens; so a change the test makes once it saw the id is reported,
    // however late `tail` gets to the file.
    const auto value = home.path() / "value", changes = home.path() / "changes",
               monitors = home.path() / "monitors";
    std::ofstream(value) << "true\n";
    std::ofstream(changes).flush();
    const auto tool = bin / "gsettings";
    std::ofstream(tool) << "#!/bin/sh\n"
                        << "case \"$*\" in\n"
                        << "\"get org.gnome.desktop.interface enable-animations\") cat '" << value.string()
                        << "' ;;\n"
                        << "\"monitor org.gnome.desktop.interface enable-animations\")\n"
                        << "  seen=$(wc -l < '" << changes.string() << "')\n"
                        << "  echo $$ >> '" << monitors.string() << "'\n"
                        << "  exec tail -n +$((seen + 1)) -F '" << changes.string() << "' ;;\n"
                        << "*) exit 1 ;;\n"
                        << "esac\n";
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    const testsupport::ScopedVariable path("PATH", bin.string() + ":" +
                                                       platform::environmentValue("PATH").value_or(""));
    guidemotion::setReduceMotionOverride(std::nullopt);
    ASSERT_TRUE(tasks::waitForBackgroundWork(60000)); // earlier reads land first
    auto monitorIDs = [&] {
        std::vector<pid_t> ids;
        std::ifstream in(monitors);
        for (pid_t id; in >> id;)
            ids.push_back(id);
        return ids;
    };
    auto change = [&](const char* animations) {
        std::ofstream(value) << animations << "\n";
        std::ofstream(changes, std::ios::app) << "enable-animations: " << animations << "\n";
    };

    SetupGuide guide(nothingAllowed);
    guide.mode.set(SetupGuide::Mode::tour);
    SetupGuideWidget widget(guide);
    widget.show();
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return monitorIDs().size() == 1 && widget.watchesDesktopMotion(); }));
    ASSERT_TRUE(testsupport::spinUntil([] { return !guidemotion::reduceMotion(); }));
    auto* scene = widget.findChild<IllustrationView*>();
    ASSERT_TRUE(scene);
    const double still = illustration::IntroScene().stillFrame();

    // Turned on while the page shows: the same scene stops on its still frame.
    change("false");
    ASSERT_TRUE(testsupport::spinUntil([] { return guidemotion::reduceMotion(); }));
    EXPECT_EQ(widget.findChild<IllustrationView*>(), scene);
    EXPECT_EQ(scene->moment().t, still);
    // And off again: it moves on from the time since it showed.
    change("true");
    ASSERT_TRUE(testsupport::spinUntil([] { return !guidemotion::reduceMotion(); }));
    EXPECT_NE(scene->moment().t, still);

    // Hidden, the guide watches no more: the monitor has ended.
    widget.hide();
    EXPECT_FALSE(widget.watchesDesktopMotion());
    const auto id = monitorIDs().front();
    EXPECT_TRUE(testsupport::spinUntil([&] { return ::kill(id, 0) != 0; }));
    // Shown again, it watches again.
    widget.show();
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return monitorIDs().size() == 2 && widget.watchesDesktopMotion(); }));
    widget.hide();
    EXPECT_TRUE(testsupport::spinUntil([&] { return ::kill(monitorIDs().back(), 0) != 0; }));
}

TEST(SetupGuideWidgetTest, TheExtensionPagesInfoSymbolIsDrawn) {
    testsupport::ensureApplication();
    IllustrationView::setReduceMotion(true);
    SetupGuide guide(nothingAllowed);
    guide.mode.set(SetupGuide::Mode::tour);
    guide.phase.set(Phase::approveExtension);
    SetupGuideWidget widget(guide);
    widget.show();
    ASSERT_TRUE(testsupport::drainMainQueue());
    QLabel* message = nullptr;
    for (auto* label : widget.findChildren<QLabel*>())
        if (label->text().contains(QStringLiteral("next to Marrowind")))
            message = label;
    ASSERT_TRUE(message);
    // Where the label lays out the character (or the symbol standing for it).
    QTextDocument document;
    document.setDefaultFont(message->font());
    document.setDocumentMargin(0);
    if (message->textFormat() == Qt::RichText || Qt::mightBeRichText(message->text()))
        document.setHtml(message->text());
    else
        document.setPlainText(message->text());
    document.setTextWidth(message->contentsRect().width());
    (void)document.size(); // lays it out
    auto plain = document.toPlainText();
    auto at = plain.indexOf(QChar(0x24D8));
    if (at < 0)
        at = plain.indexOf(QChar::ObjectReplacementCharacter);
    ASSERT_GE(at, 0);
    const auto block = document.findBlock(at);
    const int inBlock = at - block.position();
    const auto line = block.layout()->lineForTextPosition(inBlock);
    ASSERT_TRUE(line.isValid());
    const double left = line.cursorToX(inBlock), right = line.cursorToX(inBlock + 1);
    const QRect cell(static_cast<int>(left), static_cast<int>(block.layout()->position().y() + line.y()),
                     static_cast<int>(std::ceil(right - left)), static_cast<int>(std::ceil(line.height())));
    const auto image = message->grab().toImage();
    image.copy(cell.adjusted(-4, -4, 4, 4))
        .scaled(cell.width() * 8 + 64, cell.height() * 8 + 64)
        .save(QString::fromStdString(
            (testsupport::toolDirectory().parent_path() / "tests" / "setup-guide-info.png").string()));
    // Ink: clearly darker than the window behind the text.
    const int background = qGray(image.pixel(0, image.height() - 1));
    auto ink = [&](int x, int y) { return qGray(image.pixel(x, y)) < background - 40; };
    const int cx = cell.center().x(), cy = cell.center().y();
    // An empty box has ink only round its edge; the symbol has the stem of its "i" across its
    // middle and its ring on both sides.
    int stem = 0;
    for (int y = cy - 1; y <= cy + 2; ++y)
        for (int x = cx - 1; x <= cx + 1; ++x)
            stem += ink(x, y) ? 1 : 0;
    EXPECT_GE(stem, 3);
    bool leftRing = false, rightRing = false;
    for (int x = cell.left(); x < cx - 2; ++x)
        leftRing = leftRing || ink(x, cy);
    for (int x = cx + 3; x <= cell.right(); ++x)
        rightRing = rightRing || ink(x, cy);
    EXPECT_TRUE(leftRing);
    EXPECT_TRUE(rightRing);
    IllustrationView::setReduceMotion(false);
}

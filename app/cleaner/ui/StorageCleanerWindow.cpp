/*
 * Shows the cleaner in a single reusable top-level window and confirms a cleaning run through a
 * modal sheet attached to it. A call to show() writes the filter and section into the shared
 * model, notifies, starts the scan, and only then creates the window if there is none. The view
 * built there calls back into presentReview(), whose sheet either cancels or hands the chosen mode
 * to the model's clean(). Outside tests, an event filter stores the window's frame in the settings
 * and the next window built starts from it.
 */
#include "app/cleaner/ui/StorageCleanerWindow.h"

#include <memory>
#include <sstream>

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "app/cleaner/ui/StorageCleanerView.h"
#include "app/commands/SystemHelpers.h"
#include "app/tracking/ui/ContentSizedWindow.h"
#include "platform/dialogs_qt/KeepAbove.h"

namespace {

// Remembers the window's frame in the settings whenever it moves, is resized or hides.
class FrameAutosave final : public QObject {
public:
    using QObject::QObject;

    // Expects four integers "x y w h", such as "100 80 960 640". The caller must set the minimum
    // size first, because the checks below compare against it.
    static void restore(QWidget* window) {
        const auto text = defaults().stringValue(StorageCleanerWindow::frameKey);
        if (!text)
            return;
        std::istringstream in(*text);
        int x = 0, y = 0, w = 0, h = 0;
        // Unreadable text or a size out of range leaves the frame the caller already chose: with a
        // minimum of 820 × 520, a stored width of 819 is dropped together with its position.
        if (!(in >> x >> y >> w >> h) || w < window->minimumWidth() || h < window->minimumHeight() ||
            w > 20000 || h > 20000)
            return;
        window->resize(w, h);
        window->move(x, y);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Move || event->type() == QEvent::Resize ||
            event->type() == QEvent::Hide) {
            auto* window = static_cast<QWidget*>(watched);
            // Moves and resizes of a hidden window are not stored. Hide is let through by its
            // type, since the window may no longer count as visible by then.
            if (window->isVisible() || event->type() == QEvent::Hide) {
                // pos() includes the window decoration and size() does not, which is the same pair
                // move() and resize() take in restore(), so the frame doesn't drift from launch to
                // launch.
                const QRect frame(window->pos(), window->size());
                defaults().set(StorageCleanerWindow::frameKey,
                               std::to_string(frame.x()) + " " + std::to_string(frame.y()) + " " +
                                   std::to_string(frame.width()) + " " + std::to_string(frame.height()));
            }
        }
        // The event is only observed, so the window still handles it.
        return false;
    }
};

} // namespace

StorageCleanerWindow& StorageCleanerWindow::shared() {
    // Allocated and never deleted, so no widget is destroyed during static teardown, when the
    // QApplication may already be gone.
    static auto* controller = new StorageCleanerWindow;
    return *controller;
}

StorageCleanerWindow::StorageCleanerWindow() = default;

StorageCleanerWindow::~StorageCleanerWindow() {
    // The sheet is a child of the window, so it goes first; the QPointer is null if it was already
    // deleted. Both go while the model member still exists.
    delete sheet_.data();
    delete window_;
}

cleaner_ui::ConfirmationSheet* StorageCleanerWindow::sheetView() const {
    return sheet_ ? sheet_->findChild<cleaner_ui::ConfirmationSheet*>() : nullptr;
}

void StorageCleanerWindow::show(StorageCleanerModel::Section section,
                                const std::optional<SimulatorApp>& app) {
    // Without an app the filter is cleared, so one left by an earlier call can't narrow this one.
    if (app)
        model.archiveFilter = StorageCleanerModel::ArchiveFilter{app->id, app->name};
    else
        model.archiveFilter.reset();
    // Only the overview is redirected: overview plus an app opens the archives, while any other
    // section is kept even with an app.
    model.section = section.isOverview() && app
                        ? StorageCleanerModel::Section::category(CleanupCategory::Kind::archives)
                        : section;
    // Sent once filter and section are both set, so that observers don't see a new filter with the
    // old section.
    model.notify();
    model.scan(CleanupCategory::allCases());
    if (window_ == nullptr)
        window_ = makeWindow();
    window_->show();
    window_->raise();
    window_->activateWindow();
}

QWidget* StorageCleanerWindow::makeWindow() {
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setWindowTitle("Storage Cleaner");
    // Closing only hides the window; window_ and view_ stay valid for the next show().
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new cleaner_ui::StorageCleanerView(model, [this] { presentReview(); });
    layout->addWidget(view_);
    window->setMinimumSize(820, 520);
    window->resize(960, 640);
    if (auto* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // On a 1920 × 1080 area at the origin, the centre (959, 539) less (480, 320) puts the
        // window at (479, 219).
        window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
    }
    // Under tests no frame is saved or restored.
    if (!isRunningTests()) {
        FrameAutosave::restore(window);
        // The window owns the filter, so both are deleted together.
        window->installEventFilter(new FrameAutosave(window));
    }
    return window;
}

void StorageCleanerWindow::presentReview() {
    if (window_ == nullptr || sheet_)
        return;
    // The sheet's actions hold it weakly: once it is gone they skip ending it.
    auto weak = std::make_shared<QPointer<QWidget>>();
    // Ends the sheet when it still exists: hidden at once (no longer attached), deleted once the
    // action that ended it has returned.
    auto end = [this, weak] {
        // Until the pointer is filled in below, and after the sheet is deleted, this does nothing.
        if (QWidget* ending = weak->data()) {
            ending->hide();
            ending->deleteLater();
            // Clearing at once lets presentReview() open a new sheet before the deferred deletion
            // has run.
            if (sheet_ == ending)
                sheet_.clear();
        }
    };
    QWidget* sheet = makeContentSizedWindow("Review", Qt::Dialog | Qt::WindowTitleHint, [this, end] {
        return new cleaner_ui::ConfirmationSheet(
            model,
            [this, end](StorageCleanerModel::Mode mode) {
                // The sheet is hidden and detached before cleaning starts. It must not be deleted
                // directly here, as it holds the very callback that is running.
                end();
                model.clean(mode);
            },
            end);
    });
    *weak = sheet;
    // A sheet: a window-modal dialog of the storage cleaner window, centred over it, and a question
    // that no other window (the progress card of the last clean) may cover.
    sheet->setParent(window_, sheet->windowFlags());
    // Set before show(), because Qt ignores a change of modality on a visible window. The flags
    // are passed to setParent() because the overload without them would turn the sheet into an
    // embedded child widget.
    sheet->setWindowModality(Qt::WindowModal);
    new dialogs::KeepAbove(*sheet);
    sheet->move(window_->geometry().center() - QPoint(sheet->width() / 2, sheet->height() / 2));
    sheet_ = sheet;
    sheet->show();
    sheet->raise();
    sheet->activateWindow();
}

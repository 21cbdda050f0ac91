/*
 * Runs the life of the thumbnail that appears after a capture: show() fills a view with the
 * picture and callbacks, hands it to a surface and starts a timed dismissal. The surface reports
 * clicks, hovering, drags and menu use back through those callbacks, which restart or cancel the
 * timer, dismiss the panel or act on the file. The current file is the shared state: the actions
 * read it when they run, and a successful save points it at the new place. The timer's id and its
 * clock are set and cleared together.
 */
#include "app/capture/ScreenshotThumbnail.h"

#include <algorithm>
#include <cmath>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

#include "app/commands/Toast.h"
#include "platform/opener/Opener.h"
#include "platform/system/Home.h"
#include "platform/tasks/Clock.h"
#include "platform/trash/Trash.h"

namespace {

// Not owned here: whoever installs a surface has to keep it alive until it is replaced or set back
// to null.
ThumbnailSurface* installedSurface = nullptr;
std::function<ThumbnailSurface*()> defaultFactory;

// Stands in until the UI library installs the window (and in programs without one).
class HiddenSurface : public ThumbnailSurface {
public:
    // Visibility is tracked although nothing is drawn, because dismiss() asks isVisible() before
    // it slides anything out.
    void present(const ThumbnailView&) override { visible_ = true; }
    void slideOut() override { visible_ = false; }
    bool isVisible() const override { return visible_; }

private:
    bool visible_ = false;
};

std::string lowercased(std::string text) {
    // The parameter is an unsigned char because std::tolower is undefined for negative values,
    // which bytes above 127 become where char is signed.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

} // namespace

ScreenshotThumbnail::ScreenshotThumbnail() {
    // A clock that goes takes the pending dismissal with it, while it still exists.
    tasks::Clock::whenReplaced([this] { cancelDismiss(); });
}

ScreenshotThumbnail& ScreenshotThumbnail::shared() {
    // Never destroyed: the clock's replacement hook keeps pointing at it until the process ends.
    static ScreenshotThumbnail* thumbnail = new ScreenshotThumbnail;
    return *thumbnail;
}

void ScreenshotThumbnail::setSurface(ThumbnailSurface* surface) {
    installedSurface = surface;
}

void ScreenshotThumbnail::setDefaultSurfaceFactory(std::function<ThumbnailSurface*()> factory) {
    defaultFactory = std::move(factory);
}

ThumbnailSurface* ScreenshotThumbnail::surface() {
    if (installedSurface != nullptr)
        return installedSurface;
    // Made once, on the first call that finds no installed surface, and kept from then on. A
    // factory set after that moment has no effect, and setting the surface back to null returns to
    // this same object.
    static ThumbnailSurface* made = defaultFactory ? defaultFactory() : new HiddenSurface;
    return made;
}

bool ScreenshotThumbnail::isMovie(const std::filesystem::path& file) {
    const auto extension = lowercased(file.extension().string());
    return extension == ".mov" || extension == ".mp4";
}

QSize ScreenshotThumbnail::panelSize(QSize pixels) {
    const double width = pixels.width(), height = pixels.height();
    // The 1.0 keeps small pictures from being enlarged. A 1170 x 2532 picture gets s = 180 / 2532,
    // about 0.071, so 83 x 180, and with 22 added the panel is 105 x 202; a 100 x 50 picture keeps
    // its size and gives 122 x 72.
    const double s = std::min({1.0, 180 / width, 180 / height});
    return QSize(static_cast<int>(std::lround(width * s)) + 22,
                 static_cast<int>(std::lround(height * s)) + 22);
}

void ScreenshotThumbnail::show(const std::filesystem::path& file, const std::optional<QImage>& image) {
    // QImage reads still pictures, so a recording needs its poster passed in as the image. With no
    // picture the method returns before changing anything, and a thumbnail already shown keeps its
    // file and timer.
    QImage picture = image ? *image : QImage(QString::fromStdString(file.string()));
    if (picture.isNull())
        return;
    file_ = file;
    const bool movie = isMovie(file);
    duration_ = movie ? 10.0 : 5.0;
    ThumbnailView view;
    view.file = file;
    view.picture = picture;
    view.isMovie = movie;
    view.panelSize = panelSize(picture.size());
    view.toolTip = std::string("Click to ") + (movie ? "play" : "preview") + ", drag to use the " +
                   (movie ? "recording" : "screenshot") + ", right-click for more";
    // The thumbnail is the one shared instance, alive for the whole run.
    view.onClick = [this] { preview(); };
    // Leaving starts the full duration again, not what was left of it when the pointer came in.
    view.onHover = [this](bool inside) {
        if (inside)
            cancelDismiss();
        else
            scheduleDismiss();
    };
    view.onClose = [this] { dismiss(); };
    view.onDragEnded = [this](bool accepted) {
        if (accepted)
            dismiss();
    };
    // These two belong together: makeMenu() cancels the dismissal and the closing of the menu
    // schedules it again. After an entry that already dismissed the panel, the extra dismissal
    // finds nothing visible and ends there.
    view.menuProvider = [this] { return makeMenu(); };
    view.onMenuClosed = [this] { scheduleDismiss(); };
    surface()->present(view);
    scheduleDismiss();
}

void ScreenshotThumbnail::cancelDismiss() {
    // Cancelled on the clock it was scheduled on: another clock may be in place by now.
    if (dismissWork_ != 0)
        dismissClock_->cancel(dismissWork_);
    dismissWork_ = 0;
    dismissClock_ = nullptr;
}

void ScreenshotThumbnail::scheduleDismiss() {
    // Dropping the earlier work first keeps at most one dismissal pending, however often this is
    // called.
    cancelDismiss();
    dismissClock_ = &tasks::Clock::shared();
    dismissWork_ = dismissClock_->schedule(
        std::chrono::duration_cast<tasks::Duration>(std::chrono::duration<double>(duration_)), [this] {
            // The work is running by now, so its id is cleared before dismiss(); otherwise
            // cancelDismiss() would try to cancel work that has already fired.
            dismissWork_ = 0;
            dismissClock_ = nullptr;
            dismiss();
        });
}

void ScreenshotThumbnail::dismiss() {
    cancelDismiss();
    auto* panel = surface();
    // A hidden or already leaving panel is left alone, so repeated dismissals don't start a second
    // slide.
    if (!panel->isVisible())
        return;
    panel->slideOut();
}

void ScreenshotThumbnail::preview() {
    dismiss();
    if (!file_)
        return;
    // Quick Look has no counterpart here: the file opens in its default application.
    platform::sharedOpener().open(*file_);
}

std::vector<ThumbnailMenuEntry> ScreenshotThumbnail::makeMenu() {
    if (!file_)
        return {};
    // Cancelled after the file check: an empty menu never opens, so nothing would start the timer
    // again.
    cancelDismiss();
    const bool movie = isMovie(*file_);
    const std::string kind = movie ? "Recording" : "Screenshot";
    const auto home = platform::homeDirectory();
    // Wraps an action so that the panel starts to leave before the work runs. The work looks at
    // file_ when it is chosen, while the kind of file was settled when the menu was built.
    auto act = [this](std::function<void()> work) {
        return [this, work = std::move(work)] {
            dismiss();
            work();
        };
    };
    // Open in Preview or QuickTime Player, Open in Photos and Markup need macOS applications and
    // are not offered here.
    return {
        {"Save to Desktop", "menubar.dock.rectangle",
         act([this, home] { save(home / "Desktop", "Desktop"); })},
        {"Save to Documents", "doc", act([this, home] { save(home / "Documents", "Documents"); })},
        {"Save to Clipboard", "doc.on.clipboard", act([this, movie] { copyToClipboard(movie); })},
        {},
        {"Open in Mail", "envelope", act([this] { openInMail(); })},
        {},
        {"Show in Finder", "folder", act([this] { showInFinder(); })},
        {"Delete", "trash", act([this, kind] { moveToTrash(kind); })},
        {},
        {"Close", "xmark", [this] { dismiss(); }},
    };
}

void ScreenshotThumbnail::save(const std::filesystem::path& folder, const std::string& folderName) {
    if (!file_)
        return;
    const std::string base = file_->stem().string();
    const std::string extension = file_->extension().string();
    auto destination = folder / (base + extension);
    std::error_code error;
    // symlink_status doesn't follow links, so even a dangling link counts as a taken name. This
    // matters because a rename may replace what is there. With "a.png" and "a 2.png" taken, the
    // file becomes "a 3.png". A failed lookup ends the loop and leaves the rename to report the
    // trouble.
    for (int k = 2; std::filesystem::exists(std::filesystem::symlink_status(destination, error)); ++k)
        destination = folder / (base + " " + std::to_string(k) + extension);
    std::filesystem::rename(*file_, destination, error);
    if (error) {
        showToast("Couldn’t save to " + folderName, error.message(), "exclamationmark.triangle", true);
        return;
    }
    // Later actions must find the file at its new place; after a failed rename the old path stays.
    file_ = destination;
    showToast("Saved to " + folderName, destination.filename().string(), "checkmark.circle", false);
}

void ScreenshotThumbnail::copyToClipboard(bool isVideo) {
    if (!file_)
        return;
    auto* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    if (isVideo) {
        auto* data = new QMimeData;
        // A recording goes on the clipboard as a reference to its file, so unlike a screenshot the
        // file has to stay where it is. The clipboard takes ownership of the mime data.
        data->setUrls({QUrl::fromLocalFile(QString::fromStdString(file_->string()))});
        clipboard->setMimeData(data);
        showToast("Recording copied", std::nullopt, "doc.on.clipboard", false);
        return;
    }
    const QImage image(QString::fromStdString(file_->string()));
    if (image.isNull())
        return;
    // The clipboard gets the decoded pixels, which no longer depend on the file, so the file can
    // go to the Trash afterwards. If that move fails the copy still counts, and the toast just
    // leaves out the sentence about the Trash.
    clipboard->setImage(image);
    std::string error;
    const bool moved = platform::sharedTrash().moveToTrash(*file_, error);
    showToast("Screenshot copied",
              moved ? std::optional<std::string>("The file was moved to the Trash.") : std::nullopt,
              "doc.on.clipboard", false);
}

void ScreenshotThumbnail::openInMail() {
    if (file_)
        platform::sharedOpener().mail(*file_);
}

void ScreenshotThumbnail::showInFinder() {
    if (file_)
        platform::sharedOpener().reveal(*file_);
}

void ScreenshotThumbnail::moveToTrash(const std::string& kind) {
    if (!file_)
        return;
    std::string error;
    if (platform::sharedTrash().moveToTrash(*file_, error))
        showToast(kind + " moved to the Trash", std::nullopt, "trash", false);
    else
        showToast("Couldn’t move the " + lowercased(kind) + " to the Trash", error, "trash", true);
}

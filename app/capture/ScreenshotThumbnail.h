#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QSize>

namespace tasks {
class Clock;
}

// One entry of the thumbnail's context menu; a separator has no title.
struct ThumbnailMenuEntry {
    std::string title;
    std::string symbol;
    std::function<void()> action;
    bool isSeparator() const { return title.empty(); }
};

// What the thumbnail window shows, and the callbacks its view reports to.
struct ThumbnailView {
    std::filesystem::path file;
    QImage picture;
    bool isMovie = false;
    QSize panelSize; // points: the picture scaled to at most 180 on its longer side, plus 22
    std::string toolTip;
    std::function<void()> onClick;         // a press and release without a drag: preview
    std::function<void(bool)> onHover;     // pointer entered (true) or left (false)
    std::function<void()> onClose;         // the close button
    std::function<void(bool)> onDragEnded; // true when a drop target accepted the file
    std::function<std::vector<ThumbnailMenuEntry>()> menuProvider;
    std::function<void()> onMenuClosed;
};

// The floating window: one reused panel at the bottom right of the main screen. The Qt window
// lives in the UI library; tests put a recording surface in its place.
class ThumbnailSurface {
public:
    virtual ~ThumbnailSurface() = default;
    // Replaces the shown thumbnail (stopping a playing movie), slides the panel in from the right
    // to 9 points in from the right and bottom edges and orders it front without activating.
    virtual void present(const ThumbnailView& view) = 0;
    // Slides the panel out to the right and orders it out.
    virtual void slideOut() = 0;
    virtual bool isVisible() const = 0;
};

// The floating preview after a saved screenshot or recording: leaves by itself after `duration`
// (5 s for a picture, 10 s for a movie) unless hovered or its menu is open; click to preview,
// drag the file out, right-click for actions. Main thread only.
class ScreenshotThumbnail {
public:
    static ScreenshotThumbnail& shared();
    // Puts a surface in place (null restores the default). The caller keeps ownership.
    static void setSurface(ThumbnailSurface* surface);
    // Installs the factory that makes the default surface on first use (the UI library does).
    static void setDefaultSurfaceFactory(std::function<ThumbnailSurface*()> factory);

    // Shows `file` with `image`, or the file read as an image; nothing when there is no picture.
    void show(const std::filesystem::path& file, const std::optional<QImage>& image = std::nullopt);
    void scheduleDismiss();
    // Safe to call at any time.
    void dismiss();
    void preview();
    // Empty without a file; cancels the pending dismissal while the menu is open.
    std::vector<ThumbnailMenuEntry> makeMenu();

    double duration() const { return duration_; }
    const std::optional<std::filesystem::path>& file() const { return file_; }
    bool isDismissPending() const { return dismissWork_ != 0; }

    // True for a file whose extension, lower-cased, is "mov" or "mp4".
    static bool isMovie(const std::filesystem::path& file);
    // The panel's size in points for a picture of `pixels`.
    static QSize panelSize(QSize pixels);

private:
    ScreenshotThumbnail();
    ThumbnailSurface* surface();
    void cancelDismiss();
    void save(const std::filesystem::path& folder, const std::string& folderName);
    void copyToClipboard(bool isVideo);
    void openInMail();
    void showInFinder();
    void moveToTrash(const std::string& kind);

    double duration_ = 5.0;
    std::optional<std::filesystem::path> file_;
    std::uint64_t dismissWork_ = 0;
    tasks::Clock* dismissClock_ = nullptr;
};

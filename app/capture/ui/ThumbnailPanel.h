#pragma once

#include <QPointer>
#include <QPropertyAnimation>
#include <QWidget>

#include "app/capture/ScreenshotThumbnail.h"

// The floating thumbnail window: a borderless tool window above the others at the bottom right of
// the primary screen, never focused, sliding in from the right and out again. Made once, reused
// by every thumbnail.
class ThumbnailPanel final : public ThumbnailSurface {
public:
    ThumbnailPanel();
    ~ThumbnailPanel() override;

    void present(const ThumbnailView& view) override;
    void slideOut() override;
    bool isVisible() const override;

    // The window (for tests and screenshots); null before the first thumbnail.
    QWidget* window() const;

    // Makes this panel the default thumbnail surface of the application.
    static void install();

private:
    class Content;
    Content* window_ = nullptr;
    QPointer<QPropertyAnimation> animation_;
    bool leaving_ = false;
};

#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/tasks/Owner.h"

// What one toast shows.
struct ToastContent {
    std::string title;
    std::optional<std::string> detail;
    std::string symbol;
    bool failed = false;
    // The detail is shown whole, wrapped over as many lines as it needs (a path where something
    // was kept, which a cut would lose), and the toast stays long enough to read it.
    bool wholeDetail = false;

    bool operator==(const ToastContent&) const = default;
};

// The window that shows toasts: one reused floating panel that never takes focus and lets clicks
// through. The Qt panel lives in the UI library; tests put a recording surface in its place.
// A surface that goes takes its place with it, and ends the work of a toast it was showing.
class ToastSurface {
public:
    virtual ~ToastSurface();
    // Replaces the shown content at once, sizes and centres the panel at the top of the main
    // screen, makes it fully transparent and orders it front without activating anything.
    virtual void present(const ToastContent& content) = 0;
    // Animates the panel's opacity to `alpha` over `duration`, stopping any running animation,
    // and calls `done` when the animation ends (not when it is stopped by a newer one).
    virtual void animateAlpha(double alpha, std::chrono::milliseconds duration,
                              std::function<void()> done) = 0;
    virtual void orderOut() = 0;
};

// Shows the short notice of every part of the application: one toast at a time, a new one
// replacing the old at once; 2.0 s on screen (3.5 s for a failure, 8 s for a whole detail), 0.2 s
// fade in, 0.3 s fade out. Main thread only. A toast's hide timer and fade-out end when a newer toast
// replaces it, when its surface goes and when the shared clock is replaced.
class Toasts {
public:
    static Toasts& shared();
    // Puts a surface in place (null restores the default). The caller keeps ownership.
    static void setSurface(ToastSurface* surface);
    // Installs the factory that makes the default surface on first use (the UI library does).
    static void setDefaultSurfaceFactory(std::function<ToastSurface*()> factory);

    void show(const ToastContent& content);

private:
    friend class ToastSurface;
    Toasts();
    ToastSurface* surface();
    // Ends the shown toast's hide timer and makes its fade-out's completion do nothing.
    void endWork();
    void surfaceGone(ToastSurface* surface);

    ToastSurface* workSurface_ = nullptr;
    std::unique_ptr<tasks::Owner> work_;
};

// Shows a toast; callable from any thread (it hops to the main thread).
void showToast(const std::string& title, const std::optional<std::string>& detail, const std::string& symbol,
               bool failed, bool wholeDetail = false);

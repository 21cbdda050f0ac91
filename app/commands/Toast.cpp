#include "app/commands/Toast.h"

#include "platform/tasks/Clock.h"
#include "platform/tasks/MainThread.h"

using namespace std::chrono_literals;

namespace {

ToastSurface* replacement = nullptr;
std::function<ToastSurface*()>& defaultFactory() {
    static std::function<ToastSurface*()> factory;
    return factory;
}

// Used when no window system is linked in: shows nothing.
class SilentSurface final : public ToastSurface {
public:
    void present(const ToastContent&) override {}
    void animateAlpha(double, std::chrono::milliseconds, std::function<void()> done) override {
        if (done)
            done();
    }
    void orderOut() override {}
};

} // namespace

ToastSurface::~ToastSurface() {
    Toasts::shared().surfaceGone(this);
}

Toasts::Toasts() {
    tasks::Clock::whenReplaced([this] { endWork(); });
}

Toasts& Toasts::shared() {
    // Never destroyed: a toast may still be showing when the process ends, and its timer must not
    // be cancelled on a clock that static destruction has already taken away.
    static Toasts* instance = new Toasts;
    return *instance;
}

void Toasts::setSurface(ToastSurface* surface) {
    if (surface != replacement)
        shared().endWork();
    replacement = surface;
}

void Toasts::setDefaultSurfaceFactory(std::function<ToastSurface*()> factory) {
    defaultFactory() = std::move(factory);
}

ToastSurface* Toasts::surface() {
    if (replacement != nullptr)
        return replacement;
    static ToastSurface* made = defaultFactory() ? defaultFactory()() : new SilentSurface;
    return made;
}

void Toasts::endWork() {
    work_.reset();
    workSurface_ = nullptr;
}

void Toasts::surfaceGone(ToastSurface* surface) {
    if (surface == replacement)
        replacement = nullptr;
    if (surface == workSurface_)
        endWork();
}

void Toasts::show(const ToastContent& content) {
    auto* panel = surface();
    // The previous toast's timer and fade-out end here: this one owns the panel and keeps its
    // full time.
    endWork();
    work_ = std::make_unique<tasks::Owner>();
    workSurface_ = panel;
    panel->present(content);
    panel->animateAlpha(1.0, 200ms, {});
    const auto shown = content.wholeDetail && content.detail ? 8000ms : content.failed ? 3500ms : 2000ms;
    [](tasks::Owner& owner, ToastSurface* panel, std::chrono::milliseconds shown) -> tasks::Task<> {
        // Resumed only while the owner lives; its end unwinds the task with Cancelled.
        co_await owner.sleep(tasks::Clock::shared(), shown);
        panel->animateAlpha(0.0, 300ms, owner.guarded([panel] { panel->orderOut(); }));
    }(*work_, panel, shown);
}

void showToast(const std::string& title, const std::optional<std::string>& detail, const std::string& symbol,
               bool failed, bool wholeDetail) {
    ToastContent content{title, detail, symbol, failed, wholeDetail};
    if (tasks::isMainThread())
        Toasts::shared().show(content);
    else
        tasks::postToMain([content] { Toasts::shared().show(content); });
}

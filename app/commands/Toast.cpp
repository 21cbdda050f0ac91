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

Toasts& Toasts::shared() {
    static Toasts instance;
    return instance;
}

void Toasts::setSurface(ToastSurface* surface) {
    // The pending fade-out belongs to the surface being replaced, which may be going away.
    if (surface != replacement)
        shared().hideTask_.cancel();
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

void Toasts::show(const ToastContent& content) {
    auto* panel = surface();
    panel->present(content);
    panel->animateAlpha(1.0, 200ms, {});
    hideTask_.cancel();
    const auto generation = ++generation_;
    hideTask_ = [](Toasts* self, ToastSurface* panel, bool failed,
                   std::uint64_t generation) -> tasks::Task<> {
        auto cancellation = co_await tasks::cancellation();
        co_await tasks::sleep(failed ? 3500ms : 2000ms);
        if (cancellation.isCancelled())
            co_return;
        panel->animateAlpha(0.0, 300ms, [self, panel, generation] {
            // A toast shown during the fade-out owns the panel now and keeps its full time.
            if (generation == self->generation_)
                panel->orderOut();
        });
    }(this, panel, content.failed, generation);
}

void showToast(const std::string& title, const std::optional<std::string>& detail, const std::string& symbol,
               bool failed) {
    ToastContent content{title, detail, symbol, failed};
    if (tasks::isMainThread())
        Toasts::shared().show(content);
    else
        tasks::postToMain([content] { Toasts::shared().show(content); });
}

/*
 * Keeps one progress card for cleaning jobs, separating its observable state from the panel that
 * draws it. The panel is made by an installed factory on the first show and reused from then on,
 * so a factory set later has no effect on it. Updates write only to the progress, and the free
 * functions turn a phase into texts and a fraction.
 */
#include "app/cleaner/CleanupHUD.h"

#include <memory>

#include "app/cleaner/SpaceSaved.h"
#include "platform/system/NoDestructor.h"

namespace {

class SilentPanel final : public CleanupHUDPanel {
public:
    void present() override {}
    void orderOut() override {}
};

std::function<std::unique_ptr<CleanupHUDPanel>(CleanupHUD&)>& panelFactory() {
    static std::function<std::unique_ptr<CleanupHUDPanel>(CleanupHUD&)> factory;
    return factory;
}

} // namespace

CleanupHUD& CleanupHUD::shared() {
    static platform::NoDestructor<CleanupHUD> hud;
    return *hud;
}

void CleanupHUD::setPanelFactory(std::function<std::unique_ptr<CleanupHUDPanel>(CleanupHUD&)> factory) {
    panelFactory() = std::move(factory);
}

void CleanupHUD::show(const std::string& title) {
    progress.title.set(title);
    progress.phase.set(CleanupProgress::Phase::measuring());
    // Title and phase are set before this point, so a new panel never starts with the state of an
    // earlier job. A missing factory, or one that returns null, leads to the silent panel, which
    // keeps panel_ non-null below.
    if (!panel_) {
        if (panelFactory())
            panel_ = panelFactory()(*this);
        if (!panel_)
            panel_ = std::make_unique<SilentPanel>();
    }
    panel_->present();
}

void CleanupHUD::update(const std::optional<std::string>& title, const CleanupProgress::Phase& phase) {
    if (title)
        progress.title.set(*title);
    progress.phase.set(phase);
}

void CleanupHUD::dismiss() {
    if (panel_)
        panel_->orderOut();
}

std::string hudDetailText(const CleanupProgress::Phase& phase) {
    using Phase = CleanupProgress::Phase;
    if (const auto* deleting = std::get_if<Phase::Deleting>(&phase.value))
        return "Deleting " + sizeText(deleting->done) + " of " + sizeText(deleting->total);
    if (const auto* success = std::get_if<Phase::Success>(&phase.value))
        return success->message;
    if (const auto* failure = std::get_if<Phase::Failure>(&phase.value))
        return failure->message;
    return "Measuring…";
}

std::string hudButtonTitle(const CleanupProgress::Phase& phase) {
    return phase.isFinished() ? "Done" : "Cleaning…";
}

// Phases other than deleting give 0, success included. With 25 of 100 bytes done the result is
// 0.25.
double hudFraction(const CleanupProgress::Phase& phase) {
    const auto* deleting = std::get_if<CleanupProgress::Phase::Deleting>(&phase.value);
    if (deleting == nullptr || deleting->total < 1)
        return 0;
    return static_cast<double>(deleting->done) / static_cast<double>(deleting->total);
}

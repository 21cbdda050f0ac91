/*
 * Turns the rows of shortcutKeys() into hot keys and keeps them switched to match two observed
 * values: whether the host is frontmost and whether a recording session exists. start() builds the
 * keys and runs the first update(), which observes one change and is run again by it.
 */
#include "app/panel/HostShortcuts.h"

#include <memory>

#include "app/capture/ScreenRecorder.h"
#include "app/flows/ShortcutActions.h"
#include "app/panel/HotKey.h"
#include "app/tracking/DeviceHubSelection.h"
#include "app/tracking/DeviceHubShortcuts.h"
#include "app/tracking/DeviceHubTracker.h"
#include "platform/tasks/MainThread.h"
#include "platform/tasks/Observable.h"

namespace DeviceHubShortcuts {

HostShortcuts& HostShortcuts::shared() {
    static auto* instance = new HostShortcuts(DeviceHubTracker::shared(), DeviceHubSelection::shared());
    return *instance;
}

HostShortcuts::HostShortcuts(DeviceHubTracker& tracker, DeviceHubSelection& selection,
                             std::function<void(std::size_t)> run)
    : tracker_(tracker)
    , selection_(selection)
    , run_(std::move(run)) {
    if (!run_)
        run_ = [this](std::size_t row) { runShortcut(row, selection_); };
}

// The keys go with this object and give their combinations back.
HostShortcuts::~HostShortcuts() = default;

void HostShortcuts::start() {
    if (!hotKeys_.empty())
        return;
    const auto& rows = shortcutKeys();
    for (std::size_t row = 0; row < rows.size(); ++row) {
        ownedKeys_.push_back(std::make_unique<HotKey>(rows[row].keyCode, rows[row].modifiers,
                                                      owner_.guarded([this, row] { run_(row); })));
        // These plain pointers stay valid as ownedKeys_ grows, since only the owning pointers
        // move, not the keys.
        hotKeys_.push_back(ownedKeys_.back().get());
    }
    tracker_.start();
    update();
}

void HostShortcuts::update() {
    bool frontmost = false;
    bool recording = false;
    // Guarded twice, because this object may go before the change arrives or before the posted
    // task runs.
    tasks::observeOnce(
        [&] {
            frontmost = tracker_.isFrontmost.get();
            recording = ScreenRecorder::shared().session.get().has_value();
        },
        owner_.guarded([this] { tasks::postToMain(owner_.guarded([this] { update(); })); }));
    const auto& rows = shortcutKeys();
    for (std::size_t i = 0; i < rows.size() && i < hotKeys_.size(); ++i) {
        // Frontmost switches every key on. Otherwise a recording leaves just its own key on, and
        // without one they are all off.
        const bool active = frontmost || !recording ? frontmost : rows[i].keyCode == recordingKeyCode;
        auto* key = hotKeys_[i];
        key->setActive(active);
        if (active)
            key->registerKey();
    }
}

} // namespace DeviceHubShortcuts

#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "platform/tasks/Owner.h"

class DeviceHubSelection;
class DeviceHubTracker;
class HotKey;

namespace DeviceHubShortcuts {

// The ten host-window shortcuts as global hot keys (one per row of shortcutKeys(), in order).
// They are switched on only while the host app (Vuveru Roz or Simulator) is frontmost, so the
// same combinations reach every other application; while a recording runs, the recording key
// alone stays on so the recording can be stopped from anywhere.
//
// Main thread only. The tracker and the selection must outlive this object. Its hot keys go with
// it, giving their combinations back.
class HostShortcuts {
public:
    // The one instance, on the shared tracker and selection; made on first use.
    static HostShortcuts& shared();

    // `run` runs a row's action; by default runShortcut() on `selection`.
    HostShortcuts(DeviceHubTracker& tracker, DeviceHubSelection& selection,
                  std::function<void(std::size_t row)> run = {});
    ~HostShortcuts();
    HostShortcuts(const HostShortcuts&) = delete;
    HostShortcuts& operator=(const HostShortcuts&) = delete;

    // Makes the hot keys, starts the tracker and switches the keys. Calls after the first do
    // nothing.
    void start();
    // Switches each key on or off from whether the host is frontmost and a recording runs, and
    // watches both for the next change, which runs update() again from a main-thread task.
    void update();

    const std::vector<HotKey*>& hotKeys() const { return hotKeys_; }

private:
    DeviceHubTracker& tracker_;
    DeviceHubSelection& selection_;
    std::function<void(std::size_t)> run_;
    std::vector<std::unique_ptr<HotKey>> ownedKeys_;
    std::vector<HotKey*> hotKeys_;
    tasks::Owner owner_;
};

} // namespace DeviceHubShortcuts

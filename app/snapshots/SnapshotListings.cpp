#include "app/snapshots/SnapshotListings.h"

#include "platform/tasks/MainThread.h"

SnapshotListings& SnapshotListings::shared() {
    // Never destroyed: reads still running at quit post to it.
    static auto* listings = new SnapshotListings;
    return *listings;
}

template <typename Snapshot, typename List>
void SnapshotListings::read(Table<Snapshot> SnapshotListings::*table, const std::string& bundleID,
                            List list) {
    tasks::runOnPool([weak = std::weak_ptr(self_), table, bundleID, list] {
        auto listing = std::make_shared<std::vector<Snapshot>>(list(bundleID));
        tasks::postToMain([weak, table, bundleID, list, listing] {
            const auto self = weak.lock();
            if (!self)
                return;
            auto& listings = **self;
            auto& entries = listings.*table;
            if (entries.askedWhileReading.erase(bundleID) != 0)
                listings.read(table, bundleID, list);
            else
                entries.reading.erase(bundleID);
            const auto known = entries.read.find(bundleID);
            if (known != entries.read.end() && known->second == *listing)
                return;
            entries.read[bundleID] = std::move(*listing);
            listings.revision_.set(listings.revision_.get() + 1);
        });
    });
}

template <typename Snapshot, typename List>
std::optional<std::vector<Snapshot>> SnapshotListings::ask(Table<Snapshot> SnapshotListings::*table,
                                                           const std::string& bundleID, List list) {
    auto& entries = this->*table;
    if (entries.reading.insert(bundleID).second)
        read(table, bundleID, list);
    else
        entries.askedWhileReading.insert(bundleID);
    if (const auto known = entries.read.find(bundleID); known != entries.read.end())
        return known->second;
    return std::nullopt;
}

std::optional<std::vector<AppSnapshot>> SnapshotListings::simulator(const std::string& bundleID) {
    return ask(&SnapshotListings::simulator_, bundleID,
               [](const std::string& id) { return SnapshotStore::snapshots(id); });
}

std::optional<std::vector<DeviceSnapshot>> SnapshotListings::device(const std::string& bundleID) {
    return ask(&SnapshotListings::device_, bundleID,
               [](const std::string& id) { return DeviceSnapshotStore::snapshots(id); });
}

std::optional<std::vector<DeviceSnapshot>>
SnapshotListings::lastDeviceListing(const std::string& bundleID) const {
    if (const auto known = device_.read.find(bundleID); known != device_.read.end())
        return known->second;
    return std::nullopt;
}

/*
 * Answers snapshot lookups from memory while the disk is read elsewhere. Each public ask hands its
 * own table and a store function to one shared template, which marks the key as being read and
 * returns what the table holds. The pool job lists the snapshots, then posts the result to the
 * main thread, where the tables and the revision are touched.
 */
#include "app/snapshots/SnapshotListings.h"

#include "platform/tasks/MainThread.h"

SnapshotListings& SnapshotListings::shared() {
    // Never destroyed: reads still running at quit post to it.
    static auto* listings = new SnapshotListings;
    return *listings;
}

template <typename Snapshot, typename List>
void SnapshotListings::read(Table<Snapshot> SnapshotListings::*table, const Key& key, List list) {
    // The job holds only a weak pointer to self_, which dies with this object, so a result posted
    // after that is dropped.
    tasks::runOnPool([weak = std::weak_ptr(self_), table, key, list] {
        auto listing = std::make_shared<std::vector<Snapshot>>(list(key.second));
        tasks::postToMain([weak, table, key, list, listing] {
            const auto self = weak.lock();
            if (!self)
                return;
            auto& listings = **self;
            auto& entries = listings.*table;
            // The key stays in `reading` during the follow-up read, so three asks made while one
            // read runs lead to one more read, not three.
            if (entries.askedWhileReading.erase(key) != 0)
                listings.read(table, key, list);
            else
                entries.reading.erase(key);
            // A first listing is stored even when empty, which turns the answer from nothing into
            // an empty list and changes the revision; an equal later one changes neither.
            const auto known = entries.read.find(key);
            if (known != entries.read.end() && known->second == *listing)
                return;
            entries.read[key] = std::move(*listing);
            listings.revision_.set(listings.revision_.get() + 1);
        });
    });
}

template <typename Snapshot, typename List>
std::optional<std::vector<Snapshot>> SnapshotListings::ask(Table<Snapshot> SnapshotListings::*table,
                                                           const Key& key, List list) {
    auto& entries = this->*table;
    if (entries.reading.insert(key).second)
        read(table, key, list);
    else
        entries.askedWhileReading.insert(key);
    if (const auto known = entries.read.find(key); known != entries.read.end())
        return known->second;
    return std::nullopt;
}

std::optional<std::vector<AppSnapshot>> SnapshotListings::simulator(const std::string& bundleID) {
    return ask(&SnapshotListings::simulator_, Key{SnapshotStore::root(), bundleID},
               [](const std::string& id) { return SnapshotStore::snapshots(id); });
}

std::optional<std::vector<DeviceSnapshot>> SnapshotListings::device(const std::string& bundleID) {
    return ask(&SnapshotListings::device_, Key{DeviceSnapshotStore::root(), bundleID},
               [](const std::string& id) { return DeviceSnapshotStore::snapshots(id); });
}

std::optional<std::vector<DeviceSnapshot>>
SnapshotListings::lastDeviceListing(const std::string& bundleID) const {
    if (const auto known = device_.read.find(Key{DeviceSnapshotStore::root(), bundleID});
        known != device_.read.end())
        return known->second;
    return std::nullopt;
}

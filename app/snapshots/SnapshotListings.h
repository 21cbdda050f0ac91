#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/snapshots/DeviceSnapshotStore.h"
#include "app/snapshots/SnapshotStore.h"
#include "platform/tasks/Observable.h"

// The snapshot listings that menus show, read on the background pool: a listing reads one file
// per snapshot, and a user or another program can make any of them slow, so the main thread never
// reads one. Each ask answers the listing read last (nothing before the first read has ended) and
// starts a fresh read, or, while one runs, another once it ends (the running one may have begun
// before what the ask wants to see); `revision` changes whenever a read brings a different
// listing. A listing is kept by the folder it was read from as well as by its app, so a home
// folder that changes (as tests change it) never answers another home's listing. Main thread only.
class SnapshotListings {
public:
    static SnapshotListings& shared();

    std::optional<std::vector<AppSnapshot>> simulator(const std::string& bundleID);
    std::optional<std::vector<DeviceSnapshot>> device(const std::string& bundleID);
    // The device listing read last, starting no read: for a view that shows it again when
    // `revision` changes.
    std::optional<std::vector<DeviceSnapshot>> lastDeviceListing(const std::string& bundleID) const;
    const tasks::Observable<int>& revision() const { return revision_; }

private:
    // The store's folder and the app's bundle identifier.
    using Key = std::pair<std::filesystem::path, std::string>;
    template <typename Snapshot> struct Table {
        std::map<Key, std::vector<Snapshot>> read;
        std::set<Key> reading;
        std::set<Key> askedWhileReading;
    };
    template <typename Snapshot, typename List>
    std::optional<std::vector<Snapshot>> ask(Table<Snapshot> SnapshotListings::*table, const Key& key,
                                             List list);
    template <typename Snapshot, typename List>
    void read(Table<Snapshot> SnapshotListings::*table, const Key& key, List list);

    Table<AppSnapshot> simulator_;
    Table<DeviceSnapshot> device_;
    tasks::Observable<int> revision_{0};
    std::shared_ptr<SnapshotListings*> self_ = std::make_shared<SnapshotListings*>(this);
};

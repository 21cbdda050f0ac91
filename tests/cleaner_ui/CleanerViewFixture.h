#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/cleaner/CleanupCategory.h"
#include "app/cleaner/StorageCleanerModel.h"

// Items and categories put straight into a model, without scanning.
namespace cleanerviewtest {

using Kind = CleanupCategory::Kind;
using Tag = CleanupItem::Tag;

struct ItemSpec {
    std::string id;
    std::int64_t size = 0;
    std::set<Tag> tags = {};
    std::optional<std::string> protectedReason = std::nullopt;
    std::optional<std::string> bundleID = std::nullopt;
    std::optional<Date> date = std::nullopt;
    std::string subtitle = "sub";
};

inline CleanupItem item(const ItemSpec& spec, CleanupRemoval removal = CleanupRemoval::file("/nowhere")) {
    CleanupItem made;
    made.id = spec.id;
    made.title = spec.id;
    made.subtitle = spec.subtitle;
    made.size = spec.size;
    made.date = spec.date;
    made.removal = std::move(removal);
    made.tags = spec.tags;
    made.protectedReason = spec.protectedReason;
    made.bundleID = spec.bundleID;
    return made;
}

inline void put(StorageCleanerModel& model, Kind kind, std::vector<CleanupItem> items) {
    CleanupCategory category(kind);
    category.items = std::move(items);
    model.categories.insert_or_assign(kind, std::move(category));
}

} // namespace cleanerviewtest

/*
 * Turns a short list of fields into a cleanup item and files a list of items under one kind in the
 * model, so a test fixes exactly what a view has to show.
 */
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

// Callers fill this by position, as in {"dd:a", 3000}, so the order of the fields must stay.
struct ItemFields {
    std::string id;
    std::int64_t size = 0;
    std::set<Tag> tags = {};
    std::optional<std::string> protectedReason = std::nullopt;
    std::optional<std::string> bundleID = std::nullopt;
    std::optional<Date> date = std::nullopt;
    std::string subtitle = "sub";
};

// The id also serves as the title.
inline CleanupItem item(const ItemFields& fields, CleanupRemoval removal = CleanupRemoval::file("/nowhere")) {
    CleanupItem made;
    made.id = fields.id;
    made.title = fields.id;
    made.subtitle = fields.subtitle;
    made.size = fields.size;
    made.date = fields.date;
    made.removal = std::move(removal);
    made.tags = fields.tags;
    made.protectedReason = fields.protectedReason;
    made.bundleID = fields.bundleID;
    return made;
}

// Replaces whatever the model held for that kind.
inline void put(StorageCleanerModel& model, Kind kind, std::vector<CleanupItem> items) {
    CleanupCategory category(kind);
    category.items = std::move(items);
    model.categories.insert_or_assign(kind, std::move(category));
}

} // namespace cleanerviewtest

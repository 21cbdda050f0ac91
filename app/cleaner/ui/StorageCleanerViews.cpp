/*
 * Turns the model into plain state structs with finished texts, symbol names and colour names, so
 * that widgets need only lay them out. The build functions take the model as const, and the
 * current time and the saved total come in as arguments, which makes a result depend on the inputs
 * alone. Each dump writes its state as text in a fixed order. The donut's functions share one
 * slice list: slices lays sizes end to end around the circle, and kindAtLocation turns a point
 * back into a byte position that kindAt looks up.
 */
#include "app/cleaner/ui/StorageCleanerViews.h"

#include <cmath>
#include <map>
#include <numbers>
#include <sstream>

#include "app/cleaner/SpaceSaved.h"

namespace cleaner_ui {

namespace {

using Tag = CleanupItem::Tag;

std::int64_t sum(const std::vector<CleanupItem>& items) {
    std::int64_t total = 0;
    for (const auto& item : items)
        total += item.size;
    return total;
}

// Only a count of exactly 1 takes the singular, so 0 gives "0 items".
std::string plural(long long count, const std::string& one, const std::string& many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The separator depends on whether anything has been written yet, not on the position, so an empty
// first part leaves no leading separator: "" and "a" join to "a".
std::string join(const std::vector<std::string>& parts, const std::string& separator) {
    std::string joined;
    for (const auto& part : parts)
        joined += (joined.empty() ? "" : separator) + part;
    return joined;
}

} // namespace

std::string sizeText(std::int64_t bytes) {
    // The leading :: picks the global sizeText; without it this function would call itself without
    // end. Only exactly 0 bytes reads "Empty".
    return bytes == 0 ? "Empty" : ::sizeText(bytes);
}

std::string relativeDateText(Date date, Date now) {
    using namespace std::chrono;
    // Negative for a date in the past. The cast cuts off fractions, so anything less than a second
    // away counts as 0.
    const auto seconds = duration_cast<std::chrono::seconds>(date - now).count();
    const long long magnitude = std::llabs(seconds);
    struct Unit {
        long long seconds;
        const char* one;
        const char* many;
    };
    // Ordered from the largest unit to the smallest, because the loop takes the first one that
    // fits. A month counts as 30 days and a year as 365, so 364 days ago gives "12 months ago".
    static const Unit units[] = {{365 * 86400LL, "year", "years"}, {30 * 86400LL, "month", "months"},
                                 {7 * 86400LL, "week", "weeks"},   {86400, "day", "days"},
                                 {3600, "hour", "hours"},          {60, "minute", "minutes"},
                                 {1, "second", "seconds"}};
    for (const auto& unit : units) {
        if (magnitude < unit.seconds)
            continue;
        // Integer division rounds down: 13 days are 1,123,200 seconds, which hold one week of
        // 604,800, so the text is "1 week ago".
        const auto text = plural(magnitude / unit.seconds, unit.one, unit.many);
        return seconds < 0 ? text + " ago" : "in " + text;
    }
    // Reached only with a magnitude of 0, since the last unit is a single second.
    return "in 0 seconds";
}

std::string colorName(SystemColor color) {
    // There is no default case, so a compiler that warns about unhandled enumerators points here
    // when a colour is added. The return after the switch covers values outside the enumeration.
    switch (color) {
    case SystemColor::blue:
        return "blue";
    case SystemColor::indigo:
        return "indigo";
    case SystemColor::purple:
        return "purple";
    case SystemColor::brown:
        return "brown";
    case SystemColor::teal:
        return "teal";
    case SystemColor::cyan:
        return "cyan";
    case SystemColor::pink:
        return "pink";
    case SystemColor::green:
        return "green";
    case SystemColor::orange:
        return "orange";
    case SystemColor::gray:
        return "gray";
    }
    return "gray";
}

// These colours match the ones in safetyBadge, so that a category's consequence text and its badge
// agree; change both together.
std::string safetyColor(CleanupSafety safety) {
    switch (safety) {
    case CleanupSafety::safe:
        return "green";
    case CleanupSafety::review:
        return "orange";
    case CleanupSafety::verify:
        return "red";
    }
    return "green";
}

// Compares the exact chip texts that buildCategoryDetail writes, so rewording a chip there loses
// its colour here. Texts without a colour of their own, such as "Old", give no value and leave the
// choice to the caller.
std::optional<std::string> tagChipColor(const std::string& text) {
    if (text == "Uploaded")
        return "green";
    if (text == "Not uploaded" || text == "Unavailable" || text == "Orphaned")
        return "orange";
    return std::nullopt;
}

SafetyBadgeState safetyBadge(CleanupSafety safety) {
    switch (safety) {
    case CleanupSafety::safe:
        return {"Safe to delete", "checkmark.shield.fill", "green"};
    case CleanupSafety::review:
        return {"Review first", "eye.fill", "orange"};
    case CleanupSafety::verify:
        return {"Verify first", "exclamationmark.triangle.fill", "red"};
    }
    return {};
}

CategoryIconMetrics categoryIconMetrics(double size) {
    // The second and third values grow with the size: 24 gives 6.24 and 12.
    return {size, 0.26 * size, 0.5 * size};
}

std::string disclaimerMarkdown() {
    // The double asterisks are Markdown for bold, so the text has to be shown by something that
    // reads Markdown.
    return "**Files and folders you move to the Trash can be put back until you empty it; simulators, "
           "runtimes and everything you delete immediately are gone for good.** Marrowind removes only "
           "the items you select, and only after you review and confirm them.";
}

// ---- Main view ----

MainViewState buildMainView(const StorageCleanerModel& model) {
    MainViewState state;
    // The total is held back while any category is still being scanned, as it would be incomplete.
    // The 0 is the badge count, so this row never shows a badge.
    state.overviewRows.push_back({"Overview", "chart.pie.fill", "accent",
                                  model.scanning.empty() ? sizeText(model.totalSize()) : "Scanning…", 0,
                                  Section::overview()});
    state.categoriesHeader = "Categories";
    // Every category gets a row, even an empty one, in the order of allCases. Scanning is checked
    // per category, so one that has finished shows its size while others are still running.
    for (const auto kind : CleanupCategory::allCases()) {
        const auto category = model.category(kind);
        state.categoryRows.push_back(
            {category.title, category.symbol, colorName(category.tint),
             model.scanning.count(kind) != 0 ? "Scanning…" : sizeText(sum(category.items)),
             model.selectedCount(kind), Section::category(kind)});
    }
    state.selected = model.section;
    // detailKind stays empty both for the overview section and for no section at all; dump prints
    // "overview" in either case.
    if (model.section && model.section->kind)
        state.detailKind = model.section->kind;
    state.rescanEnabled = model.scanning.empty();
    return state;
}

std::string MainViewState::dump() const {
    std::ostringstream out;
    auto row = [&](const SidebarRowState& row) {
        // Both prefixes are two characters wide, so titles line up whether or not a row is
        // selected.
        out << "  " << (selected && *selected == row.tag ? "> " : "  ") << row.title << " [" << row.symbol
            << ", " << row.tint << "] " << row.detail;
        if (row.badge >= 1)
            out << " (" << row.badge << ")";
        out << "\n";
    };
    for (const auto& r : overviewRows)
        row(r);
    out << categoriesHeader << "\n";
    for (const auto& r : categoryRows)
        row(r);
    out << "detail: " << (detailKind ? rawValue(*detailKind) : "overview") << "\n";
    out << "Rescan " << (rescanEnabled ? "enabled" : "disabled") << "\n";
    return out.str();
}

// ---- Overview ----

std::vector<Slice> slices(const StorageCleanerModel& model) {
    std::vector<Slice> list;
    for (const auto kind : CleanupCategory::allCases()) {
        const auto it = model.categories.find(kind);
        // The model is const, so the map can't be read with operator[], which would insert. A kind
        // that is not in the map yet gets a category made from the kind alone.
        const auto category = it != model.categories.end() ? it->second : CleanupCategory(kind);
        const auto size = sum(category.items);
        // Categories of size 0 are left out, so they get neither a sector nor a place in the hit
        // test.
        if (size > 0)
            list.push_back({rawValue(kind), size, colorName(category.tint)});
    }
    // With nothing to show, a single slice of size 1 fills the ring and keeps the total above
    // zero.
    if (list.empty())
        list.push_back({"empty", 1, "quaternary"});
    return list;
}

// Walks the slices with a running start. Each covers its start but not its end, so a boundary
// belongs to the next slice: with sizes 30 and 70, 29.9 finds the first, 30 the second, and 100
// finds none.
std::optional<Kind> kindAt(const std::vector<Slice>& slices, double value) {
    double start = 0;
    for (const auto& slice : slices) {
        const double end = start + static_cast<double>(slice.size);
        if (start <= value && value < end)
            return kindFromRawValue(slice.kind);
        start = end;
    }
    return std::nullopt;
}

std::optional<Kind> kindAtLocation(const std::vector<Slice>& slices, double x, double y, double width,
                                   double height) {
    // The ring reaches from 55% of the radius to the full radius, and points in the hole or
    // outside give no kind. In a 200 by 100 widget the centre is (100, 50), the radius 50 and the
    // hole's radius 27.5, so a point at (140, 50), 40 from the centre, is on the ring.
    const double r = 0.5 * std::min(width, height);
    const double dx = x - width / 2;
    const double dy = y - height / 2;
    const double d = std::sqrt(dx * dx + dy * dy);
    if (d > r || d < 0.55 * r)
        return std::nullopt;
    // Passing dx first and -dy second puts angle 0 at twelve o'clock and lets it grow clockwise,
    // as y points down on screen. The left half comes out negative and is moved up by a full turn:
    // nine o'clock goes from -π/2 to 3π/2.
    double angle = std::atan2(dx, -dy);
    if (angle < 0)
        angle += 2 * std::numbers::pi;
    double total = 0;
    for (const auto& slice : slices)
        total += static_cast<double>(slice.size);
    // The share of the full turn becomes a byte position. Three o'clock is a quarter turn, so with
    // sizes 30 and 70 it maps to 25 and finds the first slice.
    return kindAt(slices, angle / (2 * std::numbers::pi) * total);
}

std::vector<double> sliceOpacities(const std::vector<Slice>& slices, std::optional<Kind> hovered) {
    std::vector<double> opacities;
    // Without a hovered kind all slices stay fully opaque; otherwise every slice but the hovered
    // one drops to 0.45.
    for (const auto& slice : slices)
        opacities.push_back(!hovered || slice.kind == rawValue(*hovered) ? 1.0 : 0.45);
    return opacities;
}

OverviewState buildOverview(const StorageCleanerModel& model, std::int64_t savedTotal) {
    OverviewState state;
    const auto total = model.totalSize();
    state.eyebrow = "Developer storage";
    // "Scanning…" appears only while a scan runs and nothing has been found yet. After that the
    // growing total is shown, unlike in the sidebar's overview row, which waits for the end.
    state.headline = model.scanning.empty() || total != 0 ? sizeText(total) + " in use" : "Scanning…";
    state.intro = "Pick a category to see what’s inside and what deleting it means. Nothing is removed until "
                  "you review and confirm.";
    // Below one byte the optional stays empty, which makes dump leave the line out.
    if (savedTotal >= 1)
        state.saved = sizeText(savedTotal);
    state.savedCaption = "cleaned up so far";
    state.savedTooltip = "Everything Marrowind has cleaned up, including items moved to the Trash.";
    state.slices = slices(model);
    state.chartTooltip = "Click a slice to open its category";
    state.centreSize = sizeText(total);
    const auto recommended = model.recommendedItems();
    state.recommendedTitle = "Recommended";
    state.recommendedSize = sizeText(sum(recommended));
    state.recommendedText = "Caches that rebuild themselves, unavailable or orphaned simulators, and device "
                            "support for old OS versions.";
    state.recommendedButton = "Select Recommended";
    state.recommendedEnabled = !recommended.empty();
    for (const auto kind : CleanupCategory::allCases()) {
        const auto category = model.category(kind);
        // A card carries both the scanning flag and the size found so far, and whoever draws it
        // chooses; dump lets the spinner win.
        state.cards.push_back({kind, category.title, category.symbol, colorName(category.tint),
                               model.scanning.count(kind) != 0, sizeText(sum(category.items)),
                               category.explanation, safetyBadge(category.safety)});
    }
    return state;
}

std::string OverviewState::dump() const {
    std::ostringstream out;
    out << eyebrow << "\n" << headline << "\n";
    if (saved)
        out << "🧹 " << *saved << " " << savedCaption << "\n";
    out << "chart:";
    for (const auto& slice : slices)
        out << " " << slice.kind << "=" << slice.size << "/" << slice.tint;
    out << "\ncentre: " << centreSize << " total\n";
    out << recommendedTitle << " " << recommendedSize << " [" << recommendedButton << " "
        << (recommendedEnabled ? "enabled" : "disabled") << "]\n";
    for (const auto& card : cards)
        out << "  " << card.title << ": " << (card.scanning ? "(spinner)" : card.size) << " · "
            << card.safety.text << "\n";
    return out.str();
}

// ---- Category detail ----

CategoryDetailState buildCategoryDetail(const StorageCleanerModel& model, Kind kind, Date now) {
    CategoryDetailState state;
    const auto category = model.category(kind);
    // The total, the rows and the choice of content all come from this one list, so they agree
    // with each other. The sidebar and the overview sum category.items instead.
    const auto items = model.items(kind);
    state.kind = kind;
    state.symbol = category.symbol;
    state.tint = colorName(category.tint);
    state.title = category.title;
    state.total = sizeText(sum(items));
    state.safety = safetyBadge(category.safety);
    state.explanation = category.explanation;
    state.consequence = category.consequence;
    state.consequenceColor = safetyColor(category.safety);
    if (kind == Kind::archives && model.archiveFilter)
        state.filterChip = "Only " + model.archiveFilter->name;
    state.filterTooltip = "Show archives of all apps";
    state.showsQuickSelections = !items.empty();
    if (state.showsQuickSelections) {
        for (const auto& quick : category.quickSelections) {
            const auto matching = model.selectableItems(kind, quick.tag);
            // Starts as false when nothing matches; otherwise a chip with nothing to select would
            // count as fully selected and look active.
            bool all = !matching.empty();
            for (const auto& item : matching)
                all = all && model.selection.count(item.id) != 0;
            // A quick selection titled "Old" with three matches reads "Old · 3". Its own symbol
            // gives way to the checkmark once all three are selected, and with no matches the chip
            // is disabled.
            state.quickChips.push_back({quick.tag, quick.title + " · " + std::to_string(matching.size()),
                                        all ? "checkmark.circle.fill" : quick.symbol, all,
                                        !matching.empty()});
        }
    }
    // Items are tested before scanning, so rows that are already known stay visible during a scan.
    if (!items.empty())
        state.content = CategoryDetailState::Content::items;
    else if (model.scanning.count(kind) != 0)
        state.content = CategoryDetailState::Content::scanning;
    else
        state.content = CategoryDetailState::Content::empty;

    // The verb says what the item's date means in this category; it goes in front of the relative
    // date in the second line.
    const char* verb = kind == Kind::derivedData                            ? "Built"
                       : kind == Kind::simulators || kind == Kind::runtimes ? "Used"
                       : kind == Kind::archives                             ? "Archived"
                                                                            : "Updated";
    for (const auto& item : items) {
        ItemRowState row;
        row.id = item.id;
        row.selected = model.selection.count(item.id) != 0;
        row.isProtected = item.protectedReason.has_value();
        // Protection is tested before selection, so a protected item shows the lock even if its id
        // is in the selection.
        if (row.isProtected) {
            row.mark = "lock.fill";
            row.markColor = "tertiary";
        } else if (row.selected) {
            row.mark = "checkmark.circle.fill";
            row.markColor = "accent";
        } else {
            row.mark = "circle";
            row.markColor = "secondary";
        }
        row.iconPath = item.iconPath;
        row.symbol = category.symbol;
        row.tint = state.tint;
        row.title = item.title;
        // An archive gets one of the two upload chips in every case, while the chips below appear
        // only when their tag is set.
        if (kind == Kind::archives)
            row.chips.push_back(item.tags.count(Tag::uploaded) != 0 ? "Uploaded" : "Not uploaded");
        if (item.tags.count(Tag::unavailable) != 0)
            row.chips.push_back("Unavailable");
        if (item.tags.count(Tag::orphaned) != 0)
            row.chips.push_back("Orphaned");
        if (item.tags.count(Tag::old) != 0 && kind != Kind::xcodes)
            row.chips.push_back("Old");
        // The reason for the protection takes precedence and drops the date. Otherwise a derived
        // data item dated three days back reads as its subtitle followed by " · Built 3 days ago",
        // and an item without a date shows the subtitle alone.
        if (item.protectedReason)
            row.secondLine = *item.protectedReason + " · " + item.subtitle;
        else if (!item.date)
            row.secondLine = item.subtitle;
        else
            row.secondLine = item.subtitle + " · " + verb + " " + relativeDateText(*item.date, now);
        row.secondLineColor = row.isProtected ? "orange" : "secondary";
        row.size = sizeText(item.size);
        if (row.isProtected)
            row.tooltip = item.protectedReason;
        // Any value below 1.0 makes itemRow put an opacity effect on the row.
        row.opacity = row.isProtected ? 0.7 : 1.0;
        state.rows.push_back(std::move(row));
    }
    return state;
}

std::string CategoryDetailState::dump() const {
    std::ostringstream out;
    out << title << " [" << symbol << ", " << tint << "] " << total << " · " << safety.text << "\n";
    if (filterChip)
        out << "chip: " << *filterChip << "\n";
    if (showsQuickSelections) {
        out << "Select:";
        for (const auto& chip : quickChips)
            out << " [" << chip.label << (chip.active ? " active" : "") << (chip.enabled ? "" : " disabled")
                << "]";
        out << " [All] [None]\n";
    }
    switch (content) {
    case Content::scanning:
        out << "Scanning…\n";
        break;
    case Content::empty:
        out << "Nothing to clean here\n";
        break;
    case Content::items:
        for (const auto& row : rows) {
            out << "  " << row.mark << " " << row.title;
            for (const auto& chip : row.chips)
                out << " <" << chip << ">";
            out << " | " << row.secondLine << " | " << row.size << "\n";
        }
        break;
    }
    return out.str();
}

// ---- Selection bar and review sheet ----

SelectionBarState buildSelectionBar(const StorageCleanerModel& model) {
    SelectionBarState state;
    state.count = static_cast<int>(model.selection.size());
    // Either countText and size are set together or placeholder is set, never both; dump
    // dereferences them on the strength of this.
    if (state.count > 0) {
        state.countText = plural(state.count, "item selected", "items selected");
        state.size = sizeText(model.selectedSize());
    } else {
        state.placeholder = "Select items to clean";
    }
    state.reviewTitle = "Review & Clean…";
    // Review needs a selection and is also blocked while a cleaning is running.
    state.reviewEnabled = state.count > 0 && !model.isCleaning;
    return state;
}

std::string SelectionBarState::dump() const {
    std::ostringstream out;
    if (countText)
        out << *countText << " / " << *size;
    else
        out << *placeholder;
    out << " [" << reviewTitle << (reviewEnabled ? "" : " disabled") << "]\n";
    return out.str();
}

ConfirmationSheetState buildConfirmationSheet(const StorageCleanerModel& model,
                                              StorageCleanerModel::Mode mode) {
    using Mode = StorageCleanerModel::Mode;
    ConfirmationSheetState state;
    // The two maps below hold pointers into this list, so it has to stay alive and unchanged until
    // the groups are built.
    const auto selected = model.selectedItems();
    state.title = "Clean " + sizeText(model.selectedSize()) + "?";
    std::map<Kind, std::vector<const CleanupItem*>> grouped;
    std::map<Kind, const CleanupCategory*> categories;
    int simulatorItems = 0;
    // Binding by reference matters: with a copy, the stored addresses would dangle after each pass
    // of the loop.
    for (const auto& [category, item] : selected) {
        grouped[category.kind].push_back(&item);
        categories.emplace(category.kind, &category);
        // Whatever is not removed as a file can't go to the Trash; the count feeds the simulator
        // note.
        if (!std::holds_alternative<CleanupRemoval::File>(item.removal.value))
            ++simulatorItems;
    }
    state.countLine = plural(static_cast<long long>(selected.size()), "item", "items") + " in " +
                      plural(static_cast<long long>(grouped.size()), "category", "categories");
    // Goes through allCases rather than the map, so the groups appear in the same order as the
    // sidebar's rows. Categories without selected items are skipped.
    for (const auto kind : CleanupCategory::allCases()) {
        const auto it = grouped.find(kind);
        if (it == grouped.end())
            continue;
        const auto& category = *categories.at(kind);
        std::int64_t size = 0;
        std::vector<std::string> titles;
        for (const auto* item : it->second) {
            size += item->size;
            // Only the first four titles are named, though every item adds to the size. Six items
            // A to F give "A, B, C, D and 2 more", while exactly four get no ending.
            if (titles.size() < 4)
                titles.push_back(item->title);
        }
        auto line = join(titles, ", ");
        if (it->second.size() > 4)
            line += " and " + std::to_string(it->second.size() - 4) + " more";
        state.groups.push_back({kind, category.symbol, colorName(category.tint), category.title,
                                safetyBadge(category.safety), sizeText(size), line});
    }
    state.modes = {{Mode::trash, "Move to Trash"}, {Mode::remove, "Delete Immediately"}};
    state.mode = mode;
    state.caution =
        "By cleaning, you confirm you’ve reviewed this selection and accept that deleted data may not be "
        "recoverable.";
    if (mode == Mode::remove) {
        state.modeNote = "Files are deleted right away and can’t be recovered.";
        state.modeNoteSymbol = "exclamationmark.circle";
        state.modeNoteRed = true;
    } else {
        state.modeNote =
            "Files go to the Trash, so you can put them back until you empty it. The space is freed "
            "when the Trash is emptied.";
        state.modeNoteSymbol = "arrow.uturn.backward.circle";
    }
    // The note doesn't depend on the mode, since these items are deleted even when the files go to
    // the Trash. One item gives "1 simulator or runtime … is deleted", three give "3 simulators or
    // runtimes … are deleted".
    if (simulatorItems > 0) {
        const bool one = simulatorItems == 1;
        state.simulatorNote = std::to_string(simulatorItems) + " simulator" + (one ? "" : "s") +
                              " or runtime" + (one ? "" : "s") + " can’t go to the Trash and " +
                              (one ? "is" : "are") + " deleted with simctl.";
    }
    state.cancelTitle = "Cancel";
    // The button names what the chosen mode does, so the sheet's state has to be built again when
    // the mode changes.
    state.confirmTitle = mode == Mode::remove ? "Delete" : "Move to Trash";
    return state;
}

std::string ConfirmationSheetState::dump() const {
    std::ostringstream out;
    out << title << "\n" << countLine << "\n";
    for (const auto& group : groups)
        out << "  " << group.title << " · " << group.safety.text << " · " << group.size << ": " << group.items
            << "\n";
    out << "mode: " << (mode == StorageCleanerModel::Mode::trash ? "trash" : "delete") << "\n";
    out << (modeNoteRed ? "(red) " : "") << modeNote << "\n";
    if (simulatorNote)
        out << *simulatorNote << "\n";
    out << "[" << cancelTitle << "] [" << confirmTitle << "]\n";
    return out.str();
}

} // namespace cleaner_ui

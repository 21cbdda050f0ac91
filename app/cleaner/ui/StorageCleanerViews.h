#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/cleaner/CleanupCategory.h"
#include "app/cleaner/StorageCleanerModel.h"

// What each view of the storage cleaner window shows, built from the model alone: texts, symbols,
// colour names, enabled and active flags, which content shows. The widgets draw these states and
// call the model's operations; nothing here needs a display.
//
// Colours are named, never resolved here: the SystemColor names ("blue" … "gray"), the semantic
// "accent", "primary", "secondary", "tertiary", "quaternary", and "green", "orange", "red".
namespace cleaner_ui {

using Kind = CleanupCategory::Kind;
using Section = StorageCleanerModel::Section;

// Every size the window shows: "Empty" for 0, otherwise the byte-count formatter's file style.
std::string sizeText(std::int64_t bytes);

// `date` relative to `now` in the full, numeric style: "3 days ago", "in 2 hours", "now".
std::string relativeDateText(Date date, Date now);

std::string colorName(SystemColor color);
// The colour of a safety level: green, orange, red.
std::string safetyColor(CleanupSafety safety);
// The text colour of a tag chip: green for "Uploaded", orange for "Not uploaded", "Unavailable"
// and "Orphaned", none (secondary on neutral) for any other text.
std::optional<std::string> tagChipColor(const std::string& text);

struct SafetyBadgeState {
    std::string text;
    std::string symbol;
    std::string color;
    bool operator==(const SafetyBadgeState&) const = default;
};
SafetyBadgeState safetyBadge(CleanupSafety safety);

// A tinted category tile of `size` points: its corner radius and symbol size.
struct CategoryIconMetrics {
    double size;
    double cornerRadius;
    double symbolSize;
};
CategoryIconMetrics categoryIconMetrics(double size);

// The footer under the selection bar, inline Markdown: the first sentence is bold.
std::string disclaimerMarkdown();

// ---- Main view: sidebar and toolbar ----

struct SidebarRowState {
    std::string title;
    std::string symbol;
    std::string tint;
    std::string detail;
    int badge = 0; // shown only when 1 or more
    Section tag;
};

struct MainViewState {
    std::vector<SidebarRowState> overviewRows; // the first section, without a header
    std::string categoriesHeader;              // "Categories"
    std::vector<SidebarRowState> categoryRows; // one per kind, in allCases order
    std::optional<Section> selected;
    // The detail content: a category's detail, or the overview (also when nothing is selected).
    std::optional<Kind> detailKind;
    bool rescanEnabled = false;
    std::string dump() const;
};
MainViewState buildMainView(const StorageCleanerModel& model);

// ---- Overview ----

struct Slice {
    std::string kind; // a kind's raw value, or "empty" for the placeholder
    std::int64_t size = 0;
    std::string tint;
    bool operator==(const Slice&) const = default;
};

// The donut's slices: one per kind whose items total more than 0, in allCases order; the single
// placeholder slice ("empty", 1, quaternary) when there is none.
std::vector<Slice> slices(const StorageCleanerModel& model);
// The kind of the slice containing `value` (bytes along the circle from twelve o'clock,
// clockwise); none for the placeholder, a negative value, or a value at or past the total.
std::optional<Kind> kindAt(const std::vector<Slice>& slices, double value);
// The kind under a click at (x, y) on a chart area of width × height: none in the hole (closer to
// the centre than 55 % of the radius) or outside the ring.
std::optional<Kind> kindAtLocation(const std::vector<Slice>& slices, double x, double y, double width,
                                   double height);

struct CategoryCardState {
    Kind kind;
    std::string title;
    std::string symbol;
    std::string tint;
    bool scanning = false; // a small progress indicator in place of the size
    std::string size;
    std::string explanation;
    SafetyBadgeState safety;
};

struct OverviewState {
    std::string eyebrow; // "Developer storage"
    std::string headline;
    std::string intro;
    std::optional<std::string> saved; // the space-saved badge's size; absent below 1 byte
    std::string savedCaption;
    std::string savedTooltip;
    std::vector<Slice> slices;
    std::string chartTooltip;
    std::string centreSize;
    std::string recommendedTitle;
    std::string recommendedSize;
    std::string recommendedText;
    std::string recommendedButton;
    bool recommendedEnabled = false;
    std::vector<CategoryCardState> cards;
    std::string dump() const;
};
OverviewState buildOverview(const StorageCleanerModel& model, std::int64_t savedTotal);
// The slice opacities while `hovered` (a kind from kindAt of the selected angle) is shown: 0.45
// for every other slice, 1.0 for its own; all 1.0 without a hovered kind.
std::vector<double> sliceOpacities(const std::vector<Slice>& slices, std::optional<Kind> hovered);

// ---- Category detail ----

struct QuickChipState {
    CleanupItem::Tag tag;
    std::string label; // "<title> · <count>"
    std::string symbol;
    bool active = false;
    bool enabled = false;
};

struct ItemRowState {
    std::string id;
    std::string mark; // "lock.fill", "checkmark.circle.fill" or "circle"
    std::string markColor;
    std::optional<std::string> iconPath;
    std::string symbol; // the category's, when the icon path yields no image
    std::string tint;
    std::string title;
    std::vector<std::string> chips;
    std::string secondLine;
    std::string secondLineColor; // orange for a protected item, else secondary
    std::string size;
    bool selected = false;
    bool isProtected = false;
    std::optional<std::string> tooltip;
    double opacity = 1.0;
};

struct CategoryDetailState {
    enum class Content { items, scanning, empty };
    Kind kind;
    std::string symbol;
    std::string tint;
    std::string title;
    std::string total;
    SafetyBadgeState safety;
    std::string explanation;
    std::string consequence;
    std::string consequenceColor;
    std::optional<std::string> filterChip; // "Only <name>"
    std::string filterTooltip;
    bool showsQuickSelections = false; // with "All" and "None"
    std::vector<QuickChipState> quickChips;
    Content content = Content::empty;
    std::vector<ItemRowState> rows;
    std::string dump() const;
};
CategoryDetailState buildCategoryDetail(const StorageCleanerModel& model, Kind kind, Date now);

// ---- Selection bar and review sheet ----

struct SelectionBarState {
    int count = 0;
    std::optional<std::string> countText; // "1 item selected", "2 items selected"
    std::optional<std::string> size;
    std::optional<std::string> placeholder; // "Select items to clean", when nothing is selected
    std::string reviewTitle;
    bool reviewEnabled = false;
    std::string dump() const;
};
SelectionBarState buildSelectionBar(const StorageCleanerModel& model);

struct ReviewGroupState {
    Kind kind;
    std::string symbol;
    std::string tint;
    std::string title;
    SafetyBadgeState safety;
    std::string size;
    std::string items; // the first four titles, ", ", and " and <k> more"
};

struct ConfirmationSheetState {
    std::string title;     // "Clean <size>?"
    std::string countLine; // "3 items in 2 categories"
    std::vector<ReviewGroupState> groups;
    std::vector<std::pair<StorageCleanerModel::Mode, std::string>> modes;
    StorageCleanerModel::Mode mode = StorageCleanerModel::Mode::trash;
    std::string caution;
    std::string modeNote;
    std::string modeNoteSymbol;
    bool modeNoteRed = false;
    std::optional<std::string> simulatorNote; // with the symbol "iphone.slash"
    std::string cancelTitle;
    std::string confirmTitle;
    std::string dump() const;
};
ConfirmationSheetState buildConfirmationSheet(const StorageCleanerModel& model,
                                              StorageCleanerModel::Mode mode);

} // namespace cleaner_ui

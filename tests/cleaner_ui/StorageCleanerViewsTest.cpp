/*
 * Checks the functions that turn a cleaner model into plain view states: texts, colours, donut
 * slices, sidebar rows, category lists, the selection bar and the confirmation sheet. A test fills
 * a model through the fixture, sets fields such as scanning, selection and archiveFilter by hand,
 * calls a build function and compares single fields or the whole dump. No widget is made here. A
 * state is a snapshot, so a test builds a new one after it changes the model. Where ages matter,
 * the current time is passed in, so that item dates and the texts made from them share one
 * instant.
 */
#include <chrono>
#include <cmath>

#include <gtest/gtest.h>

#include "app/cleaner/ui/StorageCleanerViews.h"
#include "tests/cleaner_ui/CleanerViewFixture.h"

using namespace cleaner_ui;
using namespace cleanerviewtest;
using Mode = StorageCleanerModel::Mode;

namespace {

constexpr std::int64_t GB = 1'000'000'000;

TEST(StorageCleanerViewsTest, SizeAndRelativeDateTexts) {
    // Units are decimal, so 1,500,000 bytes read as 1.5 MB, and zero has a word of its own that
    // turns up in the dumps below wherever a size is 0.
    const std::pair<std::int64_t, std::string> sizes[] = {
        {0, "Empty"}, {1, "1 byte"}, {999, "999 bytes"}, {1'500'000, "1.5 MB"}, {2 * GB, "2 GB"}};
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ(sizeText(bytes), text) << bytes;

    const auto now = std::chrono::system_clock::now();
    using std::chrono::hours;
    using std::chrono::seconds;
    // Ages are cut down to the largest whole unit: 50 hours are 2 days and 2 hours and read as 2
    // days, 15 days as 2 weeks, 400 days as 1 year. A zero offset takes the wording of the future.
    const std::pair<Date::duration, std::string> dates[] = {
        {-seconds(30), "30 seconds ago"},        {-hours(1), "1 hour ago"},        {-hours(50), "2 days ago"},
        {-hours(24 * 15), "2 weeks ago"},        {-hours(24 * 400), "1 year ago"}, {hours(3), "in 3 hours"},
        {Date::duration::zero(), "in 0 seconds"}};
    for (const auto& [offset, text] : dates)
        EXPECT_EQ(relativeDateText(now + offset, now), text);
}

TEST(StorageCleanerViewsTest, SmallViews) {
    EXPECT_EQ(safetyBadge(CleanupSafety::safe),
              (SafetyBadgeState{"Safe to delete", "checkmark.shield.fill", "green"}));
    EXPECT_EQ(safetyBadge(CleanupSafety::review), (SafetyBadgeState{"Review first", "eye.fill", "orange"}));
    EXPECT_EQ(safetyBadge(CleanupSafety::verify),
              (SafetyBadgeState{"Verify first", "exclamationmark.triangle.fill", "red"}));

    const std::pair<std::string, std::optional<std::string>> chips[] = {{"Uploaded", "green"},
                                                                        {"Not uploaded", "orange"},
                                                                        {"Unavailable", "orange"},
                                                                        {"Orphaned", "orange"},
                                                                        {"Old", std::nullopt}};
    // A text without a colour of its own gives nullopt instead of a default colour, so the caller
    // can tell the two apart.
    for (const auto& [text, expected] : chips)
        EXPECT_EQ(tagChipColor(text), expected) << text;

    // Both measures scale with the side of the icon: the corner radius is 0.26 of it (56 × 0.26 =
    // 14.56) and the symbol half of it. The radius is compared with a tolerance because the
    // product is not exact in floating point.
    const auto large = categoryIconMetrics(56);
    EXPECT_NEAR(large.cornerRadius, 14.56, 1e-9);
    EXPECT_EQ(large.symbolSize, 28);
    const auto small = categoryIconMetrics(24);
    EXPECT_NEAR(small.cornerRadius, 6.24, 1e-9);
    EXPECT_EQ(small.symbolSize, 12);

    // The first sentence is the bold one and says what goes to the Trash and what is gone for good.
    const auto disclaimer = disclaimerMarkdown();
    // A match of rfind at position 0 means that the text starts with the marker. It is asserted,
    // because the cut in the next line takes the first two characters to be the opening asterisks.
    ASSERT_EQ(disclaimer.rfind("**", 0), 0u);
    // The search for the closing marker starts at 2 to pass over the opening one; taking 2 off its
    // position gives the length of the text between them.
    const auto bold = disclaimer.substr(2, disclaimer.find("**", 2) - 2);
    EXPECT_NE(bold.find("Trash"), std::string::npos);
    EXPECT_NE(bold.find("gone for good"), std::string::npos);
    EXPECT_EQ(bold.back(), '.');
}

// Slices of 1, 1 and 2 GB: the donut's hit test on a 200-point area, and the value lookup.
TEST(StorageCleanerViewsTest, DonutHitTest) {
    // The slices run clockwise from twelve o'clock in this order. Of 4 GB in total, derivedData
    // takes the first quarter turn, simulators the second and archives the whole left half.
    const std::vector<Slice> three = {
        {"derivedData", GB, "blue"}, {"simulators", GB, "indigo"}, {"archives", 2 * GB, "brown"}};
    const double r = 100;
    struct Case {
        const char* what;
        double x, y;
        std::optional<Kind> kind;
    };
    // The y axis points down, so adding to y moves below the centre at (100, 100). Straight right
    // is exactly a quarter turn, or 1 GB, and straight below exactly 2 GB; on such a border the
    // slice that starts there wins. The click at 0.58 of the radius still counts and the one at
    // 0.5 does not, while a distance of exactly the radius is still a hit.
    const Case clicks[] = {
        {"straight below, in the ring", 100, 100 + 0.8 * r, Kind::archives},
        {"straight right", 100 + 0.8 * r, 100, Kind::simulators},
        {"just right of twelve o'clock", 101, 100 - 0.8 * r, Kind::derivedData},
        {"just left of twelve o'clock", 99, 100 - 0.8 * r, Kind::archives},
        {"inside the drawn hole but past 55 %", 100 - 0.58 * r, 100, Kind::archives},
        {"in the hole", 100, 100 + 0.5 * r, std::nullopt},
        {"the centre", 100, 100, std::nullopt},
        {"a corner of the square", 5, 5, std::nullopt},
        {"on the outer edge", 100, 0, Kind::derivedData},
    };
    for (const auto& click : clicks)
        EXPECT_EQ(kindAtLocation(three, click.x, click.y, 200, 200), click.kind) << click.what;
    // A wider area centres the circle on the shorter side.
    EXPECT_EQ(kindAtLocation(three, 150, 100 + 0.8 * r, 300, 200), Kind::archives);

    // A slice owns its start but not its end: 1 GB already belongs to simulators, and 4 GB, the
    // end of the last slice, belongs to nothing. Values below zero match nothing either.
    const std::pair<double, std::optional<Kind>> values[] = {{-1, std::nullopt},
                                                             {0, Kind::derivedData},
                                                             {double(GB) - 1, Kind::derivedData},
                                                             {double(GB), Kind::simulators},
                                                             {double(4 * GB) - 1, Kind::archives},
                                                             {double(4 * GB), std::nullopt}};
    for (const auto& [value, kind] : values)
        EXPECT_EQ(kindAt(three, value), kind) << value;

    const std::vector<Slice> placeholder = {{"empty", 1, "quaternary"}};
    EXPECT_EQ(kindAt(placeholder, 0.5), std::nullopt);
    EXPECT_EQ(kindAtLocation(placeholder, 100, 20, 200, 200), std::nullopt);
    // With a kind picked out, the other slices fade to 0.45; with none, as for the placeholder in
    // the next check, the slice stays at full strength.
    EXPECT_EQ(sliceOpacities(three, Kind::simulators), (std::vector<double>{0.45, 1.0, 0.45}));
    EXPECT_EQ(sliceOpacities(placeholder, kindAt(placeholder, 0.5)), (std::vector<double>{1.0}));
}

TEST(StorageCleanerViewsTest, MainViewSidebar) {
    StorageCleanerModel model;
    put(model, Kind::derivedData, {item({"dd:a", 3000}), item({"dd:b", 2000})});
    // The two archives belong to different apps, so the filter set below shows one and hides the
    // other.
    put(model, Kind::archives,
        {item({"ar:mine", 1000, {}, std::nullopt, "com.me"}),
         item({"ar:other", 4000, {}, std::nullopt, "com.other"})});
    put(model, Kind::logs, {item({"log:zero", 0})});
    model.scanning = {Kind::runtimes};
    // Selection is one set of ids for all kinds, which is why the ids carry a prefix for their
    // category.
    model.selection = {"dd:a", "ar:mine", "ar:other"};
    model.archiveFilter = StorageCleanerModel::ArchiveFilter{"com.me", "Mine"};
    // With no section set the detail falls back to the overview, but no sidebar row carries the
    // mark of the current one.
    model.section.reset();

    auto state = buildMainView(model);
    // The number in brackets counts selected items. Archives show (1) although both are selected,
    // because the filter hides ar:other; their size still covers both, 1000 + 4000 bytes. Runtimes
    // have no category yet and a running scan, so they say Scanning…, and a single running scan is
    // enough to disable Rescan.
    EXPECT_EQ(state.dump(), "    Overview [chart.pie.fill, accent] Scanning…\n"
                            "Categories\n"
                            "    DerivedData [hammer.fill, blue] 5 KB (1)\n"
                            "    Simulators [iphone.gen3, indigo] Empty\n"
                            "    Simulator Runtimes [square.stack.3d.down.right.fill, purple] Scanning…\n"
                            "    Archives [archivebox.fill, brown] 5 KB (1)\n"
                            "    Device Support [cable.connector, teal] Empty\n"
                            "    Xcode Versions [hammer.circle.fill, cyan] Empty\n"
                            "    Documentation [book.closed.fill, pink] Empty\n"
                            "    Logs [doc.text.magnifyingglass, green] Empty\n"
                            "    Package Caches [shippingbox.fill, orange] Empty\n"
                            "    Other Caches [tray.full.fill, gray] Empty\n"
                            "detail: overview\n"
                            "Rescan disabled\n");

    model.scanning.clear();
    model.selection.clear();
    model.section = Section::category(Kind::logs);
    state = buildMainView(model);
    // The sum over the categories: 5000 for DerivedData, 5000 for the archives with the hidden one
    // included, and 0 for the logs.
    EXPECT_EQ(state.overviewRows[0].detail, "10 KB");
    EXPECT_EQ(state.detailKind, Kind::logs);
    EXPECT_TRUE(state.rescanEnabled);
    for (const auto& row : state.categoryRows)
        EXPECT_EQ(row.badge, 0) << row.title;
    EXPECT_NE(state.dump().find("  > Logs"), std::string::npos);
}

TEST(StorageCleanerViewsTest, OverviewStates) {
    StorageCleanerModel model;
    model.scan({}); // nothing
    for (const auto kind : CleanupCategory::allCases())
        model.categories.emplace(kind, CleanupCategory(kind));
    // Two of the ten kinds stay busy, so the cards can be checked in both conditions at once.
    model.scanning = {Kind::derivedData, Kind::caches};

    // First scans running, nothing found yet.
    auto state = buildOverview(model, 0);
    EXPECT_EQ(state.headline, "Scanning…");
    // The placeholder has the value 1 rather than 0, so the chart still has a share to draw when
    // the real sizes add up to nothing.
    EXPECT_EQ(state.slices, (std::vector<Slice>{{"empty", 1, "quaternary"}}));
    EXPECT_EQ(state.centreSize, "Empty");
    EXPECT_FALSE(state.saved);
    EXPECT_FALSE(state.recommendedEnabled);
    EXPECT_TRUE(state.cards[0].scanning);
    EXPECT_FALSE(state.cards[1].scanning);
    EXPECT_EQ(state.cards.size(), 10u);

    // Something found while other scans still run; a kind of 0 bytes has no slice but keeps its card.
    put(model, Kind::simulators, {item({"sim:a", 2 * GB, {Tag::unavailable, Tag::recommended}})});
    // The locked item counts towards the size of its category and the total of 4 GB, but not
    // towards the recommended sum, which is 2 GB of simulators and 1 GB of f:p.
    put(model, Kind::packageCaches,
        {item({"f:p", GB, {Tag::recommended}}), item({"f:locked", GB, {Tag::recommended}, "in use"})});
    put(model, Kind::logs, {item({"log:z", 0})});
    // This id belongs to no item in the model; the Recommended button stays enabled with it.
    model.selection = {"keep"};
    // The second argument is the number of bytes cleaned so far: 0 hid the line about it above,
    // and 1 is enough to bring it up.
    state = buildOverview(model, 1);
    EXPECT_EQ(state.dump(), "Developer storage\n"
                            "4 GB in use\n"
                            "🧹 1 byte cleaned up so far\n"
                            "chart: simulators=2000000000/indigo packageCaches=2000000000/orange\n"
                            "centre: 4 GB total\n"
                            "Recommended 3 GB [Select Recommended enabled]\n"
                            "  DerivedData: (spinner) · Safe to delete\n"
                            "  Simulators: 2 GB · Review first\n"
                            "  Simulator Runtimes: Empty · Verify first\n"
                            "  Archives: Empty · Review first\n"
                            "  Device Support: Empty · Safe to delete\n"
                            "  Xcode Versions: Empty · Verify first\n"
                            "  Documentation: Empty · Safe to delete\n"
                            "  Logs: Empty · Safe to delete\n"
                            "  Package Caches: 2 GB · Safe to delete\n"
                            "  Other Caches: (spinner) · Safe to delete\n");

    // All scans done and nothing found.
    StorageCleanerModel empty;
    state = buildOverview(empty, 0);
    // The headline puts the size text in front of "in use", and for zero bytes that text is the
    // word Empty.
    EXPECT_EQ(state.headline, "Empty in use");
    EXPECT_EQ(state.slices.front().kind, "empty");
    for (const auto& card : state.cards)
        EXPECT_EQ(card.size, "Empty");
}

TEST(StorageCleanerViewsTest, CategoryDetailContentAndChips) {
    const auto now = std::chrono::system_clock::now();
    StorageCleanerModel model;

    // Not scanned yet and scanning; scanned and empty; a rescan keeps showing the list.
    model.scanning = {Kind::derivedData};
    EXPECT_EQ(buildCategoryDetail(model, Kind::derivedData, now).content,
              CategoryDetailState::Content::scanning);
    model.scanning.clear();
    // An entry with no items means scanned and found empty, whereas a missing entry with a running
    // scan means not known yet. The content shown depends on that difference.
    put(model, Kind::derivedData, {});
    auto empty = buildCategoryDetail(model, Kind::derivedData, now);
    EXPECT_EQ(empty.content, CategoryDetailState::Content::empty);
    EXPECT_FALSE(empty.showsQuickSelections);
    EXPECT_NE(empty.dump().find("Nothing to clean here"), std::string::npos);

    put(model, Kind::simulators,
        {item({"sim:a",
               5000,
               {Tag::unavailable, Tag::old},
               std::nullopt,
               std::nullopt,
               now - std::chrono::hours(49)}),
         item({"sim:b", 0, {Tag::unavailable}}),
         item({"sim:c", 10, {Tag::old}, "Running — shut it down first"})});
    model.scanning = {Kind::simulators};
    // The chip counts leave out protected items: sim:a and sim:c are both old, yet the count is 1.
    // A chip is active once its whole count is selected, so sim:a alone is enough for the old ones
    // but is only 1 of 2 for the unavailable ones. A count of 0 disables the chip.
    model.selection = {"sim:a"};
    auto state = buildCategoryDetail(model, Kind::simulators, now);
    EXPECT_EQ(state.dump(),
              "Simulators [iphone.gen3, indigo] 5 KB · Review first\n"
              "Select: [Unavailable · 2] [Orphaned folders · 0 disabled] [Not used in 90 days · 1 active] "
              "[All] [None]\n"
              "  checkmark.circle.fill sim:a <Unavailable> <Old> | sub · Used 2 days ago | 5 KB\n"
              "  circle sim:b <Unavailable> | sub | Empty\n"
              "  lock.fill sim:c <Old> | Running — shut it down first · sub | 10 bytes\n");
    EXPECT_EQ(state.consequenceColor, "orange");
    // An active chip trades its own symbol for the check mark; an inactive one keeps it.
    EXPECT_EQ(state.quickChips[2].symbol, "checkmark.circle.fill");
    EXPECT_EQ(state.quickChips[0].symbol, "xmark.octagon");
    // A protected row puts its reason in front of the subtitle, repeats it as the tooltip and is
    // dimmed.
    const auto& locked = state.rows[2];
    EXPECT_EQ(locked.secondLineColor, "orange");
    EXPECT_EQ(locked.tooltip, "Running — shut it down first");
    EXPECT_EQ(locked.opacity, 0.7);
    EXPECT_FALSE(state.rows[0].tooltip);

    // Selecting every matching item row by row turns the chip active.
    model.selection.insert("sim:b");
    EXPECT_TRUE(buildCategoryDetail(model, Kind::simulators, now).quickChips[0].active);

    // Archives: the uploaded chip first, the filter's chip, the total of the shown items only.
    put(model, Kind::archives,
        {item({"ar:1", 1000, {Tag::uploaded, Tag::old}, std::nullopt, "com.me", now - std::chrono::hours(2)}),
         item({"ar:2", 7000, {}, std::nullopt, "com.other"})});
    model.archiveFilter = StorageCleanerModel::ArchiveFilter{"com.me", "Notes"};
    auto archives = buildCategoryDetail(model, Kind::archives, now);
    EXPECT_EQ(archives.filterChip, "Only Notes");
    EXPECT_EQ(archives.filterTooltip, "Show archives of all apps");
    // This total follows the filter, 1000 bytes without the hidden 7000, unlike the sidebar, whose
    // size covers hidden archives too.
    EXPECT_EQ(archives.total, "1 KB");
    ASSERT_EQ(archives.rows.size(), 1u);
    EXPECT_EQ(archives.rows[0].chips, (std::vector<std::string>{"Uploaded", "Old"}));
    EXPECT_EQ(archives.rows[0].secondLine, "sub · Archived 2 hours ago");
    model.archiveFilter.reset();
    archives = buildCategoryDetail(model, Kind::archives, now);
    EXPECT_FALSE(archives.filterChip);
    // An archive without the uploaded tag gets a chip that says so, although the item has no tags
    // at all.
    EXPECT_EQ(archives.rows[1].chips, (std::vector<std::string>{"Not uploaded"}));

    // Verbs by kind; an Xcode version shows no "Old" chip.
    const auto dated = now - std::chrono::hours(24 * 3);
    const std::pair<Kind, std::string> verbs[] = {{Kind::derivedData, "Built"},
                                                  {Kind::runtimes, "Used"},
                                                  {Kind::logs, "Updated"},
                                                  {Kind::xcodes, "Updated"}};
    for (const auto& [kind, verb] : verbs) {
        // Putting the item in replaces the category, so row 0 is this item even for kinds that
        // were filled earlier in the test.
        put(model, kind, {item({"x", 1, {Tag::old}, std::nullopt, std::nullopt, dated})});
        // The row is copied out, so it outlives the temporary state it came from; at() throws if
        // the list is empty instead of reading past its end.
        const auto row = buildCategoryDetail(model, kind, now).rows.at(0);
        EXPECT_EQ(row.secondLine, "sub · " + verb + " 3 days ago") << rawValue(kind);
        EXPECT_EQ(row.chips.empty(), kind == Kind::xcodes) << rawValue(kind);
    }
}

TEST(StorageCleanerViewsTest, SelectionBar) {
    StorageCleanerModel model;
    put(model, Kind::caches, {item({"f:a", 1000}), item({"f:b", 0})});
    struct Case {
        std::set<std::string> selection;
        bool cleaning;
        std::string dump;
    };
    // Whether the button is enabled depends on the number of selected items and not on their size:
    // f:b has 0 bytes and can still be reviewed. A running clean disables the button but leaves
    // the count and size as they are.
    const Case cases[] = {
        {{}, false, "Select items to clean [Review & Clean… disabled]\n"},
        {{"f:a"}, false, "1 item selected / 1 KB [Review & Clean…]\n"},
        {{"f:a", "f:b"}, false, "2 items selected / 1 KB [Review & Clean…]\n"},
        {{"f:b"}, false, "1 item selected / Empty [Review & Clean…]\n"},
        {{"f:a"}, true, "1 item selected / 1 KB [Review & Clean… disabled]\n"},
    };
    for (const auto& c : cases) {
        model.selection = c.selection;
        model.isCleaning = c.cleaning;
        EXPECT_EQ(buildSelectionBar(model).dump(), c.dump);
    }
}

TEST(StorageCleanerViewsTest, ConfirmationSheet) {
    StorageCleanerModel model;
    // Five names here against four in the caches below mark the limit of a group: four are written
    // out, and a fifth turns into "and 1 more".
    put(model, Kind::derivedData,
        {item({"A", 1000}), item({"B", 1000}), item({"C", 1000}), item({"D", 1000}), item({"E", 1000})});
    // Only these two items are removed as simulators and not as files, and the note about simctl
    // counts just them.
    put(model, Kind::simulators,
        {item({"iPhone 15", 2000}, CleanupRemoval::simulator("U1")),
         item({"iPad", 3000}, CleanupRemoval::simulator("U2"))});
    put(model, Kind::caches, {item({"W", 1}), item({"X", 1}), item({"Y", 1}), item({"Z", 1})});
    model.setAllSelected(true, Kind::derivedData);
    model.setAllSelected(true, Kind::simulators);
    model.setAllSelected(true, Kind::caches);

    // The total is 5000 + 5000 + 4 bytes, rounded to 10 KB, and the items are 5 + 2 + 4.
    EXPECT_EQ(
        buildConfirmationSheet(model, Mode::trash).dump(),
        "Clean 10 KB?\n"
        "11 items in 3 categories\n"
        "  DerivedData · Safe to delete · 5 KB: A, B, C, D and 1 more\n"
        "  Simulators · Review first · 5 KB: iPhone 15, iPad\n"
        "  Other Caches · Safe to delete · 4 bytes: W, X, Y, Z\n"
        "mode: trash\n"
        "Files go to the Trash, so you can put them back until you empty it. The space is freed when the "
        "Trash is emptied.\n"
        "2 simulators or runtimes can’t go to the Trash and are deleted with simctl.\n"
        "[Cancel] [Move to Trash]\n");
    const auto remove = buildConfirmationSheet(model, Mode::remove);
    EXPECT_TRUE(remove.modeNoteRed);
    EXPECT_EQ(remove.modeNote, "Files are deleted right away and can’t be recovered.");
    EXPECT_EQ(remove.modeNoteSymbol, "exclamationmark.circle");
    EXPECT_EQ(remove.confirmTitle, "Delete");
    // The note does not depend on the mode, since simulators bypass the Trash in either.
    EXPECT_EQ(remove.simulatorNote,
              "2 simulators or runtimes can’t go to the Trash and are deleted with simctl.");

    // One selected item switches the count line and the note to the singular, verb included.
    model.selection = {"iPad"};
    const auto one = buildConfirmationSheet(model, Mode::trash);
    EXPECT_EQ(one.countLine, "1 item in 1 category");
    EXPECT_EQ(one.simulatorNote, "1 simulator or runtime can’t go to the Trash and is deleted with simctl.");
    // W is removed as a file, so there is nothing for the note to say and it is absent rather than
    // empty.
    model.selection = {"W"};
    EXPECT_FALSE(buildConfirmationSheet(model, Mode::trash).simulatorNote);
}

} // namespace

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/commands/SimulatorActions.h"
#include "app/commands/SystemHelpers.h"
#include "app/commands/Toast.h"
#include "platform/system/Home.h"
#include "platform/system/PropertyList.h"
#include "tests/support/StandIn.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ToastRecorder.h"

namespace fs = std::filesystem;
namespace si = testsupport::standin;
using platform::PlistValue;
using Kind = SimulatorActions::Kind;

namespace {

// Waits for the end of the task only. Whether the action worked is not reported here but in the
// last toast. A timeout fails the test, though the ASSERT leaves just this helper.
void waitFor(const tasks::Task<>& task) {
    ASSERT_TRUE(testsupport::spinUntil([&] { return task.isDone(); }));
}

// A push hands its payload to the tool through a temporary file; a count of zero shows that the
// file was removed again, after a success as well as after a failure. `rfind` with position 0 is a
// test for the prefix.
std::size_t leftoverPushFiles() {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(platform::userTemporaryDirectory()))
        if (entry.path().filename().string().rfind("moorage-push-", 0) == 0)
            ++count;
    return count;
}

// Gives JSON null for a key that is not in the settings. The size of null is 0, so a test that
// expects entries fails on the comparison and does not throw.
nlohmann::json stored(const std::string& key) {
    auto data = defaults().dataValue(key);
    if (!data)
        return nullptr;
    return nlohmann::json::parse(data->begin(), data->end());
}

// Writes the bytes as they are, past the model's encoder, which is the way to get damaged entries
// into the settings.
void storeText(const std::string& key, const std::string& text) {
    defaults().set(key, PlistValue(platform::Data(text.begin(), text.end())));
}

// The state shared by the tests that run actions. `app` and `install` describe the installed
// bundle as the scan would, and are filled by hand so that no scan is needed.
struct SimulatorActionsFixture : ::testing::Test {
    testsupport::TemporaryHome home;
    testsupport::ToastRecorder surface;
    std::string udid;
    SimulatorApp app;
    SimulatorInstall install;

    void SetUp() override {
        testsupport::ensureApplication();
        // Toasts keeps a plain pointer to this member, so TearDown has to clear it before the
        // fixture is destroyed.
        Toasts::setSurface(&surface);
        udid = si::bootedSimulator("iPhone 16");
        // An app that registers the "shop" URL scheme.
        platform::TemporaryItem folder("app-", "");
        const auto bundle = si::makeApp(folder.path(), {.bundleIdentifier = "com.example.shop",
                                                        .name = "Shop",
                                                        .displayName = "Shop",
                                                        .withIcons = false});
        auto plist = *platform::readPlistFile(bundle / "Info.plist")->dictionary();
        plist["CFBundleURLTypes"] = PlistValue::Array{
            PlistValue::Dictionary{{"CFBundleURLSchemes", PlistValue::Array{PlistValue("shop")}}}};
        platform::writePlistFileAtomically(bundle / "Info.plist", plist);
        si::check({"simctl", "install", udid, bundle.string()});
        app = {.id = "com.example.shop", .name = "Shop", .bundleFolder = "Shop.app", .devices = {udid}};
        install = {.udid = udid, .deviceName = "iPhone 16"};
    }
    void TearDown() override { Toasts::setSurface(nullptr); }
};

} // namespace

// The steps build on one another: each expects the history that the steps before it left, so
// inserting or moving an action changes the counts and the entries further down.
TEST_F(SimulatorActionsFixture, RunRepeatAndTheHistoryOfFifteenWithTheirToasts) {
    SimulatorActions actions;
    waitFor(actions.run(Kind::deepLink("shop://item/1"), app, install));
    ASSERT_EQ(surface.shown.size(), 1u);
    EXPECT_EQ(surface.shown.back(), (ToastContent{"Open shop://item/1", "Shop on iPhone 16", "link", false}));
    const auto firstID = actions.history.get().at(0).id;

    // The same link again replaces its entry: one entry, a new id.
    waitFor(actions.run(Kind::deepLink("shop://item/1"), app, install));
    ASSERT_EQ(actions.history.get().size(), 1u);
    // A fresh run gets a new id even when it replaces an equal entry. This differs from repeat(),
    // which keeps the id.
    EXPECT_NE(actions.history.get()[0].id, firstID);

    waitFor(actions.run(Kind::push("Sale", R"({"aps":{"alert":"50% off"}})"), app, install));
    EXPECT_EQ(surface.shown.back(),
              (ToastContent{"Send Push \u201CSale\u201D", "Shop on iPhone 16", "bell.badge", false}));
    EXPECT_EQ(leftoverPushFiles(), 0u);

    // A failure changes nothing and says what failed.
    const auto before = actions.history.get();
    // The text is a well-formed URL, so it passes the check made before the tool is called; the
    // failure comes from the simulator, which knows no app for the scheme.
    waitFor(actions.run(Kind::deepLink("nope://x"), app, install));
    EXPECT_EQ(surface.shown.back(),
              (ToastContent{
                  "Couldn\u2019t open nope://x",
                  "The simulator couldn\u2019t open it. Is the URL scheme registered by an installed app?",
                  "exclamationmark.triangle", true}));
    // The payload is valid but no such app is installed, so this push fails in the tool, after its
    // temporary file was written.
    SimulatorApp missing = app;
    missing.id = "com.example.missing";
    waitFor(actions.run(Kind::push("Ghost", R"({"aps":{}})"), missing, install));
    EXPECT_EQ(surface.shown.back(), (ToastContent{"Couldn\u2019t send Push \u201CGhost\u201D",
                                                  "simctl couldn\u2019t deliver the notification.",
                                                  "exclamationmark.triangle", true}));
    EXPECT_EQ(leftoverPushFiles(), 0u);
    // Compares with the copy taken before both failures, so neither the link nor the push may have
    // added an entry.
    EXPECT_EQ(actions.history.get(), before);

    // After 16 distinct actions the oldest is gone, in memory and in the settings.
    for (int i = 0; i < 13; ++i)
        waitFor(actions.run(Kind::deepLink("shop://item/" + std::to_string(100 + i)), app, install));
    // The first link and the push make two entries and the loop adds 13, items 100 to 112. That
    // fills the limit of 15 exactly, so the first link is still at the back.
    ASSERT_EQ(actions.history.get().size(), 15u);
    EXPECT_EQ(actions.history.get().front().kind, Kind::deepLink("shop://item/112"));
    EXPECT_EQ(actions.history.get().back().kind, Kind::deepLink("shop://item/1"));
    waitFor(actions.run(Kind::deepLink("shop://item/114"), app, install));
    EXPECT_EQ(actions.history.get().size(), 15u);
    EXPECT_EQ(stored("actionHistory").size(), 15u);
    EXPECT_EQ(actions.history.get().back().kind, Kind::push("Sale", R"({"aps":{"alert":"50% off"}})"));

    // Repeating the oldest moves it to the front with its id kept.
    const auto oldest = actions.history.get().back();
    // `oldest` is a copy, so it still holds the earlier date after the entry in the history has
    // been moved and dated again.
    waitFor(actions.repeat(oldest));
    EXPECT_EQ(actions.history.get().front().id, oldest.id);
    EXPECT_GT(actions.history.get().front().date, oldest.date);
    EXPECT_EQ(actions.history.get().size(), 15u);
    EXPECT_EQ(surface.shown.back(),
              (ToastContent{"Send Push \u201CSale\u201D", "Repeated for Shop on iPhone 16", "arrow.clockwise",
                            false}));

    // An entry no longer in the history still sends and changes nothing.
    auto gone = oldest;
    // Only the id differs from an entry that is in the history. That the history stays the same
    // shows that a repeat finds its entry by id and not by what it would send.
    gone.id = platform::makeUUID();
    const auto history = actions.history.get();
    waitFor(actions.repeat(gone));
    EXPECT_EQ(actions.history.get(), history);
    EXPECT_EQ(surface.shown.back().detail, "Repeated for Shop on iPhone 16");

    // repeatLatest repeats the newest entry; with none it says so.
    waitFor(actions.repeatLatest());
    EXPECT_EQ(actions.history.get().front().id, oldest.id);
    SimulatorActions empty;
    // The second model loads the same stored history when it is constructed, so it has to be
    // emptied by hand to reach the case with nothing to repeat.
    empty.history.set({});
    waitFor(empty.repeatLatest());
    EXPECT_EQ(surface.shown.back(),
              (ToastContent{"Nothing to repeat yet", "Open a deep link or send a push first.",
                            "arrow.clockwise", true}));

    // A failed repeat keeps the history.
    si::setFault("simctl push", "fail");
    // The newest entry is the "Sale" push at this point, so a fault on the push command is what
    // makes its repeat fail.
    waitFor(actions.repeat(actions.history.get().front()));
    EXPECT_EQ(surface.shown.back().title, "Couldn\u2019t repeat");
    EXPECT_TRUE(surface.shown.back().failed);
}

TEST_F(SimulatorActionsFixture, ATextThatCannotBeEncodedLeavesItsKeyOut) {
    SimulatorActions actions;
    waitFor(actions.run(Kind::deepLink("shop://item/1"), app, install));
    ASSERT_EQ(stored("actionHistory").size(), 1u);

    // A name that is not valid UTF-8: the link still opens, says so, and stays in the history in
    // memory; the stored history is left out rather than written half or thrown about.
    SimulatorApp broken = app;
    // The byte 0xE9 opens a three-byte sequence in UTF-8, but the text ends there. The JSON
    // library refuses to write such a string and throws, which the model has to handle while
    // saving.
    broken.name = "Caf\xE9";
    waitFor(actions.run(Kind::deepLink("shop://item/2"), broken, install));
    ASSERT_FALSE(surface.shown.empty());
    EXPECT_EQ(surface.shown.back().title, "Open shop://item/2");
    EXPECT_FALSE(surface.shown.back().failed);
    ASSERT_EQ(actions.history.get().size(), 2u);
    EXPECT_EQ(actions.history.get().front().appName, "Caf\xE9");
    // The one-entry list stored by the first run is gone as well: a list that cannot be encoded
    // removes its key and leaves no stale value behind.
    EXPECT_FALSE(defaults().dataValue("actionHistory"));
    // The two lists are encoded separately, so a bad app name in the history does not cost the
    // presets their key. The preset saved next has a bad name itself, and then that key goes too.
    EXPECT_TRUE(defaults().dataValue("actionPresets"));

    EXPECT_NO_THROW(
        actions.savePreset({platform::makeUUID(), "Caf\xE9", Kind::deepLink("shop://x")}, app.id));
    EXPECT_EQ(actions.presets.get().at(app.id).size(), 1u);
    EXPECT_FALSE(defaults().dataValue("actionPresets"));
}

TEST_F(SimulatorActionsFixture, InvalidInputRunsNothing) {
    // SetUp has already booted a simulator and installed an app, so the log is cleared to make "no
    // calls" mean none from perform().
    si::clearCalls();
    // perform() returns the message to show and checks its input before it writes a file or runs
    // the tool. "hello" fails for want of a scheme, and "[]" is valid JSON of the wrong type.
    EXPECT_EQ(SimulatorActions::perform(Kind::deepLink("hello"), "", udid),
              "\u201Chello\u201D isn\u2019t a valid URL.");
    EXPECT_EQ(SimulatorActions::perform(Kind::push("x", "[]"), "com.example.shop", udid),
              "The payload must be a JSON object.");
    EXPECT_TRUE(si::calls().empty());
    EXPECT_EQ(leftoverPushFiles(), 0u);
}

TEST(SimulatorActions, PayloadValidation) {
    const std::string notJSON = "The payload isn\u2019t valid JSON.";
    const std::string notObject = "The payload must be a JSON object.";
    const std::string noAps = "The payload needs an \"aps\" dictionary.";
    // The rows follow the order of the checks: JSON first, then the type of the whole, then "aps".
    // A bare number or string counts as invalid JSON here, while an array gets the message about
    // the object. An empty "aps" dictionary is enough, and further keys are allowed.
    const struct {
        const char* payload;
        std::optional<std::string> error;
    } rows[] = {
        {"", notJSON},
        {"42", notJSON},
        {"\"aps\"", notJSON},
        {"{\"aps\":", notJSON},
        {"[{\"aps\":{}}]", notObject},
        {"{}", noAps},
        {"{\"aps\":[]}", noAps},
        {"{\"aps\":{}}", std::nullopt},
        {"{\"aps\":{\"alert\":\"hi\"},\"extra\":1}", std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(SimulatorActions::validatePayload(row.payload), row.error) << row.payload;
}

TEST(SimulatorActions, PresetsReplaceByNameAndCaseAndSurviveADamagedEntry) {
    testsupport::TemporaryHome home;
    testsupport::ensureApplication();
    const std::string a = platform::makeUUID(), b = platform::makeUUID(), c = platform::makeUUID();
    {
        // Three presets share one name. The deep link stays beside the push because the kinds
        // differ, while the second push replaces the first.
        SimulatorActions actions;
        actions.savePreset({a, "Welcome", Kind::push("Welcome", R"({"aps":{}})")}, "com.example.shop");
        actions.savePreset({b, "Welcome", Kind::deepLink("shop://welcome")}, "com.example.shop");
        actions.savePreset({c, "Welcome", Kind::push("Welcome", R"({"aps":{"badge":1}})")},
                           "com.example.shop");
        // A reference into the model's list, so it must not be used after the deletions below
        // change that list.
        const auto& list = actions.presets.get().at("com.example.shop");
        ASSERT_EQ(list.size(), 2u);
        // The replacing push stands at the end and does not take the place of the one it replaced:
        // the order is b, c.
        EXPECT_EQ(list[0].id, b);
        EXPECT_EQ(list[1].id, c);
        actions.deletePreset(b, "com.example.shop");
        actions.deletePreset(c, "com.example.shop");
    }
    // An app whose last preset went keeps its key with an empty list.
    EXPECT_EQ(stored("actionPresets"), (nlohmann::json{{"com.example.shop", nlohmann::json::array()}}));

    // One damaged entry in each list: the others load.
    const std::string good =
        R"({"id":")" + a + R"(","name":"Hello","kind":{"deepLink":{"url":"shop://hi"}}})";
    // A kind with both keys names two actions at once, so the entry is dropped and neither action
    // is chosen.
    const std::string bothKeys =
        R"({"id":")" + b +
        R"(","name":"Bad","kind":{"deepLink":{"url":"x://"},"push":{"name":"n","payload":"{}"}}})";
    storeText("actionPresets",
              R"({"com.example.shop":[)" + bothKeys + "," + good + R"(],"com.example.other":[]})");
    const std::string recent =
        R"({"id":")" + c +
        R"(","kind":{"push":{"name":"P","payload":"{}"}},"bundleID":"com.example.shop",)"
        R"("appName":"Shop","udid":"U","deviceName":"iPhone 16","date":790000000.5})";
    // Two of these three entries are damaged: one has an id that is not a UUID and an empty kind,
    // the other has nothing but an id.
    storeText("actionHistory", "[" + recent + R"(,{"id":"not-a-uuid","kind":{}},{"id":")" + a + R"("}])");
    SimulatorActions loaded;
    ASSERT_EQ(loaded.presets.get().at("com.example.shop").size(), 1u);
    EXPECT_EQ(loaded.presets.get().at("com.example.shop")[0],
              (SimulatorActions::Preset{a, "Hello", Kind::deepLink("shop://hi")}));
    ASSERT_EQ(loaded.history.get().size(), 1u);
    const auto& entry = loaded.history.get()[0];
    EXPECT_EQ(entry.kind, Kind::push("P", "{}"));
    // Seconds since 2001 read back as the same instant.
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(entry.date.time_since_epoch()).count(),
              (790000000500LL + 978307200000LL));
    // Saving again writes the decoded entries back.
    loaded.persist();
    // Three entries were stored and one is written back: saving after a load removes the damaged
    // ones from the settings for good.
    EXPECT_EQ(stored("actionHistory").size(), 1u);
    // The fraction .5 is exact in binary, so the doubles can be compared for equality after the
    // round trip.
    EXPECT_EQ(stored("actionHistory")[0]["date"].get<double>(), 790000000.5);
}

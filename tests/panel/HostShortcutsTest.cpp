// The host-window shortcuts' hot keys on a scripted window server: ten keys made once, all on
// while the host app is frontmost, all off otherwise except the recording key while a recording
// runs, and presses reaching their rows.
#include <gtest/gtest.h>

#include "app/capture/ScreenRecorder.h"
#include "app/panel/HostShortcuts.h"
#include "app/panel/HotKey.h"
#include "app/tracking/DeviceHubSelection.h"
#include "app/tracking/DeviceHubShortcuts.h"
#include "tests/support/TrackerWorld.h"

namespace KeyModifier = platform::KeyModifier;
using DeviceHubShortcuts::HostShortcuts;

namespace {

class HostShortcutsTest : public ::testing::Test, protected panelfixtures::TrackerWorld {
protected:
    void SetUp() override {
        testsupport::ensureApplication();
        // HotKey holds its window server statically, so it has to be pointed at this test's server
        // before shortcuts are started.
        HotKey::setWindowServer(&server);
    }
    // The recorder is shared by the whole process; a session left set would keep the recording key
    // registered in the next test.
    void TearDown() override { ScreenRecorder::shared().session.set(std::nullopt); }

    // The combinations registered now, as the window server holds them.
    std::set<std::uint32_t> registeredKeysyms() {
        // The keys are updated from the main queue, so it is emptied before the server is read.
        // EXPECT is used because ASSERT cannot leave a function that returns a value.
        EXPECT_TRUE(testsupport::drainMainQueue());
        std::set<std::uint32_t> keysyms;
        // The modifiers are dropped here. The ten rows use ten different letters, so the letter
        // alone tells them apart.
        for (const auto& [id, combination] : server.registered)
            keysyms.insert(combination.keysym);
        return keysyms;
    }

    DeviceHubSelection selection{tracker, simulators, devices};
    // Rows in the order their actions ran. Declared before the shortcuts, whose callback writes to
    // it.
    std::vector<std::size_t> ran;
    HostShortcuts shortcuts{tracker, selection, [this](std::size_t row) { ran.push_back(row); }};
};

const std::set<std::uint32_t> allKeys{'n', 's', 'c', 'v', 'r', 'p', 'd', 'z', 'a', 'm'};
const auto simulatorApp = panelfixtures::application("com.apple.iphonesimulator", 4242);
const auto otherApp = panelfixtures::application("com.example.editor", 5151);

} // namespace

TEST_F(HostShortcutsTest, KeysFollowTheFrontmostAppAndTheRecording) {
    server.activate(otherApp);
    // The registry is static and may already hold other keys, so the tests compare differences,
    // not totals.
    const auto keysBefore = HotKey::registry().size(); // the application's own, once made
    shortcuts.start();
    shortcuts.start();
    ASSERT_EQ(shortcuts.hotKeys().size(), 10u) << "made once";
    EXPECT_EQ(HotKey::registry().size(), keysBefore + 10);
    // A key's index is its row in shortcutKeys(), and the callback reports that same index.
    for (std::size_t row = 0; row < 10; ++row) {
        const auto& keys = DeviceHubShortcuts::shortcutKeys()[row];
        EXPECT_EQ(shortcuts.hotKeys()[row]->keyCode, keys.keyCode);
        EXPECT_EQ(shortcuts.hotKeys()[row]->modifiers, keys.modifiers);
    }
    EXPECT_TRUE(registeredKeysyms().empty()) << "another app is in front";

    // Each step changes the world; the keys follow through the observation alone.
    struct Step {
        const char* name;
        std::optional<platform::RunningApplication> front;
        bool recording;
        std::set<std::uint32_t> registered;
    };
    // The steps build on one another: each starts from the state the one before left. The
    // recording key is 'v', the single key that stays while another app is in front.
    const std::vector<Step> steps = {
        {"host in front", simulatorApp, false, allKeys},
        {"recording with the host in front", simulatorApp, true, allKeys},
        {"recording, another app in front", otherApp, true, {'v'}},
        {"recording, no app in front", std::nullopt, true, {'v'}},
        {"recording ended", otherApp, false, {}},
        {"host back in front", simulatorApp, false, allKeys},
        {"another app again", otherApp, false, {}},
    };
    for (const auto& step : steps) {
        server.activate(step.front);
        // The session is set just when the state differs, so a step that goes on recording does
        // not replace the running session.
        if (step.recording != ScreenRecorder::shared().session.get().has_value())
            ScreenRecorder::shared().session.set(step.recording ? std::optional(ScreenRecorder::Session{})
                                                                : std::nullopt);
        EXPECT_EQ(registeredKeysyms(), step.registered) << step.name;
    }

    // The ⌃⌘ and ⌃⌥ rows reach their own actions.
    server.activate(simulatorApp);
    // Also lets the activation take effect, as no key is registered before the queue has run.
    ASSERT_EQ(registeredKeysyms(), allKeys);
    ASSERT_TRUE(server.press({'z', KeyModifier::control | KeyModifier::command}));
    ASSERT_TRUE(server.press({'n', KeyModifier::control | KeyModifier::option}));
    // The letter alone is not enough: 'z' belongs to control and command, so this press finds no
    // key and adds nothing to the list.
    ASSERT_FALSE(server.press({'z', KeyModifier::control | KeyModifier::option}));
    ASSERT_TRUE(testsupport::drainMainQueue());
    // Row 7 is 'z' and row 0 is 'n', in the order they were pressed.
    EXPECT_EQ(ran, (std::vector<std::size_t>{7, 0}));
}

TEST_F(HostShortcutsTest, ItsKeysGoWithItAndGiveTheirCombinationsBack) {
    server.activate(simulatorApp);
    const auto keysBefore = HotKey::registry().size();
    {
        // Destroyed at the closing brace. The fixture's own shortcuts are not started yet, so the
        // ten extra keys counted here are this object's.
        HostShortcuts passing{tracker, selection, [](std::size_t) {}};
        passing.start();
        EXPECT_EQ(registeredKeysyms(), allKeys);
        EXPECT_EQ(HotKey::registry().size(), keysBefore + 10);
    }
    EXPECT_TRUE(registeredKeysyms().empty());
    EXPECT_EQ(HotKey::registry().size(), keysBefore);
    // The next keys take the freed ids and combinations.
    shortcuts.start();
    EXPECT_EQ(registeredKeysyms(), allKeys);
    EXPECT_EQ(HotKey::registry().size(), keysBefore + 10);
}

TEST_F(HostShortcutsTest, ATakenKeyIsTriedAgainAtTheNextUpdate) {
    // Set before the app comes to the front, so the first attempt at row 9 is refused while the
    // other nine succeed.
    server.takenElsewhere.insert({'m', KeyModifier::control | KeyModifier::command});
    server.activate(simulatorApp);
    shortcuts.start();
    EXPECT_EQ(registeredKeysyms().count('m'), 0u);
    // Being active is the wish and being registered the result; keeping the wish is what lets a
    // later update try again.
    EXPECT_TRUE(shortcuts.hotKeys()[9]->isActive()) << "stays on, unregistered";

    server.takenElsewhere.clear();
    const int before = server.registerCalls;
    shortcuts.update();
    EXPECT_EQ(registeredKeysyms(), allKeys);
    // The other nine already hold their combinations and must be skipped, so one call is added and
    // not ten.
    EXPECT_EQ(server.registerCalls, before + 1) << "only the missing key is registered again";
}

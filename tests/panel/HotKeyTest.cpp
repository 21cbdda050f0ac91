// Global hot keys on a scripted window server and a manual clock: registration, the 5 s retry,
// the single warning and dispatching presses.
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands/Toast.h"
#include "app/panel/HotKey.h"
#include "tests/support/FakeWindowServer.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ToastRecorder.h"

using namespace std::chrono_literals;
namespace KeyModifier = platform::KeyModifier;

namespace {

// ⌃⌥⌘ as a Carbon mask, and the same keys on the window server.
constexpr std::uint32_t controlOptionCommand = 0x1900;
constexpr unsigned serverModifiers = KeyModifier::control | KeyModifier::option | KeyModifier::command;
constexpr std::uint32_t keyR = 15, keyT = 17;

class HotKeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::ensureApplication();
        HotKey::setWindowServer(&server);
        Toasts::setSurface(&toasts);
    }
    void TearDown() override {
        Toasts::setSurface(nullptr);
        HotKey::setWindowServer(nullptr);
    }

    // Toasts are shown from the main thread's queue.
    std::size_t warnings() {
        EXPECT_TRUE(testsupport::drainMainQueue());
        return toasts.shown.size();
    }

    // Each test's keys go with it, giving their ids and combinations back, so every test starts
    // from an empty registry whatever ran before it.
    HotKey& makeKey(std::uint32_t keyCode, std::function<void()> action) {
        keys.push_back(std::make_unique<HotKey>(keyCode, controlOptionCommand, std::move(action)));
        return *keys.back();
    }

    tasks::ManualClock clock;
    tasks::ScopedClock scoped{clock};
    testsupport::FakeWindowServer server;
    testsupport::ToastRecorder toasts;
    std::vector<std::unique_ptr<HotKey>> keys; // before the window server goes
};

TEST_F(HotKeyTest, RegistersOnlyWhatIsActiveAndNotYetRegistered) {
    // The application's own keys (⌃⌥⌘R, once made) stay for the whole run: ids start above them.
    std::uint32_t lowestFree = 1;
    while (HotKey::registry().count(lowestFree) != 0)
        ++lowestFree;
    auto* first = &makeKey(keyR, [] {});
    auto* second = &makeKey(keyT, [] {});
    EXPECT_EQ(first->id, lowestFree);
    EXPECT_GT(second->id, first->id);
    EXPECT_TRUE(HotKey::isHandlerInstalled());
    EXPECT_EQ(HotKey::registry().at(second->id), second);
    EXPECT_EQ(server.registerCalls, 0) << "keys are made inactive";

    second->setActive(false);
    EXPECT_EQ(server.unregisterCalls, 0) << "switching off a key that never registered calls nothing";
    first->setActive(true);
    first->setActive(true);
    first->registerKey();
    EXPECT_EQ(server.registerCalls, 1);
    EXPECT_EQ(server.registered.at(first->id), (platform::KeyCombination{'r', serverModifiers}));
    first->setActive(false);
    EXPECT_EQ(server.unregisterCalls, 1);
    EXPECT_FALSE(first->isRegistered());
}

TEST_F(HotKeyTest, RetriesATakenKeyAndWarnsOnceAfterTwelveSeconds) {
    server.takenElsewhere.insert({'r', serverModifiers});
    server.takenElsewhere.insert({'t', serverModifiers});
    // The application's key lives for the whole run: made (and tried) once, the first time it is
    // used, and on this test's server only when the test tries it.
    auto& repeat = HotKey::repeatLastAction();
    repeat.registerKey();
    HotKey::startRetryTimer();
    HotKey::startRetryTimer();
    EXPECT_TRUE(repeat.isActive());
    EXPECT_FALSE(repeat.isRegistered());
    const auto firstFailure = repeat.failingSince();
    ASSERT_TRUE(firstFailure);

    const auto triedBefore = server.registerCalls;
    clock.advance(5s);
    EXPECT_EQ(server.registerCalls, triedBefore + 1) << "one retry timer";
    clock.advance(5s);
    EXPECT_EQ(warnings(), 0u) << "10 s of failing is not yet more than 12 s";
    EXPECT_EQ(repeat.failingSince(), firstFailure);
    clock.advance(5s);
    ASSERT_EQ(warnings(), 1u);
    EXPECT_EQ(toasts.shown[0],
              (ToastContent{"Some shortcuts are taken by another app",
                            "Another app (maybe the other edition of these tools) uses the same keys.",
                            "keyboard", true}));

    // Another key that keeps failing gets no second warning in this run.
    auto* other = &makeKey(keyT, [] {});
    other->setActive(true);
    clock.advance(30s);
    EXPECT_EQ(warnings(), 1u);

    // Switched off while taken: the retries leave it alone, also once it is free.
    other->setActive(false);
    server.takenElsewhere.erase({'t', serverModifiers});

    // Freed: the next retry registers it and ends the run of failures.
    server.takenElsewhere.erase({'r', serverModifiers});
    clock.advance(5s);
    EXPECT_TRUE(repeat.isRegistered());
    EXPECT_EQ(repeat.failingSince(), std::nullopt);
    clock.advance(10s);
    EXPECT_FALSE(other->isRegistered());
    EXPECT_EQ(server.registered.size(), 1u) << "only the active key holds its combination";
}

TEST_F(HotKeyTest, APressRunsTheActionLaterAndOnlyWhileRegistered) {
    int presses = 0;
    auto* key = &makeKey(keyT, [&] { ++presses; });
    key->setActive(true);
    ASSERT_TRUE(server.press({'t', serverModifiers}));
    EXPECT_EQ(presses, 0) << "never inside the delivery of the press";
    ASSERT_TRUE(testsupport::spinUntil([&] { return presses == 1; }, 60s));

    // Switched off between the press and its task: nothing runs.
    ASSERT_TRUE(server.press({'t', serverModifiers}));
    key->setActive(false);
    ASSERT_TRUE(testsupport::drainMainQueue());
    EXPECT_EQ(presses, 1);
}

// A test's server goes at its end and the next test's may be made at the same address; a test
// may set its server more than once. Neither may leave a key counted as registered where it holds
// nothing, nor a press running its action twice.
TEST_F(HotKeyTest, KeysHoldNothingOnAServerThatWentAndOneSetAgainDeliversOnce) {
    std::optional<testsupport::FakeWindowServer> other;
    other.emplace();
    HotKey::setWindowServer(&*other);
    int presses = 0;
    auto* key = &makeKey(keyT, [&] { ++presses; });
    key->setActive(true);
    ASSERT_TRUE(key->isRegistered());

    other.reset();
    EXPECT_FALSE(key->isRegistered()) << "its server is gone";
    other.emplace(); // in the same storage: the same address as the one that went
    HotKey::setWindowServer(&*other);
    key->registerKey();
    EXPECT_TRUE(key->isRegistered());
    EXPECT_EQ(other->registerCalls, 1) << "registered anew on the new server";

    // The fixture's server, set already before, set twice more.
    HotKey::setWindowServer(&server);
    HotKey::setWindowServer(&server);
    key->registerKey();
    ASSERT_TRUE(server.press({'t', serverModifiers}));
    ASSERT_TRUE(testsupport::spinUntil([&] { return presses >= 1; }, 60s));
    ASSERT_TRUE(testsupport::drainMainQueue());
    EXPECT_EQ(presses, 1) << "one press, one action";
    EXPECT_EQ(server.registerCalls, 1);
}

} // namespace

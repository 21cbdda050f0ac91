#include "app/panel/HotKey.h"

#include <utility>

#include <QObject>

#include "app/commands/SimulatorActions.h"
#include "app/commands/Toast.h"
#include "app/tracking/SharedWindowServer.h"
#include "platform/system/NoDestructor.h"
#include "platform/tasks/MainThread.h"

using namespace std::chrono_literals;

namespace {

constexpr tasks::Duration retryInterval = 5s;
constexpr tasks::Duration warningDelay = 12s;

struct Module {
    std::map<std::uint32_t, HotKey*> registry;
    bool handlerInstalled = false;
    bool hasWarned = false;
    std::optional<std::uint64_t> retryTimer;
    platform::WindowServer* server = nullptr;
    // The shared handler's link to `server`'s presses, and the watch on `server`'s end.
    QMetaObject::Connection handler;
    QMetaObject::Connection serverGone;
};

Module& module() {
    static platform::NoDestructor<Module> state;
    return *state;
}

std::uint32_t lowestFreeID() {
    std::uint32_t id = 1;
    for (const auto& [taken, key] : module().registry) {
        if (taken != id)
            break;
        ++id;
    }
    return id;
}

// Presses on `server` reach the shared handler, and only on that server.
void connectHandler(platform::WindowServer& server) {
    auto& state = module();
    QObject::disconnect(state.handler);
    state.handler = QObject::connect(&server, &platform::WindowServer::hotKeyPressed, &server,
                                     [](quint32 pressed) { HotKey::handleEvent(pressed); });
}

} // namespace

platform::WindowServer& HotKey::windowServer() {
    auto& state = module();
    if (state.server == nullptr)
        setWindowServer(&sharedWindowServer());
    return *state.server;
}

void HotKey::setWindowServer(platform::WindowServer* server) {
    auto& state = module();
    // The same server again holds what it held: the keys stay registered and its presses reach
    // the handler once.
    if (server == state.server)
        return;
    // Nothing is registered with the new server yet; the old one may be gone.
    for (auto& [id, key] : state.registry)
        key->registered_ = false;
    QObject::disconnect(state.handler);
    QObject::disconnect(state.serverGone);
    state.server = server;
    if (server == nullptr)
        return;
    // A server that goes (a test's) takes the keys' registrations with it; the next use finds the
    // shared one, and a later server, even one made where this one was, starts from nothing.
    state.serverGone = QObject::connect(server, &QObject::destroyed, [server] {
        if (module().server == server)
            setWindowServer(nullptr);
    });
    if (state.handlerInstalled)
        connectHandler(*server);
}

const std::map<std::uint32_t, HotKey*>& HotKey::registry() {
    return module().registry;
}

bool HotKey::hasWarned() {
    return module().hasWarned;
}

bool HotKey::isHandlerInstalled() {
    return module().handlerInstalled;
}

HotKey::HotKey(std::uint32_t keyCode_, std::uint32_t modifiers_, std::function<void()> action)
    : keyCode(keyCode_)
    , modifiers(modifiers_)
    , id(lowestFreeID())
    , action_(std::move(action)) {
    auto& state = module();
    auto& server = windowServer();
    if (!state.handlerInstalled) {
        state.handlerInstalled = true;
        connectHandler(server);
    }
    followTheClock();
    state.registry[id] = this;
}

HotKey::~HotKey() {
    if (registered_)
        windowServer().unregisterHotKey(id);
    module().registry.erase(id);
}

void HotKey::setActive(bool active) {
    if (active == isActive_)
        return;
    isActive_ = active;
    if (active) {
        registerKey();
        return;
    }
    if (registered_) {
        windowServer().unregisterHotKey(id);
        registered_ = false;
    }
}

void HotKey::registerKey() {
    if (registered_)
        return;
    const platform::KeyCombination combination{platform::keysymForCarbonKeyCode(keyCode),
                                               platform::modifiersForCarbonMask(modifiers)};
    const auto status = windowServer().registerHotKey(id, combination);
    if (status == platform::HotKeyStatus::registered) {
        registered_ = true;
        failingSince_.reset();
        return;
    }
    registered_ = false;
    const auto now = tasks::Clock::shared().now();
    const auto since = failingSince_.value_or(now);
    failingSince_ = since;
    // Without a window server nothing can hold a key; "taken by another app" would be untrue.
    if (status == platform::HotKeyStatus::unavailable)
        return;
    auto& state = module();
    if (!state.hasWarned && now - since > warningDelay) {
        state.hasWarned = true;
        showToast("Some shortcuts are taken by another app",
                  "Another app (maybe the other edition of these tools) uses the same keys.", "keyboard",
                  true);
    }
}

void HotKey::followTheClock() {
    // The timer goes with its clock: cancelled there while it still exists, so that a later call
    // starts it on the clock in use then. The runs of failures were timed on that clock, and the
    // warning came of them: both start anew on the next clock.
    static const bool follows = [] {
        tasks::Clock::whenReplaced([] {
            auto& state = module();
            if (const auto timer = std::exchange(state.retryTimer, std::nullopt))
                tasks::Clock::shared().cancel(*timer);
            state.hasWarned = false;
            for (auto& [id, key] : state.registry)
                key->failingSince_.reset();
        });
        return true;
    }();
    (void)follows;
}

HotKey& HotKey::repeatLastAction() {
    static HotKey* key = [] {
        // R with ⌃⌥⌘.
        auto* made = new HotKey(15, 0x1900, [] { SimulatorActions::shared().repeatLatest(); });
        made->setActive(true);
        return made;
    }();
    return *key;
}

void HotKey::startRetryTimer() {
    auto& state = module();
    if (state.retryTimer)
        return;
    followTheClock();
    // The timer repeats for the whole run; it reschedules itself on the clock in use at start.
    static std::function<void()> tick;
    tasks::Clock* clock = &tasks::Clock::shared();
    tick = [clock] {
        module().retryTimer = clock->schedule(retryInterval, tick);
        for (const auto& [id, key] : module().registry)
            if (key->isActive() && !key->isRegistered())
                key->registerKey();
    };
    state.retryTimer = clock->schedule(retryInterval, tick);
}

void HotKey::handleEvent(std::uint32_t id) {
    // The action runs later on the main thread, never inside the press's delivery.
    tasks::postToMain([id] {
        const auto& keys = module().registry;
        const auto found = keys.find(id);
        if (found != keys.end() && found->second->isRegistered())
            found->second->action_();
    });
}

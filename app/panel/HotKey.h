#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include "platform/tasks/Clock.h"
#include "platform/windows/WindowServer.h"

// One system-wide key combination and the action a press runs. Every hot key stays in the registry
// by id while it exists; one shared handler dispatches presses to them. A combination that another
// application holds stays active but unregistered and is retried every 5 s; the first key that
// keeps failing for more than 12 s gets the one warning of the run. Failures are timed on the shared
// clock: when it is replaced (tests), the retry timer, the runs of failures and the warning start
// anew.
//
// Key codes and modifier masks are the platform's virtual key codes (ANSI layout) and modifier
// masks (cmdKey 0x0100, optionKey 0x0800, controlKey 0x1000); the window server layer maps them
// to its own keys. Main thread only. The application's keys live for the whole run; a key that
// goes gives its combination back and leaves the registry, and its id is free for the next key.
class HotKey {
public:
    // Makes an inactive key with the lowest free id; the first key made installs the shared
    // handler.
    HotKey(std::uint32_t keyCode, std::uint32_t modifiers, std::function<void()> action);
    ~HotKey();
    HotKey(const HotKey&) = delete;
    HotKey& operator=(const HotKey&) = delete;

    const std::uint32_t keyCode;
    const std::uint32_t modifiers;
    const std::uint32_t id;

    bool isActive() const { return isActive_; }
    // true registers the key; false gives it back. Setting the current value does nothing.
    void setActive(bool active);
    // Registers the key unless it is registered; a failure starts or continues a run of failures
    // and may show the warning. (`register` itself is a reserved word.)
    void registerKey();
    bool isRegistered() const { return registered_; }
    // When the current run of failed attempts began; nothing after a success.
    std::optional<tasks::Instant> failingSince() const { return failingSince_; }

    // ⌃⌥⌘R, repeating the newest simulator action; made and registered on first use.
    static HotKey& repeatLastAction();
    // Starts the 5 s retry of active, unregistered keys; later calls do nothing. A replaced shared
    // clock ends it (tests).
    static void startRetryTimer();

    static const std::map<std::uint32_t, HotKey*>& registry();
    static bool hasWarned();
    static bool isHandlerInstalled();

    // The window server that hot keys register with, the shared one unless set first (tests).
    // Setting another counts every key as unregistered: they hold nothing on the new server. One
    // that is destroyed is forgotten the same way (the shared one serves the next use); setting the
    // current one again changes nothing.
    static platform::WindowServer& windowServer();
    static void setWindowServer(platform::WindowServer* server);

    // The shared handler of presses: runs the action of key `id`, later, if it is registered.
    static void handleEvent(std::uint32_t id);

private:
    // Hooks the module's timing state to the shared clock's replacement, once.
    static void followTheClock();

    std::function<void()> action_;
    bool isActive_ = false;
    bool registered_ = false;
    std::optional<tasks::Instant> failingSince_;
};

// The one place that chooses the system-extension manager and the proxy preferences: the stand-in
// system here; a macOS build would put the platform's frameworks behind the same interfaces.

#include <cstdlib>

#include "platform/netsetup/ProxyPreferences.h"
#include "platform/netsetup/StandInExtensionManager.h"
#include "platform/netsetup/StandInProxyPreferences.h"
#include "platform/netsetup/StandInWindows.h"
#include "platform/netsetup/SystemExtensions.h"
#include "platform/netsetup/SystemSettings.h"
#include "platform/system/NoDestructor.h"
#include "platform/system/ToolPaths.h"
#include "platform/tasks/MainThread.h"

namespace netsetup {

namespace {
SystemExtensionManager* replacedManager = nullptr;
ProxyPreferences* replacedPreferences = nullptr;

// Adds a slash only where one is missing: "/opt" becomes "/opt/", "/opt/" stays as it is, and an
// empty path becomes "/".
std::string withSlash(std::string path) {
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}
} // namespace

SystemExtensionManager& SystemExtensionManager::shared() {
    // Built on the first call, even when a replacement is installed.
    static platform::NoDestructor<StandInExtensionManager> standIn;
    return replacedManager ? *replacedManager : *standIn;
}

void SystemExtensionManager::setShared(SystemExtensionManager* manager) {
    replacedManager = manager;
}

ProxyPreferences& ProxyPreferences::shared() {
    static platform::NoDestructor<StandInProxyPreferences> standIn;
    return replacedPreferences ? *replacedPreferences : *standIn;
}

void ProxyPreferences::setShared(ProxyPreferences* preferences) {
    replacedPreferences = preferences;
}

void NullSystemExtensionManager::submit(RequestKind, const std::string&,
                                        std::weak_ptr<RequestDelegate> delegate) {
    // The failure is posted, so the delegate never hears of it from inside submit(). The weak
    // pointer lets the delegate go away before the task runs.
    tasks::postToMain([delegate] {
        if (auto live = delegate.lock())
            live->requestFailed({1, "System extensions aren’t available on this system."});
    });
}

bool openSystemSettings(const std::string& url) {
    // Position 0 restricts the search to the start, making this a prefix test. The rest of the
    // address is not passed on, so accepted addresses all open the same window.
    if (url.rfind("x-apple.systempreferences:", 0) != 0)
        return false;
    return standin::showSystemSettings();
}

std::string applicationsRoot() {
    return withSlash(platform::applicationsDirectory().string());
}

std::string applicationBundlePath() {
    return withSlash(platform::executableDirectory());
}

} // namespace netsetup

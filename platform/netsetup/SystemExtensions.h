#pragma once

// Our stand-in for the platform's system-extension requests: activation, deactivation and
// properties requests for an extension inside the application, each answered through a delegate
// on the main thread, as the platform does.

#include <memory>
#include <string>
#include <vector>

namespace netsetup {

// What a properties request reports about one copy of the extension.
struct ExtensionProperties {
    bool isEnabled = false;
    bool isUninstalling = false;
};

// How a request that did not fail ended.
enum class RequestResult { completed, willCompleteAfterReboot };

// A failure of a request as the system reports it. `code` follows the platform's error codes;
// `extensionNotFound` (4) is the one callers recognise.
struct RequestError {
    static constexpr int extensionNotFound = 4;
    int code = 1;
    std::string description;
};

// The answers of one request. Called on the main thread; at most one of requestFinished and
// requestFailed per request, and foundProperties only for a properties request.
class RequestDelegate {
public:
    virtual ~RequestDelegate() = default;
    virtual void requestNeedsUserApproval() {}
    virtual void requestFinished(RequestResult result) = 0;
    virtual void requestFailed(const RequestError& error) = 0;
    virtual void foundProperties(const std::vector<ExtensionProperties>&) {}
};

enum class RequestKind { activation, deactivation, properties };

// Main thread only. A request holds its delegate weakly, as the platform does: a delegate that
// has gone when an answer comes gets nothing.
class SystemExtensionManager {
public:
    virtual ~SystemExtensionManager() = default;
    virtual void submit(RequestKind kind, const std::string& bundleIdentifier,
                        std::weak_ptr<RequestDelegate> delegate) = 0;

    // The manager in use: the stand-in system unless a test has put another in place.
    static SystemExtensionManager& shared();
    static void setShared(SystemExtensionManager* manager);
};

// Answers every request with a failure: a system without extensions.
class NullSystemExtensionManager final : public SystemExtensionManager {
public:
    void submit(RequestKind kind, const std::string& bundleIdentifier,
                std::weak_ptr<RequestDelegate> delegate) override;
};

} // namespace netsetup

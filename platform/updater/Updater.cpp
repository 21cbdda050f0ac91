#include "platform/updater/Updater.h"
#include "platform/system/NoDestructor.h"

namespace platform {

namespace {

// This build has no update framework: nothing to start, nothing to check.
class UnconfiguredUpdater final : public Updater {
public:
    bool isConfigured() const override { return isUpdaterConfigured(nullptr, false); }
    void start() override {}
    void checkForUpdates() override {}
};

Updater* installed = nullptr;

} // namespace

Updater& Updater::shared() {
    static platform::NoDestructor<UnconfiguredUpdater> none;
    return installed ? *installed : *none;
}

void Updater::setShared(Updater* updater) {
    installed = updater;
}

bool isUpdaterConfigured(const std::string* publicKey, bool hasFeed) {
    return publicKey && !publicKey->empty() && hasFeed;
}

} // namespace platform

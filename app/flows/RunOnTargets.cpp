/*
 * Runs blocking work in the background, on a list of simulators or on one connected device, and
 * then reports success or failure in a single toast.
 */
#include "app/flows/RunOnTargets.h"

#include "app/commands/Toast.h"

namespace flows {

// The simulators are handled one after another, and a failure doesn't stop the rest. If A and C of
// three fail, the toast names "A, C" and the success message is left out.
tasks::Task<> runOnTargets(std::vector<SimulatorDevice> targets,
                           std::function<bool(const std::string&)> operation, std::string successTitle) {
    auto failed = co_await tasks::background([targets, operation] {
        std::vector<std::string> names;
        for (const auto& target : targets)
            if (!operation(target.udid))
                names.push_back(target.name);
        return names;
    });
    if (!failed.empty()) {
        std::string joined;
        for (const auto& name : failed)
            joined += (joined.empty() ? "" : ", ") + name;
        showToast("Didn’t work on " + joined, std::nullopt, "exclamationmark.triangle", true);
        co_return;
    }
    // One target is shown by its name, three as "3 simulators".
    const std::string detail =
        targets.size() == 1 ? targets.front().name : std::to_string(targets.size()) + " simulators";
    showToast(successTitle, detail, "checkmark", false);
}

tasks::Task<> runOnDevice(std::string title, PhysicalDevice device, std::function<bool()> work) {
    const bool ok = co_await tasks::background([work] { return work(); });
    if (ok)
        showToast(title, std::nullopt, "checkmark.circle", false);
    else
        showToast("Didn’t work on " + device.name, "Is it unlocked and connected?",
                  "exclamationmark.triangle", true);
}

} // namespace flows

#pragma once

// The agent tools' surroundings in a test: the tracker world's device lists, a selection over them
// and a front end that records what the tools show and asks.

#include <ostream>
#include <string>
#include <vector>

#include "app/agents/AgentContext.h"
#include "app/tracking/DeviceHubSelection.h"
#include "tests/support/StandIn.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TrackerWorld.h"

#include "tests/support/ScriptedDialogPort.h"

namespace agentfixtures {

// Keeps every notice and activation; its questions go to a scripted port.
class RecordingFrontEnd final : public AgentFrontEnd {
public:
    struct Toast {
        std::string title, detail, symbol;
        bool failed = false;
        bool operator==(const Toast&) const = default;
        friend void PrintTo(const Toast& toast, std::ostream* out) {
            *out << "{" << toast.title << " | " << toast.detail << " | " << toast.symbol
                 << (toast.failed ? " | failed}" : "}");
        }
    };
    std::vector<Toast> toasts;
    int activations = 0;
    dialogs::ScriptedDialogPort port;

    void showToast(const std::string& title, const std::string& detail, const std::string& symbol,
                   bool failed) override {
        toasts.push_back({title, detail, symbol, failed});
    }
    void activateApplication() override { ++activations; }
    dialogs::DialogPort& dialogs() override { return port; }
};

// The tracker world with the selection and the context the tools act on. The catalogues start
// empty: tests set their lists or scan the stand-in's simulators.
struct AgentWorld : panelfixtures::TrackerWorld {
    DeviceHubSelection selection{tracker, simulators, devices};
    RecordingFrontEnd frontEnd;
    AgentContext context{simulators, devices, selection, frontEnd};

    // Reads the stand-in's booted simulators and their apps into the catalogue (a real scan).
    bool scanSimulators() {
        testsupport::ensureApplication();
        auto scan = simulators.refresh();
        return testsupport::spinUntil([&] { return scan.isDone(); });
    }
    // Publishes the stand-in's connected devices as its listing gives them (no poll).
    void listConnectedDevices() {
        devices.devices.set(PhysicalDevices::parseDevices(
            testsupport::standin::check({"devicectl", "list", "devices", "--json-output", "-", "-q"})));
    }
};

} // namespace agentfixtures

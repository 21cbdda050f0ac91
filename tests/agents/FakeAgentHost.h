/*
 * Answers the host's queries straight from public fields that a test fills in, and records the
 * calls that would act on the application. A test sets the fields, runs the code under test
 * against the host, then reads the counters, toasts and commands, which are kept in call order and
 * never reset here.
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/agents/AgentHost.h"
#include "tests/support/ScriptedDialogPort.h"

// An AgentHost whose lists a test sets directly; its questions go to a scripted dialog port.
class FakeAgentHost final : public AgentHost {
public:
    std::vector<AgentSimulator> simulators;
    std::vector<AgentDevice> devices;
    std::vector<AgentApp> appList;
    std::optional<AgentSimulator> panelSimulator;
    std::optional<AgentDevice> panelDevice;
    // Not derived from panelSimulator or panelDevice: a test that wants them to agree sets each
    // one.
    std::optional<std::string> panelUDID;
    dialogs::ScriptedDialogPort port;
    int refreshes = 0;
    int activations = 0;
    struct Toast {
        std::string title, detail, symbol;
        bool failed;
    };
    std::vector<Toast> toasts;
    std::vector<AgentCommand> commands;
    AgentCommandOutcome nextOutcome; // what every command reports

    std::vector<AgentSimulator> bootedSimulators() const override { return simulators; }
    std::vector<AgentDevice> connectedDevices() const override { return devices; }
    std::vector<AgentApp> apps() const override { return appList; }
    std::optional<AgentSimulator> selectedSimulator() const override { return panelSimulator; }
    std::optional<AgentDevice> selectedPhysicalDevice() const override { return panelDevice; }
    std::optional<std::string> selectedUDID() const override { return panelUDID; }
    // Leaves the lists as they are; only the count shows that a refresh ran.
    tasks::Task<void> refreshSimulators() override {
        ++refreshes;
        co_return;
    }
    tasks::Task<AgentCommandOutcome> run(AgentCommand command) override {
        // Recorded before the outcome is returned, so commands reported as failed are listed too.
        commands.push_back(std::move(command));
        co_return nextOutcome;
    }
    void showToast(const std::string& title, const std::string& detail, const std::string& symbol,
                   bool failed) override {
        toasts.push_back({title, detail, symbol, failed});
    }
    void activateApplication() override { ++activations; }
    dialogs::DialogPort& dialogs() override { return port; }
};

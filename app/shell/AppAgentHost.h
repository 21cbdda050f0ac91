#pragma once

#include "app/agents/AgentHost.h"

// The agent tools' view of the application: the catalogue, the connected devices and the side
// panel's choice, and the command layer that runs their commands. Main thread only.
class AppAgentHost final : public AgentHost {
public:
    static AppAgentHost& shared();

    std::vector<AgentSimulator> bootedSimulators() const override;
    std::vector<AgentDevice> connectedDevices() const override;
    std::vector<AgentApp> apps() const override;
    std::optional<AgentSimulator> selectedSimulator() const override;
    std::optional<AgentDevice> selectedPhysicalDevice() const override;
    std::optional<std::string> selectedUDID() const override;
    tasks::Task<void> refreshSimulators() override;
    tasks::Task<AgentCommandOutcome> run(AgentCommand command) override;
    void showToast(const std::string& title, const std::string& detail, const std::string& symbol,
                   bool failed) override;
    void activateApplication() override;
    dialogs::DialogPort& dialogs() override;

    // Runs one command on the calling thread (blocks on child processes).
    static AgentCommandOutcome perform(const AgentCommand& command);
};

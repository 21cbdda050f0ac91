#pragma once

#include "app/agents/AgentContext.h"

// The agent tools' front: the application's toasts, its windows and the dialog port in use.
// Main thread only.
class AppAgentFrontEnd final : public AgentFrontEnd {
public:
    static AppAgentFrontEnd& shared();

    void showToast(const std::string& title, const std::string& detail, const std::string& symbol,
                   bool failed) override;
    void activateApplication() override;
    dialogs::DialogPort& dialogs() override;
};

// The context the application's agent tools act on: the shared device lists and selection and
// the front above.
AgentContext& appAgentContext();

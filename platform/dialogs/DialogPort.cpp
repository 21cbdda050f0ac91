#include "platform/dialogs/DialogPort.h"

#include "platform/dialogs/QtDialogPort.h"

namespace dialogs {

namespace {
DialogPort* replacement = nullptr;
}

DialogPort& DialogPort::shared() {
    static QtDialogPort qt;
    return replacement != nullptr ? *replacement : qt;
}

void DialogPort::setShared(DialogPort* port) { replacement = port; }

AlertResponse ScriptedDialogPort::runAlert(const AlertRequest& request) {
    alerts.push_back(request);
    if (!alertAnswers.empty()) {
        auto answer = alertAnswers.front();
        alertAnswers.pop_front();
        if (answer.values.size() < request.fields.size()) {
            for (std::size_t i = answer.values.size(); i < request.fields.size(); ++i)
                answer.values.push_back(request.fields[i].value);
        }
        return answer;
    }
    AlertResponse cancelled;
    cancelled.button = request.buttons.empty() ? 0 : request.buttons.size() - 1;
    for (const auto& field : request.fields)
        cancelled.values.push_back(field.value);
    return cancelled;
}

std::optional<std::vector<std::filesystem::path>> ScriptedDialogPort::runOpenPanel(const OpenPanelRequest& request) {
    panels.push_back(request);
    if (panelAnswers.empty())
        return std::nullopt;
    auto answer = panelAnswers.front();
    panelAnswers.pop_front();
    return answer;
}

std::optional<std::string> ScriptedDialogPort::runTextPrompt(const TextPromptRequest& request) {
    prompts.push_back(request);
    if (promptAnswers.empty())
        return std::nullopt;
    auto answer = promptAnswers.front();
    promptAnswers.pop_front();
    return answer;
}

} // namespace dialogs

#include "tests/support/ScriptedDialogPort.h"

namespace dialogs {

AlertResponse ScriptedDialogPort::runAlert(const AlertRequest& request) {
    alerts.push_back(request);
    if (alertAnswers.empty())
        return cancelledAlert(request);
    auto answer = alertAnswers.front();
    alertAnswers.pop_front();
    // Fields the script leaves out keep their initial values.
    for (std::size_t i = answer.values.size(); i < request.fields.size(); ++i)
        answer.values.push_back(request.fields[i].value);
    return answer;
}

std::optional<std::vector<std::filesystem::path>>
ScriptedDialogPort::runOpenPanel(const OpenPanelRequest& request) {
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

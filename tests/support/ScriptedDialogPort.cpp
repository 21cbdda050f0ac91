#include "tests/support/ScriptedDialogPort.h"

namespace dialogs {

void ScriptedDialogPort::showing() {
    // A copy: the callback may replace itself.
    if (auto run = whileShown)
        run();
}

AlertResponse ScriptedDialogPort::runAlert(const AlertRequest& request) {
    alerts.push_back(request);
    showing();
    std::vector<std::string> shown = cancelledAlert(request).values;
    if (!alertPicks.empty()) {
        for (const auto& [field, value] : alertPicks.front())
            shown = pickInAlert(request, shown, field, value);
        alertPicks.pop_front();
    }
    if (alertAnswers.empty())
        return AlertResponse{cancelledAlert(request).button, shown};
    auto answer = alertAnswers.front();
    alertAnswers.pop_front();
    // Fields the script leaves out keep what they show.
    for (std::size_t i = answer.values.size(); i < request.fields.size(); ++i)
        answer.values.push_back(shown[i]);
    return answer;
}

std::optional<std::vector<std::filesystem::path>>
ScriptedDialogPort::runOpenPanel(const OpenPanelRequest& request) {
    panels.push_back(request);
    showing();
    if (panelAnswers.empty())
        return std::nullopt;
    auto answer = panelAnswers.front();
    panelAnswers.pop_front();
    return answer;
}

std::optional<std::string> ScriptedDialogPort::runTextPrompt(const TextPromptRequest& request) {
    prompts.push_back(request);
    showing();
    if (promptAnswers.empty())
        return std::nullopt;
    auto answer = promptAnswers.front();
    promptAnswers.pop_front();
    return answer;
}

} // namespace dialogs

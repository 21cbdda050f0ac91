#pragma once

#include <vector>

#include <QWidget>

#include "app/agent_server/AgentsSetup.h"
#include "app/agent_server/MCPServer.h"

class QComboBox;
class QLabel;
class QPushButton;
class QButtonGroup;
class SwitchToggle;

// The view of the "AI Agents" window: allows agents, sets the two confirmation policies, shows
// whether agents are connected and gives the text that adds the server to an agent tool. One
// window for the run, sized to the view and fitting it again whenever its texts change; closing
// only hides it. Main thread only.
class AgentsWindow : public QWidget {
public:
    // Opens the window of the run on the shared server, made on first use.
    static void show();
    // A window (not yet shown) holding a new view on `server`, sized to the view whenever it
    // changes.
    static QWidget* makeWindow(MCPServer& server);

    explicit AgentsWindow(MCPServer& server, QWidget* parent = nullptr);

    AgentsSetup::Client client() const { return client_; }
    void setClient(AgentsSetup::Client client);
    // The copy button's action: puts the shown snippet on the clipboard and allows agents.
    void copySetup();
    // The status line and the toggle from the server's state.
    void refresh();

    QLabel* statusLabel() const { return status_; }
    QLabel* snippetLabel() const { return snippet_; }
    QPushButton* copyButton() const { return copy_; }
    QPushButton* cursorButton() const { return addToCursor_; }
    QComboBox* destructivePicker() const { return destructive_; }
    QComboBox* devicePicker() const { return devices_; }
    SwitchToggle* allowToggle() const { return toggle_; }

private:
    void observe();
    std::string command() const;

    MCPServer& server_;
    AgentsSetup::Client client_ = AgentsSetup::Client::claudeCode;
    SwitchToggle* toggle_;
    QLabel* status_;
    QComboBox* destructive_;
    QComboBox* devices_;
    QButtonGroup* clients_;
    QLabel* hint_;
    QLabel* snippet_;
    QPushButton* addToCursor_;
    QPushButton* copy_;
    std::vector<tasks::Subject::Subscription> subscriptions_;
};

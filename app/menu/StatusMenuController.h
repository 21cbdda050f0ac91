#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/agent_server/MCPServer.h"
#include "app/commands/Permissions.h"
#include "app/commands/PhysicalDevices.h"
#include "app/commands/SimulatorActions.h"
#include "app/commands/SimulatorApps.h"
#include "app/menu/MenuModel.h"
#include "app/network/NetworkModel.h"
#include "app/network/SetupGuide.h"
#include "app/tracking/DeviceHubSelection.h"
#include "platform/tasks/Task.h"

// The models the status menu reads and acts on. The shared instances in the application; tests
// pass their own.
struct MenuServices {
    SimulatorApps& simulatorApps;
    PhysicalDevices& physicalDevices;
    DeviceHubSelection& selection;
    MCPServer& server;
    SimulatorActions& actions;
    Permissions& permissions;
    NetworkModel& network;
    SetupGuide& guide;

    static MenuServices shared();
};

// What the menu asks of the application's windows and its life, so that the builders stay free of
// them (the status item installs the real ones; tests record them).
struct MenuIntents {
    std::function<void()> quit;
    std::function<void()> showAbout;
    std::function<void()> showAgentsWindow;
    std::function<void(std::vector<SimulatorDevice>, std::optional<SimulatorDevice>)> showStatusBarWindow;
    std::function<void(const std::string&)> copyToClipboard;
    // The push and deep-link windows of a simulator app, and the push window of a device.
    std::function<void(const SimulatorApp&)> showDeepLinkWindow;
    std::function<void(const SimulatorApp&)> showPushWindow;
    std::function<void(const PhysicalDevice&)> showDevicePushWindow;
    // The storage cleaner's window, on the archives of one app or on its overview.
    std::function<void(std::optional<SimulatorApp>)> showStorageCleaner;
    // Shows a folder in the file manager; opens an address with the system's opener.
    std::function<void(const std::filesystem::path&)> revealFolder;
    std::function<void(const std::string&)> openURL;
    // Brings the followed host application forward.
    std::function<void()> openHost;
};

// Builds the status menu as a model, afresh on every opening, from the current state of the
// models; submenus of apps and simulators are filled when first opened. Holds no state between
// openings except the slow-animation states it learned. Main thread only.
class StatusMenuController {
public:
    StatusMenuController(MenuServices services, MenuIntents intents);
    ~StatusMenuController();
    StatusMenuController(const StatusMenuController&) = delete;
    StatusMenuController& operator=(const StatusMenuController&) = delete;

    // The live controller, or null; the side panel reaches the menu's dialogs through it.
    static StatusMenuController* current();

    // The menu of the last build.
    const std::shared_ptr<Menu>& menu() const { return menu_; }
    // Empties the menu and the lazy fillers and builds the top level again.
    void rebuildMenu();
    // The "Stop Recording" item of the last build while its recording runs: its subtitle is set
    // to the running time now (the open menu's one-second refresh); false when there is none.
    bool refreshRecordingItem();
    bool hasStopRecordingItem() const { return stopRecordingIndex_.has_value(); }

    // The app list: the catalogue's apps, then those only the network model's choices know.
    std::vector<SimulatorApp> menuApps() const;

    void fillSimulatorsMenu(Menu& menu);
    void fillConnectedMenu(Menu& menu, const std::vector<PhysicalDevice>& devices);
    void appMenu(Menu& menu, const SimulatorApp& app, bool enabled);
    void simulatorMenu(Menu& menu, const SimulatorDevice& simulator,
                       const std::vector<SimulatorDevice>& devices);
    void connectedDeviceMenu(Menu& menu, const PhysicalDevice& device);
    void deviceHubMenu(Menu& menu);
    void agentsMenu(Menu& menu);
    void fillPermissionsMenu(Menu& menu, const SimulatorApp& app);
    void addRunItems(Menu& menu, const SimulatorApp& app);
    void fillNetworkMenu(Menu& menu, const SimulatorApp& app);
    void fillKeychainMenu(Menu& menu, const SimulatorApp& app);
    MenuItem profileItem(const netplan::NetworkProfile& profile, const netplan::NetworkProfile& current,
                         const SimulatorApp& app);
    void cleanUpMenu(Menu& menu, const std::optional<SimulatorApp>& app);
    void addNetworkStatusItems(Menu& menu);
    void fillBlockedHostsMenu(Menu& menu);
    void addHostRuleItems(Menu& menu, const std::string& host, bool isEnabled);

    // Actions.
    void toggleSidePanel();
    void showInSidePanel(const SimulatorApp& app);
    void toggleAgents();
    void copyClaudeCodeCommand(const std::string& path);
    void checkForUpdates();
    void addBlockedHost();
    void openSetupGuide();
    // The runner of one command over a list of simulators (one toast at the end).
    static tasks::Task<> run(std::string successTitle, std::vector<SimulatorDevice> devices,
                             std::function<bool(const std::string&)> operation);
    tasks::Task<> toggleSlowAnimations(SimulatorDevice simulator);
    // Generates the sample photos, video and contacts and adds them to the simulator; one toast.
    static tasks::Task<> addSampleMedia(SimulatorDevice simulator);

    std::map<std::string, bool> slowAnimations;
    // The lazily filled submenus' fillers, kept until the next rebuild.
    std::vector<std::shared_ptr<LazySubmenuFiller>> lazyFillers;

private:
    MenuItem appItem(const SimulatorApp& app);
    std::weak_ptr<StatusMenuController*> weakSelf() const { return self_; }

    MenuServices services_;
    MenuIntents intents_;
    std::shared_ptr<Menu> menu_;
    std::optional<std::size_t> stopRecordingIndex_;
    // The device App Data submenus of the last build, shown anew whenever a snapshot listing's
    // read brings a change; dropped at the next build.
    std::vector<tasks::Subject::Subscription> listingWatches_;
    std::shared_ptr<StatusMenuController*> self_;
};

#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QUrl>

#include "app/commands/PhysicalDevices.h"
#include "app/commands/SimulatorApps.h"
#include "platform/tasks/Task.h"

class DeviceHubSelection;

// What happens to files and links dropped on the side panel: each URL is classified, the target
// is the connected device the panel shows, else the simulator it shows, and the actions start in
// a fixed order (push payloads, links, media, certificates, app bundles, archives) whatever the
// drag order. Items that cannot be used are reported; when other items of the same drop were
// used, that notice comes 2.5 s later so that it follows the actions' own toasts.
//
// Main thread only. Every action reports its outcome by toast; child processes run in background
// work. The selection and the app list must outlive the tasks an action starts.
namespace PanelDrop {

enum class Kind { push, certificate, media, app, ipa, link, unsupported };

// "cer", "crt", "der", "pem".
const std::set<std::string>& certificateExtensions();

// Looks at the URL alone; never opens the file. File types are judged by their extension through
// the MIME database: images, movies and vCards are media.
Kind kind(const QUrl& url);
// Each kind present, with its URLs in drop order.
std::map<Kind, std::vector<QUrl>> group(const std::vector<QUrl>& urls);

// The names the toasts use: the local path (no trailing slash), the last path component, and
// that without its extension; the link's text as sent.
std::filesystem::path filePath(const QUrl& url);
std::string fullFileName(const QUrl& url);
std::string fileName(const QUrl& url);
std::string absoluteText(const QUrl& url);

// The entry point for a non-empty drop. Returns before the actions end; `apps` is the catalogue
// the push and install actions look up and refresh.
void handle(const std::vector<QUrl>& urls, DeviceHubSelection& panel, SimulatorApps& apps);

// A failure toast with the symbol "tray.and.arrow.down" after 2.5 s on the shared clock.
tasks::Task<> toastLater(std::string title, std::string detail);

// The actions. Each returns once its synchronous part is done; the returned task ends after its
// last toast (tests await it; the drop itself does not).
tasks::Task<> perform(std::string title, std::string symbol, std::function<bool()> work);
// Reads and checks the payload file on the main thread, then sends it to the app it names under
// "Simulator Target Bundle", else the app the panel shows.
tasks::Task<> sendPush(QUrl url, DeviceHubSelection& panel, SimulatorApps& apps, SimulatorDevice simulator);
// The panel's app gets the link as its deep link when it is installed on `simulator`; otherwise
// the simulator opens it.
tasks::Task<> openLink(QUrl url, DeviceHubSelection& panel, SimulatorDevice simulator);
// "simctl openurl"; blocks, background only.
bool openURL(const QUrl& url, const SimulatorDevice& simulator);
// The string under "Simulator Target Bundle" of a JSON object, else nothing.
std::optional<std::string> targetBundle(const std::string& bytes);
// One warning alert for all certificates; true when "Trust" ended it.
bool confirmTrust(const std::vector<QUrl>& certificates, const SimulatorDevice& simulator);
tasks::Task<> installApp(QUrl url, SimulatorDevice simulator, SimulatorApps& apps);
tasks::Task<> installIPA(QUrl url, SimulatorDevice simulator, SimulatorApps& apps);
tasks::Task<> installOnDevice(QUrl url, PhysicalDevice device);
tasks::Task<> openLinkOnDevice(QUrl url, PhysicalDevice device);

} // namespace PanelDrop

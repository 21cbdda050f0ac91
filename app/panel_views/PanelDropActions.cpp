// The actions a drop starts on a simulator or a connected device. Each reports its outcome by
// toast and never throws to its caller; child processes run in background work.
#include <fstream>
#include <iterator>

#include <QFileInfo>
#include <QStringDecoder>

#include <nlohmann/json.hpp>

#include "app/commands/DeviceTools.h"
#include "app/commands/IPA.h"
#include "app/commands/PhysicalDeviceTools.h"
#include "app/commands/ProcessRunner.h"
#include "app/commands/SimulatorActions.h"
#include "app/commands/Toast.h"
#include "app/panel_views/PanelDrop.h"
#include "app/tracking/DeviceHubSelection.h"
#include "platform/dialogs/DialogPort.h"
#include "platform/system/PropertyList.h"
#include "platform/system/ToolPaths.h"
#include "platform/tasks/MainThread.h"

namespace PanelDrop {

namespace {

// A file that yields nothing here ends in the same toast as one that is not UTF-8.
std::optional<std::string> readFile(const std::filesystem::path& path) {
    return platform::readFile(path, platform::maxManifestFileSize);
}

bool isUTF8(const std::string& bytes) {
    // Stateless makes a sequence cut off at the end an error, instead of keeping it for a next
    // call: bytes ending in a lone 0xC3 are refused.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder works lazily: converting its result to a QString is what runs it. Without this
    // unused variable hasError() would have nothing to report.
    const QString ignored = decoder.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    return !decoder.hasError();
}

// An app lists one install per simulator it is on, so the same app can match one udid and not
// another. The result is a copy, independent of the list.
std::optional<SimulatorInstall> installOn(const SimulatorApp& app, const std::string& udid) {
    for (const auto& install : app.installs)
        if (install.udid == udid)
            return install;
    return std::nullopt;
}

} // namespace

// The title is worded as a success and appears only when `work` returns true; a failure shows a
// general text with the same symbol. The parameters are by value because the coroutine goes on
// after its caller has returned.
tasks::Task<> perform(std::string title, std::string symbol, std::function<bool()> work) {
    const bool ok = co_await tasks::background(std::move(work));
    if (ok)
        showToast(title, std::nullopt, symbol, false);
    else
        showToast("Couldn’t do that on the simulator", std::nullopt, symbol, true);
}

std::optional<std::string> targetBundle(const std::string& bytes) {
    // The last argument turns exceptions off, so broken JSON comes back as a discarded value and
    // ends as "no target" instead of a throw.
    const auto json = nlohmann::json::parse(bytes, nullptr, false);
    if (json.is_discarded() || !json.is_object() || json.empty())
        return std::nullopt;
    const auto found = json.find("Simulator Target Bundle");
    if (found == json.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

// Each check ends the task with its own toast, in the order readable, valid, target installed, so
// the first problem is the one reported. Nothing is sent until all have passed.
tasks::Task<> sendPush(QUrl url, DeviceHubSelection& panel, SimulatorApps& apps, SimulatorDevice simulator) {
    const std::string name = fullFileName(url);
    const auto bytes = readFile(filePath(url));
    if (!bytes || !isUTF8(*bytes)) {
        showToast("Couldn’t read “" + name + "”", std::nullopt, "bell.slash", true);
        co_return;
    }
    // The result is the description of a problem, so a value here means the payload was refused;
    // it becomes the detail of the toast.
    if (const auto problem = SimulatorActions::validatePayload(*bytes)) {
        showToast("“" + name + "” isn’t a valid payload", *problem, "bell.slash", true);
        co_return;
    }
    // The file's own target wins. The app shown in the panel is used only when the file names
    // none, not when the named app turns out to be missing.
    std::optional<std::string> bundle = targetBundle(*bytes);
    if (!bundle)
        if (const auto shown = panel.selectedApp())
            bundle = shown->id;
    std::optional<SimulatorApp> app;
    std::optional<SimulatorInstall> install;
    if (bundle) {
        for (const auto& candidate : apps.apps.get())
            if (candidate.id == *bundle) {
                // Copied, so that nothing used by the awaited run below points into the app list,
                // which an install from the same drop may refresh meanwhile.
                app = candidate;
                install = installOn(candidate, simulator.udid);
                break;
            }
    }
    // Covers three cases: no target at all ("The app isn’t installed on …"), a target the list
    // does not know, and a known app that is not on this simulator. The last two name the bundle
    // identifier.
    if (!app || !install) {
        showToast(bundle.value_or("The app") + " isn’t installed on " + simulator.name, std::nullopt,
                  "bell.slash", true);
        co_return;
    }
    // The payload goes out with the bytes as read; the file name without its extension serves as
    // its label.
    co_await SimulatorActions::shared().run(SimulatorActions::Kind::push(fileName(url), *bytes), *app,
                                            *install);
}

// Needs both a selected app and an install of it on this simulator; if either is missing, the
// system-wide route below is taken.
tasks::Task<> openLink(QUrl url, DeviceHubSelection& panel, SimulatorDevice simulator) {
    if (const auto app = panel.selectedApp())
        if (const auto install = installOn(*app, simulator.udid)) {
            co_await SimulatorActions::shared().run(SimulatorActions::Kind::deepLink(absoluteText(url)), *app,
                                                    *install);
            // Without this return the link would be opened a second time through simctl.
            co_return;
        }
    co_await perform("Opened " + absoluteText(url), "link",
                     [url, simulator] { return openURL(url, simulator); });
}

// Success means that runProcess returned a value; the output itself is not looked at.
bool openURL(const QUrl& url, const SimulatorDevice& simulator) {
    return runProcess(platform::toolPath(platform::Tool::xcrun),
                      {"simctl", "openurl", simulator.udid, absoluteText(url)})
        .has_value();
}

bool confirmTrust(const std::vector<QUrl>& certificates, const SimulatorDevice& simulator) {
    std::string names;
    // Builds a list such as “a”, “b”. The explicit std::string is needed because two character
    // pointers cannot be added.
    for (const auto& url : certificates)
        names += (names.empty() ? "" : ", ") + std::string("“") + fileName(url) + "”";
    dialogs::AlertRequest request;
    request.style = dialogs::AlertRequest::Style::warning;
    request.message = "Trust " + names + " on " + simulator.name + "?";
    request.informativeText =
        "The simulator trusts everything signed by " +
        std::string(certificates.size() == 1 ? "this certificate" : "these certificates") +
        ", for every app. Only add certificates you know, like your proxy’s (Proxyman, "
        "Charles, mitmproxy).";
    request.buttons = {"Trust", "Cancel"};
    // The index refers to the button list above, so "Trust" must stay first there. Any other
    // result counts as a refusal.
    return dialogs::DialogPort::shared().runAlert(request).button == 0;
}

// Installs, launches, refreshes the list and only then reports success, so the closing toast comes
// after the list has been refreshed. Blocking steps run in the background, with copies of the path
// and the udid; toasts are shown between them.
tasks::Task<> installApp(QUrl url, SimulatorDevice simulator, SimulatorApps& apps) {
    const std::string name = fileName(url);
    showToast("Installing " + name + "…", std::nullopt, "square.and.arrow.down", false);
    const auto bundle = filePath(url);
    const std::string udid = simulator.udid;
    const bool installed =
        co_await tasks::background([bundle, udid] { return DeviceTools::install(bundle, udid); });
    if (!installed) {
        showToast("Couldn’t install " + name, "Is it built for the simulator?", "square.and.arrow.down",
                  true);
        co_return;
    }
    // The identifier needed for the launch is read from the bundle. Without one the launch is
    // skipped, and the launch result is not used either: the app still counts as installed.
    const auto bundleID = co_await tasks::background([bundle] { return IPA::appInfo(bundle).bundleID; });
    if (bundleID)
        co_await tasks::background([id = *bundleID, udid] { return DeviceTools::launch(id, udid); });
    co_await apps.refresh();
    showToast("Installed " + name, "on " + simulator.name, "checkmark.circle", false);
}

tasks::Task<> installIPA(QUrl url, SimulatorDevice simulator, SimulatorApps& apps) {
    const std::string name = fileName(url);
    showToast("Installing " + name + "…", std::nullopt, "square.and.arrow.down", false);
    const auto archive = filePath(url);
    const std::string udid = simulator.udid;
    // An absent result is turned into a failure that carries the dropped file's name, so every
    // case below has a name to show.
    const IPA::Outcome outcome = co_await tasks::background([archive, udid, name] {
        return IPA::installOnSimulator(archive, udid).value_or(IPA::Outcome::failed(name));
    });
    switch (outcome.kind) {
    case IPA::Outcome::Case::installed:
        // Same ending as installApp, except that the identifier comes with the outcome and the
        // bundle need not be read again.
        if (outcome.bundleID)
            co_await tasks::background(
                [id = *outcome.bundleID, udid] { return DeviceTools::launch(id, udid); });
        co_await apps.refresh();
        showToast("Installed " + outcome.name, "on " + simulator.name, "checkmark.circle", false);
        break;
    // Kept apart from a failure because the archive itself may be fine: the advice is to use
    // another target, not to check the file.
    case IPA::Outcome::Case::notForSimulator:
        showToast(outcome.name + " is built for iPhone, not the simulator",
                  "Drop it on a connected device instead, or build it for the simulator.",
                  "square.and.arrow.down", true);
        break;
    case IPA::Outcome::Case::failed:
        showToast("Couldn’t install " + outcome.name, "Is it a valid .ipa?", "square.and.arrow.down", true);
        break;
    }
}

tasks::Task<> installOnDevice(QUrl url, PhysicalDevice device) {
    const std::string name = fileName(url);
    showToast("Installing " + name + " on " + device.name + "…", std::nullopt, "square.and.arrow.down",
              false);
    const auto path = filePath(url);
    const std::string id = device.id;
    // Works for a bundle dropped as "My.app/" because filePath has removed the slash; otherwise
    // the suffix would be empty and the folder would be handled as an archive.
    const bool isBundle = QFileInfo(QString::fromStdString(path.string())).suffix().toLower() == "app";
    const IPA::Outcome outcome = co_await tasks::background([path, id, name, isBundle] {
        if (isBundle) {
            // Read before the install so that success and failure both show the app's own name. No
            // identifier is passed on, since nothing is launched on a device.
            const auto info = IPA::appInfo(path);
            return PhysicalDeviceTools::install(path, id) ? IPA::Outcome::installed(info.name, std::nullopt)
                                                          : IPA::Outcome::failed(info.name);
        }
        return IPA::installOnDevice(path, id).value_or(IPA::Outcome::failed(name));
    });
    // Any other outcome shares one failure text here, including the one installIPA treats
    // separately.
    if (outcome.kind == IPA::Outcome::Case::installed)
        showToast("Installed " + outcome.name, "on " + device.name, "checkmark.circle", false);
    else
        showToast("Couldn’t install " + outcome.name + " on " + device.name,
                  "Is it signed for this device (development or ad hoc) and is the device unlocked?",
                  "square.and.arrow.down", true);
}

// On success the toast shows the encoded link as its detail; on failure a hint about the device
// takes that place.
tasks::Task<> openLinkOnDevice(QUrl url, PhysicalDevice device) {
    const std::string text = absoluteText(url);
    const std::string id = device.id;
    const bool opened =
        co_await tasks::background([text, id] { return PhysicalDeviceTools::openURL(text, id); });
    if (opened)
        showToast("Opened on " + device.name, text, "link", false);
    else
        showToast("Didn’t work on " + device.name, "Is it unlocked and connected?", "link", true);
}

} // namespace PanelDrop

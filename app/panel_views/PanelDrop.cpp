/*
 * Sorts the URLs of one drop into kinds and starts the matching action for each, on either a
 * physical device or a simulator. Classification uses only the URL and its last path component, so
 * it needs no disk access. The dispatch keeps no state between drops: it groups the URLs, reports
 * what it cannot use, then starts tasks without awaiting them. Those tasks outlive the call, so
 * they get their URLs and device by value, while the selection and the app list go by reference.
 */
#include "app/panel_views/PanelDrop.h"

#include <algorithm>

#include <QFileInfo>
#include <QMimeDatabase>

#include "app/commands/DeviceTools.h"
#include "app/commands/Toast.h"
#include "app/tracking/DeviceHubSelection.h"

namespace PanelDrop {

namespace {

constexpr const char* dropSymbol = "tray.and.arrow.down";

// A bundle is a folder, and its URL may end in a slash. QFileInfo finds no file name after a
// trailing slash, so "/tmp/My.app/" would have no extension and count as unsupported; here it
// becomes "/tmp/My.app". The length check keeps the root "/" from becoming empty.
QString localPath(const QUrl& url) {
    QString path = url.toLocalFile();
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

// The type or one of its ancestors. Aliases do not count: PDF has the alias "image/pdf".
bool conforms(const QMimeType& type, const std::function<bool(const QString&)>& test) {
    // The ancestors do not include the type itself, so its own name is tested separately.
    const auto ancestors = type.allAncestors();
    return test(type.name()) || std::any_of(ancestors.begin(), ancestors.end(), test);
}

Kind mediaKind(const QString& fileName) {
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    // An extension the database does not know yields the default type, application/octet-stream,
    // which says nothing about the content and so is refused.
    if (!type.isValid() || type.isDefault())
        return Kind::unsupported;
    // Both vCard names are listed because conforms ignores aliases: whichever of them the database
    // uses as the main name has to match here.
    if (conforms(type, [](const QString& name) { return name.startsWith("image/"); }) ||
        conforms(type, [](const QString& name) { return name.startsWith("video/"); }) ||
        conforms(type, [](const QString& name) { return name == "text/vcard" || name == "text/x-vcard"; }))
        return Kind::media;
    return Kind::unsupported;
}

// The result keeps the drop order; the order of `kinds` has no effect.
std::vector<QUrl> ofKinds(const std::vector<QUrl>& urls, std::initializer_list<Kind> kinds) {
    std::vector<QUrl> result;
    for (const auto& url : urls)
        if (std::find(kinds.begin(), kinds.end(), kind(url)) != kinds.end())
            result.push_back(url);
    return result;
}

// A device takes only apps, archives and links. With an archive, a link and a photo, handled is 2
// of 3, so the notice about the photo is delayed behind the toasts of the two actions; with the
// photo alone it is 0 and the notice shows at once.
void handleOnDevice(const std::vector<QUrl>& urls, const PhysicalDevice& device) {
    const auto links = ofKinds(urls, {Kind::link});
    const auto installs = ofKinds(urls, {Kind::app, Kind::ipa});
    for (const auto& url : installs)
        installOnDevice(url, device);
    for (const auto& url : links)
        openLinkOnDevice(url, device);
    const std::size_t handled = installs.size() + links.size();
    if (handled >= urls.size())
        return;
    const std::string detail = "Other files need a simulator; " + device.name + " is a physical device.";
    if (handled == 0)
        showToast("Drop apps or links on " + device.name, detail, dropSymbol, true);
    else
        toastLater("Skipped the other files", detail);
}

} // namespace

std::filesystem::path filePath(const QUrl& url) {
    return localPath(url).toStdString();
}

// A link without a last path component has no file name, so its whole text stands in and a toast
// never shows an empty name.
std::string fullFileName(const QUrl& url) {
    if (url.isLocalFile())
        return QFileInfo(localPath(url)).fileName().toStdString();
    const QString name = url.fileName();
    return (name.isEmpty() ? url.toString() : name).toStdString();
}

std::string fileName(const QUrl& url) {
    const QString full = QString::fromStdString(fullFileName(url));
    // Only the last extension goes: "a.tar.gz" becomes "a.tar". A dot at position 0 is part of the
    // name, so ".pem" stays whole, as does a name without a dot (-1).
    const int dot = full.lastIndexOf('.');
    return (dot > 0 ? full.left(dot) : full).toStdString();
}

std::string absoluteText(const QUrl& url) {
    return url.toString(QUrl::FullyEncoded).toStdString();
}

// Lower case only; kind() lowers the extension before it looks here.
const std::set<std::string>& certificateExtensions() {
    static const std::set<std::string> extensions = {"cer", "crt", "der", "pem"};
    return extensions;
}

Kind kind(const QUrl& url) {
    if (url.isLocalFile()) {
        // The last component is taken first, so a dot in a parent folder's name cannot pass for an
        // extension. "Photo.JPG" gives "jpg".
        const QString fileName = QFileInfo(localPath(url)).fileName();
        const std::string extension = QFileInfo(fileName).suffix().toLower().toStdString();
        if (extension == "apns")
            return Kind::push;
        if (certificateExtensions().count(extension))
            return Kind::certificate;
        if (extension == "app")
            return Kind::app;
        if (extension == "ipa")
            return Kind::ipa;
        if (extension.empty())
            return Kind::unsupported;
        return mediaKind(fileName);
    }
    const QString scheme = url.scheme().toLower();
    // Whatever has another scheme counts as a link, so an app's own scheme passes as well as web
    // addresses.
    if (scheme.isEmpty() || scheme == "file" || scheme == "javascript" || scheme == "data")
        return Kind::unsupported;
    return Kind::link;
}

// A kind without URLs has no entry, which handle() relies on when it counts the groups.
std::map<Kind, std::vector<QUrl>> group(const std::vector<QUrl>& urls) {
    std::map<Kind, std::vector<QUrl>> groups;
    for (const auto& url : urls)
        groups[kind(url)].push_back(url);
    return groups;
}

void handle(const std::vector<QUrl>& urls, DeviceHubSelection& panel, SimulatorApps& apps) {
    if (const auto device = panel.selectedPhysicalDevice()) {
        handleOnDevice(urls, *device);
        return;
    }
    const auto simulator = panel.selectedSimulator();
    if (!simulator) {
        showToast("No simulator running", "Start a simulator to drop files on it.", dropSymbol, true);
        return;
    }
    auto groups = group(urls);
    if (const auto unsupported = groups.find(Kind::unsupported); unsupported != groups.end()) {
        const auto& items = unsupported->second;
        const std::string title = items.size() == 1
                                      ? "Can’t use “" + fullFileName(items.front()) + "”"
                                      : "Can’t use " + std::to_string(items.size()) + " of the files";
        const std::string detail =
            "Drop push payloads, certificates, photos, videos, apps (.app or .ipa), or links.";
        // Unsupported is the only group, so no action will start and no other toast has to come
        // first.
        if (groups.size() == 1) {
            showToast(title, detail, dropSymbol, true);
            return;
        }
        toastLater(title, detail);
    }
    // Looks up without inserting. The shared empty vector lets a missing kind be returned by
    // reference too; the other references point into `groups` and hold only during this call.
    const auto each = [&](Kind which) -> const std::vector<QUrl>& {
        static const std::vector<QUrl> none;
        const auto found = groups.find(which);
        return found == groups.end() ? none : found->second;
    };
    for (const auto& url : each(Kind::push))
        sendPush(url, panel, apps, *simulator);
    for (const auto& url : each(Kind::link))
        openLink(url, panel, *simulator);
    // All media go in one command with one toast, unlike the other kinds, which start a task per
    // URL. The work runs after this function may have returned, so the lambda copies the paths and
    // the udid.
    if (const auto& media = each(Kind::media); !media.empty()) {
        std::vector<std::filesystem::path> files;
        for (const auto& url : media)
            files.push_back(filePath(url));
        const std::string title = "Added " + std::to_string(media.size()) + " item" +
                                  (media.size() == 1 ? "" : "s") + " to " + simulator->name;
        perform(title, "photo.stack",
                [files, udid = simulator->udid] { return DeviceTools::addMedia(files, udid); });
    }
    if (const auto& certificates = each(Kind::certificate); !certificates.empty()) {
        // The answer is needed before going on, so the installs below start only once the alert is
        // closed. Declining skips the certificates alone.
        if (confirmTrust(certificates, *simulator)) {
            for (const auto& url : certificates) {
                const std::filesystem::path file = filePath(url);
                perform("Trusted “" + fileName(url) + "”", "checkmark.seal", [file, udid = simulator->udid] {
                    return DeviceTools::addRootCertificate(file, udid);
                });
            }
        }
    }
    for (const auto& url : each(Kind::app))
        installApp(url, *simulator, apps);
    for (const auto& url : each(Kind::ipa))
        installIPA(url, *simulator, apps);
}

// The texts are taken by value because the caller's strings are gone by the time the wait ends.
tasks::Task<> toastLater(std::string title, std::string detail) {
    // Shown also when the wait is cut short: the notice is never lost.
    try {
        co_await tasks::sleep(std::chrono::milliseconds(2500));
    } catch (const tasks::Cancelled&) {
    }
    showToast(title, detail, dropSymbol, true);
}

} // namespace PanelDrop

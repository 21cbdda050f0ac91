// Verbs only the stand-in has: they play the user plugging in, unplugging, locking and unlocking
// a physical device, since none exists here.
//
//   devicectl standin attach --name <name> [--identifier <uuid>] [--udid <udid>]
//       [--product-type iPhone17,1] [--model <marketing name>] [--platform iOS|iPadOS]
//       [--os-version 18.2] [--capabilities <feature,feature,...>] [--locked]
//       [--app <bundle id>,<name>,<version>,<build>[,hidden]]...
//     prints the device identifier; attaching a known identifier reconnects and updates it.
//   devicectl standin detach|lock|unlock|remove --device <id, udid or name>

#include <iostream>
#include <sstream>

#include "platform/system/Home.h"
#include "platform/xcrun/tool/DeviceTool.h"

namespace xcrun {

namespace {

// Cuts the text at commas and drops empty pieces, so "a,,b," gives {"a", "b"} and an empty text
// gives an empty list. Order and duplicates are kept.
std::vector<std::string> splitCommas(const std::string& text) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream stream(text);
    while (std::getline(stream, part, ','))
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

// Reads one --app value by position, so empty fields in the middle are kept here, unlike in
// splitCommas. Only the bundle identifier is required: "com.x,,2.0" gives the name "com.x",
// version "2.0" and build "1".
DeviceAppRecord parseApp(const std::string& text) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream stream(text);
    while (std::getline(stream, field, ','))
        fields.push_back(field);
    if (fields.empty() || fields[0].empty())
        throw Failure("An app needs at least a bundle identifier: " + text, 64);
    DeviceAppRecord app;
    app.bundleIdentifier = fields[0];
    app.name = fields.size() > 1 && !fields[1].empty() ? fields[1] : fields[0];
    // The defaults stand in for missing fields only. "com.x,App,,7" has an empty third field and
    // keeps an empty version, while "com.x,App" gets "1.0".
    app.version = fields.size() > 2 ? fields[2] : "1.0";
    app.bundleVersion = fields.size() > 3 ? fields[3] : "1";
    app.hidden = fields.size() > 4 && fields[4] == "hidden";
    // The folder part is a fresh UUID on each call, so naming the same app again gives it a
    // different url.
    app.url = "file:///private/var/containers/Bundle/Application/" + platform::makeUUID() + "/" + app.name +
              ".app/";
    return app;
}

// Strips the dashes from a UUID and keeps the first 16 of its 32 hex digits, which makes a
// 25-character value with the prefix.
std::string makeHardwareUDID() {
    const auto uuid = platform::makeUUID(); // 8-4-4-4-12
    std::string hex;
    for (char c : uuid)
        if (c != '-')
            hex += c;
    return "00008140-" + hex.substr(0, 16);
}

int attach(const Arguments& rest) {
    // Options listed here take a value. --locked is not among them and is read as a plain flag
    // further down.
    const auto options = parseOptions(rest, {"--name", "--identifier", "--udid", "--product-type", "--model",
                                             "--platform", "--os-version", "--capabilities", "--app"});
    ConnectedDevices store;
    auto devices = store.load();
    ConnectedDevice* device = nullptr;
    // Only --identifier can select a known device. Without it a new record is added, even when
    // --name or --udid equals that of a stored one.
    if (auto identifier = options.value("--identifier"))
        device = ConnectedDevices::find(devices, *identifier);
    if (device == nullptr) {
        const auto name = options.value("--name");
        if (!name)
            throw Failure("Usage: devicectl standin attach --name <name> ...", 64);
        ConnectedDevice fresh;
        // An identifier that was given but not found becomes the new record's own, so a caller can
        // choose it on the first attach and reuse it later.
        fresh.identifier = options.value("--identifier").value_or(platform::makeUUID());
        fresh.udid = options.value("--udid").value_or(makeHardwareUDID());
        fresh.name = *name;
        fresh.productType = "iPhone17,1";
        fresh.capabilities = defaultCapabilities();
        devices.push_back(fresh);
        // The pointer is taken after push_back, which may move the elements, and refers to the
        // stored copy rather than to `fresh`, so the edits below reach save.
        device = &devices.back();
    }
    // From here on new and known devices take the same path, and an option left out mostly keeps
    // the stored value. --udid is not applied to a known device.
    if (auto name = options.value("--name"))
        device->name = *name;
    if (auto type = options.value("--product-type"))
        device->productType = *type;
    // --model wins. Otherwise the name is derived again when none is stored or --product-type was
    // given, and kept in the remaining case. This has to follow the productType assignment above,
    // or the name would come from the old type.
    device->marketingName =
        options.value("--model").value_or(device->marketingName.empty() || options.value("--product-type")
                                              ? marketingNameForProductType(device->productType)
                                              : device->marketingName);
    // Worked out anew on each attach: "iPad14,1" gives iPadOS and "iPhone17,1" gives iOS. A
    // --platform from an earlier attach does not last unless it is repeated.
    device->platform =
        options.value("--platform").value_or(device->productType.rfind("iPad", 0) == 0 ? "iPadOS" : "iOS");
    if (auto version = options.value("--os-version"))
        device->osVersion = *version;
    // Replaces the whole list instead of adding to it.
    if (auto capabilities = options.value("--capabilities"))
        device->capabilities = splitCommas(*capabilities);
    for (const auto& text : options.all("--app")) {
        auto app = parseApp(text);
        // Removing the old entry first keeps one record per bundle identifier, so the last --app
        // for an identifier wins. Apps that are not named stay as they were.
        std::erase_if(device->apps,
                      [&](const DeviceAppRecord& a) { return a.bundleIdentifier == app.bundleIdentifier; });
        device->apps.push_back(app);
    }
    device->connected = true;
    // Set from the flag each time, so attaching a locked device again without --locked unlocks it.
    device->locked = options.has("--locked");
    const std::string identifier = device->identifier;
    store.save(devices);
    std::cout << identifier << '\n';
    return 0;
}

// Changes one device through `change`; a device that is not known fails.
int changeDevice(const Arguments& rest,
                 const std::function<void(std::vector<ConnectedDevice>&, ConnectedDevice&)>& change) {
    const auto options = parseOptions(rest, {"--device"});
    const auto key = options.value("--device");
    if (!key)
        throw Failure("Missing expected argument '--device <device>'", 64);
    ConnectedDevices store;
    auto devices = store.load();
    auto* device = ConnectedDevices::find(devices, *key);
    if (device == nullptr)
        throw Failure("The specified device was not found: " + *key, 1);
    // `change` may erase the device from the vector, so the pointer must not be used after this
    // call; only the vector is saved. A missing option or unknown device throws earlier and leaves
    // the store unwritten.
    change(devices, *device);
    store.save(devices);
    return 0;
}

// The record stays in the store with its apps and settings, which is what lets a later attach by
// identifier bring it back.
int detach(const Arguments& rest) {
    return changeDevice(rest, [](auto&, ConnectedDevice& device) { device.connected = false; });
}

int lock(const Arguments& rest) {
    return changeDevice(rest, [](auto&, ConnectedDevice& device) { device.locked = true; });
}

int unlock(const Arguments& rest) {
    return changeDevice(rest, [](auto&, ConnectedDevice& device) { device.locked = false; });
}

int forget(const Arguments& rest) {
    return changeDevice(rest, [](std::vector<ConnectedDevice>& devices, ConnectedDevice& device) {
        // Copied because `device` refers into the vector being erased from: erase_if moves later
        // elements forward, so the reference could change its value in the middle of the
        // comparison.
        const std::string identifier = device.identifier;
        std::erase_if(devices, [&](const ConnectedDevice& d) { return d.identifier == identifier; });
    });
}

const VerbGroup verbs{
    {{"devicectl", "standin", "attach"}, attach, "devicectl standin attach --name <name> [options]"},
    {{"devicectl", "standin", "detach"}, detach, "devicectl standin detach --device <device>"},
    {{"devicectl", "standin", "lock"}, lock, "devicectl standin lock --device <device>"},
    {{"devicectl", "standin", "unlock"}, unlock, "devicectl standin unlock --device <device>"},
    {{"devicectl", "standin", "remove"}, forget, "devicectl standin remove --device <device>"},
};

} // namespace

} // namespace xcrun

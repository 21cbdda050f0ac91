#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QImage>

#include "tests/support/StandIn.h"
#include "tests/support/TestSupport.h"

namespace si = testsupport::standin;

namespace {

// For calls that must succeed. It takes the words by value because it appends the options that
// send JSON to standard output; the parse throws if anything but one JSON value is printed there.
nlohmann::json deviceCommand(std::vector<std::string> arguments) {
    arguments.insert(arguments.end(), {"--json-output", "-", "-q"});
    return nlohmann::json::parse(si::check(arguments));
}

// Keeps the order in which the tool reports the features, as the phone's list is compared as a
// whole.
std::vector<std::string> features(const nlohmann::json& details) {
    std::vector<std::string> found;
    for (const auto& capability : details["result"]["capabilities"])
        found.push_back(capability["featureIdentifier"]);
    return found;
}

} // namespace

TEST(Devicectl, ListsAttachedDevicesWithTheirPropertiesAndApps) {
    testsupport::TemporaryHome home;
    // An --app value is identifier, name, version and build, with an optional "hidden" at the end.
    // The listing below must give the same parts back, such as version 2.0 and build 118 for
    // Notes.
    const auto phone = si::attachDevice(
        "Ana's iPhone",
        {"--product-type", "iPhone17,1", "--capabilities",
         "com.apple.coredevice.feature.listapps,com.apple.coredevice.feature.screenrecording", "--app",
         "com.example.notes,Notes,2.0,118", "--app", "com.apple.Preferences,Settings,18.2,1,hidden"});
    // Given no --capabilities, so it shows the set a device has by default.
    const auto pad = si::attachDevice("Studio iPad", {"--product-type", "iPad16,3"});

    const auto list = deviceCommand({"devicectl", "list", "devices"});
    EXPECT_EQ(list["info"]["outcome"], "success");
    const auto& devices = list["result"]["devices"];
    // Stops the test on a wrong count, since the rows below are read by position, the phone first.
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0]["identifier"], phone);
    EXPECT_EQ(devices[0]["deviceProperties"]["name"], "Ana's iPhone");
    EXPECT_EQ(devices[0]["hardwareProperties"]["reality"], "physical");
    EXPECT_EQ(devices[0]["hardwareProperties"]["platform"], "iOS");
    // Only the product type was given when attaching; the marketing name is looked up from it, as
    // is the platform, where iPad16,3 becomes iPadOS.
    EXPECT_EQ(devices[0]["hardwareProperties"]["marketingName"], "iPhone 16 Pro");
    EXPECT_EQ(devices[0]["hardwareProperties"]["productType"], "iPhone17,1");
    EXPECT_EQ(devices[0]["connectionProperties"]["tunnelState"], "connected");
    EXPECT_EQ(devices[1]["hardwareProperties"]["platform"], "iPadOS");

    EXPECT_EQ(features(deviceCommand({"devicectl", "device", "info", "details", "--device", phone})),
              (std::vector<std::string>{"com.apple.coredevice.feature.listapps",
                                        "com.apple.coredevice.feature.screenrecording"}));
    const auto padFeatures =
        features(deviceCommand({"devicectl", "device", "info", "details", "--device", pad}));
    // Looks for one feature and does not compare the whole list, so the default set can grow
    // without breaking the test.
    EXPECT_NE(
        std::find(padFeatures.begin(), padFeatures.end(), "com.apple.coredevice.feature.simulateStatusBar"),
        padFeatures.end());

    const auto apps = deviceCommand({"devicectl", "device", "info", "apps", "--device", phone,
                                     "--require-container-access"})["result"]["apps"];
    // The hidden app is counted too: it is listed and marked, not left out.
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps[0]["bundleIdentifier"], "com.example.notes");
    EXPECT_EQ(apps[0]["name"], "Notes");
    EXPECT_EQ(apps[0]["version"], "2.0");
    EXPECT_EQ(apps[0]["bundleVersion"], "118");
    EXPECT_EQ(apps[0]["hidden"], false);
    // A find from the end that may only match at position 0 is a prefix test, so the rest of the
    // URL is left open.
    EXPECT_EQ(
        apps[0]["url"].get<std::string>().rfind("file:///private/var/containers/Bundle/Application/", 0), 0u);
    EXPECT_EQ(apps[1]["hidden"], true);

    // A device without the feature refuses the listing.
    const auto bare = si::attachDevice("Old iPhone", {"--capabilities", ""});
    // Uses run and not check because the call has to fail, and the message has to name the feature
    // the device lacks.
    const auto refused = si::run({"devicectl", "device", "info", "apps", "--device", bare, "-q"});
    EXPECT_NE(refused.exitStatus, 0);
    EXPECT_NE(refused.err.find("com.apple.coredevice.feature.listapps"), std::string::npos);
}

TEST(Devicectl, LockedDetachedAndUnknownDevicesFail) {
    testsupport::TemporaryHome home;
    const auto phone = si::attachDevice("Ana's iPhone", {"--app", "com.example.notes"});
    // The same two calls are repeated as the device is locked, unlocked, detached, attached again
    // and removed, so only its state can change the answer.
    const std::vector<std::string> apps{"devicectl", "device",        "info", "apps", "--device",
                                        phone,       "--json-output", "-",    "-q"};
    const std::vector<std::string> details{"devicectl", "device",        "info", "details", "--device",
                                           phone,       "--json-output", "-",    "-q"};

    si::check({"devicectl", "standin", "lock", "--device", phone});
    auto result = si::run(apps);
    EXPECT_NE(result.exitStatus, 0);
    EXPECT_NE(result.err.find("locked"), std::string::npos);
    // A refused call still prints a whole JSON document, so a caller can parse the output without
    // looking at the exit status first.
    EXPECT_EQ(nlohmann::json::parse(result.out)["info"]["outcome"], "failed");
    EXPECT_EQ(si::run(details).exitStatus, 0); // details need no unlocked device

    si::check({"devicectl", "standin", "unlock", "--device", "Ana's iPhone"}); // by name
    EXPECT_EQ(si::run(apps).exitStatus, 0);

    si::check({"devicectl", "standin", "detach", "--device", phone});
    const auto list = deviceCommand({"devicectl", "list", "devices"});
    ASSERT_EQ(list["result"]["devices"].size(), 1u); // a paired device stays listed
    EXPECT_EQ(list["result"]["devices"][0]["connectionProperties"]["tunnelState"], "disconnected");
    // Being detached stops both calls, whereas the lock above stopped only the app listing.
    for (const auto& call : {apps, details}) {
        result = si::run(call);
        EXPECT_NE(result.exitStatus, 0);
        EXPECT_FALSE(result.err.empty());
    }

    // Plugging it in again brings it back under the same identifier.
    EXPECT_EQ(si::attachDevice("Ana's iPhone", {"--identifier", phone}), phone);
    EXPECT_EQ(si::run(apps).exitStatus, 0);

    // Removing goes further than detaching: the device leaves the list, and asking for it by
    // identifier fails as not found.
    si::check({"devicectl", "standin", "remove", "--device", phone});
    result = si::run(details);
    EXPECT_NE(result.exitStatus, 0);
    EXPECT_NE(result.err.find("not found"), std::string::npos);
    EXPECT_TRUE(deviceCommand({"devicectl", "list", "devices"})["result"]["devices"].empty());
}

TEST(Devicectl, ScreenshotHasTheModelsScreenSize) {
    testsupport::TemporaryHome home;
    const struct {
        const char* productType;
        QSize size;
    } cases[] = {{"iPhone17,1", {1206, 2622}}, {"iPhone14,6", {750, 1334}}, {"Unknown9,9", {1170, 2532}}};
    for (const auto& [productType, size] : cases) {
        const auto device =
            si::attachDevice(std::string("Phone ") + productType, {"--product-type", productType});
        const auto file = home.path() / (std::string(productType) + ".png");
        deviceCommand({"devicectl", "device", "capture", "screenshot", "--device", device, "--destination",
                       file.string()});
        const QImage shot(QString::fromStdString(file.string()));
        // An image that is missing or cannot be decoded loads as a null QImage of size 0 x 0, so
        // this also fails when no file was written.
        EXPECT_EQ(shot.size(), size) << productType;
        // The middle pixel shows that the picture is filled with the expected colour and is not
        // merely the right size.
        EXPECT_EQ(shot.pixelColor(size.width() / 2, size.height() / 2), QColor(0x1C1C1E)) << productType;
    }
}

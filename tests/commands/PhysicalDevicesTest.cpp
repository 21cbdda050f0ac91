#include <gtest/gtest.h>

#include "app/commands/PhysicalDevices.h"

namespace {

nlohmann::json deviceObject(const std::string& id, const std::string& platform = "iOS",
                            const std::string& tunnel = "connected",
                            const std::string& reality = "physical") {
    return {{"identifier", id},
            {"deviceProperties", {{"name", "Phone " + id}}},
            {"hardwareProperties",
             {{"reality", reality},
              {"platform", platform},
              {"marketingName", "iPhone 16"},
              {"productType", "iPhone17,3"}}},
            {"connectionProperties", {{"tunnelState", tunnel}}}};
}

std::string listing(const nlohmann::json& devices) {
    return nlohmann::json{{"result", {{"devices", devices}}}}.dump();
}

} // namespace

TEST(PhysicalDevices, ParseDevicesKeepsConnectedPhysicalPhonesAndPads) {
    auto noName = deviceObject("E");
    noName["deviceProperties"].erase("name");
    auto noProperties = deviceObject("F");
    noProperties.erase("deviceProperties");
    auto bare = deviceObject("G");
    bare["hardwareProperties"].erase("marketingName");
    bare["hardwareProperties"].erase("productType");
    auto noPlatform = deviceObject("H");
    noPlatform["hardwareProperties"].erase("platform");
    auto numericID = deviceObject("I");
    numericID["identifier"] = 7;

    const auto devices = PhysicalDevices::parseDevices(
        listing({deviceObject("A"), deviceObject("W", "watchOS"), deviceObject("P", "iOS", "disconnected"),
                 deviceObject("V", "iOS", "connected", "virtual"), deviceObject("B", "iPadOS"), noName,
                 noProperties, bare, noPlatform, numericID, deviceObject("C", "ios")}));

    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0], (PhysicalDevice{"A", "Phone A", "iPhone 16", "iPhone17,3", {}}));
    EXPECT_EQ(devices[1].id, "B");
    EXPECT_EQ(devices[2], (PhysicalDevice{"G", "Phone G", std::nullopt, std::nullopt, {}}));
}

TEST(PhysicalDevices, UnexpectedListingsGiveNoDevices) {
    for (const std::string& output :
         std::vector<std::string>{"", "not json", "[]", R"({"result": []})", R"({"result": {"devices": {}}})",
                                  listing({deviceObject("A"), 3}), R"({"devices": [])"})
        EXPECT_TRUE(PhysicalDevices::parseDevices(output).empty()) << output;
}

TEST(PhysicalDevices, ParseCapabilities) {
    const auto output =
        nlohmann::json{
            {"result",
             {{"capabilities",
               {{{"featureIdentifier", "com.apple.coredevice.feature.simulateStatusBar"}, {"name", "x"}},
                {{"name", "no identifier"}},
                {{"featureIdentifier", 5}},
                {{"featureIdentifier", "com.apple.coredevice.feature.screenrecording"}}}}}}}
            .dump();
    EXPECT_EQ(PhysicalDevices::parseCapabilities(output),
              (std::set<std::string>{"com.apple.coredevice.feature.simulateStatusBar",
                                     "com.apple.coredevice.feature.screenrecording"}));
    EXPECT_TRUE(PhysicalDevices::parseCapabilities(R"({"result": {"capabilities": [1]}})").empty());
    EXPECT_TRUE(PhysicalDevices::parseCapabilities("{").empty());
}

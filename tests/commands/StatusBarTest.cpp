// The status-bar value: time normalisation, the override's arguments and the list parser.
#include <gtest/gtest.h>

#include "app/commands/DeviceTools.h"

using DeviceTools::StatusBar;

TEST(StatusBar, NormalizedTime) {
    struct Case {
        const char* time;
        // nullopt means the text is refused. Blank text is not refused: it gives the default 9:41.
        std::optional<std::string> expected;
    };
    // Clock times keep their digits, so 7:05 gains no leading zero, and surrounding spaces and
    // tabs are dropped while a newline is refused. Full dates need a zone and come out in UTC with
    // milliseconds: 09:41 at +02:00 becomes 07:41Z, and 00:30 on 1 January at +01:00 falls in the
    // previous year. An impossible date such as 30 February is refused, not rolled over.
    const std::vector<Case> cases = {
        {"9:41", "9:41"},
        {"  9:41", "9:41"},
        {"\t14:30 ", "14:30"},
        {"", "9:41"},
        {"   ", "9:41"},
        {"7:05", "7:05"},
        {"09:41", "09:41"},
        {"23:59", "23:59"},
        {"24:00", std::nullopt},
        {"7:5", std::nullopt},
        {"9.41", std::nullopt},
        {"9:41\n", std::nullopt},
        {"x9:41", std::nullopt},
        {"2026-10-09T09:41:00Z", "2026-10-09T09:41:00.000Z"},
        {"2026-10-09T09:41:00.500+02:00", "2026-10-09T07:41:00.500Z"},
        {"2026-10-09T09:41:00+02:00", "2026-10-09T07:41:00.000Z"},
        {"2026-01-01T00:30:00+01:00", "2025-12-31T23:30:00.000Z"},
        {"2024-02-29T12:00:00-05:30", "2024-02-29T17:30:00.000Z"},
        {"2026-10-09", std::nullopt},
        {"2026-10-09T09:41:00", std::nullopt}, // no time zone
        {"2026-02-30T09:41:00Z", std::nullopt},
        {"2026-10-09T25:41:00Z", std::nullopt},
    };
    for (const auto& c : cases) {
        StatusBar bar;
        bar.time = c.time;
        EXPECT_EQ(bar.normalizedTime(), c.expected) << '"' << c.time << '"';
    }
}

TEST(StatusBar, DefaultOverrideArgumentsAreTheCleanStatusBar) {
    // The comparison covers the order of the options as well. An empty operator name is still
    // passed as an empty argument, so each option keeps its value.
    const std::vector<std::string> expected = {
        "--time",         "9:41", "--dataNetwork",  "wifi",    "--wifiMode",     "active",
        "--wifiBars",     "3",    "--cellularMode", "active",  "--cellularBars", "4",
        "--operatorName", "",     "--batteryState", "charged", "--batteryLevel", "100"};
    EXPECT_EQ(StatusBar{}.overrideArguments(), expected);
}

TEST(StatusBar, ArgumentsClampButTheValueKeepsWhatWasSet) {
    StatusBar bar;
    bar.time = "24:00";
    bar.network = StatusBar::Network::hide;
    bar.wifiBars = 7;
    bar.cellularBars = -2;
    bar.batteryLevel = 150;
    bar.operatorName = "Carrier; $(x)";
    bar.battery = StatusBar::Battery::discharging;
    // A time that cannot be normalised falls back to 9:41. Bars of 7 and -2 become 3 and 0, and a
    // level of 150 becomes 100. The Wi-Fi options stay even when the network is hidden, and the
    // operator name passes through unchanged, shell characters included.
    const std::vector<std::string> expected = {"--time",         "9:41",
                                               "--dataNetwork",  "hide",
                                               "--wifiMode",     "active",
                                               "--wifiBars",     "3",
                                               "--cellularMode", "active",
                                               "--cellularBars", "0",
                                               "--operatorName", "Carrier; $(x)",
                                               "--batteryState", "discharging",
                                               "--batteryLevel", "100"};
    EXPECT_EQ(bar.overrideArguments(), expected);
    // Clamping happens in the arguments only; the field still holds 7.
    EXPECT_EQ(bar.wifiBars, 7);
    EXPECT_NE(bar, StatusBar{});
}

TEST(StatusBar, RawValuesRoundTripAndOnlyExactTextsParse) {
    for (const auto network : StatusBar::allNetworks)
        EXPECT_EQ(StatusBar::networkFromRawValue(StatusBar::rawValue(network)), network);
    for (const auto battery : StatusBar::allBatteries)
        EXPECT_EQ(StatusBar::batteryFromRawValue(StatusBar::rawValue(battery)), battery);
    // Pins one literal text, because the round trips above would still pass if both directions
    // changed together. Case and trailing spaces count.
    EXPECT_EQ(StatusBar::networkFromRawValue("5g+"), StatusBar::Network::fiveGPlus);
    EXPECT_EQ(StatusBar::networkFromRawValue("5G"), std::nullopt);
    EXPECT_EQ(StatusBar::networkFromRawValue("wifi "), std::nullopt);
    EXPECT_EQ(StatusBar::batteryFromRawValue("Charged"), std::nullopt);
}

TEST(StatusBar, ListParserSeesOverridesBeyondTheHeading) {
    EXPECT_FALSE(DeviceTools::parseStatusBarList(""));
    EXPECT_FALSE(
        DeviceTools::parseStatusBarList("Current Status Bar Overrides:\n=============================\n"));
    // Blank lines, the heading and a rule of equals signs do not count as overrides, whatever the
    // padding or the rule's length.
    EXPECT_FALSE(DeviceTools::parseStatusBarList("  Current Status Bar Overrides:  \n \t\n  ====  \n\n"));
    EXPECT_TRUE(DeviceTools::parseStatusBarList(
        "Current Status Bar Overrides:\n=============================\nTime: 9:41\n"));
    // The heading is not required: one line of other text is enough.
    EXPECT_TRUE(DeviceTools::parseStatusBarList("DataNetworkType: 1"));
}

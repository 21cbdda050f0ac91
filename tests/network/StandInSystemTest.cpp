// The stand-in system's SOCKS port: a stable default kept in its state, which the environment
// variable still overrides.

#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/netsetup/StandInState.h"
#include "platform/system/Environment.h"
#include "tests/support/TestSupport.h"

using nlohmann::json;

TEST(StandInSystem, TheTunnelsSocksPortIsTheStoredOneUnlessTheEnvironmentNamesOne) {
    testsupport::TemporaryHome home;
    struct Row {
        const char* name;
        std::optional<int> stored; // written to the state first
        const char* variable;      // null: unset
        int expected;
    };
    const Row rows[] = {
        {"a fresh state has the stable default", std::nullopt, nullptr, 10800},
        {"the stored port", 12345, nullptr, 12345},
        {"0 in the state means any free port", 0, nullptr, 0},
        {"the variable wins", 12345, "40000", 40000},
        {"the variable asks for any free port", 12345, "0", 0},
        {"an unreadable variable is ignored", 12345, "port", 12345},
        {"an empty variable is ignored", 12345, "", 12345},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        netsetup::standin::update([&](json& state) {
            if (row.stored)
                state["socksPort"] = *row.stored;
            else
                state.erase("socksPort");
        });
        std::optional<testsupport::ScopedVariable> variable;
        platform::setEnvironmentValue("TDW_NETEXT_SOCKS_PORT", std::nullopt);
        if (row.variable)
            variable.emplace("TDW_NETEXT_SOCKS_PORT", row.variable);
        EXPECT_EQ(netsetup::standin::socksPort(netsetup::standin::read()), row.expected);
    }
    // Back to what every test program runs with.
    platform::setEnvironmentValue("TDW_NETEXT_SOCKS_PORT", "0");
    // An out-of-range stored port reads as the default.
    netsetup::standin::update([](json& state) { state["socksPort"] = 70000; });
    EXPECT_EQ(netsetup::standin::read()["socksPort"], 10800);
}

#include <gtest/gtest.h>

#include "app/commands/PhysicalDeviceTools.h"

using PhysicalDeviceTools::splitArguments;
using PhysicalDeviceTools::StatusBarPreset;

TEST(PhysicalDeviceTools, SplitArguments) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"quotes group and drop", R"(a "b c" 'd"e' f)", {"a", "b c", "d\"e", "f"}},
        {"empty", "", {}},
        {"white space only", " \t\n \r\n", {}},
        {"empty quotes give nothing", R"("")", {}},
        {"option joined to quoted value", R"(-name="John Smith" x)", {"-name=John Smith", "x"}},
        {"unclosed quote runs to the end", R"(a "b c  d)", {"a", "b c  d"}},
        {"backslash escapes nothing", R"(a\"b c" d)", {"a\\b c", "d"}},
        {"line breaks separate", "a\nb\tc", {"a", "b", "c"}},
        {"unicode white space separates", "a\u00a0b\u2003c", {"a", "b", "c"}},
        {"combining marks stay with their letter", "e\u0301 x", {"e\u0301", "x"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(splitArguments(c.text), c.expected) << c.name;
}

TEST(PhysicalDeviceTools, PresetRawValues) {
    const std::vector<std::string> words = {"screenshot", "low-battery", "no-service", "charging"};
    for (std::size_t i = 0; i < words.size(); ++i) {
        EXPECT_EQ(PhysicalDeviceTools::rawValue(PhysicalDeviceTools::allStatusBarPresets[i]), words[i]);
        EXPECT_EQ(PhysicalDeviceTools::statusBarPresetFromRawValue(words[i]),
                  PhysicalDeviceTools::allStatusBarPresets[i]);
    }
    for (const auto* other : {"Screenshot", "chargings", "low_battery", ""})
        EXPECT_EQ(PhysicalDeviceTools::statusBarPresetFromRawValue(other), std::nullopt) << other;
}

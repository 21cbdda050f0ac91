#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/system/Defaults.h"
#include "platform/system/PropertyList.h"
#include "tests/support/TestSupport.h"

using platform::Defaults;
using platform::PlistValue;

TEST(Defaults, KeepsTypesApartAndLivesUnderPreferences) {
    testsupport::TemporaryHome home;
    Defaults defaults;
    EXPECT_EQ(defaults.file(), home.path() / "Library/Preferences/com.corvantel.RezororeruZaz.plist");

    ASSERT_TRUE(defaults.set("flag", true));
    ASSERT_TRUE(defaults.set("count", std::int64_t{42}));
    ASSERT_TRUE(defaults.set("ratio", 0.5));
    ASSERT_TRUE(defaults.set("name", "Tidewright"));
    ASSERT_TRUE(defaults.set("blob", platform::Data{1, 2, 3}));
    ASSERT_TRUE(defaults.set("list", PlistValue::Array{"a", "b"}));
    ASSERT_TRUE(defaults.set("dict", PlistValue::Dictionary{{"k", true}}));

    // A second store reads the same file back with every type intact.
    Defaults reader;
    EXPECT_EQ(reader.boolValue("flag"), true);
    EXPECT_EQ(reader.integerValue("count"), 42);
    EXPECT_EQ(reader.doubleValue("ratio"), 0.5);
    EXPECT_EQ(reader.doubleValue("count"), 42.0);
    EXPECT_EQ(reader.stringValue("name"), "Tidewright");
    EXPECT_EQ(reader.dataValue("blob"), (platform::Data{1, 2, 3}));
    EXPECT_EQ(reader.arrayValue("list")->size(), 2u);
    EXPECT_EQ(reader.dictionaryValue("dict")->at("k"), PlistValue(true));

    // A read of another type answers nothing.
    EXPECT_FALSE(reader.boolValue("name"));
    EXPECT_FALSE(reader.stringValue("flag"));
    EXPECT_FALSE(reader.integerValue("ratio"));
    EXPECT_FALSE(reader.boolValue("missing"));

    ASSERT_TRUE(reader.remove("name"));
    EXPECT_FALSE(defaults.stringValue("name"));
}

TEST(Defaults, PicksUpAFileWrittenByAnotherProcess) {
    testsupport::TemporaryHome home;
    Defaults defaults;
    EXPECT_FALSE(defaults.boolValue("mcp.enabled"));
    ASSERT_TRUE(platform::writePlistFileAtomically(
        defaults.file(), PlistValue(PlistValue::Dictionary{{"mcp.enabled", true}})));
    EXPECT_EQ(defaults.boolValue("mcp.enabled"), true);
}

TEST(Defaults, SurvivesACrashMidWrite) {
    testsupport::TemporaryHome home;
    Defaults defaults;
    ASSERT_TRUE(defaults.set("stable", "kept"));

    for (int round = 0; round < 5; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Defaults writer;
            std::string big(200000, 'x');
            for (int i = 0;; ++i)
                writer.set("big", big + std::to_string(i));
        }
        usleep(20000 + round * 7000);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);

        // Whatever moment the writer died at, the file is a whole property list.
        auto plist = platform::readPlistFile(defaults.file());
        ASSERT_TRUE(plist.has_value()) << "round " << round;
        Defaults reader;
        EXPECT_EQ(reader.stringValue("stable"), "kept");
    }
}

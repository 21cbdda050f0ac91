#include <gtest/gtest.h>

#include "app/commands/ProcessRunner.h"
#include "app/commands/SimulatorKeychain.h"
#include "platform/system/Home.h"
#include "platform/xcrun/state/DeviceSet.h"
#include "platform/xcrun/state/SimulatorStores.h"
#include "tests/support/StandIn.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
namespace si = testsupport::standin;

namespace {

struct KeychainFixture : ::testing::Test {
    testsupport::TemporaryHome home;
    std::string udid;
    fs::path database;

    void SetUp() override {
        // The simulator has to exist before its database is looked up by UDID. `home` is a member,
        // so it is in place before SetUp runs.
        udid = si::bootedSimulator("iPhone 16");
        database = xcrun::keychainDatabase(xcrun::DeviceSet().require(udid));
    }
    std::string sql(const std::string& statement) {
        return runProcess("/usr/bin/sqlite3", {database.string(), statement}).value();
    }
    // Puts one item in each table for every group, with `count` copies in genp.
    void add(const std::vector<std::string>& groups) {
        std::string statement;
        for (const auto& group : groups) {
            const auto literal = xcrun::sqlLiteral(group);
            statement += "INSERT INTO genp (agrp, acct) VALUES (" + literal + ", 'a');";
            statement += "INSERT INTO inet (agrp, srvr) VALUES (" + literal + ", 'example.com');";
            statement += "INSERT INTO keys (agrp, labl) VALUES (" + literal + ", 'k');";
        }
        sql(statement);
    }
    // Lists genp only. The inner query sorts by bytes, so capitals come before lower case, and
    // sqlite3 ends the row with a newline.
    std::string remaining() {
        return sql("SELECT group_concat(agrp, ',') FROM (SELECT agrp FROM genp ORDER BY agrp);");
    }
};

} // namespace

TEST_F(KeychainFixture, CountsAndDeletesOnlyTheAppsOwnItems) {
    // Near misses for com.example.app: a "group." prefix, a lower-case prefix, one of nine
    // characters instead of ten, and a longer name after the identifier.
    const std::vector<std::string> others{"group.com.example.app",     "abcde12345.com.example.app",
                                          "ABCDE1234.com.example.app", "ABCDE12345.com.example.app.widget",
                                          "com.example.other",         "x' OR '1'='1"};
    add({"com.example.app", "ABCDE12345.com.example.app"});
    add(others);
    sql("INSERT INTO cert (agrp, subj) VALUES ('com.example.app', 's');");
    // Two matching groups with one row each in genp, inet and keys give 2 x 3 = 6; the cert row
    // makes 7.
    EXPECT_EQ(DeviceTools::keychainItemCount("com.example.app", udid), 7);
    EXPECT_EQ(DeviceTools::keychainItemCount("com.example.none", udid), 0);

    si::clearCalls();
    EXPECT_TRUE(DeviceTools::clearKeychain("com.example.app", udid));
    EXPECT_EQ(DeviceTools::keychainItemCount("com.example.app", udid), 0);
    EXPECT_EQ(remaining(),
              "ABCDE1234.com.example.app,ABCDE12345.com.example.app.widget,abcde12345.com.example.app,"
              "com.example.other,group.com.example.app,x' OR '1'='1\n");
    const auto calls = si::calls();
    // The item count taken after the deletion logs nothing, so the two entries are the app's
    // termination and then the restart of securityd.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0]["argv"], (nlohmann::json{"simctl", "terminate", udid, "com.example.app"}));
    EXPECT_EQ(calls[1]["argv"], (nlohmann::json{"simctl", "spawn", udid, "launchctl", "kickstart", "-k",
                                                "user/foreground/com.apple.securityd"}));

    // An identifier built to widen the condition matches only itself, quote and all.
    EXPECT_EQ(DeviceTools::keychainItemCount("x' OR '1'='1", udid), 3);
    EXPECT_TRUE(DeviceTools::clearKeychain("x' OR '1'='1", udid));
    EXPECT_EQ(remaining(),
              "ABCDE1234.com.example.app,ABCDE12345.com.example.app.widget,abcde12345.com.example.app,"
              "com.example.other,group.com.example.app\n");
}

TEST_F(KeychainFixture, ProtectedIdentifiersMissingDatabasesAndFailures) {
    add({"apple", "com.apple.mobilesafari"});
    si::clearCalls();
    for (const std::string protectedID :
         {"com.apple.mobilesafari", "apple", "  ", "", "ichat", "lockdown-identities"}) {
        // Blank identifiers are protected too. The count is 0 rather than nullopt, but clearing
        // reports false and leaves the rows.
        EXPECT_TRUE(DeviceTools::isProtectedKeychainGroup(protectedID)) << protectedID;
        EXPECT_EQ(DeviceTools::keychainItemCount(protectedID, udid), 0) << protectedID;
        EXPECT_FALSE(DeviceTools::clearKeychain(protectedID, udid)) << protectedID;
    }
    EXPECT_FALSE(DeviceTools::isProtectedKeychainGroup(" apple"));
    EXPECT_TRUE(si::calls().empty());
    EXPECT_EQ(remaining(), "apple,com.apple.mobilesafari\n");

    // A UDID that names no simulator folder is refused before anything runs.
    for (const std::string& bad : std::vector<std::string>{"../x", "../" + udid, platform::makeUUID()}) {
        // The second value ends in a real UDID and the third is a well-formed new one; both still
        // give nullopt, not 0.
        EXPECT_EQ(DeviceTools::keychainDatabase(bad), std::nullopt) << bad;
        EXPECT_EQ(DeviceTools::keychainItemCount("com.example.app", bad), std::nullopt) << bad;
        EXPECT_FALSE(DeviceTools::clearKeychain("com.example.app", bad)) << bad;
    }
    EXPECT_TRUE(si::calls().empty());

    // A schema without one of the tables fails both, and the deletion commits nothing.
    add({"com.example.app"});
    // Dropped only after add(), which inserts into keys as well.
    sql("DROP TABLE keys;");
    EXPECT_EQ(DeviceTools::keychainItemCount("com.example.app", udid), std::nullopt);
    EXPECT_FALSE(DeviceTools::clearKeychain("com.example.app", udid));
    EXPECT_EQ(sql("SELECT count(*) FROM genp WHERE agrp = 'com.example.app';"), "1\n");

    // No database: nothing to count or delete, and the app is not terminated.
    fs::remove(database);
    si::clearCalls();
    // A known simulator without a database counts 0 and clears successfully, unlike an unknown
    // UDID.
    EXPECT_EQ(DeviceTools::keychainItemCount("com.example.app", udid), 0);
    EXPECT_TRUE(DeviceTools::clearKeychain("com.example.app", udid));
    EXPECT_TRUE(si::calls().empty());
}

#include <gtest/gtest.h>

#include "platform/system/PropertyList.h"

using platform::PlistValue;

TEST(OpenStepPlist, ReadsToolOutputShapes) {
    const std::string text = R"({
    "com.example.app" =     {
        ApplicationType = User;
        CFBundleDisplayName = "My \"App\"";
        CFBundleName = Demo;
        GroupContainers =         {
            "group.example.shared" = "file:///tmp/Group/";
        };
        Path = "/tmp/Bundle/Demo.app";
        Tags = ( one, "two words", );
        Token = <0a0B ff00>;
        Escapes = "tab\there\nline\\ \U00e9";
    };
    // a comment
    "com.apple.Maps" = { ApplicationType = System; };
})";
    auto plist = platform::parseOpenStepPlist(text);
    ASSERT_TRUE(plist);
    const auto* app = plist->find("com.example.app");
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(*app->find("ApplicationType")->string(), "User");
    EXPECT_EQ(*app->find("CFBundleDisplayName")->string(), "My \"App\"");
    EXPECT_EQ(*app->find("Path")->string(), "/tmp/Bundle/Demo.app");
    EXPECT_EQ(*app->find("GroupContainers")->find("group.example.shared")->string(), "file:///tmp/Group/");
    ASSERT_EQ(app->find("Tags")->array()->size(), 2u);
    EXPECT_EQ(*app->find("Tags")->array()->at(1).string(), "two words");
    EXPECT_EQ(*app->find("Token")->get<platform::Data>(), (platform::Data{0x0a, 0x0b, 0xff, 0x00}));
    EXPECT_EQ(*app->find("Escapes")->string(), "tab\there\nline\\ \xc3\xa9");
    EXPECT_EQ(*plist->find("com.apple.Maps")->find("ApplicationType")->string(), "System");
}

TEST(OpenStepPlist, RefusesBrokenText) {
    for (const char* text :
         {"{ a = b }", "{ a = ; }", "( a, b", "\"open", "<0g>", "{ a = b; } trailing", "<abc>", ""}) {
        EXPECT_FALSE(platform::parseOpenStepPlist(text)) << text;
    }
}

TEST(OpenStepPlist, RoundTripsWhatTheStandInPrints) {
    PlistValue value(PlistValue::Dictionary{
        {"com.example.app",
         PlistValue::Dictionary{{"Path", "/a b/c.app"}, {"ApplicationType", "User"}, {"Empty", ""}}},
        {"data", platform::Data{1, 2, 254}},
        {"list", PlistValue::Array{"x", "y z"}},
    });
    auto parsed = platform::parseOpenStepPlist(platform::serializeOpenStepPlist(value));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, value);
}

TEST(PropertyList, XmlAndBinaryRoundTrip) {
    PlistValue value(PlistValue::Dictionary{{"b", true}, {"i", std::int64_t{7}}, {"s", "text"}, {"d", 1.5}});
    for (auto format : {platform::PlistFormat::xml, platform::PlistFormat::binary}) {
        auto parsed = platform::parseAnyPlist(platform::serializePlist(value, format));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(*parsed, value);
    }
}

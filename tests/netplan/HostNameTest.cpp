/*
 * Checks normalizedHost and canonicalIPv4, each against a table of input text and expected result.
 * Input that holds no usable host or address is expected to give no value, not an empty string.
 * The rows depend on nothing but their own text, so a new case can go anywhere in a table.
 */
#include "netplan/HostName.h"

#include <gtest/gtest.h>

using netplan::normalizedHost;

TEST(HostNameTest, NormalizesHostsAndAddresses) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> rows{
        {"  Cdn.Shop.TEST \n", "cdn.shop.test"},
        {"wss://cdn.shop.test:8443/feed?x=1#top", "cdn.shop.test"},
        {"cdn.shop.test/feed", "cdn.shop.test"},
        {"*.shop.test", "shop.test"},
        {".shop.test.", "shop.test"},
        {"*.*.shop.test", std::nullopt},
        {"shop.test:", "shop.test"},
        {":8080", std::nullopt},
        {"localhost", std::nullopt},
        {"123", std::nullopt},
        {"my_host.test", std::nullopt},
        {"shop .test", std::nullopt},
        {"1e3.test", "1e3.test"},
        {"192.0.2.10", "192.0.2.10"},
        {"192.0.2.10:80", "192.0.2.10"},
        {"192.0.002.010", "192.0.002.010"},
        {"192.0.2.256", std::nullopt},
        {"192.0.2", std::nullopt},
        {"192..2.10", std::nullopt},
        {"192.0.2.10.5", std::nullopt},
        {"[2001:DB8::0001]:443", "2001:db8::1"},
        {"2001:db8:0:0:0:0:0:1", "2001:db8::1"},
        {"::1", "::1"},
        {"::ffff:192.0.2.10", "::ffff:192.0.2.10"},
        {"fe80::1%en0", std::nullopt},
        {"a:b:c", std::nullopt},
        {"[shop.test]", "shop.test"},
        {"wss://", std::nullopt},
        {"...", std::nullopt},
        {"caf\xc3\xa9.test", std::nullopt},
        // White space of every kind is trimmed at both ends, but never inside a host.
        {"\xc2\xa0shop.test\xc2\xa0", "shop.test"},                     // no-break space
        {"\xe3\x80\x80\xe2\x80\x83shop.test\xe2\x80\xa8", "shop.test"}, // ideographic, em, line sep.
        {"\xe2\x80\xafShop.test\xc2\x85\r\n", "shop.test"},             // narrow no-break, NEL
        {"shop\xc2\xa0.test", std::nullopt},
        {"shop.test\xc2", std::nullopt}, // a cut sequence is not white space
    };
    for (const auto& [text, expected] : rows) {
        auto result = normalizedHost(text);
        EXPECT_EQ(result, expected) << text;
        if (result) {
            // Normalizing a result again must change nothing: "*.shop.test" gives "shop.test", and
            // that gives itself.
            EXPECT_EQ(normalizedHost(*result), result) << "again: " << *result;
        }
    }
}

// Parts are read as decimal, so 010 becomes 10 and not octal 8. The final dot that normalizedHost
// drops from ".shop.test." makes a quad unreadable here.
TEST(HostNameTest, CanonicalIPv4ReadsDottedQuadsOnly) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> rows{
        {"192.0.002.010", "192.0.2.10"}, {"0.0.0.0", "0.0.0.0"},    {"255.255.255.255", "255.255.255.255"},
        {"192.0.2.256", std::nullopt},   {"192.0.2", std::nullopt}, {"192..2.10", std::nullopt},
        {"1.2.3.4.", std::nullopt},      {"1.2.3.a", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [text, expected] : rows)
        EXPECT_EQ(netplan::canonicalIPv4(text), expected) << text;
}

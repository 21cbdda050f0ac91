// Snapshot dates in the abbreviated date style and shortened time style of each locale, for one
// fixed moment in a fixed time zone.
#include <gtest/gtest.h>

#include "platform/locale/LocaleDates.h"

namespace {

using namespace std::chrono;

TEST(LocaleDates, AbbreviatedDateTimeFollowsTheLocale) {
    // 17 December 2026, 09:30:45 UTC: the seconds never show.
    const auto moment = sys_days{year{2026} / 12 / 17} + 9h + 30min + 45s;
    const struct Case {
        const char* language;
        const char* timeZone;
        const char* text;
    } cases[] = {
        {"en-US", "UTC", "Dec 17, 2026, 9:30\u202FAM"},
        {"en-US", "America/New_York", "Dec 17, 2026, 4:30\u202FAM"},
        {"en-GB", "UTC", "17 Dec 2026, 09:30"},
        {"de-DE", "UTC", "17.12.2026, 09:30"},
        {"de-DE", "Europe/Berlin", "17.12.2026, 10:30"},
        {"fr-FR", "UTC", "17 déc. 2026, 09:30"},
        {"ja-JP", "UTC", "2026/12/17 9:30"},
        {"en-US-u-va-posix", "UTC", "Dec 17, 2026, 9:30\u202FAM"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::abbreviatedDateTime(moment, c.language, c.timeZone), c.text)
            << c.language << " in " << c.timeZone;
}

} // namespace

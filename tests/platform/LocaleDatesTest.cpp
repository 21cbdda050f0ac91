// Snapshot dates in the abbreviated date style and shortened time style of each locale, for one
// fixed moment in a fixed time zone.
#include <gtest/gtest.h>

#include "platform/locale/LocaleDates.h"
#include "tests/support/TestSupport.h"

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

// Without a language, dates follow the time locale as Qt's system locale takes it from the
// environment: LC_ALL, then LC_TIME, then LANG; LC_MESSAGES (which ICU's default follows) plays
// no part.
TEST(LocaleDates, WithoutALanguageDatesFollowTheTimeLocaleOfTheEnvironment) {
    const auto moment = sys_days{year{2026} / 12 / 17} + 9h + 30min + 45s;
    const struct Case {
        const char* what;
        const char* all;
        const char* time;
        const char* messages;
        const char* lang;
        const char* text;
    } cases[] = {
        {"LC_TIME over LANG", "", "de_DE.UTF-8", "", "en_US.UTF-8", "17.12.2026, 09:30"},
        {"LC_TIME over LC_MESSAGES", "", "de_DE.UTF-8", "en_US.UTF-8", "en_US.UTF-8", "17.12.2026, 09:30"},
        {"LC_ALL over LC_TIME", "en_GB.UTF-8", "de_DE.UTF-8", "", "de_DE.UTF-8", "17 Dec 2026, 09:30"},
        {"LANG alone", "", "", "en_US.UTF-8", "fr_FR.UTF-8", "17 déc. 2026, 09:30"},
        {"codeset and modifier", "", "de_DE@euro", "", "", "17.12.2026, 09:30"},
        {"the C locale", "", "C.UTF-8", "", "de_DE.UTF-8", "Dec 17, 2026, 9:30\u202FAM"},
        {"nothing set", "", "", "", "", "Dec 17, 2026, 9:30\u202FAM"},
    };
    for (const auto& c : cases) {
        const testsupport::ScopedVariable all("LC_ALL", c.all), time("LC_TIME", c.time),
            messages("LC_MESSAGES", c.messages), lang("LANG", c.lang);
        EXPECT_EQ(platform::abbreviatedDateTime(moment, "", "UTC"), c.text) << c.what;
    }
}

} // namespace

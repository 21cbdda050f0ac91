#pragma once

#include <chrono>
#include <string>

// Dates as the user's locale writes them, through ICU. `language` is a BCP 47 tag ("de-DE"); empty
// (or a tag ICU can't read) means the user's time locale (timeLocaleName()). ICU's own default
// locale is not used: it follows LC_MESSAGES, not LC_TIME. All are safe on any thread.
namespace platform {

// The ICU locale ID of the locale dates and times are written in, read from the environment on
// every call as Qt's system locale reads it: LC_ALL, then LC_TIME, then LANG, the first that is
// set and not empty ("de_DE.UTF-8" is "de_DE"); none, "C" or "POSIX" is "en_US_POSIX".
std::string timeLocaleName();

// The date in the locale's abbreviated date style and shortened time style, in `timeZone` (an
// IANA name; empty: the local time zone): "Dec 17, 2026, 9:30 AM", "17.12.2026, 09:30".
std::string abbreviatedDateTime(std::chrono::system_clock::time_point date, const std::string& language = {},
                                const std::string& timeZone = {});

// `date` relative to `now` in words, in the largest unit that fits, with the named forms where the
// language has them: "2 minutes ago", "yesterday", "in 3 hours", "now".
std::string relativeDate(std::chrono::system_clock::time_point date,
                         std::chrono::system_clock::time_point now, const std::string& language = {});

} // namespace platform

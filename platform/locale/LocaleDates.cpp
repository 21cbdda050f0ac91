/*
 * Formats dates through ICU, either as an absolute date and time or as a distance from another
 * moment. Both formatters get their locale from localeFor(), which tries the caller's tag and
 * falls back to the environment through timeLocaleName(). The ICU text is turned into UTF-8 at the
 * end. No state is kept between calls, so a changed environment shows in the next result.
 */
#include "platform/locale/LocaleDates.h"

#include <cstdlib>
#include <memory>
#include <utility>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "platform/system/Environment.h"

namespace platform {

namespace {

icu::Locale localeFor(const std::string& language) {
    if (!language.empty()) {
        UErrorCode status = U_ZERO_ERROR;
        auto tagged = icu::Locale::forLanguageTag(language, status);
        // ICU can report a bad tag through the status or through a bogus locale, so both are
        // checked before the fallback.
        if (U_SUCCESS(status) && !tagged.isBogus())
            return tagged;
    }
    return icu::Locale(timeLocaleName().c_str());
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace

std::string timeLocaleName() {
    std::string name;
    for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"})
        if (auto value = platform::environmentValue(variable); value && !value->empty()) {
            name = std::move(*value);
            break;
        }
    // language[_territory][.codeset][@modifier]: ICU takes the first two.
    name = name.substr(0, name.find_first_of(".@"));
    // Tested after the suffix is cut, so "C.UTF-8" has become "C" and is caught here too.
    if (name.empty() || name == "C" || name == "POSIX")
        return "en_US_POSIX";
    return name;
}

std::string abbreviatedDateTime(std::chrono::system_clock::time_point date, const std::string& language,
                                const std::string& timeZone) {
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateTimeInstance(
        icu::DateFormat::kMedium, icu::DateFormat::kShort, localeFor(language)));
    if (!format)
        return {};
    // The format takes ownership of the zone. ICU answers an unknown name with a zone that behaves
    // as GMT, not with null.
    if (!timeZone.empty())
        format->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZone)));
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch());
    icu::UnicodeString text;
    // UDate counts milliseconds since the Unix epoch, as a double.
    format->format(static_cast<UDate>(milliseconds.count()), text);
    return utf8(text);
}

std::string relativeDate(std::chrono::system_clock::time_point date,
                         std::chrono::system_clock::time_point now, const std::string& language) {
    using namespace std::chrono;
    // The cast cuts toward zero, so a distance under one second in either direction becomes 0 and
    // is formatted as "now".
    const long long seconds = duration_cast<std::chrono::seconds>(date - now).count();
    const long long span = seconds < 0 ? -seconds : seconds;
    const double sign = seconds < 0 ? -1 : 1;
    // The largest unit that fits, as the platform's formatter picks it.
    double offset = 0;
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    if (span < 1) {
        offset = 0;
    } else if (span < 60) {
        offset = sign * static_cast<double>(span);
    } else if (span < 3600) {
        // Integer division drops the remainder: 119 seconds ago gives -1 minute, and 3599 seconds
        // ahead gives 59 minutes.
        offset = sign * static_cast<double>(span / 60);
        unit = UDAT_REL_UNIT_MINUTE;
    } else if (span < 86400) {
        offset = sign * static_cast<double>(span / 3600);
        unit = UDAT_REL_UNIT_HOUR;
    } else if (const long long days = span / 86400; days < 7) {
        // Days are blocks of 86400 seconds, not calendar days: 47 hours ago is -1, "yesterday" in
        // English, even if two midnights have passed.
        offset = sign * static_cast<double>(days);
        unit = UDAT_REL_UNIT_DAY;
    } else if (days < 30) {
        offset = sign * static_cast<double>(days / 7);
        unit = UDAT_REL_UNIT_WEEK;
    } else if (days < 365) {
        // Months count as 30 days and years as 365, so 364 days gives 12 months and 365 days gives
        // 1 year.
        offset = sign * static_cast<double>(days / 30);
        unit = UDAT_REL_UNIT_MONTH;
    } else {
        offset = sign * static_cast<double>(days / 365);
        unit = UDAT_REL_UNIT_YEAR;
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter formatter(localeFor(language), nullptr, UDAT_STYLE_LONG,
                                             UDISPCTX_CAPITALIZATION_NONE, status);
    icu::UnicodeString text;
    // Named forms first ("yesterday", "now"), numbers otherwise.
    formatter.format(offset, unit, text, status);
    if (U_FAILURE(status))
        return {};
    return utf8(text);
}

} // namespace platform

// The status-bar overrides of a simulator: the value, its arguments and the three commands.
#include <algorithm>
#include <cstdio>
#include <regex>

#include "app/commands/CommandText.h"
#include "app/commands/DeviceTools.h"
#include "app/commands/ProcessRunner.h"

namespace DeviceTools {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
long long daysFromCivil(long long year, unsigned month, unsigned day) {
    // Counts years from March, so that a leap day falls at the very end of a year. January and
    // February therefore belong to the year before.
    year -= month <= 2 ? 1 : 0;
    // An era is 400 years, or 146097 days. Taking 399 off a negative year makes the division round
    // down, which keeps the year of the era within 0 to 399.
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const auto yoe = static_cast<unsigned>(year - era * 400);
    // March becomes month 0, and the fraction gives the days before each month: 0 for March, (153
    // + 2) / 5 = 31 for April. Adding -3 wraps in unsigned arithmetic and still comes out right.
    const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The constant moves day zero from 0000-03-01 to 1970-01-01. For that date the era is 4, the
    // year of the era 369 and the day of the year 306, so doe is 135080 and 584388 + 135080 -
    // 719468 gives 0.
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// The inverse of daysFromCivil, through the same March-based eras. Day 0 gives era 4, doe 135080,
// yoe 369, doy 306 and mp 10, which turns back into 1 January 1970.
void civilFromDays(long long days, long long& year, unsigned& month, unsigned& day) {
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<long long>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

bool isLeap(long long year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned daysInMonth(long long year, unsigned month) {
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be 1 to 12, as it indexes the table without a check.
    return month == 2 && isLeap(year) ? 29 : days[month - 1];
}

// An internet date-time (with or without fractional seconds) as milliseconds since 1970.
std::optional<long long> parseInternetDateTime(const std::string& text) {
    // Groups 1 to 6 hold the date and time, 7 the fraction, 8 the whole zone, and 9 to 11 the
    // sign, hours and minutes of an offset. The last three match nothing when the zone is "Z".
    static const std::regex pattern(
        R"((\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(Z|([+-])(\d{2}):?(\d{2})))");
    std::smatch match;
    if (!std::regex_match(text, match, pattern))
        return std::nullopt;
    // Throws on an empty group, so it may be called only for groups that matched. These hold at
    // most four digits and can't overflow.
    auto number = [&](int group) { return std::stoll(match[group].str()); };
    const long long year = number(1);
    const auto month = static_cast<unsigned>(number(2));
    const auto day = static_cast<unsigned>(number(3));
    const long long hour = number(4), minute = number(5), second = number(6);
    // The order matters: the month's range is tested before daysInMonth uses it as an index. A
    // leap second (":60") is refused.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 ||
        second > 59)
        return std::nullopt;
    long long milliseconds = 0;
    if (match[7].matched) {
        // Cuts or pads the fraction to three digits, so ".5" gives 500 and ".1239" gives 123.
        // Cutting before the conversion also keeps a very long fraction from overflowing.
        auto digits = match[7].str().substr(0, 3);
        digits.resize(3, '0');
        milliseconds = std::stoll(digits);
    }
    long long offsetSeconds = 0;
    if (match[8].str() != "Z") {
        const long long offsetHours = number(10), offsetMinutes = number(11);
        if (offsetHours > 23 || offsetMinutes > 59)
            return std::nullopt;
        offsetSeconds = (offsetHours * 3600 + offsetMinutes * 60) * (match[9].str() == "-" ? -1 : 1);
    }
    // An offset is subtracted to reach UTC: 10:00 at +02:00 takes off 7200 seconds and gives
    // 08:00.
    const long long seconds =
        daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offsetSeconds;
    return seconds * 1000 + milliseconds;
}

std::string formatInternetDateTime(long long milliseconds) {
    long long seconds = milliseconds / 1000;
    long long fraction = milliseconds % 1000;
    // Division rounds towards zero, so instants before 1970 leave negative remainders, here and
    // for the day below. For -1 ms the fraction becomes 999 and the second -1, then the day -1 and
    // 86399 seconds into it: 1969-12-31T23:59:59.999Z.
    if (fraction < 0) {
        fraction += 1000;
        seconds -= 1;
    }
    long long days = seconds / 86400;
    long long inDay = seconds % 86400;
    if (inDay < 0) {
        inDay += 86400;
        days -= 1;
    }
    long long year = 0;
    unsigned month = 0, day = 0;
    civilFromDays(days, year, month, day);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ", year, month, day,
                  inDay / 3600, inDay / 60 % 60, inDay % 60, fraction);
    return buffer;
}

std::string clamped(int value, int low, int high) {
    return std::to_string(std::clamp(value, low, high));
}

} // namespace

std::string StatusBar::rawValue(Network network) {
    switch (network) {
    case Network::wifi:
        return "wifi";
    case Network::fiveG:
        return "5g";
    case Network::fiveGPlus:
        return "5g+";
    case Network::lte:
        return "lte";
    case Network::fourG:
        return "4g";
    case Network::threeG:
        return "3g";
    case Network::hide:
        return "hide";
    }
    return "wifi";
}

std::string StatusBar::rawValue(Battery battery) {
    switch (battery) {
    case Battery::charged:
        return "charged";
    case Battery::charging:
        return "charging";
    case Battery::discharging:
        return "discharging";
    }
    return "charged";
}

std::optional<StatusBar::Network> StatusBar::networkFromRawValue(const std::string& raw) {
    // Searching through rawValue keeps reading and writing in step. A new enumerator must also
    // join allNetworks, or its text won't be recognised.
    for (const auto network : allNetworks)
        if (rawValue(network) == raw)
            return network;
    return std::nullopt;
}

std::optional<StatusBar::Battery> StatusBar::batteryFromRawValue(const std::string& raw) {
    for (const auto battery : allBatteries)
        if (rawValue(battery) == raw)
            return battery;
    return std::nullopt;
}

std::optional<std::string> StatusBar::normalizedTime() const {
    const auto first = time.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "9:41";
    const auto text = time.substr(first, time.find_last_not_of(" \t") - first + 1);
    // Accepts "9:41", "09:41" and "23:59" as they are, without adding a zero. "24:00" fails here
    // and then as a date-time too, so it gives nothing.
    static const std::regex clock("([01]?[0-9]|2[0-3]):[0-5][0-9]");
    if (std::regex_match(text, clock))
        return text;
    const auto instant = parseInternetDateTime(text);
    if (!instant)
        return std::nullopt;
    return formatInternetDateTime(*instant);
}

std::vector<std::string> StatusBar::overrideArguments() const {
    // A time that isn't accepted silently becomes "9:41" here, so a caller that wants to report it
    // must ask normalizedTime first.
    return {"--time",         normalizedTime().value_or("9:41"),
            "--dataNetwork",  rawValue(network),
            "--wifiMode",     "active",
            "--wifiBars",     clamped(wifiBars, 0, 3),
            "--cellularMode", "active",
            "--cellularBars", clamped(cellularBars, 0, 4),
            "--operatorName", operatorName,
            "--batteryState", rawValue(battery),
            "--batteryLevel", clamped(batteryLevel, 0, 100)};
}

bool overrideStatusBar(const StatusBar& statusBar, const std::string& udid) {
    std::vector<std::string> arguments = {"simctl", "status_bar", udid, "override"};
    // The returned vector lives until the loop ends and belongs to nobody else, so its strings can
    // be moved out.
    for (auto& argument : statusBar.overrideArguments())
        arguments.push_back(std::move(argument));
    return commandtext::runsOK(arguments);
}

bool clearStatusBar(const std::string& udid) {
    return deviceCommand("status_bar", "clear", udid);
}

bool hasStatusBarOverrides(const std::string& udid) {
    const auto output = runProcess(commandtext::xcrun(), {"simctl", "status_bar", udid, "list"});
    if (!output)
        return false;
    return parseStatusBarList(commandtext::decoded(output));
}

bool parseStatusBarList(const std::string& text) {
    std::size_t start = 0;
    // With "<=", text ending in a line break yields one last empty line, which is skipped. A final
    // line without a break sets start to size + 1, which ends the loop.
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const auto line = text.substr(start, end - start);
        start = end + 1;
        const auto first = line.find_first_not_of(" \t");
        if (first == std::string::npos)
            continue;
        const auto trimmedLine = line.substr(first, line.find_last_not_of(" \t") - first + 1);
        // Compares only the beginning, so whatever follows on the heading line doesn't matter.
        if (trimmedLine.rfind("Current Status Bar Overrides", 0) == 0)
            continue;
        // A line made up only of "=" is the rule under the heading, not an override.
        if (trimmedLine.find_first_not_of('=') == std::string::npos)
            continue;
        return true;
    }
    return false;
}

} // namespace DeviceTools

#include "app/cleaner/SpaceSaved.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "app/commands/SystemHelpers.h"
#include "platform/system/NoDestructor.h"

namespace {
constexpr const char* totalKey = "storage.totalCleanedBytes";
} // namespace

SpaceSaved& SpaceSaved::shared() {
    static platform::NoDestructor<SpaceSaved> instance;
    return *instance;
}

SpaceSaved::SpaceSaved()
    : total(defaults().integerValue(totalKey).value_or(0)) {}

void SpaceSaved::record(std::int64_t bytes) {
    if (bytes < 1)
        return;
    // Added to the stored total, which is the one that counts: the settings may have changed
    // since this total was read (another home, another copy of the application). The total stops
    // at the largest count instead of wrapping round to a negative one.
    const auto current = defaults().integerValue(totalKey).value_or(0);
    const auto next = current > std::numeric_limits<std::int64_t>::max() - bytes
                          ? std::numeric_limits<std::int64_t>::max()
                          : current + bytes;
    if (next == current && next == total.get())
        return;
    total.set(next);
    defaults().set(totalKey, platform::PlistValue(next));
}

std::string sizeText(std::int64_t bytes) {
    if (bytes == 0)
        return "Zero KB";
    const bool negative = bytes < 0;
    const double value = std::fabs(static_cast<double>(bytes));
    const std::string sign = negative ? "-" : "";
    if (value < 1000)
        return sign + std::to_string(static_cast<long long>(value)) + (value == 1 ? " byte" : " bytes");
    struct Unit {
        const char* name;
        double scale;
        int digits;
    };
    static const Unit units[] = {
        {"KB", 1e3, 0}, {"MB", 1e6, 1}, {"GB", 1e9, 2}, {"TB", 1e12, 2}, {"PB", 1e15, 2}};
    const Unit* unit = &units[0];
    for (const auto& candidate : units) {
        if (value >= candidate.scale)
            unit = &candidate;
    }
    double scaled = value / unit->scale;
    // A value that rounds up to the next unit is written in that unit ("1 MB", not "1,000 KB").
    const double factor = std::pow(10.0, unit->digits);
    if (std::round(scaled * factor) / factor >= 1000 && unit != &units[4]) {
        ++unit;
        scaled = value / unit->scale;
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", unit->digits, scaled);
    std::string number = buffer;
    // The formatter drops trailing zeros of the fraction ("2 MB", "1.5 GB").
    if (number.find('.') != std::string::npos) {
        while (number.back() == '0')
            number.pop_back();
        if (number.back() == '.')
            number.pop_back();
    }
    return sign + number + " " + unit->name;
}

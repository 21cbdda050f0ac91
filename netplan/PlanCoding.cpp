#include "netplan/PlanCoding.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace netplan::coding {

namespace {
[[noreturn]] void wrongType(const char* expected) {
    throw std::invalid_argument(std::string("plan member is not ") + expected);
}
} // namespace

const nlohmann::json& required(const nlohmann::json& object, const char* key) {
    auto found = asObject(object).find(key);
    if (found == object.end())
        throw std::invalid_argument(std::string("plan member missing: ") + key);
    return *found;
}

const nlohmann::json* optional(const nlohmann::json& object, const char* key) {
    auto found = asObject(object).find(key);
    if (found == object.end() || found->is_null())
        return nullptr;
    return &*found;
}

const nlohmann::json& asObject(const nlohmann::json& value) {
    if (!value.is_object())
        wrongType("an object");
    return value;
}

const nlohmann::json& asArray(const nlohmann::json& value) {
    if (!value.is_array())
        wrongType("an array");
    return value;
}

std::string asString(const nlohmann::json& value) {
    if (!value.is_string())
        wrongType("a string");
    return value.get<std::string>();
}

std::int64_t asInteger(const nlohmann::json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            wrongType("a 64-bit integer");
        return static_cast<std::int64_t>(unsignedValue);
    }
    if (value.is_number_float()) {
        // A whole number written with a fraction (10.0) is still an integer; 1.5 is not.
        double number = value.get<double>();
        if (std::trunc(number) == number && number >= -9.2e18 && number <= 9.2e18)
            return static_cast<std::int64_t>(number);
    }
    wrongType("an integer");
}

double asNumber(const nlohmann::json& value) {
    if (!value.is_number())
        wrongType("a number");
    return value.get<double>();
}

bool asBoolean(const nlohmann::json& value) {
    if (!value.is_boolean())
        wrongType("a boolean");
    return value.get<bool>();
}

} // namespace netplan::coding

/*
 * Maps permission services and actions to their texts and back, for display, for commands and for
 * JSON. One table holds the raw name, title and symbol of each service; the forward lookups index
 * it by enum position, while the reverse lookup scans it for the raw name. Actions have no table:
 * their reverse lookup tries each action's rawValue. The JSON functions build on these lookups and
 * throw on text that none of them knows.
 */
#include "app/commands/PermissionService.h"

#include <array>

namespace {

struct ServiceInfo {
    PermissionService service;
    const char* raw;
    const char* title;
    const char* symbol;
};

// Rows must stand in the order of the enum, because info() uses the case's position as the index:
// photos is case 7 and so must be row 7, counted from 0. A new case needs its row at the same
// place and a larger size; with too few rows the array would still compile, its last entries
// holding null texts.
constexpr std::array<ServiceInfo, 14> serviceTable{{
    {PermissionService::calendar, "calendar", "Calendar", "calendar"},
    {PermissionService::camera, "camera", "Camera", "camera"},
    {PermissionService::contactsLimited, "contacts-limited", "Contacts (Limited)", "person.crop.circle"},
    {PermissionService::contacts, "contacts", "Contacts", "person.crop.circle"},
    {PermissionService::location, "location", "Location (While Using)", "location"},
    {PermissionService::locationAlways, "location-always", "Location (Always)", "location"},
    {PermissionService::photosAdd, "photos-add", "Photos (Add Only)", "photo.on.rectangle"},
    {PermissionService::photos, "photos", "Photos", "photo.on.rectangle"},
    {PermissionService::mediaLibrary, "media-library", "Media Library", "music.note"},
    {PermissionService::microphone, "microphone", "Microphone", "mic"},
    {PermissionService::motion, "motion", "Motion & Fitness", "figure.walk"},
    {PermissionService::reminders, "reminders", "Reminders", "checklist"},
    {PermissionService::siri, "siri", "Siri", "waveform"},
    {PermissionService::notifications, "notifications", "Notifications", "bell"},
}};

const ServiceInfo& info(PermissionService service) {
    // at() throws std::out_of_range for a value past the table instead of reading beyond it.
    return serviceTable.at(static_cast<std::size_t>(service));
}

} // namespace

namespace permissions {

const std::vector<PermissionService>& allServices() {
    // Built once from the table, so its order follows the rows; the reference stays valid for
    // callers until the program ends.
    static const std::vector<PermissionService> all = [] {
        std::vector<PermissionService> list;
        for (const auto& entry : serviceTable)
            list.push_back(entry.service);
        return list;
    }();
    return all;
}

const std::vector<PermissionAction>& allActions() {
    static const std::vector<PermissionAction> all{PermissionAction::grant, PermissionAction::revoke,
                                                   PermissionAction::reset};
    return all;
}

std::string rawValue(PermissionService service) {
    return info(service).raw;
}
std::string title(PermissionService service) {
    return info(service).title;
}
std::string symbol(PermissionService service) {
    return info(service).symbol;
}

std::optional<PermissionService> service(const std::string& text) {
    // Compares whole texts, so "contacts" doesn't match the earlier row "contacts-limited".
    for (const auto& entry : serviceTable)
        if (text == entry.raw)
            return entry.service;
    return std::nullopt;
}

std::string rawValue(PermissionAction action) {
    switch (action) {
    case PermissionAction::grant:
        return "grant";
    case PermissionAction::revoke:
        return "revoke";
    case PermissionAction::reset:
        return "reset";
    }
    // Reached only by a value outside the three cases; without a default label, compilers can warn
    // when a new case is not handled.
    return {};
}

std::optional<PermissionAction> action(const std::string& text) {
    for (auto candidate : allActions())
        if (rawValue(candidate) == text)
            return candidate;
    return std::nullopt;
}

} // namespace permissions

// These overloads stand in the enums' own namespace, where the JSON library finds them by
// argument-dependent lookup.
void to_json(nlohmann::json& json, PermissionService service) {
    json = permissions::rawValue(service);
}

void from_json(const nlohmann::json& json, PermissionService& service) {
    // get throws by itself when the JSON value is not a string, so both wrong types and unknown
    // names end in an exception.
    auto decoded = permissions::service(json.get<std::string>());
    if (!decoded)
        throw nlohmann::json::type_error::create(302, "unknown permission service", &json);
    // Assigned last, so the caller's value is unchanged when decoding throws.
    service = *decoded;
}

void to_json(nlohmann::json& json, PermissionAction action) {
    json = permissions::rawValue(action);
}

void from_json(const nlohmann::json& json, PermissionAction& action) {
    auto decoded = permissions::action(json.get<std::string>());
    if (!decoded)
        throw nlohmann::json::type_error::create(302, "unknown permission action", &json);
    action = *decoded;
}

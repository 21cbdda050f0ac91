#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// One privacy service of an app in a simulator. The order of the cases is that of allCases, which
// decides the order of rows, of the bulk command list and of the read-back.
enum class PermissionService {
    calendar,
    camera,
    contactsLimited,
    contacts,
    location,
    locationAlways,
    photosAdd,
    photos,
    mediaLibrary,
    microphone,
    motion,
    reminders,
    siri,
    notifications,
};

// What a change does, and as a state: grant is allowed, revoke denied, reset never asked.
// The position of a case (0, 1, 2) is used to compute the notification status written.
enum class PermissionAction { grant, revoke, reset };

namespace permissions {

const std::vector<PermissionService>& allServices();
const std::vector<PermissionAction>& allActions();

// The service name that `simctl privacy` takes; also the service's id and coded form.
std::string rawValue(PermissionService service);
std::string title(PermissionService service);
// The system symbol name shown with the service.
std::string symbol(PermissionService service);
// The case whose raw value equals `text` exactly (case-sensitive); nothing for "all".
std::optional<PermissionService> service(const std::string& text);

std::string rawValue(PermissionAction action);
std::optional<PermissionAction> action(const std::string& text);

} // namespace permissions

// Both code as their raw-value strings.
void to_json(nlohmann::json& json, PermissionService service);
void from_json(const nlohmann::json& json, PermissionService& service);
void to_json(nlohmann::json& json, PermissionAction action);
void from_json(const nlohmann::json& json, PermissionAction& action);

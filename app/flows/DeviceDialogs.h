#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/PhysicalDevices.h"
#include "app/commands/SimulatorApps.h"
#include "platform/tasks/Task.h"

// The questions that menu items ask before they act on a connected device or a simulator, asked
// through the dialog port, and the jobs they start. Main thread.
namespace flows {

// The example link of the URL dialog and the scheme its error names.
inline constexpr const char* exampleScheme = "myapp";

// "physicalDevice.recentURLs": most recent first, at most 8, no exact duplicates.
std::vector<std::string> recentURLs();
// The list after opening `url`: it first, then the earlier entries that differ, at most 8.
std::vector<std::string> updatedRecentURLs(const std::string& url, const std::vector<std::string>& recent);

// Asks for a link ("Open a URL on <name>") and opens it on the device; a text that is no URL with
// a scheme gets the "That isn’t a URL" toast and changes nothing. The task ends after the toast.
tasks::Task<> openURLOnDevice(PhysicalDevice device);

// "Loading apps on <name>…", then the launch dialog and the launch.
tasks::Task<> launchAppOnDevice(PhysicalDevice device);
tasks::Task<> launchOnDevice(PhysicalDevice device);

// The launch dialog's environment text as variables: line feeds become spaces, the text is split
// like the arguments, and each word with a "=" that is not its first character sets name = rest;
// a later word with the same name wins.
std::map<std::string, std::string> parseEnvironment(const std::string& text);
// The success toast's detail: "<n> argument(s), <m> variable(s)", nothing when both are 0.
std::optional<std::string> launchDetail(std::size_t arguments, std::size_t variables);

// Asks for a ".mobileconfig" or ".mobileprovision" file and installs it on the device.
tasks::Task<> installProfileOnDevice(PhysicalDevice device);

// Asks for a certificate file (any type) and trusts it on the simulator.
tasks::Task<> trustRootCertificate(SimulatorDevice simulator);

// The language code of `simulatorLanguageCodes` that `language` selects: the equal code, else the
// first code that `language` begins with up to a subtag boundary ("en" for "en-US", never "fi"
// for "fil"); nothing otherwise.
std::optional<std::string> matchLanguage(const std::string& language);
// The 29 language codes the language pickers offer, in their order.
const std::vector<std::string>& simulatorLanguageCodes();
// The name a language or region code is shown by, in the language of the current locale (ICU), or
// the code itself when there is none.
std::string languageTitle(const std::string& code);
std::string regionTitle(const std::string& code);

// The language and region dialog of one simulator, then the write and the relaunch of the apps
// of `bundleIDs` that run there. Leaving the language pop-up as it was preselected writes back
// the language the simulator had, even one that matched no code.
tasks::Task<> changeLanguage(SimulatorDevice simulator, std::vector<std::string> bundleIDs);

// The block-host field's check: the error message to show, or nothing when the text may be
// blocked. Text that names a host is accepted, also a loopback address; only text that names no
// host is told apart as a local address ("localhost:8080"), empty text, or no host name.
std::optional<std::string> hostFieldError(const std::string& text);
inline constexpr const char* exampleHost = "api.example.com";

} // namespace flows

#pragma once

#include <string>
#include <vector>

// One sample push payload of the push windows' "Templates" menus.
struct PushTemplate {
    std::string name;
    std::string payload;
};

// The four sample payloads, in menu order: "Alert", "Alert with Badge", "Silent Background",
// "Custom Data". The "Alert" text is also the first payload of every push window.
const std::vector<PushTemplate>& pushTemplates();

// The example link to order 12345, used by the "Custom Data" template and the URL field.
inline constexpr const char* exampleOrderLink = "myapp://orders/12345";
inline constexpr const char* exampleUniversalLink = "https://example.com/orders/12345";

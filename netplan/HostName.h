#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace netplan {

// The canonical form of a host the user or an agent names for blocking (a bare name, a pasted
// link, a name with a port, a wildcard, an IPv4 or IPv6 address), or nothing when the text names
// no host that can be blocked. Dotted quads are returned as written (leading zeros stay); IPv6
// addresses come back in their compressed lower-case form. Running a result through again gives
// the same result.
std::optional<std::string> normalizedHost(std::string_view text);

// `text` as an IPv4 dotted quad with each piece a plain decimal number ("192.0.002.010" →
// "192.0.2.10"), or nothing when it is not four pieces of digits, each at most 255.
std::optional<std::string> canonicalIPv4(std::string_view text);

} // namespace netplan

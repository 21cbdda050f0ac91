#include "netplan/HostName.h"

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <optional>

namespace netplan {

namespace {

// Code points of Unicode's white space and line breaks (the space separators Zs, the line and
// paragraph separators, and the control characters that break or space text).
bool isWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
           c == 0x3000;
}

// The code point of the well-formed UTF-8 sequence of `length` bytes at `at`, or nothing.
std::optional<char32_t> decode(std::string_view text, std::size_t at, std::size_t length) {
    if (at + length > text.size())
        return std::nullopt;
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    if (length == 1)
        return byte(0) < 0x80 ? std::optional<char32_t>(byte(0)) : std::nullopt;
    static constexpr unsigned char leadMask[] = {0, 0, 0x1f, 0x0f, 0x07};
    static constexpr unsigned char leadBits[] = {0, 0, 0xc0, 0xe0, 0xf0};
    if ((byte(0) & ~leadMask[length]) != leadBits[length])
        return std::nullopt;
    char32_t value = byte(0) & leadMask[length];
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0) != 0x80)
            return std::nullopt;
        value = value << 6 | (byte(i) & 0x3f);
    }
    return value;
}

// Removes white space from both ends of UTF-8 text, a whole code point at a time.
std::string_view trimmed(std::string_view text) {
    bool changed = true;
    while (changed && !text.empty()) {
        changed = false;
        for (std::size_t length = 1; length <= 4; ++length) {
            if (auto c = decode(text, 0, length); c && isWhiteSpace(*c)) {
                text.remove_prefix(length);
                changed = true;
                break;
            }
        }
    }
    changed = true;
    while (changed && !text.empty()) {
        changed = false;
        for (std::size_t length = 1; length <= std::min<std::size_t>(4, text.size()); ++length) {
            if (auto c = decode(text, text.size() - length, length); c && isWhiteSpace(*c)) {
                text.remove_suffix(length);
                changed = true;
                break;
            }
        }
    }
    return text;
}

} // namespace

std::optional<std::string> canonicalIPv4(std::string_view text) {
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string_view::npos)
        return std::nullopt;
    std::string canonical;
    int pieces = 0;
    std::size_t start = 0;
    while (true) {
        auto end = text.find('.', start);
        auto piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (piece.empty())
            return std::nullopt;
        // Leading zeros are accepted, so only the value matters; cap the work on long pieces.
        int value = 0;
        for (char c : piece) {
            value = value * 10 + (c - '0');
            if (value > 255)
                return std::nullopt;
        }
        canonical += (pieces++ ? "." : "") + std::to_string(value);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    if (pieces != 4)
        return std::nullopt;
    return canonical;
}

std::optional<std::string> normalizedHost(std::string_view input) {
    // 1. Trim (Unicode white space) and lower-case.
    std::string text(trimmed(input));
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });

    // 2. Drop a scheme.
    if (auto scheme = text.find("://"); scheme != std::string::npos)
        text = text.substr(scheme + 3);
    // 3. Drop a path, query or fragment.
    if (auto cut = text.find_first_of("/?#"); cut != std::string::npos)
        text.resize(cut);
    // 4. Host and port.
    if (!text.empty() && text.front() == '[' && text.find(']') != std::string::npos)
        text = text.substr(1, text.find(']') - 1);
    else if (std::count(text.begin(), text.end(), ':') == 1)
        text.resize(text.find(':'));
    // 5. One leading wildcard label.
    if (text.starts_with("*."))
        text.erase(0, 2);
    // 6. Dots at both ends.
    auto first = text.find_first_not_of('.');
    if (first == std::string::npos)
        return std::nullopt;
    text = text.substr(first, text.find_last_not_of('.') - first + 1);
    // 7. Allowed characters only.
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':'))
            return std::nullopt;
    // 8. A single label names no host that can be blocked.
    if (text.find_first_of(".:") == std::string::npos)
        return std::nullopt;
    // 9. All digits and dots: an IPv4 address.
    if (text.find_first_not_of("0123456789.") == std::string::npos)
        return canonicalIPv4(text) ? std::optional<std::string>(text) : std::nullopt;
    // 10. IPv6, printed back in canonical form.
    if (text.find(':') != std::string::npos) {
        in6_addr address{};
        if (inet_pton(AF_INET6, text.c_str(), &address) != 1)
            return std::nullopt;
        char buffer[46];
        if (inet_ntop(AF_INET6, &address, buffer, sizeof buffer) == nullptr)
            return std::nullopt;
        return std::string(buffer);
    }
    // 11. A host name.
    return text;
}

} // namespace netplan

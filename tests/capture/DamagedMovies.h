#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

// Movies whose boxes lie about their lengths, as a kill, a damaged disk or a hostile file leaves
// them: each holds no picture to save.
namespace damagedmovies {

inline std::string bigEndian(std::uint64_t value, int bytes) {
    std::string text;
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
        text += static_cast<char>((value >> shift) & 0xff);
    return text;
}

inline std::string box(std::uint32_t length, const std::string& type, const std::string& body = "") {
    return bigEndian(length, 4) + type + body;
}

// A box with a 64-bit length.
inline std::string wideBox(std::uint64_t length, const std::string& type, const std::string& body = "") {
    return bigEndian(1, 4) + type + bigEndian(length, 8) + body;
}

inline const std::string fileType = box(20, "ftyp", std::string("qt  ") + bigEndian(0, 4) + "qt  ");

struct Movie {
    std::string name;
    std::string bytes;
};

// 40 bytes whose second box's length takes the walk back to the start of the file.
inline std::string wrappingMovie() {
    return fileType + wideBox(0 - std::uint64_t(fileType.size()), "free", "junk");
}

// A movie its recorder never finished: media data still being written, holding `units` each with
// its four-byte length, and no index.
inline std::string unfinishedMovie(const std::vector<std::string>& units) {
    std::string bytes = fileType + box(0, "mdat");
    for (const auto& unit : units)
        bytes += bigEndian(unit.size(), 4) + unit;
    return bytes;
}

// A whole unit that calls itself a key picture of H.264 and decodes as none: its slice header
// names a slice type that a key picture never has.
inline std::string junkPicture() {
    return "\x65" + std::string(31, '\xff');
}

inline std::vector<Movie> movies() {
    std::mt19937 generator(45);
    std::string noise(4096, '\0');
    for (auto& byte : noise)
        byte = static_cast<char>(generator());
    return {
        {"zero length mid-file",
         fileType + box(0, "free") + std::string(64, 'x') + box(16, "mdat", "12345678")},
        {"zero-length media data over junk", fileType + box(0, "mdat") + noise},
        {"64-bit length that wraps", wrappingMovie()},
        {"64-bit length that goes back",
         fileType + box(16, "wide", "12345678") + wideBox(~0ull - 15, "free")},
        {"length past the end", fileType + box(1'000'000, "free") + std::string(16, 'x')},
        {"64-bit length past the end", fileType + wideBox(~0ull, "moov", "xxxx")},
        {"header cut short", fileType + bigEndian(1, 4) + "mdat" + bigEndian(0, 2)},
        {"random bytes", noise},
    };
}

} // namespace damagedmovies

#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Splits a byte stream into lines at the line feed (0x0A) only. A carriage return before the
// line feed stays part of the line; empty lines are dropped. A partial line is kept until its
// line feed arrives. What bounds the work per event is the size of one read (`readChunk`), not the
// line; each byte is searched for a line feed once. The framer itself keeps whatever it is given:
// its reader refuses a line longer than `maximumLine` (complete, or still partial) and stops
// reading that stream.
//
// Lines are taken one at a time, so a reader whose handling of a line runs a nested event loop
// can let another caller take the lines after it meanwhile: all position state is here.
class LineFramer {
public:
    static constexpr std::size_t readChunk = 65536;
    // Far above any real request (tool arguments, push payloads), and what one client may make the
    // server hold.
    static constexpr std::size_t maximumLine = 4 * 1024 * 1024;
    // The error message a client gets for a longer line, before it is disconnected.
    static constexpr const char* tooLongMessage = "Request too long: a line holds at most 4 MiB";

    // Appends `size` received bytes. Views answered by next() before are no longer valid.
    void append(const char* bytes, std::size_t size);
    // The next complete, non-empty line without its line feed, or nothing until more bytes come.
    // The view stays valid until the next append().
    std::optional<std::string_view> next();
    // Whether the bytes not yet taken hold another line feed.
    bool hasLine() const;
    // Bytes received and not yet taken as lines (after next() answered nothing: the partial line).
    std::string_view pending() const { return std::string_view(buffer_).substr(start_); }

private:
    std::string buffer_;
    std::size_t start_ = 0; // first byte not yet taken
    std::size_t scan_ = 0;  // no line feed in [start_, scan_)
};

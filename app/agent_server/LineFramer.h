#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Splits a byte stream into lines at the line feed (0x0A) only. A carriage return before the
// line feed stays part of the line; empty lines are dropped. A partial line is kept until its
// line feed arrives. Lines have no length limit: what bounds the work per event is the size of
// one read (`readChunk`), not the line.
class LineFramer {
public:
    static constexpr std::size_t readChunk = 65536;

    // Appends `size` bytes and returns the complete, non-empty lines they finished, in order.
    std::vector<std::string> append(const char* bytes, std::size_t size);
    // Bytes received and not yet ended by a line feed.
    const std::string& pending() const { return buffer_; }

private:
    std::string buffer_;
};

#include "app/agent_server/LineFramer.h"

std::vector<std::string> LineFramer::append(const char* bytes, std::size_t size) {
    std::vector<std::string> lines;
    // Only the new bytes can hold a line feed: the buffer before them has none.
    std::size_t searchFrom = buffer_.size();
    buffer_.append(bytes, size);
    std::size_t start = 0;
    for (;;) {
        const auto end = buffer_.find('\n', searchFrom);
        if (end == std::string::npos)
            break;
        if (end > start)
            lines.emplace_back(buffer_, start, end - start);
        start = end + 1;
        searchFrom = start;
    }
    buffer_.erase(0, start);
    return lines;
}

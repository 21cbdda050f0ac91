/*
 * Taken lines are erased only when more bytes arrive, which keeps the views from next() intact
 * until then, and the scan position is remembered so a partial line is not searched again.
 */
#include "app/agent_server/LineFramer.h"

#include <cstring>

void LineFramer::append(const char* bytes, std::size_t size) {
    if (start_ > 0) {
        buffer_.erase(0, start_);
        // scan_ is never below start_, so this cannot wrap.
        scan_ -= start_;
        start_ = 0;
    }
    buffer_.append(bytes, size);
}

std::optional<std::string_view> LineFramer::next() {
    for (;;) {
        const auto* begin = buffer_.data();
        const auto* found =
            static_cast<const char*>(std::memchr(begin + scan_, '\n', buffer_.size() - scan_));
        if (found == nullptr) {
            scan_ = buffer_.size();
            return std::nullopt;
        }
        const auto end = static_cast<std::size_t>(found - begin);
        const auto start = start_;
        start_ = scan_ = end + 1;
        if (end > start)
            return std::string_view(buffer_).substr(start, end - start);
    }
}

bool LineFramer::hasLine() const {
    return std::memchr(buffer_.data() + scan_, '\n', buffer_.size() - scan_) != nullptr;
}

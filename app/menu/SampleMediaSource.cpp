#include "app/menu/SampleMediaSource.h"

#include "app/snapshots/SampleMedia.h"

namespace SampleMediaSource {

std::optional<std::vector<std::filesystem::path>> prepare() {
    // The failure's text is not shown: the toast only says the media could not be added.
    try {
        return SampleMedia::prepare();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace SampleMediaSource

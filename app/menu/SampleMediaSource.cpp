#include "app/menu/SampleMediaSource.h"

namespace SampleMediaSource {

std::optional<std::vector<std::filesystem::path>> prepare() {
    return std::nullopt;
}

} // namespace SampleMediaSource

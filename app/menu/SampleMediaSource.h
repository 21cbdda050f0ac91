#pragma once

#include <filesystem>
#include <optional>
#include <vector>

// The generated sample photos, video and contact cards that "Add Sample Media" adds.
namespace SampleMediaSource {

// Makes sure the sample files exist and answers them; nothing when they cannot be made. Blocks:
// background only.
std::optional<std::vector<std::filesystem::path>> prepare();

} // namespace SampleMediaSource

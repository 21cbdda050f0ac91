#pragma once

#include <filesystem>

// Rebuilds the movie of a recorder that was killed before it finished it. A recorder writes the
// coded pictures (H.264 or HEVC, each a run of length-prefixed units) into the movie's media data
// as it records, and the index that makes a movie of them (sample sizes and places, timing, the
// codec's parameter sets) only when told to stop; a kill leaves the pictures without it. The
// parameter sets and the frame rate come from `reference`, a finished movie that the same
// recorder made of the same screen with the same options, whose pictures are alike.
namespace MovieSalvage {

// Writes the whole pictures found in `broken`'s media data, from its first key picture on, to
// `output` (a QuickTime or MPEG-4 movie by its extension) with the reference's codec parameters
// at its frame rate. False, with nothing left at `output`, when the reference has no usable
// video track (another codec, or pictures out of order), or when `broken` holds no whole
// picture that decodes. Blocking.
bool rebuild(const std::filesystem::path& broken, const std::filesystem::path& reference,
             const std::filesystem::path& output);

} // namespace MovieSalvage

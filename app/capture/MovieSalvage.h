#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <string>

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

// The codecs of the pictures a movie's media data may hold, as far as a rebuild knows them.
enum class Codec { unknown, h264, hevc };

// The codec of a movie whose index its recorder never wrote: the recorders are asked for H.264
// (ScreenRecorder::recordingArguments), which they write with four-byte unit lengths.
inline constexpr Codec recordedCodec = Codec::h264;

// What a broken movie's media data holds, as far as a walk of its boxes can tell.
struct PictureData {
    // `none` only when it is known to hold no whole picture; what cannot be told is `unknown`,
    // never `none`: a movie is removed only for `none`.
    enum class Found { none, some, unknown };
    Found found = Found::none;
    // Why it cannot be told, in words that follow "and" (`unknown` only): "its pictures are coded
    // as “mp4v”", "it couldn’t be read (Input/output error)".
    std::string why;
};

// Walks `broken`'s boxes to its media data and its units. `some`: the media data holds at least
// one whole picture of its codec (length-prefixed units, whole up to and with a slice of that
// codec). `none`: no regular file of this user's is there, its boxes end with the file before any
// media data, or the media data is empty or, read as units of a known codec, is torn or holds
// bytes that are no units before its first whole picture, which no reference could rebuild.
// `unknown`: the file cannot be read, its boxes cannot be followed (they lie about their lengths,
// or it is no QuickTime or MPEG-4 file at all), or its index describes no codec of the two or
// cannot be read. The codec and its units' length prefix are those of the movie's own sample
// description (the avcC or hvcC record of a video sample entry in its index, even an index cut
// short) and, for a movie without one, recordedCodec's. Blocking.
PictureData hasPictureData(const std::filesystem::path& broken);

// The header of the top-level box at `offset` of a movie of `size` bytes: its type, its header's
// size and the length it claims (0: up to the end of the file), which the caller checks against
// the file before it steps on. Nothing when the header does not fit inside the file.
struct BoxHeader {
    std::string type;
    std::uint64_t headerSize;
    std::uint64_t length;
};
std::optional<BoxHeader> readBoxHeader(std::istream& in, std::uint64_t offset, std::uint64_t size);

// The files of one rebuild in `folder`, each named "salvage-" + the rebuild's own UUID: the
// reference movie, the log of the recorder that makes it, and the rebuilt movie. The log appears
// only once this holds a lock on it and goes last, when this goes and removes the files; so a
// sweep (below) in another running copy never takes the files of a rebuild under way.
class Workspace {
public:
    // Throws std::system_error when the log cannot be made.
    Workspace(const std::filesystem::path& folder, const std::string& extension);
    ~Workspace();
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    const std::filesystem::path& reference() const { return reference_; }
    const std::filesystem::path& log() const { return log_; }
    const std::filesystem::path& rebuilt() const { return rebuilt_; }

private:
    std::filesystem::path reference_, log_, rebuilt_;
    int lock_ = -1;
};

// Removes the files of rebuilds that the end of their program cut short from `folder`: those whose
// log no one holds. A missing log is held by no one; its rebuild has ended. Only regular files of this
// user's, named exactly as a workspace names them, are taken. Blocking.
void sweep(const std::filesystem::path& folder);

} // namespace MovieSalvage

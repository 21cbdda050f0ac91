#include "app/capture/MovieSalvage.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "app/capture/MovieReader.h"
#include "app/capture/RecordingFiles.h"
#include "platform/system/Home.h"

namespace fs = std::filesystem;

namespace {

const std::string salvagePrefix = "salvage-";

// Far above any coded picture of a screen; a larger length is a torn tail, not a unit.
constexpr std::uint32_t maxUnitSize = 64u << 20;

struct InputFree {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct OutputFree {
    void operator()(AVFormatContext* context) const {
        if (context->pb != nullptr)
            avio_closep(&context->pb);
        avformat_free_context(context);
    }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

// What the reference tells of the codec.
struct Codec {
    std::unique_ptr<AVFormatContext, InputFree> input;
    const AVStream* stream = nullptr;
    bool hevc = false;
    int lengthSize = 4; // bytes of each unit's length prefix
    AVRational rate{30, 1};
};

std::optional<Codec> readReference(const fs::path& reference) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, reference.c_str(), nullptr, nullptr) < 0)
        return std::nullopt;
    Codec codec;
    codec.input.reset(raw);
    if (avformat_find_stream_info(raw, nullptr) < 0)
        return std::nullopt;
    const int index = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0)
        return std::nullopt;
    codec.stream = raw->streams[index];
    const AVCodecParameters* parameters = codec.stream->codecpar;
    const std::uint8_t* extra = parameters->extradata;
    const int extraSize = parameters->extradata_size;
    // Only the length-prefixed form (an avcC or hvcC record, which starts with version 1) is
    // rebuilt, and only pictures in coding order: with reordered pictures the order of display
    // cannot be known without the index.
    if (extra == nullptr || extraSize < 7 || extra[0] != 1 || parameters->video_delay > 0)
        return std::nullopt;
    if (parameters->codec_id == AV_CODEC_ID_H264) {
        codec.lengthSize = (extra[4] & 3) + 1;
    } else if (parameters->codec_id == AV_CODEC_ID_HEVC && extraSize >= 23) {
        codec.hevc = true;
        codec.lengthSize = (extra[21] & 3) + 1;
    } else {
        return std::nullopt;
    }
    for (const AVRational rate : {codec.stream->avg_frame_rate, codec.stream->r_frame_rate})
        if (rate.num > 0 && rate.den > 0) {
            codec.rate = rate;
            break;
        }
    return codec;
}

// Where the media data of a movie without its index lies: [begin, end) of a file of `size` bytes.
struct MediaData {
    std::uint64_t begin = 0, end = 0, size = 0;
};

const std::string notAMovie = "it isn’t laid out as a QuickTime or MPEG-4 movie";

// What the walk of a movie's boxes found: its media data; nothing, when the boxes end with the
// file (or within a box's header at its end) before any; or, with `unjudged` saying why, nothing
// it can tell.
struct Located {
    std::optional<MediaData> data;
    std::string unjudged;
};

// Every step of the walk moves forward and stays inside the file: a box whose length does not,
// other than the media data still being written, cannot be followed, and the walk tells nothing.
Located mediaData(std::ifstream& in, std::uint64_t size) {
    std::uint64_t offset = 0;
    while (const auto box = MovieSalvage::readBoxHeader(in, offset, size)) {
        const bool runsPast = box->length > size - offset;
        if (box->type == "mdat") {
            // A box still being written has no length yet (0), or the one it was given at first.
            if (box->length != 0 && box->length < box->headerSize)
                return {std::nullopt, notAMovie};
            return {MediaData{offset + box->headerSize,
                              box->length == 0 || runsPast ? size : offset + box->length, size},
                    {}};
        }
        if (box->length < box->headerSize || runsPast)
            return {std::nullopt, notAMovie};
        offset += box->length;
    }
    return {};
}

// The codec a movie's index describes, with the bytes of its units' length prefix, and the format
// its first whole sample entry names (empty when none is whole).
struct Description {
    MovieSalvage::Codec codec = MovieSalvage::Codec::unknown;
    int lengthSize = 4;
    std::string format;
};

// Calls `visit(type, begin, end)` with the body of each box inside [begin, end), one after
// another, until it answers true; answers whether one did. Every step moves forward. A box that
// reaches past `end` (or claims no length, which only the last box of a file may) ends the walk,
// unless `end` is the end of the file, `size`, which cut it short: it is then read up to there.
template <typename Visit>
bool eachBox(std::istream& in, std::uint64_t begin, std::uint64_t end, std::uint64_t size,
             const Visit& visit) {
    std::uint64_t offset = begin;
    while (const auto box = MovieSalvage::readBoxHeader(in, offset, end)) {
        if (box->length < box->headerSize || (box->length > end - offset && end != size))
            return false;
        const std::uint64_t boxEnd = offset + std::min(box->length, end - offset);
        if (visit(box->type, offset + box->headerSize, boxEnd))
            return true;
        offset = boxEnd;
    }
    return false;
}

// The byte at `offset`, which the caller has checked lies inside the file.
std::uint8_t byteAt(std::istream& in, std::uint64_t offset) {
    char byte = 0;
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(&byte, 1);
    return static_cast<std::uint8_t>(byte);
}

// The codec that the sample descriptions of the index body [begin, end) describe
// (trak/mdia/minf/stbl/stsd): the first sample entry with an avcC or hvcC record names it, and
// sample descriptions without one describe an unknown codec. Nothing when the index holds no
// sample description whole.
std::optional<Description> describedIn(std::istream& in, std::uint64_t begin, std::uint64_t end,
                                       std::uint64_t size) {
    using MovieSalvage::Codec;
    std::optional<Description> found;
    // The boxes of `type` directly inside [from, to), each handed to `visit` until it answers true.
    const auto within = [&in, size](std::uint64_t from, std::uint64_t to, const char* type,
                                    const auto& visit) {
        return eachBox(in, from, to, size,
                       [&](const std::string& kind, std::uint64_t body, std::uint64_t bodyEnd) {
                           return kind == type && visit(body, bodyEnd);
                       });
    };
    // A sample entry's own fields (8 bytes of every entry, 70 more of a video one) come before the
    // boxes it holds.
    constexpr std::uint64_t videoEntryFields = 8 + 70;
    const auto record = [&](const std::string& kind, std::uint64_t body, std::uint64_t bodyEnd) {
        if (kind == "avcC" && bodyEnd - body >= 5)
            found = Description{Codec::h264, (byteAt(in, body + 4) & 3) + 1, found->format};
        else if (kind == "hvcC" && bodyEnd - body >= 23)
            found = Description{Codec::hevc, (byteAt(in, body + 21) & 3) + 1, found->format};
        else
            return false;
        return true;
    };
    const auto entries = [&](std::uint64_t body, std::uint64_t bodyEnd) {
        // The description's version, flags and number of entries come before the entries.
        if (bodyEnd - body < 8)
            return false;
        if (!found)
            found = Description{};
        return eachBox(in, body + 8, bodyEnd, size,
                       [&](const std::string& format, std::uint64_t entry, std::uint64_t entryEnd) {
                           if (found->format.empty())
                               found->format = format;
                           return entryEnd - entry > videoEntryFields &&
                                  eachBox(in, entry + videoEntryFields, entryEnd, size, record);
                       });
    };
    within(begin, end, "trak", [&](std::uint64_t trak, std::uint64_t trakEnd) {
        return within(trak, trakEnd, "mdia", [&](std::uint64_t mdia, std::uint64_t mdiaEnd) {
            return within(mdia, mdiaEnd, "minf", [&](std::uint64_t minf, std::uint64_t minfEnd) {
                return within(minf, minfEnd, "stbl", [&](std::uint64_t stbl, std::uint64_t stblEnd) {
                    return within(stbl, stblEnd, "stsd", entries);
                });
            });
        });
    });
    return found;
}

// The codec a movie's own index describes; nothing when it has no index, or none that holds a
// sample description whole. An index cut short by the end of the file (a recorder killed while
// writing it) is read as far as it goes. Every step of the walk moves forward and stays inside
// the file.
std::optional<Description> describedCodec(std::istream& in, std::uint64_t size) {
    std::uint64_t offset = 0;
    while (const auto box = MovieSalvage::readBoxHeader(in, offset, size)) {
        const std::uint64_t rest = size - offset;
        // No length: the box reaches to the end of the file.
        const std::uint64_t length = box->length == 0 ? rest : box->length;
        if (length < box->headerSize)
            return std::nullopt;
        if (box->type == "moov")
            return describedIn(in, offset + box->headerSize, offset + std::min(length, rest), size);
        if (length >= rest)
            return std::nullopt;
        offset += length;
    }
    return std::nullopt;
}

// One coded unit's kind, from its header.
struct Unit {
    bool picture = false;       // a slice of a picture
    bool firstSlice = false;    // the first slice of its picture
    bool key = false;           // a picture decodable on its own
    bool beginsPicture = false; // a unit that only comes before a picture's slices
};

// Whether the bytes can be a unit of the codec at all: its header whole (two bytes in HEVC, with
// a temporal layer), the bit that must be clear clear.
bool isUnit(const std::vector<std::uint8_t>& data, bool hevc) {
    if (data.empty() || (data[0] & 0x80) != 0)
        return false;
    return !hevc || (data.size() >= 2 && (data[1] & 7) != 0);
}

// `data` is a unit of its codec (isUnit).
Unit classify(const std::vector<std::uint8_t>& data, bool hevc) {
    Unit unit;
    if (hevc) {
        const int type = (data[0] >> 1) & 0x3f;
        // Slices of the kinds in use; the reserved ones (10-15, 22-31) are none.
        unit.picture = type <= 9 || (type >= 16 && type <= 21);
        unit.firstSlice = unit.picture && data.size() > 2 && (data[2] & 0x80) != 0;
        unit.key = type >= 16 && type <= 21;
        unit.beginsPicture = (type >= 32 && type <= 35) || type == 39 || (type >= 41 && type <= 44) ||
                             (type >= 48 && type <= 55);
    } else {
        const int type = data[0] & 0x1f;
        unit.picture = type >= 1 && type <= 5;
        // first_mb_in_slice, an Exp-Golomb number, is 0 exactly when its first bit is set.
        unit.firstSlice = unit.picture && data.size() > 1 && (data[1] & 0x80) != 0;
        unit.key = type == 5;
        unit.beginsPicture = type == 6 || type == 7 || type == 8 || type == 9 || (type >= 14 && type <= 18);
    }
    return unit;
}

// Writes the pictures; answers how many were written, or -1 when the output failed.
long long writePictures(std::ifstream& in, std::uint64_t begin, std::uint64_t end, const Codec& codec,
                        AVFormatContext* output, AVStream* stream) {
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    std::vector<std::uint8_t> picture; // the units of the picture being gathered, with their prefixes
    bool hasSlices = false, key = false, started = false;
    long long written = 0;
    const AVRational frameTime{codec.rate.den, codec.rate.num};
    const auto flush = [&]() -> bool {
        const bool take = hasSlices && (started || key);
        if (take) {
            started = true;
            av_packet_unref(packet.get());
            if (av_new_packet(packet.get(), static_cast<int>(picture.size())) < 0)
                return false;
            std::memcpy(packet->data, picture.data(), picture.size());
            packet->pts = packet->dts = written;
            packet->duration = 1;
            packet->stream_index = stream->index;
            packet->flags = key ? AV_PKT_FLAG_KEY : 0;
            av_packet_rescale_ts(packet.get(), frameTime, stream->time_base);
            if (av_write_frame(output, packet.get()) < 0)
                return false;
            ++written;
        }
        picture.clear();
        hasSlices = key = false;
        return true;
    };

    std::uint64_t offset = begin;
    in.seekg(static_cast<std::streamoff>(begin));
    std::vector<std::uint8_t> data;
    const auto prefixSize = static_cast<std::uint64_t>(codec.lengthSize);
    while (offset + prefixSize <= end) {
        unsigned char prefix[4];
        if (!in.read(reinterpret_cast<char*>(prefix), codec.lengthSize))
            break;
        std::uint32_t length = 0;
        for (int i = 0; i < codec.lengthSize; ++i)
            length = (length << 8) | prefix[i];
        // A unit cut off by the kill, or bytes that are no unit: the pictures end here.
        if (length == 0 || length > maxUnitSize || offset + prefixSize + length > end)
            break;
        data.resize(length);
        if (!in.read(reinterpret_cast<char*>(data.data()), length) || !isUnit(data, codec.hevc))
            break;
        offset += prefixSize + length;
        const Unit unit = classify(data, codec.hevc);
        if (hasSlices && (unit.beginsPicture || (unit.picture && unit.firstSlice)) && !flush())
            return -1;
        picture.insert(picture.end(), prefix, prefix + codec.lengthSize);
        picture.insert(picture.end(), data.begin(), data.end());
        hasSlices = hasSlices || unit.picture;
        key = key || unit.key;
    }
    if (!flush())
        return -1;
    return written;
}

} // namespace

namespace MovieSalvage {

namespace {

// Why a broken movie could not be read, from an errno value.
PictureData unreadable(int error) {
    return {PictureData::Found::unknown, "it couldn’t be read (" + std::string(std::strerror(error)) + ")"};
}

// Opens a broken movie into `in` when it is a regular file of this user's (opened once without
// following a link, and judged on that descriptor; the stream reads that same file) and answers
// its size. Nothing, with `error` 0, when no such file is there: only such a file can be the
// user's recording; with an errno value when it could not be opened or judged.
std::optional<std::uint64_t> openOwn(const fs::path& broken, std::ifstream& in, int& error) {
    error = 0;
    const int fd = ::open(broken.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP)
            error = errno;
        return std::nullopt;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        error = errno;
    } else if (S_ISREG(status.st_mode) && status.st_uid == ::geteuid()) {
        errno = 0;
        in.open("/proc/self/fd/" + std::to_string(fd), std::ios::binary);
        if (!in)
            error = errno != 0 ? errno : EIO;
    }
    ::close(fd);
    if (!in.is_open())
        return std::nullopt;
    return static_cast<std::uint64_t>(status.st_size);
}

// Why the codec an index describes cannot be read as one whose pictures are checked.
std::string undescribed(const Description& described) {
    const std::string& format = described.format;
    const bool named = format.size() == 4 && std::all_of(format.begin(), format.end(),
                                                         [](char c) { return c >= 0x20 && c <= 0x7e; });
    // A format of the two codecs without its decoder record whole is a damaged index, not another
    // codec.
    if (!named || format == "avc1" || format == "avc3" || format == "hvc1" || format == "hev1")
        return "its index can’t be read";
    return "its pictures are coded as “" + format + "”";
}

} // namespace

PictureData hasPictureData(const fs::path& broken) {
    using Found = PictureData::Found;
    std::ifstream in;
    int error = 0;
    const auto size = openOwn(broken, in, error);
    if (!size)
        return error == 0 ? PictureData{} : unreadable(error);
    // A read that fails inside the file's length is an error of the disk, not its end.
    in.exceptions(std::ios::badbit);
    try {
        const Located located = mediaData(in, *size);
        if (!located.data)
            return located.unjudged.empty() ? PictureData{} : PictureData{Found::unknown, located.unjudged};
        const MediaData& data = *located.data;
        const Description described =
            describedCodec(in, data.size).value_or(Description{recordedCodec, 4, {}});
        const auto prefixSize = static_cast<std::uint64_t>(described.lengthSize);
        // Media data too short for one unit holds no picture, whatever its codec.
        if (data.begin + prefixSize >= data.end)
            return {};
        if (described.codec == Codec::unknown)
            return {Found::unknown, undescribed(described)};
        const bool hevc = described.codec == Codec::hevc;
        // At least one whole picture: the units from the start of the media data, each with its
        // length, are whole up to a slice of a picture, itself whole. Bytes that merely fill the
        // media data end the walk at their first length.
        std::uint64_t offset = data.begin;
        in.clear();
        in.seekg(static_cast<std::streamoff>(offset));
        std::vector<std::uint8_t> unit;
        while (offset + prefixSize <= data.end) {
            unsigned char prefix[4];
            if (!in.read(reinterpret_cast<char*>(prefix), described.lengthSize))
                return {};
            std::uint32_t length = 0;
            for (int i = 0; i < described.lengthSize; ++i)
                length = (length << 8) | prefix[i];
            if (length == 0 || length > maxUnitSize || offset + prefixSize + length > data.end)
                return {};
            unit.resize(length);
            if (!in.read(reinterpret_cast<char*>(unit.data()), length) || !isUnit(unit, hevc))
                return {};
            if (classify(unit, hevc).picture)
                return {Found::some, {}};
            offset += prefixSize + length;
        }
        return {};
    } catch (const std::ios_base::failure& failure) {
        const bool fromSystem = failure.code().category() == std::system_category() ||
                                failure.code().category() == std::generic_category();
        return unreadable(fromSystem && failure.code().value() != 0 ? failure.code().value() : EIO);
    }
}

bool rebuild(const fs::path& broken, const fs::path& reference, const fs::path& output) {
    const auto codec = readReference(reference);
    if (!codec)
        return false;
    std::ifstream in;
    int error = 0;
    const auto size = openOwn(broken, in, error);
    if (!size)
        return false;
    const auto data = mediaData(in, *size).data;
    if (!data)
        return false;

    AVFormatContext* made = nullptr;
    if (avformat_alloc_output_context2(&made, nullptr, nullptr, output.c_str()) < 0 || made == nullptr)
        return false;
    std::unique_ptr<AVFormatContext, OutputFree> out(made);
    AVStream* stream = avformat_new_stream(made, nullptr);
    if (stream == nullptr || avcodec_parameters_copy(stream->codecpar, codec->stream->codecpar) < 0)
        return false;
    stream->codecpar->codec_tag = 0; // the output's container picks its own
    stream->time_base = AVRational{codec->rate.den, codec->rate.num};
    long long written = -1;
    if (avio_open(&made->pb, output.c_str(), AVIO_FLAG_WRITE) >= 0 &&
        avformat_write_header(made, nullptr) >= 0) {
        written = writePictures(in, data->begin, data->end, *codec, made, stream);
        if (written > 0 && av_write_trailer(made) < 0)
            written = -1;
    }
    out.reset();
    // Pictures the reference's parameters do not decode are no recording.
    if (written <= 0 || !MovieReader::firstFrame(output)) {
        std::error_code error;
        fs::remove(output, error);
        return false;
    }
    return true;
}

std::optional<BoxHeader> readBoxHeader(std::istream& in, std::uint64_t offset, std::uint64_t size) {
    if (offset > size || size - offset < 8)
        return std::nullopt;
    unsigned char header[16];
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    if (!in.read(reinterpret_cast<char*>(header), 8))
        return std::nullopt;
    BoxHeader box{std::string(reinterpret_cast<char*>(header + 4), 4), 8, 0};
    for (int i = 0; i < 4; ++i)
        box.length = (box.length << 8) | header[i];
    if (box.length == 1) {
        if (size - offset < 16 || !in.read(reinterpret_cast<char*>(header + 8), 8))
            return std::nullopt;
        box.length = 0;
        for (int i = 8; i < 16; ++i)
            box.length = (box.length << 8) | header[i];
        box.headerSize = 16;
    }
    return box;
}

Workspace::Workspace(const fs::path& folder, const std::string& extension) {
    const std::string stem = salvagePrefix + platform::makeUUID();
    reference_ = folder / (stem + extension);
    log_ = folder / (stem + ".log");
    rebuilt_ = folder / (stem + "-rebuilt" + extension);
    // Locked under a name no sweep takes, then put in place.
    const fs::path hidden = folder / ("." + stem + ".log");
    lock_ = ::open(hidden.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (lock_ < 0)
        throw std::system_error(errno, std::generic_category(), "Couldn’t make " + hidden.string());
    if (::flock(lock_, LOCK_SH) != 0 || ::rename(hidden.c_str(), log_.c_str()) != 0) {
        const int error = errno;
        ::unlink(hidden.c_str());
        ::close(lock_);
        throw std::system_error(error, std::generic_category(), "Couldn’t make " + log_.string());
    }
}

Workspace::~Workspace() {
    std::error_code ignored;
    for (const auto& file : {reference_, rebuilt_, log_})
        fs::remove(file, ignored);
    ::close(lock_);
}

void sweep(const fs::path& folder) {
    // The files of each rebuild, by the name they share ("salvage-" + UUID); only files named
    // exactly as a workspace names them, and only regular files of this user's, never links.
    std::map<std::string, std::vector<fs::path>> rebuilds;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!RecordingFiles::isNamed(name, salvagePrefix,
                                     {".mov", ".mp4", ".log", "-rebuilt.mov", "-rebuilt.mp4"}) ||
            !RecordingFiles::isOwnFile(it->path()))
            continue;
        rebuilds[name.substr(0, salvagePrefix.size() + 36)].push_back(it->path());
    }
    for (const auto& [stem, files] : rebuilds) {
        const fs::path log = folder / (stem + ".log");
        const int held = ::open(log.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (held < 0 && errno != ENOENT)
            continue;
        if (held >= 0 && ::flock(held, LOCK_EX | LOCK_NB) != 0) {
            ::close(held); // a rebuild under way
            continue;
        }
        // Removed under the lock, the log last.
        std::error_code ignored;
        for (const auto& file : files)
            if (file != log)
                fs::remove(file, ignored);
        if (held >= 0 && RecordingFiles::isOwnFile(log))
            fs::remove(log, ignored);
        if (held >= 0)
            ::close(held);
    }
}

} // namespace MovieSalvage

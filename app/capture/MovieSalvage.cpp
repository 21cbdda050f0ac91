#include "app/capture/MovieSalvage.h"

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

// Where the media data of a movie without its index lies: [begin, end). Every step of the walk
// moves forward and stays inside the file: a box whose length does not, other than the media data
// still being written, is damage, and the walk ends there with nothing.
std::optional<std::pair<std::uint64_t, std::uint64_t>> mediaData(std::ifstream& in, std::uint64_t size) {
    std::uint64_t offset = 0;
    while (const auto box = MovieSalvage::readBoxHeader(in, offset, size)) {
        const bool runsPast = box->length > size - offset;
        if (box->type == "mdat") {
            // A box still being written has no length yet (0), or the one it was given at first.
            if (box->length != 0 && box->length < box->headerSize)
                return std::nullopt;
            return std::pair(offset + box->headerSize,
                             box->length == 0 || runsPast ? size : offset + box->length);
        }
        if (box->length < box->headerSize || runsPast)
            return std::nullopt;
        offset += box->length;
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

Unit classify(const std::vector<std::uint8_t>& data, bool hevc) {
    Unit unit;
    if (hevc) {
        const int type = (data[0] >> 1) & 0x3f;
        unit.picture = type < 32;
        unit.firstSlice = unit.picture && data.size() > 2 && (data[2] & 0x80) != 0;
        unit.key = type >= 16 && type <= 23;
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
        if (!in.read(reinterpret_cast<char*>(data.data()), length) || (data[0] & 0x80) != 0)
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
// Opens a broken movie (a regular file of this user's, opened once without following a link and
// judged on that descriptor) and finds its media data: the stream, which reads that same file, is
// left open for the pictures' reading.
std::optional<std::pair<std::uint64_t, std::uint64_t>> openMediaData(const fs::path& broken,
                                                                     std::ifstream& in) {
    const int fd = RecordingFiles::openOwnFile(broken);
    if (fd < 0)
        return std::nullopt;
    struct stat status {};
    if (::fstat(fd, &status) == 0)
        in.open("/proc/self/fd/" + std::to_string(fd), std::ios::binary);
    ::close(fd);
    if (!in)
        return std::nullopt;
    return mediaData(in, static_cast<std::uint64_t>(status.st_size));
}
} // namespace

bool hasPictureData(const fs::path& broken) {
    std::ifstream in;
    const auto data = openMediaData(broken, in);
    if (!data)
        return false;
    // At least one whole picture: the units from the start of the media data (each with the
    // four-byte length that recorders write) are whole up to a slice of a picture, itself whole.
    // Bytes that merely fill the media data end the walk at their first length.
    constexpr std::uint64_t prefixSize = 4;
    std::uint64_t offset = data->first;
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    std::vector<std::uint8_t> unit;
    while (offset + prefixSize <= data->second) {
        unsigned char prefix[prefixSize];
        if (!in.read(reinterpret_cast<char*>(prefix), prefixSize))
            return false;
        const std::uint32_t length = (std::uint32_t{prefix[0]} << 24) | (std::uint32_t{prefix[1]} << 16) |
                                     (std::uint32_t{prefix[2]} << 8) | prefix[3];
        if (length == 0 || length > maxUnitSize || offset + prefixSize + length > data->second)
            return false;
        unit.resize(length);
        if (!in.read(reinterpret_cast<char*>(unit.data()), length) || (unit[0] & 0x80) != 0)
            return false;
        if (classify(unit, false).picture || classify(unit, true).picture)
            return true;
        offset += prefixSize + length;
    }
    return false;
}

bool rebuild(const fs::path& broken, const fs::path& reference, const fs::path& output) {
    const auto codec = readReference(reference);
    if (!codec)
        return false;
    std::ifstream in;
    const auto data = openMediaData(broken, in);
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
        written = writePictures(in, data->first, data->second, *codec, made, stream);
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

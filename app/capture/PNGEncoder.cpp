#include "app/capture/PNGEncoder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include <zlib.h>

namespace PNGEncoder {

namespace {

// One band of rows, filtered and compressed on its own. Bands end with a sync flush (the last with
// the end of the stream), so their outputs join into one deflate stream.
struct Band {
    int first = 0;
    int last = 0; // one past
    std::vector<std::uint8_t> compressed;
    uLong adler = 1;
    uLong length = 0; // filtered bytes
    bool ok = false;
};

constexpr std::uint8_t filterUp = 2;
// Screenshots are mostly flat areas: run-length matching at the fastest level finds what there is
// to find at a fraction of the cost of the default search.
constexpr int level = 1;
constexpr int strategy = Z_RLE;
constexpr int minimumRowsPerBand = 64;

void compressBand(const QImage& pixels, qsizetype rowBytes, Band& band) {
    const auto rows = static_cast<std::size_t>(band.last - band.first);
    std::vector<std::uint8_t> filtered(rows * static_cast<std::size_t>(rowBytes + 1));
    std::uint8_t* out = filtered.data();
    const std::vector<std::uint8_t> zeros(band.first == 0 ? static_cast<std::size_t>(rowBytes) : 0);
    for (int y = band.first; y < band.last; ++y) {
        const auto* row = pixels.constScanLine(y);
        const auto* above = y == 0 ? zeros.data() : pixels.constScanLine(y - 1);
        *out++ = filterUp;
        for (qsizetype i = 0; i < rowBytes; ++i)
            out[i] = static_cast<std::uint8_t>(row[i] - above[i]);
        out += rowBytes;
    }
    band.length = static_cast<uLong>(filtered.size());
    band.adler = adler32(1, filtered.data(), static_cast<uInt>(filtered.size()));

    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, strategy) != Z_OK)
        return;
    band.compressed.resize(deflateBound(&stream, band.length) + 16);
    stream.next_in = filtered.data();
    stream.avail_in = static_cast<uInt>(filtered.size());
    stream.next_out = band.compressed.data();
    stream.avail_out = static_cast<uInt>(band.compressed.size());
    const bool finish = band.last == pixels.height();
    const int result = deflate(&stream, finish ? Z_FINISH : Z_SYNC_FLUSH);
    band.ok = (finish ? result == Z_STREAM_END : result == Z_OK) && stream.avail_in == 0;
    band.compressed.resize(band.compressed.size() - stream.avail_out);
    deflateEnd(&stream);
}

void appendBigEndian(QByteArray& out, std::uint32_t value) {
    const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    out.append(bytes, 4);
}

void appendChunk(QByteArray& out, const char type[4], const std::uint8_t* data, std::size_t size) {
    appendBigEndian(out, static_cast<std::uint32_t>(size));
    out.append(type, 4);
    if (size > 0)
        out.append(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    if (size > 0)
        crc = crc32(crc, data, static_cast<uInt>(size));
    appendBigEndian(out, static_cast<std::uint32_t>(crc));
}

} // namespace

std::optional<QByteArray> encode(const QImage& image) {
    if (image.isNull())
        return std::nullopt;
    const bool alpha = image.hasAlphaChannel();
    const QImage pixels = image.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    if (pixels.isNull())
        return std::nullopt;
    const int width = pixels.width(), height = pixels.height();
    const qsizetype rowBytes = static_cast<qsizetype>(width) * (alpha ? 4 : 3);

    const int threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    const int count = std::clamp(height / minimumRowsPerBand, 1, threads);
    std::vector<Band> bands(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        bands[static_cast<std::size_t>(i)].first = static_cast<int>(static_cast<long long>(height) * i / count);
        bands[static_cast<std::size_t>(i)].last =
            static_cast<int>(static_cast<long long>(height) * (i + 1) / count);
    }
    std::vector<std::future<void>> others;
    for (std::size_t i = 1; i < bands.size(); ++i)
        others.push_back(std::async(std::launch::async,
                                    [&pixels, rowBytes, &band = bands[i]] { compressBand(pixels, rowBytes, band); }));
    compressBand(pixels, rowBytes, bands.front());
    for (auto& other : others)
        other.get();

    std::vector<std::uint8_t> stream{0x78, 0x01}; // deflate with a 32 KB window, no dictionary
    uLong adler = 1;
    for (const auto& band : bands) {
        if (!band.ok)
            return std::nullopt;
        stream.insert(stream.end(), band.compressed.begin(), band.compressed.end());
        adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.length));
    }
    for (int shift = 24; shift >= 0; shift -= 8)
        stream.push_back(static_cast<std::uint8_t>(adler >> shift));

    QByteArray out;
    out.reserve(static_cast<qsizetype>(stream.size()) + 128);
    out.append("\x89PNG\r\n\x1a\n", 8);
    std::uint8_t header[13] = {};
    for (int i = 0; i < 4; ++i) {
        header[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(width) >> (24 - 8 * i));
        header[4 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(height) >> (24 - 8 * i));
    }
    header[8] = 8;               // bits per channel
    header[9] = alpha ? 6 : 2;   // RGBA or RGB
    appendChunk(out, "IHDR", header, sizeof header);
    constexpr std::size_t chunkSize = 1 << 20;
    for (std::size_t at = 0; at < stream.size(); at += chunkSize)
        appendChunk(out, "IDAT", stream.data() + at, std::min(chunkSize, stream.size() - at));
    appendChunk(out, "IEND", nullptr, 0);
    return out;
}

} // namespace PNGEncoder

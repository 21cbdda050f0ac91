#include "app/capture/PNGEncoder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <future>
#include <system_error>
#include <thread>
#include <vector>

#include <zlib.h>

namespace PNGEncoder {

namespace {

// One band of rows, filtered and compressed on its own. Bands end with a sync flush (the last with
// the end of the stream), so their outputs join into one deflate stream. Rows are converted and
// filtered one at a time: a band holds two rows and its compressed bytes, so encoding touches
// little fresh memory (page faults, not arithmetic, are what a large picture costs).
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
constexpr std::size_t outputStep = 64 * 1024;

// Row `y` of `pixels` (ARGB32, ARGB32 premultiplied or RGB32) as RGBA or RGB bytes.
void convertRow(const QImage& pixels, int y, bool alpha, std::uint8_t* out) {
    const auto* line = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
    const bool premultiplied = pixels.format() == QImage::Format_ARGB32_Premultiplied;
    for (int x = 0; x < pixels.width(); ++x) {
        const QRgb pixel = premultiplied ? qUnpremultiply(line[x]) : line[x];
        *out++ = static_cast<std::uint8_t>(qRed(pixel));
        *out++ = static_cast<std::uint8_t>(qGreen(pixel));
        *out++ = static_cast<std::uint8_t>(qBlue(pixel));
        if (alpha)
            *out++ = static_cast<std::uint8_t>(qAlpha(pixel));
    }
}

void compressBand(const QImage& pixels, bool alpha, std::size_t rowBytes, Band& band) {
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, strategy) != Z_OK)
        return;
    std::vector<std::uint8_t> above(rowBytes, 0), row(rowBytes), filtered(rowBytes + 1);
    if (band.first > 0)
        convertRow(pixels, band.first - 1, alpha, above.data());
    std::size_t used = 0;
    const auto drain = [&](int flush) {
        int result = Z_OK;
        do {
            if (band.compressed.size() - used < outputStep)
                band.compressed.resize(used + outputStep);
            stream.next_out = band.compressed.data() + used;
            stream.avail_out = static_cast<uInt>(band.compressed.size() - used);
            result = deflate(&stream, flush);
            used = band.compressed.size() - stream.avail_out;
        } while (result == Z_OK && stream.avail_out == 0);
        // No progress possible means everything given is in: not a failure.
        return result == Z_BUF_ERROR ? Z_OK : result;
    };
    bool ok = true;
    for (int y = band.first; y < band.last && ok; ++y) {
        convertRow(pixels, y, alpha, row.data());
        filtered[0] = filterUp;
        for (std::size_t i = 0; i < rowBytes; ++i)
            filtered[i + 1] = static_cast<std::uint8_t>(row[i] - above[i]);
        std::swap(row, above);
        band.adler = adler32(band.adler, filtered.data(), static_cast<uInt>(filtered.size()));
        band.length += static_cast<uLong>(filtered.size());
        stream.next_in = filtered.data();
        stream.avail_in = static_cast<uInt>(filtered.size());
        ok = drain(Z_NO_FLUSH) == Z_OK && stream.avail_in == 0;
    }
    const bool finish = band.last == pixels.height();
    if (ok) {
        const int result = drain(finish ? Z_FINISH : Z_SYNC_FLUSH);
        ok = result == (finish ? Z_STREAM_END : Z_OK);
    }
    band.compressed.resize(used);
    band.ok = ok;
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
    // Pictures come as 32-bit ARGB; anything else is converted once, whole.
    const auto format = image.format();
    const QImage pixels = format == QImage::Format_ARGB32_Premultiplied || format == QImage::Format_ARGB32 ||
                                  format == QImage::Format_RGB32
                              ? image
                              : image.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (pixels.isNull())
        return std::nullopt;
    const int width = pixels.width(), height = pixels.height();
    const std::size_t rowBytes = static_cast<std::size_t>(width) * (alpha ? 4 : 3);

    const int threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    const int count = std::clamp(height / minimumRowsPerBand, 1, threads);
    std::vector<Band> bands(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        bands[static_cast<std::size_t>(i)].first =
            static_cast<int>(static_cast<long long>(height) * i / count);
        bands[static_cast<std::size_t>(i)].last =
            static_cast<int>(static_cast<long long>(height) * (i + 1) / count);
    }
    std::vector<std::future<void>> others;
    for (std::size_t i = 1; i < bands.size(); ++i) {
        auto work = [&pixels, alpha, rowBytes, &band = bands[i]] {
            compressBand(pixels, alpha, rowBytes, band);
        };
        try {
            others.push_back(std::async(std::launch::async, work));
        } catch (const std::system_error&) {
            work(); // no thread to spare
        }
    }
    compressBand(pixels, alpha, rowBytes, bands.front());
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
    header[8] = 8;             // bits per channel
    header[9] = alpha ? 6 : 2; // RGBA or RGB
    appendChunk(out, "IHDR", header, sizeof header);
    constexpr std::size_t chunkSize = 1 << 20;
    for (std::size_t at = 0; at < stream.size(); at += chunkSize)
        appendChunk(out, "IDAT", stream.data() + at, std::min(chunkSize, stream.size() - at));
    appendChunk(out, "IEND", nullptr, 0);
    return out;
}

} // namespace PNGEncoder

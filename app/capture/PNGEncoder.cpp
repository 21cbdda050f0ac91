#include "app/capture/PNGEncoder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <libdeflate.h>
#include <zlib.h>

namespace PNGEncoder {

namespace {

// One band of rows, filtered and compressed on its own by libdeflate. Every band but the last is
// then left open (its last block no longer the final one, followed by an empty stored block, as
// a sync flush ends), so the bands' outputs join into one deflate stream.
struct Band {
    int first = 0;
    int last = 0; // one past
    std::vector<std::uint8_t> compressed;
    uLong adler = 1;
    uLong length = 0; // filtered bytes
    bool ok = false;
};

constexpr std::uint8_t filterUp = 2;
// With the Up filter on every row, libdeflate's level 7 makes framed screenshots (gradients, soft
// edges) within a few percent of libpng's default (zlib's level 6, adaptive filters) in a fraction
// of its time; its levels 5 and 6 leave them an eighth to a quarter larger, and level 8 costs three
// times as much.
constexpr int level = 7;
constexpr int minimumRowsPerBand = 64;

// Row `y` of `pixels` (ARGB32 or RGB32) as RGBA or RGB bytes.
void convertRow(const QImage& pixels, int y, bool alpha, std::uint8_t* out) {
    const auto* line = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
    const int width = pixels.width();
    for (int x = 0; x < width; ++x) {
        const QRgb pixel = line[x];
        *out++ = static_cast<std::uint8_t>(qRed(pixel));
        *out++ = static_cast<std::uint8_t>(qGreen(pixel));
        *out++ = static_cast<std::uint8_t>(qBlue(pixel));
        if (alpha)
            *out++ = static_cast<std::uint8_t>(qAlpha(pixel));
    }
}

// Turns a whole deflate stream into one that goes on: zlib's inflate walks it block by block to
// find where its final block starts and where it ends; that block's final bit is cleared and an
// empty stored block follows at the end, which leaves the stream on a byte boundary.
bool leaveOpen(std::vector<std::uint8_t>& stream) {
    z_stream walk{};
    if (inflateInit2(&walk, -15) != Z_OK)
        return false;
    std::vector<std::uint8_t> scratch(64 * 1024);
    walk.next_in = stream.data();
    walk.avail_in = static_cast<uInt>(stream.size());
    const auto bitPosition = [&] {
        return static_cast<std::size_t>(walk.next_in - stream.data()) * 8 - (walk.data_type & 7);
    };
    std::size_t finalHeader = 0; // the first block starts at the first bit
    std::optional<std::size_t> end;
    int result = Z_OK;
    do {
        walk.next_out = scratch.data();
        walk.avail_out = static_cast<uInt>(scratch.size());
        result = inflate(&walk, Z_BLOCK);
        // At the end of a block: the next block's header follows, or, after the final block,
        // the stream ends (inflate then drops the last byte's spare bits from its count).
        if (result == Z_OK && (walk.data_type & 128)) {
            if (walk.data_type & 64)
                end = bitPosition();
            else
                finalHeader = bitPosition();
        }
    } while (result == Z_OK);
    inflateEnd(&walk);
    if (result != Z_STREAM_END || !end)
        return false;
    stream.resize((*end + 7) / 8);
    stream[finalHeader / 8] &= static_cast<std::uint8_t>(~(1u << (finalHeader % 8)));
    const int used = static_cast<int>(*end % 8);
    if (used != 0)
        stream.back() &= static_cast<std::uint8_t>((1u << used) - 1);
    // The stored block's three header bits, all zero, fit in the last byte's spare bits or
    // take a byte of their own; its length and the length's complement follow, byte-aligned.
    if (used == 0 || 8 - used < 3)
        stream.push_back(0);
    for (const std::uint8_t byte : {0x00, 0x00, 0xff, 0xff})
        stream.push_back(byte);
    return true;
}

void compressBand(const QImage& pixels, bool alpha, std::size_t rowBytes, Band& band) {
    const std::size_t rows = static_cast<std::size_t>(band.last - band.first);
    const std::size_t size = rows * (rowBytes + 1);
    // Written whole before they are read: left uninitialised, as zeroing them costs as much as
    // filling them.
    const std::unique_ptr<std::uint8_t[]> filtered(new (std::nothrow) std::uint8_t[size]);
    std::vector<std::uint8_t> above(rowBytes, 0), row(rowBytes);
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
    if (!filtered || compressor == nullptr) {
        libdeflate_free_compressor(compressor);
        return;
    }
    if (band.first > 0)
        convertRow(pixels, band.first - 1, alpha, above.data());
    std::uint8_t* out = filtered.get();
    for (int y = band.first; y < band.last; ++y) {
        convertRow(pixels, y, alpha, row.data());
        *out++ = filterUp;
        for (std::size_t i = 0; i < rowBytes; ++i)
            *out++ = static_cast<std::uint8_t>(row[i] - above[i]);
        std::swap(row, above);
    }
    band.length = static_cast<uLong>(size);
    band.adler = libdeflate_adler32(1, filtered.get(), size);
    const std::size_t bound = libdeflate_deflate_compress_bound(compressor, size);
    const std::unique_ptr<std::uint8_t[]> compressed(new (std::nothrow) std::uint8_t[bound]);
    const std::size_t written =
        compressed ? libdeflate_deflate_compress(compressor, filtered.get(), size, compressed.get(), bound)
                   : 0;
    libdeflate_free_compressor(compressor);
    band.compressed.assign(compressed.get(), compressed.get() + written);
    band.ok = written > 0 && (band.last == pixels.height() || leaveOpen(band.compressed));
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
    // Straight 32-bit ARGB or RGB; anything else, premultiplied pictures too, is converted once,
    // whole, by Qt, so that semi-transparent pixels round as in what Qt's own writer makes.
    const auto format = image.format();
    const QImage pixels = format == QImage::Format_ARGB32 || format == QImage::Format_RGB32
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

#include "app/capture/PNGEncoder.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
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

// The five filter types, in the order a tie between them is settled.
enum : std::uint8_t { filterNone, filterSub, filterUp, filterAverage, filterPaeth, filterCount };
// With each row's filter chosen as libpng chooses it, libdeflate's level 7 makes framed screenshots
// (gradients, soft edges), full size or scaled down, within a few percent of libpng's default
// (zlib's level 6) in a fraction of its time.
constexpr int level = 7;
constexpr int minimumRowsPerBand = 64;

// The sum of the magnitudes of `size` filtered bytes, each taken as signed: the smaller of the
// byte and its negation. Summed in 16-bit parts of 256 bytes, which vectorises well.
std::uint64_t magnitudes(const std::uint8_t* bytes, std::size_t size) {
    const auto magnitude = [](std::uint8_t byte) { return std::min(byte, static_cast<std::uint8_t>(-byte)); };
    std::uint64_t sum = 0;
    std::size_t i = 0;
    for (; i + 256 <= size; i += 256) {
        std::uint16_t parts[16] = {};
        for (std::size_t j = 0; j < 256; j += 16)
            for (std::size_t k = 0; k < 16; ++k)
                parts[k] = static_cast<std::uint16_t>(parts[k] + magnitude(bytes[i + j + k]));
        for (const std::uint16_t part : parts)
            sum += part;
    }
    for (; i < size; ++i)
        sum += magnitude(bytes[i]);
    return sum;
}

// `row` (after `above`, all zeros above the first row) filtered four ways into `candidates`, five
// rows of `size` bytes (the first, for no filter, left unused), with `step` bytes a pixel;
// answers the filter whose bytes, taken as signed, have the smallest sum of magnitudes, as
// libpng's adaptive filtering chooses.
std::uint8_t chooseFilter(const std::uint8_t* __restrict row, const std::uint8_t* __restrict above,
                          std::size_t size, std::size_t step, std::uint8_t* __restrict candidates) {
    std::uint8_t* const sub = candidates + size;
    std::uint8_t* const up = sub + size;
    std::uint8_t* const average = up + size;
    std::uint8_t* const paeth = average + size;
    const std::size_t first = std::min(step, size);
    // The first pixel has nothing to its left: zeros there.
    for (std::size_t i = 0; i < first; ++i) {
        sub[i] = row[i];
        up[i] = static_cast<std::uint8_t>(row[i] - above[i]);
        average[i] = static_cast<std::uint8_t>(row[i] - (above[i] >> 1));
        paeth[i] = up[i];
    }
    for (std::size_t i = first; i < size; ++i)
        sub[i] = static_cast<std::uint8_t>(row[i] - row[i - step]);
    for (std::size_t i = first; i < size; ++i)
        up[i] = static_cast<std::uint8_t>(row[i] - above[i]);
    for (std::size_t i = first; i < size; ++i)
        average[i] = static_cast<std::uint8_t>(row[i] - ((row[i - step] + above[i]) >> 1));
    for (std::size_t i = first; i < size; ++i) {
        // Of left (a), above (b) and above left (c), the one nearest to a + b - c, whose
        // distances from it are |b - c|, |a - c| and |a + b - 2c|; ties go to a, then b.
        const std::uint8_t a = row[i - step], b = above[i], c = above[i - step];
        const auto fromA = static_cast<std::uint8_t>(std::max(b, c) - std::min(b, c));
        const auto fromB = static_cast<std::uint8_t>(std::max(a, c) - std::min(a, c));
        const auto sum = static_cast<std::int16_t>(a + b - 2 * c);
        const auto fromC = static_cast<std::uint16_t>(sum < 0 ? -sum : sum);
        std::uint8_t nearest = c;
        if (fromB <= fromC)
            nearest = b;
        if (fromA <= fromB && fromA <= fromC)
            nearest = a;
        paeth[i] = static_cast<std::uint8_t>(row[i] - nearest);
    }
    std::uint8_t best = filterNone;
    std::uint64_t smallest = magnitudes(row, size);
    for (std::uint8_t type = filterSub; type < filterCount; ++type)
        if (const std::uint64_t sum = magnitudes(candidates + type * size, size); sum < smallest) {
            best = type;
            smallest = sum;
        }
    return best;
}

// Whether a premultiplied pixel is neither opaque nor transparent.
inline bool semiTransparent(QRgb pixel) {
    return static_cast<std::uint8_t>(qAlpha(pixel) - 1) < 254;
}

// The straight colours of the semi-transparent pixels of rows `first` to `last` (one past) of a
// premultiplied picture, in the order the rows hold them; nothing when Qt cannot convert them.
// Qt un-premultiplies them, all at once, so that they round as in Qt's own conversion of the whole
// picture, which is what Qt's writer stores. Opaque pixels stay as they are there and transparent
// ones become 0: those need no conversion.
std::optional<std::vector<QRgb>> straightColours(const QImage& pixels, int first, int last) {
    std::vector<QRgb> found;
    const int width = pixels.width();
    for (int y = first; y < last; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
        for (int x = 0; x < width; ++x)
            if (semiTransparent(line[x]))
                found.push_back(line[x]);
    }
    if (found.empty())
        return found;
    // In rows of the picture's own width, which Qt takes.
    const std::size_t count = found.size(), rowLength = static_cast<std::size_t>(width);
    const int rows = static_cast<int>((count + rowLength - 1) / rowLength);
    found.resize(rowLength * static_cast<std::size_t>(rows), 0);
    const QImage straight = QImage(reinterpret_cast<const uchar*>(found.data()), width, rows,
                                   static_cast<qsizetype>(rowLength * 4), QImage::Format_ARGB32_Premultiplied)
                                .convertToFormat(QImage::Format_ARGB32);
    if (straight.isNull())
        return std::nullopt;
    for (std::size_t i = 0; i < count; i += rowLength) {
        const auto* line =
            reinterpret_cast<const QRgb*>(straight.constScanLine(static_cast<int>(i / rowLength)));
        std::copy(line, line + std::min(rowLength, count - i),
                  found.begin() + static_cast<std::ptrdiff_t>(i));
    }
    found.resize(count);
    return found;
}

// Row `y` of `pixels` (ARGB32, RGB32, or premultiplied ARGB32 when `straight` is given) as RGBA or
// RGB bytes. `*straight` points at the straight colours of the semi-transparent pixels from this
// row on; it is moved past those used.
template <bool alpha>
void convertRow(const QImage& pixels, int y, const QRgb** straight, std::uint8_t* __restrict out) {
    constexpr int step = alpha ? 4 : 3;
    const auto* __restrict line = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
    const int width = pixels.width();
    const auto put = [out](int x, QRgb pixel) {
        out[x * step] = static_cast<std::uint8_t>(qRed(pixel));
        out[x * step + 1] = static_cast<std::uint8_t>(qGreen(pixel));
        out[x * step + 2] = static_cast<std::uint8_t>(qBlue(pixel));
        if constexpr (alpha)
            out[x * step + 3] = static_cast<std::uint8_t>(qAlpha(pixel));
    };
    for (int x = 0; x < width; ++x)
        put(x, line[x]);
    if (straight != nullptr)
        for (int x = 0; x < width; ++x)
            if (const int opacity = qAlpha(line[x]); opacity != 255)
                put(x, opacity == 0 ? 0 : *(*straight)++);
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

void compressBand(const QImage& pixels, bool alpha, bool premultiplied, std::size_t rowBytes, Band& band) {
    const std::size_t rows = static_cast<std::size_t>(band.last - band.first);
    const std::size_t size = rows * (rowBytes + 1);
    // Written whole before they are read: left uninitialised, as zeroing them costs as much as
    // filling them.
    const std::unique_ptr<std::uint8_t[]> filtered(new (std::nothrow) std::uint8_t[size]);
    const std::unique_ptr<std::uint8_t[]> candidates(new (std::nothrow) std::uint8_t[filterCount * rowBytes]);
    std::vector<std::uint8_t> above(rowBytes, 0), row(rowBytes);
    const int from = std::max(band.first - 1, 0); // the row above the band is converted too
    const auto straight =
        premultiplied ? straightColours(pixels, from, band.last) : std::optional<std::vector<QRgb>>();
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
    if (!filtered || !candidates || (premultiplied && !straight) || compressor == nullptr) {
        libdeflate_free_compressor(compressor);
        return;
    }
    const QRgb* next = premultiplied ? straight->data() : nullptr;
    const QRgb** nextStraight = premultiplied ? &next : nullptr;
    const auto convert = alpha ? convertRow<true> : convertRow<false>;
    if (band.first > 0)
        convert(pixels, from, nextStraight, above.data());
    const std::size_t step = alpha ? 4 : 3;
    std::uint8_t* out = filtered.get();
    for (int y = band.first; y < band.last; ++y) {
        convert(pixels, y, nextStraight, row.data());
        const std::uint8_t type = chooseFilter(row.data(), above.data(), rowBytes, step, candidates.get());
        *out++ = type;
        std::memcpy(out, type == filterNone ? row.data() : candidates.get() + type * rowBytes, rowBytes);
        out += rowBytes;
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
    // Straight or premultiplied 32-bit ARGB, or RGB, as they are (a premultiplied picture's
    // semi-transparent pixels are converted band by band); anything else is converted once, whole,
    // by Qt.
    const auto format = image.format();
    const bool premultiplied = format == QImage::Format_ARGB32_Premultiplied;
    const QImage pixels = format == QImage::Format_ARGB32 || format == QImage::Format_RGB32 || premultiplied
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
        auto work = [&pixels, alpha, premultiplied, rowBytes, &band = bands[i]] {
            compressBand(pixels, alpha, premultiplied, rowBytes, band);
        };
        try {
            others.push_back(std::async(std::launch::async, work));
        } catch (const std::system_error&) {
            work(); // no thread to spare
        }
    }
    compressBand(pixels, alpha, premultiplied, rowBytes, bands.front());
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

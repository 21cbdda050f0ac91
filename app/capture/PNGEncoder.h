#pragma once

#include <optional>

#include <QByteArray>
#include <QImage>

// A fast PNG encoder for the large pictures of screenshots: 8-bit RGBA (straight alpha) when the
// image has an alpha channel, 8-bit RGB otherwise, about as small as libpng's default makes it.
// Bands of rows are filtered and compressed on several threads at once and joined into one zlib
// stream, so the file is an ordinary PNG that every reader takes. No shared state; callable from any thread.
namespace PNGEncoder {

// `image` as PNG data; nothing for a null image or when the compressor fails.
std::optional<QByteArray> encode(const QImage& image);

} // namespace PNGEncoder

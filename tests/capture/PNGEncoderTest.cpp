#include <gtest/gtest.h>

#include <random>

#include <QColor>
#include <QImage>

#include "app/capture/PNGEncoder.h"

namespace {

// Flat runs broken by noise, as a screen with text looks to the compressor; or all noise.
QImage noise(QSize size, QImage::Format format, unsigned seed, bool everywhere = false) {
    QImage image(size, format);
    std::mt19937 random(seed);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            const int v = everywhere || (x / 7 + y / 5) % 3 == 0 ? static_cast<int>(random() % 256) : 40;
            image.setPixelColor(x, y, QColor(v, 255 - v, (v * 7) % 256, (x + y) % 5 == 0 ? v : 255));
        }
    return image;
}

struct Case {
    const char* name;
    QImage image;
    bool alpha; // the file keeps an alpha channel
};

// Every picture comes back pixel for pixel through Qt's own reader (libpng, which checks the
// chunks' CRCs and the stream's Adler-32), across band boundaries and odd widths.
TEST(PNGEncoder, PicturesComeBackPixelForPixel) {
    QImage transparent(5, 3, QImage::Format_ARGB32_Premultiplied);
    transparent.fill(Qt::transparent);
    transparent.setPixelColor(2, 1, QColor(255, 0, 0, 128));
    const Case cases[] = {
        {"tall, premultiplied, many bands", noise({37, 1001}, QImage::Format_ARGB32_Premultiplied, 1), true},
        {"straight alpha", noise({130, 300}, QImage::Format_ARGB32, 2), true},
        {"opaque RGB", noise({101, 640}, QImage::Format_RGB32, 3), false},
        {"one pixel", noise({1, 1}, QImage::Format_RGB32, 4), false},
        {"one row", noise({513, 1}, QImage::Format_ARGB32, 5), true},
        {"mostly transparent", transparent, true},
        {"incompressible, larger than a band's first buffer",
         noise({700, 400}, QImage::Format_RGB32, 6, true), false},
        {"another format", noise({33, 70}, QImage::Format_RGBA8888, 7), true},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        const auto png = PNGEncoder::encode(entry.image);
        ASSERT_TRUE(png);
        const QImage back = QImage::fromData(*png, "PNG");
        ASSERT_FALSE(back.isNull());
        EXPECT_EQ(back.hasAlphaChannel(), entry.alpha);
        EXPECT_EQ(back.convertToFormat(QImage::Format_ARGB32_Premultiplied),
                  entry.image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }
    EXPECT_FALSE(PNGEncoder::encode(QImage()));
}

} // namespace

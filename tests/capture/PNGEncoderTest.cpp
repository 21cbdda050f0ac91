#include <gtest/gtest.h>

#include <random>

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QPainter>

#include "app/capture/PNGEncoder.h"
#include "tests/support/TestSupport.h"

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

// Pixels of a fixed noise everywhere; `flat` of every `period` rows stay one colour, so the
// compressor meets long runs between noisy stretches.
QImage noiseRows(QSize size, int period, int flat) {
    QImage image(size, QImage::Format_RGB32);
    std::mt19937 random(9);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = y % period < flat ? qRgb(30, 60, 90) : static_cast<QRgb>(random()) | 0xff000000u;
    }
    return image;
}

// A framed screenshot as the user saves it: a transparent margin, a device body with soft
// edges, a screen of flat colour with rows of text.
QImage framedScreenshot() {
    testsupport::ensureApplication(); // for the text's font
    QImage image(1302, 2640, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(40, 40, 44));
    painter.drawRoundedRect(QRectF(12, 0, 1278, 2640), 180, 180);
    painter.setBrush(QColor(90, 140, 220));
    painter.drawRoundedRect(QRectF(66, 54, 1170, 2532), 160, 160);
    painter.setPen(Qt::white);
    QFont font;
    font.setPixelSize(40);
    painter.setFont(font);
    for (int y = 300; y < 2400; y += 80)
        painter.drawText(120, y, "Settings   General   Privacy   Wi-Fi   12:41");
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
        {"bands of several compressed blocks each", noiseRows({1000, 1300}, 97, 60), false},
        {"a framed screenshot", framedScreenshot(), true},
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

// A framed screenshot's file is about as small as libpng makes it by default (Qt's writer at its
// default quality).
TEST(PNGEncoder, FramedScreenshotIsAboutAsSmallAsLibpngMakesIt) {
    const QImage picture = framedScreenshot();
    const auto ours = PNGEncoder::encode(picture);
    ASSERT_TRUE(ours);
    QByteArray libpng;
    QBuffer buffer(&libpng);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "PNG"));
    EXPECT_LE(static_cast<double>(ours->size()), 1.10 * static_cast<double>(libpng.size()))
        << "ours " << ours->size() << " bytes, libpng's " << libpng.size();
}

} // namespace

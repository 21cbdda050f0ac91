#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QPainter>

#include "app/capture/DeviceFrame.h"
#include "app/capture/PNGEncoder.h"
#include "platform/simwindow/ScreenPicture.h"
#include "platform/xcrun/state/AppBundle.h"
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

// A framed screenshot as the app makes it: the stand-in simulator's home screen (as `simctl io
// screenshot` draws it, at a fixed time) with three apps and their icons, in the stand-in device
// art with its mask.
QImage standInFramedScreenshot(const std::string& family, int width, int height, double scale,
                               const std::string& chrome, const std::string& mask) {
    testsupport::ensureApplication();
    const testsupport::TemporaryHome home;
    simwindow::ScreenState state;
    state.family = family;
    state.pixelWidth = width;
    state.pixelHeight = height;
    state.scale = scale;
    const std::pair<const char*, std::uint32_t> apps[] = {
        {"Harbor Notes", 0x1E88E5}, {"Lighthouse", 0xF4511E}, {"Tide Tables", 0x00897B}};
    for (const auto& [name, colour] : apps) {
        const auto icon = home.path() / (std::string(name) + ".png");
        EXPECT_TRUE(xcrun::writeIconPNG(icon, 180, colour));
        state.apps.push_back({std::string("com.example.") + name, name, icon});
    }
    const auto kit = testsupport::toolDirectory() / "DeviceKit";
    const DeviceScreen screen{"internal",          width, height, scale, kit / "Chrome" / chrome,
                              kit / "Masks" / mask};
    const auto framed = DeviceFrame::framedImage(simwindow::renderScreen(state, QTime(9, 41)), screen);
    return framed ? *framed : QImage();
}

QImage framedIPhone() {
    return standInFramedScreenshot("iPhone", 1206, 2622, 3, "phone16.devicechrome", "iPhone 16 Pro.pdf");
}

QImage framedIPad() {
    return standInFramedScreenshot("iPad", 1640, 2360, 2, "tablet.devicechrome", "iPad Air 11-inch (M2).pdf");
}

// The picture as Qt's own writer (libpng at its defaults) stores it, read back by Qt.
QByteArray libpngFile(const QImage& picture) {
    QByteArray file;
    QBuffer buffer(&file);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(picture.save(&buffer, "PNG"));
    return file;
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

// `picture` with its longer side `longest` pixels, as the agent's screenshot tool scales it.
QImage scaledDown(const QImage& picture, int longest) {
    const double scale = static_cast<double>(longest) / std::max(picture.width(), picture.height());
    return picture.scaled(static_cast<int>(std::lround(picture.width() * scale)),
                          static_cast<int>(std::lround(picture.height() * scale)), Qt::IgnoreAspectRatio,
                          Qt::SmoothTransformation);
}

// A framed screenshot's file, at full size as the panel saves it and scaled down as the agent's
// tool sends it (its longer side 1200 pixels by default, 200 to 3000 on request), is about as
// small as libpng makes it by default (Qt's writer at its default quality), and holds the very
// pixels that libpng's file holds: the semi-transparent edges of the frame and the screen's
// rounded corners round alike.
TEST(PNGEncoder, FramedScreenshotsAreAboutAsSmallAsLibpngsFilesWithTheSamePixels) {
    const std::pair<const char*, QImage> pictures[] = {
        {"drawn here", framedScreenshot()},
        {"stand-in iPhone 16 Pro", framedIPhone()},
        {"stand-in iPad Air", framedIPad()},
    };
    for (const auto& [name, full] : pictures) {
        ASSERT_FALSE(full.isNull()) << name;
        for (const int longest : {0, 2000, 1200, 600, 200}) {
            SCOPED_TRACE(std::string(name) + ", longer side " +
                         (longest == 0 ? "full" : std::to_string(longest)));
            const QImage picture = longest == 0 ? full : scaledDown(full, longest);
            ASSERT_EQ(picture.format(), QImage::Format_ARGB32_Premultiplied);
            const auto ours = PNGEncoder::encode(picture);
            ASSERT_TRUE(ours);
            const QByteArray libpng = libpngFile(picture);
            EXPECT_LE(static_cast<double>(ours->size()), 1.10 * static_cast<double>(libpng.size()))
                << picture.width() << "x" << picture.height() << ": ours " << ours->size()
                << " bytes, libpng's " << libpng.size();

            const QImage back = QImage::fromData(*ours, "PNG");
            const QImage expected = QImage::fromData(libpng, "PNG");
            ASSERT_EQ(back.format(), expected.format());
            ASSERT_EQ(back.size(), expected.size());
            int semiTransparent = 0, different = 0;
            for (int y = 0; y < back.height(); ++y)
                for (int x = 0; x < back.width(); ++x) {
                    const QRgb pixel = expected.pixel(x, y);
                    semiTransparent += qAlpha(pixel) > 0 && qAlpha(pixel) < 255 ? 1 : 0;
                    different += back.pixel(x, y) != pixel ? 1 : 0;
                }
            EXPECT_GT(semiTransparent, 100);
            EXPECT_EQ(different, 0) << "pixels unlike libpng's file, of " << semiTransparent
                                    << " semi-transparent ones";
        }
    }
}

} // namespace

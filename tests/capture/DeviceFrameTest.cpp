#include <gtest/gtest.h>

#include <fstream>

#include <QPainter>

#include "app/capture/DeviceFrame.h"
#include "tests/capture/FrameFixture.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using framefixture::FrameFixture;
using framefixture::writePDF;

QImage source(QSize size) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(QColor(200, 30, 40));
    return image;
}

TEST_F(FrameFixture, PortraitCaptureIsFramedOnAPaddedCanvasAndMasked) {
    const auto art = DeviceFrame::art(screen, content);
    ASSERT_TRUE(art);
    EXPECT_EQ(art->canvas, QSizeF(10 + 20 + 30 + 20 + 10, 10 + 30 + 60 + 30 + 10));
    EXPECT_EQ(art->screenRect, QRectF(30, 40, 30, 60));

    const auto png = DeviceFrame::framedPNG(source({60, 120}), screen);
    ASSERT_TRUE(png);
    const QImage framed = QImage::fromData(*png, "PNG");
    ASSERT_EQ(framed.size(), QSize(180, 280));                               // canvas × scale 2
    EXPECT_EQ(framed.pixelColor(5, 5).alpha(), 0);                           // padding
    EXPECT_EQ(framed.pixelColor(40, 40).rgb(), QColor(128, 128, 128).rgb()); // bezel
    EXPECT_EQ(framed.pixelColor(90, 140), QColor(200, 30, 40));              // the screen's centre
    EXPECT_EQ(framed.pixelColor(62, 82).alpha(), 0); // on the screen, outside the mask
}

TEST_F(FrameFixture, LandscapeCaptureIsTurnedFramedAndTurnedBack) {
    QImage landscape = source({120, 60});
    landscape.setPixelColor(0, 0, QColor(0, 255, 0)); // marks the top-left corner
    const auto png = DeviceFrame::framedPNG(landscape, screen);
    ASSERT_TRUE(png);
    const QImage framed = QImage::fromData(*png, "PNG");
    ASSERT_EQ(framed.size(), QSize(280, 180));
    EXPECT_EQ(framed.pixelColor(140, 90), QColor(200, 30, 40));
    EXPECT_EQ(framed.pixelColor(2, 2).alpha(), 0);
    // The mask cut the capture's own corners wherever the turn put them; the picture's top-left
    // corner still lies at the screen's top-left after the turn back.
    EXPECT_EQ(framed.pixelColor(80 + 21, 60 + 1).alpha(), 255);
}

// Frames are kept between screenshots; art replaced on disk must not be served from the old one.
TEST_F(FrameFixture, KeptFramesFollowTheArtOnDiskAndTheCaptureSize) {
    const auto framedAt = [&](QSize size, QPoint pixel) {
        const auto png = DeviceFrame::framedPNG(source(size), screen);
        return png ? QImage::fromData(*png, "PNG").pixelColor(pixel) : QColor();
    };
    EXPECT_EQ(framedAt({60, 120}, {40, 40}), QColor(128, 128, 128));
    EXPECT_EQ(framedAt({60, 120}, {40, 40}), QColor(128, 128, 128));

    const QSizeF body(20 + 30 + 20, 30 + 60 + 30);
    writePDF(resources / "Body.pdf", body, [&](QPainter& p) {
        QPainterPath shape;
        shape.setFillRule(Qt::OddEvenFill);
        shape.addRect(QRectF(QPointF(0, 0), body));
        shape.addRect(QRectF(20, 30, 30, 60));
        p.fillPath(shape, QColor(0, 0, 255));
        p.fillRect(QRectF(0, 0, 2, 2), Qt::red); // a file of another size
    });
    EXPECT_EQ(framedAt({60, 120}, {40, 40}), QColor(0, 0, 255));
    // The mask is part of the frame too: without it the screen's corner is no longer cut.
    EXPECT_EQ(framedAt({60, 120}, {62, 82}).alpha(), 0);
    fs::remove(*screen.mask);
    EXPECT_EQ(framedAt({60, 120}, {62, 82}), QColor(200, 30, 40));
    // A capture of another size gets a frame laid out for it.
    const auto wider = DeviceFrame::framedPNG(source({80, 120}), screen);
    ASSERT_TRUE(wider);
    EXPECT_EQ(QImage::fromData(*wider, "PNG").size(), QSize(200, 280));
}

TEST_F(FrameFixture, ArtNeedsACompositeOrAllEightPieces) {
    writeChrome(R"({"images": {"topLeft": "P", "top": "P", "topRight": "P", "left": "P", "right": "P",
                               "bottomLeft": "P", "bottom": "Missing", "bottomRight": "P",
                               "sizing": {"leftWidth": 5}}})");
    writePDF(resources / "P.pdf", {5, 5}, [](QPainter& p) { p.fillRect(QRectF(0, 0, 5, 5), Qt::gray); });
    fs::remove(resources / "Body.pdf");
    EXPECT_FALSE(DeviceFrame::art(screen, content));
    // A file named "...Composite.pdf" is used when chrome.json names no composite.
    writePDF(resources / "DeviceComposite.pdf", {10, 10},
             [](QPainter& p) { p.fillRect(QRectF(0, 0, 10, 10), Qt::gray); });
    EXPECT_EQ(DeviceFrame::compositeName(resources), "DeviceComposite");
    const auto art = DeviceFrame::art(screen, content);
    ASSERT_TRUE(art);
    EXPECT_EQ(art->canvas, QSizeF(5 + 30, 60)); // no padding
    EXPECT_FALSE(art->hasOver);

    fs::remove(chrome / "Contents/Resources/chrome.json");
    EXPECT_FALSE(DeviceFrame::art(screen, content));
    EXPECT_FALSE(DeviceFrame::framedPNG(source({60, 120}), screen));
    EXPECT_FALSE(DeviceFrame::art(DeviceScreen{"x", 60, 120, 2, std::nullopt, std::nullopt}, content));
}

TEST_F(FrameFixture, ButtonsArePlacedByAnchorAndOffsets) {
    writePDF(resources / "Button.pdf", {4, 60},
             [](QPainter& p) { p.fillRect(QRectF(0, 0, 4, 60), Qt::blue); });
    const auto inputs = nlohmann::json::parse(R"([
        {"image": "Button", "anchor": "left", "offsets": {"normal": {"x": 1, "y": 100}}},
        {"image": "Button", "offsets": {"normal": {"x": 0, "y": 10}}},
        {"image": "Button", "anchor": "top"},
        {"image": "Button", "onTop": true, "anchor": "left", "offsets": {"normal": {"x": 0, "y": 0}}}])");
    const auto image = DeviceFrame::render(
        [&](QPainter& p) {
            p.translate(10, 0);
            DeviceFrame::drawInputs(p, inputs, false, resources, QRectF(0, 0, 50, 200));
        },
        {80, 200}, 1);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelColor(10 - 3, 100 + 30), QColor(Qt::blue));     // left: x − 4 + 1
    EXPECT_EQ(image->pixelColor(10 - 3, 10).alpha(), 0);                  // onTop is another layer
    EXPECT_EQ(image->pixelColor(10 + 50 + 2, 10 + 30), QColor(Qt::blue)); // no anchor: right
}

TEST(DeviceFrame, StandInChromeFramesAnIPhoneScreen) {
    testsupport::TemporaryHome home;
    testsupport::ensureApplication();
    const auto chrome = testsupport::toolDirectory() / "DeviceKit/Chrome/phone16.devicechrome";
    const DeviceScreen screen{"internal", 1179, 2556, 3, chrome, std::nullopt};
    const auto png = DeviceFrame::framedPNG(source({1179, 2556}), screen);
    ASSERT_TRUE(png);
    const QImage framed = QImage::fromData(*png, "PNG");
    EXPECT_EQ(framed.size(), QSize((4 + 18 + 393 + 18 + 4) * 3, (18 + 852 + 18) * 3));
    EXPECT_EQ(framed.pixelColor(framed.width() / 2, framed.height() / 2), QColor(200, 30, 40));
}

// The framed picture is the plain composition of its layers: the frame below, the capture scaled
// into the screen's place through the whole mask, the frame above; at the screen's own size (where
// the capture lands on whole pixels) and at another size.
TEST(DeviceFrame, FramedPictureIsTheFrameAndTheMaskedCaptureComposedPlainly) {
    testsupport::TemporaryHome home;
    testsupport::ensureApplication();
    const auto kit = testsupport::toolDirectory() / "DeviceKit";
    const DeviceScreen screen{
        "internal", 1206, 2622, 3, kit / "Chrome/phone16.devicechrome", kit / "Masks/iPhone 16 Pro.pdf"};
    for (const QSize size : {QSize(1206, 2622), QSize(1197, 2598)}) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        QImage capture(size, QImage::Format_ARGB32);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                capture.setPixel(x, y, qRgba(x * 7, y * 3, x ^ y, (x + y) % 97 == 0 ? 100 : 255));
        const auto framed = DeviceFrame::framedImage(capture, screen);
        const auto frame = DeviceFrame::stillFrame(screen, QSizeF(size) / screen.scale);
        ASSERT_TRUE(framed && frame && frame->mask);

        QImage layer(frame->mask->size(), QImage::Format_ARGB32_Premultiplied);
        layer.fill(Qt::transparent);
        QPainter(&layer).drawImage(QRect(QPoint(), layer.size()), capture);
        {
            QPainter masking(&layer);
            masking.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            masking.drawImage(0, 0, *frame->mask);
        }
        QImage expected = frame->under.copy();
        QPainter painter(&expected);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.scale(frame->scale, frame->scale);
        painter.drawImage(frame->screenRect, layer);
        painter.resetTransform();
        if (frame->over)
            painter.drawImage(0, 0, *frame->over);
        painter.end();
        EXPECT_EQ(*framed, expected);
    }
}

// The stand-in tablet's corner pieces meet its screen mask: between the screen's rounded edge and
// the bezel nothing shows through, at any corner.
TEST(DeviceFrame, StandInChromeFramesAnIPadScreenWithoutGapsAtItsCorners) {
    testsupport::TemporaryHome home;
    testsupport::ensureApplication();
    const auto kit = testsupport::toolDirectory() / "DeviceKit";
    const DeviceScreen screen{"internal",
                              1640,
                              2360,
                              2,
                              kit / "Chrome/tablet.devicechrome",
                              kit / "Masks/iPad Air 11-inch (M2).pdf"};
    ASSERT_TRUE(fs::exists(*screen.mask));
    const auto art = DeviceFrame::art(screen, {820, 1180});
    ASSERT_TRUE(art);
    const auto png = DeviceFrame::framedPNG(source({1640, 2360}), screen);
    ASSERT_TRUE(png);
    const QImage framed = QImage::fromData(*png, "PNG");
    // Every corner's square, from half-way into the bezel to well inside the screen.
    const double half = 15;
    const double inside = 30;
    const QRectF screenRect = art->screenRect;
    const std::vector<std::pair<const char*, QRectF>> corners = {
        {"top left", QRectF(screenRect.left() - half, screenRect.top() - half, half + inside, half + inside)},
        {"top right",
         QRectF(screenRect.right() - inside, screenRect.top() - half, half + inside, half + inside)},
        {"bottom left",
         QRectF(screenRect.left() - half, screenRect.bottom() - inside, half + inside, half + inside)},
        {"bottom right",
         QRectF(screenRect.right() - inside, screenRect.bottom() - inside, half + inside, half + inside)},
    };
    for (const auto& [name, square] : corners) {
        const QRect pixels(QPoint(qRound(square.left() * 2), qRound(square.top() * 2)),
                           QPoint(qRound(square.right() * 2) - 1, qRound(square.bottom() * 2) - 1));
        int seeThrough = 0;
        for (int y = pixels.top(); y <= pixels.bottom(); ++y)
            for (int x = pixels.left(); x <= pixels.right(); ++x)
                seeThrough += framed.pixelColor(x, y).alpha() < 255 ? 1 : 0;
        EXPECT_EQ(seeThrough, 0) << name << " corner, pixels " << pixels.left() << "," << pixels.top();
    }
    EXPECT_EQ(framed.pixelColor(qRound(screenRect.center().x() * 2), qRound(screenRect.center().y() * 2)),
              QColor(200, 30, 40));
}

} // namespace

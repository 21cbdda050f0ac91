/*
 * Builds a small device chrome on disk for the framing tests: a JSON layout, a PDF body and a PDF
 * screen mask. SetUp writes all three into a temporary home, and a test may then rewrite the
 * layout before it composes anything.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>

#include <gtest/gtest.h>

#include "app/capture/DeviceScreen.h"
#include "tests/support/TestSupport.h"

namespace framefixture {

namespace fs = std::filesystem;

inline void writePDF(const fs::path& file, QSizeF size, const std::function<void(QPainter&)>& draw) {
    QPdfWriter writer(QString::fromStdString(file.string()));
    // At 72 dots an inch one painter unit is one point, so `draw` works in points.
    writer.setResolution(72);
    writer.setPageSize(QPageSize(size, QPageSize::Point, QString(), QPageSize::ExactMatch));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    // Destroyed before the writer, which ends the painting and completes the file.
    QPainter painter(&writer);
    draw(painter);
}

// A chrome with sizing 20/20/30/30 and 10 points of padding on every side, a grey composite with
// a hole for the screen, and a screen mask that cuts 10-point squares off the screen's corners.
class FrameFixture : public ::testing::Test {
protected:
    // Declared first because the paths below are initialised from it.
    testsupport::TemporaryHome home;
    fs::path chrome = home.path() / "test.devicechrome";
    fs::path resources = chrome / "Contents/Resources";
    DeviceScreen screen{"internal", 60, 120, 2, chrome, home.path() / "Mask.pdf"};
    // The screen in points: 60x120 pixels at scale 2 give 30x60.
    QSizeF content{30, 60};

    void SetUp() override {
        testsupport::ensureApplication();
        // Must come before any writing, as an ofstream creates no folders.
        fs::create_directories(resources);
        writeChrome(R"({"images": {"composite": "Body",
                         "sizing": {"leftWidth": 20, "rightWidth": 20, "topHeight": 30, "bottomHeight": 30},
                         "devicePadding": {"left": 10, "right": 10, "top": 10, "bottom": 10}},
                        "inputs": []})");
        // 70x120 points; the padding makes the canvas 90x140, or 180x280 pixels at scale 2.
        const QSizeF body(20 + 30 + 20, 30 + 60 + 30);
        writePDF(resources / "Body.pdf", body, [&](QPainter& p) {
            QPainterPath shape;
            shape.setFillRule(Qt::OddEvenFill);
            shape.addRect(QRectF(QPointF(0, 0), body));
            shape.addRect(QRectF(20, 30, 30, 60));
            p.fillPath(shape, QColor(128, 128, 128));
        });
        writePDF(*screen.mask, content, [&](QPainter& p) { p.fillRect(QRectF(0, 10, 30, 40), Qt::black); });
    }
    void writeChrome(const std::string& json) { std::ofstream(resources / "chrome.json") << json; }
};

} // namespace framefixture

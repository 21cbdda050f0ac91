// devicekit-art: draws the stand-in's DeviceKit frame art as PDF.
//
//   devicekit-art OUTPUT-FOLDER
//
// Writes OUTPUT-FOLDER/Chrome/<name>.devicechrome/Contents/Resources/{chrome.json, *.pdf} for each
// chrome the device types name, and OUTPUT-FOLDER/Masks/<device type name>.pdf with the rounded
// screen outline of every device type that has a chrome. Sizes are points; one PDF unit is one
// point.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <QGuiApplication>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>

#include <nlohmann/json.hpp>

#include "platform/xcrun/state/Catalogue.h"

namespace fs = std::filesystem;

namespace {

const QColor body(38, 38, 42);
const QColor edge(112, 112, 120);
const QColor button(70, 70, 76);

// The corner radius of the tablet's screen, in its mask and in the bezel's corner pieces.
constexpr double tabletScreenRadius = 18;

bool writePDF(const fs::path& file, QSizeF size, const std::function<void(QPainter&)>& draw) {
    QPdfWriter writer(QString::fromStdString(file.string()));
    writer.setResolution(72);
    writer.setPageSize(QPageSize(size, QPageSize::Point, QString(), QPageSize::ExactMatch));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter;
    if (!painter.begin(&writer))
        return false;
    painter.setRenderHint(QPainter::Antialiasing);
    draw(painter);
    return painter.end();
}

// A device body of `size` with a hole for the screen, `inset` in from its edges.
void drawBody(QPainter& painter, QSizeF size, QMarginsF inset, double outerRadius, double innerRadius) {
    QPainterPath shape;
    shape.setFillRule(Qt::OddEvenFill);
    shape.addRoundedRect(QRectF(QPointF(0, 0), size).adjusted(1, 1, -1, -1), outerRadius, outerRadius);
    shape.addRoundedRect(QRectF(QPointF(0, 0), size).marginsRemoved(inset), innerRadius, innerRadius);
    painter.setPen(QPen(edge, 2));
    painter.setBrush(body);
    painter.drawPath(shape);
}

void drawButton(QPainter& painter, QSizeF size) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(button);
    const double radius = std::min(size.width(), size.height()) / 2;
    painter.drawRoundedRect(QRectF(QPointF(0, 0), size), radius, radius);
}

struct Chrome {
    std::string name;
    nlohmann::json description;
    fs::path resources;
};

bool writeChrome(const fs::path& root, Chrome& chrome) {
    chrome.resources = root / "Chrome" / (chrome.name + ".devicechrome") / "Contents" / "Resources";
    fs::create_directories(chrome.resources);
    std::ofstream(chrome.resources / "chrome.json") << chrome.description.dump(2) << '\n';
    return true;
}

bool input(const Chrome& chrome, const std::string& name, QSizeF size) {
    return writePDF(chrome.resources / (name + ".pdf"), size, [&](QPainter& p) { drawButton(p, size); });
}

// A phone with an island: one composite, buttons on both sides.
bool phone16(const fs::path& root) {
    Chrome chrome{"phone16", {}, {}};
    chrome.description = {
        {"images",
         {{"composite", "PhoneComposite"},
          {"sizing", {{"leftWidth", 18}, {"rightWidth", 18}, {"topHeight", 18}, {"bottomHeight", 18}}},
          {"devicePadding", {{"left", 4}, {"right", 4}, {"top", 0}, {"bottom", 0}}}}},
        {"inputs", nlohmann::json::array({
                       {{"image", "ActionButton"},
                        {"anchor", "left"},
                        {"offsets", {{"normal", {{"x", 0}, {"y", 120}}}}}},
                       {{"image", "VolumeButton"},
                        {"anchor", "left"},
                        {"offsets", {{"normal", {{"x", 0}, {"y", 190}}}}}},
                       {{"image", "VolumeButton"},
                        {"anchor", "left"},
                        {"offsets", {{"normal", {{"x", 0}, {"y", 260}}}}}},
                       {{"image", "SideButton"}, {"offsets", {{"normal", {{"x", 0}, {"y", 210}}}}}},
                   })},
    };
    writeChrome(root, chrome);
    const QSizeF size(18 + 393 + 18, 18 + 852 + 18);
    return writePDF(chrome.resources / "PhoneComposite.pdf", size,
                    [&](QPainter& p) {
                        drawBody(p, size, QMarginsF(18, 18, 18, 18), 64, 52);
                        p.setPen(Qt::NoPen);
                    }) &&
           input(chrome, "ActionButton", {4, 34}) && input(chrome, "VolumeButton", {4, 62}) &&
           input(chrome, "SideButton", {4, 100});
}

// A phone with a home button: one composite named only by its file name.
bool phoneHome(const fs::path& root) {
    Chrome chrome{"phonehome", {}, {}};
    chrome.description = {
        {"images",
         {{"sizing", {{"leftWidth", 22}, {"rightWidth", 22}, {"topHeight", 100}, {"bottomHeight", 100}}},
          {"devicePadding", {{"left", 4}, {"right", 4}, {"top", 0}, {"bottom", 0}}}}},
        {"inputs", nlohmann::json::array({
                       {{"image", "VolumeButton"},
                        {"anchor", "left"},
                        {"offsets", {{"normal", {{"x", 0}, {"y", 160}}}}}},
                       {{"image", "SideButton"}, {"offsets", {{"normal", {{"x", 0}, {"y", 160}}}}}},
                   })},
    };
    writeChrome(root, chrome);
    const QSizeF size(22 + 375 + 22, 100 + 667 + 100);
    return writePDF(chrome.resources / "PhoneHomeComposite.pdf", size,
                    [&](QPainter& p) {
                        drawBody(p, size, QMarginsF(22, 100, 22, 100), 56, 2);
                        p.setPen(QPen(edge, 2));
                        p.setBrush(Qt::NoBrush);
                        p.drawEllipse(QPointF(size.width() / 2, size.height() - 50), 27, 27);
                        p.drawRoundedRect(QRectF(size.width() / 2 - 30, 46, 60, 6), 3, 3);
                    }) &&
           input(chrome, "VolumeButton", {4, 56}) && input(chrome, "SideButton", {4, 70});
}

// A tablet drawn from eight pieces around the screen.
bool tablet(const fs::path& root) {
    Chrome chrome{"tablet", {}, {}};
    constexpr double border = 30;
    chrome.description = {
        {"images",
         {{"topLeft", "BezelTopLeft"},
          {"top", "BezelTop"},
          {"topRight", "BezelTopRight"},
          {"left", "BezelLeft"},
          {"right", "BezelRight"},
          {"bottomLeft", "BezelBottomLeft"},
          {"bottom", "BezelBottom"},
          {"bottomRight", "BezelBottomRight"},
          {"sizing",
           {{"leftWidth", border}, {"rightWidth", border}, {"topHeight", border}, {"bottomHeight", border}}},
          {"devicePadding", {{"left", 0}, {"right", 0}, {"top", 4}, {"bottom", 0}}}}},
        {"inputs",
         nlohmann::json::array({
             {{"image", "TopButton"}, {"anchor", "top"}, {"offsets", {{"normal", {{"x", 60}, {"y", 0}}}}}},
         })},
    };
    writeChrome(root, chrome);
    // Each corner piece reaches past the bezel into the screen's corner, down to the screen's
    // rounded edge: a quarter ring about the centre of that edge's arc, so the body fills what the
    // screen mask leaves out there. Its inner edge lies 1 pt inside the mask's, under the screen,
    // so their antialiased edges leave no see-through seam. Edges are straight strips that are
    // stretched.
    const double reach = border + tabletScreenRadius;
    const QSizeF corner(reach, reach);
    auto cornerPiece = [&](const std::string& name, QPointF centre) {
        return writePDF(chrome.resources / (name + ".pdf"), corner, [&](QPainter& p) {
            QPainterPath ring;
            ring.setFillRule(Qt::OddEvenFill);
            ring.addEllipse(centre, reach, reach);
            ring.addEllipse(centre, tabletScreenRadius - 1, tabletScreenRadius - 1);
            p.setClipRect(QRectF(QPointF(0, 0), corner));
            p.setPen(Qt::NoPen);
            p.setBrush(body);
            p.drawPath(ring);
        });
    };
    auto strip = [&](const std::string& name, QSizeF size) {
        return writePDF(chrome.resources / (name + ".pdf"), size,
                        [&](QPainter& p) { p.fillRect(QRectF(QPointF(0, 0), size), body); });
    };
    return cornerPiece("BezelTopLeft", {reach, reach}) && cornerPiece("BezelTopRight", {0, reach}) &&
           cornerPiece("BezelBottomLeft", {reach, 0}) && cornerPiece("BezelBottomRight", {0, 0}) &&
           strip("BezelTop", {10, border}) && strip("BezelBottom", {10, border}) &&
           strip("BezelLeft", {border, 10}) && strip("BezelRight", {border, 10}) &&
           input(chrome, "TopButton", {60, 4});
}

// A watch: one composite and the crown on the right.
bool watch(const fs::path& root) {
    Chrome chrome{"watch", {}, {}};
    chrome.description = {
        {"images",
         {{"composite", "WatchComposite"},
          {"sizing", {{"leftWidth", 16}, {"rightWidth", 16}, {"topHeight", 20}, {"bottomHeight", 20}}},
          {"devicePadding", {{"left", 0}, {"right", 8}, {"top", 0}, {"bottom", 0}}}}},
        {"inputs", nlohmann::json::array({
                       {{"image", "DigitalCrown"}, {"offsets", {{"normal", {{"x", 0}, {"y", 50}}}}}},
                       {{"image", "SideButton"}, {"offsets", {{"normal", {{"x", 0}, {"y", 130}}}}}},
                   })},
    };
    writeChrome(root, chrome);
    const QSizeF size(16 + 208 + 16, 20 + 248 + 20);
    return writePDF(chrome.resources / "WatchComposite.pdf", size,
                    [&](QPainter& p) { drawBody(p, size, QMarginsF(16, 20, 16, 20), 58, 42); }) &&
           input(chrome, "DigitalCrown", {8, 44}) && input(chrome, "SideButton", {4, 60});
}

// The screen's outline in points: opaque inside, transparent outside.
bool mask(const fs::path& root, const xcrun::DeviceType& type) {
    const QSizeF size(type.screenWidth / type.screenScale, type.screenHeight / type.screenScale);
    const std::string chrome = xcrun::chromeName(type);
    const double radius = chrome == "phonehome" ? 0
                          : chrome == "tablet"  ? tabletScreenRadius
                          : chrome == "watch"   ? 42
                                                : 52;
    fs::create_directories(root / "Masks");
    return writePDF(root / "Masks" / (type.name + ".pdf"), size, [&](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawRoundedRect(QRectF(QPointF(0, 0), size), radius, radius);
    });
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: devicekit-art OUTPUT-FOLDER\n", stderr);
        return 64;
    }
    QGuiApplication application(argc, argv);
    const fs::path root = argv[1];
    bool ok = phone16(root) && phoneHome(root) && tablet(root) && watch(root);
    for (const auto& type : xcrun::deviceTypes())
        if (!xcrun::chromeName(type).empty())
            ok = mask(root, type) && ok;
    if (!ok) {
        std::fputs("devicekit-art: could not write the art\n", stderr);
        return 1;
    }
    return 0;
}

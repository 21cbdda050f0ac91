#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <QColor>

// The sample files added to simulators: five photos, a short movie and seven contact cards,
// generated on first use into ~/Library/Application Support/Skiffmoor/Sample Media and reused
// until the folder's ".version" stamp differs from the current one. Each file is written under a
// temporary ".partial-" name and renamed into place, so a file cut short is never kept.
namespace SampleMedia {

// The stamp whose change regenerates every file.
inline constexpr const char* version = "5";

struct Photo {
    std::string name; // its extension picks the encoding: "png" PNG, else JPEG
    double width = 0;
    double height = 0;
    QColor from; // Qt::transparent: a transparent canvas with an ellipse of `to`
    QColor to;
    std::string label;
};

// The five photos, in order.
const std::vector<Photo>& photos();

std::filesystem::path folder();

// Makes whatever sample file is missing and answers the seven files: the photos in order,
// "Sample Video.mp4", "Sample Contacts.vcf". Blocks (image encoding, the movie): background only.
// Calls are serialised. Throws the first failure (std::filesystem::filesystem_error,
// std::runtime_error); what was finished stays, and the next call redoes only what is missing.
std::vector<std::filesystem::path> prepare();

// Draws `photo` and writes it to `url`. Throws std::runtime_error.
void render(const Photo& photo, const std::filesystem::path& url);
// Writes the 3-second 1280 × 720 H.264 sample movie (90 frames at 30 per second) to `url`.
// Throws std::runtime_error.
void writeVideo(const std::filesystem::path& url);
// The seven vCards, CR LF line ends, one after another, ending with a line end.
const std::string& contacts();

} // namespace SampleMedia

/*
 * Draws the sample pictures and movie with Qt, builds the contact cards as text, and keeps all of
 * them in one data folder. Control starts in prepare(), which empties the folder when its stamp
 * differs and then makes whichever file is absent. Each file goes through writeInPlace(), which
 * hands a temporary path to render(), writeVideo() or writeBytes() and renames the result.
 * Presence under the final name is the sole test for reuse, so a change to the drawing code or the
 * tables reaches an existing folder only once the version changes too.
 */
#include "app/snapshots/SampleMedia.h"

#include <cmath>
#include <fstream>
#include <functional>
#include <mutex>
#include <numbers>
#include <system_error>

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QUuid>

#include "app/commands/SystemHelpers.h"
#include "platform/moviewriter/MovieWriter.h"
#include "platform/system/DataArea.h"
#include "platform/system/PropertyList.h"

namespace fs = std::filesystem;

namespace SampleMedia {

namespace {

// An empty string means the detail is absent: cardText() then leaves out the e-mail, organisation
// or work line. The cell number has no such test and is written for each card, and a card needs a
// given name or an organisation to have something to display.
struct Card {
    std::string given;
    std::string family;
    std::string email;
    std::string phone;
    std::string organisation;
    std::string workPhone; // the second card's only
};

// Fictional people; numbers in the reserved 555 group, addresses in the example domains.
const std::vector<Card>& cards() {
    static const std::vector<Card> all = {
        {"Ada", "Lovelace", "ada.lovelace@example.com", "+1 555 0142", "", ""},
        {"Marta", "Gálvez", "marta.galvez@example.org", "+34 555 0187", "Estudio Norte", "+34 555 0190"},
        {"Kenji", "Watanabe", "", "+81 555 0123", "", ""},
        {"Lena", "Brück-Hoffmann", "lena.brueck@example.net", "+49 555 0168", "Hafen Werke", ""},
        {"Zoë", "O'Brien", "zoe.obrien@example.com", "+353 555 0134", "", ""},
        {"Mary-Elizabeth-Rosalyn", "Montgomery-Fairweather-Ashton", "mary.montgomery@example.org",
         "+44 555 0177", "", ""},
        {"", "", "support@example.com", "+1 555 0100", "Harbor Supply", ""},
    };
    return all;
}

// Lines are joined with CR LF but the last one gets none, because contacts() adds the separators
// between cards. Values go in unescaped, so the entries in cards() must stay free of semicolons,
// commas, backslashes and line breaks, which have a meaning in a vCard.
std::string cardText(const Card& card) {
    std::vector<std::string> lines = {"BEGIN:VCARD", "VERSION:3.0"};
    // The family name comes first: Ada's card gets "N:Lovelace;Ada;;;". A card without names still
    // carries the property with its five components empty, since vCard 3.0 requires it.
    lines.push_back(
        card.given.empty() && card.family.empty() ? "N:;;;;" : "N:" + card.family + ";" + card.given + ";;;");
    // FN, the displayed name, is required as well, so the card without a given name shows its
    // organisation, "Harbor Supply".
    lines.push_back(card.given.empty() ? "FN:" + card.organisation : "FN:" + card.given + " " + card.family);
    if (!card.organisation.empty())
        lines.push_back("ORG:" + card.organisation);
    if (!card.email.empty())
        lines.push_back("EMAIL;TYPE=INTERNET:" + card.email);
    lines.push_back("TEL;TYPE=CELL:" + card.phone);
    if (!card.workPhone.empty())
        lines.push_back("TEL;TYPE=WORK:" + card.workPhone);
    lines.push_back("END:VCARD");
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i)
        text += (i == 0 ? "" : "\r\n") + lines[i];
    return text;
}

std::string newUUID() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

// The logo artwork, when the application carries one.
const QImage& appLogo() {
    static const QImage logo(QStringLiteral(":/AppLogo"));
    return logo;
}

// Rounds to whole pixels, which is what QFont takes, and stays at 1 or above because Qt rejects a
// size of zero. For the portrait photo 0.12 × 1170 = 140.4 becomes 140.
QFont boldSystemFont(double pixelSize) {
    QFont font;
    font.setBold(true);
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixelSize))));
    return font;
}

// A rectangle given with its origin at the lower left (y upwards), in the image's top-left terms.
QRectF flipped(double x, double y, double width, double height, double canvasHeight) {
    // For the landscape photo's logo, y = 151.2 and height = 423.36 on a canvas 3024 high give a
    // top edge of 2449.44.
    return {x, canvasHeight - y - height, width, height};
}

// The stream is tested only after close(), because buffered bytes may reach the disk, and fail, as
// late as that. A file that could not be opened ends in the same exception.
void writeBytes(const fs::path& url, const std::string& bytes) {
    std::ofstream out(url, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    if (!out)
        throw fs::filesystem_error("Couldn’t write the file", url, std::make_error_code(std::errc::io_error));
}

// Looks at the entry itself without following a link, so even a dangling link counts as present
// and prepare() leaves it alone. When the status cannot be read the answer is false, and the
// attempt to write then reports the trouble.
bool anythingAt(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

// Writes one file through `write` under a temporary name beside it, then renames it into place;
// the temporary file never outlives the call.
void writeInPlace(const fs::path& url, const std::function<void(const fs::path&)>& write) {
    // The temporary file sits in the same folder so that the rename stays within one file system
    // and is atomic. It keeps the extension because render() picks the encoding from the path it
    // is given: a ".png" photo must not be encoded as JPEG.
    const auto partial = url.parent_path() / (".partial-" + newUUID() + url.extension().string());
    try {
        write(partial);
        fs::rename(partial, url);
    } catch (...) {
        // Clean-up errors are swallowed so that the caller sees the exception that caused the
        // failure.
        std::error_code ignored;
        fs::remove(partial, ignored);
        throw;
    }
}

// Held for the whole of prepare(), so two threads cannot both find a file absent and make it, or
// clear the folder while the other fills it. It covers this process only.
std::mutex preparing;

} // namespace

const std::vector<Photo>& photos() {
    // AppKit's system colours (light appearance).
    static const QColor teal(48, 176, 199), blue(0, 122, 255), pink(255, 45, 85), purple(175, 82, 222),
        orange(255, 149, 0), red(255, 59, 48), green(52, 199, 89), indigo(88, 86, 214);
    static const std::vector<Photo> all = {
        {"Sample Landscape.jpg", 4032, 3024, teal, blue, "Landscape 4:3"},
        {"Sample Portrait.jpg", 1170, 2532, pink, purple, "Portrait"},
        {"Sample Square.jpg", 2048, 2048, orange, red, "Square"},
        {"Sample Panorama.jpg", 8000, 2000, green, teal, "Panorama"},
        {"Sample Transparent.png", 1024, 1024, QColor(Qt::transparent), indigo, "PNG"},
    };
    return all;
}

fs::path folder() {
    return platform::dataFolderPath(platform::DataFolder::sampleMedia);
}

// Built once, on the first call, and then shared; the initialisation of a function's static is
// thread-safe.
const std::string& contacts() {
    static const std::string text = [] {
        std::string all;
        for (const auto& card : cards())
            all += (all.empty() ? "" : "\r\n") + cardText(card);
        return all + "\r\n";
    }();
    return text;
}

void render(const Photo& photo, const fs::path& url) {
    const int width = static_cast<int>(photo.width);
    const int height = static_cast<int>(photo.height);
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        throw std::runtime_error("Couldn’t make a " + std::to_string(width) + " × " + std::to_string(height) +
                                 " picture.");
    // The alpha of the start colour selects the layout: zero gives the ellipse on a clear canvas,
    // anything else the full gradient.
    const bool transparent = photo.from.alpha() == 0;
    {
        // The painter lives in its own block so that it has finished with the image before the
        // pixels are converted and encoded below.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        if (transparent) {
            // A new QImage has undefined pixels. The gradient covers them all, but the ellipse
            // does not, so this branch has to clear the canvas first.
            image.fill(Qt::transparent);
            painter.setPen(Qt::NoPen);
            painter.setBrush(photo.to);
            painter.drawEllipse(QRectF(width * 0.15, height * 0.15, width * 0.7, height * 0.7));
        } else {
            // 45°: from the lower left corner to the upper right one.
            QLinearGradient gradient(0, height, width, 0);
            gradient.setColorAt(0, photo.from);
            gradient.setColorAt(1, photo.to);
            painter.fillRect(image.rect(), gradient);
        }
        // Text and logo scale with the shorter side, so they also fit the panorama: 8000 × 2000
        // gives a 240-pixel font, a 280-pixel logo and a margin of 100.
        const double shorter = std::min(width, height);
        painter.setFont(boldSystemFont(0.12 * shorter));
        painter.setPen(Qt::white);
        const auto label = QString::fromStdString(photo.label);
        const QSizeF text = QFontMetricsF(painter.font()).size(Qt::TextSingleLine, label);
        painter.drawText(
            QRectF((width - text.width()) * 0.5, (height - text.height()) * 0.5, text.width(), text.height()),
            Qt::AlignCenter, label);
        if (!appLogo().isNull()) {
            const double side = 0.14 * shorter;
            const double margin = 0.05 * shorter;
            // On the transparent canvas the logo is centred and lifted above the ellipse's lower
            // edge: for 1024 pixels the ellipse starts at 153.6 and the logo at 204.8 from the
            // bottom. Otherwise it sits in the lower right corner.
            const double x = transparent ? (width - side) * 0.5 : width - side - margin;
            const double y = transparent ? margin + 0.15 * height : margin;
            painter.drawImage(flipped(x, y, side, side, height), appLogo());
        }
    }
    const bool png = url.extension() == ".png";
    QImageWriter writer(QString::fromStdString(url.string()), png ? "png" : "jpeg");
    // Set for JPEG only, since Qt's PNG writer reads the quality as a compression level.
    if (!png)
        writer.setQuality(85);
    // PNG keeps its alpha channel, while JPEG has none and gets an opaque format.
    const QImage encoded =
        png ? image.convertToFormat(QImage::Format_ARGB32) : image.convertToFormat(QImage::Format_RGB32);
    if (!writer.write(encoded))
        throw std::runtime_error("Couldn’t write " + url.filename().string() + ": " +
                                 writer.errorString().toStdString());
}

void writeVideo(const fs::path& url) {
    constexpr int width = 1280, height = 720, frames = 90, rate = 30;
    auto writer = platform::makeMovieWriter();
    writer->start({.url = url, .width = width, .height = height, .framesPerSecond = rate});
    QImage frame(width, height, QImage::Format_RGB32);
    const QFont font = boldSystemFont(48);
    for (int i = 0; i < frames; ++i) {
        // Runs from 0 on the first frame to exactly 1 on the last, as the divisor is the frame
        // count less one; change it together with `frames`.
        const double t = i / 89.0;
        {
            QPainter painter(&frame);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.fillRect(frame.rect(),
                             QColor::fromHsvF(static_cast<float>(0.6 - 0.3 * t), 0.7f, 0.8f, 1.0f));
            // The left edge travels from 40 to 1020, where the 260-pixel logo touches the right
            // edge of the 1280-pixel frame. The height follows one full sine wave, 40 pixels up
            // and down.
            const QRectF logo =
                flipped(40 + 940 * t, 230 + 40 * std::sin(2 * std::numbers::pi * t), 260, 260, height);
            if (!appLogo().isNull()) {
                // The shadow: offset 10 downwards, black at 30 % opacity.
                QImage shadow = appLogo().convertToFormat(QImage::Format_ARGB32_Premultiplied);
                // SourceIn keeps the logo's alpha as a mask and replaces its colours, which turns
                // the copy into a silhouette. Painting detaches the copy, so the shared logo stays
                // unchanged.
                QPainter tint(&shadow);
                tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
                tint.fillRect(shadow.rect(), QColor(0, 0, 0, 77));
                tint.end();
                painter.drawImage(logo.translated(0, 10), shadow);
                painter.drawImage(logo, appLogo());
            } else {
                painter.fillRect(logo, Qt::white);
            }
            painter.setFont(font);
            painter.setPen(Qt::white);
            const auto caption = QStringLiteral("Sample Video · frame %1").arg(i + 1);
            const QSizeF text = QFontMetricsF(font).size(Qt::TextSingleLine, caption);
            painter.drawText(flipped(60, 60, text.width(), text.height(), height),
                             Qt::AlignLeft | Qt::AlignBottom, caption);
        }
        // The painter has ended by now, so the frame is complete. The row length is passed along
        // with the pixels, and the frame number places the picture in time. The same buffer is
        // painted over for the next frame.
        writer->append(frame.constBits(), static_cast<int>(frame.bytesPerLine()), i);
    }
    writer->finish();
}

std::vector<fs::path> prepare() {
    const std::lock_guard lock(preparing);
    // Never cleared or written through a link, nor in another user's folder.
    const auto media = platform::ownDataFolder(platform::DataFolder::sampleMedia);

    const std::string stamp =
        platform::readFile(media / ".version", platform::maxManifestFileSize).value_or("");
    if (stamp != version) {
        std::error_code error;
        // Takes everything in the folder, including temporary files left by a process that was
        // killed. A failure on one entry does not stop the removal of the others.
        for (fs::directory_iterator it(media, error), end; !error && it != end; it.increment(error)) {
            std::error_code ignored;
            fs::remove_all(it->path(), ignored);
        }
        // The stamp is written before the files. If a later one fails, the next call finds a
        // matching stamp and keeps what was finished; with the stamp last, each retry would begin
        // by clearing the folder again.
        writeInPlace(media / ".version", [](const fs::path& partial) { writeBytes(partial, version); });
    }

    std::vector<fs::path> files;
    for (const auto& photo : photos()) {
        const auto url = media / photo.name;
        // Presence is enough of a test because writeInPlace() gives a file this name only after it
        // was written in full.
        if (!anythingAt(url))
            writeInPlace(url, [&photo](const fs::path& partial) { render(photo, partial); });
        files.push_back(url);
    }
    const auto movie = media / "Sample Video.mp4";
    if (!anythingAt(movie))
        writeInPlace(movie, [](const fs::path& partial) { writeVideo(partial); });
    files.push_back(movie);
    const auto cards = media / "Sample Contacts.vcf";
    if (!anythingAt(cards))
        writeInPlace(cards, [](const fs::path& partial) { writeBytes(partial, contacts()); });
    files.push_back(cards);
    return files;
}

} // namespace SampleMedia

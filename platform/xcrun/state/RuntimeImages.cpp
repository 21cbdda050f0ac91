/*
 * Keeps the installed runtime images in one property list and computes a list from the catalogue
 * while that file gives no value. Both remove() and provides() start from images(), which reads
 * the file again on each call, so nothing is cached between calls. remove() hands the remaining
 * images to save(), and from then on the stored list is used in place of the computed one.
 */
#include "platform/xcrun/state/RuntimeImages.h"

#include <cstdio>
#include <ctime>
#include <functional>

#include "platform/system/PropertyList.h"
#include "platform/xcrun/state/Catalogue.h"
#include "platform/xcrun/state/DeviceSet.h"

namespace fs = std::filesystem;
using platform::PlistValue;

namespace xcrun {

namespace {

// A stable UUID text for a catalogue runtime, so the default list names its images the same way
// on every call without writing anything.
std::string derivedUUID(const std::string& seed) {
    // Two hashes supply the 32 hex digits: the first fills the first three groups, the second the
    // last two. With four hyphens and the terminator the text needs 37 bytes, which fit the buffer
    // of 40.
    const auto a = std::hash<std::string>{}(seed);
    const auto b = std::hash<std::string>{}(seed + "#image");
    char text[40];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(a >> 32),
                  static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFFF),
                  static_cast<unsigned>((b >> 48) & 0xFFFF),
                  static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFULL));
    return text;
}

std::vector<RuntimeImage> defaultImages() {
    std::vector<RuntimeImage> images;
    for (const auto& runtime : runtimes()) {
        // The last use and the deletable flag keep their member defaults, so a computed image has
        // no last use and counts as deletable.
        RuntimeImage image;
        image.identifier = derivedUUID(runtime.identifier);
        image.runtimeIdentifier = runtime.identifier;
        image.version = runtime.version;
        image.build = runtime.buildVersion;
        image.sizeBytes = runtime.platform == "iOS" ? 7'412'350'976 : 4'103'192'576;
        images.push_back(image);
    }
    return images;
}

// A missing key and a value of another type both read as an empty string, so callers need no check
// of their own.
std::string text(const PlistValue& record, const char* key) {
    const auto* value = record.find(key);
    return value != nullptr && value->string() ? *value->string() : std::string();
}

} // namespace

fs::path RuntimeImages::file() {
    return coreSimulatorDirectory() / "Images" / "images.plist";
}

std::vector<RuntimeImage> RuntimeImages::images() const {
    const auto plist = platform::readPlistFile(file());
    // Only a failed read gives the defaults. A list that was read but has no "images" array, or an
    // empty one, yields no images, so deleting the last image does not bring the defaults back.
    if (!plist)
        return defaultImages();
    std::vector<RuntimeImage> images;
    const auto* list = plist->find("images");
    if (list == nullptr || !list->array())
        return images;
    for (const auto& record : *list->array()) {
        RuntimeImage image;
        image.identifier = text(record, "identifier");
        image.runtimeIdentifier = text(record, "runtimeIdentifier");
        image.version = text(record, "version");
        image.build = text(record, "build");
        // A field that is absent or of the wrong type leaves the member default in place: size 0,
        // no last use, deletable.
        if (const auto* size = record.find("sizeBytes"); size != nullptr && size->is<std::int64_t>())
            image.sizeBytes = *size->get<std::int64_t>();
        if (const auto* used = record.find("lastUsedAt"); used != nullptr && used->is<PlistValue::Date>())
            image.lastUsedAt = *used->get<PlistValue::Date>();
        if (const auto* deletable = record.find("deletable"); deletable != nullptr && deletable->is<bool>())
            image.deletable = *deletable->get<bool>();
        // A record without an identifier is dropped, because remove() selects images by it.
        if (!image.identifier.empty())
            images.push_back(image);
    }
    return images;
}

void RuntimeImages::save(const std::vector<RuntimeImage>& images) const {
    PlistValue::Array list;
    for (const auto& image : images) {
        PlistValue::Dictionary record{
            {"identifier", image.identifier}, {"runtimeIdentifier", image.runtimeIdentifier},
            {"version", image.version},       {"build", image.build},
            {"sizeBytes", image.sizeBytes},   {"deletable", image.deletable}};
        // The key is left out when there is no date, which images() reads back as no last use.
        if (image.lastUsedAt)
            record.emplace("lastUsedAt", *image.lastUsedAt);
        list.push_back(std::move(record));
    }
    std::error_code error;
    fs::create_directories(file().parent_path(), error);
    if (!platform::writePlistFileAtomically(file(), PlistValue::Dictionary{{"images", list}}))
        throw Failure("Unable to write " + file().string());
}

bool RuntimeImages::remove(const std::string& identifier) const {
    auto all = images();
    const auto before = all.size();
    std::erase_if(all, [&](const RuntimeImage& image) { return image.identifier == identifier; });
    // Returning before save() leaves the disk untouched for an unknown identifier; in particular
    // the computed defaults are not written out.
    if (all.size() == before)
        return false;
    save(all);
    return true;
}

bool RuntimeImages::provides(const std::string& runtimeIdentifier) const {
    for (const auto& image : images())
        if (image.runtimeIdentifier == runtimeIdentifier)
            return true;
    return false;
}

std::string isoDate(std::chrono::system_clock::time_point time) {
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    // The "Z" in the format is plain text, so the broken-down time has to be UTC; gmtime_r fills
    // the local struct instead of a shared buffer.
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

} // namespace xcrun

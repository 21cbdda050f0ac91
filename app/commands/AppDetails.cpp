/*
 * Reads the entitlements embedded in a simulator app's executable and turns them into names and
 * lines of text for display. load() follows the chain from Info.plist to the executable's name,
 * maps that file, and looks through its Mach-O slices for a section holding a property list. The
 * parsed dictionary then feeds the entitlement list, the groups and the team ID. When a step of
 * the chain fails, the result carries just the app groups known from the install. The readers of
 * binary data check their bounds and return nothing instead of failing, so truncated files end up
 * on that same path.
 */
#include "app/commands/AppDetails.h"

#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCollator>
#include <QString>

using platform::PlistValue;

namespace {

constexpr std::uint32_t machHeader64 = 0xFEEDFACF;
// A universal file starts with the big-endian bytes CA FE BA BE; read as little-endian, like the
// magic of a thin file, they give this value.
constexpr std::uint32_t universalMagicSwapped = 0xBEBAFECA;
constexpr std::uint32_t segmentCommand64 = 0x19;
// The three limits bound loops whose counts come from the file. A larger count is cut to the limit
// and not treated as an error.
constexpr std::uint32_t maxArchitectures = 16;
constexpr std::uint32_t maxLoadCommands = 512;
constexpr std::uint32_t maxSections = 64;

// A read-only mapping of a whole file, or its bytes copied when it can't be mapped.
class MappedFile {
public:
    explicit MappedFile(const std::filesystem::path& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        struct stat info {};
        // Only regular files count. An empty one is valid without a mapping, since mmap refuses a
        // length of 0. A mapping stays usable after the descriptor is closed.
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
            size_ = static_cast<std::size_t>(info.st_size);
            valid_ = true;
            if (size_ > 0) {
                void* mapped = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
                if (mapped != MAP_FAILED)
                    mapped_ = mapped;
                else
                    valid_ = false;
            }
        }
        ::close(fd);
    }
    ~MappedFile() {
        if (mapped_ != nullptr)
            ::munmap(mapped_, size_);
    }
    // A copy would unmap the same pages a second time.
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    bool valid() const { return valid_; }
    // The view points into the mapping, so it must not outlive this object. It is empty when
    // nothing is mapped.
    AppDetails::Bytes bytes() const {
        return {static_cast<const std::uint8_t*>(mapped_), mapped_ != nullptr ? size_ : 0};
    }

private:
    void* mapped_ = nullptr;
    std::size_t size_ = 0;
    bool valid_ = false;
};

// Joins two little-endian halves, the low one first: 1 followed by 2 gives 0x200000001. Either
// half out of bounds gives nothing.
std::optional<std::uint64_t> readUInt64(AppDetails::Bytes data, std::int64_t offset) {
    auto low = AppDetails::readUInt32(data, offset, false);
    auto high = AppDetails::readUInt32(data, offset + 4, false);
    if (!low || !high)
        return std::nullopt;
    return (static_cast<std::uint64_t>(*high) << 32) | *low;
}

std::vector<std::string> sortedGroups(const std::map<std::string, std::filesystem::path>& containers) {
    std::vector<std::string> groups;
    for (const auto& [group, folder] : containers)
        groups.push_back(group);
    return groups; // the map is ordered
}

// All or nothing: a missing key, a value that isn't an array or a single element that isn't a
// string gives an empty list, which load() takes as the sign to use its fallback for the app
// groups. The order is by bytes, not by locale.
std::vector<std::string> stringList(const PlistValue::Dictionary& dictionary, const std::string& key) {
    auto it = dictionary.find(key);
    if (it == dictionary.end() || !it->second.array())
        return {};
    std::vector<std::string> list;
    for (const auto& element : *it->second.array()) {
        if (!element.string())
            return {};
        list.push_back(*element.string());
    }
    std::sort(list.begin(), list.end());
    return list;
}

// Handles the single values left over by renderedValues(), which deals with booleans, arrays and
// dictionaries itself. A type not listed here gives an empty string.
std::string describe(const PlistValue& value) {
    if (const auto* text = value.string())
        return *text;
    if (const auto* integer = value.get<std::int64_t>())
        return std::to_string(*integer);
    if (const auto* real = value.get<double>())
        return QString::number(*real, 'g', 17).toStdString();
    if (const auto* data = value.get<platform::Data>())
        return std::to_string(data->size()) + " bytes";
    if (const auto* date = value.get<PlistValue::Date>()) {
        // Dates appear as whole seconds since the epoch of their clock, not as a calendar date.
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(date->time_since_epoch()).count();
        return std::to_string(seconds);
    }
    return {};
}

} // namespace

// Several keys may share a name, as both push keys do, so a name doesn't identify an entitlement.
const std::map<std::string, std::string>& AppDetails::entitlementNames() {
    static const std::map<std::string, std::string> names{
        {"application-identifier", "App ID"},
        {"com.apple.developer.team-identifier", "Team ID"},
        {"keychain-access-groups", "Keychain Sharing"},
        {"com.apple.security.application-groups", "App Groups"},
        {"com.apple.developer.associated-domains", "Associated Domains"},
        {"aps-environment", "Push Notifications"},
        {"com.apple.developer.aps-environment", "Push Notifications"},
        {"com.apple.developer.icloud-container-identifiers", "iCloud Containers"},
        {"com.apple.developer.icloud-services", "iCloud Services"},
        {"com.apple.developer.ubiquity-kvstore-identifier", "iCloud Key-Value Storage"},
        {"com.apple.developer.ubiquity-container-identifiers", "iCloud Documents"},
        {"com.apple.developer.nfc.readersession.formats", "NFC Tag Reading"},
        {"com.apple.developer.healthkit", "HealthKit"},
        {"com.apple.developer.healthkit.access", "HealthKit Access"},
        {"com.apple.developer.homekit", "HomeKit"},
        {"com.apple.developer.in-app-payments", "Apple Pay"},
        {"com.apple.developer.pass-type-identifiers", "Wallet Passes"},
        {"com.apple.developer.siri", "Siri"},
        {"com.apple.developer.applesignin", "Sign in with Apple"},
        {"com.apple.developer.game-center", "Game Center"},
        {"com.apple.developer.usernotifications.time-sensitive", "Time-Sensitive Notifications"},
        {"com.apple.developer.usernotifications.communication", "Communication Notifications"},
        {"com.apple.developer.networking.wifi-info", "Access Wi-Fi Information"},
        {"com.apple.developer.networking.networkextension", "Network Extensions"},
        {"com.apple.developer.networking.vpn.api", "Personal VPN"},
        {"com.apple.developer.networking.multipath", "Multipath"},
        {"com.apple.developer.default-data-protection", "Data Protection"},
        {"com.apple.developer.authentication-services.autofill-credential-provider",
         "AutoFill Credential Provider"},
        {"com.apple.developer.associated-appclip-app-identifiers", "Associated App Clip"},
        {"com.apple.developer.parent-application-identifiers", "Parent App"},
        {"com.apple.developer.family-controls", "Family Controls"},
        {"com.apple.developer.weatherkit", "WeatherKit"},
        {"com.apple.developer.devicecheck.appattest-environment", "App Attest"},
        {"com.apple.developer.kernel.increased-memory-limit", "Increased Memory Limit"},
        {"com.apple.developer.carplay-audio", "CarPlay Audio"},
        {"com.apple.developer.coremedia.hls.low-latency", "Low-Latency HLS"},
        {"get-task-allow", "Debuggable (get-task-allow)"},
        {"com.apple.security.get-task-allow", "Debuggable (get-task-allow)"},
        {"beta-reports-active", "TestFlight Beta Reports"},
    };
    return names;
}

std::optional<std::uint32_t> AppDetails::readUInt32(Bytes data, std::int64_t offset, bool bigEndian) {
    // The sign is checked first because the cast would turn a negative offset into a huge one.
    // With 4 bytes of data, offset 0 is readable and offset 1 is not.
    if (offset < 0 || static_cast<std::uint64_t>(offset) + 4 > data.size())
        return std::nullopt;
    // Assembling single bytes works at unaligned offsets and doesn't depend on the byte order of
    // the host.
    const auto* p = data.data() + offset;
    if (bigEndian)
        return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
    return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

// Names sit in fixed fields of 16 bytes, padded with zeros; one that fills the field has no
// terminator, hence the limit on the scan. The whole field must lie within the data, even for a
// short name.
std::optional<std::string> AppDetails::readName(Bytes data, std::int64_t offset) {
    if (offset < 0 || static_cast<std::uint64_t>(offset) + 16 > data.size())
        return std::nullopt;
    const auto* p = reinterpret_cast<const char*>(data.data() + offset);
    std::size_t length = 0;
    while (length < 16 && p[length] != '\0')
        ++length;
    return QString::fromUtf8(p, static_cast<qsizetype>(length)).toStdString();
}

// Gives the position of each Mach-O image in the file: 0 alone for a thin 64-bit file, one per
// architecture for a universal file, none for other content. The offsets are not checked against
// the file here; findSection() does that when it reads the magic there.
std::vector<std::int64_t> AppDetails::sliceOffsets(Bytes data) {
    auto magic = readUInt32(data, 0, false);
    if (!magic)
        return {};
    if (*magic == machHeader64)
        return {0};
    if (*magic != universalMagicSwapped)
        return {};
    auto count = readUInt32(data, 4, true);
    if (!count)
        return {};
    std::vector<std::int64_t> offsets;
    for (std::uint32_t index = 0; index < std::min(*count, maxArchitectures); ++index) {
        // The header takes 8 bytes, each entry 20, and the offset sits 8 bytes into its entry, so
        // the second one is read at 8 + 20 + 8 = 36. These fields are big-endian, unlike those
        // inside a slice. An entry past the end of the data is skipped.
        auto offset = readUInt32(data, 8 + 20 * static_cast<std::int64_t>(index) + 8, true);
        if (offset)
            offsets.push_back(*offset);
    }
    return offsets;
}

// Walks the load commands of one slice until a segment with the given name contains the given
// section. The result is a view into `data`, not a copy.
std::optional<AppDetails::Bytes> AppDetails::findSection(Bytes data, std::int64_t slice,
                                                         const std::string& segment,
                                                         const std::string& section) {
    // An empty optional also differs from the constant, so an offset outside the file is rejected
    // by the same test.
    if (readUInt32(data, slice, false) != machHeader64)
        return std::nullopt;
    auto commands = readUInt32(data, slice + 16, false);
    if (!commands)
        return std::nullopt;
    const auto size = static_cast<std::int64_t>(data.size());
    // The load commands follow the 32-byte header of a 64-bit image.
    std::int64_t cursor = slice + 32;
    for (std::uint32_t index = 0; index < std::min(*commands, maxLoadCommands); ++index) {
        auto type = readUInt32(data, cursor, false);
        auto commandSize = readUInt32(data, cursor + 4, false);
        // A size of 0 would keep the cursor in place, and a command reaching past the end means
        // the rest can't be relied on, so either ends the search.
        if (!type || !commandSize || *commandSize == 0 ||
            cursor + static_cast<std::int64_t>(*commandSize) > size)
            return std::nullopt;
        if (*type == segmentCommand64 && readName(data, cursor + 8) == segment) {
            if (auto sections = readUInt32(data, cursor + 64, false)) {
                for (std::uint32_t s = 0; s < std::min(*sections, maxSections); ++s) {
                    // Section headers start 72 bytes into the segment command and take 80 bytes
                    // each, so the second one is at cursor + 152. Within a header, the size is at
                    // 40 and the file offset at 48.
                    const std::int64_t header = cursor + 72 + 80 * static_cast<std::int64_t>(s);
                    auto name = readName(data, header);
                    if (!name || *name != section)
                        continue;
                    auto sectionSize = readUInt64(data, header + 40);
                    auto offset = readUInt32(data, header + 48, false);
                    if (!sectionSize || !offset)
                        return std::nullopt;
                    // Checked while still unsigned: a size above the signed 64-bit range would
                    // turn negative in the cast below and pass the comparison.
                    if (*sectionSize > data.size())
                        return std::nullopt;
                    // Section offsets count from the start of the slice, not from the start of a
                    // universal file.
                    const std::int64_t start = slice + static_cast<std::int64_t>(*offset);
                    // Compares with the remaining space instead of adding, which can't overflow.
                    // In 1000 bytes, a section of 200 starting at 900 is refused because only 100
                    // remain.
                    if (start < 0 || start > size || static_cast<std::int64_t>(*sectionSize) > size - start)
                        return std::nullopt;
                    return data.subspan(static_cast<std::size_t>(start),
                                        static_cast<std::size_t>(*sectionSize));
                }
            }
        }
        cursor += *commandSize;
    }
    return std::nullopt;
}

// Gives one line per value to show, calling itself for nested values. Nested arrays are flattened
// into the same list; an empty array gives "None", but an empty dictionary gives no line at all.
std::vector<std::string> AppDetails::renderedValues(const PlistValue& value) {
    if (const auto* flag = value.get<bool>())
        return {*flag ? "Enabled" : "Disabled"};
    if (const auto* list = value.array()) {
        if (list->empty())
            return {"None"};
        std::vector<std::string> lines;
        for (const auto& element : *list) {
            auto rendered = renderedValues(element);
            lines.insert(lines.end(), rendered.begin(), rendered.end());
        }
        return lines;
    }
    if (const auto* dictionary = value.dictionary()) {
        std::vector<std::string> lines;
        // Each key stays on one line, with its inner values joined: a key "a" holding the array x,
        // y becomes "a: x, y".
        for (const auto& [key, inner] : *dictionary) {
            std::string line = key + ": ";
            const auto parts = renderedValues(inner);
            for (std::size_t i = 0; i < parts.size(); ++i)
                line += (i == 0 ? "" : ", ") + parts[i];
            lines.push_back(line);
        }
        return lines;
    }
    return {describe(value)};
}

// Known keys use the table. Others are made readable from the key itself:
// "com.apple.developer.foo-bar_baz" becomes "Foo Bar Baz".
std::string AppDetails::displayName(const std::string& key) {
    const auto& names = entitlementNames();
    if (auto it = names.find(key); it != names.end())
        return it->second;
    std::string rest = key;
    // The longer prefixes must come first, as removing "com.apple." earlier would leave
    // "developer." behind. Each is removed wherever it occurs, not just at the start.
    for (const std::string prefix : {"com.apple.developer.", "com.apple.security.", "com.apple."}) {
        for (auto at = rest.find(prefix); at != std::string::npos; at = rest.find(prefix))
            rest.erase(at, prefix.size());
    }
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : rest) {
        if (c == '.' || c == '-' || c == '_') {
            // Separators at the ends or in a row produce no empty words. Splitting by byte is fine
            // for UTF-8, whose multi-byte characters contain no ASCII bytes.
            if (!piece.empty())
                pieces.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty())
        pieces.push_back(piece);
    std::string name;
    for (const auto& word : pieces) {
        QString text = QString::fromStdString(word);
        // Only the first letter changes, so capitals inside a word survive: "fooBar" becomes
        // "FooBar". QString also handles letters outside ASCII.
        const QString first = text.left(1).toUpper();
        if (!name.empty())
            name += " ";
        name += (first + text.mid(1)).toStdString();
    }
    return name;
}

// Prefers the explicit team entitlement when it is a non-empty string, and otherwise takes the
// prefix of the application identifier: "ABCDE12345.com.example.app" gives "ABCDE12345".
std::optional<std::string> AppDetails::teamIDFrom(const PlistValue::Dictionary& dictionary) {
    if (auto it = dictionary.find("com.apple.developer.team-identifier"); it != dictionary.end())
        if (const auto* text = it->second.string(); text && !text->empty())
            return *text;
    const std::string* identifier = nullptr;
    if (auto it = dictionary.find("application-identifier"); it != dictionary.end())
        identifier = it->second.string();
    // The second key is tried only when the first is missing or not a string, not when its prefix
    // turns out to be unsuitable.
    if (identifier == nullptr)
        if (auto it = dictionary.find("com.apple.application-identifier"); it != dictionary.end())
            identifier = it->second.string();
    if (identifier == nullptr)
        return std::nullopt;
    std::string prefix;
    // Takes the first non-empty part between dots, so leading dots are skipped. An identifier that
    // is empty or all dots leaves the prefix empty, which the length test below rejects.
    for (std::size_t start = 0; start <= identifier->size();) {
        auto dot = identifier->find('.', start);
        if (dot == std::string::npos)
            dot = identifier->size();
        if (dot > start) {
            prefix = identifier->substr(start, dot - start);
            break;
        }
        start = dot + 1;
    }
    // Ten capitals or digits are required, so that an identifier without a team prefix, such as
    // "com.example.app", doesn't report "com" as its team.
    if (prefix.size() != 10)
        return std::nullopt;
    for (char c : prefix)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return std::nullopt;
    return prefix;
}

std::vector<AppDetails::Entitlement> AppDetails::entitlementsFrom(const PlistValue::Dictionary& dictionary) {
    std::vector<Entitlement> list;
    // Entries come in the order of their keys; load() sorts them by name afterwards.
    for (const auto& [key, value] : dictionary)
        list.push_back({key, displayName(key), renderedValues(value)});
    return list;
}

AppDetails AppDetails::load(const SimulatorInstall& install) {
    // Prepared before any file is read, so that each early return below still reports the
    // install's groups.
    AppDetails fallback;
    fallback.appGroups = sortedGroups(install.groupContainers);

    auto info = platform::readPlistFile(install.bundle / "Info.plist");
    if (!info || !info->dictionary())
        return fallback;
    const auto* executableName = info->find("CFBundleExecutable");
    // An empty name would make the path below point to the bundle folder itself.
    if (executableName == nullptr || !executableName->string() || executableName->string()->empty())
        return fallback;
    const std::string& name = *executableName->string();
    // Must stay alive until the search below is over, since `data` and each section found are
    // views into its mapping.
    MappedFile executable(install.bundle / name);
    if (!executable.valid())
        return fallback;
    const auto data = executable.bytes();

    std::optional<PlistValue::Dictionary> found;
    // The first slice whose section parses as a dictionary wins; one without the section, or with
    // unusable content, doesn't stop the search.
    for (auto slice : sliceOffsets(data)) {
        auto section = findSection(data, slice, "__TEXT", "__entitlements");
        if (!section)
            continue;
        auto parsed = platform::parsePlist(std::string(section->begin(), section->end()));
        if (parsed && parsed->dictionary()) {
            // Copied out because `parsed` ends with this pass of the loop.
            found = *parsed->dictionary();
            break;
        }
    }
    if (!found)
        return fallback;

    AppDetails details;
    details.entitlements = entitlementsFrom(*found);
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // The sort is stable, so entries with equal names keep the order of their keys: of two "Push
    // Notifications" entries, "aps-environment" stays before
    // "com.apple.developer.aps-environment".
    std::stable_sort(details.entitlements.begin(), details.entitlements.end(),
                     [&](const Entitlement& a, const Entitlement& b) {
                         return collator.compare(QString::fromStdString(a.name),
                                                 QString::fromStdString(b.name)) < 0;
                     });
    details.appGroups = stringList(*found, "com.apple.security.application-groups");
    // Groups named in the entitlements replace those of the install; the two lists are not merged.
    if (details.appGroups.empty())
        details.appGroups = fallback.appGroups;
    details.keychainGroups = stringList(*found, "keychain-access-groups");
    details.teamID = teamIDFrom(*found);
    return details;
}

/*
 * Exercises reading and writing of property lists in the OpenStep text, XML and binary forms,
 * mostly by turning a PlistValue into bytes and back and comparing the two. Input that the writer
 * would not produce is built by hand: small helpers encode single binary objects, and bplist()
 * joins them into a whole file. Refusal tests feed such bytes to parsePlist, or unencodable values
 * to serializePlist, and look for a fragment of the reported error. The file tests add the checks
 * made before any content is parsed, on file type and size.
 */
#include <fstream>

#include <plist/plist.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/system/PropertyList.h"
#include "tests/support/TestSupport.h"

using platform::PlistValue;

TEST(OpenStepPlist, ReadsToolOutputShapes) {
    const std::string text = R"({
    "com.example.app" =     {
        ApplicationType = User;
        CFBundleDisplayName = "My \"App\"";
        CFBundleName = Demo;
        GroupContainers =         {
            "group.example.shared" = "file:///tmp/Group/";
        };
        Path = "/tmp/Bundle/Demo.app";
        Tags = ( one, "two words", );
        Token = <0a0B ff00>;
        Escapes = "tab\there\nline\\ \U00e9";
    };
    // a comment
    "com.apple.Maps" = { ApplicationType = System; };
})";
    // The raw string keeps its backslashes, so the escapes in the text are decoded by the parser
    // and not by the C++ compiler.
    auto plist = platform::parseOpenStepPlist(text);
    ASSERT_TRUE(plist);
    const auto* app = plist->find("com.example.app");
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(*app->find("ApplicationType")->string(), "User");
    EXPECT_EQ(*app->find("CFBundleDisplayName")->string(), "My \"App\"");
    EXPECT_EQ(*app->find("Path")->string(), "/tmp/Bundle/Demo.app");
    EXPECT_EQ(*app->find("GroupContainers")->find("group.example.shared")->string(), "file:///tmp/Group/");
    // The comma after the last item adds no empty third element.
    ASSERT_EQ(app->find("Tags")->array()->size(), 2u);
    EXPECT_EQ(*app->find("Tags")->array()->at(1).string(), "two words");
    // The space between the groups of hex digits is skipped: <0a0B ff00> gives the four bytes 0a
    // 0b ff 00, in either letter case.
    EXPECT_EQ(*app->find("Token")->get<platform::Data>(), (platform::Data{0x0a, 0x0b, 0xff, 0x00}));
    EXPECT_EQ(*app->find("Escapes")->string(), "tab\there\nline\\ \xc3\xa9");
    EXPECT_EQ(*plist->find("com.apple.Maps")->find("ApplicationType")->string(), "System");
}

TEST(OpenStepPlist, RefusesBrokenText) {
    // Each text breaks one rule: a missing semicolon, a missing value, an unclosed array or quote,
    // a digit that isn't hex, text after the top value, an odd number of hex digits, and no value
    // at all.
    for (const char* text :
         {"{ a = b }", "{ a = ; }", "( a, b", "\"open", "<0g>", "{ a = b; } trailing", "<abc>", ""}) {
        EXPECT_FALSE(platform::parseOpenStepPlist(text)) << text;
    }
}

TEST(OpenStepPlist, RoundTripsWhatTheStandInPrints) {
    // Only texts, data, arrays and dictionaries appear, since the OpenStep form has no number or
    // boolean type and such values could not come back equal. The empty text has to be printed in
    // quotes, because a bare "Empty = ;" is refused by the parser.
    PlistValue value(PlistValue::Dictionary{
        {"com.example.app",
         PlistValue::Dictionary{{"Path", "/a b/c.app"}, {"ApplicationType", "User"}, {"Empty", ""}}},
        {"data", platform::Data{1, 2, 254}},
        {"list", PlistValue::Array{"x", "y z"}},
    });
    auto parsed = platform::parseOpenStepPlist(platform::serializeOpenStepPlist(value));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, value);
}

TEST(PropertyList, XmlAndBinaryRoundTrip) {
    // One value of each scalar kind, so the comparison also fails if a format changes a type on
    // the way, such as the boolean into an integer.
    PlistValue value(PlistValue::Dictionary{{"b", true}, {"i", std::int64_t{7}}, {"s", "text"}, {"d", 1.5}});
    for (auto format : {platform::PlistFormat::xml, platform::PlistFormat::binary}) {
        auto parsed = platform::parseAnyPlist(platform::serializePlist(value, format));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(*parsed, value);
    }
}

namespace {

// A binary property list assembled by hand from encoded objects, object 0 at the top, with
// two-byte references and four-byte offsets, so tests can hold what libplist won't write.
std::string bplist(const std::vector<std::string>& objects) {
    // The header takes 8 bytes, so object 0 starts at offset 8. Offsets count from the start of
    // the file, which is why each is noted just before its object is appended.
    std::string out = "bplist00";
    std::vector<std::uint32_t> offsets;
    for (const auto& object : objects) {
        offsets.push_back(static_cast<std::uint32_t>(out.size()));
        out += object;
    }
    // The offset table starts right after the last object. Its position is taken before the loop
    // below makes `out` longer, because the trailer has to point at the table's start.
    const auto table = out.size();
    for (auto offset : offsets)
        for (int shift = 24; shift >= 0; shift -= 8)
            out += static_cast<char>((offset >> shift) & 0xFF);
    // Bytes left at zero matter too: 16 to 23 hold the index of the top object, so zero makes
    // object 0 the root.
    std::string trailer(32, '\0');
    trailer[6] = 4;
    trailer[7] = 2;
    // Both numbers are eight bytes, highest byte first. With 257 objects, i = 6 shifts by 8 and i
    // = 7 by 0, so bytes 14 and 15 become 01 01 and the six before them stay 0.
    for (int i = 0; i < 8; ++i) {
        trailer[static_cast<std::size_t>(8 + i)] = static_cast<char>((objects.size() >> (56 - 8 * i)) & 0xFF);
        trailer[static_cast<std::size_t>(24 + i)] = static_cast<char>((table >> (56 - 8 * i)) & 0xFF);
    }
    return out + trailer;
}

// Two bytes, highest first, to match the reference size in bplist()'s trailer: 300 becomes 01 2C.
// An index above 65535 would lose its upper bits and point at another object; the largest used
// here is 60000.
std::string ref(std::size_t index) {
    return {static_cast<char>(index >> 8), static_cast<char>(index & 0xFF)};
}

// The low four bits of the marker hold the length, so "key" starts with 0x53. Texts must stay
// under 15 characters, since 15 there announces a separate length object, which this helper
// doesn't write.
std::string asciiObject(const std::string& text) {
    return static_cast<char>(0x50 | text.size()) + text;
}

// UTF-16 big-endian text of `units`.
std::string utf16Object(const std::vector<std::uint16_t>& units) {
    // The marker counts 16-bit units, not bytes: {0xE9, 0x41} gives 62 00 E9 00 41. The limit of
    // 14 is the same as for ASCII texts.
    std::string out(1, static_cast<char>(0x60 | units.size()));
    for (auto unit : units) {
        out += static_cast<char>(unit >> 8);
        out += static_cast<char>(unit & 0xFF);
    }
    return out;
}

// The innermost text isn't counted as a level: 256 arrays around it still read, and 257 are
// refused.
std::string nestedXML(int levels) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
    for (int i = 0; i < levels; ++i)
        text += "<array>";
    text += "<string>x</string>";
    for (int i = 0; i < levels; ++i)
        text += "</array>";
    return text + "\n</plist>\n";
}

// `levels` arrays, each holding the next, around one text.
std::string nestedBinary(std::size_t levels) {
    // Object i is a one-element array (0xA1) that refers to object i + 1, and the text comes last.
    // Two levels give A1 00 01, A1 00 02 and 51 78.
    std::vector<std::string> objects;
    for (std::size_t i = 0; i < levels; ++i)
        objects.push_back("\xA1" + ref(i + 1));
    objects.push_back(asciiObject("x"));
    return bplist(objects);
}

} // namespace

TEST(PropertyList, KeepsKeyedArchiveUIDsThroughReadAndWrite) {
    // An archive as the platform writes it, made with libplist's own UID nodes.
    plist_t root = plist_new_dict();
    plist_t top = plist_new_dict();
    // A dictionary or array takes ownership of the node put into it, so the single
    // plist_free(root) below releases the whole tree.
    plist_dict_set_item(top, "root", plist_new_uid(1));
    plist_dict_set_item(root, "$top", top);
    plist_t objects = plist_new_array();
    plist_array_append_item(objects, plist_new_string("$null"));
    plist_t section = plist_new_dict();
    plist_dict_set_item(section, "$class", plist_new_uid(2));
    plist_dict_set_item(section, "authorizationStatus", plist_new_uint(2));
    plist_array_append_item(objects, section);
    plist_dict_set_item(root, "$objects", objects);
    char* out = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(root, &out, &length);
    const std::string original(out, length);
    free(out);
    plist_free(root);

    auto parsed = platform::parsePlist(original);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed->find("$top")->find("root"), PlistValue(PlistValue::UID{1}));
    // A UID and an integer of the same number must differ, or an archive's references could turn
    // into plain numbers unnoticed.
    EXPECT_NE(*parsed->find("$top")->find("root"), PlistValue(std::int64_t{1}));
    for (auto format : {platform::PlistFormat::binary, platform::PlistFormat::xml}) {
        const auto written = platform::serializePlist(*parsed, format);
        // In the binary form libplist itself sees UID nodes, not integers; the XML form holds
        // them as {"CF$UID": n}, which reads back as a UID.
        if (format == platform::PlistFormat::binary) {
            // Reading the bytes with libplist directly keeps platform::parsePlist out of this
            // check, so a mistake made alike in writing and reading would still show.
            plist_t reread = nullptr;
            plist_from_bin(written.data(), static_cast<std::uint32_t>(written.size()), &reread);
            ASSERT_NE(reread, nullptr);
            plist_t uid = plist_dict_get_item(plist_dict_get_item(reread, "$top"), "root");
            EXPECT_EQ(plist_get_node_type(uid), PLIST_UID);
            plist_t objectsNode = plist_dict_get_item(reread, "$objects");
            EXPECT_EQ(
                plist_get_node_type(plist_dict_get_item(plist_array_get_item(objectsNode, 1), "$class")),
                PLIST_UID);
            // The nodes fetched above belong to `reread`, so it is freed only after their types
            // have been checked.
            plist_free(reread);
        }
        EXPECT_EQ(platform::parsePlist(written), parsed);
    }
}

TEST(PropertyList, RefusesWhatLibplistCannotReadSafely) {
    // The explicit length keeps the "b": built from the pointer alone, the string would end at the
    // zero byte and hold only "a". In the rows below, 0xD1 starts a dictionary of one pair, with
    // the key's reference before the value's.
    const std::string nul("a\0b", 3);
    const struct {
        const char* name;
        std::string bytes;
        const char* error;
    } rows[] = {
        {"binary text with U+0000", bplist({"\xD1" + ref(1) + ref(2), asciiObject("key"), asciiObject(nul)}),
         "U+0000"},
        {"binary key with U+0000", bplist({"\xD1" + ref(1) + ref(2), asciiObject(nul), asciiObject("value")}),
         "U+0000"},
        {"binary UTF-16 text with U+0000",
         bplist({"\xD1" + ref(1) + ref(2), asciiObject("key"), utf16Object({0xE9, 0, 0x41})}), "U+0000"},
        {"XML text with a NUL byte",
         "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>k</key><string>a" + std::string(1, '\0') +
             "b</string></dict></plist>",
         "U+0000"},
        {"60,000 nested XML arrays", nestedXML(60000), "deeper than 256"},
        {"257 nested XML arrays", nestedXML(257), "deeper than 256"},
        {"60,000 nested binary arrays", nestedBinary(60000), "deeper than 256"},
        {"257 nested binary arrays", nestedBinary(257), "deeper than 256"},
        {"an array holding itself", bplist({"\xA1" + ref(0)}), "loop"},
        {"a reference past the last object", bplist({"\xA1" + ref(5)}), "damaged"},
        // Twenty levels of two references to the next level expand into a million values.
        {"shared references that expand without bound",
         [] {
             // Each of the 24 arrays names the next one twice, so 25 small objects stand for 2^24,
             // or 16,777,216, texts once expanded. At 24 levels the list is far below the depth
             // limit, so only a bound on the number of values can refuse it.
             std::vector<std::string> objects;
             for (std::size_t i = 0; i < 24; ++i)
                 objects.push_back("\xA2" + ref(i + 1) + ref(i + 1));
             objects.push_back(asciiObject("x"));
             return bplist(objects);
         }(),
         "too many values"},
    };
    for (const auto& row : rows) {
        std::string error;
        EXPECT_FALSE(platform::parsePlist(row.bytes, &error)) << row.name;
        // Looking for the reason, not just a refusal, shows that the intended check stopped the
        // input and not some other damage in the hand-made bytes.
        EXPECT_NE(error.find(row.error), std::string::npos) << row.name << ": " << error;
    }

    // At the limit, and with a UTF-16 text that holds no U+0000, the lists read.
    EXPECT_TRUE(platform::parsePlist(nestedXML(256)));
    EXPECT_TRUE(platform::parsePlist(nestedBinary(256)));
    auto text = platform::parsePlist(
        bplist({"\xD1" + ref(1) + ref(2), asciiObject("key"), utf16Object({0xE9, 0x41})}));
    ASSERT_TRUE(text);
    // The literal is split because "A" is a hex digit and would otherwise be read as part of the
    // \xA9 escape.
    EXPECT_EQ(*text->find("key")->string(), "\xC3\xA9"
                                            "A");
}

TEST(PropertyList, WritingRefusesTextsItCannotEncode) {
    PlistValue deep("x");
    // Each pass wraps the value so far in one more array, giving 300 levels around "x", which is
    // past the limit of 256 that reading has too.
    for (int i = 0; i < 300; ++i)
        deep = PlistValue(PlistValue::Array{deep});
    const struct {
        const char* name;
        PlistValue value;
        const char* error;
    } rows[] = {
        {"text with U+0000", PlistValue::Dictionary{{"k", std::string("a\0b", 3)}}, "U+0000"},
        {"key with U+0000", PlistValue::Dictionary{{std::string("k\0", 2), "v"}}, "U+0000"},
        {"invalid UTF-8", PlistValue::Array{PlistValue("caf\xE9")}, "UTF-8"},
        {"a lone surrogate", PlistValue::Array{PlistValue("\xED\xA0\xBD")}, "UTF-8"},
        {"300 levels", deep, "deeper than 256"},
    };
    for (const auto& row : rows)
        for (auto format : {platform::PlistFormat::xml, platform::PlistFormat::binary}) {
            std::string error;
            // An empty result means failure here, as neither form of a written list is ever empty.
            EXPECT_EQ(platform::serializePlist(row.value, format, &error), "") << row.name;
            EXPECT_NE(error.find(row.error), std::string::npos) << row.name << ": " << error;
        }
    testsupport::TemporaryHome home;
    const auto file = home.path() / "refused.plist";
    // A refused value must leave nothing behind, not even an empty or partial file under the final
    // name.
    EXPECT_FALSE(platform::writePlistFileAtomically(file, rows[0].value));
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(PropertyList, ReadsOnlyRegularFilesOfBoundedSize) {
    testsupport::TemporaryHome home;
    const auto fifo = home.path() / "fifo.plist";
    // Opening a FIFO for reading normally waits for a writer, and none exists here, so a reader
    // that opened it plainly would hang the test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const auto zero = home.path() / "zero.plist";
    // Reading /dev/zero never reaches an end, so a limit based on the size reported for the file
    // would not stop it; its type has to be checked.
    std::filesystem::create_symlink("/dev/zero", zero);
    const auto big = home.path() / "big.plist";
    {
        // The inner scope closes the stream, so all maxPlistFileSize + 1 bytes, one more than
        // allowed, are on disk before the file is read.
        std::ofstream out(big, std::ios::binary);
        out << std::string(platform::maxPlistFileSize + 1, ' ');
    }
    const auto good = home.path() / "good.plist";
    ASSERT_TRUE(platform::writePlistFileAtomically(good, PlistValue::Dictionary{{"k", "v"}}));
    const auto linked = home.path() / "linked.plist";
    std::filesystem::create_symlink(good, linked);

    // None of these blocks or grows without bound; each says why it was refused.
    for (const auto& [path, error] : std::vector<std::pair<std::filesystem::path, std::string>>{
             {fifo, "not a regular file"}, {zero, "not a regular file"}, {big, "larger than"}}) {
        std::string why;
        EXPECT_FALSE(platform::readPlistFile(path, &why)) << path;
        EXPECT_NE(why.find(error), std::string::npos) << path << ": " << why;
        EXPECT_EQ(platform::readRegularFile(path).status, platform::FileRead::Status::refused) << path;
    }
    // A missing file has its own status, so callers can tell it from one that exists but was
    // refused.
    EXPECT_EQ(platform::readRegularFile(home.path() / "missing").status, platform::FileRead::Status::missing);
    // A link to a regular file reads normally, so the refusal of zero.plist comes from what its
    // link leads to, not from its being a link.
    EXPECT_EQ(platform::readPlistFile(linked), PlistValue(PlistValue::Dictionary{{"k", "v"}}));
}

TEST(OpenStepPlist, DecodesSurrogatePairsAndPrintsAsXcodesToolsDo) {
    // As simctl listapps prints a name with an accent and an emoji, and a lone surrogate.
    auto parsed = platform::parseOpenStepPlist(
        R"({ CFBundleDisplayName = "Caf\U00e9 \Ud83d\Ude00"; Lone = "a\Ud83db"; Version = "1.0"; })");
    // Each \U takes exactly four hex digits. The pair d83d and de00 joins into U+1F600, four bytes
    // in UTF-8. In "a\Ud83db" the final b is plain text, and the half pair before it becomes the
    // replacement character U+FFFD.
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed->find("CFBundleDisplayName")->string(), "Caf\xC3\xA9 \xF0\x9F\x98\x80");
    EXPECT_EQ(*parsed->find("Lone")->string(), "a\xEF\xBF\xBD"
                                               "b");

    const PlistValue apps = PlistValue::Dictionary{
        {"com.example.cafe",
         PlistValue::Dictionary{
             {"ApplicationType", "User"},
             {"CFBundleDisplayName", "Caf\xC3\xA9 \xF0\x9F\x98\x80"},
             {"CFBundleVersion", "1.0"},
             {"CFBundleName", "Cafe_1$"},
             {"Quote", "say \"hi\"\\\t\n"},
             {"Groups", PlistValue::Dictionary{{"group.example", "file:///tmp/G/"}}},
             {"Tags", PlistValue::Array{"a", "b c"}},
         }},
    };
    // Keys come out sorted: CFBundleName precedes CFBundleVersion, though it was listed after it.
    // Cafe_1$ stays bare, while the dot in 1.0 and the space in "b c" call for quotes. Characters
    // outside ASCII are written as UTF-16 units, so the emoji takes two escapes.
    EXPECT_EQ(platform::serializeOpenStepPlist(apps), R"({
    "com.example.cafe" =     {
        ApplicationType = User;
        CFBundleDisplayName = "Caf\U00e9 \Ud83d\Ude00";
        CFBundleName = Cafe_1$;
        CFBundleVersion = "1.0";
        Groups =         {
            "group.example" = "file:///tmp/G/";
        };
        Quote = "say \"hi\"\\\t\n";
        Tags =         (
            a,
            "b c"
        );
    };
}
)");
    EXPECT_EQ(platform::parseOpenStepPlist(platform::serializeOpenStepPlist(apps)), apps);
}

/*
 * Converts property lists between bytes and a PlistValue tree, and reads and replaces the files
 * that hold them. Bytes in the XML or binary form first pass a check of their own, then libplist
 * builds a node tree, which fromNode copies and parsePlist frees; writing goes the other way
 * through encodingProblem and toNode. The old-style text form does without libplist:
 * OpenStepReader and writeOpenStep handle it by themselves. Failures in parsing and writing come
 * back as an empty optional, an empty string or false, some with a reason.
 */
#include "platform/system/PropertyList.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system/Home.h"

namespace platform {

// Gives null both for a missing key and for a value that is no dictionary, so a caller need not
// test the kind first. The pointer refers into this value's own dictionary and is good only while
// that entry stays in place.
const PlistValue* PlistValue::find(const std::string& key) const {
    const auto* dict = dictionary();
    if (dict == nullptr)
        return nullptr;
    auto it = dict->find(key);
    return it == dict->end() ? nullptr : &it->second;
}

namespace {

// Seconds between 1970 and the property lists' reference date, 2001-01-01.
constexpr std::int64_t referenceDateOffset = 978307200;

// Copies a libplist node and everything below it into a PlistValue, calling itself for the items
// of containers. The result shares nothing with the node tree, so parsePlist can free the root
// straight afterwards. The nesting is not counted here; that is left to binaryProblem and
// xmlProblem, which run before.
PlistValue fromNode(plist_t node) {
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        std::uint8_t v = 0;
        plist_get_bool_val(node, &v);
        return PlistValue(v != 0);
    }
    case PLIST_UINT: {
        std::uint64_t v = 0;
        plist_get_uint_val(node, &v);
        // The cast keeps the 64 bits as they are, so 2^64-1 is held as -1; toNode casts back the
        // same way.
        return PlistValue(static_cast<std::int64_t>(v));
    }
    case PLIST_REAL: {
        double v = 0;
        plist_get_real_val(node, &v);
        return PlistValue(v);
    }
    case PLIST_STRING: {
        // libplist hands out a copy made with malloc, which has to be freed here once std::string
        // has its own.
        char* v = nullptr;
        plist_get_string_val(node, &v);
        std::string s = v != nullptr ? v : "";
        free(v);
        return PlistValue(std::move(s));
    }
    // The length comes separately because the bytes may hold zeros; they are copied into Data
    // before the buffer is freed.
    case PLIST_DATA: {
        char* v = nullptr;
        std::uint64_t length = 0;
        plist_get_data_val(node, &v, &length);
        Data d(reinterpret_cast<std::uint8_t*>(v), reinterpret_cast<std::uint8_t*>(v) + length);
        free(v);
        return PlistValue(std::move(d));
    }
    case PLIST_DATE: {
        // libplist counts from 2001 and system_clock from 1970: sec 0 with usec 500000 becomes
        // 978307200.5 seconds after 1970.
        std::int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        auto since = std::chrono::seconds(sec + referenceDateOffset) + std::chrono::microseconds(usec);
        return PlistValue(
            PlistValue::Date(std::chrono::duration_cast<std::chrono::system_clock::duration>(since)));
    }
    case PLIST_ARRAY: {
        PlistValue::Array items;
        // plist_array_get_item only lends the node, which still belongs to the array, so nothing
        // is freed per item.
        const auto count = plist_array_get_size(node);
        for (std::uint32_t i = 0; i < count; ++i)
            items.push_back(fromNode(plist_array_get_item(node, i)));
        return PlistValue(std::move(items));
    }
    // A dictionary becomes a UID instead when CF$UID is its one key and the value is an integer of
    // zero or more: {CF$UID = 5} gives UID{5}. With a second key, another type or a negative
    // number it stays an ordinary dictionary.
    case PLIST_DICT: {
        PlistValue::Dictionary members;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, it, &key, &item);
            // A null item marks the end of the iteration. The key is a copy that belongs to this
            // loop, so it is freed on this way out as well as after each member.
            if (item == nullptr) {
                free(key);
                break;
            }
            // emplace leaves an existing entry alone, so of two equal keys the first counts.
            members.emplace(key != nullptr ? key : "", fromNode(item));
            free(key);
        }
        // The iterator is an allocation of its own, which freeing the node tree would not release.
        free(it);
        // The XML form of a keyed archive's reference.
        if (members.size() == 1 && members.begin()->first == "CF$UID")
            if (const auto* uid = members.begin()->second.get<std::int64_t>(); uid != nullptr && *uid >= 0)
                return PlistValue(PlistValue::UID{static_cast<std::uint64_t>(*uid)});
        return PlistValue(std::move(members));
    }
    case PLIST_UID: {
        std::uint64_t v = 0;
        plist_get_uid_val(node, &v);
        return PlistValue(PlistValue::UID{v});
    }
    // Kinds without a counterpart in PlistValue end up as an empty string rather than as a
    // failure.
    default:
        return PlistValue(std::string());
    }
}

// Builds a libplist tree that the caller must release with plist_free. Texts and keys are passed
// as C strings and nesting is followed by recursion, so serializePlist runs encodingProblem first.
plist_t toNode(const PlistValue& value) {
    return std::visit(
        [](const auto& v) -> plist_t {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) {
                return plist_new_bool(v ? 1 : 0);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                return plist_new_uint(static_cast<std::uint64_t>(v));
            } else if constexpr (std::is_same_v<T, double>) {
                return plist_new_real(v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                return plist_new_string(v.c_str());
            } else if constexpr (std::is_same_v<T, Data>) {
                return plist_new_data(reinterpret_cast<const char*>(v.data()), v.size());
            } else if constexpr (std::is_same_v<T, PlistValue::Date>) {
                // Worked in whole microseconds so that the fraction survives: 978307201.5 seconds
                // after 1970 is 978307201500000, which splits into second 1 after the reference
                // date and 500000 microseconds.
                const auto us =
                    std::chrono::duration_cast<std::chrono::microseconds>(v.time_since_epoch()).count();
                const auto sec = us / 1000000 - referenceDateOffset;
                return plist_new_date(static_cast<std::int32_t>(sec),
                                      static_cast<std::int32_t>(us % 1000000));
            } else if constexpr (std::is_same_v<T, PlistValue::UID>) {
                return plist_new_uid(v.value);
            } else if constexpr (std::is_same_v<T, PlistValue::Array>) {
                // Appending hands the item's node over to the array, as setting does for the
                // dictionary below, so freeing the root frees them all.
                plist_t array = plist_new_array();
                for (const auto& item : v)
                    plist_array_append_item(array, toNode(item));
                return array;
            } else if constexpr (std::is_same_v<T, PlistValue::Dictionary>) {
                plist_t dict = plist_new_dict();
                for (const auto& [key, item] : v)
                    plist_dict_set_item(dict, key.c_str(), toNode(item));
                return dict;
            }
        },
        value.value);
}

// UTF-8 helpers shared by the readers and writers.
void appendUTF8(std::string& out, std::uint32_t code) {
    // The code point is not checked here; it comes from escapedCharacter, which returns neither a
    // lone surrogate nor a value beyond U+10FFFF. The lead byte holds the top bits and each
    // further byte six more: U+20AC becomes E2 82 AC.
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Decodes the code point at `pos` and advances past it; nothing for an invalid sequence
// (overlong forms, surrogates and values beyond U+10FFFF included).
std::optional<std::uint32_t> nextCodePoint(const std::string& text, std::size_t& pos) {
    // `pos` must lie inside the text. It moves only on success, so after a failure the caller
    // decides how far to step; quoted steps one byte.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    int length = 0;
    // `minimum` is the smallest code point that needs this length. C0 80 decodes to 0, which is
    // below 0x80, so it is refused as overlong.
    std::uint32_t code = 0, minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, code = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code = lead & 0x07, minimum = 0x10000;
    } else {
        // Bytes 80 to BF only continue a sequence, and F8 to FF start none.
        return std::nullopt;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (pos + static_cast<std::size_t>(length) > text.size())
        return std::nullopt;
    for (int i = 1; i < length; ++i) {
        const unsigned char next = byte(pos + static_cast<std::size_t>(i));
        if ((next & 0xC0) != 0x80)
            return std::nullopt;
        code = (code << 6) | (next & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return std::nullopt;
    pos += static_cast<std::size_t>(length);
    return code;
}

// Why `text` can't stand in a property list's string or key, or nothing.
std::optional<std::string> textProblem(const std::string& text) {
    // U+0000 is valid UTF-8 and would pass the loop below, so it needs a test of its own: libplist
    // takes texts as C strings, which end there.
    if (text.find('\0') != std::string::npos)
        return "a text holds the character U+0000";
    for (std::size_t pos = 0; pos < text.size();)
        if (!nextCodePoint(text, pos))
            return "a text is not valid UTF-8";
    return std::nullopt;
}

std::string tooDeep() {
    return "the property list nests deeper than " + std::to_string(maxPlistDepth) + " levels";
}

// Why `value` can't be written, or nothing.
std::optional<std::string> encodingProblem(const PlistValue& value, int depth) {
    // `depth` counts the containers around `value`, 0 for the root. A container at depth
    // maxPlistDepth is refused while a text or number there is still accepted: with a limit of 3,
    // three arrays inside one another pass and a fourth fails.
    if (const auto* text = value.string())
        return textProblem(*text);
    if (const auto* array = value.array()) {
        if (depth >= maxPlistDepth)
            return tooDeep();
        for (const auto& item : *array)
            if (auto problem = encodingProblem(item, depth + 1))
                return problem;
    }
    if (const auto* dictionary = value.dictionary()) {
        if (depth >= maxPlistDepth)
            return tooDeep();
        for (const auto& [key, item] : *dictionary) {
            if (auto problem = textProblem(key))
                return problem;
            if (auto problem = encodingProblem(item, depth + 1))
                return problem;
        }
    }
    return std::nullopt;
}

// Checks the XML form before libplist reads it: libplist 2.2 aborts on a NUL byte inside a text,
// and reads nesting recursively.
std::optional<std::string> xmlProblem(const std::string& bytes) {
    if (bytes.find('\0') != std::string::npos)
        return std::string("a text holds the character U+0000");
    // Follows only dict and array tags, the ones that nest. The scan jumps from one "<" to the
    // next and leaves other mistakes in the XML to libplist.
    int depth = 0;
    for (std::size_t pos = bytes.find('<'); pos != std::string::npos; pos = bytes.find('<', pos)) {
        // Tags inside a comment or a CDATA section are mere text and must not count. A section
        // that never closes moves `pos` to the end, where the search finds nothing more and the
        // loop stops.
        if (bytes.compare(pos, 4, "<!--") == 0) {
            const auto end = bytes.find("-->", pos + 4);
            pos = end == std::string::npos ? bytes.size() : end + 3;
            continue;
        }
        if (bytes.compare(pos, 9, "<![CDATA[") == 0) {
            const auto end = bytes.find("]]>", pos + 9);
            pos = end == std::string::npos ? bytes.size() : end + 3;
            continue;
        }
        // The name starts two characters on in "</dict>" and one in "<dict>". It ends at the first
        // character that is no letter, so "<dict/>" gives "dict" as well.
        const bool closing = pos + 1 < bytes.size() && bytes[pos + 1] == '/';
        std::size_t name = pos + (closing ? 2 : 1), nameEnd = name;
        while (nameEnd < bytes.size() && std::isalpha(static_cast<unsigned char>(bytes[nameEnd])))
            ++nameEnd;
        const auto end = bytes.find('>', nameEnd);
        if (end == std::string::npos)
            break;
        const std::string tag = bytes.substr(name, nameEnd - name);
        // A self-closing "<dict/>" holds nothing and gets no closing tag, so it leaves the depth
        // alone.
        if (tag == "dict" || tag == "array") {
            if (closing)
                --depth;
            else if (bytes[end - 1] != '/' && ++depth > maxPlistDepth)
                return tooDeep();
        }
        pos = end + 1;
    }
    return std::nullopt;
}

// Checks the binary form before libplist reads it: no string or key may hold U+0000 (libplist
// 2.2 aborts on one), references may not loop, nesting may not pass maxPlistDepth, and shared
// references may not expand into more than a few million values.
std::optional<std::string> binaryProblem(const std::string& bytes) {
    const std::string damaged = "the binary property list is damaged";
    // The form needs at least its 8-byte header and 32-byte trailer. The reads below depend on
    // this and on the range checks that follow, since `byte` itself checks nothing.
    if (bytes.size() < 8 + 32)
        return damaged;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const auto bigEndian = [&](std::size_t at, std::size_t width) {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i)
            value = (value << 8) | byte(at + i);
        return value;
    };
    // The trailer tells how wide offsets and references are, how many objects there are, which one
    // is the root and where the offset table starts.
    const std::size_t trailer = bytes.size() - 32;
    const std::size_t offsetSize = byte(trailer + 6), refSize = byte(trailer + 7);
    const std::uint64_t count = bigEndian(trailer + 8, 8), top = bigEndian(trailer + 16, 8),
                        table = bigEndian(trailer + 24, 8);
    // Dividing instead of multiplying keeps a huge count from overflowing. The test also ties
    // `count` to the size of the input, so the vectors sized by it below stay in proportion.
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || count == 0 || top >= count ||
        table < 8 || table > trailer || count > (trailer - table) / offsetSize)
        return damaged;

    // Each container's references: where they start and how many.
    struct Object {
        std::size_t refs = 0;
        std::uint64_t children = 0;
    };
    std::vector<Object> objects(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        // Objects lie between the header and the table, so an offset below 8 or from `table` on is
        // damage.
        const std::uint64_t offset = bigEndian(table + i * offsetSize, offsetSize);
        if (offset < 8 || offset >= table)
            return damaged;
        const unsigned char marker = byte(offset);
        const unsigned type = marker >> 4;
        // The high half of the marker is the kind: 5 is an ASCII text, 6 a UTF-16 text, A an
        // array, C a set and D a dictionary. The rest hold neither text nor references and stay
        // leaves.
        if (type != 0x5 && type != 0x6 && type != 0xA && type != 0xC && type != 0xD)
            continue;
        std::uint64_t length = marker & 0x0F;
        std::size_t start = offset + 1;
        // A low half of F means that the length follows as an integer object, whose own low half
        // gives its width as a power of two. DF 10 14 starts a dictionary of 20 pairs: width 1,
        // length 0x14.
        if (length == 0x0F) {
            if (start >= table || (byte(start) >> 4) != 0x1)
                return damaged;
            const std::size_t width = std::size_t{1} << (byte(start) & 0x0F);
            if (width > 8 || start + 1 + width > table)
                return damaged;
            length = bigEndian(start + 1, width);
            start += 1 + width;
        }
        // `unit` is the number of bytes per counted element; a dictionary pair takes two
        // references, one for the key and one for the value. The division avoids an overflow of
        // length * unit and keeps the whole body of the object below the table.
        const std::uint64_t unit = type == 0x5 ? 1 : type == 0x6 ? 2 : refSize * (type == 0xD ? 2 : 1);
        if (length > (table - start) / unit)
            return damaged;
        if (type == 0x5) {
            if (std::memchr(bytes.data() + start, 0, length) != nullptr)
                return std::string("a text holds the character U+0000");
        } else if (type == 0x6) {
            // Two zero bytes count only when they form one UTF-16 unit: 01 00 00 41 has
            // neighbouring zeros but no U+0000.
            for (std::uint64_t k = 0; k < length; ++k)
                if (byte(start + 2 * k) == 0 && byte(start + 2 * k + 1) == 0)
                    return std::string("a text holds the character U+0000");
        } else {
            // Keys are followed like values, so 20 pairs give 40 children.
            objects[i] = {start, length * (type == 0xD ? 2 : 1)};
        }
    }

    // Depth-first from the top object, without recursion.
    constexpr std::uint64_t maxValues = 8'000'000;
    // An object is open while it is on the stack, so meeting an open one again means a loop.
    // Meeting a done one again is mere sharing, and its depth and value count are reused.
    enum : std::uint8_t { unseen, open, done };
    std::vector<std::uint8_t> state(count, unseen);
    std::vector<std::uint16_t> depth(count, 0);
    std::vector<std::uint64_t> values(count, 1);
    struct Frame {
        std::uint64_t object;
        std::uint64_t next = 0;
    };
    std::vector<Frame> stack{{top}};
    state[top] = open;
    while (!stack.empty()) {
        // `frame` refers into the stack and may dangle after push_back, so `next` is advanced
        // before the push and the loop starts over right after it.
        Frame& frame = stack.back();
        const Object& object = objects[frame.object];
        if (frame.next < object.children) {
            const std::uint64_t child = bigEndian(object.refs + frame.next * refSize, refSize);
            ++frame.next;
            if (child >= count)
                return damaged;
            if (state[child] == open)
                return std::string("the property list's references loop");
            if (state[child] == unseen) {
                // The stack is the path from the top object; it has room for maxPlistDepth
                // containers and one leaf below them.
                if (stack.size() > static_cast<std::size_t>(maxPlistDepth))
                    return tooDeep();
                state[child] = open;
                stack.push_back({child});
            }
            continue;
        }
        // Reached once all children are done, so their figures are final. Shared children are
        // added up here too, although they were not pushed again.
        std::uint16_t deepest = 0;
        std::uint64_t total = 1;
        for (std::uint64_t k = 0; k < object.children; ++k) {
            const std::uint64_t child = bigEndian(object.refs + k * refSize, refSize);
            deepest = std::max(deepest, depth[child]);
            // Capping at one past the limit keeps the sum from overflowing. Sharing makes it grow
            // fast: with arrays that each name the next one twice, 22 levels above a single number
            // already come to 8,388,607 values.
            total = std::min(maxValues + 1, total + values[child]);
        }
        // A container's references start at byte 9 at the earliest, so 0 marks a leaf. An empty
        // container still counts as one level.
        const bool container = objects[frame.object].refs != 0;
        depth[frame.object] = static_cast<std::uint16_t>(container ? deepest + 1 : 0);
        values[frame.object] = total;
        // A finished child is not pushed again, so its levels never show on the stack under a
        // second parent; this test catches a path that is too deep through it.
        if (depth[frame.object] > maxPlistDepth)
            return tooDeep();
        if (total > maxValues)
            return std::string("the property list expands into too many values");
        state[frame.object] = done;
        stack.pop_back();
    }
    return std::nullopt;
}

// Recursive-descent reader of the old-style text format.
class OpenStepReader {
public:
    // Only a reference is kept, so the text must outlive the reader.
    explicit OpenStepReader(const std::string& text)
        : text_(text) {}

    // Succeeds only when a single value, with spaces and comments around it, takes up the whole
    // text: "a b" is refused, and so is an empty text.
    std::optional<PlistValue> document() {
        skipSpace();
        auto value = parseValue(0);
        if (!value)
            return std::nullopt;
        skipSpace();
        if (pos_ != text_.size())
            return std::nullopt;
        return value;
    }

private:
    // Bounds the recursion of parseValue, which calls itself through the dictionary and array
    // readers.
    static constexpr int maxDepth = 256;
    const std::string& text_;
    std::size_t pos_ = 0;

    bool atEnd() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }

    void skipSpace() {
        // Loops because spaces and comments may alternate. A block comment that never ends
        // swallows the rest of the text.
        while (!atEnd()) {
            const char c = peek();
            if (std::isspace(static_cast<unsigned char>(c))) {
                ++pos_;
            } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
                while (!atEnd() && peek() != '\n')
                    ++pos_;
            } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '*') {
                const auto end = text_.find("*/", pos_ + 2);
                pos_ = end == std::string::npos ? text_.size() : end + 2;
            } else {
                break;
            }
        }
    }

    // Wider than what needsQuotes leaves bare: a text such as 1.5 or a/b is read without quotes
    // but written with them.
    static bool isBareChar(char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '+' || c == '/' ||
               c == ':' || c == '.' || c == '-';
    }

    // The first character picks the kind, so spaces must have been skipped before. Numbers have no
    // form of their own here: 12 comes back as the text "12".
    std::optional<PlistValue> parseValue(int depth) {
        if (depth > maxDepth || atEnd())
            return std::nullopt;
        const char c = peek();
        if (c == '{')
            return parseDictionary(depth);
        if (c == '(')
            return parseArray(depth);
        if (c == '<')
            return parseData();
        if (c == '"' || c == '\'')
            return parseQuoted();
        if (isBareChar(c)) {
            // Comments are skipped only between values, so a "//" inside a word belongs to it and
            // a//b is one text.
            const auto start = pos_;
            while (!atEnd() && isBareChar(peek()))
                ++pos_;
            return PlistValue(text_.substr(start, pos_ - start));
        }
        return std::nullopt;
    }

    std::optional<PlistValue> parseDictionary(int depth) {
        // Entered on the "{". The last member needs its semicolon too: {a = 1;} is read, {a = 1}
        // is refused.
        ++pos_;
        PlistValue::Dictionary members;
        for (;;) {
            skipSpace();
            if (atEnd())
                return std::nullopt;
            if (peek() == '}') {
                ++pos_;
                return PlistValue(std::move(members));
            }
            // Keys go through parseValue so that they may be bare or quoted; a key that turns out
            // to be no text is refused.
            auto key = parseValue(depth + 1);
            if (!key || !key->string())
                return std::nullopt;
            skipSpace();
            if (atEnd() || peek() != '=')
                return std::nullopt;
            ++pos_;
            skipSpace();
            auto value = parseValue(depth + 1);
            if (!value)
                return std::nullopt;
            skipSpace();
            if (atEnd() || peek() != ';')
                return std::nullopt;
            ++pos_;
            // Here the later of two equal keys wins, unlike in fromNode.
            members.insert_or_assign(*key->string(), std::move(*value));
        }
    }

    std::optional<PlistValue> parseArray(int depth) {
        ++pos_;
        PlistValue::Array items;
        skipSpace();
        // An empty array is settled first, because the loop below starts by expecting a value.
        if (!atEnd() && peek() == ')') {
            ++pos_;
            return PlistValue(std::move(items));
        }
        for (;;) {
            skipSpace();
            auto value = parseValue(depth + 1);
            if (!value)
                return std::nullopt;
            items.push_back(std::move(*value));
            skipSpace();
            if (atEnd())
                return std::nullopt;
            if (peek() == ',') {
                ++pos_;
                // A comma may stand before the closing bracket, so (a, b,) has two items. (,) is
                // refused, as parseValue finds no value at the comma.
                skipSpace();
                if (!atEnd() && peek() == ')') {
                    ++pos_;
                    return PlistValue(std::move(items));
                }
                continue;
            }
            if (peek() == ')') {
                ++pos_;
                return PlistValue(std::move(items));
            }
            return std::nullopt;
        }
    }

    std::optional<PlistValue> parseData() {
        ++pos_;
        Data bytes;
        // Holds the first half of a byte, or -1 when none is waiting, since 0 is a valid half. <0f
        // a1> gives the bytes 0F and A1.
        int pending = -1;
        while (!atEnd() && peek() != '>') {
            const char c = peek();
            ++pos_;
            if (std::isspace(static_cast<unsigned char>(c)))
                continue;
            if (!std::isxdigit(static_cast<unsigned char>(c)))
                return std::nullopt;
            const int nibble =
                std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
            if (pending < 0) {
                pending = nibble;
            } else {
                bytes.push_back(static_cast<std::uint8_t>(pending * 16 + nibble));
                pending = -1;
            }
        }
        // Refuses a missing ">" and an odd number of digits, as in <0f a>.
        if (atEnd() || pending >= 0)
            return std::nullopt;
        ++pos_;
        return PlistValue(std::move(bytes));
    }

    // Four hex digits after "\U"; nothing when they are not there.
    std::optional<std::uint32_t> hexUnit() {
        // Digits read before a failure stay consumed: escapedCharacter puts `pos_` back, while
        // parseQuoted gives up altogether.
        std::uint32_t code = 0;
        for (int i = 0; i < 4; ++i) {
            if (atEnd() || !std::isxdigit(static_cast<unsigned char>(peek())))
                return std::nullopt;
            const char h = peek();
            ++pos_;
            code = code * 16 + static_cast<std::uint32_t>(std::isdigit(static_cast<unsigned char>(h))
                                                              ? h - '0'
                                                              : std::tolower(h) - 'a' + 10);
        }
        return code;
    }

    // The character of a "\U" escape whose first UTF-16 unit is `unit`: a high surrogate takes
    // the low one of the escape right after it; a surrogate without its partner is U+FFFD.
    std::uint32_t escapedCharacter(std::uint32_t unit) {
        if (unit >= 0xDC00 && unit <= 0xDFFF)
            return 0xFFFD;
        if (unit < 0xD800 || unit > 0xDBFF)
            return unit;
        if (pos_ + 6 <= text_.size() && text_[pos_] == '\\' &&
            (text_[pos_ + 1] == 'U' || text_[pos_ + 1] == 'u')) {
            const auto saved = pos_;
            pos_ += 2;
            // For \Ud83d\Ude00 this is 0x10000 + (0x3D << 10) + 0x200, which is U+1F600.
            if (auto low = hexUnit(); low && *low >= 0xDC00 && *low <= 0xDFFF)
                return 0x10000 + ((unit - 0xD800) << 10) + (*low - 0xDC00);
            // The second escape is no partner, so it is left to be read on its own: \Ud83d\U0041
            // becomes U+FFFD followed by "A".
            pos_ = saved;
        }
        return 0xFFFD;
    }

    std::optional<PlistValue> parseQuoted() {
        const char quote = peek();
        ++pos_;
        // Bytes other than a backslash are copied as they are, so UTF-8 passes through. Only the
        // kind of quote that opened the text ends it; the other kind needs no escape inside.
        std::string out;
        while (!atEnd() && peek() != quote) {
            char c = peek();
            ++pos_;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (atEnd())
                return std::nullopt;
            c = peek();
            ++pos_;
            switch (c) {
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case 'a':
                out += '\a';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'v':
                out += '\v';
                break;
            case 'U':
            case 'u': {
                const auto unit = hexUnit();
                if (!unit)
                    return std::nullopt;
                appendUTF8(out, escapedCharacter(*unit));
                break;
            }
            default:
                // Up to three octal digits make one byte: \101 is 65, an "A". Another character
                // stands for itself, which covers escaped quotes and backslashes.
                if (c >= '0' && c <= '7') {
                    unsigned code = static_cast<unsigned>(c - '0');
                    for (int i = 0; i < 2 && !atEnd() && peek() >= '0' && peek() <= '7'; ++i) {
                        code = code * 8 + static_cast<unsigned>(peek() - '0');
                        ++pos_;
                    }
                    out += static_cast<char>(code);
                } else {
                    out += c;
                }
            }
        }
        // The loop also stops at the end of the text, and then the closing quote is missing.
        if (atEnd())
            return std::nullopt;
        ++pos_;
        return PlistValue(std::move(out));
    }
};

// Bare only when made of ASCII letters, digits, "_" and "$", as NSString's description has it.
bool needsQuotes(const std::string& s) {
    // Without quotes an empty text would leave nothing to read back.
    if (s.empty())
        return true;
    for (char c : s) {
        const bool bare = std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
        if (!bare)
            return true;
    }
    return false;
}

std::string quoted(const std::string& s) {
    if (!needsQuotes(s))
        return s;
    static const char* hex = "0123456789abcdef";
    // Writes one UTF-16 unit as four digits, highest first: 0xE9 becomes \U00e9.
    const auto escapeUnit = [](std::string& out, std::uint32_t unit) {
        out += "\\U";
        for (int shift = 12; shift >= 0; shift -= 4)
            out += hex[(unit >> shift) & 0xF];
    };
    std::string q = "\"";
    for (std::size_t pos = 0; pos < s.size();) {
        std::uint32_t code = 0xFFFD; // for each byte of an invalid sequence
        // nextCodePoint does not move `pos` on failure, so the step of one byte below is what
        // keeps the loop going.
        if (auto decoded = nextCodePoint(s, pos))
            code = *decoded;
        else
            ++pos;
        if (code == '"' || code == '\\') {
            q += '\\';
            q += static_cast<char>(code);
        } else if (code == '\n') {
            q += "\\n";
        } else if (code == '\t') {
            q += "\\t";
        } else if (code >= 0x20 && code < 0x7F) {
            q += static_cast<char>(code);
        } else if (code >= 0x10000) {
            // Beyond U+FFFF two units are needed: U+1F600 less 0x10000 is 0xF600, which gives d83d
            // and de00, the pair that escapedCharacter joins again.
            escapeUnit(q, 0xD800 + ((code - 0x10000) >> 10));
            escapeUnit(q, 0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            escapeUnit(q, code);
        }
    }
    return q + "\"";
}

// Members and items sit four spaces deeper than their container; a nested container starts
// after its key's " = " with its own indentation, as the platform prints it.
void writeOpenStep(std::ostringstream& out, const PlistValue& value, int indent) {
    const std::string pad(static_cast<std::size_t>(indent) * 4, ' ');
    const std::string inner = pad + "    ";
    const auto isContainer = [](const PlistValue& v) {
        return v.array() != nullptr || v.dictionary() != nullptr;
    };
    // The form has only texts, data, arrays and dictionaries, so other kinds are written as
    // something near: booleans as 1 or 0, dates as whole seconds since 1970, a UID as a dictionary
    // of one member. Reading the output back does not restore those kinds.
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) {
                out << (v ? "1" : "0");
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                out << v;
            } else if constexpr (std::is_same_v<T, double>) {
                out << v;
            } else if constexpr (std::is_same_v<T, std::string>) {
                out << quoted(v);
            } else if constexpr (std::is_same_v<T, Data>) {
                static const char* hex = "0123456789abcdef";
                out << '<';
                for (std::size_t i = 0; i < v.size(); ++i) {
                    // Bytes stand in groups of four: the bytes 1 to 5 give <01020304 05>.
                    if (i > 0 && i % 4 == 0)
                        out << ' ';
                    out << hex[v[i] >> 4] << hex[v[i] & 0xf];
                }
                out << '>';
            } else if constexpr (std::is_same_v<T, PlistValue::Date>) {
                out << std::chrono::duration_cast<std::chrono::seconds>(v.time_since_epoch()).count();
            } else if constexpr (std::is_same_v<T, PlistValue::UID>) {
                out << "{\n" << inner << "\"CF$UID\" = " << v.value << ";\n" << pad << '}';
            } else if constexpr (std::is_same_v<T, PlistValue::Array>) {
                out << "(\n";
                for (std::size_t i = 0; i < v.size(); ++i) {
                    out << inner;
                    writeOpenStep(out, v[i], indent + 1);
                    out << (i + 1 < v.size() ? ",\n" : "\n");
                }
                out << pad << ')';
            } else if constexpr (std::is_same_v<T, PlistValue::Dictionary>) {
                out << "{\n";
                for (const auto& [key, item] : v) {
                    out << inner << quoted(key) << " = ";
                    if (isContainer(item))
                        out << inner;
                    writeOpenStep(out, item, indent + 1);
                    out << ";\n";
                }
                out << pad << '}';
            }
        },
        value.value);
}

} // namespace

std::optional<PlistValue> parsePlist(const std::string& bytes, std::string* error) {
    const auto refuse = [&](std::string why) -> std::optional<PlistValue> {
        if (error != nullptr)
            *error = std::move(why);
        return std::nullopt;
    };
    if (bytes.empty())
        return refuse("the property list is empty");
    // libplist takes 32-bit lengths, and the casts below would cut a longer one short.
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max())
        return refuse("the property list is too large");
    // Stays null when neither form is recognised or libplist can't read the bytes, so one test
    // below covers both.
    plist_t root = nullptr;
    // Binary is recognised by its first bytes, XML by a tag anywhere, so a byte order mark or a
    // comment may come first. Each check has to run before libplist, which may abort on what the
    // check refuses.
    if (bytes.size() >= 8 && bytes.compare(0, 6, "bplist") == 0) {
        if (auto problem = binaryProblem(bytes))
            return refuse(*problem);
        plist_from_bin(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
    } else if (bytes.find("<plist") != std::string::npos || bytes.find("<?xml") != std::string::npos) {
        if (auto problem = xmlProblem(bytes))
            return refuse(*problem);
        plist_from_xml(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
    }
    if (root == nullptr)
        return refuse("the bytes are no XML or binary property list");
    PlistValue value = fromNode(root);
    plist_free(root);
    return value;
}

std::optional<PlistValue> parseOpenStepPlist(const std::string& text) {
    return OpenStepReader(text).document();
}

std::optional<PlistValue> parseAnyPlist(const std::string& bytes) {
    // The text form is tried last because it has no mark to recognise it by. The reason parsePlist
    // had for refusing is dropped.
    if (auto value = parsePlist(bytes))
        return value;
    return parseOpenStepPlist(bytes);
}

std::string serializePlist(const PlistValue& value, PlistFormat format, std::string* error) {
    // Must come before toNode, which checks nothing. A failure shows as an empty string, with the
    // reason in `error` when the caller gave one.
    if (auto problem = encodingProblem(value, 0)) {
        if (error != nullptr)
            *error = *problem;
        return {};
    }
    plist_t root = toNode(value);
    char* out = nullptr;
    std::uint32_t length = 0;
    if (format == PlistFormat::binary)
        plist_to_bin(root, &out, &length);
    else
        plist_to_xml(root, &out, &length);
    // Built from the length, not up to the first zero, because binary output holds zeros of its
    // own.
    std::string bytes(out != nullptr ? out : "", out != nullptr ? length : 0);
    free(out);
    plist_free(root);
    if (bytes.empty() && error != nullptr)
        *error = "the property list could not be encoded";
    return bytes;
}

std::string serializeOpenStepPlist(const PlistValue& value) {
    // Needs no encodingProblem for its texts: quoted escapes U+0000 and writes \Ufffd for each
    // byte that is not valid UTF-8.
    std::ostringstream out;
    writeOpenStep(out, value, 0);
    out << '\n';
    return out.str();
}

std::optional<std::string> readFile(const std::filesystem::path& path, std::uintmax_t limit) {
    auto file = readRegularFile(path, limit);
    // A missing file and a refused one look the same to this caller; readRegularFile is the one
    // that tells them apart.
    if (file.status != FileRead::Status::ok)
        return std::nullopt;
    // A member is not moved by a plain return, so without std::move the bytes would be copied.
    return std::move(file.bytes);
}

FileRead readRegularFile(const std::filesystem::path& path, std::uintmax_t limit) {
    FileRead result;
    // Non-blocking, so that a FIFO can't hold the caller until a writer comes along.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // A missing file is not a refusal, so the result goes back without an error number or
        // text.
        if (errno == ENOENT || errno == ENOTDIR)
            return result;
        result.status = FileRead::Status::refused;
        result.errorNumber = errno;
        result.error = path.string() + " cannot be opened: " + std::strerror(errno);
        return result;
    }
    // Set ahead so that each failing branch need only give its reason; reaching the end of the
    // file is what turns it into ok.
    result.status = FileRead::Status::refused;
    struct stat info {};
    // Asks about the open descriptor and not the path, so the file tested is the file read even if
    // the name is replaced in between.
    if (::fstat(fd, &info) != 0) {
        result.errorNumber = errno;
        result.error = path.string() + " cannot be read: " + std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        result.error = path.string() + " is not a regular file";
    } else if (static_cast<std::uintmax_t>(info.st_size) > limit) {
        result.error = path.string() + " is larger than " + std::to_string(limit) + " bytes";
    } else {
        // Read to the limit and one byte more, in case the file grows while it is read.
        std::string bytes;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                result.errorNumber = errno;
                result.error = path.string() + " cannot be read: " + std::strerror(errno);
                break;
            }
            if (n == 0) {
                // The bytes are handed over only here, so a read that fails midway gives the
                // caller no partial content.
                result.status = FileRead::Status::ok;
                result.bytes = std::move(bytes);
                break;
            }
            // Appending before the test lets a file of exactly `limit` bytes pass and refuses one
            // byte more, with at most one buffer held beyond the limit.
            bytes.append(buffer, static_cast<std::size_t>(n));
            if (bytes.size() > limit) {
                result.error = path.string() + " is larger than " + std::to_string(limit) + " bytes";
                break;
            }
        }
    }
    ::close(fd);
    return result;
}

bool isTemporaryFileOf(const std::string& name, const std::filesystem::path& target) {
    // Has to match the names that writeFileAtomically makes. For "a.plist" the prefix is
    // ".a.plist." with 9 characters, so a full name has 9 + 36 + 4 = 49.
    const std::string prefix = "." + target.filename().string() + ".";
    return name.size() == prefix.size() + 36 + 4 && name.starts_with(prefix) && name.ends_with(".tmp") &&
           isUUID(name.substr(prefix.size(), 36));
}

bool writeFileAtomically(const std::filesystem::path& path, const std::string& bytes, unsigned mode) {
    // The temporary file sits in the target's own folder because rename can't cross file systems.
    // That folder must exist already, or the open fails.
    const auto temp = path.parent_path() / ("." + path.filename().string() + "." + makeUUID() + ".tmp");
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    std::size_t written = 0;
    // write may take fewer bytes than asked, so the loop goes on from where it stopped; an
    // interrupted call is simply repeated.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            ::unlink(temp.c_str());
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    // The bytes were flushed before this step, so the name passes from the old content to the
    // complete new one, and a reader finds either of them but no half-written file. A link at
    // `path` is itself replaced, not the file it points to.
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

std::optional<PlistValue> readPlistFile(const std::filesystem::path& path, std::string* error) {
    auto file = readRegularFile(path);
    if (file.status != FileRead::Status::ok) {
        if (error != nullptr)
            *error = file.error;
        return std::nullopt;
    }
    // parsePlist's reason does not name the file, so the path is put in front; the messages of
    // readRegularFile already carry it.
    std::string why;
    auto value = parsePlist(file.bytes, &why);
    if (!value && error != nullptr)
        *error = path.string() + ": " + why;
    return value;
}

bool writePlistFileAtomically(const std::filesystem::path& path, const PlistValue& value,
                              PlistFormat format) {
    std::error_code error;
    // A failure here is not tested, because opening the temporary file then fails in the missing
    // folder and gives false.
    std::filesystem::create_directories(path.parent_path(), error);
    const std::string bytes = serializePlist(value, format);
    // Empty bytes mean that the value could not be encoded; stopping here keeps the existing file
    // from being replaced by an empty one.
    return !bytes.empty() && writeFileAtomically(path, bytes);
}

} // namespace platform

#include "platform/system/PropertyList.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <plist/plist.h>
#include <unistd.h>

#include "platform/system/Home.h"

namespace platform {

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
        return PlistValue(static_cast<std::int64_t>(v));
    }
    case PLIST_REAL: {
        double v = 0;
        plist_get_real_val(node, &v);
        return PlistValue(v);
    }
    case PLIST_STRING: {
        char* v = nullptr;
        plist_get_string_val(node, &v);
        std::string s = v != nullptr ? v : "";
        free(v);
        return PlistValue(std::move(s));
    }
    case PLIST_DATA: {
        char* v = nullptr;
        std::uint64_t length = 0;
        plist_get_data_val(node, &v, &length);
        Data d(reinterpret_cast<std::uint8_t*>(v), reinterpret_cast<std::uint8_t*>(v) + length);
        free(v);
        return PlistValue(std::move(d));
    }
    case PLIST_DATE: {
        std::int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        auto since = std::chrono::seconds(sec + referenceDateOffset) + std::chrono::microseconds(usec);
        return PlistValue(
            PlistValue::Date(std::chrono::duration_cast<std::chrono::system_clock::duration>(since)));
    }
    case PLIST_ARRAY: {
        PlistValue::Array items;
        const auto count = plist_array_get_size(node);
        for (std::uint32_t i = 0; i < count; ++i)
            items.push_back(fromNode(plist_array_get_item(node, i)));
        return PlistValue(std::move(items));
    }
    case PLIST_DICT: {
        PlistValue::Dictionary members;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, it, &key, &item);
            if (item == nullptr) {
                free(key);
                break;
            }
            members.emplace(key != nullptr ? key : "", fromNode(item));
            free(key);
        }
        free(it);
        return PlistValue(std::move(members));
    }
    case PLIST_UID: {
        std::uint64_t v = 0;
        plist_get_uid_val(node, &v);
        return PlistValue(static_cast<std::int64_t>(v));
    }
    default:
        return PlistValue(std::string());
    }
}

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
                const auto us =
                    std::chrono::duration_cast<std::chrono::microseconds>(v.time_since_epoch()).count();
                const auto sec = us / 1000000 - referenceDateOffset;
                return plist_new_date(static_cast<std::int32_t>(sec),
                                      static_cast<std::int32_t>(us % 1000000));
            } else if constexpr (std::is_same_v<T, PlistValue::Array>) {
                plist_t array = plist_new_array();
                for (const auto& item : v)
                    plist_array_append_item(array, toNode(item));
                return array;
            } else {
                plist_t dict = plist_new_dict();
                for (const auto& [key, item] : v)
                    plist_dict_set_item(dict, key.c_str(), toNode(item));
                return dict;
            }
        },
        value.value);
}

// Recursive-descent reader of the old-style text format.
class OpenStepReader {
public:
    explicit OpenStepReader(const std::string& text)
        : text_(text) {}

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
    static constexpr int maxDepth = 256;
    const std::string& text_;
    std::size_t pos_ = 0;

    bool atEnd() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }

    void skipSpace() {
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

    static bool isBareChar(char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '+' || c == '/' ||
               c == ':' || c == '.' || c == '-';
    }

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
            const auto start = pos_;
            while (!atEnd() && isBareChar(peek()))
                ++pos_;
            return PlistValue(text_.substr(start, pos_ - start));
        }
        return std::nullopt;
    }

    std::optional<PlistValue> parseDictionary(int depth) {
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
            members.insert_or_assign(*key->string(), std::move(*value));
        }
    }

    std::optional<PlistValue> parseArray(int depth) {
        ++pos_;
        PlistValue::Array items;
        skipSpace();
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
        if (atEnd() || pending >= 0)
            return std::nullopt;
        ++pos_;
        return PlistValue(std::move(bytes));
    }

    static void appendUTF8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    std::optional<PlistValue> parseQuoted() {
        const char quote = peek();
        ++pos_;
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
                unsigned code = 0;
                for (int i = 0; i < 4; ++i) {
                    if (atEnd() || !std::isxdigit(static_cast<unsigned char>(peek())))
                        return std::nullopt;
                    const char h = peek();
                    ++pos_;
                    code =
                        code * 16 +
                        (std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : std::tolower(h) - 'a' + 10);
                }
                appendUTF8(out, code);
                break;
            }
            default:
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
        if (atEnd())
            return std::nullopt;
        ++pos_;
        return PlistValue(std::move(out));
    }
};

bool needsQuotes(const std::string& s) {
    if (s.empty())
        return true;
    for (char c : s) {
        const bool bare = std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '$';
        if (!bare)
            return true;
    }
    return false;
}

void writeOpenStep(std::ostringstream& out, const PlistValue& value, int indent) {
    const std::string pad(static_cast<std::size_t>(indent) * 4, ' ');
    auto quote = [](const std::string& s) {
        if (!needsQuotes(s))
            return s;
        std::string q = "\"";
        for (char c : s) {
            if (c == '"' || c == '\\')
                q += '\\';
            if (c == '\n') {
                q += "\\n";
                continue;
            }
            q += c;
        }
        return q + "\"";
    };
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
                out << quote(v);
            } else if constexpr (std::is_same_v<T, Data>) {
                static const char* hex = "0123456789abcdef";
                out << '<';
                for (std::size_t i = 0; i < v.size(); ++i) {
                    if (i > 0 && i % 4 == 0)
                        out << ' ';
                    out << hex[v[i] >> 4] << hex[v[i] & 0xf];
                }
                out << '>';
            } else if constexpr (std::is_same_v<T, PlistValue::Date>) {
                out << std::chrono::duration_cast<std::chrono::seconds>(v.time_since_epoch()).count();
            } else if constexpr (std::is_same_v<T, PlistValue::Array>) {
                out << "(\n";
                for (std::size_t i = 0; i < v.size(); ++i) {
                    out << pad << "    ";
                    writeOpenStep(out, v[i], indent + 1);
                    out << (i + 1 < v.size() ? ",\n" : "\n");
                }
                out << pad << ')';
            } else {
                out << "{\n";
                for (const auto& [key, item] : v) {
                    out << pad << "    " << quote(key) << " = ";
                    writeOpenStep(out, item, indent + 1);
                    out << ";\n";
                }
                out << pad << '}';
            }
        },
        value.value);
}

} // namespace

std::optional<PlistValue> parsePlist(const std::string& bytes) {
    if (bytes.empty())
        return std::nullopt;
    plist_t root = nullptr;
    if (bytes.size() >= 8 && bytes.compare(0, 6, "bplist") == 0) {
        plist_from_bin(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
    } else if (bytes.find("<plist") != std::string::npos || bytes.find("<?xml") != std::string::npos) {
        plist_from_xml(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
    }
    if (root == nullptr)
        return std::nullopt;
    PlistValue value = fromNode(root);
    plist_free(root);
    return value;
}

std::optional<PlistValue> parseOpenStepPlist(const std::string& text) {
    return OpenStepReader(text).document();
}

std::optional<PlistValue> parseAnyPlist(const std::string& bytes) {
    if (auto value = parsePlist(bytes))
        return value;
    return parseOpenStepPlist(bytes);
}

std::string serializePlist(const PlistValue& value, PlistFormat format) {
    plist_t root = toNode(value);
    char* out = nullptr;
    std::uint32_t length = 0;
    if (format == PlistFormat::binary)
        plist_to_bin(root, &out, &length);
    else
        plist_to_xml(root, &out, &length);
    std::string bytes(out != nullptr ? out : "", length);
    free(out);
    plist_free(root);
    return bytes;
}

std::string serializeOpenStepPlist(const PlistValue& value) {
    std::ostringstream out;
    writeOpenStep(out, value, 0);
    out << '\n';
    return out.str();
}

std::optional<std::string> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return buffer.str();
}

bool writeFileAtomically(const std::filesystem::path& path, const std::string& bytes, unsigned mode) {
    const auto temp = path.parent_path() / ("." + path.filename().string() + "." + makeUUID() + ".tmp");
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    std::size_t written = 0;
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
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

std::optional<PlistValue> readPlistFile(const std::filesystem::path& path) {
    auto bytes = readFile(path);
    if (!bytes)
        return std::nullopt;
    return parsePlist(*bytes);
}

bool writePlistFileAtomically(const std::filesystem::path& path, const PlistValue& value,
                              PlistFormat format) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    return writeFileAtomically(path, serializePlist(value, format));
}

} // namespace platform

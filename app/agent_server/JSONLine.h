#pragma once

// How the agent stream reads one line, shared by the application's server and the bridge tool
// (which includes this header on its own, so it stays plain C++ with nlohmann-json and no Qt):
// both decide "parses" and "expects an answer" with the same parser and the same options, so they
// never disagree about a line.
//
// A line parses when it is one JSON text (fragments allowed, a leading UTF-8 byte-order mark
// skipped as nlohmann does), holds no raw NUL byte (nlohmann would stop reading there) and nests
// arrays and objects at most `maximumDepth` deep. Deeper input is refused while it is read, before
// any of it is built, so no later copy, comparison or destruction can recurse without bound.

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace JSONLine {

// Far beyond any message of the protocol (tool arguments, push payloads), far below what
// recursion over a value could ever exhaust.
inline constexpr std::size_t maximumDepth = 128;

namespace detail {

// Forwards every event of nlohmann's reader to `Inner`, and stops reading (false) at the first
// array or object that opens deeper than maximumDepth.
template <typename Inner> class DepthLimited {
public:
    using json = nlohmann::json;
    explicit DepthLimited(Inner& inner)
        : inner_(inner) {}

    bool null() { return inner_.null(); }
    bool boolean(bool value) { return inner_.boolean(value); }
    bool number_integer(json::number_integer_t value) { return inner_.number_integer(value); }
    bool number_unsigned(json::number_unsigned_t value) { return inner_.number_unsigned(value); }
    bool number_float(json::number_float_t value, const json::string_t& text) {
        return inner_.number_float(value, text);
    }
    bool string(json::string_t& value) { return inner_.string(value); }
    bool binary(json::binary_t& value) { return inner_.binary(value); }
    bool start_object(std::size_t size) { return ++depth_ <= maximumDepth && inner_.start_object(size); }
    bool key(json::string_t& value) { return inner_.key(value); }
    bool end_object() {
        --depth_;
        return inner_.end_object();
    }
    bool start_array(std::size_t size) { return ++depth_ <= maximumDepth && inner_.start_array(size); }
    bool end_array() {
        --depth_;
        return inner_.end_array();
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    Inner& inner_;
    std::size_t depth_ = 0;
};

template <typename Handler> bool read(std::string_view line, Handler& handler) {
    if (std::memchr(line.data(), '\0', line.size()) != nullptr)
        return false;
    DepthLimited<Handler> limited(handler);
    return nlohmann::json::sax_parse(line.begin(), line.end(), &limited, nlohmann::json::input_format_t::json,
                                     true, false);
}

// Notes only what the reply rule needs: whether the value is an object and which keys its top
// level has. Builds nothing.
struct Shape {
    using json = nlohmann::json;
    bool isObject = false;
    bool hasMethod = false, hasID = false, hasResult = false, hasError = false;
    std::size_t depth = 0;

    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(json::number_integer_t) { return true; }
    bool number_unsigned(json::number_unsigned_t) { return true; }
    bool number_float(json::number_float_t, const json::string_t&) { return true; }
    bool string(json::string_t&) { return true; }
    bool binary(json::binary_t&) { return true; }
    bool start_object(std::size_t) {
        if (depth++ == 0)
            isObject = true;
        return true;
    }
    bool key(json::string_t& name) {
        if (depth == 1) {
            hasMethod |= name == "method";
            hasID |= name == "id";
            hasResult |= name == "result";
            hasError |= name == "error";
        }
        return true;
    }
    bool end_object() {
        --depth;
        return true;
    }
    bool start_array(std::size_t) {
        ++depth;
        return true;
    }
    bool end_array() {
        --depth;
        return true;
    }
};

} // namespace detail

// The parsed value of `line`, or nothing when it does not parse by the rule above.
inline std::optional<nlohmann::json> parse(std::string_view line) {
    nlohmann::json value;
    nlohmann::detail::json_sax_dom_parser<nlohmann::json> builder(value, false);
    if (!detail::read(line, builder))
        return std::nullopt;
    return value;
}

// The reply rule: false for a notification (an object with "method" and without "id") and for a
// response (an object without "method" but with "result" or "error"); true for everything else,
// including values that are not objects.
inline bool expectsReply(const nlohmann::json& value) {
    if (!value.is_object())
        return true;
    if (value.contains("method"))
        return value.contains("id");
    return !value.contains("result") && !value.contains("error");
}

// The reply rule on a raw line, without building the value: a line that does not parse expects
// an answer (the error reply).
inline bool expectsAnswer(std::string_view line) {
    detail::Shape shape;
    if (!detail::read(line, shape) || !shape.isObject)
        return true;
    if (shape.hasMethod)
        return shape.hasID;
    return !shape.hasResult && !shape.hasError;
}

} // namespace JSONLine

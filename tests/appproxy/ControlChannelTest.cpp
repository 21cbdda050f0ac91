// The control channel's lines as both ends write and read them.

#include <cstdlib>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/appproxy/ControlChannel.h"
#include "tests/support/TestSupport.h"

using namespace appproxy;

// The wire texts are compared byte for byte, so keys must come out in alphabetical order and
// without spaces: "configuration" before "op", "data" before "op".
TEST(ControlChannel, RequestLinesAreOneCompactObjectEachAndReadBack) {
    struct Row {
        const char* name;
        std::string line;
        const char* wire;
    };
    const Row rows[] = {
        {"start", control::startLine(control::configurationWithPlan("{\"rules\":[]}")),
         R"({"configuration":{"plan":"{\"rules\":[]}"},"op":"start"})"},
        {"message", control::messageLine("{\"rules\":[]}\n"),
         R"({"data":"{\"rules\":[]}\n","op":"message"})"},
        {"stop", control::stopLine(), R"({"op":"stop"})"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.line, std::string(row.wire) + "\n") << row.name;
        // One line: a newline inside the data is escaped.
        EXPECT_EQ(row.line.find('\n'), row.line.size() - 1) << row.name;
    }

    // parseRequest takes the line without its closing newline, so the last character is cut off
    // first. The view points into rows, which outlives the call.
    auto start = control::parseRequest(std::string_view(rows[0].line).substr(0, rows[0].line.size() - 1));
    ASSERT_TRUE(std::holds_alternative<control::Request>(start));
    EXPECT_EQ(std::get<control::Request>(start).op, control::Request::Op::start);
    // The plan travels as text inside the JSON: it comes back as a string, not as a parsed object.
    EXPECT_EQ(std::get<control::Request>(start).configuration["plan"], "{\"rules\":[]}");
    // Only the framing newline is cut. The data's own newline travels as an escape and is a real
    // newline again after parsing.
    auto message = control::parseRequest(std::string_view(rows[1].line).substr(0, rows[1].line.size() - 1));
    ASSERT_TRUE(std::holds_alternative<control::Request>(message));
    EXPECT_EQ(std::get<control::Request>(message).data, "{\"rules\":[]}\n");
}

TEST(ControlChannel, TheHostAnswersWhatItCannotReadWithAnErrorText) {
    struct Row {
        const char* line;
        const char* error; // nullptr: read as a request
    };
    // The two errors mark two steps: the text must be a JSON object, and then "op" must be a known
    // string. An "op" of another type has to end in the same error text, not in an exception from
    // the JSON library.
    const Row rows[] = {
        {"", "Not a JSON object"},
        {"not json", "Not a JSON object"},
        {"[1,2]", "Not a JSON object"},
        {R"({"op":"restart"})", "Unknown request"},
        {R"({"configuration":{}})", "Unknown request"},
        {R"({"op":7})", "Unknown request"},
        {R"({"op":null})", "Unknown request"},
        {R"({"op":["start"]})", "Unknown request"},
        {R"({"op":"message","data":7})", nullptr}, // data that is not text reads as empty
        {R"({"op":"start"})", nullptr},            // no configuration: the provider gets null
    };
    for (const auto& row : rows) {
        auto parsed = control::parseRequest(row.line);
        if (row.error) {
            ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << row.line;
            EXPECT_EQ(std::get<std::string>(parsed), row.error) << row.line;
        } else {
            ASSERT_TRUE(std::holds_alternative<control::Request>(parsed)) << row.line;
            // Holds for both accepted rows: the first has no usable data and the second no
            // configuration, and each lacks the other's field as well.
            EXPECT_TRUE(std::get<control::Request>(parsed).data.empty());
            EXPECT_TRUE(std::get<control::Request>(parsed).configuration.is_null());
        }
    }
}

TEST(ControlChannel, DeepNestingIsRefusedWhileReading) {
    // Deep enough that a recursive copy or walk of the value overflows the stack.
    const std::size_t depth = 100000;
    // The brackets are balanced and the JSON is well formed, so depth is the only reason to refuse
    // it.
    auto deep = std::string(R"({"op":"start","configuration":{"plan":)") + std::string(depth, '[') +
                std::string(depth, ']') + "}}";
    auto parsed = control::parseRequest(deep);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
    EXPECT_EQ(std::get<std::string>(parsed), "Nested too deeply");
    // A configuration of ordinary depth is still read.
    auto ordinary = control::parseRequest(R"({"op":"start","configuration":{"a":[[[{"b":[1]}]]]}})");
    // This one nests seven levels: the request, the configuration, three arrays, an object and the
    // array in "b".
    ASSERT_TRUE(std::holds_alternative<control::Request>(ordinary));
    EXPECT_EQ(std::get<control::Request>(ordinary).configuration["a"][0][0][0]["b"][0], 1);
}

TEST(ControlChannel, AnswersRoundTripAndMalformedOnesAreRejected) {
    // A missing port is left out, not written as null, and the error text appears only in the
    // failed answer.
    EXPECT_EQ(control::answerLine({true, 1080, {}}), "{\"ok\":true,\"socksPort\":1080}\n");
    EXPECT_EQ(control::answerLine({true, std::nullopt, {}}), "{\"ok\":true}\n");
    EXPECT_EQ(control::answerLine({false, std::nullopt, "Address already in use"}),
              "{\"error\":\"Address already in use\",\"ok\":false}\n");

    auto started = control::parseAnswer(R"({"ok":true,"socksPort":40123})");
    ASSERT_TRUE(started && started->ok);
    // 40123 doesn't fit a signed 16-bit number, so the port has to be read as unsigned.
    EXPECT_EQ(started->socksPort, 40123);
    auto refused = control::parseAnswer(R"({"ok":false,"error":"No plan"})");
    ASSERT_TRUE(refused && !refused->ok);
    EXPECT_EQ(refused->error, "No plan");

    // A failure must carry an error text, and a port must be a number that fits 16 bits. Cut down
    // to 16 bits unchecked, 70000 would pass as 4464 and -1 as 65535.
    for (const char* malformed : {"", "ok", "{}", R"({"ok":"yes"})", R"({"ok":false})",
                                  R"({"ok":false,"error":3})", R"({"ok":true,"socksPort":70000})",
                                  R"({"ok":true,"socksPort":-1})", R"({"ok":true,"socksPort":"80"})"})
        EXPECT_FALSE(control::parseAnswer(malformed)) << malformed;
}

TEST(ControlChannel, TheSocketLivesInTheRuntimeFolderElseTheUserTemporaryFolder) {
    testsupport::TemporaryHome home; // $TMPDIR is inside it
    const auto name = "com.corvantel.Tidewright.netext.sock";
    // The user id keeps users who share a temporary folder apart: id 1000 gives "tidewright-1000".
    const auto temporary = home.path() / "tmp" / ("tidewright-" + std::to_string(getuid())) / name;
    struct Row {
        const char* runtime; // nullptr: unset
        std::filesystem::path expected;
    };
    // An empty variable counts as unset; otherwise the path would be the bare file name, relative
    // to the working folder.
    const Row rows[] = {{"/run/user/test", std::filesystem::path("/run/user/test") / name},
                        {"", temporary},
                        {nullptr, temporary}};
    for (const auto& row : rows) {
        // Set anew for each row, so defaultSocketPath has to read the environment on every call
        // and not keep its first answer.
        const testsupport::ScopedVariable runtime(
            "XDG_RUNTIME_DIR", row.runtime ? std::optional<std::string>(row.runtime) : std::nullopt);
        EXPECT_EQ(control::defaultSocketPath(), row.expected) << (row.runtime ? row.runtime : "(unset)");
    }
}

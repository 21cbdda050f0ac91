// The AI Agents setup texts: hostile bridge paths stay one intact argument in every shell snippet
// and an intact JSON string in every JSON form; the status lines.
#include <fstream>

#include <QByteArray>
#include <QUrl>
#include <QUrlQuery>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/agent_server/AgentsSetup.h"
#include "app/commands/ProcessRunner.h"
#include "tests/support/TestSupport.h"

using AgentsSetup::Client;
namespace fs = std::filesystem;

namespace {

// Runs the snippet with sh, where each client command is a function that writes its arguments,
// one per line, into "args"; answers them.
std::vector<std::string> argumentsFromShell(const std::string& snippet, const fs::path& folder) {
    // The functions shadow the real client commands, so no client has to be installed and none is
    // run. Each argument is ended by a NUL, the one byte an argument cannot contain, so spaces and
    // newlines inside it survive. Each recording overwrites "args", so the last command wins.
    const std::string script =
        "cd \"$1\" || exit 9\n"
        "record() { for a in \"$@\"; do printf '%s\\0' \"$a\"; done > args; }\n"
        "claude() { record \"$@\"; }\ncodex() { record \"$@\"; }\ncode() { record \"$@\"; }\n" +
        snippet + "\n";
    // After the script, "sh" becomes $0 and the folder $1; passed this way, the folder's name
    // needs no quoting in the script.
    const auto out = runProcess("/bin/sh", {"-c", script, "sh", folder.string()});
    // An ASSERT cannot be used in a function that returns a value, so a failed run goes on and may
    // answer an empty list, which the callers check for.
    EXPECT_TRUE(out.has_value()) << snippet;
    std::ifstream in(folder / "args", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    std::size_t start = 0;
    // Cuts at each NUL: "a\0b\0" gives "a" and "b", and a lone NUL gives one empty argument. A
    // missing or empty file gives none.
    for (std::size_t end; (end = all.find('\0', start)) != std::string::npos; start = end + 1)
        arguments.push_back(all.substr(start, end - start));
    return arguments;
}

} // namespace

TEST(AgentsSetup, HostilePathsStayOneArgumentAndRunNothing) {
    testsupport::TemporaryHome home;
    // The first path has a plain space. The second mixes both kinds of quotes with command
    // substitutions, a variable and a backslash. The third tries to close a single-quoted string
    // and start a command of its own, and adds wildcards.
    const std::vector<std::string> paths = {
        "/Applications/Tide wright.app/Contents/MacOS/quayline-mcp",
        "/tmp/a\"b$(touch pwned)`touch pwned2`\\n$HOME'c'd/quayline-mcp",
        "/tmp/'; touch pwned; echo '/x \" ${IFS} * ? [a] ~ !/quayline-mcp",
    };
    for (const auto& path : paths) {
        for (auto client : {Client::claudeCode, Client::codex}) {
            const auto arguments =
                argumentsFromShell(AgentsSetup::snippet(client, path, "quayline"), home.path());
            // Needed before back() and the index below, which read the last two arguments.
            ASSERT_FALSE(arguments.empty()) << path;
            EXPECT_EQ(arguments.back(), path) << AgentsSetup::rawValue(client);
            // The "--" ends the client's own options, so what follows is taken as the command to
            // run.
            EXPECT_EQ(arguments[arguments.size() - 2], "--");
        }
        const auto code =
            argumentsFromShell(AgentsSetup::snippet(Client::vsCode, path, "quayline"), home.path());
        // The path passes two layers here, JSON inside a shell argument. The shell must hand over
        // exactly two arguments, and parsing the second must give the path back unchanged.
        ASSERT_EQ(code.size(), 2u) << path;
        EXPECT_EQ(code[0], "--add-mcp");
        const auto json = nlohmann::json::parse(code[1]);
        EXPECT_EQ(json.at("command"), path);
        EXPECT_EQ(json.at("name"), "quayline");
        // Compared in the raw text, since the parsed object would not show the order in which the
        // keys were written.
        EXPECT_LT(code[1].find("\"command\""), code[1].find("\"name\"")) << "sorted keys";
        // These two are configuration blocks rather than commands, so they are parsed directly
        // without a shell.
        for (auto client : {Client::cursor, Client::other}) {
            const auto block = nlohmann::json::parse(AgentsSetup::snippet(client, path, "quayline"));
            EXPECT_EQ(block.at("mcpServers").at("quayline").at("command"), path);
        }
        // The script changes into the home folder first, so a "touch" that escaped its quoting
        // would leave its file here.
        EXPECT_FALSE(fs::exists(home.path() / "pwned"));
        EXPECT_FALSE(fs::exists(home.path() / "pwned2"));
    }
}

TEST(AgentsSetup, SnippetShapesAndTheCursorLink) {
    // Nothing in this path needs escaping, so the expected texts can be compared character by
    // character. They also fix the quoting: double quotes around a bare path, single quotes around
    // JSON.
    const std::string path = "/Applications/Tidewright.app/Contents/MacOS/quayline-mcp";
    EXPECT_EQ(AgentsSetup::snippet(Client::claudeCode, path, "quayline"),
              "claude mcp add --scope user quayline -- \"" + path + "\"");
    EXPECT_EQ(AgentsSetup::snippet(Client::codex, path, "quayline"),
              "codex mcp add quayline -- \"" + path + "\"");
    EXPECT_EQ(AgentsSetup::snippet(Client::vsCode, path, "quayline"),
              "code --add-mcp '{\"command\":\"" + path + "\",\"name\":\"quayline\"}'");
    EXPECT_EQ(AgentsSetup::snippet(Client::other, path, "quayline"),
              "{\n  \"mcpServers\": {\n    \"quayline\": {\n      \"command\": \"" + path +
                  "\"\n    }\n  }\n}");
    EXPECT_EQ(AgentsSetup::installLink(Client::other, path, "quayline"), std::nullopt);
    const auto link = AgentsSetup::installLink(Client::cursor, path, "quayline");
    ASSERT_TRUE(link);
    const QUrl url(QString::fromStdString(*link));
    EXPECT_EQ(url.scheme(), "cursor");
    EXPECT_EQ(url.path(), "/mcp/install");
    const QUrlQuery query(url);
    EXPECT_EQ(query.queryItemValue("name"), "quayline");
    // Percent-encoding is undone first, because Base64 may contain characters that a query
    // escapes. The decoded JSON has "command" at its top level, without the "mcpServers" wrapper
    // of the copied block.
    const auto config = QByteArray::fromBase64(query.queryItemValue("config", QUrl::FullyDecoded).toLatin1());
    EXPECT_EQ(nlohmann::json::parse(config.toStdString()).at("command"), path);
    // The button's title follows the kind of snippet: a JSON block is a configuration, a shell
    // line is a command.
    EXPECT_EQ(AgentsSetup::copyTitle(Client::cursor), "Copy Configuration");
    EXPECT_EQ(AgentsSetup::copyTitle(Client::vsCode), "Copy Command");
}

TEST(AgentsSetup, StatusLines) {
    const std::string problem =
        "Agents can’t connect: /home/jo/Library/Application Support/Skiffmoor/mcp.sock can’t be served "
        "(Not a directory).";
    // The first four fields are the inputs, in the order both functions take them; the last two
    // are the texts expected in the window and in the menu.
    struct Row {
        bool enabled, elsewhere;
        int count;
        std::string problem, window, menu;
    };
    // The rows fix which input wins. Off hides everything else, even three agents or a problem.
    // When on, a problem comes before another running copy, and that before the count, so two
    // agents go unmentioned in the second row. The count then separates none, one and several: "1
    // agent", but "2 agents".
    const std::vector<Row> rows = {
        {false, false, 3, "", "Off. Agents get an error until you turn this on.",
         "Screenshots, recordings, permissions, deep links…"},
        {true, true, 2, "", "Another running copy of the app is serving agents.",
         "Another running copy serves agents"},
        {true, false, 0, "", "On · no agent connected right now", "On · local only"},
        {true, false, 1, "", "On · 1 agent connected", "1 connected"},
        {true, false, 2, "", "On · 2 agents connected", "2 connected"},
        // The probe of the path failed: the server waits as if served elsewhere, but says why.
        {true, true, 0, problem, problem, "Agents can’t connect"},
        // The path could not be bound.
        {true, false, 0, problem, problem, "Agents can’t connect"},
        {false, true, 0, problem, "Off. Agents get an error until you turn this on.",
         "Screenshots, recordings, permissions, deep links…"},
    };
    for (const auto& row : rows) {
        // Both texts come from the same inputs, but a problem appears in full in the window and
        // only as a short "Agents can’t connect" in the menu.
        EXPECT_EQ(AgentsSetup::statusText(row.enabled, row.elsewhere, row.count, row.problem), row.window);
        EXPECT_EQ(AgentsSetup::menuSubtitle(row.enabled, row.elsewhere, row.count, row.problem), row.menu)
            << row.problem;
    }
}

/*
 * Builds the setup texts, the install link and the status wording from plain arguments, and reads
 * and writes the two policy settings. The snippets pass the command path through the quoting
 * helpers or the JSON writers, depending on whether the text is meant for a shell, a configuration
 * file or both. Only storedPolicy and storePolicy touch shared state, the platform defaults; the
 * other functions depend on nothing but their inputs.
 */
#include "app/agent_server/AgentsSetup.h"

#include <QByteArray>
#include <QUrl>
#include <QUrlQuery>
#include <nlohmann/json.hpp>

#include "platform/system/Defaults.h"

namespace AgentsSetup {

namespace {

// The path inside double quotes of a POSIX shell: only these four characters keep a meaning.
std::string doubleQuoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        // The backslash goes in before the character it protects, so /opt/a$b comes out as
        // "/opt/a\$b" and the shell reads the original path back.
        if (c == '\\' || c == '"' || c == '$' || c == '`')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// A backslash has no meaning inside single quotes, so a quote has to close the string, add an
// escaped quote and open the string again: it's becomes it'\''s. The caller supplies the outer
// quotes.
std::string singleQuotedBody(const std::string& text) {
    std::string out;
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out;
}

std::string jsonString(const std::string& text) {
    // The replace handler turns invalid UTF-8 into U+FFFD, where the default handler would throw.
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

// These texts are also what clientFromRawValue compares against, so changing one makes the old
// text unrecognised.
std::string rawValue(Client client) {
    switch (client) {
    case Client::claudeCode:
        return "Claude Code";
    case Client::codex:
        return "Codex";
    case Client::cursor:
        return "Cursor";
    case Client::vsCode:
        return "VS Code";
    case Client::other:
        return "Other";
    }
    // Reached only by a value outside the enumerators.
    return "Other";
}

// The match is exact, including case: "VS Code" is found, "vs code" gives nothing. A new client is
// found only once it is listed in allClients.
std::optional<Client> clientFromRawValue(const std::string& raw) {
    for (auto client : allClients)
        if (rawValue(client) == raw)
            return client;
    return std::nullopt;
}

std::string hint(Client client) {
    switch (client) {
    case Client::claudeCode:
        return "Run this in Terminal (it adds the server for all your projects), then start a new Claude "
               "Code session.";
    case Client::codex:
        return "Run this in Terminal (it adds the server for all your projects), then start a new Codex "
               "session.";
    case Client::cursor:
        return "Click Add to Cursor, or add this to ~/.cursor/mcp.json.";
    case Client::vsCode:
        return "Run this in Terminal; VS Code adds the server to your user settings.";
    case Client::other:
        return "Add this to the MCP settings of your agent or editor.";
    }
    return {};
}

std::string copyTitle(Client client) {
    return client == Client::cursor || client == Client::other ? "Copy Configuration" : "Copy Command";
}

std::string jsonLine(const std::map<std::string, std::string>& dictionary) {
    // nlohmann's objects are sorted by key and never escape "/".
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [key, value] : dictionary)
        object[key] = value;
    try {
        return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const nlohmann::json::exception&) {
        // Still a valid JSON object, so callers can embed the result without checking it.
        return "{}";
    }
}

std::string snippet(Client client, const std::string& command, const std::string& name) {
    switch (client) {
    case Client::claudeCode:
        // The bare -- ends the options of the command line tool, so what follows is taken as the
        // command to run.
        return "claude mcp add --scope user " + name + " -- " + doubleQuoted(command);
    case Client::codex:
        return "codex mcp add " + name + " -- " + doubleQuoted(command);
    case Client::vsCode:
        // Two layers of quoting: the path is escaped for JSON first, then the whole line for the
        // shell. With the name n, /a/it's gives '{"command":"/a/it'\''s","name":"n"}'.
        return "code --add-mcp '" + singleQuotedBody(jsonLine({{"name", name}, {"command", command}})) + "'";
    case Client::cursor:
    case Client::other:
        return "{\n  \"mcpServers\": {\n    " + jsonString(name) +
               ": {\n      \"command\": " + jsonString(command) + "\n    }\n  }\n}";
    }
    return {};
}

std::optional<std::string> installLink(Client client, const std::string& command, const std::string& name) {
    if (client != Client::cursor)
        return std::nullopt;
    // Only the command goes into the encoded configuration; the name travels as its own query
    // item.
    const QByteArray config = QByteArray::fromStdString(jsonLine({{"command", command}})).toBase64();
    QUrl url;
    url.setScheme(QStringLiteral("cursor"));
    url.setHost(QStringLiteral("anysphere.cursor-deeplink"));
    url.setPath(QStringLiteral("/mcp/install"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("name"), QString::fromStdString(name));
    query.addQueryItem(QStringLiteral("config"), QString::fromLatin1(config));
    url.setQuery(query);
    if (!url.isValid())
        return std::nullopt;
    return url.toString(QUrl::FullyEncoded).toStdString();
}

std::string statusText(bool isEnabled, bool isServedElsewhere, int connectionCount,
                       const std::string& problem) {
    // The order decides which state wins: off hides everything else, and a problem hides both the
    // other running copy and the connection count.
    if (!isEnabled)
        return "Off. Agents get an error until you turn this on.";
    if (!problem.empty())
        return problem;
    if (isServedElsewhere)
        return "Another running copy of the app is serving agents.";
    if (connectionCount == 1)
        return "On · 1 agent connected";
    if (connectionCount == 0)
        return "On · no agent connected right now";
    return "On · " + std::to_string(connectionCount) + " agents connected";
}

std::string menuSubtitle(bool isEnabled, bool isServedElsewhere, int connectionCount,
                         const std::string& problem) {
    // Same precedence as statusText. A problem is cut at its first ": ", so "Can't listen: port
    // busy" shows "Can't listen"; without that separator find gives npos and substr keeps the
    // whole text.
    if (!isEnabled)
        return "Screenshots, recordings, permissions, deep links…";
    // The window shows the whole problem; a subtitle has room for its lead, before the details.
    if (!problem.empty())
        return problem.substr(0, problem.find(": "));
    if (isServedElsewhere)
        return "Another running copy serves agents";
    if (connectionCount < 1)
        return "On · local only";
    return std::to_string(connectionCount) + " connected";
}

std::string storedPolicy(bool devices) {
    const auto raw = platform::Defaults::shared().stringValue(devices ? "mcp.devices" : "mcp.destructive");
    // A missing or unknown value falls through to "ask", so a damaged setting never counts as
    // "allow".
    if (raw && (*raw == "allow" || *raw == "off"))
        return *raw;
    return "ask";
}

void storePolicy(bool devices, const std::string& raw) {
    // The value is written unchecked; storedPolicy does the filtering when it is read.
    platform::Defaults::shared().set(devices ? "mcp.devices" : "mcp.destructive", raw);
}

} // namespace AgentsSetup

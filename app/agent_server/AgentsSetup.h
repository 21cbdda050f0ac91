#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>

// The texts that add this application's agent server to an agent tool, and the status line of
// the AI Agents window. Plain functions of their inputs; no Qt Widgets.
namespace AgentsSetup {

// The server name agents are told to use.
inline constexpr const char* serverName = "quayline";

enum class Client { claudeCode, codex, cursor, vsCode, other };
inline constexpr std::array<Client, 5> allClients = {Client::claudeCode, Client::codex, Client::cursor,
                                                     Client::vsCode, Client::other};
// "Claude Code", "Codex", "Cursor", "VS Code", "Other".
std::string rawValue(Client client);
std::optional<Client> clientFromRawValue(const std::string& raw);
std::string hint(Client client);
// "Copy Command" or "Copy Configuration".
std::string copyTitle(Client client);

// The setup text for `client` with the bridge tool at `command`. The path is always one intact
// argument: inside double quotes `\`, `"`, `$` and backticks are escaped, inside single quotes a
// `'` becomes `'\''`, and the JSON forms carry it as a JSON string.
std::string snippet(Client client, const std::string& command, const std::string& name);

// Cursor's MCP install link (cursor://anysphere.cursor-deeplink/mcp/install?name=…&config=…);
// nothing for the other clients.
std::optional<std::string> installLink(Client client, const std::string& command, const std::string& name);

// One line of JSON with sorted keys and unescaped slashes.
std::string jsonLine(const std::map<std::string, std::string>& dictionary);

// The window's status line for the server's state; with agents on, the server's problem (why it
// cannot serve, MCPServer::problem()) when there is one.
std::string statusText(bool isEnabled, bool isServedElsewhere, int connectionCount,
                       const std::string& problem = {});
// The "Allow AI Agents" menu item's subtitle for the same state; with agents on, a problem is
// told briefly, in the words the problem leads with ("Agents can’t connect").
std::string menuSubtitle(bool isEnabled, bool isServedElsewhere, int connectionCount,
                         const std::string& problem = {});

// The agents' confirmation policies as the settings store them ("ask", "allow", "off"):
// "mcp.destructive" (devices false) and "mcp.devices" (devices true); "ask" unless set otherwise.
std::string storedPolicy(bool devices);
void storePolicy(bool devices, const std::string& raw);

} // namespace AgentsSetup

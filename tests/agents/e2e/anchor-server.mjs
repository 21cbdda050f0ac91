// The benchmark's anchor: a minimal MCP server over standard input and output, written with the
// same SDK, offering tools named and described like the application's (without argument schemas).
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";

const server = new McpServer({ name: "anchor", version: "1.0.0" });
server.registerTool(
  "list_devices",
  {
    title: "List devices",
    description: "Booted simulators and connected iPhones and iPads, and which one Vuveru Roz shows.",
    annotations: { readOnlyHint: true, destructiveHint: false, openWorldHint: false },
  },
  async () => ({ content: [{ type: "text", text: JSON.stringify({ devices: [] }) }] }),
);
for (const [name, title, description] of [
  ["set_permission", "Set permission", "Grants, revokes, or resets a privacy permission for an app."],
  ["open_url", "Open URL", "Opens a deep link or web URL on a simulator or connected device."],
  ["send_push", "Send push notification", "Sends a push notification to an app in a simulator."],
  ["launch_app", "Launch app", "Starts an app in a simulator; restarts it if it's running."],
  ["terminate_app", "Stop app", "Stops a running app in a simulator."],
  ["set_appearance", "Set appearance", "Switches a simulator to light or dark mode."],
  ["set_language", "Set language and region", "Changes a simulator's language and region."],
  ["set_slow_animations", "Slow animations", "Turns slow animations on or off in a simulator."],
  ["simulate", "Simulate event", "Sends a shake gesture or a memory warning to a simulator."],
  ["set_status_bar", "Set status bar", "Sets or resets the clean 9:41 status bar."],
]) {
  server.registerTool(name, { title, description }, async () => ({ content: [{ type: "text", text: "ok" }] }));
}
await server.connect(new StdioServerTransport());

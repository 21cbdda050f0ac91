// The benchmark's anchor: a minimal MCP server over standard input and output, written with the
// same SDK, offering one tool like the application's list_devices.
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
await server.connect(new StdioServerTransport());

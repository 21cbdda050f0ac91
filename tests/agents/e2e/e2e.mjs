// Drives quayline-mcp with the official MCP TypeScript SDK's stdio client, against the real agent
// server (agents_test_server, in a scratch home folder).
//   node e2e.mjs <quayline-mcp> <agents_test_server> <xcrun stand-in>
// The first round speaks to a server whose tools act on two fixed simulators that exist nowhere
// (commands fail); the second to one whose tools act through the application over the stand-in
// simulators, whose effects are read back.
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync, writeFileSync, chmodSync, existsSync, readdirSync, readFileSync, realpathSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { createInterface } from "node:readline";

let Client, StdioClientTransport;
try {
  ({ Client } = await import("@modelcontextprotocol/sdk/client/index.js"));
  ({ StdioClientTransport } = await import("@modelcontextprotocol/sdk/client/stdio.js"));
} catch {
  console.error("The MCP SDK is not installed: run `npm ci` in tests/agents/e2e (scripts/test does).");
  process.exit(77);
}

const [bridge, testServer, xcrun] = process.argv.slice(2);
// How long a request or a wait may take: the instrumented build on a loaded machine is slow, and
// every wait ends as soon as what it waits for is there.
const patience = 10 * 60 * 1000;

// The SDK's client, with every request given all of `patience` (its own limit is a minute).
class PatientClient extends Client {
  request(request, resultSchema, options) {
    return super.request(request, resultSchema, { timeout: patience, ...options });
  }
}

// Polls `done` every 50 ms until it holds or `patience` has passed; answers `done()`.
async function waitFor(done) {
  for (const end = Date.now() + patience; !done() && Date.now() < end; ) await new Promise((r) => setTimeout(r, 50));
  return done();
}
const home = mkdtempSync(join(tmpdir(), "tdw-e2e-"));
const toolDir = join(home, "tools");
mkdirSync(toolDir);
// A launcher that records its call and starts nothing.
writeFileSync(join(toolDir, "open"), `#!/bin/sh\necho "$@" >> "${join(toolDir, "calls")}"\n`);
chmodSync(join(toolDir, "open"), 0o700);

function startServer(args, env) {
  const child = spawn(testServer, args, { env, stdio: ["pipe", "pipe", "inherit"] });
  const socket = new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once("line", resolve);
    child.once("exit", (code) => reject(new Error(`agents_test_server ended with ${code}`)));
  });
  return { child, socket };
}
async function stopServer(child) {
  child.stdin.end();
  await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once("exit", resolve)));
}

const started = startServer([], { ...process.env, HOME: home, TDW_TOOL_DIR: dirname(xcrun) });
const server = started.child;
const socketPath = await started.socket;

function client(socket, env = {}) {
  // The SDK passes the child only a few variables: everything the bridge needs is given here.
  const transport = new StdioClientTransport({
    command: bridge,
    args: [],
    env: { TDW_MCP_SOCKET: socket, TDW_TOOL_DIR: toolDir, ...env },
    stderr: "inherit",
  });
  return { transport, client: new PatientClient({ name: "marrowind-e2e", version: "1.0.0" }) };
}

try {
  const { transport, client: agent } = client(socketPath);
  await agent.connect(transport);
  assert.equal(agent.getServerVersion().name, "quayline");
  assert.equal(agent.getServerVersion().title, "Marrowind");
  assert.deepEqual(agent.getServerCapabilities(), { tools: {} });
  assert.match(agent.getInstructions(), /^Controls the simulators/);

  const { tools } = await agent.listTools();
  assert.deepEqual(tools.map((t) => t.name), [
    "list_devices", "list_apps", "app_info", "take_screenshot", "start_recording", "stop_recording", "set_permission", "open_url", "send_push", "launch_app", "terminate_app",
    "set_appearance", "set_language", "set_slow_animations", "simulate", "set_status_bar", "add_sample_media", "list_snapshots",
    "save_snapshot", "restore_snapshot", "erase_app_data", "delete_keychain_items", "uninstall_app", "set_network",
    "block_host", "install_app",
  ]);
  assert.deepEqual(tools[0], {
    name: "list_devices",
    title: "List devices",
    description: "Booted simulators and connected iPhones and iPads, and which one Vuveru Roz shows.",
    inputSchema: { type: "object", properties: {}, required: [] },
    annotations: { readOnlyHint: true, destructiveHint: false, openWorldHint: false },
  });

  const devices = await agent.callTool({ name: "list_devices", arguments: {} });
  assert.equal(devices.isError, false);
  const rows = JSON.parse(devices.content[0].text).devices;
  assert.deepEqual(
    rows.map((r) => [r.name, r.kind, r.shown_in_device_hub]),
    [["iPhone 16", "simulator", true], ["iPad Air", "simulator", false]],
  );

  const appearance = tools.find((t) => t.name === "set_appearance");
  assert.deepEqual(appearance.inputSchema, {
    type: "object",
    properties: {
      appearance: { type: "string", enum: ["light", "dark"] },
      device: {
        type: "string",
        description: "Simulator name or UDID from list_devices. Defaults to the simulator shown in Vuveru Roz.",
      },
    },
    required: ["appearance"],
  });
  // The device is found by name; the stand-in has no such simulator, so the command fails.
  const dark = await agent.callTool({ name: "set_appearance", arguments: { appearance: "dark", device: " ipad air " } });
  assert.deepEqual(dark, { content: [{ type: "text", text: "Couldn’t change the appearance of iPad Air." }], isError: true });
  const refused = await agent.callTool({ name: "set_appearance", arguments: { appearance: "Dark", device: "iPad Air" } });
  assert.deepEqual(refused, { content: [{ type: "text", text: "appearance must be light or dark." }], isError: true });

  const unknown = await agent.callTool({ name: "no_such_tool", arguments: {} });
  assert.equal(unknown.isError, true);
  assert.deepEqual(unknown.content, [{ type: "text", text: "Unknown tool no_such_tool." }]);

  assert.deepEqual(await agent.ping(), {});
  await agent.close();
  assert.ok(!existsSync(join(toolDir, "calls")), "no launch while the socket answers");

  // Nothing answers at this path while a Tidewright runs for the bridge's home (a stand-in that
  // only holds the application's lock, in the user's runtime folder under a name taken from the
  // home folder's path): the bridge gives up at once, without a launch, and answers every request
  // itself. (Its launch and retries are the bridge's own test.)
  const runtime = join(home, "runtime");
  mkdirSync(join(runtime, "tidewright"), { recursive: true, mode: 0o700 });
  chmodSync(runtime, 0o700);
  chmodSync(join(runtime, "tidewright"), 0o700);
  let hash = 0xcbf29ce484222325n;
  for (const byte of Buffer.from(realpathSync(home))) {
    hash = ((hash ^ BigInt(byte)) * 0x100000001b3n) & 0xffffffffffffffffn;
  }
  const lockFile = join(runtime, "tidewright", `${hash.toString(16).padStart(16, "0")}-Tidewright.lock`);
  const running = spawn("flock", ["--exclusive", lockFile, "sleep", "600"], { stdio: "ignore", detached: true });
  const held = () => {
    try {
      execFileSync("flock", ["--shared", "--nonblock", lockFile, "true"]);
      return false;
    } catch {
      return true;
    }
  };
  for (let i = 0; i < 600 && !held(); i++) await new Promise((resolve) => setTimeout(resolve, 50));
  assert.ok(held(), "the stand-in holds the application's lock");
  try {
    const gone = client(join(home, "nothing.sock"), { HOME: home, XDG_RUNTIME_DIR: runtime });
    await assert.rejects(gone.client.connect(gone.transport), (error) => {
      assert.equal(error.code, -32000);
      assert.match(error.message, /Marrowind isn’t reachable\. Open it and turn on AI Agents \(MCP\) in its menu bar menu\./);
      return true;
    });
    await gone.client.close();
    assert.ok(!existsSync(join(toolDir, "calls")), "no launch while Tidewright runs");
  } finally {
    // The lock holder and the sleep it runs, which holds the lock as well.
    process.kill(-running.pid);
  }

  // The application's own host over the stand-in simulators, in a home folder of its own.
  const appHome = join(home, "app");
  mkdirSync(appHome);
  const appTemp = join(appHome, "tmp");
  mkdirSync(appTemp);
  const simEnv = { ...process.env, HOME: appHome, TMPDIR: appTemp, TDW_TOOL_DIR: dirname(xcrun), QT_QPA_PLATFORM: "offscreen" };
  const simctl = (...args) => execFileSync(xcrun, ["simctl", ...args], { env: simEnv, encoding: "utf8" }).trim();
  const pad = simctl("create", "iPad Air", "iPad Air 11-inch (M2)");
  simctl("boot", pad);
  const phone = simctl("create", "iPhone 16", "iPhone 16");
  simctl("boot", phone);
  // Notes on the phone, with a document in its data container for erase_app_data to delete.
  const bundle = join(home, "Notes.app");
  mkdirSync(bundle);
  const plistKeys = { CFBundleIdentifier: "com.example.Notes", CFBundleName: "Notes", CFBundleDisplayName: "Notes",
    CFBundleExecutable: "Notes", CFBundleShortVersionString: "1.0", CFBundleVersion: "1" };
  writeFileSync(join(bundle, "Info.plist"), `<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>${Object.entries(plistKeys).map(([k, v]) => `<key>${k}</key><string>${v}</string>`).join("")}</dict></plist>
`);
  writeFileSync(join(bundle, "Notes"), "#!/bin/sh\n");
  chmodSync(join(bundle, "Notes"), 0o755);
  simctl("install", phone, bundle);
  // The stand-in keeps simulators where Xcode does; Notes is the phone's only app.
  const applications = join(appHome, "Library/Developer/CoreSimulator/Devices", phone, "data/Containers/Data/Application");
  const container = join(applications, readdirSync(applications)[0]);
  mkdirSync(join(container, "Documents"), { recursive: true });
  const documentPath = join(container, "Documents", "note.txt");
  const appServer = startServer(["--app"], simEnv);
  // Plays the rest of the application through the server's standard input ("set", "busy", "idle").
  const acknowledged = [];
  createInterface({ input: appServer.child.stdout }).on("line", (line) => acknowledged.push(line));
  async function control(line) {
    appServer.child.stdin.write(line + "\n");
    assert.ok(await waitFor(() => acknowledged.includes("ok " + line)), `the server did not take "${line}"`);
    acknowledged.length = 0;
  }
  try {
    const real = client(await appServer.socket);
    await real.client.connect(real.transport);
    const listed = await real.client.callTool({ name: "list_devices", arguments: {} });
    assert.equal(listed.isError, false);
    assert.match(listed.content[0].text, /iPad Air/);
    assert.match(listed.content[0].text, /iPhone 16/);
    const darkened = await real.client.callTool({ name: "set_appearance", arguments: { appearance: "dark", device: "iPad Air" } });
    assert.deepEqual(darkened, { content: [{ type: "text", text: "iPad Air is in dark mode." }], isError: false });
    assert.equal(simctl("ui", pad, "appearance"), "dark");
    assert.equal(simctl("ui", phone, "appearance"), "light");

    // The screen tools: an image item that decodes as a PNG of the clamped size, and app rows.
    const shot = await real.client.callTool({ name: "take_screenshot", arguments: { device: "iPhone 16", max_size: 100, frame: true } });
    assert.equal(shot.isError, false);
    assert.equal(shot.content.length, 2);
    assert.equal(shot.content[0].type, "image");
    assert.equal(shot.content[0].mimeType, "image/png");
    const png = Buffer.from(shot.content[0].data, "base64");
    assert.equal(png.subarray(1, 4).toString("latin1"), "PNG");
    const [width, height] = [png.readUInt32BE(16), png.readUInt32BE(20)];
    assert.equal(Math.max(width, height), 200);
    assert.deepEqual(shot.content[1], { type: "text", text: `iPhone 16, ${width}\u00d7${height} pixels with device frame.` });
    const plain = await real.client.callTool({ name: "take_screenshot", arguments: { device: "iPhone 16", max_size: "800" } });
    const plainPNG = Buffer.from(plain.content[0].data, "base64");
    assert.deepEqual([plainPNG.readUInt32BE(16), plainPNG.readUInt32BE(20)], [554, 1200]);
    assert.equal(plain.content[1].text, "iPhone 16, 554\u00d71200 pixels.");
    const apps = await real.client.callTool({ name: "list_apps", arguments: { device: "iPhone 16" } });
    assert.deepEqual(JSON.parse(apps.content[0].text), {
      apps: [{ bundle_id: "com.example.Notes", name: "Notes", network: "unlimited", version: "1.0 (1)" }],
      device: "iPhone 16",
    });
    const info = await real.client.callTool({ name: "app_info", arguments: { device: "iPhone 16" } });
    assert.deepEqual(info, { content: [{ type: "text", text: "Missing bundle_id." }], isError: true });

    // Snapshots are listed by bundle ID alone; an ID that can't name a folder is an error.
    const snapshots = await real.client.callTool({ name: "list_snapshots", arguments: { bundle_id: "com.example.Notes" } });
    assert.equal(snapshots.isError, false);
    assert.deepEqual(JSON.parse(snapshots.content[0].text), { bundle_id: "com.example.Notes", snapshots: [] });
    const unsafe = await real.client.callTool({ name: "list_snapshots", arguments: { bundle_id: ".." } });
    assert.deepEqual(unsafe, { content: [{ type: "text", text: "The bundle ID “..” can’t name a snapshot folder." }], isError: true });

    // erase_app_data under the destructive policy: off refuses, busy refuses after the (allowed)
    // question, allow starts the erase and answers at once.
    writeFileSync(documentPath, "draft");
    await control("set mcp.destructive off");
    const off = await real.client.callTool({ name: "erase_app_data", arguments: { bundle_id: "com.example.Notes" } });
    assert.equal(off.isError, true);
    assert.match(off.content[0].text, /^The user doesn’t allow agents to erase Notes’s data\. They can change it in .+ › AI Agents\.$/);
    await control("set mcp.destructive allow");
    await control("busy");
    const busy = await real.client.callTool({ name: "erase_app_data", arguments: { bundle_id: "com.example.Notes" } });
    assert.deepEqual(busy, { content: [{ type: "text", text: "Another cleanup, snapshot, or download is running. Try again shortly." }], isError: true });
    assert.ok(existsSync(documentPath), "a refused erase changes nothing");
    await control("idle");
    const erased = await real.client.callTool({ name: "erase_app_data", arguments: { bundle_id: "com.example.Notes" } });
    assert.deepEqual(erased, { content: [{ type: "text", text: "Erasing Notes’s data; the app starts fresh on its next launch." }], isError: false });
    assert.ok(await waitFor(() => !existsSync(documentPath)), "the erase deleted the document");
    assert.deepEqual(readdirSync(join(container, "Documents")), []);

    // A recording through the agent: started on the simulator, stopped once the recorder has
    // written some of the movie, saved into the screenshot folder (the Desktop by default).
    const recording = await real.client.callTool({ name: "start_recording", arguments: { device: "iPhone 16" } });
    assert.deepEqual(recording, { content: [{ type: "text", text: "Recording iPhone 16. Call stop_recording to finish." }], isError: false });
    const recordingBusy = await real.client.callTool({ name: "start_recording", arguments: {} });
    assert.equal(recordingBusy.isError, true);
    assert.match(recordingBusy.content[0].text, /is being recorded already\. Call stop_recording first\.$/);
    // The recorder's log says when it records; the movie is framed (the default), so it stays short.
    const logs = () => readdirSync(appTemp).filter((name) => name.startsWith(".recording-") && name.endsWith(".log"));
    const recordingStarted = () => logs().some((name) => readFileSync(join(appTemp, name), "utf8").includes("Recording started"));
    assert.ok(await waitFor(recordingStarted), "the recorder started");
    const stopped = await real.client.callTool({ name: "stop_recording", arguments: {} });
    assert.equal(stopped.isError, false, JSON.stringify(stopped));
    const saved = stopped.content[0].text.match(/^Saved the \d+-second recording of iPhone 16 to (.+\.mov)$/);
    assert.ok(saved, stopped.content[0].text);
    assert.ok(existsSync(saved[1]) && saved[1].startsWith(join(appHome, "Desktop")), saved[1]);
    const idle = await real.client.callTool({ name: "stop_recording", arguments: {} });
    assert.deepEqual(idle, { content: [{ type: "text", text: "Nothing is being recorded." }], isError: true });
    await real.client.close();
  } finally {
    await stopServer(appServer.child);
  }
  // The app-data tools over an installed app, under each destructive policy in turn ("allow",
  // "off", and "ask" with the user's answers scripted), each round a fresh application. The
  // erase round's app goes first, so the phone holds this app alone.
  simctl("uninstall", phone, "com.example.Notes");
  const bundle2 = join(home, "app-data", "Notes.app");
  mkdirSync(bundle2, { recursive: true });
  writeFileSync(join(bundle2, "Info.plist"), `<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>com.example.notes</string>
<key>CFBundleName</key><string>Notes</string>
<key>CFBundleDisplayName</key><string>Notes</string>
<key>CFBundleExecutable</key><string>Notes</string>
<key>CFBundleShortVersionString</key><string>1.0</string>
<key>CFBundleVersion</key><string>1</string>
</dict></plist>
`);
  writeFileSync(join(bundle2, "Notes"), "#!/bin/sh\n");
  simctl("install", phone, bundle2);
  simctl("launch", phone, "com.example.notes");
  const notes = { bundle_id: "com.example.notes", device: "iPhone 16" };
  const text = (result) => [result.isError, result.content[0].text];
  async function withApp(env, body) {
    const started = startServer(["--app"], { ...simEnv, ...env });
    try {
      const { transport, client: agent } = client(await started.socket);
      await agent.connect(transport);
      await body(agent);
      await agent.close();
    } finally {
      await stopServer(started.child);
    }
  }
  let snapshotID;
  await withApp({ TDW_TEST_DESTRUCTIVE: "allow" }, async (agent) => {
    const saved = await agent.callTool({ name: "save_snapshot", arguments: { ...notes, name: "Before" } });
    assert.equal(saved.isError, false);
    snapshotID = /\(snapshot_id ([0-9A-F-]{36})\) of Notes on iPhone 16\.$/.exec(saved.content[0].text)[1];
    assert.equal(saved.content[0].text, `Saved snapshot “Before” (snapshot_id ${snapshotID}) of Notes on iPhone 16.`);
    const restored = await agent.callTool({ name: "restore_snapshot", arguments: { ...notes, snapshot_id: snapshotID.toLowerCase() } });
    assert.deepEqual(text(restored), [false, "Restored “Before” to Notes on iPhone 16."]);
    const keychain = await agent.callTool({ name: "delete_keychain_items", arguments: notes });
    assert.deepEqual(text(keychain), [false, "Deleted Notes’s keychain items on iPhone 16."]);
    const media = await agent.callTool({ name: "add_sample_media", arguments: { device: "iPhone 16" } });
    assert.deepEqual(text(media), [false, "Added sample photos, a video, and contacts to iPhone 16."]);
  });
  await withApp({ TDW_TEST_DESTRUCTIVE: "off" }, async (agent) => {
    const refused = await agent.callTool({ name: "uninstall_app", arguments: notes });
    assert.deepEqual(text(refused), [true,
      "The user doesn’t allow agents to uninstall Notes from iPhone 16. They can change it in Marrowind › AI Agents."]);
    assert.match(simctl("listapps", phone), /com\.example\.notes/);
  });
  await withApp({ TDW_TEST_DESTRUCTIVE: "ask", TDW_TEST_ALERT_ANSWERS: "0,1,0" }, async (agent) => {
    const restored = await agent.callTool({ name: "restore_snapshot", arguments: { ...notes, snapshot_id: snapshotID } });
    assert.deepEqual(text(restored), [false, "Restored “Before” to Notes on iPhone 16."]);
    const keychain = await agent.callTool({ name: "delete_keychain_items", arguments: notes });
    assert.deepEqual(text(keychain), [true, "The user didn’t allow it."]);
    const uninstalled = await agent.callTool({ name: "uninstall_app", arguments: notes });
    assert.deepEqual(text(uninstalled), [false, "Uninstalled Notes from iPhone 16."]);
    const apps = await agent.callTool({ name: "list_apps", arguments: { device: "iPhone 16" } });
    assert.deepEqual(JSON.parse(apps.content[0].text), { apps: [], device: "iPhone 16" });
  });
  console.log("e2e: all checks passed");
} finally {
  await stopServer(server);
  rmSync(home, { recursive: true, force: true });
}

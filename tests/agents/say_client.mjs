// Calls the `say` tool through the MCP SDK's own stdio client, started with
// exactly the command line an agent file holds.
//   node say_client.mjs AGENTS_DIR '{"command": "...", "args": [...]}'
import path from "node:path";
import { pathToFileURL } from "node:url";

const [agents, entryText] = process.argv.slice(2);
const entry = JSON.parse(entryText);
const sdk = (p) => pathToFileURL(path.join(agents, "node_modules/@modelcontextprotocol/sdk/dist/esm", p)).href;
const { Client } = await import(sdk("client/index.js"));
const { StdioClientTransport } = await import(sdk("client/stdio.js"));

const client = new Client({ name: "pebbbblers-test", version: "1.0.0" });
await client.connect(new StdioClientTransport({ command: entry.command, args: entry.args }));
const tools = await client.listTools();
const said = await client.callTool({ name: "say", arguments: { text: "Hello from the test" } });
console.log(JSON.stringify({ tools: tools.tools.map((t) => t.name), said }));
await client.close();

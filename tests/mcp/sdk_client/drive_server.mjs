// Drives `orvak mcp` with the official MCP client and prints what it saw as one JSON object.
// Usage: node drive_server.mjs <client folder> <orvak> <data folder> <TZ> <calls.json>
// calls.json: [{"name": ..., "arguments": {...}}, ...]
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';

const [clientDir, orvak, dataDir, zone, callsFile] = process.argv.slice(2);
const require = createRequire(path.join(clientDir, 'package.json'));
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StdioClientTransport } = require('@modelcontextprotocol/sdk/client/stdio.js');

// The transport hands on only what it is given (besides a few login variables); the
// sanitizer settings of the test run go along so that the server behaves as in the other tests.
const env = { ORVAK_DATA_DIR: dataDir, TZ: zone };
for (const name of ['ASAN_OPTIONS', 'LSAN_OPTIONS', 'UBSAN_OPTIONS']) {
  if (process.env[name] !== undefined) env[name] = process.env[name];
}

const transport = new StdioClientTransport({ command: orvak, args: ['mcp'], env, stderr: 'pipe' });
let stderr = '';
transport.stderr.on('data', (chunk) => { stderr += chunk.toString('utf8'); });

const client = new Client({ name: 'orvak-test-client', version: '1.0.0' });
await client.connect(transport);
const exited = new Promise((resolve) => {
  const child = transport._process;
  if (child.exitCode !== null) resolve(child.exitCode);
  else child.once('exit', (code, signal) => resolve(code ?? `signal ${signal}`));
});

const out = {
  serverVersion: client.getServerVersion(),
  instructions: client.getInstructions(),
  tools: (await client.listTools()).tools,
  ping: await client.ping(),
  calls: [],
};
for (const call of JSON.parse(readFileSync(callsFile, 'utf8'))) {
  const result = await client.callTool(call);
  out.calls.push({ name: call.name, isError: result.isError === true, content: result.content });
}
await transport.close();
out.exitCode = await exited;
out.stderr = stderr;
process.stdout.write(JSON.stringify(out) + '\n');

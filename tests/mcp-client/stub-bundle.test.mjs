// qly-mcp as the official MCP TypeScript SDK client sees it, with the stub client in
// place of qly: the handshake, the published tools, and one call of every tool.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, copyFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { McpError } from '@modelcontextprotocol/sdk/types.js';
import { stubBundle, connect, goldenTools } from './support/bundle.mjs';
import { toolCalls } from './support/cases.mjs';

const instructions = 'Control only this installed app through its named MCP tools. Start with app_status and discovery. '
  + 'Use stable returned IDs. Ask before destructive actions or installing updates. '
  + "Never read or edit the app's database, preferences or credentials directly.";

let fixture;
let client;

before(async () => {
  fixture = stubBundle();
  client = await connect(fixture);
});

after(async () => {
  await client?.close();
  fixture?.remove();
});

test('initialize publishes the server, its instructions and tools only', () => {
  assert.deepEqual(client.getServerVersion(), { name: 'Quillory', version: '7.3' });
  assert.equal(client.getInstructions(), instructions);
  assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });
});

test('tools/list returns the 31 tools in catalogue order with their schemas', async () => {
  const listed = await client.listTools();
  const golden = goldenTools();
  assert.equal(listed.tools.length, 31);
  assert.deepEqual(listed.tools.map((tool) => tool.name), golden.map((tool) => tool.name));
  for (const [index, tool] of listed.tools.entries()) {
    assert.deepEqual(tool, golden[index], `tool ${tool.name}`);
  }
  assert.equal(listed.nextCursor, undefined);
  const again = await client.listTools({ cursor: 'anything' });
  assert.deepEqual(again.tools, listed.tools);
});

test('tools/call runs the client once per tool with the catalogue words', async (t) => {
  for (const call of toolCalls) {
    await t.test(call.tool, async () => {
      const result = await client.callTool({ name: call.tool, arguments: call.arguments });
      assert.equal(result.isError, false);
      assert.equal(result.content.length, 1);
      assert.equal(result.content[0].type, 'text');
      assert.ok(result.content[0].text.endsWith('\n'), 'the reply keeps its line feed');
      assert.deepEqual(JSON.parse(result.content[0].text), { words: call.words });
      assert.equal(result.structuredContent, undefined);
    });
  }
  assert.equal(fixture.runs().length, toolCalls.length);
  assert.deepEqual(readdirSync(fixture.temporary), [], 'every run folder is removed');
});

test('refused calls are invalid-params errors and start no run', async () => {
  const runsBefore = fixture.runs().length;
  const refusals = [
    [{ name: 'no_such_tool', arguments: {} }, 'Unknown tool'],
    [{ name: 'app_quit', arguments: { confirm: false } }, 'Ask the user for explicit confirmation, then pass confirm=true.'],
    [{ name: 'scripts_show', arguments: {} }, 'Missing id'],
    [{ name: 'scripts_list', arguments: { scope: 'Active' } }, 'Invalid scope'],
    [{ name: 'reader_seek', arguments: { fraction: 2 } }, 'fraction must be between 0 and 1'],
  ];
  for (const [request, detail] of refusals) {
    await assert.rejects(client.callTool(request), (error) => {
      assert.ok(error instanceof McpError, String(error));
      assert.equal(error.code, -32602);
      assert.deepEqual(error.data, { detail });
      return true;
    });
  }
  assert.equal(fixture.runs().length, runsBefore);
});

test('a failing client comes back as a result flagged as an error', async () => {
  fixture.setMode('fail');
  try {
    const result = await client.callTool({ name: 'scripts_show', arguments: { id: 'missing' } });
    assert.deepEqual(result, { content: [{ type: 'text', text: '{"error":"Refused by the stub."}\n' }], isError: true });
  } finally {
    fixture.setMode('echo');
  }
});

test('a desktop-extension copy started with --app hands over to the bundle server', async () => {
  const copy = join(fixture.root, 'extension', 'server', 'qly-mcp');
  mkdirSync(join(fixture.root, 'extension', 'server'), { recursive: true });
  copyFileSync(fixture.server, copy);
  const extensionClient = await connect(fixture, { command: copy, args: ['--app', fixture.bundle] });
  try {
    assert.deepEqual(extensionClient.getServerVersion(), { name: 'Quillory', version: '7.3' });
    const result = await extensionClient.callTool({ name: 'app_status', arguments: {} });
    assert.equal(result.isError, false);
    const run = fixture.runs().at(-1);
    assert.equal(run.parent, fixture.server, 'the bundle server started the client');
  } finally {
    await extensionClient.close();
  }
});

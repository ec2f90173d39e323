// The desktop extension (.mcpb) that the AI-connections section builds for Claude
// Desktop, made for the built application folder: unpacked, its manifest passes the
// extension tool's own check (@anthropic-ai/mcpb), and the manifest's command starts a
// server the SDK client can talk to.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, realpathSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const run = promisify(execFile);
const here = dirname(fileURLToPath(import.meta.url));
const mcpb = join(here, 'node_modules', '.bin', 'mcpb');

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set; run this test through ctest`);
  return value;
}

// Every file below `folder`, relative, with its permission bits.
function filesBelow(folder, base = folder) {
  const files = {};
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) Object.assign(files, filesBelow(path, base));
    else files[relative(base, path)] = statSync(path).mode & 0o777;
  }
  return files;
}

function shortVersion(bundle) {
  const plist = readFileSync(join(bundle, 'Contents', 'Info.plist'), 'utf8');
  const found = /<key>CFBundleShortVersionString<\/key>\s*<string>([^<]*)<\/string>/.exec(plist);
  assert.ok(found, 'Info.plist names the version');
  return found[1];
}

let root;
let bundle;
let archive;
let unpacked;
let manifest;

before(async () => {
  bundle = realpathSync(required('QUILLORY_BUNDLE'));
  root = mkdtempSync(join(tmpdir(), 'mcp-extension-'));
  const { stdout } = await run(required('QUILLORY_MCPB_STAGE'), [bundle, join(root, 'Conversations')]);
  archive = stdout.trim();
  unpacked = join(root, 'unpacked');
  await run('unzip', ['-q', archive, '-d', unpacked]);
  manifest = JSON.parse(readFileSync(join(unpacked, 'manifest.json'), 'utf8'));
});

after(() => {
  if (root) rmSync(root, { recursive: true, force: true });
});

test('the archive holds the manifest, an executable copy of the server and the notices', () => {
  assert.equal(relative(join(root, 'Conversations'), dirname(dirname(archive))), '', 'one build folder deep');
  assert.match(archive, /\/[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\/qly\.mcpb$/);
  const notices = join(bundle, 'Contents', 'Resources', 'MCP-Third-Party-Licenses.txt');
  let hasNotices = true;
  try {
    statSync(notices);
  } catch {
    hasNotices = false;
  }
  const expected = { 'manifest.json': 0o644, 'server/qly-mcp': 0o755 };
  if (hasNotices) expected['THIRD-PARTY-LICENSES.txt'] = 0o644;
  assert.deepEqual(filesBelow(unpacked), expected);
  assert.ok(
    readFileSync(join(unpacked, 'server', 'qly-mcp')).equals(readFileSync(join(bundle, 'Contents', 'Helpers', 'qly-mcp'))),
    'the server is the bundle\'s qly-mcp byte for byte',
  );
  if (hasNotices) {
    assert.ok(readFileSync(join(unpacked, 'THIRD-PARTY-LICENSES.txt')).equals(readFileSync(notices)));
  }
});

// The extension tool's unpacker writes every entry as a file: the archive holds files only.
test('mcpb unpack gives the same files', async () => {
  const again = join(root, 'unpacked-by-mcpb');
  await run(mcpb, ['unpack', archive, again]);
  assert.deepEqual(filesBelow(again), filesBelow(unpacked));
});

test('mcpb validate accepts the manifest, which points back at this application folder', async () => {
  const { stdout } = await run(mcpb, ['validate', join(unpacked, 'manifest.json')]);
  assert.equal(stdout.trim(), 'Manifest schema validation passes!');
  assert.equal(manifest.name, 'qly-mcp');
  assert.equal(manifest.display_name, 'Quillory');
  assert.equal(manifest.version, shortVersion(bundle));
  assert.deepEqual(manifest.compatibility, { platforms: ['linux'] });
  assert.deepEqual(manifest.server, {
    type: 'binary',
    entry_point: 'server/qly-mcp',
    mcp_config: { command: '${__dirname}/server/qly-mcp', args: ['--app', bundle] },
  });
});

test('the manifest\'s command, as the desktop client runs it, serves the tools', async () => {
  const home = join(root, 'home');
  const temporary = join(root, 'tmp');
  mkdirSync(home);
  mkdirSync(temporary);
  const { command, args } = manifest.server.mcp_config;
  const env = { HOME: home, TMPDIR: temporary, PATH: process.env.PATH ?? '/usr/bin:/bin' };
  for (const name of ['ASAN_OPTIONS', 'LSAN_OPTIONS', 'UBSAN_OPTIONS']) {
    if (process.env[name]) env[name] = process.env[name];
  }
  const transport = new StdioClientTransport({
    command: command.replace('${__dirname}', unpacked),
    args,
    env,
    stderr: 'pipe',
  });
  const client = new Client({ name: 'quillory-tests', version: '1.0.0' });
  await client.connect(transport);
  try {
    assert.deepEqual(client.getServerVersion(), { name: 'Quillory', version: manifest.version });
    const { tools } = await client.listTools();
    assert.equal(tools[0].name, 'app_status');
    assert.equal(tools.length, 31);
  } finally {
    await client.close();
  }
});

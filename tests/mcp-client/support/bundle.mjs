// Throw-away application folders for driving qly-mcp with the SDK client.

import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set; run this test through ctest`);
  return value;
}

export function goldenTools() {
  return JSON.parse(readFileSync(required('QUILLORY_GOLDEN_TOOLS'), 'utf8')).tools;
}

function infoPlist(identifier, version) {
  return `<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>CFBundleIdentifier</key>
	<string>${identifier}</string>
	<key>CFBundleShortVersionString</key>
	<string>${version}</string>
</dict>
</plist>
`;
}

// Quillory.app with the built qly-mcp and the stub client (tests/mcp-support/StubQly.cpp)
// in Contents/Helpers, a home folder and a temporary folder for the server.
export function stubBundle({ version = '7.3' } = {}) {
  const root = mkdtempSync(join(tmpdir(), 'mcp-client-'));
  const bundle = join(root, 'Quillory.app');
  const helpers = join(bundle, 'Contents', 'Helpers');
  mkdirSync(helpers, { recursive: true });
  mkdirSync(join(root, 'home'));
  mkdirSync(join(root, 'tmp'));
  writeFileSync(join(bundle, 'Contents', 'Info.plist'), infoPlist('dev.corvane.quillory', version));
  copyFileSync(required('QUILLORY_QLY_MCP'), join(helpers, 'qly-mcp'));
  copyFileSync(required('QUILLORY_STUB_QLY'), join(helpers, 'qly'));
  return {
    root,
    bundle,
    server: join(helpers, 'qly-mcp'),
    home: join(root, 'home'),
    temporary: join(root, 'tmp'),
    setMode(mode) {
      writeFileSync(join(helpers, 'qly.mode'), `${mode}\n`);
    },
    runs() {
      const file = join(helpers, 'qly.log');
      if (!existsSync(file)) return [];
      return readFileSync(file, 'utf8').trim().split('\n').map((line) => JSON.parse(line))
        .filter((entry) => entry.event === 'start');
    },
    remove() {
      rmSync(root, { recursive: true, force: true });
    },
  };
}

// The environment the server gets: only what a desktop client would pass, inside the
// fixture's home, plus the sanitizer settings of the build under test.
export function serverEnvironment(fixture) {
  const environment = {
    HOME: fixture.home,
    XDG_DATA_HOME: join(fixture.home, '.local', 'share'),
    XDG_CONFIG_HOME: join(fixture.home, '.config'),
    TMPDIR: fixture.temporary,
    PATH: process.env.PATH ?? '/usr/bin:/bin',
  };
  for (const name of ['ASAN_OPTIONS', 'LSAN_OPTIONS', 'UBSAN_OPTIONS']) {
    if (process.env[name]) environment[name] = process.env[name];
  }
  return environment;
}

// A connected SDK client for the server at `command` with `args`.
export async function connect(fixture, { command = fixture.server, args = [] } = {}) {
  const transport = new StdioClientTransport({ command, args, env: serverEnvironment(fixture), stderr: 'pipe' });
  const client = new Client({ name: 'quillory-tests', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

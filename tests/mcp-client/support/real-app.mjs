// The built Quillory.app staged for a throw-away user (tests/harness/with-throwaway-user.sh),
// whose password-database home is a temporary folder: qly takes its home from there, so
// qly-mcp, qly and the application all run as that user, through runuser.

import { spawn } from 'node:child_process';
import { chownSync, existsSync, mkdirSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

// The user the harness created, or null when the test runs without one.
export function throwawayUser() {
  const name = process.env.QUILLORY_TEST_USER;
  if (!name || process.getuid?.() !== 0) return null;
  const home = process.env.QUILLORY_TEST_HOME;
  const bundle = process.env.QUILLORY_TEST_BUNDLE;
  const { uid, gid } = statSync(home);
  const user = {
    name,
    uid,
    gid,
    home,
    bundle,
    server: join(bundle, 'Contents', 'Helpers', 'qly-mcp'),
    application: join(bundle, 'Contents', 'MacOS', 'Quillory'),
    // Where the application publishes its connection when XDG_DATA_HOME is not set.
    connection: join(home, '.local', 'share', 'Quillory', 'AgentControl', 'connection.json'),
    temporary: join(home, 'tmp'),
  };
  for (const folder of [join(home, 'run'), user.temporary]) {
    mkdirSync(folder, { recursive: true, mode: 0o700 });
    chownSync(folder, uid, gid);
  }
  return user;
}

// What a desktop session gives the user's programs, on the offscreen platform.
export function userEnvironment(user) {
  const environment = {
    PATH: '/usr/bin:/bin',
    HOME: user.home,
    XDG_RUNTIME_DIR: join(user.home, 'run'),
    TMPDIR: user.temporary,
    QT_QPA_PLATFORM: 'offscreen',
  };
  for (const name of ['ASAN_OPTIONS', 'LSAN_OPTIONS', 'UBSAN_OPTIONS']) {
    if (process.env[name]) environment[name] = process.env[name];
  }
  return environment;
}

function asUser(user, program) {
  return { command: '/usr/sbin/runuser', args: ['-m', '-u', user.name, '--', program] };
}

async function waitFor(condition, what, timeoutMs = 60_000) {
  const deadline = Date.now() + timeoutMs;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await delay(50);
  }
}

// Starts the application as the user and waits for its connection file. `ended`
// settles when it exits.
export async function startApplication(user) {
  const { command, args } = asUser(user, user.application);
  const child = spawn(command, args, { env: userEnvironment(user), cwd: user.home, stdio: 'ignore' });
  const ended = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  await waitFor(() => existsSync(user.connection), 'the application to publish its connection');
  return { child, ended };
}

// An SDK client connected to the staged bundle's qly-mcp, run as the user.
export async function connectAsUser(user) {
  const { command, args } = asUser(user, user.server);
  const transport = new StdioClientTransport({
    command,
    args,
    env: userEnvironment(user),
    cwd: user.home,
    stderr: 'pipe',
  });
  const client = new Client({ name: 'quillory-tests', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

export function leftoverRunFolders(user) {
  return readdirSync(user.temporary);
}

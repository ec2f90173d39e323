// qly-mcp as the official MCP TypeScript SDK client sees it, against the real
// application running offscreen as a throw-away user: every call goes through the
// bundle's qly to the running application, and app_quit ends it.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { throwawayUser, startApplication, connectAsUser, leftoverRunFolders } from './support/real-app.mjs';
import { appCalls, resolve, settle } from './support/real-app-cases.mjs';

const user = throwawayUser();
const skip = user ? false : 'needs root and a throw-away user (run through with-throwaway-user.sh, as ctest does)';

let application;
let client;

before(async () => {
  if (!user) return;
  application = await startApplication(user);
  client = await connectAsUser(user);
});

after(async () => {
  await client?.close();
  if (application && application.child.exitCode === null && application.child.signalCode === null) {
    application.child.kill('SIGTERM');
  }
});

test('initialize through the staged bundle', { skip }, () => {
  assert.equal(client.getServerVersion().name, 'Quillory');
  assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });
});

test('tools/call carries each tool to the running application', { skip }, async (t) => {
  assert.equal(appCalls.at(-1).tool, 'app_quit', 'app_quit stays last');
  // Script IDs by the names the rows save them under.
  const ids = {};
  for (const call of appCalls) {
    await t.test(`${call.tool} ${JSON.stringify(call.arguments)}`, async () => {
      const result = await client.callTool({ name: call.tool, arguments: resolve(call.arguments, ids) });
      assert.equal(result.isError, call.isError, result.content?.[0]?.text);
      assert.equal(result.content.length, 1);
      assert.equal(result.content[0].type, 'text');
      assert.ok(result.content[0].text.endsWith('\n'), 'the reply keeps its line feed');
      const reply = JSON.parse(result.content[0].text);
      const saved = Array.isArray(call.saves) ? call.saves.map((name, index) => [name, reply[index]?.id])
        : call.saves ? [[call.saves, reply.id]] : [];
      for (const [name, id] of saved) {
        assert.match(id, /^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$/, `${name}: an upper-case UUID`);
        assert.ok(!Object.values(ids).includes(id), `${name}: a script of its own`);
        ids[name] = id;
      }
      const expected = resolve(call.reply, ids);
      assert.deepEqual(reply, settle(expected, reply));
    });
  }
  const { code } = await application.ended;
  assert.equal(code, 0, 'the application quit cleanly');
  assert.deepEqual(leftoverRunFolders(user), [], 'every run folder is removed');
});

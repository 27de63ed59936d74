// A page kept open on the proxies page while a 50,000-node profile is imported and made
// current: the answers and events that follow are large and many, and the page, busy
// drawing them, reads them late. Its connection to the bridge must stay open throughout.
//   node busy-page.e2e.mjs <tarnwick executable> <stand-in core>
import assert from 'node:assert/strict';

import { browserTest, firstPage, pageInvoke, sidecarInstallation } from './harness.mjs';

const [exe, standin] = process.argv.slice(2);
assert.ok(exe && standin, 'usage: busy-page.e2e.mjs <tarnwick executable> <stand-in core>');

const NODES = 50000;
const lines = ['proxies:'];
for (let i = 0; i < NODES; i++)
  lines.push(`  - { name: n${i}, type: ss, server: 127.0.0.1, port: ${1000 + (i % 50000)}, cipher: aes-128-gcm, password: x }`);
lines.push('proxy-groups:');
lines.push(`  - { name: All, type: select, proxies: [${Array.from({ length: NODES }, (_, i) => `n${i}`).join(', ')}] }`);
for (let g = 1; g < 100; g++) {
  const members = Array.from({ length: 500 }, (_, i) => `n${((g - 1) * 500 + i) % NODES}`);
  lines.push(`  - { name: G${g}, type: select, proxies: [${members.join(', ')}] }`);
}
lines.push('rules:', '  - MATCH,All', '');
const profileYaml = lines.join('\n');

const inst = await sidecarInstallation(exe, standin);
const app = inst.start();

await browserTest(inst, app, 'busy page', {}, async ({ startUrl, context }) => {
  // Every connection of the page's own to the bridge that the far end cut (code 1006), as
  // the bridge cuts one it gives up on.
  await context.addInitScript(() => {
    const Native = window.WebSocket;
    window.__bridgeCuts = 0;
    window.WebSocket = class extends Native {
      constructor(...args) {
        super(...args);
        window.__bridgeSocket ??= this;
        this.addEventListener('close', (e) => {
          if (e.code === 1006) window.__bridgeCuts += 1;
        });
      }
    };
  });
  const { page, errors } = await firstPage(context);
  await page.goto(startUrl);
  await page.waitForSelector('[data-testid="nav-menu"] [data-path="/"]');
  await pageInvoke(page, 'patch_pelmar_config', { payload: { language: 'en' } });
  await page.click('[data-testid="nav-menu"] [data-path="/proxies"]');

  await pageInvoke(page, 'create_profile', { item: { type: 'local', name: 'Big' }, fileData: profileYaml });
  const uid = (await pageInvoke(page, 'get_profiles')).items.find((i) => i.name === 'Big').uid;
  const outcome = await pageInvoke(page, 'patch_profiles_config', { profiles: { current: uid } });
  assert.equal(outcome.status, 'valid', JSON.stringify(outcome));

  // The page draws the new groups from what it read over its own connection.
  await page.waitForSelector('[data-testid="group-header"][data-group="All"]', { timeout: 120_000 });

  // The page asks for the whole view several times over its own connection and is then busy
  // for a while, reading nothing: the answers (megabytes each) wait for it.
  await page.evaluate(() => {
    for (let i = 0; i < 8; i++)
      window.__bridgeSocket.send(JSON.stringify({ t: 'invoke', id: 900000 + i, cmd: 'get_proxy_view', args: {} }));
    const until = performance.now() + 15000;
    while (performance.now() < until);
  });
  // And it still reads: a later event reaches it, and its calls are answered.
  await page.click('[data-testid="nav-menu"] [data-path="/profile"]');
  await page.waitForSelector('[data-testid="profile-card"]');
  assert.equal(await page.evaluate(() => window.__bridgeCuts), 0, 'the bridge cut the page off');
  assert.ok(!/wait unread/.test(app.output()), 'the bridge gave up on the page');
  return errors;
});

// Not a test of the suite: a long run for a sanitized build. Two 50,000-node profiles are
// made current in turn, the proxies view read after each switch, and then a 10,000-node
// profile is left current with no page open while the application idles.
//   node soak-switch-cycle.mjs <tarnwick executable> <stand-in core> [switches] [idle seconds]
// A sanitizer's report ends the application (abort_on_error / halt_on_error), which fails
// the run: its output and exit code say which.
import assert from 'node:assert/strict';

import { browserTest, firstPage, pageInvoke, sidecarInstallation } from './harness.mjs';

const [exe, standin, switchArg = '20', idleArg = '120'] = process.argv.slice(2);
assert.ok(exe && standin, 'usage: soak-switch-cycle.mjs <tarnwick executable> <stand-in core> [switches] [idle seconds]');
const switches = Number(switchArg);
const idleSeconds = Number(idleArg);

function profile(nodes, groups, tag) {
  const lines = ['proxies:'];
  for (let i = 0; i < nodes; i++)
    lines.push(
      `  - { name: ${tag}${i}, type: ss, server: 127.0.0.1, port: ${1000 + (i % 50000)}, cipher: aes-128-gcm, password: x }`,
    );
  lines.push('proxy-groups:');
  lines.push(`  - { name: All, type: select, proxies: [${Array.from({ length: nodes }, (_, i) => `${tag}${i}`).join(', ')}] }`);
  const per = Math.floor(nodes / groups);
  for (let g = 1; g < groups; g++) {
    const members = Array.from({ length: per }, (_, i) => `${tag}${((g - 1) * per + i) % nodes}`);
    lines.push(`  - { name: G${g}, type: select, proxies: [${members.join(', ')}] }`);
  }
  lines.push('rules:', '  - MATCH,All', '');
  return lines.join('\n');
}

const inst = await sidecarInstallation(exe, standin);
const app = inst.start();
const started = Date.now();
const stamp = (what) => console.log(`[${((Date.now() - started) / 1000).toFixed(1)} s] ${what}`);

await browserTest(inst, app, 'switch cycle and idle', {}, async ({ startUrl, context }) => {
  const { page, errors } = await firstPage(context);
  await page.goto(startUrl);
  await page.waitForSelector('[data-testid="nav-menu"] [data-path="/"]');
  const uids = [];
  for (const [name, nodes, groups, tag] of [
    ['A', 50000, 100, 'a'],
    ['B', 50000, 100, 'b'],
    ['Idle', 10000, 100, 'i'],
  ]) {
    await pageInvoke(page, 'create_profile', { item: { type: 'local', name }, fileData: profile(nodes, groups, tag) });
    uids.push((await pageInvoke(page, 'get_profiles')).items.find((i) => i.name === name).uid);
  }
  stamp('three profiles imported');
  const outcomes = {};
  for (let i = 0; i < switches; i++) {
    const uid = uids[i % 2];
    let key;
    try {
      const outcome = await pageInvoke(page, 'patch_profiles_config', { profiles: { current: uid } });
      key = outcome.status;
      await pageInvoke(page, 'get_proxy_view');
    } catch (e) {
      key = `error: ${String(e.message).slice(0, 120)}`;
    }
    outcomes[key] = (outcomes[key] ?? 0) + 1;
    stamp(`switch ${i + 1}: ${key}`);
  }
  const last = await pageInvoke(page, 'patch_profiles_config', { profiles: { current: uids[2] } });
  stamp(`10,000-node profile current: ${last.status}; switches: ${JSON.stringify(outcomes)}`);
  await page.close();
  // No page open: the application idles with its core.
  await new Promise((resolve) => setTimeout(resolve, idleSeconds * 1000));
  stamp('idle ended');
  return errors;
});

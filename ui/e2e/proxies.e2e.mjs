// The proxies page against the headless application and the stand-in core: selecting a
// node, a group's delay test, the proxy-provider dialog, the chain mode round trip, and
// screenshots in both themes.
//   node proxies.e2e.mjs <tarnwick executable> <screenshot directory> <stand-in core>
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

import {
  browserTest,
  firstPage,
  interposeBridge,
  needsStandin,
  pageEmit,
  pageInvoke,
  shownWindow,
  sidecarInstallation,
  waitUntil,
} from './harness.mjs';

needsStandin('it reads the requests the stand-in recorded and its subscription figures');

const [exe, shots, standin] = process.argv.slice(2);
assert.ok(exe && shots && standin, 'usage: proxies.e2e.mjs <tarnwick executable> <screenshot directory> <stand-in core>');
mkdirSync(shots, { recursive: true });

const inst = await sidecarInstallation(exe, standin);
const { coreRequests } = inst;

const GiB = 1024 ** 3;
const profileYaml = `
proxies:
  - { name: HK, type: ss, server: 127.0.0.1, port: 1001, cipher: aes-128-gcm, password: x, udp: true }
  - { name: JP, type: trojan, server: 127.0.0.1, port: 1002, password: x }
  - { name: US, type: vmess, server: 127.0.0.1, port: 1003, uuid: 00000000-0000-0000-0000-000000000000, alterId: 0, cipher: auto }
  - { name: Broken, type: ss, server: 127.0.0.1, port: 1005, cipher: aes-128-gcm, password: x, x-standin-delay: error }
  - { name: Stalled, type: ss, server: 127.0.0.1, port: 1006, cipher: aes-128-gcm, password: x, x-standin-delay: 60000 }
proxy-providers:
  subA:
    type: inline
    payload:
      - { name: SG, type: ss, server: 127.0.0.1, port: 1004, cipher: aes-128-gcm, password: x }
    x-standin-subscription: { upload: ${1 * GiB}, download: ${2 * GiB}, total: ${10 * GiB}, expire: 1893499200 }
proxy-groups:
  - { name: Proxy, type: select, proxies: [HK, JP, US, Auto], use: [subA] }
  - { name: Auto, type: url-test, proxies: [HK, JP], url: 'http://www.gstatic.com/generate_204', interval: 300 }
  - { name: Flaky, type: select, proxies: [Broken, Stalled] }
rules:
  - MATCH,Proxy
`;

const app = inst.start();
const invoked = [];
const calls = (cmd) => invoked.filter((c) => c.cmd === cmd);

const member = (group, name) => `[data-testid="proxy-member"][data-name="${name}"]`;
const header = (group) => `[data-testid="sticky-header"] [data-testid="group-header"][data-group="${group}"]`;

const browserRun = { browser: { viewport: { width: 1100, height: 720 } } };
await browserTest(inst, app, 'proxies', browserRun, async ({ startUrl, origin, context }) => {
  await interposeBridge(context, shownWindow, (f) => invoked.push({ cmd: f.cmd, args: f.args }));
  const { page, errors } = await firstPage(context);
  page.on('dialog', (d) => {
    errors.push(`unexpected alert: ${d.message()}`);
    void d.dismiss();
  });

  await page.goto(startUrl);
  await page.waitForSelector('[data-testid="nav-menu"] [data-path="/"]');
  await pageInvoke(page, 'patch_pelmar_config', { payload: { language: 'en', theme_mode: 'light', proxy_layout_column: 1 } });

  // With no profile the page says so and offers the way to the profiles page.
  await page.goto(`${origin}/proxies`);
  await page.waitForSelector('[data-testid="proxies-empty"][data-reason="no-subscriptions"]');

  await pageInvoke(page, 'create_profile', { item: { type: 'local', name: 'Local' }, fileData: profileYaml });
  const list = await pageInvoke(page, 'get_profiles');
  const uid = list.items.find((i) => i.name === 'Local').uid;
  const outcome = await pageInvoke(page, 'patch_profiles_config', { profiles: { current: uid } });
  assert.equal(outcome.status, 'valid', JSON.stringify(outcome));
  await page.reload();
  await page.waitForSelector(header('Proxy'));
  assert.equal(await page.locator(header('Auto')).count(), 1);
  await page.screenshot({ path: join(shots, 'proxies-light.png') });

  // Open the group and pick JP: the core selects it and the profile remembers it.
  await page.click(header('Proxy'));
  await page.waitForSelector(member('Proxy', 'JP'));
  assert.equal((await page.locator('[data-testid="proxy-member"]').count()) >= 5, true);
  await page.click(member('Proxy', 'JP'));
  await waitUntil(() => calls('switch_proxy_node').length === 1, 'the click sent one switch');
  assert.deepEqual(calls('switch_proxy_node')[0].args, { groupName: 'Proxy', proxyName: 'JP', unfix: false });
  await page.waitForSelector(`${member('Proxy', 'JP')}[data-selected="true"]`);
  const puts = (await coreRequests()).filter((r) => r.method === 'PUT' && r.path === '/proxies/Proxy');
  assert.deepEqual(JSON.parse(puts.at(-1).body), { name: 'JP' });
  const view = await pageInvoke(page, 'get_proxy_view');
  assert.equal(view.groups.find((g) => g.name === 'Proxy').now, 'JP');
  const remembered = (await pageInvoke(page, 'get_profiles')).items.find((i) => i.uid === uid).selected;
  assert.deepEqual(
    remembered.filter((s) => s.name === 'Proxy'),
    [{ name: 'Proxy', now: 'JP' }],
  );

  // The group's delay check tests every member; a provider node through its provider.
  await page.click(`${header('Proxy')} [data-testid="tool-check"]`);
  await waitUntil(() => calls('plugin:mihomo|delay_proxy_by_name').length >= 4, 'the core nodes and the group were tested');
  const asked = calls('plugin:mihomo|delay_proxy_by_name').map((c) => c.args.proxyName);
  assert.deepEqual([...asked].sort(), ['Auto', 'HK', 'JP', 'US']);
  assert.ok(
    calls('plugin:mihomo|delay_proxy_by_name').every((c) => c.args.timeout === 10000 && c.args.testUrl.startsWith('http')),
  );
  await waitUntil(() => calls('plugin:mihomo|healthcheck_node_in_provider').length === 1, 'the provider node was tested');
  assert.deepEqual(calls('plugin:mihomo|healthcheck_node_in_provider')[0].args.providerName, 'subA');
  await page.waitForFunction(
    () =>
      [...document.querySelectorAll('[data-testid="proxy-member"] [data-testid="delay"]')].filter((e) => e.textContent === '100')
        .length >= 4,
  );

  // Members the core failed, one broken and one out of time, read the same after their
  // group's test and after their own.
  const delayTexts = () =>
    page.$$eval('[data-testid="proxy-member"]', (els) =>
      Object.fromEntries(
        els
          .filter((e) => ['Broken', 'Stalled'].includes(e.dataset.name))
          .map((e) => [e.dataset.name, e.querySelector('.tw-member-delay')?.textContent]),
      ),
    );
  await page.click(header('Flaky'));
  await page.waitForSelector(member('Flaky', 'Stalled'));
  await page.click(`${header('Flaky')} [data-testid="tool-check"]`);
  const bothFailed = async () => JSON.stringify(await delayTexts()) === JSON.stringify({ Broken: 'Error', Stalled: 'Error' });
  await waitUntil(bothFailed, "the group's test showing both members failed");
  const ownTests = () => calls('plugin:mihomo|delay_proxy_by_name').filter((c) => c.args.proxyName === 'Broken').length;
  await page.click(`${member('Flaky', 'Broken')} [data-testid="delay"]`);
  await waitUntil(() => ownTests() === 2, 'the member was tested alone');
  await page.waitForSelector(`${member('Flaky', 'Broken')} [data-testid="delay-testing"]`, { state: 'detached' });
  assert.ok(await bothFailed(), JSON.stringify(await delayTexts()));
  await page.click(header('Flaky'));
  await page.waitForSelector(member('Flaky', 'Stalled'), { state: 'detached' });

  // A filter that keeps nothing shows the "No proxies" row under the open header.
  await page.click(`${header('Proxy')} [data-testid="tool-filter"]`);
  await page.fill('[data-testid="sticky-header"] [data-testid="group-filter"] input', 'zzz');
  await page.waitForSelector('[data-testid="no-proxies"]');
  await page.fill('[data-testid="sticky-header"] [data-testid="group-filter"] input', 'type=trojan');
  await page.waitForSelector(member('Proxy', 'JP'));
  assert.equal(await page.locator('[data-testid="proxy-member"]').count(), 1);
  await page.fill('[data-testid="sticky-header"] [data-testid="group-filter"] input', '');
  await page.click(`${header('Proxy')} [data-testid="tool-filter"]`);
  await page.waitForSelector(member('Proxy', 'HK'));

  // The provider dialog lists subA with its usage and updates it through the core.
  await page.click('[data-testid="provider-button"]');
  const card = page.locator('[data-testid="provider-card"][data-name="subA"]');
  await card.waitFor();
  assert.equal(await card.locator('[data-testid="provider-usage"]').textContent(), '3.00GB / 10.0GB');
  assert.equal(await card.locator('[data-testid="provider-expire"]').textContent(), '2030-01-01');
  assert.equal(await card.locator('[role="progressbar"]').getAttribute('aria-valuenow'), '31');
  await page.screenshot({ path: join(shots, 'proxies-provider-light.png') });
  await card.locator('[data-testid="provider-update"]').click();
  await page.getByText('subA updated successfully').waitFor();
  assert.deepEqual(calls('plugin:mihomo|update_proxy_provider')[0].args, { providerName: 'subA' });
  assert.ok((await coreRequests()).some((r) => r.method === 'PUT' && r.path === '/providers/proxies/subA'));
  await page.click('[data-testid="provider-close"]');
  await card.waitFor({ state: 'detached' });

  // Chain mode: confirm, build HK -> US in the group "Proxy", connect.
  await page.click('[data-testid="chain-toggle"]');
  await page.getByText('I understand, enable').click();
  await page.waitForSelector('[data-testid="chain-view"]');
  assert.equal(await page.locator('[data-testid="chain-group"]').textContent(), 'Proxy (Selector)');
  await page.click(`[data-testid="chain-view"] ${member('chain', 'HK')}`);
  await page.waitForSelector('[data-testid="chain-item"][data-name="HK"]');
  assert.equal(await page.locator('[data-testid="chain-connect"]').isDisabled(), true);
  assert.match(await page.locator('[data-testid="chain-notice"]').textContent(), /requires at least 2 nodes/);
  await page.click(`[data-testid="chain-view"] ${member('chain', 'HK')}`);
  await page.waitForSelector('[data-testid="chain-duplicate"]');
  await page.click(`[data-testid="chain-view"] ${member('chain', 'US')}`);
  await page.waitForSelector('[data-testid="chain-item"][data-name="US"]');
  assert.deepEqual(await page.locator('[data-testid="chain-item"]').evaluateAll((els) => els.map((e) => e.dataset.name)), [
    'HK',
    'US',
  ]);
  await page.click('[data-testid="chain-connect"]');
  await page.waitForFunction(() => document.querySelector('[data-testid="chain-connect"]')?.textContent === 'Disconnect');
  assert.deepEqual(calls('update_proxy_chain_config_in_runtime').at(-1).args, { proxyChainConfig: ['HK', 'US'] });
  assert.deepEqual(calls('plugin:mihomo|select_node_for_group').at(-1).args, { groupName: 'Proxy', node: 'US' });
  assert.deepEqual(calls('record_selected_node').at(-1).args, { groupName: 'Proxy', node: 'US' });
  const installedChain = await pageInvoke(page, 'get_runtime_proxy_chain_config', { proxyChainExitNode: 'US' });
  assert.match(installedChain, /name: HK[\s\S]*name: US/);
  assert.match(installedChain, /dialer-proxy: HK/);
  await page.screenshot({ path: join(shots, 'proxies-chain-light.png') });

  // After a reload the chain view reads the installed chain and is still connected.
  await page.evaluate(() => localStorage.removeItem('proxy-chain-items'));
  await page.reload();
  await page.waitForSelector('[data-testid="chain-item"][data-name="US"]');
  await page.waitForFunction(() => document.querySelector('[data-testid="chain-connect"]')?.textContent === 'Disconnect');

  // Disconnecting removes the chain, selects DIRECT in the group and empties the panel.
  await page.click('[data-testid="chain-connect"]');
  await page.waitForSelector('[data-testid="chain-close"]');
  assert.deepEqual(calls('update_proxy_chain_config_in_runtime').at(-1).args, { proxyChainConfig: null });
  // DIRECT first; the core refuses it (Proxy has no such member), so the chain's first node.
  assert.deepEqual(
    calls('plugin:mihomo|select_node_for_group')
      .slice(-2)
      .map((c) => c.args),
    [
      { groupName: 'Proxy', node: 'DIRECT' },
      { groupName: 'Proxy', node: 'HK' },
    ],
  );
  assert.ok(calls('plugin:mihomo|close_all_connections').length >= 1);
  assert.equal(await page.evaluate(() => localStorage.getItem('proxy-chain-exit-node')), null);
  await page.click('[data-testid="chain-close"]');
  await page.waitForSelector(header('Proxy'));
  assert.equal(await page.evaluate(() => localStorage.getItem('proxy-chain-mode-enabled')), 'false');

  // Global mode: the GLOBAL tools row and its members.
  await page.click('[data-testid="mode-buttons"] [data-mode="global"]');
  await page.waitForSelector('[data-testid="proxies-page"][data-mode="global"]');
  await page.waitForSelector('[data-testid="group-tools"][data-group="GLOBAL"]');
  assert.deepEqual(calls('patch_ruruv_mode').at(-1).args, { payload: 'global' });
  await page.click('[data-testid="mode-buttons"] [data-mode="rule"]');
  await page.waitForSelector('[data-testid="proxies-page"][data-mode="rule"]');

  // The same page in the dark theme, for a look.
  await pageInvoke(page, 'patch_pelmar_config', { payload: { theme_mode: 'dark', proxy_layout_column: 3 } });
  await pageEmit(page, 'pelmar://refresh-pelmar-config');
  await page.waitForSelector('[data-theme-mode="dark"]');
  await page.waitForSelector(member('Proxy', 'HK'));
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="notices"] .MuiAlert-root').length === 0, undefined, {
    timeout: 15000,
  });
  await page.screenshot({ path: join(shots, 'proxies-dark.png') });

  return errors;
});

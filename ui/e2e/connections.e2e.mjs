// The connections, rules and logs pages against the headless application and the stand-in
// core: live connection rows that update, closing one and all, the core's rules and rule
// providers with a provider update, the log stream followed and filtered; screenshots of
// each page in both themes.
//   node connections.e2e.mjs <tarnwick executable> <screenshot directory> <stand-in core>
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

needsStandin("it plays connections and log lines through the stand-in's controls");

const [exe, shots, standin] = process.argv.slice(2);
assert.ok(exe && shots && standin, 'usage: connections.e2e.mjs <tarnwick executable> <screenshot directory> <stand-in core>');
mkdirSync(shots, { recursive: true });

const inst = await sidecarInstallation(exe, standin);
const { core, coreRequests } = inst;

const profileYaml = `
proxies:
  - { name: HK, type: ss, server: 127.0.0.1, port: 1001, cipher: aes-128-gcm, password: x }
proxy-groups:
  - { name: Proxy, type: select, proxies: [HK, DIRECT] }
rule-providers:
  cn: { type: http, behavior: ipcidr, url: 'http://127.0.0.1:9/cn.yaml', path: ./rules/cn.yaml, interval: 86400, x-standin-rule-count: 120 }
  ads: { type: inline, behavior: domain, payload: ['+.ads.example', '+.track.example'] }
rules:
  - DOMAIN-SUFFIX,example.org,Proxy
  - RULE-SET,ads,REJECT
  - RULE-SET,cn,DIRECT
  - MATCH,Proxy
`;

const started = new Date(Date.now() - 90_000).toISOString();
const connection = (id, host, process, destinationIP, chains) => ({
  id,
  metadata: {
    network: 'tcp',
    type: 'HTTP',
    sourceIP: '127.0.0.1',
    destinationIP,
    sourcePort: '50000',
    destinationPort: '443',
    host,
    dnsMode: 'normal',
    process,
    processPath: process ? `/usr/bin/${process}` : '',
  },
  upload: 1000,
  download: 5000,
  start: started,
  chains,
  rule: host ? 'DomainSuffix' : 'Match',
  rulePayload: host ? 'example.org' : '',
});
const liveConnections = {
  connections: [
    connection('c-firefox', 'www.example.org', 'firefox', '93.184.216.34', ['HK', 'Proxy']),
    connection('c-curl', 'api.example.org', 'curl', '93.184.216.35', ['HK', 'Proxy']),
    connection('c-bare', '', '', '10.1.2.3', ['DIRECT']),
  ],
  rates: { 'c-firefox': { upload: 2048, download: 65536 } },
};
const logFrames = [
  JSON.stringify({ type: 'info', payload: 'stand-in info line' }),
  JSON.stringify({ type: 'debug', payload: 'stand-in debug line' }),
  JSON.stringify({ type: 'warning', payload: 'stand-in warning line' }),
  JSON.stringify({ type: 'error', payload: 'stand-in error line' }),
];

const app = inst.start();
const invoked = [];
const calls = (cmd) => invoked.filter((c) => c.cmd === cmd);
const row = (id) => `[data-testid="connection-row"][data-id="${id}"]`;
const cell = (id, col) => `${row(id)} [data-col="${col}"]`;

const browserRun = { browser: { viewport: { width: 1100, height: 720 } } };
await browserTest(inst, app, 'connections, rules and logs', browserRun, async ({ startUrl, origin, context }) => {
  await interposeBridge(context, shownWindow, (f) => invoked.push({ cmd: f.cmd, args: f.args }));
  const { page, errors } = await firstPage(context);

  await page.goto(startUrl);
  await page.waitForSelector('[data-testid="nav-menu"] [data-path="/"]');
  await pageInvoke(page, 'patch_pelmar_config', { payload: { language: 'en', theme_mode: 'light' } });
  await pageInvoke(page, 'create_profile', { item: { type: 'local', name: 'Rules' }, fileData: profileYaml });
  const uid = (await pageInvoke(page, 'get_profiles')).items.find((i) => i.name === 'Rules').uid;
  const outcome = await pageInvoke(page, 'patch_profiles_config', { profiles: { current: uid } });
  assert.equal(outcome.status, 'valid', JSON.stringify(outcome));
  await core('POST', '/__connections', liveConnections);
  await core('POST', '/__stream', { path: '/logs', frames: logFrames, interval_ms: 150, count: -1 });

  // Connections: the rows come from the stream and their counters move.
  await page.goto(`${origin}/connections`);
  await page.waitForSelector(row('c-bare'));
  assert.equal(await page.locator('[data-testid="connection-row"]').count(), 3);
  assert.equal(await page.locator(cell('c-bare', 'host')).textContent(), '10.1.2.3:443');
  assert.equal(await page.locator(cell('c-firefox', 'chains')).textContent(), 'Proxy / HK');
  const firstUpload = await page.locator(cell('c-firefox', 'upload')).textContent();
  await page.waitForFunction(
    ([sel, before]) => document.querySelector(sel)?.textContent !== before,
    [cell('c-firefox', 'upload'), firstUpload],
  );
  await page.waitForFunction(
    (sel) => /KB\/s$/.test(document.querySelector(sel)?.textContent ?? ''),
    cell('c-firefox', 'dlSpeed'),
  );
  assert.equal(await page.locator(cell('c-curl', 'dlSpeed')).textContent(), '0.00 B/s');
  assert.match(await page.locator('[data-testid="tab-active"]').textContent(), /Active 3/);
  await page.screenshot({ path: join(shots, 'connections-table-light.png') });

  // The list layout, for a look, then back.
  await page.click('[data-testid="layout-toggle"]');
  await page.waitForSelector('[data-testid="connection-card"][data-id="c-firefox"]');
  await page.screenshot({ path: join(shots, 'connections-list-light.png') });
  await page.click('[data-testid="layout-toggle"]');
  await page.waitForSelector(row('c-curl'));

  // The detail of one, closed from there: the core is asked and the row moves to Closed.
  await page.click(row('c-curl'));
  await page.waitForSelector('[data-testid="connection-detail"][data-id="c-curl"]');
  assert.match(await page.locator('[data-testid="connection-detail"]').textContent(), /Process: curl\(\/usr\/bin\/curl\)/);
  await page.screenshot({ path: join(shots, 'connections-detail-light.png') });
  await page.click('[data-testid="detail-close-connection"]');
  await waitUntil(() => calls('plugin:mihomo|close_connection').length === 1, 'close_connection was called');
  assert.deepEqual(calls('plugin:mihomo|close_connection')[0].args, { connectionId: 'c-curl' });
  await page.waitForSelector(row('c-curl'), { state: 'detached' });
  const deletes = (await coreRequests()).filter((r) => r.method === 'DELETE');
  assert.ok(
    deletes.some((r) => r.path === '/connections/c-curl'),
    JSON.stringify(deletes),
  );
  assert.match(await page.locator('[data-testid="tab-closed"]').textContent(), /Closed 1/);

  // A search finds the process in the active list; Close All empties it through the core.
  await page.fill('input[placeholder="Filter conditions"]', 'firefox');
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="connection-row"]').length === 1);
  await page.fill('input[placeholder="Filter conditions"]', '');
  await page.click('[data-testid="close-all"]');
  await waitUntil(() => calls('plugin:mihomo|close_all_connections').length === 1, 'close_all_connections was called');
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="connection-row"]').length === 0);
  assert.ok((await coreRequests()).some((r) => r.method === 'DELETE' && r.path === '/connections'));
  await page.click('[data-testid="tab-closed"]');
  await page.waitForSelector(row('c-firefox'));
  assert.match(await page.locator('[data-testid="tab-closed"]').textContent(), /Closed 3/);
  await page.screenshot({ path: join(shots, 'connections-closed-light.png') });

  // Rules: the core's rules in order, the rule providers by name, one updated.
  await page.goto(`${origin}/rules`);
  await page.waitForSelector('[data-testid="rule-row"][data-line="4"]');
  const rules = await page
    .locator('[data-testid="rule-row"]')
    .evaluateAll((rows) => rows.map((r) => [r.dataset.line, r.querySelector('[data-testid="rule-payload"]').textContent]));
  assert.deepEqual(rules, [
    ['1', 'example.org'],
    ['2', 'ads'],
    ['3', 'cn'],
    ['4', '-'],
  ]);
  assert.equal(await page.locator('[data-line="2"] [data-testid="rule-proxy"]').getAttribute('data-colour'), 'error');
  await page.screenshot({ path: join(shots, 'rules-light.png') });
  await page.click('[data-testid="rule-provider-button"]');
  await page.waitForSelector('[data-testid="rule-provider-card"][data-name="cn"]');
  assert.deepEqual(
    await page.locator('[data-testid="rule-provider-card"]').evaluateAll((cards) => cards.map((c) => c.dataset.name)),
    ['ads', 'cn'],
  );
  const cn = page.locator('[data-testid="rule-provider-card"][data-name="cn"]');
  assert.equal(await cn.locator('[data-testid="rule-provider-count"]').textContent(), '120');
  // The core's time of the provider: when it loaded it.
  assert.match(await cn.locator('[data-testid="rule-provider-updated"]').textContent(), /(seconds?|minutes?) ago/);
  await page.screenshot({ path: join(shots, 'rules-providers-light.png') });
  await cn.locator('[data-testid="rule-provider-update"]').click();
  await page.getByText('cn updated successfully').waitFor();
  assert.deepEqual(calls('plugin:mihomo|update_rule_provider')[0].args, { providerName: 'cn' });
  assert.ok((await coreRequests()).some((r) => r.method === 'PUT' && r.path === '/providers/rules/cn'));
  await page.waitForFunction(
    () =>
      document.querySelector('[data-testid="rule-provider-card"][data-name="cn"] [data-testid="rule-provider-updated"]')
        ?.textContent === 'a few seconds ago',
  );
  await page.click('[data-testid="rule-provider-close"]');

  // Logs: the stream at INFO leaves debug out; the list follows; the level filter and the
  // search narrow it.
  await page.goto(`${origin}/logs`);
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="log-entry"][data-type="error"]').length >= 2);
  assert.equal(await page.locator('[data-testid="log-entry"][data-type="debug"]').count(), 0);
  assert.ok(calls('plugin:mihomo|ws_logs').every((c) => c.args.level === 'INFO'));
  const grows = await page.locator('[data-testid="log-entry"]').count();
  await page.waitForFunction((n) => document.querySelectorAll('[data-testid="log-entry"]').length > n, grows);
  await page.screenshot({ path: join(shots, 'logs-light.png') });
  await page.click('[data-testid="logs-level"]');
  await page.click('[data-testid="logs-level-warn"]');
  await page.waitForFunction(() =>
    [...document.querySelectorAll('[data-testid="log-entry"]')].every((e) => e.dataset.type === 'warning'),
  );
  await page.fill('input[placeholder="Filter conditions"]', 'warning line');
  await page.waitForSelector('[data-testid="log-mark"]');
  await page.screenshot({ path: join(shots, 'logs-filtered-light.png') });
  await page.fill('input[placeholder="Filter conditions"]', '');
  await page.click('[data-testid="logs-level"]');
  await page.click('[data-testid="logs-level-all"]');

  // Pause closes the stream and keeps what is shown.
  await page.click('[data-testid="logs-pause"]');
  await waitUntil(() => calls('plugin:mihomo|ws_disconnect').length >= 1, 'the paused log stream was closed');
  const paused = await page.locator('[data-testid="log-entry"]').count();
  assert.ok(paused > 0);
  await page.click('[data-testid="logs-pause"]');

  // Once the entries overflow the list, it keeps its newest entry in view.
  const scroller = '[data-testid="logs-list"] > div';
  await page.waitForFunction((sel) => {
    const el = document.querySelector(sel);
    return el && el.scrollHeight > el.clientHeight * 2;
  }, scroller);
  await page.waitForFunction((sel) => {
    const el = document.querySelector(sel);
    return el.scrollHeight - el.scrollTop - el.clientHeight < 80;
  }, scroller);

  // The three pages in the dark theme, for a look.
  await pageInvoke(page, 'patch_pelmar_config', { payload: { theme_mode: 'dark' } });
  await pageEmit(page, 'pelmar://refresh-pelmar-config');
  await page.waitForSelector('[data-theme-mode="dark"]');
  await page.screenshot({ path: join(shots, 'logs-dark.png') });
  await page.click('[data-testid="nav-menu"] [data-path="/rules"]');
  await page.waitForSelector('[data-testid="rule-row"][data-line="4"]');
  await page.screenshot({ path: join(shots, 'rules-dark.png') });
  await core('POST', '/__connections', liveConnections);
  await page.click('[data-testid="nav-menu"] [data-path="/connections"]');
  await page.waitForSelector(row('c-firefox'));
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="notices"] .MuiAlert-root').length === 0, undefined, {
    timeout: 15000,
  });
  await page.screenshot({ path: join(shots, 'connections-dark.png') });

  // A list long enough for the bridge to send in parts reaches the table whole, to its end.
  const many = Array.from({ length: 1000 }, (_, i) =>
    connection(`c-many-${i}`, `h${i}.example.org`, 'curl', '10.9.0.1', ['HK', 'Proxy']),
  );
  await core('POST', '/__connections', { connections: many, rates: {} });
  await page.waitForFunction(() => /Active 1000$/.test(document.querySelector('[data-testid="tab-active"]')?.textContent ?? ''));
  await page.locator('[data-testid="connection-table"]').evaluate((el) => {
    el.scrollTop = el.scrollHeight;
  });
  await page.waitForSelector(row('c-many-999'));
  assert.equal(await page.locator(cell('c-many-999', 'host')).textContent(), 'h999.example.org:443');
  assert.equal(await page.locator(cell('c-many-999', 'chains')).textContent(), 'Proxy / HK');

  return errors;
});

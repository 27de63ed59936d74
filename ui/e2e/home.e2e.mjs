// The home page against the headless application with the stand-in core as its sidecar:
// the current proxy and a node switch, live traffic, core and system information, the IP
// card against a local geolocation service, switching the mode from the card, the
// navigation labels clear of their icons, and screenshots of both themes.
//   node home.e2e.mjs <tarnwick executable> <screenshot directory> <stand-in core>
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { mkdirSync } from 'node:fs';
import { createServer as createHttpServer } from 'node:http';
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

needsStandin('it scripts the traffic stream and reads the requests the stand-in recorded');

const [exe, shots, standin] = process.argv.slice(2);
assert.ok(exe && shots && standin, 'usage: home.e2e.mjs <tarnwick executable> <screenshot directory> <stand-in core>');
mkdirSync(shots, { recursive: true });

const inst = await sidecarInstallation(exe, standin);
const { core, coreRequests } = inst;

// A geolocation service of the first layout on loopback; nothing reaches the internet.
const geo = {
  ip: '198.51.100.23',
  country_code: 'nl',
  country: 'Netherlands',
  region: 'North Holland',
  city: 'Amsterdam',
  isp: 'Example Net',
  asn: 64512,
  asn_organization: 'Example AS',
  longitude: 4.9,
  latitude: 52.37,
  timezone: 'Europe/Amsterdam',
};
let geoHits = 0;
const geoServer = createHttpServer((req, res) => {
  geoHits++;
  if (req.url !== '/geoip') {
    res.writeHead(404).end();
    return;
  }
  res.writeHead(200, { 'content-type': 'application/json' });
  res.end(JSON.stringify(geo));
});
geoServer.listen(0, '127.0.0.1');
await once(geoServer, 'listening');
const geoBase = `http://127.0.0.1:${geoServer.address().port}`;

const app = inst.start();

// Every navigation label clear of its icon, and not cut.
async function navOverlaps(page) {
  return page.$$eval('[data-testid="nav-menu"] [data-path]', (buttons) =>
    buttons.flatMap((b) => {
      const icon = b.querySelector('svg')?.closest('.nav-icon-badge') ?? b.querySelector('svg');
      const label = b.querySelector('.MuiListItemText-primary');
      if (!icon || !label) return [`${b.dataset.path}: no icon or label`];
      const range = document.createRange();
      range.selectNodeContents(label);
      const text = range.getBoundingClientRect();
      const glyph = icon.getBoundingClientRect();
      const out = [];
      if (text.left < glyph.right) out.push(`${label.textContent}: text starts at ${text.left}, icon ends at ${glyph.right}`);
      if (label.scrollWidth > label.clientWidth) out.push(`${label.textContent}: cut`);
      return out;
    }),
  );
}

const browserRun = {
  browser: { viewport: { width: 1100, height: 1500 } },
  cleanup: async () => {
    geoServer.closeAllConnections();
    geoServer.close();
  },
};
await browserTest(inst, app, 'home', browserRun, async ({ startUrl, origin, context }) => {
  await context.addInitScript((base) => {
    window.__TARNWICK_IP_SERVICES__ = { A: base, B: '', C: '', D: '', E: '', F: '' };
  }, geoBase);
  const replies = await interposeBridge(context, shownWindow);
  const { page, errors } = await firstPage(context);

  await page.goto(startUrl);
  await page.waitForSelector('[data-testid="nav-menu"] [data-path="/"]');
  await pageInvoke(page, 'patch_pelmar_config', { payload: { language: 'en', theme_mode: 'light' } });

  // A profile with one selector group of two nodes, made current: the core loads it.
  const yaml = [
    'proxies:',
    '  - { name: Tokyo, type: socks5, server: 127.0.0.1, port: 1080, udp: true }',
    '  - { name: Paris, type: socks5, server: 127.0.0.1, port: 1081 }',
    'proxy-groups:',
    '  - { name: Proxy, type: select, proxies: [Tokyo, Paris] }',
    'rules:',
    '  - MATCH,Proxy',
    '',
  ].join('\n');
  await pageInvoke(page, 'create_profile', { item: { type: 'local', name: 'Lab', desc: '' }, fileData: yaml });
  const uid = (await pageInvoke(page, 'get_profiles')).items.find((i) => i.name === 'Lab').uid;
  assert.equal((await pageInvoke(page, 'patch_profiles_config', { profiles: { current: uid } })).status, 'valid');

  // Live traffic with totals, twice a second, from the stand-in's stream.
  await core('POST', '/__stream', {
    path: '/traffic',
    frames: [
      { text: JSON.stringify({ up: 2048, down: 3 * 1048576, upTotal: 5 * 1024 ** 3, downTotal: 40 * 1048576 }) },
      { text: JSON.stringify({ up: 1024, down: 2 * 1048576, upTotal: 5 * 1024 ** 3, downTotal: 41 * 1048576 }) },
    ],
    interval_ms: 500,
    count: -1,
  });
  // The core's own figures are its resident size, its first one 0: the tile's is scripted.
  await core('POST', '/__stream', {
    path: '/memory',
    frames: ['{"inuse":0,"oslimit":0}\n', '{"inuse":1024,"oslimit":0}\n'],
    interval_ms: 500,
    after: 'hang',
  });

  await page.goto(`${origin}/`);
  await page.waitForSelector('[data-testid="home-grid"]');
  assert.deepEqual(await page.$$eval('[data-testid="home-grid"] > [data-card]', (els) => els.map((e) => e.dataset.card)), [
    'profile',
    'proxy',
    'network',
    'mode',
    'traffic',
    'test',
    'ip',
    'ruruvinfo',
    'systeminfo',
  ]);

  // The current proxy.
  const node = page.locator('[data-testid="current-node"]');
  await waitUntil(
    async () => (await node.count()) && (await node.textContent()) === 'Tokyo',
    'the card shows the group now node',
  );
  assert.equal(await page.locator('[data-testid="group-field"]').inputValue(), 'Proxy');
  await page.click('[data-testid="home-card-proxy"] [role="combobox"] >> nth=1');
  await page.click('[role="option"][data-option="Paris"]');
  await page.keyboard.press('Escape');
  await page.locator('[role="listbox"]').waitFor({ state: 'detached' });
  await waitUntil(async () => (await node.textContent()) === 'Paris', 'the node switch reached the core and came back');
  const puts = (await coreRequests()).filter((r) => r.method === 'PUT' && r.path === '/proxies/Proxy');
  assert.equal(puts.length, 1);
  assert.equal(JSON.parse(puts[0].body).name, 'Paris');

  // Live traffic: the tiles follow the stream.
  const tile = (id) => page.locator(`[data-testid="${id}"]`).textContent();
  await waitUntil(async () => /^Upload Speed(2\.00KB|1\.00KB)\/s$/.test(await tile('tile-up')), 'live upload speed');
  await waitUntil(async () => /^Download Speed(3\.00|2\.00)MB\/s$/.test(await tile('tile-down')), 'live download speed');
  assert.equal(await tile('tile-uploaded'), 'Uploaded5.00GB');
  await waitUntil(async () => /^Core Usage *1\.00KB$/.test(await tile('tile-memory')), 'memory from the stream');
  await waitUntil(
    async () => Number(await page.getAttribute('[data-testid="traffic-canvas"]', 'data-points')) >= 2,
    'the graph took over sampled points',
  );

  // Core and system information.
  const row = (id) => page.locator(`[data-testid="${id}"]`).textContent();
  await waitUntil(async () => (await row('core-version')) === 'Core Versionv1.19.12 Mihomo', 'the core version');
  assert.match(await row('core-uptime'), /^Uptime\d+:\d\d:\d\d$/);
  // The stand-in reports the loaded profile's rules: its one MATCH rule.
  assert.equal(await row('core-rules'), 'Rules Count1');
  assert.match(await row('sys-os'), /^OS InfoLinux \S/);
  // The core runs as the sidecar; run as root that counts as administrator mode.
  assert.equal(await row('sys-running'), process.getuid() === 0 ? 'Running ModeAdministrator Mode' : 'Running ModeUser Mode');
  assert.match(await row('sys-version'), /^Pelmar Versionv\d+\.\d+\.\d+/);

  // IP information from the local service.
  await page.waitForSelector('[data-testid="ip-country"]');
  assert.equal(await row('ip-country'), 'Netherlands');
  assert.equal(await row('ip-coords'), 'nl, 4.90, 52.37');
  assert.equal(await row('ip-asn'), 'ASN:AS64512');
  assert.ok(geoHits >= 1);
  // Counted from the fetch, which a loaded machine may have made well over ten seconds ago.
  const countdown = async () => Number((/^Auto refresh: (\d+)s$/.exec(await row('ip-countdown')) ?? [])[1]);
  let first;
  await waitUntil(
    async () => (first = await countdown()) > 0 && first <= 300,
    'the refresh countdown shown once the card was seen',
  );
  await waitUntil(async () => (await countdown()) < first, 'the refresh countdown runs');

  // Switching the mode from the card reaches the core.
  const activeMode = () => page.getAttribute('[data-testid="home-card-mode"] [aria-pressed="true"]', 'data-mode');
  await waitUntil(async () => (await activeMode()) === 'rule', 'the mode card shows the core mode');
  await page.click('[data-testid="home-card-mode"] [data-mode="global"]');
  await waitUntil(
    async () =>
      (await coreRequests()).some((r) => r.method === 'PATCH' && r.path === '/configs' && JSON.parse(r.body).mode === 'global'),
    'the core was asked to change the mode',
  );
  assert.equal((await pageInvoke(page, 'plugin:mihomo|get_base_config')).mode, 'global');
  assert.equal(await pageInvoke(page, 'get_ruruv_mode'), 'global');
  await waitUntil(async () => (await activeMode()) === 'global', 'the card shows the new mode');
  await page.getByText('Global Mode').waitFor();

  // Navigation labels against their icons, in both icon styles.
  assert.deepEqual(await navOverlaps(page), []);
  await pageInvoke(page, 'patch_pelmar_config', { payload: { menu_icon: 'colorful' } });
  await pageEmit(page, 'pelmar://refresh-pelmar-config');
  await page.waitForSelector('[data-testid="nav-menu"] [data-path="/connections"] .nav-icon-badge');
  assert.deepEqual(await navOverlaps(page), []);

  // The collapsed column shows its entries as icon-only squares.
  await pageInvoke(page, 'patch_pelmar_config', { payload: { collapse_navbar: true } });
  await pageEmit(page, 'pelmar://refresh-pelmar-config');
  await page.waitForSelector('.layout--nav-collapsed');
  // A collapsed entry takes its hint from a module loaded on the first collapse and is drawn
  // again once it is there; a loaded run once found every entry unlaid (0x0, no style) just
  // after the class changed, so they are measured once laid out.
  const collapsedEntries = () =>
    page.$$eval('[data-testid="nav-menu"] [data-path]', (buttons) =>
      buttons.map((b) => {
        const box = b.getBoundingClientRect();
        return `${box.width}x${box.height} ${getComputedStyle(b.querySelector('.nav-label')).display}`;
      }),
    );
  let collapsed = [];
  await waitUntil(async () => !(collapsed = await collapsedEntries()).includes('0x0 '), 'the collapsed entries laid out');
  assert.deepEqual(new Set(collapsed), new Set(['52x52 none']));
  await pageInvoke(page, 'patch_pelmar_config', { payload: { collapse_navbar: false } });
  await pageEmit(page, 'pelmar://refresh-pelmar-config');
  await page.waitForSelector('.layout--nav-collapsed', { state: 'detached' });

  await page.mouse.move(0, 0);
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="notices"] .MuiAlert-root').length === 0);
  await page.screenshot({ path: join(shots, 'home-light.png') });
  await pageInvoke(page, 'patch_pelmar_config', { payload: { theme_mode: 'dark' } });
  await pageEmit(page, 'pelmar://refresh-pelmar-config');
  await page.waitForSelector('[data-theme-mode="dark"]');
  await page.screenshot({ path: join(shots, 'home-dark.png') });

  // Hiding a card through the settings dialog is stored by the backend.
  await page.click('[data-testid="home-settings"]');
  await page.click('[data-testid="home-settings-list"] [data-card="systeminfo"]');
  const cardsSaved = replies.next('patch_pelmar_config', (a) => a.payload?.home_cards !== undefined);
  await page.click('[data-testid="home-settings-save"]');
  await cardsSaved;
  await page.locator('[data-testid="home-settings-list"]').waitFor({ state: 'detached' });
  await page.locator('[data-testid="home-grid"] > [data-card="systeminfo"]').waitFor({ state: 'detached' });
  const stored = (await pageInvoke(page, 'get_pelmar_config')).home_cards;
  assert.equal(stored.systeminfo, false);
  assert.equal(stored.traffic, true);

  return errors;
});

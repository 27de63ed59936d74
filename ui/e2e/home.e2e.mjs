// The home page against the headless application with the stand-in core as its sidecar:
// the current proxy and a node switch, live traffic, core and system information, the IP
// card against a local geolocation service, switching the mode from the card, the
// navigation labels clear of their icons, and screenshots of both themes.
//   node home.e2e.mjs <tarnwick executable> <screenshot directory> <stand-in core>
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { chmodSync, copyFileSync, linkSync, mkdirSync, readdirSync, readlinkSync, writeFileSync } from 'node:fs';
import { createServer as createHttpServer, request } from 'node:http';
import { createServer } from 'node:net';
import { join } from 'node:path';

import { launchChromium, pageEmit, pageInvoke, startApp, workDir } from './harness.mjs';

const [exe, shots, standin] = process.argv.slice(2);
assert.ok(exe && shots && standin, 'usage: home.e2e.mjs <tarnwick executable> <screenshot directory> <stand-in core>');
mkdirSync(shots, { recursive: true });

const work = workDir();
const home = join(work.dir, 'data', 'org.tarnwick.desktop.tarnwickproxymanager');
mkdirSync(home, { recursive: true });
const install = join(work.dir, 'install');
mkdirSync(install);
const place = (from, to) => {
  try {
    linkSync(from, to);
  } catch {
    copyFileSync(from, to);
    chmodSync(to, 0o755);
  }
};
place(exe, join(install, 'tarnwick'));
place(standin, join(install, 'pelmar-mihomo'));
const runDir = join(work.dir, 'run');
mkdirSync(runDir, { mode: 0o700 });

async function freePort() {
  const probe = createServer();
  probe.listen(0, '127.0.0.1');
  await once(probe, 'listening');
  const { port } = probe.address();
  probe.close();
  await once(probe, 'close');
  return port;
}
writeFileSync(join(home, 'config.yaml'), `mixed-port: ${await freePort()}\n`);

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

function installed() {
  const pids = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (readlinkSync(`/proc/${name}/exe`).startsWith(install)) pids.push(Number(name));
    } catch {
      // Ended meanwhile, or not ours to read.
    }
  }
  return pids;
}

// One call on the running core's controller socket (the one that keeps a record).
async function core(method, path, body) {
  const dir = join(runDir, 'tarnwick');
  for (const name of readdirSync(dir)) {
    const answer = await new Promise((resolve) => {
      const req = request(
        { socketPath: join(dir, name), path, method, headers: { 'content-type': 'application/json' } },
        (res) => {
          let text = '';
          res.on('data', (c) => (text += c));
          res.on('end', () => resolve(res.statusCode < 300 ? text : null));
        },
      );
      req.on('error', () => resolve(null));
      req.end(body === undefined ? undefined : JSON.stringify(body));
    });
    if (answer !== null && (method !== 'GET' || answer.startsWith('['))) return answer;
  }
  assert.fail(`no core controller socket answered ${method} ${path}`);
}
const coreRequests = async () => JSON.parse(await core('GET', '/__requests'));

async function waitUntil(check, what, tries = 150) {
  for (let i = 0; i < tries; i++) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`timed out: ${what}`);
}

const app = startApp(join(install, 'tarnwick'), work.dir, { XDG_RUNTIME_DIR: runDir });
let context;
const fakes = {
  'plugin:window|is_visible': () => true,
  'plugin:window|is_minimized': () => false,
};

// Every navigation label clear of its icon, and not cut.
async function navOverlaps(page) {
  return page.$$eval('[data-testid="nav-menu"] [data-path]', (buttons) =>
    buttons.flatMap((b) => {
      const icon = b.querySelector('svg')?.closest('.MuiBox-root') ?? b.querySelector('svg');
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

try {
  const startUrl = await app.started;
  await waitUntil(() => installed().length === 2, 'the start-up sequence started the core beside the application', 300);
  const origin = new URL(startUrl).origin;
  context = await launchChromium(join(work.dir, 'profile'), { colorScheme: 'light', viewport: { width: 1100, height: 1500 } });
  await context.addInitScript((base) => {
    window.__TARNWICK_IP_SERVICES__ = { A: base, B: '', C: '', D: '', E: '', F: '' };
  }, geoBase);
  await context.routeWebSocket(/\/ipc\?/, (ws) => {
    const server = ws.connectToServer();
    ws.onMessage((message) => {
      const f = JSON.parse(message);
      if (f.t === 'invoke' && Object.hasOwn(fakes, f.cmd)) {
        ws.send(JSON.stringify({ t: 'reply', id: f.id, ok: true, value: fakes[f.cmd](f.args) }));
        return;
      }
      server.send(message);
    });
    server.onMessage((m) => ws.send(m));
  });
  const page = context.pages()[0] ?? (await context.newPage());
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));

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

  await page.goto(`${origin}/`);
  await page.waitForSelector('[data-testid="home-grid"]');
  assert.deepEqual(await page.$$eval('[data-testid="home-grid"] > [data-card]', (els) => els.map((e) => e.dataset.card)), [
    'profile',
    'proxy',
    'network',
    'mode',
    'traffic',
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
  await waitUntil(async () => (await row('core-version')) === 'Core Versionstandin-1.0 Mihomo', 'the core version');
  assert.match(await row('core-uptime'), /^Uptime\d+:\d\d:\d\d$/);
  assert.equal(await row('core-rules'), 'Rules Count0');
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
  await waitUntil(
    async () => /^Auto refresh: (300|29\d)s$/.test(await row('ip-countdown')),
    'the refresh countdown runs once the card was seen',
  );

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
  await page.waitForSelector('[data-testid="nav-menu"] [data-path="/connections"] .MuiBox-root');
  assert.deepEqual(await navOverlaps(page), []);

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
  await page.click('[data-testid="home-settings-save"]');
  await page.locator('[data-testid="home-settings-list"]').waitFor({ state: 'detached' });
  await page.locator('[data-testid="home-grid"] > [data-card="systeminfo"]').waitFor({ state: 'detached' });
  const stored = (await pageInvoke(page, 'get_pelmar_config')).home_cards;
  assert.equal(stored.systeminfo, false);
  assert.equal(stored.traffic, true);

  assert.deepEqual(errors, []);
  await context.close();
  context = null;
  assert.equal(await app.stop(), 0, 'application exits cleanly on SIGTERM');
  assert.deepEqual(installed(), [], 'no core outlives the application');
  console.log('e2e home: ok');
} catch (e) {
  console.log(`application output:\n${app.output()}`);
  throw e;
} finally {
  if (context) await context.close().catch(() => {});
  await app.stop();
  for (const pid of installed()) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // Already gone.
    }
  }
  geoServer.closeAllConnections();
  geoServer.close();
  work.remove();
}

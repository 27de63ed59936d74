// The test page, the home page's website tests and the account page against the headless
// application with the stand-in core: the media-unlock checks through the core's mixed port
// (relayed to a proxy that refuses them, so nothing leaves the machine), stored results
// across a reload; the website tests card's default list, create, test, reorder and delete
// against a local web server; the trial start-up and the account page against the stand-in
// trial service; screenshots.
//   node unlock.e2e.mjs <tarnwick executable> <screenshot directory> <stand-in core>
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { generateKeyPairSync } from 'node:crypto';
import { appendFileSync, mkdirSync } from 'node:fs';
import { createServer, request as httpRequest } from 'node:http';
import { join } from 'node:path';

import { startTrialService } from '../../tests/standins/trial_service/trial-service.mjs';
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
import { startSubscriptionServer } from './subscription-server.mjs';

needsStandin("it relays the mixed port through the stand-in's relay");

const [exe, shots, standin] = process.argv.slice(2);
assert.ok(exe && shots && standin, 'usage: unlock.e2e.mjs <tarnwick executable> <screenshot directory> <stand-in core>');
mkdirSync(shots, { recursive: true });

const inst = await sidecarInstallation(exe, standin);
const { home } = inst;

// The core's mixed port relays to this proxy. It refuses every tunnel, so the media-unlock
// checks go the way they go in use and fail at once, and it passes plain requests for
// loopback addresses only (the trial subscription): nothing leaves the machine.
const tunnels = [];
const proxy = createServer((req, res) => {
  const target = new URL(req.url);
  if (target.hostname !== '127.0.0.1') {
    res.writeHead(403).end();
    return;
  }
  const out = httpRequest(target, { method: req.method, headers: req.headers }, (answer) => {
    res.writeHead(answer.statusCode, answer.headers);
    answer.pipe(res);
  });
  out.on('error', () => res.writeHead(502).end());
  req.pipe(out);
});
proxy.on('connect', (req, socket) => {
  tunnels.push(req.url);
  socket.on('error', () => {});
  socket.end('HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n');
});
proxy.listen(0, '127.0.0.1');
await once(proxy, 'listening');
appendFileSync(join(home, 'config.yaml'), `x-standin-mixed-relay: ${proxy.address().port}\n`);
let siteHits = 0;
const site = createServer((req, res) => {
  siteHits++;
  res.writeHead(204).end();
});
site.listen(0, '127.0.0.1');
await once(site, 'listening');
const siteUrl = `http://127.0.0.1:${site.address().port}/generate_204`;

// The trial service with a key pair of this run; the page is told of both before it starts.
const GiB = 1024 ** 3;
const subs = await startSubscriptionServer({ '/trial': { name: 'Trial', upload: 0, download: 0, total: 10 * GiB, expire: 0 } });
const keys = generateKeyPairSync('ed25519');
const publicHex = keys.publicKey.export({ format: 'der', type: 'spki' }).subarray(-32).toString('hex');
const svc = await startTrialService({
  privateKey: keys.privateKey,
  subscriptionUrl: subs.url('/trial'),
  site: 'https://maker.example',
});

const app = inst.start();
const cards = (page) => page.$$eval('[data-testid="unlock-card"]', (els) => els.map((e) => [e.dataset.name, e.dataset.status]));
const testItems = (page) => page.$$eval('[data-testid="test-item-name"]', (els) => els.map((e) => e.textContent));

const browserRun = {
  browser: { viewport: { width: 1100, height: 800 } },
  cleanup: async () => {
    site.closeAllConnections();
    site.close();
    proxy.close();
    svc.close();
    await subs.close();
  },
};
await browserTest(inst, app, 'unlock', browserRun, async ({ startUrl, origin, context }) => {
  await context.addInitScript(
    (trial) => {
      window.__TARNWICK_TRIAL_SERVICE__ = trial;
    },
    { endpoints: [svc.url], keys: { k1: publicHex }, site: 'https://maker.example' },
  );
  await interposeBridge(context, shownWindow);
  const { page, errors } = await firstPage(context);
  await page.goto(startUrl);
  await page.waitForSelector('[data-testid="nav-menu"] [data-path="/"]');
  await pageInvoke(page, 'patch_pelmar_config', { payload: { language: 'en', theme_mode: 'light' } });

  // The home page on a machine without profiles: the trial start-up registers, checks the
  // signed configuration and imports the trial subscription.
  await waitUntil(
    async () => (await pageInvoke(page, 'get_profiles')).items?.some((i) => i.url === subs.url('/trial')),
    'the trial subscription imported',
    300,
  );
  assert.deepEqual(
    svc.requests.slice(0, 2).map((r) => `${r.method} ${r.path}`),
    ['POST /v1/device/register', 'GET /v1/config?client=ruruv'],
  );
  assert.match(svc.requests[0].body.device_id, /^[0-9a-f]{32}$/);
  assert.equal(svc.requests[0].body.platform, 'linux');

  // The test page lists the backend's services as pending, sorted by name.
  await page.goto(`${origin}/unlock`);
  await page.waitForSelector('[data-testid="unlock-card"]');
  const before = await cards(page);
  const names = before.map(([n]) => n);
  assert.ok(names.length >= 10, `services listed: ${names}`);
  assert.deepEqual(
    names,
    [...names].sort((a, b) => a.localeCompare(b)),
  );
  assert.ok(before.every(([, s]) => s === 'Pending'));

  // Test All: every service gets a result and the complete list is stored.
  await page.click('[data-testid="unlock-test-all"]');
  await page.waitForFunction(() => !document.querySelector('[data-testid="unlock-test-all"]')?.disabled, undefined, {
    timeout: 90000,
  });
  const after = await cards(page);
  assert.deepEqual(
    after.map(([n]) => n),
    names,
  );
  assert.ok(
    after.every(([, s]) => s !== 'Pending'),
    `results: ${JSON.stringify(after)}`,
  );
  const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('tarnwick_unlock_results')));
  assert.equal(stored.length, names.length);

  // One service again: its own button; the stored results come back after a reload.
  const first = page.locator('[data-testid="unlock-card"]').first();
  await first.locator('[data-testid="unlock-test"]').click();
  await page.waitForFunction(() => !document.querySelector('[data-testid="unlock-card"] [data-testid="unlock-test"]')?.disabled);
  await page.reload();
  await page.waitForSelector('[data-testid="unlock-card"]');
  assert.deepEqual(await cards(page), after);
  await page.screenshot({ path: join(shots, 'unlock-light.png') });

  // The home page's website tests: the default list is written to the settings.
  await page.goto(`${origin}/`);
  await page.waitForSelector('[data-testid="home-card-test"] [data-testid="test-item"]');
  await waitUntil(async () => (await pageInvoke(page, 'get_pelmar_config')).test_list?.length === 4, 'the default list stored');
  assert.deepEqual(await testItems(page), ['Apple', 'GitHub', 'Google', 'Youtube']);
  // Those are sites on the internet: the rest runs on a list of local ones only.
  await pageInvoke(page, 'patch_pelmar_config', {
    payload: { test_list: [{ uid: 'site-a', name: 'Site A', icon: '', url: siteUrl }] },
  });
  await pageEmit(page, 'pelmar://refresh-pelmar-config');
  await waitUntil(async () => JSON.stringify(await testItems(page)) === '["Site A"]', 'the local list shows');

  // Create an item for the local site, test it alone and with Test All.
  await page.click('[data-testid="test-create"]');
  await page.fill('[data-testid="test-dialog-name"]', 'Local');
  await page.fill('[data-testid="test-dialog-url"]', siteUrl);
  await page.click('[role="dialog"] button:has-text("Save")');
  await page.locator('[role="dialog"]').waitFor({ state: 'detached' });
  await waitUntil(async () => (await testItems(page)).includes('Local'), 'the new item shows');
  const local = page.locator('[data-testid="test-item"]', { has: page.locator('text=Local') });
  await local.locator('[data-testid="test-item-delay"]').click();
  await waitUntil(
    async () => /^\d+$/.test((await local.locator('[data-testid="test-item-delay"]').textContent()) ?? ''),
    'a delay shows',
  );
  assert.ok(siteHits >= 1);
  const hits = siteHits;
  await pageEmit(page, 'pelmar://test-all');
  await waitUntil(() => siteHits >= hits + 2, 'Test All tested both items');

  // Drag the new item to the front; the stored order follows.
  const from = await local.locator('[data-testid="test-item-name"]').boundingBox();
  const to = await page.locator('[data-testid="test-item"]').first().boundingBox();
  await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
  await page.mouse.down();
  for (let i = 1; i <= 10; i++) {
    await page.mouse.move(from.x + ((to.x + 10 - from.x) * i) / 10, from.y + ((to.y + to.height / 4 - from.y) * i) / 10);
  }
  await page.mouse.up();
  await waitUntil(
    async () => (await pageInvoke(page, 'get_pelmar_config')).test_list?.[0]?.name === 'Local',
    'the new order stored',
  );
  assert.equal((await testItems(page))[0], 'Local');

  // Delete it from its menu.
  await local.click({ button: 'right' });
  await page.click('[role="menuitem"]:has-text("Delete")');
  await waitUntil(async () => (await pageInvoke(page, 'get_pelmar_config')).test_list?.length === 1, 'the item deleted');
  assert.ok(!(await testItems(page)).includes('Local'));
  await page.locator('[data-testid="home-card-test"]').screenshot({ path: join(shots, 'website-tests-light.png') });

  // The account page: the quota, a check-in, binding an e-mail address.
  await page.goto(`${origin}/account`);
  const line = (id) => page.locator(`[data-testid="${id}"]`).textContent();
  await waitUntil(async () => (await line('account-traffic')) === '流量: 0.50 / 1.00 GB', 'the quota shows');
  await page.click('[data-testid="account-checkin"]');
  await waitUntil(async () => (await line('account-checkin')) === '今日已签到(连击 1)', 'the check-in shows');
  assert.equal(await line('account-message'), '签到成功');
  assert.equal(await line('account-traffic'), '流量: 0.50 / 2.00 GB');
  await page.fill('[data-testid="account-email"]', ' me@example.test ');
  await page.fill('[data-testid="account-password"]', 'long enough');
  await page.click('[data-testid="account-bind"]');
  await waitUntil(async () => (await line('account-message')) === '绑定成功,可登录 https://maker.example/panel', 'bound');
  assert.deepEqual(svc.requests.at(-1).body, { email: 'me@example.test', password: 'long enough' });
  await page.screenshot({ path: join(shots, 'account-light.png') });

  await pageInvoke(page, 'patch_pelmar_config', { payload: { theme_mode: 'dark' } });
  await pageEmit(page, 'pelmar://refresh-pelmar-config');
  await page.goto(`${origin}/unlock`);
  await page.waitForSelector('[data-theme-mode="dark"]');
  await page.waitForSelector('[data-testid="unlock-card"]');
  await page.screenshot({ path: join(shots, 'unlock-dark.png') });

  return errors;
});

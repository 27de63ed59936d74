// Icons given as web addresses are shown from the icon cache through the page's local-file
// route: a website test's icon still shows once its server is gone, an icon that never
// loads leaves the card's own symbol and no empty image, and the layout dialog's tray icon
// button previews the copied icon from the icons folder.
//   node icons.e2e.mjs <tarnwick executable> <screenshot directory> <stand-in core>
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { mkdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';

import { browserTest, firstPage, freePort, pageInvoke, sidecarInstallation, waitUntil } from './harness.mjs';

const [exe, shots, standin] = process.argv.slice(2);
assert.ok(exe && shots && standin, 'usage: icons.e2e.mjs <tarnwick executable> <screenshot directory> <stand-in core>');
mkdirSync(shots, { recursive: true });

// A small PNG that decodes completely: the icon download checks that.
function crc32(bytes) {
  let c = ~0;
  for (const b of bytes) {
    c ^= b;
    for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
  }
  return ~c >>> 0;
}
function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}
function png(size, [r, g, b]) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 2; // truecolour
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: size }, () => [r, g, b]).flat())]);
  const raw = Buffer.concat(Array.from({ length: size }, () => row));
  return Buffer.concat([
    Buffer.from('\x89PNG\r\n\x1a\n', 'binary'),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const siteIcon = png(24, [220, 60, 40]);
// The backend's downloads; the page's own requests (until the copy is there) are the browser's.
let downloads = 0;
const iconServer = createServer((req, res) => {
  if (!/Chrome/.test(req.headers['user-agent'] ?? '')) downloads++;
  if (req.url !== '/icons/site.png') {
    res.writeHead(404).end();
    return;
  }
  res.writeHead(200, { 'content-type': 'image/png' });
  res.end(siteIcon);
});
iconServer.listen(0, '127.0.0.1');
await once(iconServer, 'listening');
const iconUrl = `http://127.0.0.1:${iconServer.address().port}/icons/site.png`;
let serverOpen = true;
const closeServer = async () => {
  if (!serverOpen) return;
  serverOpen = false;
  iconServer.closeAllConnections();
  iconServer.close();
  await once(iconServer, 'close').catch(() => {});
};
const deadUrl = `http://127.0.0.1:${await freePort()}/icons/gone.png`;

const inst = await sidecarInstallation(exe, standin);
const trayFile = join(inst.work.dir, 'tray.png');
writeFileSync(trayFile, png(20, [40, 120, 220]));
const app = inst.start();

// The image has loaded and drawn: it came from the route, whole.
const loadedWidth = (locator) => locator.evaluate((img) => (img.complete ? img.naturalWidth : 0));

await browserTest(inst, app, 'icons', { cleanup: closeServer }, async ({ startUrl, origin, context }) => {
  const { page, errors } = await firstPage(context);
  await page.goto(startUrl);
  await page.waitForSelector('[data-testid="nav-menu"] [data-path="/"]');
  await pageInvoke(page, 'patch_pelmar_config', {
    payload: {
      language: 'en',
      theme_mode: 'light',
      home_cards: { test: true },
      test_list: [
        { uid: 'cached', name: 'Cached', url: 'http://127.0.0.1:9/', icon: iconUrl },
        { uid: 'broken', name: 'Broken', url: 'http://127.0.0.1:9/', icon: deadUrl },
      ],
    },
  });
  await page.goto(`${origin}/`);
  const card = (uid) => page.locator(`[data-testid="test-item"][data-uid="${uid}"]`);
  const cached = card('cached').locator('[data-testid="test-item-icon"]');
  await waitUntil(
    async () => (await cached.getAttribute('src').catch(() => ''))?.startsWith('/local-file/'),
    'the icon is shown from the cache',
  );
  await waitUntil(async () => (await loadedWidth(cached)) === 24, 'the cached icon loaded');
  assert.equal(downloads, 1, 'the icon was downloaded once');
  // An icon that never loads: the card's own symbol, no broken image beside it.
  // The card tries its sources again whenever their list changes (the cache's answer comes
  // later), and its items are drawn anew once the reordering module has loaded (when the
  // page is idle), so the symbol can show before the last try: wait for the settled card.
  await page.waitForSelector('[data-testid="test-grid"][data-sortable]', { state: 'attached' });
  await waitUntil(
    async () =>
      (await card('broken').locator('svg.MuiSvgIcon-colorPrimary').count()) === 1 &&
      (await card('broken').locator('img').count()) === 0,
    'the fallback symbol',
  );
  assert.equal(await card('broken').locator('img').count(), 0);
  await page.screenshot({ path: join(shots, 'icons-home.png') });

  // Offline: the icon's address no longer answers, and the cached copy is shown.
  await closeServer();
  await page.reload();
  await waitUntil(
    async () => (await cached.getAttribute('src').catch(() => ''))?.startsWith('/local-file/'),
    'the icon is shown from the cache offline',
  );
  await waitUntil(async () => (await loadedWidth(cached)) === 24, 'the cached icon loaded offline');
  const src = await cached.getAttribute('src');
  assert.match(decodeURIComponent(src), /\/icons\/cache\/cached-site\.png$/);

  // The tray icon button previews the copy in the icons folder; a flag without a file
  // shows the button's text alone.
  const stamp = '1700000000000';
  const copied = await pageInvoke(page, 'copy_icon_file', {
    path: trayFile,
    iconInfo: { name: 'common', previous_t: '', current_t: stamp },
  });
  assert.match(copied, new RegExp(`/icons/common-${stamp}\\.png$`));
  await page.evaluate((s) => localStorage.setItem('icon_common_update_time', s), stamp);
  await pageInvoke(page, 'patch_pelmar_config', { payload: { common_tray_icon: true, zuzudodu_tray_icon: true } });
  await page.goto(`${origin}/settings`);
  await page.getByText('Layout Setting', { exact: true }).first().click();
  await page.waitForSelector('[data-settings-dialog="layout-viewer"]');
  const preview = page.locator('[data-testid="tray-icon-preview-common"]');
  await waitUntil(
    async () => (await preview.count()) === 1 && (await loadedWidth(preview)) === 20,
    'the tray icon preview loaded',
  );
  assert.match(decodeURIComponent(await preview.getAttribute('src')), new RegExp(`/icons/common-${stamp}\\.png$`));
  await waitUntil(
    async () => (await page.locator('[data-testid="tray-icon-zuzudodu"] img').count()) === 0,
    'no image for a missing preview',
  );
  assert.equal(await page.locator('[data-testid="tray-icon-zuzudodu"]').textContent(), 'Clear');
  await page.locator('[data-testid="tray-icon-common"]').scrollIntoViewIfNeeded();
  await page.screenshot({ path: join(shots, 'icons-tray-previews.png') });

  // The route serves nothing outside the icon folders, however the path is spelled.
  for (const path of [
    '/local-file/etc/passwd',
    `/local-file${inst.home}/pelmar.yaml`,
    `/local-file${inst.home}/icons/%2e%2e/pelmar.yaml`,
  ]) {
    const status = await page.evaluate((p) => fetch(p).then((r) => r.status), path);
    assert.ok(status === 404 || status === 403, `${path}: ${status}`);
  }
  return errors;
});

// The settings page's application section against the headless application: language and
// theme (the frame follows), a recorded hotkey, a local backup created, listed and restored
// (the profile comes back after the restart), WebDAV settings against a private apache, and
// the update dialog against a local release server (download progress, then cancel);
// screenshots in both themes.
//   node app-settings.e2e.mjs <tarnwick executable> <screenshot directory> <stand-in core>
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer as createHttpServer } from 'node:http';
import { join } from 'node:path';

import { startDav } from './dav-server.mjs';
import { browserTest, firstPage, interposeBridge, pageInvoke, shownWindow, sidecarInstallation, waitUntil } from './harness.mjs';

const [exe, shots, standin] = process.argv.slice(2);
assert.ok(exe && shots && standin, 'usage: app-settings.e2e.mjs <tarnwick executable> <screenshot directory> <stand-in core>');
mkdirSync(shots, { recursive: true });

// The release server: a manifest offering 2.6.1, and a package that trickles in slowly so
// the download can be watched and cancelled.
const PACKAGE_SIZE = 64 * 1024 * 1024;
const release = { packageRequests: 0, packageAborted: false, sent: 0 };
const releaseServer = createHttpServer((req, res) => {
  const base = `http://127.0.0.1:${releaseServer.address().port}`;
  if (req.url === '/update.json') {
    res.setHeader('Content-Type', 'application/json');
    res.end(
      JSON.stringify({
        version: '2.6.1',
        notes: '## Fixes\n> [!NOTE]\n> Read me first',
        pub_date: '2026-12-01T00:00:00Z',
        platforms: { 'linux-x86_64': { url: `${base}/pkg.tar.gz`, signature: 'dW50cnVzdGVk' } },
      }),
    );
    return;
  }
  if (req.url === '/pkg.tar.gz') {
    release.packageRequests++;
    res.writeHead(200, { 'Content-Type': 'application/gzip', 'Content-Length': String(PACKAGE_SIZE) });
    const chunk = Buffer.alloc(256 * 1024, 1);
    const timer = setInterval(() => {
      if (release.sent + chunk.length > PACKAGE_SIZE) return;
      release.sent += chunk.length;
      res.write(chunk);
    }, 100);
    res.on('close', () => {
      clearInterval(timer);
      if (!res.writableFinished) release.packageAborted = true;
    });
    return;
  }
  res.statusCode = 404;
  res.end();
});
releaseServer.listen(0, '127.0.0.1');
await once(releaseServer, 'listening');

const DAV_USER = 'alice';
const DAV_PASSWORD = 's3cret: pw%';
const dav = await startDav(DAV_USER, DAV_PASSWORD);

const inst = await sidecarInstallation(exe, standin);
const { work, home } = inst;
writeFileSync(join(home, 'pelmar.yaml'), 'language: en\ntheme_mode: light\nauto_check_update: false\n');

const app = inst.start({ TARNWICK_UPDATER_ENDPOINT: `http://127.0.0.1:${releaseServer.address().port}/update.json` });
const invoked = [];

const waitNotice = (page, text) =>
  page.waitForFunction(
    (t) => [...document.querySelectorAll('[data-testid="notices"] .MuiAlert-root')].some((e) => e.textContent?.includes(t)),
    text,
  );
const closeNotices = async (page) => {
  for (const close of await page.locator('[data-testid="notices"] [aria-label="close"]').all())
    await close.click().catch(() => {});
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="notices"] .MuiAlert-root').length === 0);
};
const dialog = (page, title) =>
  page.locator('.MuiDialog-root').filter({ has: page.locator('.MuiDialogTitle-root', { hasText: title }) });
const row = (page, label) => page.locator('[data-setting-target]').filter({ hasText: label }).first();

const browserRun = {
  browser: { viewport: { width: 1200, height: 800 } },
  cleanup: async () => {
    releaseServer.closeAllConnections();
    releaseServer.close();
    await dav.close();
  },
};
await browserTest(inst, app, 'app settings', browserRun, async ({ startUrl, origin, context }) => {
  const replies = await interposeBridge(context, shownWindow, (f) => invoked.push({ cmd: f.cmd, args: f.args }));
  // The screen follows a choice at once; the stored settings only once its save is answered.
  const saved = (key, value) => replies.next('patch_pelmar_config', (a) => a.payload?.[key] === value);
  const { page, errors } = await firstPage(context);
  await page.goto(startUrl);
  await page.waitForSelector('[data-testid="nav-menu"] [data-path="/"]');
  await page.goto(`${origin}/settings`);
  await page.getByText('Pelmar Basic Setting').waitFor();
  await page.getByText('Pelmar Advanced Setting').waitFor();

  // Language: the stored value changes and the texts follow; back to English.
  const language = page.locator('[data-testid="language-select"] [role="combobox"]');
  await language.click();
  const zhSaved = saved('language', 'zh');
  await page.getByRole('option', { name: '简体中文' }).click();
  await page.getByText('Pelmar 基础设置').waitFor();
  await zhSaved;
  assert.equal((await pageInvoke(page, 'get_pelmar_config')).language, 'zh');
  await language.click();
  await page.getByRole('option', { name: 'English' }).click();
  await page.getByText('Pelmar Basic Setting').waitFor();

  // Theme: the frame turns dark and back.
  const darkSaved = saved('theme_mode', 'dark');
  await row(page, 'Theme Mode').getByRole('button', { name: 'Dark' }).click();
  await page.waitForSelector('[data-theme-mode="dark"]');
  await darkSaved;
  assert.equal((await pageInvoke(page, 'get_pelmar_config')).theme_mode, 'dark');
  await page.screenshot({ path: join(shots, 'app-settings-dark.png'), fullPage: true });
  await row(page, 'Theme Mode').getByRole('button', { name: 'Light' }).click();
  await page.waitForSelector('[data-theme-mode="light"]');
  await page.screenshot({ path: join(shots, 'app-settings-light.png'), fullPage: true });

  // A hotkey recorded in the capture field: keys in the order pressed, stored on Save.
  await row(page, 'Hotkey Setting').click();
  const hotkeys = dialog(page, 'Hotkey Setting');
  const field = hotkeys.getByRole('textbox', { name: 'Enable/Disable Tun Mode' });
  await field.focus();
  await page.keyboard.down('Control');
  await page.keyboard.down('Shift');
  await page.keyboard.down('KeyK');
  await page.keyboard.up('KeyK');
  await page.keyboard.up('Shift');
  await page.keyboard.up('Control');
  assert.equal((await field.textContent()).replace(/\s/g, ''), 'CTRL+SHIFT+K');
  await page.screenshot({ path: join(shots, 'app-settings-hotkeys.png') });
  const hotkeysSaved = replies.next('patch_pelmar_config', (a) => a.payload?.hotkeys !== undefined);
  await hotkeys.getByRole('button', { name: 'Save' }).click();
  await hotkeys.waitFor({ state: 'detached' });
  await hotkeysSaved;
  assert.ok((await pageInvoke(page, 'get_pelmar_config')).hotkeys.includes('toggle_tun_mode,CTRL+SHIFT+K'));

  // A local backup holding one profile; the profile is deleted, then restored.
  await pageInvoke(page, 'create_profile', { item: { type: 'local', name: 'Kept' }, fileData: 'proxies: []\n' });
  const kept = (await pageInvoke(page, 'get_profiles')).items.find((i) => i.name === 'Kept');
  assert.ok(kept, 'the profile exists before the backup');
  await row(page, 'Backup Setting').click();
  const backup = dialog(page, 'Backup Setting');
  await backup.locator('[data-setting-target="settings.modals.backup.actions.backup"]').click();
  await waitNotice(page, 'Local backup created successfully');
  await page.screenshot({ path: join(shots, 'app-settings-backup.png') });
  await backup.locator('[data-setting-target="settings.modals.backup.actions.viewHistory"]').click();
  const history = dialog(page, 'Backup history');
  await history.locator('[data-testid="history-row"]').first().waitFor();
  assert.equal(await history.locator('[data-testid="history-row"]').count(), 1);
  const listed = await history.locator('[data-testid="history-row"]').first().textContent();
  assert.match(listed, /^linux-backup-\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}\.zip/);
  assert.match(listed, /linux · \d{4}-\d{2}-\d{2} \d{2}:\d{2}/);
  assert.match(await history.getByTestId('history-summary').textContent(), /^1 backups • latest /);
  await page.screenshot({ path: join(shots, 'app-settings-history.png') });
  await history.getByRole('button', { name: 'Close' }).click();
  await history.waitFor({ state: 'detached' });

  // WebDAV: saved, tested with a quiet refresh, then an upload listed on the WebDAV tab.
  await backup.getByRole('button', { name: 'Configure WebDAV' }).click();
  const webdav = dialog(page, 'WebDAV settings');
  await webdav.getByLabel('WebDAV Server URL', { exact: true }).fill('ftp://127.0.0.1/');
  await webdav.getByLabel('Username', { exact: true }).fill(DAV_USER);
  await webdav.getByLabel('Password', { exact: true }).fill(DAV_PASSWORD);
  await webdav.locator('[data-setting-target="webdav-save"]').click();
  await waitNotice(page, 'Invalid WebDAV URL format');
  assert.equal(await webdav.getByLabel('WebDAV Server URL', { exact: true }).evaluate((e) => e === document.activeElement), true);
  // Plain http to another machine: the warning beside the address; loopback needs none.
  const clearText = webdav.getByText('the password goes over the network unencrypted', { exact: false });
  await webdav.getByLabel('WebDAV Server URL', { exact: true }).fill('http://dav.example.com/remote');
  await clearText.waitFor();
  await page.screenshot({ path: join(shots, 'app-settings-webdav-clear-text.png') });
  await webdav.getByLabel('WebDAV Server URL', { exact: true }).fill(`  ${dav.url('/remote')}  `);
  await clearText.waitFor({ state: 'detached' });
  await webdav.locator('[data-setting-target="webdav-save"]').click();
  await waitNotice(page, 'WebDAV configuration saved successfully');
  // A successful save closes the dialog; opened again it offers the backup.
  await webdav.waitFor({ state: 'detached' });
  await backup.getByRole('button', { name: 'Configure WebDAV' }).click();
  await webdav.locator('[data-setting-target="webdav-backup"]').waitFor();
  const stored = await pageInvoke(page, 'get_pelmar_config');
  assert.equal(stored.webdav_url, dav.url('/remote'));
  assert.equal(stored.webdav_username, DAV_USER);
  // The quiet check after the save writes its outcome when it ends.
  const cachedStatus = () => page.evaluate(() => localStorage.getItem('webdav_status_cache'));
  await waitUntil(async () => /"status":"ready"/.test((await cachedStatus()) ?? ''), 'the WebDAV status cached as ready');
  const cache = await cachedStatus();
  assert.ok(!cache.includes(DAV_PASSWORD), 'the status cache never holds the password');
  await page.screenshot({ path: join(shots, 'app-settings-webdav.png') });
  await webdav.locator('[data-setting-target="webdav-backup"]').click();
  await waitNotice(page, 'Backup created successfully');
  await history.locator('[data-testid="history-row"]').first().waitFor();
  assert.match(await history.locator('[data-testid="history-row"]').first().textContent(), /^linux-backup-.*\.zip/);
  assert.equal(readdirSync(dav.served('remote/tarnwick-backup')).length, 1);
  await history.getByRole('button', { name: 'Close' }).click();
  await history.waitFor({ state: 'detached' });
  await webdav.getByRole('button', { name: 'Close' }).click();
  await webdav.waitFor({ state: 'detached' });
  await closeNotices(page);

  // The update dialog: the check finds 2.6.1; the download shows progress and is cancelled.
  await backup.getByRole('button', { name: 'Close' }).click();
  await backup.waitFor({ state: 'detached' });
  await row(page, 'Check for Updates').click();
  const update = dialog(page, 'New Version v2.6.1');
  await update.waitFor();
  await update.getByText('A new version is available').waitFor();
  await update.getByRole('button', { name: 'Update' }).click();
  const bar = update.getByTestId('update-progress');
  await bar.waitFor();
  await page.waitForFunction(
    () => Number(document.querySelector('[data-testid="update-progress"]')?.getAttribute('aria-valuenow') ?? 0) > 0,
  );
  await page.screenshot({ path: join(shots, 'app-settings-update.png') });
  await update.getByRole('button', { name: 'Cancel' }).click();
  await update.waitFor({ state: 'detached' });
  await waitUntil(() => release.packageAborted, 'the download was cancelled at the server');
  // The navigation's badge shows the known offer and opens the same dialog again.
  await page.getByTestId('update-badge').click();
  await update.waitFor();
  await update.getByRole('button', { name: 'Cancel' }).click();
  await update.waitFor({ state: 'detached' });
  assert.ok(release.sent < PACKAGE_SIZE, 'the package never finished');
  assert.ok(invoked.some((c) => c.cmd === 'cancel_update_download'));
  await closeNotices(page);

  // The profile goes; the restore brings it back after the application restarted.
  await pageInvoke(page, 'delete_profile', { index: kept.uid });
  assert.ok(!(await pageInvoke(page, 'get_profiles')).items.some((i) => i.name === 'Kept'));
  await row(page, 'Backup Setting').click();
  await backup.locator('[data-setting-target="settings.modals.backup.actions.viewHistory"]').click();
  await history.locator('[data-testid="history-row"]').first().waitFor();
  await history.locator('[data-setting-target="backup-history-restore"]').first().click();
  const confirm = dialog(page, 'Restore Backup');
  await confirm.getByText('Confirm to restore this backup file?').waitFor();
  await confirm.getByRole('button', { name: 'Confirm' }).click();
  await waitNotice(page, 'Restore Success, App will restart in 1s');
  const urlFile = join(work.dir, 'bridge-url');
  // The new instance writes the file anew: it can be read empty between its opening and its writing.
  let restarted = '';
  await waitUntil(
    () => (restarted = readFileSync(urlFile, 'utf8').trim()) !== '' && restarted !== startUrl,
    'the application restarted',
    300,
  );
  assert.ok(invoked.some((c) => c.cmd === 'restart_app'));
  await page.goto(restarted);
  await page.waitForSelector('[data-testid="nav-menu"] [data-path="/"]');
  const after = await pageInvoke(page, 'get_profiles');
  assert.ok(
    after.items.some((i) => i.name === 'Kept'),
    `the profile came back: ${JSON.stringify(after.items.map((i) => i.name))}`,
  );

  return errors;
});

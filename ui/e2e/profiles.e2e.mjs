// The profiles page against the headless application and a local subscription server:
// import by URL, usage figures, switching, reordering by drag, a failed import, and a
// screenshot with three profiles.
//   node profiles.e2e.mjs <tarnwick executable> <screenshot directory> <stand-in core>
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

import {
  firstPage,
  interposeBridge,
  launchChromium,
  pageEmit,
  pageInvoke,
  shownWindow,
  sidecarInstallation,
  waitUntil,
} from './harness.mjs';
import { startSubscriptionServer } from './subscription-server.mjs';

const [exe, shots, standin] = process.argv.slice(2);
assert.ok(exe && shots && standin, 'usage: profiles.e2e.mjs <tarnwick executable> <screenshot directory> <stand-in core>');
mkdirSync(shots, { recursive: true });

const GiB = 1024 ** 3;
const subs = await startSubscriptionServer({
  '/alpha': { name: 'Alpha', upload: 1 * GiB, download: 2 * GiB, total: 10 * GiB, expire: 1893499200 },
  '/beta': { name: 'Beta', upload: 0, download: 512 * 1024 ** 2, total: 50 * GiB, expire: 0 },
  '/gamma': { name: 'Gamma', upload: 40 * GiB, download: 60 * GiB, total: 100 * GiB, expire: 1924992000 },
});
const inst = await sidecarInstallation(exe, standin);
const { work, home, installed, coreRequests } = inst;
const reloads = async () => (await coreRequests()).filter((r) => r.method === 'PUT' && r.path === '/configs');

const app = inst.start();
let context;
const invoked = [];

const cardNames = (page) => page.$$eval('[data-testid="profile-card"] h2', (els) => els.map((e) => e.textContent));
const noticeTexts = (page) => page.$$eval('[data-testid="notices"] *', (els) => els.map((e) => e.textContent ?? ''));

async function importUrl(page, url, expectedCards) {
  await page.fill('[data-testid="import-url"]', url);
  await page.click('[data-testid="import-button"]');
  await page.waitForFunction((n) => document.querySelectorAll('[data-testid="profile-card"]').length === n, expectedCards);
  await page.waitForFunction(() => document.querySelector('[data-testid="import-url"]')?.value === '');
}

try {
  const startUrl = await app.started;
  await waitUntil(() => installed().length === 2, 'the start-up sequence started the core beside the application', 300);
  const origin = new URL(startUrl).origin;
  context = await launchChromium(join(work.dir, 'profile'), { colorScheme: 'light', viewport: { width: 1100, height: 720 } });
  await interposeBridge(context, shownWindow, (f) => invoked.push({ cmd: f.cmd, args: f.args }));
  const { page, errors } = await firstPage(context);

  await page.goto(startUrl);
  await page.waitForSelector('[data-testid="nav-menu"] [data-path="/"]');
  await pageInvoke(page, 'patch_pelmar_config', { payload: { language: 'en', theme_mode: 'light' } });
  await page.goto(`${origin}/profile`);
  await page.waitForSelector('[data-testid="global-card-Merge"]');
  assert.equal(await page.locator('[data-testid="profile-card"]').count(), 0);

  // Import by URL: the card shows the usage figures from the server's header.
  await importUrl(page, subs.url('/alpha'), 1);
  const alpha = page.locator('[data-testid="profile-card"]').first();
  assert.equal(await alpha.locator('h2').textContent(), 'Alpha');
  assert.equal(await alpha.locator('[data-testid="profile-usage"]').textContent(), '3.00GB / 10.0GB');
  assert.equal(await alpha.locator('[data-testid="profile-bar"]').getAttribute('aria-valuenow'), '31');
  assert.equal(await alpha.locator('[data-testid="profile-expire"]').textContent(), '2030-01-01');
  assert.ok((await noticeTexts(page)).some((t) => t.includes('Profile Imported Successfully')));
  // The first profile of an empty list becomes the current one.
  await page.waitForSelector('[data-testid="profile-card"][data-selected="true"]');

  await importUrl(page, subs.url('/beta'), 2);
  await importUrl(page, subs.url('/gamma'), 3);
  assert.deepEqual(await cardNames(page), ['Alpha', 'Beta', 'Gamma']);
  const list = await pageInvoke(page, 'get_profiles');
  const uidOf = Object.fromEntries(list.items.filter((i) => i.type === 'remote').map((i) => [i.name, i.uid]));
  assert.equal(list.current, uidOf.Alpha);

  await page.waitForFunction(() => document.querySelectorAll('[data-testid="notices"] .MuiAlert-root').length === 0);
  await page.screenshot({ path: join(shots, 'profiles-three.png') });

  // The global script is edited through the same commands the editor uses: read, then
  // saved; a script that throws is kept (its check is only the syntax), and the next
  // switch records its lines.
  const scriptText = await pageInvoke(page, 'read_profile_file', { index: 'Script' });
  assert.match(scriptText, /function main/);
  const throwing = "function main(config) {\n  console.log('script saw', config.mode);\n  throw new Error('no luck');\n}\n";
  assert.deepEqual(await pageInvoke(page, 'save_profile_file', { index: 'Script', fileData: throwing }), { status: 'valid' });
  assert.equal(await pageInvoke(page, 'read_profile_file', { index: 'Script' }), throwing);
  // A merge item that is not YAML is refused and put back as it was.
  const mergeBefore = await pageInvoke(page, 'read_profile_file', { index: 'Merge' });
  const refused = await pageInvoke(page, 'save_profile_file', { index: 'Merge', fileData: 'a: [unclosed\n' });
  assert.equal(refused.status, 'invalid', JSON.stringify(refused));
  assert.equal(await pageInvoke(page, 'read_profile_file', { index: 'Merge' }), mergeBefore);

  // A click on a card asks the backend to switch; the core checks and takes the new
  // configuration, the card turns current and the runtime file holds Beta's content.
  // The page's re-reads after the switch are answered, so the card is free again within
  // the page's own overlay time, with no retries.
  const switches = () => invoked.filter((c) => c.cmd === 'patch_profiles_config').length;
  const reloadsBefore = (await reloads()).length;
  const logReads = () => invoked.filter((c) => c.cmd === 'get_runtime_logs').length;
  const logReadsBefore = logReads();
  const clicked = Date.now();
  await page.click(`[data-testid="profile-card"][data-uid="${uidOf.Beta}"] h2`);
  await waitUntil(() => switches() === 1, 'the click sent one switch');
  assert.deepEqual(invoked.find((c) => c.cmd === 'patch_profiles_config').args, { profiles: { current: uidOf.Beta } });
  // The card turns selected at the click already; the notice comes once the backend took it.
  await page.getByText('Profile Switched').waitFor();
  await waitUntil(async () => !(await page.locator('[data-testid="profile-busy"]').count()), 'the switch finished');
  // A failed read would be retried by the page (three times, seconds apart) and keep the
  // card busy meanwhile: one read means it was answered the first time.
  assert.equal(logReads() - logReadsBefore, 1, 'the script lines were read once, without retries');
  console.log(`profile switch: ${Date.now() - clicked} ms from click to free card`);
  assert.equal(await page.getAttribute('[data-testid="profile-card"][data-selected="true"]', 'data-uid'), uidOf.Beta);
  assert.equal((await pageInvoke(page, 'get_profiles')).current, uidOf.Beta);
  const runtime = readFileSync(join(home, 'tarnwick.yaml'), 'utf8');
  assert.match(runtime, /Beta-node/, runtime);
  assert.match(runtime, /MATCH,Beta/, runtime);
  assert.doesNotMatch(runtime, /Alpha-node/, runtime);
  const reloaded = await reloads();
  assert.equal(reloaded.length, reloadsBefore + 1, 'the core was told to load the new configuration once');
  assert.match(reloaded.at(-1).body, /tarnwick\.yaml/);
  assert.ok(!(await noticeTexts(page)).some((t) => /fail/i.test(t)), `no failure notice: ${await noticeTexts(page)}`);
  await page.reload();
  await page.waitForSelector(`[data-testid="profile-card"][data-uid="${uidOf.Beta}"][data-selected="true"]`);
  assert.equal((await pageInvoke(page, 'get_profiles')).current, uidOf.Beta);

  // The runtime-configuration viewer shows the generated file.
  await page.click('[data-testid="view-runtime-config"]');
  const shown = page.locator('[data-testid="runtime-config"]');
  await waitUntil(async () => /Beta-node/.test((await shown.textContent()) ?? ''), 'the viewer shows the runtime configuration');
  assert.doesNotMatch(await shown.textContent(), /Error getting runtime yaml/);
  await page.keyboard.press('Escape');
  await shown.waitFor({ state: 'detached' });

  // The Script console shows the lines of the script that ran, its exception among them:
  // a thrown error ends the run as a result that is no configuration (the thrown text
  // itself stays inside the script).
  const consoleButton = page.locator('[data-testid="global-card-Script"] [data-testid="script-console"]');
  await waitUntil(async () => (await consoleButton.getAttribute('data-failed')) === 'true', 'the script card shows the failure');
  await consoleButton.click();
  const entries = page.locator('[data-testid="script-log-entry"]');
  await entries.first().waitFor();
  const lines = await entries.allTextContents();
  assert.ok(
    lines.some((l) => l.startsWith('exception') && l.includes('Script execution failed')),
    lines.join('\n'),
  );
  assert.ok(
    lines.some((l) => l.includes('script saw')),
    lines.join('\n'),
  );
  await page.keyboard.press('Escape');
  await entries.first().waitFor({ state: 'detached' });

  // Notices left over would cover the cards the drag needs.
  for (const close of await page.locator('[data-testid="notices"] [aria-label="close"]').all()) await close.click();
  // Reorder by dragging Gamma's handle onto Alpha; the order survives a reload.
  const handle = page.locator(`[data-testid="profile-card"][data-uid="${uidOf.Gamma}"] [data-testid="drag-handle"]`);
  const target = page.locator(`[data-testid="profile-card"][data-uid="${uidOf.Alpha}"]`);
  const from = await handle.boundingBox();
  const to = await target.boundingBox();
  await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
  await page.mouse.down();
  const steps = 12;
  for (let i = 1; i <= steps; i++) {
    await page.mouse.move(from.x + ((to.x + 20 - from.x) * i) / steps, from.y + ((to.y + to.height / 2 - from.y) * i) / steps);
  }
  await page.mouse.up();
  await page.waitForFunction(
    () =>
      [...document.querySelectorAll('[data-testid="profile-card"] h2')].map((e) => e.textContent).join() === 'Gamma,Alpha,Beta',
  );
  await page.reload();
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="profile-card"]').length === 3);
  assert.deepEqual(await cardNames(page), ['Gamma', 'Alpha', 'Beta']);

  // A subscription that cannot be fetched is retried once through the core and then
  // reported with the backend's code text and detail.
  await page.fill('[data-testid="import-url"]', subs.url('/missing'));
  await page.click('[data-testid="import-button"]');
  await page.getByText('Import failed, retrying with Ruruv proxy...').waitFor();
  const failed = page.locator('[data-testid="notices"] [data-notice-code="PROFILE_IMPORT_FAILED"]');
  await failed.waitFor();
  assert.match(await failed.textContent(), /^Failed to import profile \S/);
  assert.deepEqual(
    invoked.filter((c) => c.cmd === 'import_profile' && c.args.url.endsWith('/missing')).map((c) => c.args.option),
    [{ with_proxy: true }, { with_proxy: false, self_proxy: true }],
  );
  assert.ok(subs.hits('/missing') >= 1, 'the failing subscription was asked for');
  assert.equal(await page.locator('[data-testid="profile-card"]').count(), 3);

  // The same page in the dark theme, for a look.
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="notices"] .MuiAlert-root').length === 0);
  await pageInvoke(page, 'patch_pelmar_config', { payload: { theme_mode: 'dark' } });
  await pageEmit(page, 'pelmar://refresh-pelmar-config');
  await page.waitForSelector('[data-theme-mode="dark"]');
  await page.screenshot({ path: join(shots, 'profiles-dark.png') });

  assert.deepEqual(errors, []);
  await context.close();
  context = null;
  assert.equal(await app.stop(), 0, 'application exits cleanly on SIGTERM');
  assert.deepEqual(installed(), [], 'no core outlives the application');
  console.log('e2e profiles: ok');
} catch (e) {
  console.log(`application output:\n${app.output()}`);
  throw e;
} finally {
  if (context) await context.close().catch(() => {});
  await app.stop();
  inst.killLeftovers();
  await subs.close();
  work.remove();
}

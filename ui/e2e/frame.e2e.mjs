// The interface frame against the headless application: navigation, settings through the
// command client, refresh on a backend event, a failure notice, the traffic panel, and
// screenshots of both themes.
//   node frame.e2e.mjs <tarnwick executable> <screenshot directory> <stand-in core>
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdirSync } from 'node:fs';
import { request } from 'node:http';
import { join } from 'node:path';

import { appHome, firstPage, interposeBridge, launchChromium, pageEmit, pageInvoke, startApp, workDir } from './harness.mjs';

const [exe, shots, standin] = process.argv.slice(2);
assert.ok(exe && shots && standin, 'usage: frame.e2e.mjs <tarnwick executable> <screenshot directory> <stand-in core>');
mkdirSync(shots, { recursive: true });

const work = workDir();
// The application's start-up does not create its home yet; the settings writes need it.
mkdirSync(appHome(work.dir), { recursive: true });
// The core's streams come from the stand-in core over its controller socket.
const coreSocket = join(work.dir, 'core.sock');
const core = spawn(standin, ['--unix', coreSocket], { stdio: 'ignore' });
const app = startApp(exe, work.dir, { TARNWICK_CORE_SOCKET: coreSocket });
let context;

// Answers for commands the backend does not offer in this build; everything else goes to the
// real bridge. The window queries make the window count as shown.
let pendingFailures = [];
const fakes = {
  get_pending_failures: () => pendingFailures,
  get_sidecar_failure: () => ({ revision: 0, detail: null }),
};
const invoked = [];

const navLabels = (page) => page.$$eval('[data-testid="nav-menu"] [data-path]', (els) => els.map((e) => e.textContent));
const countOf = (cmd) => invoked.filter((c) => c === cmd).length;
// Asks the page (a round trip each time) until the condition on this side holds.
async function until(page, condition, what) {
  for (let i = 0; i < 1000; i++) {
    if (condition()) return;
    await page.evaluate(() => 0);
  }
  assert.fail(`timed out waiting for ${what}`);
}

// One control call on the stand-in, once its socket answers.
async function control(path, body) {
  for (let i = 0; i < 300; i++) {
    const ok = await new Promise((resolve) => {
      const req = request(
        { socketPath: coreSocket, path, method: 'POST', headers: { 'content-type': 'application/json' } },
        (res) => {
          res.resume();
          res.on('end', () => resolve(res.statusCode === 200));
        },
      );
      req.on('error', () => resolve(false));
      req.end(JSON.stringify(body));
    });
    if (ok) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail(`the stand-in did not take ${path}`);
}

try {
  // The core's own figures are its connections' rates and its resident size: the panel's are
  // scripted.
  await control('/__stream', { path: '/traffic', frames: ['{"up":1,"down":2}\n'], interval_ms: 200, count: -1 });
  await control('/__stream', {
    path: '/memory',
    frames: ['{"inuse":0,"oslimit":0}\n', '{"inuse":1024,"oslimit":0}\n'],
    interval_ms: 200,
    after: 'hang',
  });
  const startUrl = await app.started;
  const origin = new URL(startUrl).origin;
  context = await launchChromium(join(work.dir, 'profile'), {
    colorScheme: 'light',
    viewport: { width: 940, height: 700 },
    permissions: ['clipboard-read', 'clipboard-write'],
  });
  await interposeBridge(context, fakes, (f) => invoked.push(f.cmd));
  const { page, errors } = await firstPage(context);

  await page.goto(startUrl);
  await page.waitForSelector('[data-testid="nav-menu"] [data-path="/"]');

  // What the index page as served has the browser fetch up front (the entry, the libraries
  // beside it, the home page's chunk) is embedded and served with its type; a chunk the
  // build named but the table lacks would fail only on the first visit.
  const named = await page.evaluate(async () => {
    const html = new DOMParser().parseFromString(await (await fetch('/')).text(), 'text/html');
    const els = html.querySelectorAll('script[src], link[rel="modulepreload"], link[rel="stylesheet"]');
    return [...els].map((e) => e.getAttribute('src') ?? e.getAttribute('href'));
  });
  assert.ok(
    named.some((n) => /^\/assets\/first-page-[\w-]+\.js$/.test(n)),
    `the home page is preloaded: ${named}`,
  );
  const served = await page.evaluate(
    (urls) =>
      Promise.all(
        urls.map(async (u) => {
          const r = await fetch(u);
          return [u, r.status, r.headers.get('content-type') ?? ''];
        }),
      ),
    named,
  );
  for (const [u, status, type] of served) {
    assert.equal(status, 200, u);
    assert.match(type, u.endsWith('.css') ? /^text\/css/ : /^text\/javascript/, u);
  }

  // Settings written through the backend reach the frame through the command client.
  await pageInvoke(page, 'patch_pelmar_config', { payload: { language: 'en', theme_mode: 'light' } });
  await page.reload();
  await page.waitForSelector('[data-testid="nav-menu"] [data-path="/"]');
  assert.deepEqual(await navLabels(page), [
    'Home',
    'Proxies',
    'Profiles',
    'Connections',
    'Rules',
    'Logs',
    'Test',
    'Settings',
    'Account',
  ]);
  assert.ok(countOf('get_pelmar_config') >= 1, 'the settings were read at start');

  // The index page comes with the settings' language, so that language's texts are fetched
  // at once and no other's; a choice stored in the browser still wins over it (the interface
  // may then fetch English beside it).
  const servedLanguage = await page.evaluate(async () => {
    const html = new DOMParser().parseFromString(await (await fetch('/')).text(), 'text/html');
    return html.querySelector('meta[name="tarnwick-language"]')?.getAttribute('content');
  });
  assert.equal(servedLanguage, 'en');
  // It carries the settings too, as the settings command answers them, so the interface starts
  // on them without a connection of its own; such a page is never stored.
  const carried = await page.evaluate(async () => {
    const res = await fetch('/');
    const html = new DOMParser().parseFromString(await res.text(), 'text/html');
    return {
      settings: JSON.parse(html.getElementById('tarnwick-settings')?.textContent ?? 'null'),
      cache: res.headers.get('cache-control'),
    };
  });
  assert.deepEqual(carried.settings, await pageInvoke(page, 'get_pelmar_config'));
  assert.equal(carried.cache, 'no-store');
  for (const [stored, expected, only] of [
    [null, 'en', true],
    ['de', 'de', false],
  ]) {
    await page.evaluate((value) => {
      localStorage.clear();
      if (value) localStorage.setItem('pelmar-language', value);
    }, stored);
    await page.reload();
    await page.waitForSelector('[data-testid="nav-menu"] [data-path="/"]');
    await page.waitForLoadState('networkidle');
    const texts = await page.evaluate(() =>
      performance
        .getEntriesByType('resource')
        .map((e) => new URL(e.name).pathname)
        .filter((p) => p.startsWith('/assets/texts-')),
    );
    const chosen = texts.filter((t) => t.startsWith(`/assets/texts-${expected}-`));
    assert.ok(chosen.length > 0, `with ${stored} stored: ${texts}`);
    if (only) assert.deepEqual(texts, chosen);
  }
  await page.evaluate(() => localStorage.removeItem('pelmar-language'));
  await page.reload();
  await page.waitForSelector('[data-testid="nav-menu"] [data-path="/"]');
  assert.equal(await page.getAttribute('[data-path="/"]', 'aria-current'), 'page');

  // A backend event makes the frame read the settings again and show the new order.
  await pageInvoke(page, 'patch_pelmar_config', { payload: { menu_order: ['/logs', '/nowhere', '/'] } });
  const before = countOf('get_pelmar_config');
  await pageEmit(page, 'pelmar://refresh-pelmar-config');
  await page.waitForFunction(() => document.querySelector('[data-testid="nav-menu"] [data-path]')?.textContent === 'Logs');
  assert.ok(countOf('get_pelmar_config') > before, 'the event caused a refetch');
  assert.deepEqual(await navLabels(page), [
    'Logs',
    'Home',
    'Proxies',
    'Profiles',
    'Connections',
    'Rules',
    'Test',
    'Settings',
    'Account',
  ]);

  // The core's traffic and memory streams feed the panel at the column's foot.
  await page.waitForFunction(() => document.querySelector('[data-testid="traffic-down"]')?.textContent === '2.00B/s');
  assert.equal(await page.textContent('[data-testid="traffic-up"]'), '1.00B/s');
  await page.waitForFunction(() => document.querySelector('[data-testid="traffic-memory"]')?.textContent === '1.00KB');
  assert.ok(countOf('plugin:mihomo|ws_traffic') >= 1 && countOf('plugin:mihomo|ws_memory') >= 1);
  // The traffic history is kept by the sampler worker, which answers with snapshots.
  await page.waitForFunction(() => performance.getEntriesByType('resource').some((e) => e.name.includes('traffic.worker')));
  const worker = page.workers().find((w) => w.url().includes('traffic.worker'));
  assert.ok(worker, 'the traffic sampler runs in a worker');

  // Hiding the window stops the panel's streams; showing it again opens them anew.
  const closedBefore = countOf('plugin:mihomo|ws_disconnect');
  const openedBefore = countOf('plugin:mihomo|ws_traffic');
  await pageInvoke(page, 'plugin:window|hide');
  await page.waitForFunction(() => !document.querySelector('[data-testid="traffic-graph"]'));
  await until(page, () => countOf('plugin:mihomo|ws_disconnect') >= closedBefore + 2, 'the traffic and memory streams to close');
  await pageInvoke(page, 'plugin:window|show');
  await pageInvoke(page, 'plugin:window|set_focus');
  await page.waitForSelector('[data-testid="traffic-graph"]');
  await until(page, () => countOf('plugin:mihomo|ws_traffic') > openedBefore, 'the traffic stream to open again');

  // A failed core start, reported by the backend, becomes a notice with its text.
  pendingFailures = [{ code: 'CORE_START_FAILED', detail: 'exit status 1', sequence: 1 }];
  await pageEmit(page, 'pelmar://pending-failures-changed');
  const notice = page.locator('[data-notice-code="CORE_START_FAILED"]');
  await notice.waitFor();
  assert.equal((await notice.textContent()).trim(), 'Failed to start the core: exit status 1');

  await page.screenshot({ path: join(shots, 'frame-light.png') });

  // A right click copies the part worth pasting into a report (the detail) and confirms it.
  await notice.click({ button: 'right' });
  await page.locator('[data-testid="notices"] .MuiAlert-root', { hasText: 'Copy Success' }).waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'exit status 1');

  await pageInvoke(page, 'patch_pelmar_config', { payload: { theme_mode: 'dark' } });
  await pageEmit(page, 'pelmar://refresh-pelmar-config');
  await page.waitForSelector('[data-theme-mode="dark"]');
  await page.screenshot({ path: join(shots, 'frame-dark.png') });

  // Without decorations the frame draws its own title bar; its buttons reach the window.
  await pageInvoke(page, 'plugin:window|set_decorations', { value: false });
  await page.reload();
  const maximise = page.locator('.the-titlebar [aria-label="maximize"]');
  await maximise.waitFor();
  await page.locator('.the-titlebar [data-maximized="false"]').waitFor();
  await maximise.click();
  await page.locator('.the-titlebar [data-maximized="true"]').waitFor();
  assert.equal(await pageInvoke(page, 'plugin:window|is_maximized'), true);
  await maximise.click();
  await page.locator('.the-titlebar [data-maximized="false"]').waitFor();
  assert.deepEqual(await pageInvoke(page, 'plugin:window|inner_size'), { width: 940, height: 700 });
  await page.locator('.the-titlebar [aria-label="minimize"]').click();
  // The frame waits a moment before it minimises; ask until the window says so.
  let minimized = false;
  for (let i = 0; i < 500 && !minimized; i++) minimized = await pageInvoke(page, 'plugin:window|is_minimized');
  assert.equal(minimized, true);
  await pageInvoke(page, 'plugin:window|set_focus');
  assert.equal(await pageInvoke(page, 'plugin:window|is_minimized'), false);
  await pageInvoke(page, 'plugin:window|set_decorations', { value: true });

  // A command that fails in the backend, started from the interface, shows its code's text
  // and the backend's detail.
  await page.click('[data-path="/profile"]');
  await page.fill('[data-testid="import-url"]', 'http://127.0.0.1:1/unreachable.yaml');
  await page.click('[data-testid="import-button"]');
  const importFailed = page.locator('[data-testid="notices"] [data-notice-code="PROFILE_IMPORT_FAILED"]');
  await importFailed.waitFor();
  assert.match((await importFailed.textContent()).trim(), /^Failed to import profile: .*failed to fetch remote profile/);

  // Reloading on a route opens it with its entry selected.
  await page.goto(`${origin}/settings`);
  await page.waitForSelector('[data-path="/settings"][aria-current="page"]');

  assert.deepEqual(errors, []);
  await context.close();
  context = null;
  assert.equal(await app.stop(), 0, 'application exits cleanly on SIGTERM');
  console.log('e2e frame: ok');
} finally {
  if (context) await context.close().catch(() => {});
  await app.stop();
  if (core.exitCode === null && core.signalCode === null) {
    const gone = once(core, 'exit');
    core.kill('SIGTERM');
    await gone;
  }
  work.remove();
}

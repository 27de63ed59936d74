// Starts the built application headless, drives Debian's chromium to the bridge address and
// checks both directions of the bridge, the served files and the token check.
//   node bridge.e2e.mjs <path to the tarnwick executable>
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { once } from 'node:events';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';

const exe = process.argv[2];
assert.ok(exe, 'usage: bridge.e2e.mjs <tarnwick executable>');

const work = mkdtempSync(join(tmpdir(), 'tarnwick-e2e-'));
const urlFile = join(work, 'bridge-url');
let app;
let context;

function startApp() {
  app = spawn(exe, [], {
    env: { ...process.env, TARNWICK_HEADLESS: '1', TARNWICK_BRIDGE_URL_FILE: urlFile, HOME: work },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  return new Promise((resolve, reject) => {
    let out = '';
    app.stdout.on('data', (chunk) => {
      out += chunk;
      // Log lines come first; the address line follows the URL file.
      if (/^bridge /m.test(out)) resolve(readFileSync(urlFile, 'utf8').trim());
    });
    app.once('exit', (code) => reject(new Error(`application exited early with ${code}`)));
  });
}

async function stopApp() {
  if (!app || app.exitCode !== null) return null;
  const exited = once(app, 'exit');
  app.kill('SIGTERM');
  const [code] = await exited;
  return code;
}

try {
  const startUrl = await startApp();
  const origin = new URL(startUrl).origin;
  assert.match(origin, /^http:\/\/127\.0\.0\.1:\d+$/);

  // Without the window's token nothing is served.
  assert.equal((await fetch(`${origin}/`)).status, 401);
  assert.equal((await fetch(`${origin}/assets/x.js`)).status, 401);
  assert.equal((await fetch(`${origin}/?token=${'0'.repeat(64)}`)).status, 401);
  assert.equal((await fetch(startUrl, { headers: { Origin: 'http://evil.example' } })).status, 403);

  context = await chromium.launchPersistentContext(join(work, 'profile'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  const page = context.pages()[0] ?? (await context.newPage());
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));

  // The page invokes a command, gets its answer and the event the backend emits.
  await page.goto(startUrl);
  await page.waitForSelector('[data-testid="nav-menu"]');
  const both = await page.evaluate(
    () =>
      new Promise((resolve, reject) => {
        const token = sessionStorage.getItem('tarnwick.bridge.token');
        const ws = new WebSocket(`ws://${location.host}/ipc?token=${encodeURIComponent(token ?? '')}`);
        const got = {};
        ws.onerror = () => reject(new Error('refused'));
        ws.onopen = () =>
          ws.send(JSON.stringify({ t: 'invoke', id: 1, cmd: 'plugin:event|listen', args: { event: 'tarnwick://pong' } }));
        ws.onmessage = (ev) => {
          const f = JSON.parse(ev.data);
          if (f.t === 'reply' && f.id === 1)
            ws.send(JSON.stringify({ t: 'invoke', id: 2, cmd: 'ping', args: { message: 'hello' } }));
          if (f.t === 'reply' && f.id === 2) got.reply = f.value.message;
          if (f.t === 'event' && f.event === 'tarnwick://pong') got.event = f.payload.message;
          if (got.reply && got.event) {
            ws.close();
            resolve(got);
          }
        };
      }),
  );
  assert.deepEqual(both, { reply: 'hello', event: 'hello' });
  assert.equal(new URL(page.url()).searchParams.get('token'), null, 'token stays out of the address');
  assert.equal(await page.title(), 'Tarnwick');

  // Files and routes, as the page's own requests see them.
  const served = await page.evaluate(async () => {
    const entry = document.querySelector('script[type="module"]').getAttribute('src');
    const get = async (p) => {
      const r = await fetch(p);
      return { status: r.status, type: r.headers.get('content-type') };
    };
    return {
      entry: await get(entry),
      route: await get('/settings'),
      missing: await get('/assets/missing-00000000.js'),
    };
  });
  assert.deepEqual(served.entry, { status: 200, type: 'text/javascript' });
  assert.deepEqual(served.route, { status: 200, type: 'text/html' });
  assert.equal(served.missing.status, 404);

  // A connection without the token is refused.
  const refused = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const ws = new WebSocket(`ws://${location.host}/ipc`);
        ws.onopen = () => resolve('open');
        ws.onerror = () => resolve('refused');
      }),
  );
  assert.equal(refused, 'refused');

  // Reloading on an interface route restarts the interface there.
  await page.goto(`${origin}/proxies`);
  await page.waitForSelector('[data-testid="nav-menu"]');
  assert.equal(new URL(page.url()).pathname, '/proxies');

  assert.deepEqual(errors, []);
  await context.close();
  context = null;
  assert.equal(await stopApp(), 0, 'application exits cleanly on SIGTERM');
  console.log('e2e bridge: ok');
} finally {
  if (context) await context.close().catch(() => {});
  await stopApp();
  rmSync(work, { recursive: true, force: true });
}

// Starts the stand-in core and the built application headless, pointed at the core's
// socket, and calls core-API plugin commands from a chromium page through the bridge.
//   node plugin.e2e.mjs <tarnwick executable> <standin-core executable>
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { request } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { once } from 'node:events';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import { needsStandin } from './harness.mjs';

needsStandin("it scripts the stand-in's replies and reads the requests it recorded");

const [exe, standin] = process.argv.slice(2);
assert.ok(exe && standin, 'usage: plugin.e2e.mjs <tarnwick executable> <standin-core executable>');

const work = mkdtempSync(join(tmpdir(), 'tarnwick-e2e-plugin-'));
const socket = join(work, 'core.sock');
const urlFile = join(work, 'bridge-url');
let core;
let app;
let context;

function waitForLine(child, predicate) {
  return new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      if (predicate(out)) resolve(out);
    });
    child.once('exit', (code) => reject(new Error(`process exited early with ${code}`)));
  });
}

function control(method, path, body) {
  return new Promise((resolve, reject) => {
    const req = request({ socketPath: socket, method, path, headers: { Host: 'localhost' } }, (res) => {
      let text = '';
      res.on('data', (c) => (text += c));
      res.on('end', () => resolve(text ? JSON.parse(text) : null));
    });
    req.on('error', reject);
    req.end(body === undefined ? undefined : JSON.stringify(body));
  });
}

async function stop(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return null;
  const exited = once(child, 'exit');
  child.kill('SIGTERM');
  const [code] = await exited;
  return code;
}

try {
  core = spawn(standin, ['--unix', socket], { stdio: ['ignore', 'pipe', 'inherit'] });
  await waitForLine(core, (out) => out.includes('ready\n'));
  await control('POST', '/__script', { method: 'GET', path: '/proxies', status: 500, json: { message: 'boom' } });
  // The core has no group "G 1" and no node "A" of its own: it answers as one that has them.
  await control('POST', '/__script', { method: 'PUT', path: '/proxies/G%201', status: 204 });
  await control('POST', '/__script', { method: 'GET', path: '/proxies/A/delay', json: { delay: 100 } });
  await control('POST', '/__stream', { path: '/traffic', frames: ['{"up":3,"down":4}'], after: 'hang' });

  app = spawn(exe, [], {
    env: {
      ...process.env,
      TARNWICK_HEADLESS: '1',
      TARNWICK_BRIDGE_URL_FILE: urlFile,
      TARNWICK_CORE_SOCKET: socket,
      HOME: work,
    },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  await waitForLine(app, (out) => out.includes('\n'));
  const startUrl = readFileSync(urlFile, 'utf8').trim();

  context = await chromium.launchPersistentContext(join(work, 'profile'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
  const page = context.pages()[0] ?? (await context.newPage());
  // The interface stays out of this page: its own streams and reads would reach the core too,
  // and this test counts the requests its calls cause.
  await page.route(
    (url) => url.pathname.endsWith('.js'),
    (route) => route.abort(),
  );
  await page.goto(startUrl);
  await page.evaluate((t) => sessionStorage.setItem('tarnwick.bridge.token', t), new URL(startUrl).searchParams.get('token'));

  // The page's own bridge connection, with the token the interface keeps for this window.
  const results = await page.evaluate(async () => {
    const token = sessionStorage.getItem('tarnwick.bridge.token');
    const ws = new WebSocket(`ws://${location.host}/ipc?token=${encodeURIComponent(token)}`);
    await new Promise((resolve, reject) => {
      ws.onopen = resolve;
      ws.onerror = reject;
    });
    let next = 1;
    const waiting = new Map();
    let gotFrame;
    const firstFrame = new Promise((resolve) => (gotFrame = resolve));
    ws.onmessage = (e) => {
      const f = JSON.parse(e.data);
      if (f.t === 'reply') waiting.get(f.id)?.(f);
      if (f.t === 'channel') gotFrame(f);
    };
    const invoke = (cmd, args = {}) =>
      new Promise((resolve) => {
        const id = next++;
        waiting.set(id, resolve);
        ws.send(JSON.stringify({ t: 'invoke', id, cmd, args }));
      });
    const out = {};
    out.version = await invoke('plugin:mihomo|get_version');
    out.proxies = await invoke('plugin:mihomo|get_proxies');
    out.select = await invoke('plugin:mihomo|select_node_for_group', { groupName: 'G 1', node: 'A' });
    out.delay = await invoke('plugin:mihomo|delay_proxy_by_name', { proxyName: 'A', testUrl: 'http://t/', timeout: 100 });
    out.badArg = await invoke('plugin:mihomo|delay_proxy_by_name', { proxyName: 'A', testUrl: 'http://t/', timeout: -1 });
    out.stream = await invoke('plugin:mihomo|ws_traffic', { onMessage: { __channel__: 42 } });
    out.frame = await firstFrame;
    out.disconnect = await invoke('plugin:mihomo|ws_disconnect', { id: out.stream.value });
    ws.close();
    return out;
  });

  assert.deepEqual(results.version, { t: 'reply', id: 1, ok: true, value: { meta: true, version: 'v1.19.12' } });
  assert.deepEqual(results.proxies, { t: 'reply', id: 2, ok: false, error: 'Failed Response, boom' });
  assert.equal(results.select.ok, true);
  assert.equal(results.select.value, null);
  assert.deepEqual(results.delay.value, { delay: 100 });
  assert.equal(
    results.badArg.error,
    'invalid args `timeout` for command `delay_proxy_by_name`: invalid value: integer `-1`, expected u32',
  );
  assert.equal(results.stream.ok, true);
  assert.match(results.stream.value, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}$/);
  assert.deepEqual(results.frame, { t: 'channel', channel: 42, message: { up: 3, down: 4 } });
  assert.equal(results.disconnect.value, null);

  const sent = (await control('GET', '/__requests')).map((r) => `${r.method} ${r.target} ${r.body}`);
  assert.deepEqual(sent.slice(0, 4), [
    'GET /version ',
    'GET /proxies ',
    'PUT /proxies/G%201 {"name":"A"}',
    'GET /proxies/A/delay?timeout=100&url=http%3A%2F%2Ft%2F ',
  ]);
  assert.equal(sent.length, 5, 'the refused call sent nothing; the stream opened once');

  await context.close();
  context = null;
  assert.equal(await stop(app), 0, 'application exits cleanly on SIGTERM');
  console.log('e2e plugin: ok');
} finally {
  if (context) await context.close().catch(() => {});
  await stop(app);
  await stop(core);
  rmSync(work, { recursive: true, force: true });
}

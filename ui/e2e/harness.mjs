// Shared by the browser tests: the headless application, Debian's chromium, and a raw
// bridge connection for driving the backend from the test side.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

export const chromiumArgs = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export function workDir() {
  const dir = mkdtempSync(join(tmpdir(), 'tarnwick-e2e-'));
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

export function startApp(exe, work, env = {}) {
  const urlFile = join(work, 'bridge-url');
  const app = spawn(exe, [], {
    env: {
      ...process.env,
      TARNWICK_HEADLESS: '1',
      TARNWICK_BRIDGE_URL_FILE: urlFile,
      HOME: work,
      XDG_DATA_HOME: join(work, 'data'),
      // The machine-wide core lock, the service registry and socket, and the scan for
      // running cores stay inside this test.
      TARNWICK_COORDINATION_DIR: work,
      TARNWICK_SERVICE_REGISTRY: join(work, 'service-registry.json'),
      TARNWICK_SERVICE_SOCKET: join(work, 'svc.sock'),
      TARNWICK_PROCESS_SCOPE: String(process.pid),
      ...env,
    },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  let out = '';
  const started = new Promise((resolve, reject) => {
    app.stdout.on('data', (chunk) => {
      out += chunk;
      if (!out.includes('\n')) return;
      // The file holds the window's token: only its owner may read it.
      const mode = statSync(urlFile).mode & 0o777;
      if (mode !== 0o600) reject(new Error(`start-URL file has mode ${mode.toString(8)}`));
      else resolve(readFileSync(urlFile, 'utf8').trim());
    });
    app.once('exit', (code) => reject(new Error(`application exited early with ${code}`)));
  });
  const stop = async () => {
    if (app.exitCode !== null || app.signalCode !== null) return app.exitCode;
    const exited = once(app, 'exit');
    app.kill('SIGTERM');
    const [code] = await exited;
    return code;
  };
  // Resolves once the output holds `needle`; rejects after `ms`.
  const waitOutput = (needle, ms = 15000) =>
    new Promise((resolve, reject) => {
      if (out.includes(needle)) return resolve();
      const timer = setTimeout(() => {
        app.stdout.off('data', check);
        reject(new Error(`no "${needle}" in the output within ${ms} ms`));
      }, ms);
      const check = () => {
        if (!out.includes(needle)) return;
        clearTimeout(timer);
        app.stdout.off('data', check);
        resolve();
      };
      app.stdout.on('data', check);
    });
  return { started, stop, output: () => out, waitOutput };
}

export function launchChromium(profileDir, options = {}) {
  return chromium.launchPersistentContext(profileDir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: chromiumArgs,
    ...options,
  });
}

// A second connection on the window's token, opened inside the page as the interface opens
// its own: the test drives the backend through it.
export function pageInvoke(page, cmd, args = {}) {
  return page.evaluate(
    ({ cmd, args }) =>
      new Promise((resolve, reject) => {
        const token = sessionStorage.getItem('tarnwick.bridge.token');
        const ws = new WebSocket(`ws://${location.host}/ipc?token=${encodeURIComponent(token ?? '')}`);
        ws.onerror = () => reject(new Error('bridge connection refused'));
        ws.onopen = () => ws.send(JSON.stringify({ t: 'invoke', id: 1, cmd, args }));
        ws.onmessage = (ev) => {
          const f = JSON.parse(ev.data);
          if (f.t !== 'reply' || f.id !== 1) return;
          ws.close();
          if (f.ok) resolve(f.value ?? null);
          else reject(new Error(JSON.stringify(f.error)));
        };
      }),
    { cmd, args },
  );
}

export const pageEmit = (page, event, payload = null) => pageInvoke(page, 'plugin:event|emit', { event, payload });

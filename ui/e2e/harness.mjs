// Shared by the browser tests: the headless application, Debian's chromium, and a raw
// bridge connection for driving the backend from the test side.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import {
  chmodSync,
  copyFileSync,
  linkSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  readlinkSync,
  rmSync,
  statSync,
  writeFileSync,
} from 'node:fs';
import { request } from 'node:http';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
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
      XDG_CONFIG_HOME: join(work, 'config'),
      XDG_CACHE_HOME: join(work, 'cache'),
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

// A hard link where the file system allows it, else an executable copy.
export function placeFile(from, to) {
  try {
    linkSync(from, to);
  } catch {
    copyFileSync(from, to);
    chmodSync(to, 0o755);
  }
}

// A loopback port nobody listens on now, and that nobody else is handed before the program
// the test gives it to binds it (other tests use the default mixed port). The port lies
// outside the kernel's ephemeral range, so no listener asking for port 0 and no connection's
// local end draws it, and it is held for this process's life under the abstract socket name
// the C++ tests' helper uses too, so no test running beside this one picks it. The ports
// above it, kFallbackBand in all, are held with it and handed to nobody: an application whose
// mixed port is taken at start moves to the next free port up (as tests/support/ports.hpp).
const kFallbackBand = 8;
const heldPorts = [];
export async function freePort() {
  let [low, high] = [32768, 60999];
  try {
    [low, high] = readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').trim().split(/\s+/).map(Number);
  } catch {
    // The usual range.
  }
  const [from, to] = low - 20000 >= 65535 - high ? [20000, low - 1] : [high + 1, 65535];
  // In whole bands from the same start as the C++ helper's, so that bands coincide or do not meet.
  const bands = Math.floor((to - from + 1) / kFallbackBand);
  const start = Math.floor(Math.random() * bands);
  for (let i = 0; i < bands; i++) {
    const port = from + ((start + i) % bands) * kFallbackBand;
    const holds = [];
    for (let p = port; p < port + kFallbackBand; p++) {
      const hold = await listening(createServer(), `\0tarnwick-test-port-${p}`);
      if (!hold) break;
      holds.push(hold);
    }
    if (holds.length < kFallbackBand) {
      // Another test process holds part of it.
      await Promise.all(holds.map((h) => new Promise((done) => h.close(done))));
      continue;
    }
    // Kept for this process's life either way: a band something else took part of is skipped later.
    for (const hold of holds) {
      hold.unref();
      heldPorts.push(hold);
    }
    let free = true;
    for (let p = port; p < port + kFallbackBand && free; p++) {
      const probe = await listening(createServer(), p, '127.0.0.1');
      free = probe !== null;
      if (probe) {
        probe.close();
        await once(probe, 'close');
      }
    }
    if (free) return port;
  }
  throw new Error(`every loopback port in ${from}-${to} is taken`);
}

function listening(server, ...where) {
  return new Promise((resolve) => {
    server.once('error', () => resolve(null));
    server.listen(...where, () => resolve(server));
  });
}

export async function waitUntil(check, what, tries = 150) {
  for (let i = 0; i < tries; i++) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`timed out: ${what}`);
}

// A run against a real core (TARNWICK_REAL_CORE names its executable).
export const realCore = process.env.TARNWICK_REAL_CORE || '';

// The exit code ctest counts as a skip (SKIP_RETURN_CODE of every browser test).
export const kSkipped = 77;

// A script that drives the stand-in's own controls (its "/__" routes, "x-standin-" keys)
// cannot run against a real core: it says why and ends as skipped.
export function needsStandin(reason) {
  if (!realCore) return;
  console.log(`skipped with TARNWICK_REAL_CORE: ${reason}`);
  process.exit(kSkipped);
}

export const appHome = (root) => join(root, 'data', 'org.tarnwick.desktop.tarnwickproxymanager');

// An installation of its own: the stand-in core beside the executable is the sidecar the
// start-up sequence starts, its sockets lie in a private run directory, the mixed port is
// free, and no update check runs.
export async function sidecarInstallation(exe, standin) {
  const work = workDir();
  const home = appHome(work.dir);
  mkdirSync(home, { recursive: true });
  const install = join(work.dir, 'install');
  mkdirSync(install);
  placeFile(exe, join(install, 'tarnwick'));
  // TARNWICK_REAL_CORE names a real mihomo executable to run in place of the stand-in.
  placeFile(realCore || standin, join(install, 'pelmar-mihomo'));
  // The modules the executable loads on first use lie beside it.
  for (const name of readdirSync(dirname(exe))) {
    if (/^tarnwick-.+\.so$/.test(name)) placeFile(join(dirname(exe), name), join(install, name));
  }
  const runDir = join(work.dir, 'run');
  mkdirSync(runDir, { mode: 0o700 });
  writeFileSync(join(home, 'config.yaml'), `mixed-port: ${await freePort()}\n`);
  // The daily update check would ask the release server on the internet.
  writeFileSync(join(home, 'pelmar.yaml'), 'auto_check_update: false\n');

  // Processes whose executable lies in the installation: the application, its core and the
  // core's guardian.
  const installed = () => {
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
  };
  const killLeftovers = () => {
    for (const pid of installed()) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // Already gone.
      }
    }
  };

  // One call on the running core's controller socket: the first socket of the directory
  // whose answer succeeds and passes `accept`.
  const core = async (method, path, body, accept = () => true) => {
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
      if (answer !== null && accept(answer)) return answer;
    }
    assert.fail(`no core controller socket answered ${method} ${path}`);
  };
  // What the core was asked: only the stand-in's controller keeps this record.
  const coreRequests = async () => JSON.parse(await core('GET', '/__requests', undefined, (t) => t.startsWith('[')));

  const start = (env = {}) => startApp(join(install, 'tarnwick'), work.dir, { XDG_RUNTIME_DIR: runDir, ...env });
  return { work, home, install, runDir, installed, killLeftovers, core, coreRequests, start };
}

// Every bridge connection of the context passes through the test: `fakes` answer the
// commands they name in place of the backend, `seen` gets every invocation, and the
// returned `replies` hands out the backend's answers.
export async function interposeBridge(context, fakes = {}, seen = () => {}) {
  const replies = replyLog();
  await context.routeWebSocket(/\/ipc\?/, (ws) => {
    const server = ws.connectToServer();
    const pending = new Map();
    ws.onMessage((message) => {
      const f = JSON.parse(message);
      if (f.t === 'invoke') seen(f);
      if (f.t === 'invoke' && Object.hasOwn(fakes, f.cmd)) {
        ws.send(JSON.stringify({ t: 'reply', id: f.id, ok: true, value: fakes[f.cmd](f.args, ws) }));
        return;
      }
      if (f.t === 'invoke') pending.set(f.id, f);
      server.send(message);
    });
    server.onMessage((m) => {
      ws.send(m);
      const f = JSON.parse(m);
      if (f.t !== 'reply' || !pending.has(f.id)) return;
      const invoke = pending.get(f.id);
      pending.delete(f.id);
      replies.add(invoke, f);
    });
  });
  return replies;
}

// The backend's replies to the page's commands. A test that changes a setting on screen waits
// for the reply to the command storing it: the screen follows the choice before the save ends.
function replyLog() {
  const waiters = new Set();
  return {
    add(invoke, reply) {
      for (const w of waiters) {
        if (w.cmd !== invoke.cmd || !w.match(invoke.args ?? {})) continue;
        waiters.delete(w);
        w.done(reply);
      }
    },
    // Resolves with the value of the first reply, from now on, to `cmd` whose arguments pass
    // `match`; rejects when that reply is an error, or none came within `ms`. Call it before
    // the action that sends the command.
    next(cmd, match = () => true, ms = 30000) {
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => {
          waiters.delete(w);
          reject(new Error(`no reply to ${cmd} within ${ms} ms`));
        }, ms);
        const w = {
          cmd,
          match,
          done: (reply) => {
            clearTimeout(timer);
            if (reply.ok) resolve(reply.value ?? null);
            else reject(new Error(`${cmd} failed: ${JSON.stringify(reply.error)}`));
          },
        };
        waiters.add(w);
      });
    },
  };
}

// A page error with where it was thrown: the message alone cannot tell which of a library's
// many throws of it fired.
export function pageErrorText(e) {
  const where = (e.stack ?? '').split('\n').slice(1, 6).join('\n');
  return where ? `${String(e)}\n${where}` : String(e);
}

// The context's page, with the errors it throws collected.
export async function firstPage(context) {
  const page = context.pages()[0] ?? (await context.newPage());
  const errors = [];
  page.on('pageerror', (e) => errors.push(pageErrorText(e)));
  return { page, errors };
}

// Window queries answer as a shown window.
export const shownWindow = {
  'plugin:window|is_visible': () => true,
  'plugin:window|is_minimized': () => false,
};

// One browser test against the installation's started application `app`: once the core runs
// beside it (`ready`), `body` gets the start address, its origin and a fresh browser context
// (`browser`: launch options), and returns the page's error list. Afterwards the page threw
// nothing, the browser is closed, the application exits cleanly on SIGTERM and nothing of the
// installation outlives it (`left`). On failure the application's output is printed and
// `onFailure` runs; `cleanup` ends what the test started beside the application.
export async function browserTest(
  inst,
  app,
  name,
  // Ready: the application, its core and the core's guardian (a fork of the application).
  { browser = {}, ready = () => inst.installed().length === 3, left = inst.installed, onFailure, cleanup } = {},
  body,
) {
  let context;
  try {
    const startUrl = await app.started;
    await waitUntil(ready, 'the start-up sequence started the core beside the application', 300);
    context = await launchChromium(join(inst.work.dir, 'profile'), { colorScheme: 'light', ...browser });
    const errors = await body({ startUrl, origin: new URL(startUrl).origin, context });
    assert.deepEqual(errors, []);
    await context.close();
    context = null;
    assert.equal(await app.stop(), 0, 'application exits cleanly on SIGTERM');
    assert.deepEqual(left(), [], 'no core outlives the application');
    console.log(`e2e ${name}: ok`);
  } catch (e) {
    console.log(`application output:\n${app.output()}`);
    await onFailure?.();
    throw e;
  } finally {
    if (context) await context.close().catch(() => {});
    await app.stop();
    inst.killLeftovers();
    await cleanup?.();
    inst.work.remove();
  }
}

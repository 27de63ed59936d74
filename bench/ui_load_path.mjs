// What a cold load of the interface waits for on its way to the first frame, one line per
// fresh browser profile: when the page arrived, when the last module of the first route
// arrived, when the start-up settings connection opened and answered, when the texts
// arrived, when the modules had run, when the first render was committed and when the
// first frame was drawn (the frame ui_load.mjs measures). Times are milliseconds from the
// navigation's start; the last column names what came last before the render could start.
//   node bench/ui_load_path.mjs <tarnwick executable> [runs]
// With TW_BENCH_TRACE=<file prefix> set, each load is traced as bench/trace.mjs describes;
// the tracing slows the page, so read the times from a run without it.
import { join } from 'node:path';

import { launchChromium, startApp, workDir } from '../ui/e2e/harness.mjs';
import { traced } from './trace.mjs';

const exe = process.argv[2];
const runs = Number(process.argv[3] ?? 5);
if (!exe) throw new Error('usage: node bench/ui_load_path.mjs <tarnwick executable> [runs]');

// Runs in the page before its own scripts: notes when the first socket opens and first
// answers, when the start-up script's settings read settles and when #root first fills.
function watch() {
  const marks = (window.__LOAD_MARKS = {});
  const mark = (k) => {
    if (!(k in marks)) marks[k] = performance.now();
  };
  const Native = window.WebSocket;
  let sockets = 0;
  window.WebSocket = function (...args) {
    const ws = new Native(...args);
    const n = sockets++;
    ws.addEventListener('open', () => mark(`socket${n}-open`));
    ws.addEventListener('message', () => mark(`socket${n}-answer`));
    return ws;
  };
  window.WebSocket.prototype = Native.prototype;
  Object.assign(window.WebSocket, Native);
  let started;
  Object.defineProperty(window, '__TARNWICK_START_SETTINGS', {
    configurable: true,
    get: () => started,
    set: (read) => {
      started = read;
      mark('script-ran');
      Promise.resolve(read).then(
        () => mark('settings'),
        () => mark('settings-failed'),
      );
    },
  });
  new MutationObserver((_, observer) => {
    if (document.getElementById('root')?.firstChild) {
      mark('committed');
      observer.disconnect();
    }
  }).observe(document, { subtree: true, childList: true });
}

const work = workDir();
const app = startApp(exe, work.dir);
try {
  const url = await app.started;
  const columns = ['page', 'modules', 'texts', 'socket', 'settings', 'ran', 'committed', 'frame'];
  console.log(columns.map((c) => c.padStart(9)).join(' ') + '  last before the render');
  for (let i = 0; i < runs; i++) {
    const context = await launchChromium(join(work.dir, `profile-${i}`));
    try {
      const page = context.pages()[0] ?? (await context.newPage());
      await page.addInitScript(watch);
      const handle = await traced(page, `load${i}`, async () => {
        await page.goto(url, { waitUntil: 'commit' });
        return page.waitForFunction(
          () => document.querySelector('[data-testid="nav-menu"] [data-path]') && performance.now(),
          undefined,
          { polling: 'raf' },
        );
      });
      const frame = await handle.jsonValue();
      const seen = await page.evaluate(() => {
        const nav = performance.getEntriesByType('navigation')[0];
        const files = performance.getEntriesByType('resource').map((e) => ({ name: e.name, end: e.responseEnd }));
        return { page: nav.responseEnd, ran: nav.domContentLoadedEventStart, marks: window.__LOAD_MARKS, files };
      });
      const before = seen.files.filter((f) => f.end < frame);
      const last = (re) => {
        const ends = before.filter((f) => re.test(f.name)).map((f) => f.end);
        return ends.length ? Math.max(...ends) : Number.NaN;
      };
      const row = {
        page: seen.page,
        modules: last(/\/assets\/(?!texts-)[^/]*\.js$/),
        texts: last(/\/assets\/texts-/),
        socket: seen.marks['socket0-open'],
        settings: seen.marks.settings ?? seen.marks['settings-failed'],
        ran: seen.ran,
        committed: seen.marks.committed,
        frame,
      };
      const gates = ['modules', 'texts', 'settings', 'ran'].filter((k) => Number.isFinite(row[k]));
      const gate = gates.reduce((a, b) => (row[b] > row[a] ? b : a));
      const cell = (v) => (Number.isFinite(v) ? v.toFixed(0) : '-').padStart(9);
      console.log(columns.map((c) => cell(row[c])).join(' ') + `  ${gate}`);
    } finally {
      await context.close();
    }
  }
} finally {
  await app.stop();
  work.remove();
}

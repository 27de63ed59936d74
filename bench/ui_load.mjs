// Cold load of the interface to its first rendered frame in headless chromium (median of
// fresh browser profiles), beside a static page with the same first element served from
// loopback to the same browser in the same repetition, and the compressed size of what
// the initial route loads: the files that had arrived when the first frame was drawn.
// Beside the wall time, the CPU time the renderer's main thread spent up to that frame, from
// a trace of the load (thread time, which a loaded machine does not stretch as it stretches
// the wall), in all and in running script.
// The application runs with a core: the stand-in core installed beside it as its sidecar (as
// the browser tests install it), and the loads begin once that core runs.
//   node bench/ui_load.mjs <tarnwick executable> [runs] [stand-in core]
// The stand-in core defaults to the one built beside the executable's build directory.
// Run by hand after `make build`; it reads the built files from ui/dist, or from the
// directory TW_UI_DIST names when the executable embeds another build (an older one kept
// for comparison).
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { brotliCompressSync, constants, gzipSync } from 'node:zlib';

import { sidecarInstallation, waitUntil } from '../ui/e2e/harness.mjs';
import { coldLoad, mainThreadEvents, serveStaticPage } from './cold_load.mjs';
import { mid } from './frames.mjs';

const exe = process.argv[2];
const runs = Number(process.argv[3] ?? 15);
if (!exe) throw new Error('usage: node bench/ui_load.mjs <tarnwick executable> [runs] [stand-in core]');
const standin = process.argv[4] ?? join(dirname(exe), '..', 'tests', 'standins', 'core', 'standin-core');
const dist = process.env.TW_UI_DIST ?? new URL('../ui/dist/', import.meta.url).pathname;

const peer = await serveStaticPage();
const peerUrl = peer.url;

// Top-level script work on the main thread (nested calls are inside these).
const SCRIPT = new Set(['EvaluateScript', 'v8.evaluateModule', 'FunctionCall', 'TimerFire', 'FireAnimationFrame', 'EventDispatch', 'v8.compileModule', 'v8.compile']);

function mainThreadCpu(events) {
  const main = mainThreadEvents(events);
  if (!main) return { task: Number.NaN, script: Number.NaN };
  // Thread time of the tasks and of the outermost script events, each counted once.
  const total = (pick) => {
    let reach = 0;
    let sum = 0;
    for (const e of main) {
      if (!pick(e) || e.ts < reach) continue;
      reach = e.ts + e.dur;
      sum += e.tdur;
    }
    return sum / 1000;
  };
  return {
    task: total((e) => e.name === 'RunTask' || e.name === 'ThreadControllerImpl::RunTask'),
    script: total((e) => SCRIPT.has(e.name)),
  };
}

// One cold load in a fresh profile: milliseconds to the first navigation entry drawn, and
// the main thread's CPU time (in tasks, in script) in milliseconds up to that frame.
async function firstFrame(url, profile, urls) {
  const { t, events } = await coldLoad(
    url,
    profile,
    'toplevel,devtools.timeline,v8.execute,blink.user_timing',
    async (page, frame) => {
      await page.waitForLoadState('networkidle');
      // The first route is what had arrived when the first frame was drawn: what the page asks
      // for once it shows (cards, dialogs, icons) comes later and is not part of it.
      if (!urls) return;
      const ends = await page.evaluate(() =>
        performance.getEntriesByType('resource').map((e) => [new URL(e.name).pathname, e.responseEnd]),
      );
      urls.add('/');
      for (const [path, end] of ends) if (end <= frame) urls.add(path);
      urls.later = ends.filter(([, end]) => end > frame).length;
    },
  );
  return { t, cpu: mainThreadCpu(events) };
}

const inst = await sidecarInstallation(exe, standin);
const work = inst.work;
const app = inst.start();
const times = [];
const peerTimes = [];
const ratios = [];
const cpu = { task: [], script: [], peerTask: [], taskRatios: [] };
let loaded = new Set();
try {
  const startUrl = await app.started;
  // The application, its core and the core's guardian.
  await waitUntil(() => inst.installed().length === 3, 'the core started beside the application', 300);
  for (let i = 0; i < runs; i++) {
    const urls = new Set();
    // Alternate which goes first so neither always meets a warmer machine.
    let mine, peerLoad;
    if (i % 2) {
      peerLoad = await firstFrame(peerUrl, join(work.dir, `peer-${i}`));
      mine = await firstFrame(startUrl, join(work.dir, `profile-${i}`), urls);
    } else {
      mine = await firstFrame(startUrl, join(work.dir, `profile-${i}`), urls);
      peerLoad = await firstFrame(peerUrl, join(work.dir, `peer-${i}`));
    }
    const { t } = mine;
    const p = peerLoad.t;
    times.push(t);
    peerTimes.push(p);
    ratios.push(t / p);
    cpu.task.push(mine.cpu.task);
    cpu.script.push(mine.cpu.script);
    cpu.peerTask.push(peerLoad.cpu.task);
    cpu.taskRatios.push(mine.cpu.task / peerLoad.cpu.task);
    if (i === 0) loaded = urls;
  }
} finally {
  await app.stop();
  inst.killLeftovers();
  peer.close();
  work.remove();
}

times.sort((a, b) => a - b);
const median = mid(times);
let brotli = 0;
let gzip = 0;
let raw = 0;
const files = [...loaded].filter((p) => p === '/' || p.startsWith('/assets/'));
for (const p of files) {
  const data = readFileSync(join(dist, p === '/' ? 'index.html' : p));
  raw += data.length;
  brotli += brotliCompressSync(data, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
  gzip += gzipSync(data, { level: 9 }).length;
}
const kb = (n) => `${(n / 1024).toFixed(1)} KiB`;
console.log(`cold load to first frame: median ${median.toFixed(0)} ms over ${runs} runs (min ${times[0].toFixed(0)}, max ${times[times.length - 1].toFixed(0)})`);
console.log(
  `first frame / static page: ${mid(ratios).toFixed(2)}x (median of ${runs} per-repetition ratios, ` +
    `ratio of the medians ${(median / mid(peerTimes)).toFixed(2)}x, ` +
    `${Math.min(...ratios).toFixed(2)}..${Math.max(...ratios).toFixed(2)}; static page median ${mid(peerTimes).toFixed(0)} ms)`,
);
console.log(
  `main-thread CPU time to the first frame: median ${mid(cpu.task).toFixed(0)} ms, of it script ${mid(cpu.script).toFixed(0)} ms ` +
    `(static page ${mid(cpu.peerTask).toFixed(0)} ms; ratio of the medians ${(mid(cpu.task) / mid(cpu.peerTask)).toFixed(2)}x, ` +
    `median per-repetition ratio ${mid(cpu.taskRatios).toFixed(2)}x, ` +
    `${Math.min(...cpu.taskRatios).toFixed(2)}..${Math.max(...cpu.taskRatios).toFixed(2)})`,
);
console.log(
  `initial route: ${files.length} files, ${kb(raw)} raw, ${kb(brotli)} brotli, ${kb(gzip)} gzip ` +
    `(those that had arrived by the first frame; ${loaded.later ?? 0} more came after it)`,
);

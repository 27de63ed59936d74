// Cold load of the interface to its first rendered frame in headless chromium (median of
// fresh browser profiles), beside a static page with the same first element served from
// loopback to the same browser in the same repetition, and the compressed size of what
// the initial route loads: the files that had arrived when the first frame was drawn.
//   node bench/ui_load.mjs <tarnwick executable> [runs]
// Run by hand after `make build`; it reads the built files from ui/dist, or from the
// directory TW_UI_DIST names when the executable embeds another build (an older one kept
// for comparison).
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { brotliCompressSync, constants, gzipSync } from 'node:zlib';

import { launchChromium, startApp, workDir } from '../ui/e2e/harness.mjs';

const exe = process.argv[2];
const runs = Number(process.argv[3] ?? 9);
if (!exe) throw new Error('usage: node bench/ui_load.mjs <tarnwick executable> [runs]');
const dist = process.env.TW_UI_DIST ?? new URL('../ui/dist/', import.meta.url).pathname;

const staticPage =
  '<!doctype html><html><head><meta charset="utf-8"><title>static</title></head>' +
  '<body><nav data-testid="nav-menu"><a data-path="/">Profiles</a></nav></body></html>';
const peer = createServer((_, res) => {
  res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
  res.end(staticPage);
});
await new Promise((resolve) => peer.listen(0, '127.0.0.1', resolve));
const peerUrl = `http://127.0.0.1:${peer.address().port}/`;

// One cold load in a fresh profile: milliseconds to the first navigation entry drawn.
async function firstFrame(url, profile, urls) {
  const context = await launchChromium(profile);
  try {
    const page = context.pages()[0] ?? (await context.newPage());
    await page.goto(url, { waitUntil: 'commit' });
    const handle = await page.waitForFunction(
      () => document.querySelector('[data-testid="nav-menu"] [data-path]') && performance.now(),
      undefined,
      { polling: 'raf' },
    );
    const t = await handle.jsonValue();
    await page.waitForLoadState('networkidle');
    // The first route is what had arrived when the first frame was drawn: what the page asks
    // for once it shows (cards, dialogs, icons) comes later and is not part of it.
    if (urls) {
      const ends = await page.evaluate(() =>
        performance.getEntriesByType('resource').map((e) => [new URL(e.name).pathname, e.responseEnd]),
      );
      urls.add('/');
      for (const [path, end] of ends) if (end <= t) urls.add(path);
      urls.later = ends.filter(([, end]) => end > t).length;
    }
    return t;
  } finally {
    await context.close();
  }
}

const work = workDir();
const app = startApp(exe, work.dir);
const times = [];
const peerTimes = [];
const ratios = [];
let loaded = new Set();
try {
  const startUrl = await app.started;
  for (let i = 0; i < runs; i++) {
    const urls = new Set();
    // Alternate which goes first so neither always meets a warmer machine.
    let t, p;
    if (i % 2) {
      p = await firstFrame(peerUrl, join(work.dir, `peer-${i}`));
      t = await firstFrame(startUrl, join(work.dir, `profile-${i}`), urls);
    } else {
      t = await firstFrame(startUrl, join(work.dir, `profile-${i}`), urls);
      p = await firstFrame(peerUrl, join(work.dir, `peer-${i}`));
    }
    times.push(t);
    peerTimes.push(p);
    ratios.push(t / p);
    if (i === 0) loaded = urls;
  }
} finally {
  await app.stop();
  peer.close();
  work.remove();
}

const mid = (v) => {
  const s = [...v].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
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
    `${Math.min(...ratios).toFixed(2)}..${Math.max(...ratios).toFixed(2)}; static page median ${mid(peerTimes).toFixed(0)} ms)`,
);
console.log(
  `initial route: ${files.length} files, ${kb(raw)} raw, ${kb(brotli)} brotli, ${kb(gzip)} gzip ` +
    `(those that had arrived by the first frame; ${loaded.later ?? 0} more came after it)`,
);

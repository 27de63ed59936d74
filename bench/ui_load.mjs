// Cold load of the interface to its first rendered frame in headless chromium (median of
// fresh browser profiles), and the compressed size of what the initial route loads.
//   node bench/ui_load.mjs <tarnwick executable> [runs]
// Run by hand after `make build`; it reads the built files from ui/dist.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { brotliCompressSync, constants, gzipSync } from 'node:zlib';

import { launchChromium, startApp, workDir } from '../ui/e2e/harness.mjs';

const exe = process.argv[2];
const runs = Number(process.argv[3] ?? 9);
if (!exe) throw new Error('usage: node bench/ui_load.mjs <tarnwick executable> [runs]');
const dist = new URL('../ui/dist/', import.meta.url).pathname;

const work = workDir();
const app = startApp(exe, work.dir);
const times = [];
let loaded = new Set();
try {
  const startUrl = await app.started;
  for (let i = 0; i < runs; i++) {
    const context = await launchChromium(join(work.dir, `profile-${i}`));
    const page = context.pages()[0] ?? (await context.newPage());
    const urls = new Set();
    page.on('requestfinished', (r) => urls.add(new URL(r.url()).pathname));
    await page.goto(startUrl, { waitUntil: 'commit' });
    const handle = await page.waitForFunction(
      () => document.querySelector('[data-testid="nav-menu"] [data-path]') && performance.now(),
      undefined,
      { polling: 'raf' },
    );
    times.push(await handle.jsonValue());
    await page.waitForLoadState('networkidle');
    if (i === 0) loaded = urls;
    await context.close();
  }
} finally {
  await app.stop();
  work.remove();
}

times.sort((a, b) => a - b);
const median = times[Math.floor(times.length / 2)];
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
console.log(`initial route: ${files.length} files, ${kb(raw)} raw, ${kb(brotli)} brotli, ${kb(gzip)} gzip`);

// An optional Chrome trace of a bench's measured stretch, to see what each long frame does.
// With TW_BENCH_TRACE=<file prefix> set, `traced(page, name, fn)` records the trace of `fn`
// into <prefix>-<name>.json (loadable in chrome://tracing or Perfetto) and the page's CPU
// profile into <prefix>-<name>.cpuprofile, and prints the main thread's time in tasks over
// 50 ms by kind of work and the functions that took most. Unset, it only runs `fn`.
import { writeFileSync } from "node:fs";

const CATEGORIES = [
  "devtools.timeline",
  "disabled-by-default-devtools.timeline",
  "v8.execute",
  "blink.user_timing",
  "toplevel",
].join(",");

const prefix = process.env.TW_BENCH_TRACE;

export async function traced(page, name, fn) {
  if (!prefix) return fn();
  const session = await page.context().newCDPSession(page);
  const events = [];
  session.on("Tracing.dataCollected", (e) => events.push(...e.value));
  const done = new Promise((resolve) =>
    session.once("Tracing.tracingComplete", resolve),
  );
  await session.send("Profiler.enable");
  await session.send("Profiler.setSamplingInterval", { interval: 250 });
  await session.send("Profiler.start");
  await session.send("Tracing.start", {
    categories: CATEGORIES,
    transferMode: "ReportEvents",
  });
  let result;
  let profile;
  try {
    result = await fn();
  } finally {
    await session.send("Tracing.end");
    await done;
    ({ profile } = await session.send("Profiler.stop"));
    await session.detach().catch(() => {});
  }
  writeFileSync(
    `${prefix}-${name}.json`,
    JSON.stringify({ traceEvents: events }),
  );
  writeFileSync(`${prefix}-${name}.cpuprofile`, JSON.stringify(profile));
  summarise(name, events);
  measures(events);
  hottest(profile);
  return result;
}

// The renderer main thread's time inside tasks over 50 ms, by kind of work (self time: a
// nested event's time counts for it, not for its parent).
function summarise(name, events) {
  const main = events.find(
    (e) => e.name === "thread_name" && e.args?.name === "CrRendererMain",
  );
  if (!main) return;
  const mine = events.filter(
    (e) =>
      e.pid === main.pid &&
      e.tid === main.tid &&
      e.ph === "X" &&
      e.dur !== undefined,
  );
  mine.sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const isTask = (e) =>
    (e.name === "RunTask" || e.name === "ThreadControllerImpl::RunTask") &&
    e.dur > 50_000;
  const self = new Map();
  let tasks = 0;
  let total = 0;
  let reach = 0;
  for (const task of mine.filter(isTask)) {
    if (task.ts < reach) continue;
    reach = task.ts + task.dur;
    tasks++;
    total += task.dur;
    const stack = [];
    const own = new Map();
    for (const e of mine) {
      if (e.ts < task.ts || e.ts + e.dur > reach) continue;
      while (stack.length && stack.at(-1).ts + stack.at(-1).dur <= e.ts)
        stack.pop();
      const parent = stack.at(-1);
      if (parent) own.set(parent, own.get(parent) - e.dur);
      own.set(e, e.dur);
      stack.push(e);
    }
    for (const [e, d] of own) self.set(e.name, (self.get(e.name) ?? 0) + d);
  }
  console.log(
    `trace ${name}: ${tasks} tasks over 50 ms, ${(total / 1000).toFixed(0)} ms in all`,
  );
  const top = [...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, 8);
  console.log(
    "  " + top.map(([k, d]) => `${k} ${(d / 1000).toFixed(0)}`).join(", "),
  );
}

// The page's own timing marks (performance.measure: the bridge marks each message whose
// handling held the thread long), longest first.
function measures(events) {
  const open = new Map();
  const spans = [];
  for (const e of events) {
    if (!e.cat?.includes("blink.user_timing")) continue;
    const key = `${e.pid}:${e.id ?? e.id2?.local}:${e.name}`;
    if (e.ph === "b") open.set(key, e.ts);
    else if (e.ph === "e" && open.has(key)) {
      spans.push([e.name, e.ts - open.get(key)]);
      open.delete(key);
    }
  }
  if (spans.length === 0) return;
  spans.sort((a, b) => b[1] - a[1]);
  console.log(`  ${spans.length} marked spans, longest:`);
  for (const [n, d] of spans.slice(0, 8))
    console.log(`  ${(d / 1000).toFixed(1).padStart(7)} ms ${n}`);
}

// The functions with the most self time in the page's CPU profile, with their script place.
function hottest(profile) {
  const dt = new Map();
  const times = profile.timeDeltas;
  profile.samples.forEach((id, i) =>
    dt.set(id, (dt.get(id) ?? 0) + (times[i + 1] ?? 0)),
  );
  const byFrame = new Map();
  for (const node of profile.nodes) {
    const f = node.callFrame;
    if (!f.url) continue;
    const key = `${f.functionName || "(anonymous)"} ${f.url.split("/").pop()}:${f.lineNumber + 1}:${f.columnNumber + 1}`;
    byFrame.set(key, (byFrame.get(key) ?? 0) + (dt.get(node.id) ?? 0));
  }
  for (const [k, d] of [...byFrame.entries()]
    .sort((a, b) => b[1] - a[1])
    .slice(0, 12))
    console.log(`  ${(d / 1000).toFixed(1).padStart(7)} ms ${k}`);
}

// An optional Chrome trace of a bench's measured stretch, to see what each long frame does.
// With TW_BENCH_TRACE=<file prefix> set, `traced(page, name, fn)` records the trace of `fn`
// into <prefix>-<name>.json (loadable in chrome://tracing or Perfetto) and prints, for every
// main-thread task over 50 ms, its length and where that time went. Unset, it only runs `fn`.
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
  await session.send("Tracing.start", {
    categories: CATEGORIES,
    transferMode: "ReportEvents",
  });
  let result;
  try {
    result = await fn();
  } finally {
    await session.send("Tracing.end");
    await done;
    await session.detach().catch(() => {});
  }
  writeFileSync(
    `${prefix}-${name}.json`,
    JSON.stringify({ traceEvents: events }),
  );
  summarise(name, events);
  return result;
}

// Long tasks of the renderer's main thread, each with the time of the events directly under
// it by name (a function call names its script position).
function summarise(name, events) {
  const main = events.find(
    (e) => e.name === "thread_name" && e.args?.name === "CrRendererMain",
  );
  if (!main) return;
  const mine = events.filter(
    (e) => e.pid === main.pid && e.tid === main.tid && e.ph === "X" && e.dur,
  );
  mine.sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const long = mine.filter((e) => e.name === "RunTask" && e.dur > 50_000);
  console.log(`trace ${name}: ${long.length} tasks over 50 ms`);
  for (const task of long.slice(0, 12)) {
    const end = task.ts + task.dur;
    const inside = mine.filter(
      (e) => e !== task && e.ts >= task.ts && e.ts + e.dur <= end,
    );
    const byName = new Map();
    // Only the outermost events under the task: nested ones are part of their parent's time.
    let reach = 0;
    for (const e of inside) {
      if (e.ts < reach) continue;
      reach = e.ts + e.dur;
      const frame =
        e.args?.data?.functionName || e.args?.data?.url?.split("/").pop() || "";
      const key = frame ? `${e.name}(${frame})` : e.name;
      byName.set(key, (byName.get(key) ?? 0) + e.dur);
    }
    const top = [...byName.entries()]
      .sort((a, b) => b[1] - a[1])
      .slice(0, 6)
      .map(([k, d]) => `${k} ${(d / 1000).toFixed(1)}`)
      .join(", ");
    console.log(`  ${(task.dur / 1000).toFixed(1)} ms: ${top}`);
  }
}

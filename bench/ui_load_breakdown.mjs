// Where the page's main thread spends its time up to the first frame of a cold load (the frame
// ui_load.mjs measures), for the interface and for ui_load.mjs's static page in turn, each in
// a fresh browser profile: the median over the runs of the thread time in each kind of work.
// "harness" is the browser driver's own script, put into both pages before it can watch for
// the frame. The trace records V8's compiler, which slows the page: read the wall times from
// ui_load.mjs, the shares from here.
//   node bench/ui_load_breakdown.mjs <tarnwick executable> [runs]
import { join } from "node:path";

import { startApp, workDir } from "../ui/e2e/harness.mjs";
import { coldLoad, mainThreadEvents, serveStaticPage } from "./cold_load.mjs";
import { mid } from "./frames.mjs";

const exe = process.argv[2];
const runs = Number(process.argv[3] ?? 7);
if (!exe)
  throw new Error(
    "usage: node bench/ui_load_breakdown.mjs <tarnwick executable> [runs]",
  );

const CATEGORIES =
  "toplevel,devtools.timeline,v8,v8.execute,disabled-by-default-v8.compile,blink.user_timing";

// The kind of an event's own time, by its name.
const KINDS = [
  [
    "compile",
    /^V8\.(Parse|PreParse|Compile|OffThread|Streaming)|^v8\.(compile|parse)/,
  ],
  ["module evaluation", /^v8\.evaluateModule$/],
  [
    "script",
    /^(FunctionCall|EvaluateScript|RunMicrotasks|v8\.run|V8\.Execute|TimerFire|FireAnimationFrame|EventDispatch|V8\.BytecodeBudgetInterrupt)$/,
  ],
  ["garbage collection", /GC|Scavenge|MajorGC|MinorGC/],
  [
    "style, layout, paint",
    /UpdateLayoutTree|Layout|recalcStyle|updateStyle|StyleSheet|RuleSet|CSSParser|PrePaint|Paint|^Commit$|UpdateLifecycle|Blink\.(Style|Layout|Paint|PrePaint)/,
  ],
  ["parse HTML", /^ParseHTML$|HTMLDocumentParser/],
  [
    "page set-up",
    /mojo|DeserializeContext|ContextCreated|InstallConditionalFeatures|LocalWindowProxy|Navigation|Frame::|Document::/,
  ],
];
const kindOf = (name) => KINDS.find(([, re]) => re.test(name))?.[0] ?? "other";
const isTask = (e) =>
  e.name === "RunTask" || e.name === "ThreadControllerImpl::RunTask";
const fromDevTools = (e) =>
  e.args?.chrome_mojo_event_info?.mojo_interface_tag ===
  "blink.mojom.DevToolsSession";

// Thread time by kind on the main thread up to the frame mark, each event's own time counted.
function breakdown(events) {
  const main = mainThreadEvents(events);
  if (!main) throw new Error("no first-frame mark in the trace");
  const by = new Map();
  const add = (k, d) => by.set(k, (by.get(k) ?? 0) + d / 1000);
  const stack = [];
  let total = 0;
  for (const e of main) {
    while (stack.length && stack.at(-1).e.ts + stack.at(-1).e.dur <= e.ts) {
      const done = stack.pop();
      add(done.kind, done.own);
    }
    const parent = stack.at(-1);
    if (parent) parent.own -= e.tdur;
    else if (isTask(e)) total += e.tdur / 1000;
    const kind =
      parent?.kind === "harness" || fromDevTools(e)
        ? "harness"
        : kindOf(e.name);
    // A task's time outside the events traced in it.
    stack.push({
      e,
      own: e.tdur,
      kind: isTask(e) && kind !== "harness" ? "untraced" : kind,
    });
  }
  for (const s of stack) add(s.kind, s.own);
  by.set("all", total);
  return by;
}

const traced = async (url, profile) =>
  breakdown((await coldLoad(url, profile, CATEGORIES)).events);

const peer = await serveStaticPage();
const peerUrl = peer.url;
const work = workDir();
const app = startApp(exe, work.dir);
const mine = [];
const theirs = [];
try {
  const url = await app.started;
  for (let i = 0; i < runs; i++) {
    mine.push(await traced(url, join(work.dir, `profile-${i}`)));
    theirs.push(await traced(peerUrl, join(work.dir, `peer-${i}`)));
  }
} finally {
  await app.stop();
  peer.close();
  work.remove();
}

const kinds = ["all", ...KINDS.map(([k]) => k), "harness", "untraced", "other"];
const cell = (list, k) => mid(list.map((m) => m.get(k) ?? 0));
console.log(
  `main-thread CPU to the first frame, ms (median of ${runs} cold loads each)`,
);
console.log(
  `${"kind".padEnd(22)} ${"interface".padStart(9)} ${"static".padStart(9)}`,
);
for (const k of kinds)
  console.log(
    `${k.padEnd(22)} ${cell(mine, k).toFixed(1).padStart(9)} ${cell(theirs, k).toFixed(1).padStart(9)}`,
  );

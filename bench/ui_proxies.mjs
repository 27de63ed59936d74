// The proxies page with 10,000 nodes in 100 groups from the stand-in core: time from
// navigation to the first painted group list, and frame times while scrolling the largest
// group (10,000 members). Each beside a static page on loopback in the same browser: its
// first paint of 100 plain rows, and the same scroll through 10,000 plain rows. The click is
// measured twice: right after the menu is drawn, and on a home page that has settled.
//   node bench/ui_proxies.mjs <tarnwick executable> <stand-in core> [runs]
// Run by hand after `make build`.
import { createServer } from "node:http";
import { join } from "node:path";

import {
  launchChromium,
  pageInvoke,
  sidecarInstallation,
} from "../ui/e2e/harness.mjs";
import { frameGaps, mid, p95 } from "./frames.mjs";
import { traced } from "./trace.mjs";

const [exe, standin] = process.argv.slice(2);
const runs = Number(process.argv[4] ?? 5);
if (!exe || !standin)
  throw new Error(
    "usage: node bench/ui_proxies.mjs <tarnwick executable> <stand-in core> [runs]",
  );

const NODES = 10000;
const GROUPS = 100;
const lines = ["proxies:"];
for (let i = 0; i < NODES; i++)
  lines.push(
    `  - { name: n${i}, type: ss, server: 127.0.0.1, port: ${1000 + (i % 50000)}, cipher: aes-128-gcm, password: x }`,
  );
lines.push("proxy-groups:");
// 99 groups of 100 nodes each, and "All" with every node.
lines.push(
  `  - { name: All, type: select, proxies: [${Array.from({ length: NODES }, (_, i) => `n${i}`).join(", ")}] }`,
);
for (let g = 1; g < GROUPS; g++) {
  const members = Array.from(
    { length: 100 },
    (_, i) => `n${((g - 1) * 100 + i) % NODES}`,
  );
  lines.push(
    `  - { name: G${g}, type: select, proxies: [${members.join(", ")}] }`,
  );
}
lines.push("rules:", "  - MATCH,All", "");
const profileYaml = lines.join("\n");

const staticRows = (n) =>
  Array.from(
    { length: n },
    (_, i) => `<div style="height:40px">n${i}</div>`,
  ).join("");
const peer = createServer((req, res) => {
  res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
  const n = req.url === "/long" ? NODES : GROUPS;
  res.end(
    `<!doctype html><html><body><div id="list" style="height:600px;overflow-y:auto">${staticRows(n)}</div></body></html>`,
  );
});
await new Promise((resolve) => peer.listen(0, "127.0.0.1", resolve));
const peerUrl = `http://127.0.0.1:${peer.address().port}`;

const inst = await sidecarInstallation(exe, standin);
const { work } = inst;
const app = inst.start();
const paints = [];
const fromClick = [];
const settledPaints = [];
const peerPaints = [];
const frameMax = [];
const frameP95 = [];
const peerFrameMax = [];
const peerFrameP95 = [];
const viewCalls = [];
let context;
try {
  const startUrl = await app.started;
  const origin = new URL(startUrl).origin;
  context = await launchChromium(join(work.dir, "profile"), {
    viewport: { width: 1100, height: 720 },
  });
  const page = context.pages()[0] ?? (await context.newPage());
  await page.goto(startUrl);
  await page.waitForSelector('[data-testid="nav-menu"] [data-path="/"]');
  await pageInvoke(page, "patch_pelmar_config", {
    payload: { language: "en", proxy_layout_column: 1 },
  });
  await pageInvoke(page, "create_profile", {
    item: { type: "local", name: "Big" },
    fileData: profileYaml,
  });
  const uid = (await pageInvoke(page, "get_profiles")).items.find(
    (i) => i.name === "Big",
  ).uid;
  const outcome = await pageInvoke(page, "patch_profiles_config", {
    profiles: { current: uid },
  });
  if (outcome.status !== "valid")
    throw new Error(`profile not taken: ${JSON.stringify(outcome)}`);
  const view = await pageInvoke(page, "get_proxy_view");
  console.log(
    `view: ${view.groups.length} groups, ${Object.keys(view.records).length} records`,
  );

  for (let i = 0; i < runs; i++) {
    // From the home page to the proxies page: the group list's first header painted.
    await page.goto(`${origin}/`);
    await page.waitForSelector('[data-testid="nav-menu"] [data-path="/"]');
    await page.evaluate(() => localStorage.removeItem("proxy-head-state"));
    // The first run's measures can be traced (TW_BENCH_TRACE).
    const trace = (name, fn) => (i === 0 ? traced(page, name, fn) : fn());
    // When the click itself is dispatched: a home page still busy starting up holds it back.
    await page.evaluate(() =>
      document.addEventListener(
        "click",
        () => (window.__clicked = performance.now()),
        { capture: true, once: true },
      ),
    );
    const [t0, t1] = await trace("proxies-first-paint", async () => {
      const t0 = await page.evaluate(() => performance.now());
      await page.click('[data-testid="nav-menu"] [data-path="/proxies"]');
      const t1 = await (
        await page.waitForFunction(
          () =>
            document.querySelector('[data-testid="group-header"]') &&
            performance.now(),
          undefined,
          {
            polling: "raf",
          },
        )
      ).jsonValue();
      return [t0, t1];
    });
    paints.push(t1 - t0);
    fromClick.push(t1 - (await page.evaluate(() => window.__clicked)));

    // The same click on a home page that has settled: its cards drawn with the proxy view and
    // the main thread idle.
    await page.goto(`${origin}/`);
    await page.waitForSelector('[data-testid="nav-menu"] [data-path="/"]');
    await page.waitForSelector('[data-testid="current-node"]');
    await page.evaluate(() => localStorage.removeItem("proxy-head-state"));
    await page.evaluate(
      () =>
        new Promise((resolve) =>
          requestIdleCallback(() => resolve(), { timeout: 5000 }),
        ),
    );
    const s0 = await page.evaluate(() => performance.now());
    await page.click('[data-testid="nav-menu"] [data-path="/proxies"]');
    const s1 = await (
      await page.waitForFunction(
        () =>
          document.querySelector('[data-testid="group-header"]') &&
          performance.now(),
        undefined,
        { polling: "raf" },
      )
    ).jsonValue();
    settledPaints.push(s1 - s0);

    await page.goto(`${peerUrl}/short`, { waitUntil: "commit" });
    const p = await (
      await page.waitForFunction(
        () =>
          document.querySelectorAll("#list div").length === 100 &&
          performance.now(),
        undefined,
        {
          polling: "raf",
        },
      )
    ).jsonValue();
    const nav = await page.evaluate(
      () => performance.getEntriesByType("navigation")[0].startTime,
    );
    peerPaints.push(p - nav);

    // Scroll through the open largest group.
    await page.goto(`${origin}/`);
    await page.evaluate(
      (u) =>
        localStorage.setItem(
          "proxy-head-state",
          JSON.stringify({ [u]: { All: { open: true } } }),
        ),
      uid,
    );
    await page.click('[data-testid="nav-menu"] [data-path="/proxies"]');
    await page.waitForSelector('[data-testid="proxy-member"]');
    const gaps = await trace("proxies-scroll", () =>
      page.evaluate(frameGaps, {
        selector: '[data-testid="proxy-list"]',
        frames: 300,
        step: 400,
      }),
    );
    frameMax.push(Math.max(...gaps));
    frameP95.push(p95(gaps));

    await page.goto(`${peerUrl}/long`);
    const peerGaps = await page.evaluate(frameGaps, {
      selector: "#list",
      frames: 300,
      step: 400,
    });
    peerFrameMax.push(Math.max(...peerGaps));
    peerFrameP95.push(p95(peerGaps));

    // The view's own round trip from a page: the backend's answer, its transfer and decode.
    await page.goto(`${origin}/`);
    await page.waitForSelector('[data-testid="nav-menu"] [data-path="/"]');
    viewCalls.push(
      await page.evaluate(
        () =>
          new Promise((resolve, reject) => {
            const token = sessionStorage.getItem("tarnwick.bridge.token");
            const ws = new WebSocket(
              `ws://${location.host}/ipc?token=${encodeURIComponent(token ?? "")}`,
            );
            let start = 0;
            const parts = [];
            ws.onerror = () => reject(new Error("bridge connection refused"));
            ws.onopen = () => {
              start = performance.now();
              ws.send(
                JSON.stringify({
                  t: "invoke",
                  id: 1,
                  cmd: "get_proxy_view",
                  args: {},
                }),
              );
            };
            ws.onmessage = (ev) => {
              if (ev.data.startsWith("+"))
                return void parts.push(ev.data.slice(1));
              const f = JSON.parse(parts.join("") + ev.data);
              parts.length = 0;
              if (f.t !== "reply" || f.id !== 1) return;
              ws.close();
              resolve(performance.now() - start);
            };
          }),
      ),
    );
  }
} finally {
  if (context) await context.close().catch(() => {});
  await app.stop();
  inst.killLeftovers();
  peer.close();
  work.remove();
}

const f = (n) => n.toFixed(1);
console.log(
  `first painted group list: median ${f(mid(paints))} ms over ${runs} runs (static 100-row page: ${f(mid(peerPaints))} ms; ratio ${(mid(paints) / mid(peerPaints)).toFixed(2)}x)`,
);
console.log(
  `  of which from the click's dispatch: median ${f(mid(fromClick))} ms`,
);
console.log(
  `  clicked on a settled home page: median ${f(mid(settledPaints))} ms (ratio ${(mid(settledPaints) / mid(peerPaints)).toFixed(2)}x)`,
);
console.log(
  `get_proxy_view from a page, answer and decode: median ${f(mid(viewCalls))} ms (${(mid(viewCalls) / mid(paints)).toFixed(2)} of the first paint)`,
);
console.log(
  `scrolling the 10,000-member group: worst frame median ${f(mid(frameMax))} ms, p95 ${f(mid(frameP95))} ms ` +
    `(static 10,000-row page: worst ${f(mid(peerFrameMax))} ms, p95 ${f(mid(peerFrameP95))} ms; worst-frame ratio ${(mid(frameMax) / mid(peerFrameMax)).toFixed(2)}x)`,
);

// The connections page with 5,000 live connections (or as many as asked) from the stand-in
// core, every counter moving each second, and the rules page with 50,000 rules: frame times
// while the table takes its updates standing still and while it scrolls, and while the rule
// list scrolls. Beside each, the same scroll through a static page on loopback in the same
// browser (as many table rows of 12 cells; 50,000 plain rows). Goal: no frame over 50 ms.
//   node bench/ui_connections.mjs <tarnwick executable> <stand-in core> [runs] [connections]
// Run by hand after `make build`.
import { createServer } from "node:http";
import { join } from "node:path";

import {
  launchChromium,
  pageInvoke,
  sidecarInstallation,
  waitUntil,
} from "../ui/e2e/harness.mjs";
import { frameGaps, mid, p95 } from "./frames.mjs";
import { traced } from "./trace.mjs";

const [exe, standin] = process.argv.slice(2);
const runs = Number(process.argv[4] ?? 3);
const CONNECTIONS = Number(process.argv[5] ?? 5000);
if (!exe || !standin || !(CONNECTIONS > 0))
  throw new Error(
    "usage: node bench/ui_connections.mjs <tarnwick executable> <stand-in core> [runs] [connections]",
  );

const RULES = 50000;

const lines = [
  "proxies:",
  "  - { name: HK, type: ss, server: 127.0.0.1, port: 1001, cipher: aes-128-gcm, password: x }",
  "proxy-groups:",
  "  - { name: Proxy, type: select, proxies: [HK, DIRECT] }",
  "rules:",
];
for (let i = 0; i < RULES - 1; i++)
  lines.push(
    `  - DOMAIN-SUFFIX,d${i}.example,${i % 3 === 0 ? "DIRECT" : "Proxy"}`,
  );
lines.push("  - MATCH,Proxy", "");
const profileYaml = lines.join("\n");

const start = new Date(Date.now() - 60_000).toISOString();
const connections = Array.from({ length: CONNECTIONS }, (_, i) => ({
  id: `00000000-0000-4000-8000-${String(i).padStart(12, "0")}`,
  metadata: {
    network: i % 5 ? "tcp" : "udp",
    type: "HTTP",
    sourceIP: "127.0.0.1",
    destinationIP: `10.0.${(i >> 8) & 255}.${i & 255}`,
    sourcePort: String(40000 + (i % 20000)),
    destinationPort: "443",
    host: `host${i}.example.org`,
    dnsMode: "normal",
    process: `proc${i % 40}`,
    processPath: `/usr/bin/proc${i % 40}`,
  },
  upload: i * 10,
  download: i * 100,
  start,
  chains: ["HK", "Proxy"],
  rule: "DomainSuffix",
  rulePayload: "example.org",
}));
const rates = Object.fromEntries(
  connections.map((c, i) => [
    c.id,
    { upload: 100 + (i % 900), download: 1000 + (i % 9000) },
  ]),
);

const tableRows = Array.from(
  { length: CONNECTIONS },
  (_, i) =>
    `<div style="display:flex;height:40px">${Array.from({ length: 12 }, (_, j) => `<div style="width:120px;flex:none;overflow:hidden;white-space:nowrap">c${i}-${j}</div>`).join("")}</div>`,
).join("");
const plainRows = (n) =>
  Array.from(
    { length: n },
    (_, i) => `<div style="height:40px">rule ${i}</div>`,
  ).join("");
const peer = createServer((req, res) => {
  res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
  const body = req.url === "/table" ? tableRows : plainRows(RULES);
  res.end(
    `<!doctype html><html><body><div id="list" style="height:600px;overflow:auto">${body}</div></body></html>`,
  );
});
await new Promise((resolve) => peer.listen(0, "127.0.0.1", resolve));
const peerUrl = `http://127.0.0.1:${peer.address().port}`;

const inst = await sidecarInstallation(exe, standin);
const app = inst.start();
const results = {
  still: [],
  tableScroll: [],
  ruleScroll: [],
  peerTable: [],
  peerRules: [],
};
let context;
try {
  const startUrl = await app.started;
  await waitUntil(
    () => inst.installed().length === 2,
    "the start-up sequence started the core",
    300,
  );
  const origin = new URL(startUrl).origin;
  context = await launchChromium(join(inst.work.dir, "profile"), {
    viewport: { width: 1100, height: 720 },
  });
  const page = context.pages()[0] ?? (await context.newPage());
  await page.goto(startUrl);
  await page.waitForSelector('[data-testid="nav-menu"] [data-path="/"]');
  await pageInvoke(page, "patch_pelmar_config", {
    payload: { language: "en" },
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
  await inst.core("POST", "/__connections", { connections, rates });

  for (let i = 0; i < runs; i++) {
    await page.goto(`${origin}/connections`);
    await page.waitForFunction(
      (n) =>
        document
          .querySelector('[data-testid="tab-active"]')
          ?.textContent?.endsWith(` ${n}`),
      CONNECTIONS,
      { timeout: 60_000 },
    );
    // About four seconds each: four stream frames land in every measure.
    const table = '[data-testid="connection-table"]';
    // The first run's measures can be traced (TW_BENCH_TRACE).
    const trace = (name, fn) => (i === 0 ? traced(page, name, fn) : fn());
    const still = await trace("connections-still", () =>
      page.evaluate(frameGaps, {
        wrap: true,
        selector: table,
        frames: 240,
        step: 0,
      }),
    );
    const scroll = await trace("connections-scroll", () =>
      page.evaluate(frameGaps, {
        wrap: true,
        selector: table,
        frames: 240,
        step: 400,
      }),
    );
    results.still.push(still);
    results.tableScroll.push(scroll);

    await page.goto(`${origin}/rules`);
    await page.waitForSelector(`[data-testid="rule-row"]`, { timeout: 60_000 });
    results.ruleScroll.push(
      await trace("rules-scroll", () =>
        page.evaluate(frameGaps, {
          wrap: true,
          selector: '[data-testid="rules-list"] > div',
          frames: 240,
          step: 400,
        }),
      ),
    );

    await page.goto(`${peerUrl}/table`);
    results.peerTable.push(
      await page.evaluate(frameGaps, {
        wrap: true,
        selector: "#list",
        frames: 240,
        step: 400,
      }),
    );
    await page.goto(`${peerUrl}/rules`);
    results.peerRules.push(
      await page.evaluate(frameGaps, {
        wrap: true,
        selector: "#list",
        frames: 240,
        step: 400,
      }),
    );
  }
} finally {
  if (context) await context.close().catch(() => {});
  await app.stop();
  inst.killLeftovers();
  peer.close();
  inst.work.remove();
}

const f = (n) => n.toFixed(1);
const worst = (list) => mid(list.map((g) => Math.max(...g)));
const typical = (list) => mid(list.map(p95));
const line = (what, mine, base, baseName) =>
  console.log(
    `${what}: worst frame median ${f(worst(mine))} ms, p95 ${f(typical(mine))} ms` +
      (base
        ? ` (${baseName}: worst ${f(worst(base))} ms, p95 ${f(typical(base))} ms; worst-frame ratio ${(worst(mine) / worst(base)).toFixed(2)}x)`
        : ""),
  );
console.log(
  `${runs} runs; ${CONNECTIONS} connections updating every second, ${RULES} rules`,
);
line(
  "connections table standing still while it updates",
  results.still,
  results.peerTable,
  `static ${CONNECTIONS}-row table, scrolled`,
);
line(
  "connections table scrolling while it updates",
  results.tableScroll,
  results.peerTable,
  `static ${CONNECTIONS}-row table`,
);
line(
  "rules list scrolling",
  results.ruleScroll,
  results.peerRules,
  "static 50,000-row list",
);
const all = [...results.still, ...results.tableScroll, ...results.ruleScroll];
console.log(
  `frames over 50 ms: ${all.reduce((n, g) => n + g.filter((x) => x > 50).length, 0)} of ${all.reduce((n, g) => n + g.length, 0)}`,
);

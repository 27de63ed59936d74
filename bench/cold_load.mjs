// Shared by the cold-load benches: their peer, a static page with the interface's first
// element served from loopback to the same browser, and one traced cold load in a fresh
// browser profile up to the first navigation entry drawn.
import { createServer } from "node:http";

import { launchChromium } from "../ui/e2e/harness.mjs";

export const staticPage =
  '<!doctype html><html><head><meta charset="utf-8"><title>static</title></head>' +
  '<body><nav data-testid="nav-menu"><a data-path="/">Profiles</a></nav></body></html>';

export async function serveStaticPage() {
  const server = createServer((_, res) => {
    res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
    res.end(staticPage);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    close: () => server.close(),
  };
}

const FRAME_MARK = "tw-first-frame";

// The load's trace (in `categories`) up to the first frame, and `t`, the milliseconds to
// that frame; `after(page, t)` runs on the loaded page before its browser closes.
export async function coldLoad(url, profile, categories, after) {
  const context = await launchChromium(profile);
  try {
    const page = context.pages()[0] ?? (await context.newPage());
    const cdp = await context.newCDPSession(page);
    const events = [];
    cdp.on("Tracing.dataCollected", (e) => events.push(...e.value));
    const done = new Promise((resolve) =>
      cdp.once("Tracing.tracingComplete", resolve),
    );
    await cdp.send("Tracing.start", {
      categories,
      transferMode: "ReportEvents",
    });
    await page.goto(url, { waitUntil: "commit" });
    const handle = await page.waitForFunction(
      (mark) => {
        if (!document.querySelector('[data-testid="nav-menu"] [data-path]'))
          return false;
        performance.mark(mark);
        return performance.now();
      },
      FRAME_MARK,
      { polling: "raf" },
    );
    const t = await handle.jsonValue();
    await cdp.send("Tracing.end");
    await done;
    return { t, events, extra: after ? await after(page, t) : undefined };
  } finally {
    await context.close();
  }
}

// The timed events of the renderer's main thread, the one that holds the first-frame mark,
// up to that mark, in order (an enclosing event before those inside it); null without a mark.
export function mainThreadEvents(events) {
  const mark = events.find(
    (e) => e.name === FRAME_MARK && e.cat?.includes("blink.user_timing"),
  );
  if (!mark) return null;
  return events
    .filter(
      (e) =>
        e.pid === mark.pid &&
        e.tid === mark.tid &&
        e.ph === "X" &&
        e.ts <= mark.ts &&
        e.tdur !== undefined,
    )
    .sort((a, b) => a.ts - b.ts || b.dur - a.dur);
}

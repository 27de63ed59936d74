// The cold-load benches' peer: a static page with the interface's first element, served from
// loopback to the same browser.
import { createServer } from "node:http";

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

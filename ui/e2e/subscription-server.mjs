// A subscription server on 127.0.0.1 for the browser tests: each path serves a small profile
// with its usage in the subscription-userinfo header, a `raw` entry its own body; any other
// path is a 404.
import { once } from 'node:events';
import { createServer } from 'node:http';

function profileText(name) {
  return [
    'proxies:',
    `  - { name: "${name}-node", type: socks5, server: 127.0.0.1, port: 1080 }`,
    'proxy-groups:',
    `  - { name: "${name}", type: select, proxies: ["${name}-node"] }`,
    'rules:',
    `  - MATCH,${name}`,
    '',
  ].join('\n');
}

export async function startSubscriptionServer(table) {
  const hits = new Map();
  const server = createServer((req, res) => {
    const path = new URL(req.url, 'http://127.0.0.1').pathname;
    hits.set(path, (hits.get(path) ?? 0) + 1);
    const sub = table[path];
    if (!sub) {
      res.writeHead(404, { 'content-type': 'text/plain' });
      res.end('no such subscription');
      return;
    }
    // A page that answers but is no subscription.
    if (sub.raw) {
      res.writeHead(200, { 'content-type': sub.raw.type });
      res.end(sub.raw.body);
      return;
    }
    res.writeHead(200, {
      'content-type': 'text/yaml; charset=utf-8',
      'content-disposition': `attachment; filename="${sub.name}"`,
      'subscription-userinfo': `upload=${sub.upload}; download=${sub.download}; total=${sub.total}; expire=${sub.expire}`,
    });
    res.end(profileText(sub.name));
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  return {
    url: (path) => `http://127.0.0.1:${port}${path}`,
    hits: (path) => hits.get(path) ?? 0,
    close: async () => {
      server.closeAllConnections();
      server.close();
      await once(server, 'close').catch(() => {});
    },
  };
}

// A subscription as providers publish them, fetched from a local server and imported through
// the profiles page: its region groups pick their nodes with Go regular expressions ("(?i)",
// alternation, a class of Han characters), which the core reads, and the proxies page shows
// each group with the nodes the core put in it.
//   node subscription-filters.e2e.mjs <tarnwick executable> <screenshot directory> <stand-in core>
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { mkdirSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';

import { browserTest, firstPage, pageInvoke, sidecarInstallation, waitUntil } from './harness.mjs';

const [exe, shots, standin] = process.argv.slice(2);
assert.ok(
  exe && shots && standin,
  'usage: subscription-filters.e2e.mjs <tarnwick executable> <screenshot directory> <stand-in core>',
);
mkdirSync(shots, { recursive: true });

const node = (name, port) =>
  `  - { name: "${name}", type: ss, server: 127.0.0.1, port: ${port}, cipher: aes-128-gcm, password: x }`;
const subscription = [
  'mixed-port: 7890',
  'proxies:',
  node('香港 01', 2001),
  node('HK-02 IPLC', 2002),
  node('hong kong hk 03', 2003),
  node('日本 东京 01', 2004),
  node('JP Osaka 02', 2005),
  node('US 01', 2006),
  node('剩余流量：100 GB', 2007),
  'proxy-groups:',
  '  - { name: "节点选择", type: select, proxies: ["自动选择", "香港", "日本", DIRECT] }',
  '  - { name: "自动选择", type: url-test, include-all: true, exclude-filter: "(?i)剩余|流量|^us", url: "http://www.gstatic.com/generate_204", interval: 300 }',
  '  - { name: "香港", type: select, include-all: true, filter: "(?i)港|hk" }',
  '  - { name: "日本", type: select, include-all: true, filter: "(?i)日本|\\\\bjp\\\\b" }',
  '  - { name: "汉字", type: select, include-all: true, filter: "^\\\\p{Han}+ " }',
  'rules:',
  '  - MATCH,节点选择',
  '',
].join('\n');

const server = createServer((req, res) => {
  if (new URL(req.url, 'http://127.0.0.1').pathname !== '/sub') {
    res.writeHead(404, { 'content-type': 'text/plain' });
    res.end('no such subscription');
    return;
  }
  res.writeHead(200, {
    'content-type': 'text/plain; charset=utf-8',
    'content-disposition': "attachment; filename*=UTF-8''%E6%9C%BA%E5%9C%BA",
    'subscription-userinfo': 'upload=1073741824; download=2147483648; total=107374182400; expire=1893499200',
  });
  res.end(subscription);
});
server.listen(0, '127.0.0.1');
await once(server, 'listening');
const subUrl = `http://127.0.0.1:${server.address().port}/sub`;

const inst = await sidecarInstallation(exe, standin);
const app = inst.start();
const header = (group) => `[data-testid="sticky-header"] [data-testid="group-header"][data-group="${group}"]`;

await browserTest(
  inst,
  app,
  'subscription-filters',
  {
    browser: { viewport: { width: 1100, height: 900 } },
    cleanup: async () => {
      server.closeAllConnections();
      server.close();
    },
  },
  async ({ startUrl, origin, context }) => {
    const { page, errors } = await firstPage(context);
    await page.goto(startUrl);
    await page.waitForSelector('[data-testid="nav-menu"] [data-path="/"]');
    await pageInvoke(page, 'patch_pelmar_config', { payload: { language: 'en', theme_mode: 'light', proxy_layout_column: 1 } });

    // Imported as a user does; the first profile of an empty list becomes the current one.
    await page.goto(`${origin}/profile`);
    await page.fill('[data-testid="import-url"]', subUrl);
    await page.click('[data-testid="import-button"]');
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="profile-card"]').length === 1);
    const item = (await pageInvoke(page, 'get_profiles')).items.find((i) => i.type === 'remote');
    assert.ok(item, 'the subscription became a profile');
    await waitUntil(async () => (await pageInvoke(page, 'get_profiles')).current === item.uid, 'the subscription is current');
    await waitUntil(
      async () => (await pageInvoke(page, 'get_proxy_view')).groups.some((g) => g.name === '香港'),
      'the core runs the subscription',
    );

    // What the core put in each group, as the page is given it.
    const view = await pageInvoke(page, 'get_proxy_view');
    const members = (name) => view.groups.find((g) => g.name === name)?.members.map((m) => m.name) ?? `no group ${name}`;
    assert.deepEqual(members('香港'), ['香港 01', 'HK-02 IPLC', 'hong kong hk 03']);
    assert.deepEqual(members('日本'), ['日本 东京 01', 'JP Osaka 02']);
    assert.deepEqual(members('汉字'), ['香港 01', '日本 东京 01']);
    assert.deepEqual(members('自动选择'), ['香港 01', 'HK-02 IPLC', 'hong kong hk 03', '日本 东京 01', 'JP Osaka 02']);

    // The page shows every group, and an opened group its nodes.
    await page.goto(`${origin}/proxies`);
    for (const g of ['节点选择', '自动选择', '香港', '日本', '汉字']) await page.waitForSelector(header(g));
    await page.click(header('香港'));
    for (const n of ['香港 01', 'HK-02 IPLC', 'hong kong hk 03']) {
      await page.waitForSelector(`[data-testid="proxy-member"][data-name="${n}"]`);
    }
    assert.equal(await page.locator('[data-testid="proxy-member"][data-name="JP Osaka 02"]').count(), 0);
    await page.screenshot({ path: join(shots, 'proxies-subscription-filters.png') });
    return errors;
  },
);

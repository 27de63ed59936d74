// The backend's own import into a fresh home, with no page logic after it (as a deep link or
// another caller of "import_profile" does): the new profile becomes current and the core runs
// it at once.
//   node import.e2e.mjs <tarnwick executable> <stand-in core>
import assert from 'node:assert/strict';

import { browserTest, firstPage, pageInvoke, sidecarInstallation } from './harness.mjs';
import { startSubscriptionServer } from './subscription-server.mjs';

const [exe, standin] = process.argv.slice(2);
assert.ok(exe && standin, 'usage: import.e2e.mjs <tarnwick executable> <stand-in core>');

const subs = await startSubscriptionServer({ '/first': { name: 'First', upload: 0, download: 0, total: 0, expire: 0 } });
const inst = await sidecarInstallation(exe, standin);
const app = inst.start();

await browserTest(inst, app, 'import', { cleanup: subs.close }, async ({ startUrl, context }) => {
  const { page, errors } = await firstPage(context);
  await page.goto(startUrl);
  await page.waitForSelector('[data-testid="nav-menu"] [data-path="/"]');
  const groups = async () => Object.keys(JSON.parse(await inst.core('GET', '/proxies')).proxies ?? {});
  assert.ok(!(await groups()).includes('First'), 'the core runs no profile yet');

  await pageInvoke(page, 'import_profile', { url: subs.url('/first'), option: null });
  const list = await pageInvoke(page, 'get_profiles');
  const uid = list.items.find((i) => i.type === 'remote')?.uid;
  assert.ok(uid, 'the profile was imported');
  assert.equal(list.current, uid);
  // The answer came after the core took the runtime made from the new profile.
  assert.ok((await groups()).includes('First'), 'the core runs the imported profile');
  return errors;
});

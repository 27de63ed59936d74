// The plugins' page scripts in the headless page: the page's Notification reaches the
// notification plugin, alert and confirm are the dialog plugin's message and its answer, and
// a link to an outside address goes to the opener instead of the web view.
//   node page-scripts.e2e.mjs <tarnwick executable>
import assert from 'node:assert/strict';
import { join } from 'node:path';

import { interposeBridge, launchChromium, pageErrorText, startApp, waitUntil, workDir } from './harness.mjs';

const exe = process.argv[2];
assert.ok(exe, 'usage: page-scripts.e2e.mjs <tarnwick executable>');

const work = workDir();
const app = startApp(exe, work.dir);
let context;

try {
  const startUrl = await app.started;
  context = await launchChromium(join(work.dir, 'profile'));
  const invoked = [];
  const opened = [];
  const replies = await interposeBridge(
    context,
    {
      // The opener double: the address is recorded, nothing is started.
      'plugin:opener|open_url': (args) => {
        opened.push(args.url);
        return null;
      },
      // Dialogs are the desktop stand-in's (every one cancelled) unless asked for a yes.
      'plugin:dialog|message': (args) => args.message === 'say yes',
    },
    (f) => invoked.push({ cmd: f.cmd, args: f.args }),
  );
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(pageErrorText(e)));
  // The browser's own dialogs and windows must not appear.
  const nativeDialogs = [];
  page.on('dialog', (d) => {
    nativeDialogs.push(d.message());
    void d.dismiss();
  });
  const popups = [];
  context.on('page', (p) => p !== page && popups.push(p.url()));

  await page.goto(startUrl);
  await page.waitForSelector('[data-testid="nav-menu"]');
  const calls = (cmd) => invoked.filter((c) => c.cmd === cmd).map((c) => c.args);

  // Notification: granted without asking, and shown through the plugin.
  const notified = replies.next('plugin:notification|notify').then(
    () => 'shown',
    () => 'answered',
  );
  assert.deepEqual(await page.evaluate(async () => [Notification.permission, await Notification.requestPermission()]), [
    'granted',
    'granted',
  ]);
  await page.evaluate(() => new Notification('Core started', { body: 'mixed port 7897' }));
  assert.ok(['shown', 'answered'].includes(await notified), 'the backend answered the notification');
  assert.deepEqual(calls('plugin:notification|notify'), [{ options: { title: 'Core started', body: 'mixed port 7897' } }]);

  // alert and confirm: the dialog plugin's message, confirm answering its choice.
  await page.evaluate(() => window.alert('Saved'));
  await waitUntil(() => calls('plugin:dialog|message').length === 1, 'the alert reached the dialog plugin');
  assert.deepEqual(calls('plugin:dialog|message')[0], { message: 'Saved' });
  assert.equal(await page.evaluate(() => window.confirm('say yes')), true);
  assert.equal(await page.evaluate(() => window.confirm('Delete it?')), false);
  assert.deepEqual(calls('plugin:dialog|message').slice(1), [
    { message: 'say yes', buttons: 'OkCancel' },
    { message: 'Delete it?', buttons: 'OkCancel' },
  ]);
  assert.deepEqual(nativeDialogs, []);

  // Links: one to a new window and one clicked with Ctrl go to the opener; the page stays.
  const before = page.url();
  await page.evaluate(() => {
    for (const [id, href, target, top] of [
      ['blank', 'https://example.com/docs', '_blank', 0],
      ['plain', 'https://example.org/page', '', 60],
      ['inside', '#settings', '', 120],
    ]) {
      const a = document.createElement('a');
      a.id = id;
      a.href = href;
      if (target) a.target = target;
      a.textContent = id;
      a.style.cssText = `position:fixed;top:${top}px;left:0;z-index:99999;display:block;padding:8px;background:#fff`;
      document.body.append(a);
    }
  });
  await page.click('#blank');
  await waitUntil(() => opened.length === 1, 'the new-window link reached the opener');
  await page.click('#plain', { modifiers: ['Control'] });
  await waitUntil(() => opened.length === 2, 'the Ctrl-clicked link reached the opener');
  assert.deepEqual(opened, ['https://example.com/docs', 'https://example.org/page']);
  assert.equal(page.url(), before, 'the page did not navigate');
  assert.deepEqual(popups, [], 'no window of the web view opened');
  // A link inside the page is the page's own.
  await page.click('#inside');
  await waitUntil(() => page.url().endsWith('#settings'), 'the in-page link followed');
  assert.equal(opened.length, 2);
  assert.deepEqual(errors, []);
  console.log('page scripts: ok');
} catch (e) {
  console.log(`application output:\n${app.output()}`);
  throw e;
} finally {
  await context?.close();
  await app.stop();
  work.remove();
}

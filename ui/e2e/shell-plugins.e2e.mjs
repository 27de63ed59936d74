// The shell's plugins in the running headless application, called from a chromium page on
// the main window's token: the desktop stand-in answers the clipboard and the dialogs (and
// the log says so), files are read within the scope, and the refusals reach the page.
//   node shell-plugins.e2e.mjs <tarnwick executable>
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { launchChromium, pageInvoke, startApp, workDir } from './harness.mjs';

const exe = process.argv[2];
assert.ok(exe, 'usage: shell-plugins.e2e.mjs <tarnwick executable>');

const work = workDir();
const app = startApp(exe, work.dir);
let context;

const refusal = async (page, cmd, args) => {
  try {
    await pageInvoke(page, cmd, args);
  } catch (e) {
    return String(e.message);
  }
  throw new Error(`${cmd} was not refused`);
};

try {
  const startUrl = await app.started;
  context = await launchChromium(join(work.dir, 'profile'));
  const page = await context.newPage();
  await page.goto(startUrl);

  assert.equal(await pageInvoke(page, 'plugin:clipboard-manager|read_text'), '');
  await pageInvoke(page, 'plugin:clipboard-manager|write_text', { text: 'https://example.com/sub' });
  assert.equal(await pageInvoke(page, 'plugin:clipboard-manager|read_text'), 'https://example.com/sub');
  assert.equal(await pageInvoke(page, 'plugin:dialog|open', { options: { multiple: false } }), null);
  assert.equal(await pageInvoke(page, 'plugin:dialog|message', { message: 'Sure?', buttons: 'OkCancel' }), false);

  const file = join(work.dir, 'dropped.yaml');
  writeFileSync(file, 'proxies: []\n');
  assert.equal(await pageInvoke(page, 'plugin:fs|read_text_file', { path: file }), 'proxies: []\n');
  assert.equal(await pageInvoke(page, 'plugin:fs|exists', { path: join(work.dir, 'none') }), false);
  assert.match(await refusal(page, 'plugin:fs|read_text_file', { path: `${work.dir}/x/../dropped.yaml` }), /forbidden path/);
  assert.match(await refusal(page, 'plugin:fs|write_text_file', { path: file }), /not allowed/);
  assert.match(
    await refusal(page, 'plugin:http|fetch', { clientConfig: { url: 'ftp://127.0.0.1/x' } }),
    /url not allowed on the configured scope/,
  );
  assert.match(await refusal(page, 'plugin:shell|open', { path: 'https://example.com' }), /not allowed/);
  assert.equal(await pageInvoke(page, 'plugin:notification|is_permission_granted'), true);

  await pageInvoke(page, 'plugin:global-shortcut|register', {
    shortcuts: ['CommandOrControl+Shift+F7'],
    handler: { __channel__: 1 },
  });
  assert.equal(await pageInvoke(page, 'plugin:global-shortcut|is_registered', { shortcut: 'Ctrl+Shift+F7' }), true);
  await pageInvoke(page, 'plugin:global-shortcut|unregister_all');
  assert.equal(await pageInvoke(page, 'plugin:global-shortcut|is_registered', { shortcut: 'Ctrl+Shift+F7' }), false);

  assert.match(app.output(), /in-process stand-in answers the read/);
  assert.match(app.output(), /in-process stand-in answers the file dialog/);
  console.log('shell plugins: ok');
} finally {
  await context?.close();
  await app.stop();
  work.remove();
}

// The autostart entry in the running application: written, rewritten and removed through
// patch_pelmar_config, and put right again at the next start. The executable runs from a
// directory whose name needs quoting in the entry's Exec line.
//   node autostart.e2e.mjs <tarnwick executable>
import assert from 'node:assert/strict';
import { existsSync, linkSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchChromium, pageInvoke, startApp, workDir } from './harness.mjs';

const exe = process.argv[2];
assert.ok(exe, 'usage: autostart.e2e.mjs <tarnwick executable>');

const work = workDir();
const appDir = join(work.dir, 'my "apps" $HOME `x` 100%');
mkdirSync(appDir);
const linked = join(appDir, 'tarnwick');
linkSync(exe, linked);
const env = { XDG_CONFIG_HOME: join(work.dir, 'config') };
const entry = join(work.dir, 'config', 'autostart', 'org.tarnwick.desktop.tarnwickproxymanager.desktop');
// Quoted, the reserved characters behind a backslash that is itself escaped once more
// as a string value, and "%" doubled.
const execLine = `\nExec="${linked.replace(/["`$\\]/g, '\\\\$&').replace(/%/g, '%%')}"\n`;

let app;
let context;
async function open() {
  app = startApp(linked, work.dir, env);
  const url = await app.started;
  context = await launchChromium(join(work.dir, 'profile'));
  const page = context.pages()[0] ?? (await context.newPage());
  await page.goto(url);
  await page.waitForSelector('[data-testid="nav-menu"]');
  // No core is installed here: until its start at launch has given up, it holds the update
  // guard and a settings change is refused as "already running".
  await app.waitOutput('core manager initialization failed');
  return page;
}
async function close() {
  await context?.close();
  context = undefined;
  assert.equal(await app.stop(), 0);
}
const launch = (page, on) => pageInvoke(page, 'patch_pelmar_config', { payload: { enable_auto_launch: on } });

try {
  let page = await open();
  assert.equal(existsSync(entry), false);

  await launch(page, true);
  assert.ok(readFileSync(entry, 'utf8').includes(execLine), readFileSync(entry, 'utf8'));

  // An entry of the executable at its old place is written again for this one.
  writeFileSync(entry, '[Desktop Entry]\nType=Application\nName=Tarnwick\nExec=/old/place/tarnwick\n');
  await launch(page, true);
  assert.ok(readFileSync(entry, 'utf8').includes(execLine), readFileSync(entry, 'utf8'));

  await launch(page, false);
  assert.equal(existsSync(entry), false);

  // With the setting on, an entry lost while the application was not running comes back
  // at the next start.
  await launch(page, true);
  await close();
  rmSync(entry);
  page = await open();
  await app.waitOutput('enabling auto launch');
  assert.ok(readFileSync(entry, 'utf8').includes(execLine), readFileSync(entry, 'utf8'));

  // And with the setting off, a leftover entry is removed at the start.
  await launch(page, false);
  await close();
  writeFileSync(entry, `[Desktop Entry]\nType=Application\nName=Tarnwick${execLine}`);
  page = await open();
  await app.waitOutput('disabling auto launch');
  assert.equal(existsSync(entry), false);
  await close();
} finally {
  await context?.close().catch(() => {});
  await app?.stop().catch(() => {});
  work.remove();
}

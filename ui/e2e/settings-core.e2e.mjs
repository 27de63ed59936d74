// The settings page's core section against the headless application with the stand-in core
// as its sidecar: the mixed port moves the core and a taken port is refused, the core
// switches between the stable and the alpha executable, DNS settings are edited and applied
// (and a document the core rejects is refused), and a new controller secret restarts the
// core, which the core-API plugin then reaches again; screenshots of both themes.
//   node settings-core.e2e.mjs <tarnwick executable> <screenshot directory> <stand-in core>
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { appendFileSync, mkdirSync, readFileSync, readlinkSync, writeFileSync } from 'node:fs';
import { connect, createServer } from 'node:net';
import { join } from 'node:path';

import yaml from 'js-yaml';

import {
  browserTest,
  freePort,
  needsStandin,
  pageEmit,
  pageErrorText,
  pageInvoke,
  placeFile,
  sidecarInstallation,
  waitUntil,
} from './harness.mjs';

needsStandin('it reads the requests the stand-in recorded');

const [exe, shots, standin] = process.argv.slice(2);
assert.ok(exe && shots && standin, 'usage: settings-core.e2e.mjs <tarnwick executable> <screenshot directory> <stand-in core>');
mkdirSync(shots, { recursive: true });

const inst = await sidecarInstallation(exe, standin);
const { home, install } = inst;
placeFile(standin, join(install, 'pelmar-mihomo-alpha'));
const firstPort = await freePort();
writeFileSync(join(home, 'config.yaml'), `mixed-port: ${firstPort}\n`);
appendFileSync(join(home, 'pelmar.yaml'), `language: en\ntheme_mode: light\npelmar_mixed_port: ${firstPort}\n`);

const accepts = (port) =>
  new Promise((resolve) => {
    const s = connect({ host: '127.0.0.1', port });
    s.once('connect', () => {
      s.destroy();
      resolve(true);
    });
    s.once('error', () => resolve(false));
  });

// The core processes started from the installation, by executable name.
const cores = () =>
  inst
    .installed()
    .map((pid) => {
      try {
        return { pid, exe: readlinkSync(`/proc/${pid}/exe`).slice(install.length + 1) };
      } catch {
        return { pid, exe: '' };
      }
    })
    .filter((c) => c.exe !== '' && c.exe !== 'tarnwick');

const core = async (method, path) => JSON.parse(await inst.core(method, path));
const loadedRuntime = async () => yaml.load(readFileSync((await core('GET', '/__loaded')).path, 'utf8'));

const F = 'settings.sections.ruruv.form.fields.';
// A dialog's fade has ended: screenshots show it, not its transition.
const shown = (page) =>
  page.waitForFunction(() =>
    [...document.querySelectorAll('.MuiDialog-container')].every((d) => getComputedStyle(d).opacity === '1'),
  );
const app = inst.start();
let page;
let blocker;

const browserRun = {
  ready: () => cores().length === 1,
  left: cores,
  browser: { viewport: { width: 1200, height: 1400 } },
  onFailure: async () => {
    if (page) {
      console.log(
        `notices: ${await page
          .locator('[data-testid="notices"]')
          .innerText()
          .catch(() => '')}`,
      );
      await page.screenshot({ path: join(shots, 'settings-core-failure.png') }).catch(() => {});
    }
  },
  cleanup: async () => {
    blocker?.close();
  },
};
await browserTest(inst, app, 'settings core', browserRun, async ({ startUrl, origin, context }) => {
  page = context.pages()[0] ?? (await context.newPage());
  const errors = [];
  page.on('pageerror', (e) => errors.push(pageErrorText(e)));
  await page.goto(startUrl);
  await page.waitForSelector('[data-testid="nav-menu"] [data-path="/"]');

  // A current profile, so the DNS override has a profile to belong to.
  const profile = ['proxies: []', 'proxy-groups: []', 'rules:', '  - MATCH,DIRECT', ''].join('\n');
  await pageInvoke(page, 'create_profile', { item: { type: 'local', name: 'Lab', desc: '' }, fileData: profile });
  const uid = (await pageInvoke(page, 'get_profiles')).items.find((i) => i.name === 'Lab').uid;
  assert.equal((await pageInvoke(page, 'patch_profiles_config', { profiles: { current: uid } })).status, 'valid');

  await page.goto(`${origin}/settings`);
  const portField = page.locator(`[data-setting-target="${F}portConfig"] input`);
  await portField.waitFor();
  await waitUntil(async () => (await portField.inputValue()) === String(firstPort), 'the port row shows the mixed port');
  const dialog = page.locator('[role="dialog"]');
  const notices = page.locator('[data-testid="notices"]');

  // The mixed port: a taken port is refused with its number and the core stays; a free one moves it.
  blocker = createServer();
  blocker.listen(0, '127.0.0.1');
  await once(blocker, 'listening');
  const taken = blocker.address().port;
  await portField.click();
  const mixed = dialog.getByRole('textbox', { name: 'Mixed Port' });
  await mixed.fill(String(taken));
  await dialog.getByRole('button', { name: 'Save' }).click();
  await notices.getByText(`Port ${taken} is already in use`).waitFor();
  assert.equal(await dialog.count(), 1, 'the ports dialog stays open on a taken port');
  assert.ok(await accepts(firstPort), 'the core still listens on its port');
  const secondPort = await freePort();
  await mixed.fill(String(secondPort));
  await dialog.getByRole('button', { name: 'Save' }).click();
  await notices.getByText('Port settings saved').waitFor();
  await dialog.waitFor({ state: 'detached' });
  await waitUntil(() => accepts(secondPort), 'the core listens on the new mixed port', 300);
  await waitUntil(async () => !(await accepts(firstPort)), 'the old mixed port is closed', 300);
  await waitUntil(async () => (await portField.inputValue()) === String(secondPort), 'the row shows the new port');
  assert.equal((await pageInvoke(page, 'get_pelmar_config')).pelmar_mixed_port, secondPort);

  // Stable to alpha and back: the other executable runs.
  await page.locator(`[data-setting-target="${F}ruruvCore"] button`).click();
  await dialog.locator('[data-core-variant="pelmar-mihomo-alpha"]').click();
  await waitUntil(
    () => {
      const c = cores();
      return c.length === 1 && c[0].exe === 'pelmar-mihomo-alpha';
    },
    'the alpha core runs',
    300,
  );
  await dialog.locator('[data-core-variant="pelmar-mihomo-alpha"].Mui-selected').waitFor();
  assert.equal((await pageInvoke(page, 'get_pelmar_config')).ruruv_core, 'pelmar-mihomo-alpha');
  await dialog.locator('[data-core-variant="pelmar-mihomo-alpha"]:not(.Mui-disabled)').waitFor();
  await shown(page);
  await page.screenshot({ path: join(shots, 'settings-core-variants.png') });
  await dialog.locator('[data-core-variant="pelmar-mihomo"]').click();
  await waitUntil(
    () => {
      const c = cores();
      return c.length === 1 && c[0].exe === 'pelmar-mihomo';
    },
    'the stable core runs again',
    300,
  );
  await dialog.getByRole('button', { name: 'Close' }).click();
  await dialog.waitFor({ state: 'detached' });

  // DNS: the override on for the profile, a document the core refuses, then one it takes.
  const dnsSwitch = page.locator(`[data-setting-target="${F}dnsOverwrite"] input`);
  await dnsSwitch.click();
  await waitUntil(
    async () => (await pageInvoke(page, 'get_pelmar_config')).profile_dns_settings?.[uid]?.enabled === true,
    'the override is on',
  );
  await waitUntil(() => dnsSwitch.isChecked(), 'the switch shows the override on');
  await page.locator(`[data-setting-target="${F}dnsOverwrite"]`).getByRole('button', { name: 'DNS Settings' }).click();
  await dialog.getByRole('combobox', { name: 'Enhanced Mode' }).waitFor();
  await shown(page);
  await page.screenshot({ path: join(shots, 'settings-core-dns-light.png') });
  await dialog.getByRole('button', { name: 'Advanced' }).click();
  const editor = dialog.getByTestId('dns-editor').locator('.monaco-editor .view-lines');
  const editorText = () => editor.evaluate((el) => el.innerText.replace(/\u00a0/g, ' ')).catch(() => '');
  await waitUntil(async () => /enhanced-mode: "fake-ip"/.test(await editorText()), 'the document in the editor');
  // The line is replaced by keyboard: typed text of more than one line would be indented.
  const visible = (await editorText()).split('\n');
  const at = visible.findIndex((l) => l.includes('enhanced-mode: "fake-ip"'));
  await editor.click();
  await page.keyboard.press('Control+Home');
  for (let i = 0; i < at; i++) await page.keyboard.press('ArrowDown');
  await page.keyboard.press('End');
  await page.keyboard.press('Home');
  await page.keyboard.press('Shift+End');
  await page.keyboard.insertText('enhanced-mode: "bogus"');
  await waitUntil(async () => (await editorText()).includes('enhanced-mode: "bogus"'), 'the edit in the editor');
  await dialog.getByRole('button', { name: 'Save' }).click();
  // The syntax check passes; applying it to the running core is what fails, and the notice
  // carries the core's error line alone.
  await notices.getByText('DNS configuration error: dns: unknown enhanced-mode bogus', { exact: true }).waitFor();
  assert.equal(await dialog.count(), 1, 'the DNS dialog stays open on a refused document');
  await dialog.getByRole('button', { name: 'Visualization' }).click();
  await dialog.getByRole('combobox', { name: 'Enhanced Mode' }).waitFor();
  await dialog.getByRole('textbox', { name: 'DNS Listen' }).fill(':1053');
  await dialog.getByRole('textbox', { name: 'Hosts' }).fill('router.lan=192.168.1.1, multi.lan=10.0.0.1;10.0.0.2');
  await dialog.getByRole('button', { name: 'Save' }).click();
  await notices.getByText('DNS settings saved').waitFor();
  await dialog.waitFor({ state: 'detached' });
  await waitUntil(
    async () => (await loadedRuntime())?.dns?.listen === ':1053',
    'the core runs with the new DNS listen address',
    300,
  );
  const applied = await loadedRuntime();
  assert.equal(applied.dns['enhanced-mode'], 'fake-ip');
  assert.deepEqual(applied.hosts, { 'router.lan': '192.168.1.1', 'multi.lan': ['10.0.0.1', '10.0.0.2'] });
  assert.match(readFileSync(join(home, 'dns_config.yaml'), 'utf8'), /:1053/);

  // A new controller secret restarts the core; the plugin reaches the new one.
  const before = cores()[0].pid;
  await page.locator(`[data-setting-target="${F}external"] [role="button"]`).first().click();
  const enable = dialog.locator('[data-setting-target="settings.sections.externalController.fields.enable"] input');
  if (!(await enable.isChecked())) await enable.click();
  const controllerPort = await freePort();
  await dialog.getByRole('textbox', { name: 'External Controller' }).fill(`127.0.0.1:${controllerPort}`);
  await dialog.getByRole('textbox', { name: 'Core Secret' }).fill('s3cret&new#1');
  await dialog.getByRole('button', { name: 'Save' }).click();
  await notices.getByText('Configuration saved successfully').waitFor();
  await dialog.waitFor({ state: 'detached' });
  await waitUntil(
    () => {
      const c = cores();
      return c.length === 1 && c[0].pid !== before;
    },
    'the core restarted',
    300,
  );
  await waitUntil(async () => (await loadedRuntime())?.secret === 's3cret&new#1', 'the new core runs with the new secret', 300);
  assert.equal((await loadedRuntime())['external-controller'], `127.0.0.1:${controllerPort}`);
  const info = await pageInvoke(page, 'get_ruruv_info');
  assert.equal(info.secret, 's3cret&new#1');
  assert.equal(info.server, `127.0.0.1:${controllerPort}`);
  assert.equal((await pageInvoke(page, 'plugin:mihomo|get_version')).version, 'v1.19.12');
  await waitUntil(
    async () => (await core('GET', '/__requests')).some((r) => r.target === '/version'),
    'the plugin called the new core',
  );

  // Screenshots of the section in both themes.
  await page.mouse.move(0, 0);
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="notices"] .MuiAlert-root').length === 0, null, {
    timeout: 15000,
  });
  await page.locator(`[data-setting-target="${F}tunnels.title"]`).scrollIntoViewIfNeeded();
  await page.screenshot({ path: join(shots, 'settings-core-light.png') });
  await pageInvoke(page, 'patch_pelmar_config', { payload: { theme_mode: 'dark' } });
  await pageEmit(page, 'pelmar://refresh-pelmar-config');
  await page.waitForSelector('[data-theme-mode="dark"]');
  await page.screenshot({ path: join(shots, 'settings-core-dark.png') });
  await page.locator(`[data-setting-target="${F}tunnels.title"] [role="button"]`).first().click();
  await dialog.getByRole('button', { name: 'Add', exact: true }).waitFor();
  await shown(page);
  await page.screenshot({ path: join(shots, 'settings-core-tunnels-dark.png') });
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await page.locator(`[data-setting-target="${F}portConfig"] input`).click();
  await dialog.getByRole('textbox', { name: 'Mixed Port' }).waitFor();
  await shown(page);
  await page.screenshot({ path: join(shots, 'settings-core-ports-dark.png') });
  await dialog.getByRole('button', { name: 'Cancel' }).click();

  return errors;
});

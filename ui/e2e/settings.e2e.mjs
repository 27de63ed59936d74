// The settings page against the headless application, the stand-in core and the stand-in
// service: the system proxy written to GSettings (keyfile back end), PAC mode, the guard,
// the settings search, TUN through the privilege prompt (install), and the service
// migration dialog (repair, continue with Sidecar); screenshots in both themes.
//   node settings.e2e.mjs <tarnwick> <screenshot dir> <stand-in core> <stand-in service>
//        <stand-in installer> <stand-in uninstaller> <stand-in elevation tool>
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import {
  appHome,
  firstPage,
  freePort,
  interposeBridge,
  launchChromium,
  pageInvoke,
  placeFile,
  startApp,
  waitUntil,
  workDir,
} from './harness.mjs';

const [exe, shots, standin, service, installer, uninstaller, elevate] = process.argv.slice(2);
assert.ok(elevate, 'usage: settings.e2e.mjs <tarnwick> <shots> <core> <service> <installer> <uninstaller> <elevate>');
mkdirSync(shots, { recursive: true });

// One installation with its own home, GSettings store and service registry.
async function installation(name) {
  const work = workDir();
  const root = work.dir;
  const home = appHome(root);
  mkdirSync(home, { recursive: true });
  const install = join(root, 'install');
  mkdirSync(join(install, 'resources'), { recursive: true });
  placeFile(exe, join(install, 'tarnwick'));
  placeFile(service, join(install, 'resources', 'tarnwick-service'));
  placeFile(installer, join(install, 'resources', 'tarnwick-service-install'));
  placeFile(uninstaller, join(install, 'resources', 'tarnwick-service-uninstall'));
  // The service runs only the cores it was installed with: those beside the application.
  const cores = install;
  for (const n of ['pelmar-mihomo', 'pelmar-mihomo-alpha']) placeFile(standin, join(cores, n));
  const runDir = join(root, 'run');
  mkdirSync(runDir, { mode: 0o700 });
  const configHome = join(root, 'config');
  mkdirSync(configHome);
  const port = await freePort();
  writeFileSync(join(home, 'config.yaml'), `mixed-port: ${port}\n`);
  writeFileSync(
    join(home, 'pelmar.yaml'),
    `language: en\ntheme_mode: light\npelmar_mixed_port: ${port}\nauto_check_update: false\n`,
  );
  const env = {
    XDG_RUNTIME_DIR: runDir,
    GSETTINGS_BACKEND: 'keyfile',
    XDG_CONFIG_HOME: configHome,
    TARNWICK_ELEVATED: '0',
    TARNWICK_ELEVATION_TOOL: elevate,
    STANDIN_TOOL_RECORD: join(root, 'tools.jsonl'),
  };
  const gsettings = (...args) =>
    execFileSync('gsettings', args, { env: { ...process.env, GSETTINGS_BACKEND: 'keyfile', XDG_CONFIG_HOME: configHome } })
      .toString()
      .trim();
  return { name, work, root, install, cores, env, port, gsettings };
}

function startService(inst) {
  const svc = spawn(
    service,
    [
      '--socket',
      join(inst.root, 'svc.sock'),
      '--registry',
      join(inst.root, 'service-registry.json'),
      '--coordination-dir',
      inst.root,
      '--state-dir',
      join(inst.root, 'svc-state'),
      '--cores-dir',
      inst.cores,
      '--isolate-processes',
      '--no-register',
    ],
    { stdio: ['ignore', 'pipe', 'inherit'] },
  );
  const ready = new Promise((resolve, reject) => {
    let out = '';
    svc.stdout.on('data', (c) => {
      out += c;
      if (out.includes('ready\n')) resolve();
    });
    svc.once('exit', (code) => reject(new Error(`stand-in service exited with ${code}`)));
  });
  return { svc, ready, stop: () => svc.exitCode === null && svc.kill('SIGTERM') };
}

// `interpose`: the backend's replies are reported (a context that routes the bridge itself
// passes false: a second route would take its place).
async function openPage(context, startUrl, interpose = true) {
  const replies = interpose ? await interposeBridge(context) : null;
  const { page, errors } = await firstPage(context);
  await page.goto(startUrl);
  await page.waitForSelector('[data-testid="nav-menu"] [data-path="/"]');
  await page.goto(`${new URL(startUrl).origin}/settings`);
  await page.waitForSelector('[data-setting-target="settings.sections.system.fields.silentStart"]');
  return { page, errors, replies };
}

const row = (target) => `[data-setting-target="${target}"]`;
const switchIn = (target) => `${row(target)} input[type="checkbox"]`;
const SYS = 'settings.sections.system.toggles.systemProxy';
const TUN = 'settings.sections.system.toggles.tunMode';

async function launch(root) {
  return launchChromium(join(root, 'profile'), { colorScheme: 'light', viewport: { width: 1100, height: 760 } });
}

const cleanups = [];
// What each application wrote, shown when the test fails.
const outputs = [];
try {
  // Part one: no service yet; the core runs as a sidecar.
  const a = await installation('a');
  cleanups.push(() => a.work.remove());
  const svcA = startService(a);
  cleanups.push(svcA.stop);
  await svcA.ready;
  const appA = startApp(join(a.install, 'tarnwick'), a.root, { ...a.env, STANDIN_SERVICE_PID: String(svcA.svc.pid) });
  cleanups.push(appA.stop);
  outputs.push(['a', appA.output]);
  const startA = await appA.started;
  const ctxA = await launch(a.root);
  cleanups.push(() => ctxA.close());
  const { page, errors, replies } = await openPage(ctxA, startA);
  // The switches follow a click at once; the stored settings only once the save is answered.
  const saving = (key) => replies.next('patch_pelmar_config', (args) => args.payload?.[key] !== undefined);
  await waitUntil(async () => (await pageInvoke(page, 'get_runtime_state')).mode === 'Sidecar', 'the sidecar core runs', 300);

  // System proxy on: the OS setting points at the mixed port.
  const proxySaved = saving('enable_system_proxy');
  await page.click(switchIn(SYS));
  await proxySaved;
  await waitUntil(() => a.gsettings('get', 'org.gnome.system.proxy', 'mode') === "'manual'", 'GSettings manual mode');
  assert.equal(a.gsettings('get', 'org.gnome.system.proxy.http', 'host'), "'127.0.0.1'");
  assert.equal(a.gsettings('get', 'org.gnome.system.proxy.http', 'port'), String(a.port));
  // The default list as the desktop takes it, each entry once.
  assert.equal(
    a.gsettings('get', 'org.gnome.system.proxy', 'ignore-hosts'),
    "['localhost', '127.0.0.0/8', '::1', '192.168.0.0/16', '10.0.0.0/8', '172.16.0.0/12', '*.local']",
  );
  await page.waitForSelector(`${switchIn(SYS)}:checked`);
  assert.equal((await pageInvoke(page, 'get_pelmar_config')).enable_system_proxy, true);

  // The dialog: PAC mode and the guard, saved together.
  await page.click(`${row(SYS)} button[aria-label]`);
  const dialog = page.locator('[role="dialog"]');
  await dialog.getByText('System Proxy Setting').waitFor();
  await dialog.getByText('Enable Status:').waitFor();
  assert.ok((await dialog.textContent()).includes('Enabled'));
  // The page shows the list the backend writes on Linux.
  assert.deepEqual(await dialog.locator('.MuiChip-label').allTextContents(), [
    'localhost',
    '127.0.0.0/8',
    '::1',
    '192.168.0.0/16',
    '10.0.0.0/8',
    '172.16.0.0/12',
    '*.local',
  ]);
  await page.screenshot({ path: join(shots, 'settings-proxy-dialog-light.png') });
  await dialog.locator(`${switchIn('settings.modals.zuzudodu.fields.usePacMode')}`).click();
  await dialog.locator(`${switchIn('settings.modals.zuzudodu.fields.proxyGuard')}`).click();
  await dialog.getByText('PAC URL:').waitFor();
  const pacSaved = saving('proxy_auto_config');
  await dialog.getByRole('button', { name: 'Save' }).click();
  await dialog.waitFor({ state: 'detached' });
  await pacSaved;
  await waitUntil(() => a.gsettings('get', 'org.gnome.system.proxy', 'mode') === "'auto'", 'GSettings auto mode');
  const serverPort = await pageInvoke(page, 'get_embedded_server_port');
  assert.equal(a.gsettings('get', 'org.gnome.system.proxy', 'autoconfig-url'), `'http://127.0.0.1:${serverPort}/commands/pac'`);
  const saved = await pageInvoke(page, 'get_pelmar_config');
  assert.equal(saved.proxy_auto_config, true);
  assert.equal(saved.enable_proxy_guard, true);
  assert.match(saved.pac_file_content, new RegExp(`PROXY 127\\.0\\.0\\.1:${a.port}; SOCKS5 127\\.0\\.0\\.1:${a.port}; DIRECT;`));
  // The switch still reads as on: the OS now points at this application's PAC address.
  await page.waitForSelector(`${switchIn(SYS)}:checked`);
  // The guard puts the OS setting back when something else changes it.
  a.gsettings('set', 'org.gnome.system.proxy', 'mode', 'none');
  await waitUntil(() => a.gsettings('get', 'org.gnome.system.proxy', 'mode') === "'auto'", 'the guard restored the setting', 300);

  // System proxy off: the OS setting is cleared.
  await page.click(switchIn(SYS));
  await waitUntil(() => a.gsettings('get', 'org.gnome.system.proxy', 'mode') === "'none'", 'GSettings cleared');
  await page.waitForSelector(`${switchIn(SYS)}:not(:checked)`);

  // The search finds a row of the section and jumps to it.
  const search = page.getByLabel('Search settings');
  await search.fill('silent');
  await page.getByRole('list', { name: 'Search results' }).getByText('Silent Start').waitFor();
  await search.press('Enter');
  await page.waitForSelector(`${row('settings.sections.system.fields.silentStart')}[data-search-highlight="true"]`);
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('type')), 'checkbox');
  const outline = await page.$eval('[data-search-highlight="true"]', (el) => {
    const st = getComputedStyle(el);
    return `${st.outlineStyle} ${st.outlineWidth} ${st.outlineColor}`;
  });
  assert.equal(outline, 'solid 2px rgb(107, 112, 232)');
  await page.screenshot({ path: join(shots, 'settings-search-jump-light.png') });
  await page.keyboard.press('Escape');
  await page.getByRole('list', { name: 'Search results' }).waitFor();
  // A setting inside a dialog opens it.
  await search.fill('route exclude');
  await search.press('Enter');
  await page.locator('[role="dialog"] [data-settings-dialog="tun-viewer"]').waitFor();
  await page.waitForSelector('[role="dialog"] [data-search-highlight="true"]');
  await page.keyboard.press('Escape');
  await page.locator('[data-settings-dialog="tun-viewer"]').waitFor({ state: 'detached' });
  await search.fill('');

  // TUN without the service: the prompt installs it through the elevation tool and the
  // stand-in installer.
  assert.equal(await page.locator('[data-testid="tun-unavailable"]').count(), 1);
  await page.click(switchIn(TUN));
  const prompt = page.locator('[role="dialog"]');
  await prompt.getByText('TUN mode needs the system service').waitFor();
  assert.equal(await page.isChecked(switchIn(TUN)), false);
  await page.screenshot({ path: join(shots, 'settings-tun-prompt-light.png') });
  await prompt.getByRole('button', { name: 'Install Service' }).click();
  await waitUntil(async () => (await pageInvoke(page, 'get_runtime_state')).serviceUsable, 'the service is usable', 400);
  const tools = readFileSync(join(a.root, 'tools.jsonl'), 'utf8');
  assert.match(tools, /"tool":"elevate"/);
  assert.match(tools, /"tool":"install"/);
  await waitUntil(
    async () => (await page.locator('[data-testid="notices"]').textContent())?.length > 0,
    'the prompt reported the outcome',
    400,
  );
  const rs = await pageInvoke(page, 'get_runtime_state');
  const notices = await page.locator('[data-testid="notices"]').textContent();
  // The core runs through the service: TUN was turned on for the user, TUN is available and
  // the uninstall button shows.
  assert.equal(rs.mode, 'Service', notices);
  assert.equal((await pageInvoke(page, 'get_pelmar_config')).enable_tun_mode, true);
  await page.locator('[data-testid="privilege-prompt"]').waitFor({ state: 'detached' });
  await page.locator('[data-testid="tun-unavailable"]').waitFor({ state: 'detached' });
  await page.locator('[data-setting-target="service-uninstall"]').waitFor();
  assert.deepEqual(errors, []);

  // Both themes.
  await pageInvoke(page, 'patch_pelmar_config', { payload: { theme_mode: 'light' } });
  await page.screenshot({ path: join(shots, 'settings-light.png'), fullPage: true });
  await pageInvoke(page, 'patch_pelmar_config', { payload: { theme_mode: 'dark' } });
  await page.waitForSelector('[data-theme-mode="dark"]');
  await page.screenshot({ path: join(shots, 'settings-dark.png'), fullPage: true });
  await page.click(`${row(TUN)} button[aria-label]`);
  await page.locator('[data-settings-dialog="tun-viewer"]').waitFor();
  await page.screenshot({ path: join(shots, 'settings-tun-dialog-dark.png') });
  await page.keyboard.press('Escape');
  await ctxA.close();
  await appA.stop();
  svcA.stop();

  // Part two: the migration dialog. This build's backend lets the core fall back to the
  // Sidecar by itself, so the run state that asks for attention is injected into the
  // page's reads; the actions go to the real backend, the stand-in installer and service.
  const b = await installation('b');
  cleanups.push(() => b.work.remove());
  const svcB = startService(b);
  cleanups.push(svcB.stop);
  await svcB.ready;
  const appB = startApp(join(b.install, 'tarnwick'), b.root, { ...b.env, STANDIN_SERVICE_PID: String(svcB.svc.pid) });
  cleanups.push(appB.stop);
  outputs.push(['b', appB.output]);
  const startB = await appB.started;
  const ctxB = await launch(b.root);
  cleanups.push(() => ctxB.close());
  let attention = null;
  const invokedB = [];
  await ctxB.routeWebSocket(/\/ipc\?/, (ws) => {
    const server = ws.connectToServer();
    ws.onMessage((message) => {
      const f = JSON.parse(message);
      if (f.t === 'invoke') invokedB.push(f.cmd);
      if (f.t === 'invoke' && ['repair_service', 'continue_with_sidecar'].includes(f.cmd)) attention = null;
      if (f.t === 'invoke' && f.cmd === 'get_runtime_state' && attention) {
        ws.send(JSON.stringify({ t: 'reply', id: f.id, ok: true, value: attention }));
        return;
      }
      server.send(message);
    });
    server.onMessage((m) => ws.send(m));
  });
  const unavailable = {
    mode: 'NotRunning',
    service: 'unavailable',
    serviceUnavailableReason: 'registered service is unavailable or incompatible',
    pendingAction: null,
    sidecarAllowed: false,
    isAdmin: false,
    opInFlight: false,
    serviceUsable: false,
    tunCapable: false,
    serviceNeedsAttention: true,
  };
  attention = unavailable;
  const { page: pageB, errors: errorsB } = await openPage(ctxB, startB, false);
  const migration = pageB.locator('[role="dialog"]').filter({ has: pageB.locator('[data-testid="service-migration"]') });
  await migration.getByText('Service update required').waitFor();
  await migration.getByRole('button', { name: 'Repair service' }).waitFor();
  assert.ok((await migration.textContent()).includes('The required Tarnwick service is not available'));
  await pageB.screenshot({ path: join(shots, 'settings-migration-light.png') });
  // Continue with Sidecar: the real backend already runs the Sidecar with no service
  // installed and refuses; the dialog says so and stays open.
  await migration.getByRole('button', { name: 'Continue with Sidecar' }).click();
  await waitUntil(() => invokedB.includes('continue_with_sidecar'), 'the Sidecar was asked for');
  const noticesB = pageB.locator('[data-testid="notices"]');
  await noticesB.getByText('Sidecar continuation is not allowed', { exact: false }).waitFor();
  await migration.waitFor();

  // Repair: the backend reinstalls through the elevation tool and the stand-in installer,
  // then the core is restarted and the dialog closes.
  attention = unavailable;
  await pageB.reload();
  await migration.getByRole('button', { name: 'Repair service' }).click();
  await waitUntil(() => invokedB.includes('restart_core'), 'the core restarted after the repair', 400);
  assert.ok(invokedB.indexOf('repair_service') < invokedB.indexOf('restart_core'));
  const toolsB = readFileSync(join(b.root, 'tools.jsonl'), 'utf8');
  assert.match(toolsB, /"tool":"install"/);
  await migration.waitFor({ state: 'detached', timeout: 60000 });
  assert.deepEqual(errorsB, []);
  console.log('settings e2e passed');
} catch (e) {
  for (const [name, output] of outputs) console.log(`application ${name} output:\n${output()}`);
  throw e;
} finally {
  for (const c of cleanups.reverse()) {
    try {
      await c();
    } catch {
      // Already gone.
    }
  }
}

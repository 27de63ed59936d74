// Temporary manual check (not committed).
import { execFileSync } from 'node:child_process';
import { mkdirSync, copyFileSync, chmodSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, workDir, launchChromium, pageInvoke } from './harness.mjs';

const [exe0, standin] = process.argv.slice(2);
const w = workDir();
const install = join(w.dir, 'install'); mkdirSync(install);
for (const [f, t] of [[exe0, 'tarnwick'], [standin, 'pelmar-mihomo']]) { copyFileSync(f, join(install, t)); chmodSync(join(install, t), 0o755); }
const exe = join(install, 'tarnwick');
const runDir = join(w.dir, 'run'); mkdirSync(runDir, { mode: 0o700 });
const cfg = join(w.dir, 'cfg');
mkdirSync(cfg);
const env = { GSETTINGS_BACKEND: 'keyfile', XDG_CONFIG_HOME: cfg, XDG_RUNTIME_DIR: runDir };
const gs = (...a) => execFileSync('gsettings', a, { env: { ...process.env, ...env } }).toString().trim();
const app = startApp(exe, w.dir, env);
const url = await app.started;
const ctx = await launchChromium(join(w.dir, 'profile'));
const page = await ctx.newPage();
await page.goto(url);
await page.waitForTimeout(1500);
console.log('before', gs('get', 'org.gnome.system.proxy', 'mode'));
console.log('pending', JSON.stringify(await pageInvoke(page, 'get_pending_failures')));
console.log('patch', JSON.stringify(await pageInvoke(page, 'patch_pelmar_config', { payload: { enable_system_proxy: true } }).catch((e) => String(e))));
console.log('after on', gs('get', 'org.gnome.system.proxy', 'mode'), gs('get', 'org.gnome.system.proxy.http', 'port'), gs('get', 'org.gnome.system.proxy', 'ignore-hosts'));
console.log('sys', JSON.stringify(await pageInvoke(page, 'get_sys_proxy')));
console.log('patch pac', JSON.stringify(await pageInvoke(page, 'patch_pelmar_config', { payload: { proxy_auto_config: true } }).catch((e) => String(e))));
console.log('after pac', gs('get', 'org.gnome.system.proxy', 'mode'), gs('get', 'org.gnome.system.proxy', 'autoconfig-url'));
console.log('auto', JSON.stringify(await pageInvoke(page, 'get_auto_proxy')));
const pacUrl = JSON.parse(JSON.stringify(await pageInvoke(page, 'get_auto_proxy'))).url;
try { const r = await fetch(pacUrl); console.log('pac fetch', r.status, (await r.text()).slice(0, 80)); } catch (e) { console.log('pac fetch failed', String(e)); }
await ctx.close();
console.log('exit', await app.stop());
console.log('after quit', gs('get', 'org.gnome.system.proxy', 'mode'));
w.remove();

// A private apache2 with mod_dav and Basic authentication on a loopback port, as the C++
// tests start it: configuration, password file and served directory in a temporary folder.
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import { chmodSync, chownSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { freePort } from './harness.mjs';

// Apache refuses to serve as root: its worker runs as www-data then.
function worker() {
  if (process.getuid() !== 0) return null;
  const line = readFileSync('/etc/passwd', 'utf8')
    .split('\n')
    .find((l) => l.startsWith('www-data:'));
  if (!line) throw new Error('no www-data user for apache2');
  const [, , uid, gid] = line.split(':');
  return { uid: Number(uid), gid: Number(gid) };
}

export async function startDav(user, password) {
  const root = mkdtempSync(join(tmpdir(), 'tw-e2e-dav-'));
  // The worker must reach the served folder through it.
  chmodSync(root, 0o755);
  const who = worker();
  // The backups go to a folder below the served root, as a user's server would have it.
  for (const d of ['dav', 'run', 'dav/remote']) {
    mkdirSync(join(root, d));
    if (who) chownSync(join(root, d), who.uid, who.gid);
  }
  execFileSync('/usr/bin/htpasswd', ['-b', '-c', '-B', join(root, 'users'), user, password], { stdio: 'ignore' });
  const port = await freePort();
  const mods = ['mpm_event', 'authz_core', 'authz_user', 'authn_core', 'authn_file', 'auth_basic', 'dav', 'dav_fs'];
  const conf = [
    `ServerRoot "${root}"`,
    `Listen 127.0.0.1:${port}`,
    'ServerName 127.0.0.1',
    ...mods.map((m) => `LoadModule ${m}_module /usr/lib/apache2/modules/mod_${m}.so`),
    ...(who ? ['User www-data', 'Group www-data'] : []),
    `PidFile ${root}/run/pid`,
    `DefaultRuntimeDir ${root}/run`,
    `ErrorLog ${root}/run/error.log`,
    `DAVLockDB ${root}/run/davlock`,
    `DocumentRoot ${root}/dav`,
    `<Directory "${root}/dav">`,
    '  Dav On',
    '  AuthType Basic',
    '  AuthName "dav"',
    `  AuthUserFile ${root}/users`,
    '  Require valid-user',
    '</Directory>',
  ].join('\n');
  writeFileSync(join(root, 'apache.conf'), `${conf}\n`);
  const proc = spawn('/usr/sbin/apache2', ['-X', '-f', join(root, 'apache.conf')], { stdio: 'ignore' });
  // The pid file is written once the listener is open.
  for (let i = 0; i < 200 && !existsSync(join(root, 'run', 'pid')); i++) {
    if (proc.exitCode !== null) break;
    await new Promise((r) => setTimeout(r, 50));
  }
  if (!existsSync(join(root, 'run', 'pid'))) {
    proc.kill('SIGKILL');
    throw new Error(
      `apache2 did not start: ${existsSync(join(root, 'run', 'error.log')) ? readFileSync(join(root, 'run', 'error.log'), 'utf8') : ''}`,
    );
  }
  return {
    url: (path) => `http://127.0.0.1:${port}${path}`,
    served: (rel) => join(root, 'dav', rel),
    async close() {
      if (proc.exitCode === null) {
        const done = once(proc, 'exit');
        proc.kill('SIGTERM');
        await done;
      }
      rmSync(root, { recursive: true, force: true });
    },
  };
}

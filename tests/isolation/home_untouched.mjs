// The test run never reaches the invoking user's home, desktop settings or session bus.
// Every test ctest knows must start through the isolating launcher; then the named tests,
// those that start a session bus and the application's desktop integration, run again as
// ctest would run them, for a stand-in "real user": a home of its own and a session bus of
// its own (with dconf on it, as on a GNOME desktop). Nothing may appear in or change below
// that home.
//   node home_untouched.mjs <ctest> <build dir> <launcher> <test name>...
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdirSync, mkdtempSync, readdirSync, realpathSync, rmSync, lstatSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const [ctest, buildDir, launcher, ...rerun] = process.argv.slice(2);
assert.ok(rerun.length > 0, 'usage: home_untouched.mjs <ctest> <build dir> <launcher> <test name>...');

const listing = JSON.parse(
  execFileSync(ctest, ['--show-only=json-v1'], { cwd: buildDir, maxBuffer: 256 << 20, encoding: 'utf8' }),
);
const isolated = realpathSync(launcher);
const launchedBy = (t) => {
  try {
    return realpathSync(t.command?.[0] ?? '');
  } catch {
    return t.command?.[0] ?? '';
  }
};
const bare = listing.tests.filter((t) => launchedBy(t) !== isolated).map((t) => t.name);
assert.deepEqual(bare, [], 'tests that do not start through the isolating launcher');

// Every file and directory below `dir` with what identifies its content.
function tree(dir, into = new Map(), prefix = '') {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    const st = lstatSync(path);
    into.set(prefix + name, `${st.mode}:${st.size}:${st.mtimeMs}`);
    if (st.isDirectory()) tree(path, into, `${prefix}${name}/`);
  }
  return into;
}

const work = mkdtempSync(join(tmpdir(), 'tarnwick-user-'));
const userHome = join(work, 'home');
const userRuntime = join(work, 'run');
mkdirSync(join(userHome, '.config', 'dconf'), { recursive: true });
mkdirSync(userRuntime, { mode: 0o700 });
const userEnv = { ...process.env, HOME: userHome, XDG_RUNTIME_DIR: userRuntime };
for (const k of ['XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_STATE_HOME', 'GSETTINGS_BACKEND',
  'DCONF_PROFILE', 'TARNWICK_TEST_ISOLATED', 'DISPLAY', 'WAYLAND_DISPLAY'])
  delete userEnv[k];

// The user's session bus, outside the home.
const bus = spawn('dbus-daemon', ['--session', '--nofork', '--nopidfile', `--address=unix:path=${join(work, 'bus')}`,
  '--print-address=1'], { env: userEnv, stdio: ['ignore', 'pipe', 'inherit'] });
let address = '';
for await (const chunk of bus.stdout) {
  address += chunk;
  if (address.includes('\n')) break;
}
userEnv.DBUS_SESSION_BUS_ADDRESS = address.trim();

// Taken once the bus runs: it keeps a directory of its own in the runtime directory.
const before = tree(userHome);
const runtimeBefore = tree(userRuntime);
const failures = [];
try {
  for (const name of rerun) {
    const t = listing.tests.find((x) => x.name === name);
    assert.ok(t, `no test named ${name}`);
    const props = Object.fromEntries((t.properties ?? []).map((p) => [p.name, p.value]));
    const env = { ...userEnv };
    for (const kv of props.ENVIRONMENT ?? []) {
      const eq = kv.indexOf('=');
      env[kv.slice(0, eq)] = kv.slice(eq + 1);
    }
    const child = spawn(t.command[0], t.command.slice(1), {
      cwd: props.WORKING_DIRECTORY ?? buildDir,
      env,
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let out = '';
    child.stdout.on('data', (c) => (out += c));
    child.stderr.on('data', (c) => (out += c));
    const [code] = await once(child, 'exit');
    if (code !== 0) failures.push(`${name} exited with ${code}:\n${out}`);
    else console.log(`${name}: ran for the stand-in user`);
  }
  const after = tree(userHome);
  const touched = [...after].filter(([p, id]) => before.get(p) !== id).map(([p]) => p);
  const removed = [...before.keys()].filter((p) => !after.has(p));
  assert.deepEqual([...touched, ...removed], [], "what the tests wrote below the user's home");
  const runtimeAfter = tree(userRuntime);
  assert.deepEqual(
    [...runtimeAfter.keys()].filter((p) => !runtimeBefore.has(p)),
    [],
    "what the tests left in the user's runtime directory",
  );
  assert.deepEqual(failures, [], 'the tests run again for the stand-in user');
  console.log('home untouched: ok');
} finally {
  bus.kill('SIGTERM');
  await once(bus, 'exit').catch(() => {});
  rmSync(work, { recursive: true, force: true });
}

// The profiles page against the headless application and a local subscription server:
// import by URL, usage figures, switching, reordering by drag, a failed import, the
// editors of a local profile and of the global items, and screenshots.
//   node profiles.e2e.mjs <tarnwick executable> <screenshot directory> <stand-in core>
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

import {
  browserTest,
  firstPage,
  freePort,
  interposeBridge,
  needsStandin,
  pageEmit,
  pageInvoke,
  shownWindow,
  sidecarInstallation,
  waitUntil,
} from './harness.mjs';
import { startSubscriptionServer } from './subscription-server.mjs';

needsStandin('it counts the reloads in the requests the stand-in recorded');

const [exe, shots, standin] = process.argv.slice(2);
assert.ok(exe && shots && standin, 'usage: profiles.e2e.mjs <tarnwick executable> <screenshot directory> <stand-in core>');
mkdirSync(shots, { recursive: true });

const GiB = 1024 ** 3;
const subs = await startSubscriptionServer({
  '/alpha': { name: 'Alpha', upload: 1 * GiB, download: 2 * GiB, total: 10 * GiB, expire: 1893499200 },
  '/beta': { name: 'Beta', upload: 0, download: 512 * 1024 ** 2, total: 50 * GiB, expire: 0 },
  '/gamma': { name: 'Gamma', upload: 40 * GiB, download: 60 * GiB, total: 100 * GiB, expire: 1924992000 },
  '/html': { raw: { type: 'text/html', body: '<!doctype html>\n<html><body><p>Sign in</p></body></html>\n' } },
  '/broken': { raw: { type: 'text/yaml', body: 'proxies:\n  - { name: a, type: direct\n' } },
});
const inst = await sidecarInstallation(exe, standin);
const { home, coreRequests } = inst;
const reloads = async () => (await coreRequests()).filter((r) => r.method === 'PUT' && r.path === '/configs');

const app = inst.start();
const invoked = [];

// The clipboard the editors' Paste reads.
let clipboard = '';

const cardNames = (page) => page.$$eval('[data-testid="profile-card"] h2', (els) => els.map((e) => e.textContent));
const noticeTexts = (page) => page.$$eval('[data-testid="notices"] *', (els) => els.map((e) => e.textContent ?? ''));

async function importUrl(page, url, expectedCards) {
  await page.fill('[data-testid="import-url"]', url);
  await page.click('[data-testid="import-button"]');
  await page.waitForFunction((n) => document.querySelectorAll('[data-testid="profile-card"]').length === n, expectedCards);
  await page.waitForFunction(() => document.querySelector('[data-testid="import-url"]')?.value === '');
}

// The code editor's visible text, with its rendered blanks as plain spaces.
// The editor reuses its line elements as it scrolls, so they are read in the order they are shown.
const editorText = (page) =>
  page
    .$eval('.monaco-editor .view-lines', (el) =>
      [...el.children]
        .sort((a, b) => parseFloat(a.style.top) - parseFloat(b.style.top))
        .map((line) => line.textContent.replace(/\u00a0/g, ' '))
        .join('\n'),
    )
    .catch(() => '');

async function openMenuEntry(page, selector, entry) {
  await page.click(selector, { button: 'right', position: { x: 60, y: 20 } });
  await page.getByRole('menuitem', { name: entry, exact: true }).click();
}

async function closeNotices(page) {
  for (const close of await page.locator('[data-testid="notices"] [aria-label="close"]').all())
    await close.click().catch(() => {});
}

// Replaces the whole text of the open editor through its Paste button.
async function pasteAll(page, text) {
  clipboard = text;
  await page.locator('.monaco-editor .view-lines').click();
  await page.keyboard.press('Control+a');
  await page.getByRole('dialog').getByRole('button', { name: 'Paste' }).click();
}

async function saveDialog(page) {
  const dialog = page.getByRole('dialog');
  await dialog.getByRole('button', { name: 'Save' }).click();
  await dialog.waitFor({ state: 'detached' });
}

let localUid = '';
const LOCAL = `proxies:
  - { name: own-a, type: socks5, server: 127.0.0.1, port: 1081 }
  - { name: own-b, type: socks5, server: 127.0.0.1, port: 1082 }
proxy-groups:
  - { name: Local, type: select, proxies: [own-a, own-b, DIRECT] }
rules:
  - DOMAIN-SUFFIX,local.example,Local
  - MATCH,Local
`;

// A local profile made current, then edited through each of its editors; every save of the
// current profile's files reaches the core as one more reload.
async function editLocalProfile(page) {
  await pageInvoke(page, 'create_profile', { item: { type: 'local', name: 'Handmade' }, fileData: LOCAL });
  await pageEmit(page, 'pelmar://refresh-profiles');
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="profile-card"]').length === 4);
  const made = (await pageInvoke(page, 'get_profiles')).items.find((i) => i.name === 'Handmade');
  localUid = made.uid;
  const card = `[data-testid="profile-card"][data-uid="${localUid}"]`;
  await page.click(`${card} h2`);
  await page.waitForSelector(`${card}[data-selected="true"]`);
  await waitUntil(async () => (await pageInvoke(page, 'get_profiles')).current === localUid, 'the local profile is current');
  await waitUntil(async () => !(await page.locator('[data-testid="profile-busy"]').count()), 'the switch finished');
  await closeNotices(page);

  // The profile file is checked against the core's schema: a wrong type for a known key is
  // marked, an unknown key is not. Cancel keeps the file.
  await openMenuEntry(page, card, 'Edit File');
  await waitUntil(async () => (await editorText(page)).includes('MATCH,Local'), 'the file is in the editor');
  await page.locator('.monaco-editor .view-lines').click();
  await page.keyboard.press('Control+End');
  await page.keyboard.press('Enter');
  await page.keyboard.type('x-own-key: 1');
  await page.keyboard.press('Enter');
  await page.keyboard.type('mixed-port: not-a-port');
  const marks = page.locator('.monaco-editor [class*="squiggly-"]');
  // One validation of the whole text brings all its marks at once.
  await marks.first().waitFor();
  assert.equal(await marks.count(), 1, 'one schema mark, on the wrong type');
  await page.screenshot({ path: join(shots, 'profiles-schema-mark.png') });
  await page.getByRole('dialog').getByRole('button', { name: 'Cancel' }).click();
  await page.getByRole('dialog').waitFor({ state: 'detached' });
  assert.equal(await pageInvoke(page, 'read_profile_file', { index: localUid }), LOCAL);

  // Its own file, in the code editor: a typed line is saved and the core reloads.
  let before = (await reloads()).length;
  await openMenuEntry(page, card, 'Edit File');
  await waitUntil(
    async () => (await editorText(page)).includes('DOMAIN-SUFFIX,local.example,Local'),
    'the file is in the editor',
  );
  await page.locator('.monaco-editor .view-lines').click();
  await page.keyboard.press('Control+End');
  await page.keyboard.type('# edited in the code editor');
  await page.screenshot({ path: join(shots, 'profiles-edit-file.png') });
  await saveDialog(page);
  assert.match(await pageInvoke(page, 'read_profile_file', { index: localUid }), /# edited in the code editor/);
  await waitUntil(async () => (await reloads()).length > before, 'the core reloaded after the file was saved');

  // A rule through the rules editor: put first, and it stands first in the runtime file.
  before = (await reloads()).length;
  await openMenuEntry(page, card, 'Edit Rules');
  await page.locator('[data-testid="seq-entry"][data-category="original"]').first().waitFor();
  await page.fill('[data-testid="rule-content"]', 'e2e.example');
  await page.click('[data-testid="rule-prepend"]');
  await page.locator('[data-testid="seq-entry"][data-category="prepend"]').waitFor();
  // An own rule marked for deletion is struck through and removed from the runtime file.
  await page.locator('[data-testid="seq-entry"][data-key="DOMAIN-SUFFIX,local.example,Local"] [aria-label="delete"]').click();
  await page.locator('[data-testid="seq-entry"][data-deleted="true"]').waitFor();
  await page.screenshot({ path: join(shots, 'profiles-rules-editor.png') });
  await page.click('[data-testid="seq-save"]');
  await page.getByRole('dialog').waitFor({ state: 'detached' });
  const rulesUid = made.option.rules;
  const rulesDoc = await pageInvoke(page, 'read_profile_file', { index: rulesUid });
  assert.match(rulesDoc, /prepend:\n {2}- 'DOMAIN,e2e\.example,DIRECT'/, rulesDoc);
  assert.match(rulesDoc, /delete:\n {2}- 'DOMAIN-SUFFIX,local\.example,Local'/, rulesDoc);
  await waitUntil(async () => (await reloads()).length > before, 'the core reloaded after the rules were saved');
  await waitUntil(
    () => /- DOMAIN,e2e\.example,DIRECT/.test(readFileSync(join(home, 'tarnwick.yaml'), 'utf8')),
    'the rule is in the runtime file',
  );
  const runtimeRules = readFileSync(join(home, 'tarnwick.yaml'), 'utf8');
  assert.doesNotMatch(runtimeRules, /DOMAIN-SUFFIX,local\.example,Local/);

  // Share links pasted into the proxies editor: a Base64 subscription body of three links,
  // one of them unreadable, gives two proxies appended after the profile's own.
  before = (await reloads()).length;
  const links = [
    'trojan://secret@127.0.0.1:1443?sni=t.example#e2e-trojan',
    `ss://${Buffer.from('aes-128-gcm:pw').toString('base64url')}@127.0.0.1:8388#e2e%20ss`,
    'nonsense://what',
  ];
  await openMenuEntry(page, card, 'Edit Proxies');
  await page.locator('[data-testid="seq-entry"][data-key="own-a"]').waitFor();
  await page.fill('[data-testid="proxy-links"]', Buffer.from(links.join('\n')).toString('base64'));
  await page.click('[data-testid="proxy-append"]');
  await page.locator('[data-testid="seq-entry"][data-category="append"]').nth(1).waitFor();
  assert.deepEqual(
    await page.$$eval('[data-testid="seq-entry"]', (els) => els.map((e) => `${e.dataset.category}:${e.dataset.key}`)),
    ['original:own-a', 'original:own-b', 'append:e2e-trojan', 'append:e2e ss'],
  );
  // The advanced mode shows the same document as YAML.
  await page.click('[data-testid="seq-mode"]');
  await waitUntil(async () => (await editorText(page)).includes("name: 'e2e-trojan'"), 'the advanced mode shows the document');
  await page.click('[data-testid="seq-mode"]');
  await page.locator('[data-testid="seq-entry"]').first().waitFor();
  await page.click('[data-testid="seq-save"]');
  await page.getByRole('dialog').waitFor({ state: 'detached' });
  await waitUntil(async () => (await reloads()).length > before, 'the core reloaded after the proxies were saved');
  await waitUntil(
    () => /e2e-trojan/.test(readFileSync(join(home, 'tarnwick.yaml'), 'utf8')),
    'the proxies are in the runtime file',
  );
  const runtimeProxies = readFileSync(join(home, 'tarnwick.yaml'), 'utf8');
  assert.match(runtimeProxies, /e2e ss/);
  assert.match(runtimeProxies, /cipher: aes-128-gcm/);

  // A group through the groups editor: refused without a name, then added.
  await openMenuEntry(page, card, 'Edit Proxy Groups');
  await page.locator('[data-testid="seq-entry"][data-key="Local"]').waitFor();
  await page.click('[data-testid="group-prepend"]');
  await page.getByText('Group Name Required').waitFor();
  await page.fill('[data-testid="group-name"]', 'Local');
  await page.click('[data-testid="group-prepend"]');
  await page.getByText('Group Name Already Exists').waitFor();
  await page.fill('[data-testid="group-name"]', 'E2E');
  // The core refuses a group without members.
  await page.click('[data-testid="group-proxies"] [role="combobox"]');
  await page.getByRole('option', { name: 'DIRECT', exact: true }).click();
  await page.keyboard.press('Escape');
  await page.click('[data-testid="group-prepend"]');
  await page.locator('[data-testid="seq-entry"][data-key="E2E"]').waitFor();
  await page.screenshot({ path: join(shots, 'profiles-groups-editor.png') });
  await page.click('[data-testid="seq-save"]');
  await page.getByRole('dialog').waitFor({ state: 'detached' });
  assert.match(await pageInvoke(page, 'read_profile_file', { index: made.option.groups }), /name: 'E2E'/);
  await closeNotices(page);
}

// The global Merge and Script in the code editor; the script's lines reach its console.
async function editGlobalItems(page) {
  let before = (await reloads()).length;
  await openMenuEntry(page, '[data-testid="global-card-Merge"]', 'Edit File');
  await page.locator('.monaco-editor .view-lines').waitFor();
  await page.getByText('Global extend config', { exact: true }).first().waitFor();
  const merge = 'profile:\n  store-selected: true\n';
  await pasteAll(page, merge);
  await waitUntil(async () => (await editorText(page)).includes('store-selected: true'), 'the paste reached the editor');
  await saveDialog(page);
  assert.equal(await pageInvoke(page, 'read_profile_file', { index: 'Merge' }), merge);
  await waitUntil(async () => (await reloads()).length > before, 'the core reloaded after the global merge was saved');

  // Reset to Default and Cancel leave the stored script as it was.
  const storedScript = await pageInvoke(page, 'read_profile_file', { index: 'Script' });
  await openMenuEntry(page, '[data-testid="global-card-Script"]', 'Edit File');
  await page.locator('.monaco-editor .view-lines').waitFor();
  await page.getByRole('dialog').getByRole('button', { name: 'Reset to Default' }).click();
  await waitUntil(
    async () => (await editorText(page)).includes('Define main function (script entry)'),
    'the default script is shown',
  );
  await page.getByRole('dialog').getByRole('button', { name: 'Cancel' }).click();
  await page.getByRole('dialog').waitFor({ state: 'detached' });
  assert.equal(await pageInvoke(page, 'read_profile_file', { index: 'Script' }), storedScript);

  before = (await reloads()).length;
  await page.dblclick('[data-testid="global-card-Script"]');
  await page.locator('.monaco-editor .view-lines').waitFor();
  const script =
    "function main(config, profileName) {\n  console.log('edited script ran with', config.mode);\n  return config;\n}\n";
  await pasteAll(page, script);
  await waitUntil(async () => (await editorText(page)).includes('edited script ran with'), 'the paste reached the editor');
  await page.screenshot({ path: join(shots, 'profiles-global-script.png') });
  await saveDialog(page);
  assert.equal(await pageInvoke(page, 'read_profile_file', { index: 'Script' }), script);
  await waitUntil(async () => (await reloads()).length > before, 'the core reloaded after the global script was saved');
  const consoleButton = page.locator('[data-testid="global-card-Script"] [data-testid="script-console"]');
  await waitUntil(async () => (await consoleButton.getAttribute('data-failed')) === 'false', 'the script no longer fails');
  await consoleButton.click();
  const entries = page.locator('[data-testid="script-log-entry"]');
  await entries.first().waitFor();
  const lines = await entries.allTextContents();
  assert.ok(
    lines.some((l) => l.includes('edited script ran with')),
    lines.join('\n'),
  );
  await page.keyboard.press('Escape');
  await entries.first().waitFor({ state: 'detached' });
  await closeNotices(page);
}

const browserRun = {
  browser: { viewport: { width: 1100, height: 720 } },
  cleanup: async () => {
    await subs.close();
  },
};
await browserTest(inst, app, 'profiles', browserRun, async ({ startUrl, origin, context }) => {
  const replies = await interposeBridge(context, { ...shownWindow, 'plugin:clipboard-manager|read_text': () => clipboard }, (f) =>
    invoked.push({ cmd: f.cmd, args: f.args }),
  );
  const { page, errors } = await firstPage(context);

  await page.goto(startUrl);
  await page.waitForSelector('[data-testid="nav-menu"] [data-path="/"]');
  await pageInvoke(page, 'patch_pelmar_config', { payload: { language: 'en', theme_mode: 'light' } });
  await page.goto(`${origin}/profile`);
  await page.waitForSelector('[data-testid="global-card-Merge"]');
  assert.equal(await page.locator('[data-testid="profile-card"]').count(), 0);

  // Import by URL: the card shows the usage figures from the server's header.
  await importUrl(page, subs.url('/alpha'), 1);
  const alpha = page.locator('[data-testid="profile-card"]').first();
  assert.equal(await alpha.locator('h2').textContent(), 'Alpha');
  assert.equal(await alpha.locator('[data-testid="profile-usage"]').textContent(), '3.00GB / 10.0GB');
  assert.equal(await alpha.locator('[data-testid="profile-bar"]').getAttribute('aria-valuenow'), '31');
  assert.equal(await alpha.locator('[data-testid="profile-expire"]').textContent(), '2030-01-01');
  assert.ok((await noticeTexts(page)).some((t) => t.includes('Profile Imported Successfully')));
  // The first profile of an empty list becomes the current one.
  await page.waitForSelector('[data-testid="profile-card"][data-selected="true"]');

  await importUrl(page, subs.url('/beta'), 2);
  await importUrl(page, subs.url('/gamma'), 3);
  assert.deepEqual(await cardNames(page), ['Alpha', 'Beta', 'Gamma']);
  const list = await pageInvoke(page, 'get_profiles');
  const uidOf = Object.fromEntries(list.items.filter((i) => i.type === 'remote').map((i) => [i.name, i.uid]));
  assert.equal(list.current, uidOf.Alpha);

  await page.waitForFunction(() => document.querySelectorAll('[data-testid="notices"] .MuiAlert-root').length === 0);
  await page.screenshot({ path: join(shots, 'profiles-three.png') });

  // The global script is edited through the same commands the editor uses: read, then
  // saved; a script that throws is kept (its check is only the syntax), and the next
  // switch records its lines.
  const scriptText = await pageInvoke(page, 'read_profile_file', { index: 'Script' });
  assert.match(scriptText, /function main/);
  const throwing = "function main(config) {\n  console.log('script saw', config.mode);\n  throw new Error('no luck');\n}\n";
  assert.deepEqual(await pageInvoke(page, 'save_profile_file', { index: 'Script', fileData: throwing }), { status: 'valid' });
  assert.equal(await pageInvoke(page, 'read_profile_file', { index: 'Script' }), throwing);
  // A merge item that is not YAML is refused and put back as it was.
  const mergeBefore = await pageInvoke(page, 'read_profile_file', { index: 'Merge' });
  const refused = await pageInvoke(page, 'save_profile_file', { index: 'Merge', fileData: 'a: [unclosed\n' });
  assert.equal(refused.status, 'invalid', JSON.stringify(refused));
  assert.equal(await pageInvoke(page, 'read_profile_file', { index: 'Merge' }), mergeBefore);

  // A click on a card asks the backend to switch; the core checks and takes the new
  // configuration, the card turns current and the runtime file holds Beta's content.
  // The page's re-reads after the switch are answered, so the card is free again within
  // the page's own overlay time, with no retries.
  const switches = () => invoked.filter((c) => c.cmd === 'patch_profiles_config').length;
  const reloadsBefore = (await reloads()).length;
  const logReads = () => invoked.filter((c) => c.cmd === 'get_runtime_logs').length;
  const logReadsBefore = logReads();
  const clicked = Date.now();
  await page.click(`[data-testid="profile-card"][data-uid="${uidOf.Beta}"] h2`);
  await waitUntil(() => switches() === 1, 'the click sent one switch');
  assert.deepEqual(invoked.find((c) => c.cmd === 'patch_profiles_config').args, { profiles: { current: uidOf.Beta } });
  // The card turns selected at the click already; the notice comes once the backend took it.
  await page.getByText('Profile Switched').waitFor();
  await waitUntil(async () => !(await page.locator('[data-testid="profile-busy"]').count()), 'the switch finished');
  // A failed read would be retried by the page (three times, seconds apart) and keep the
  // card busy meanwhile: one read means it was answered the first time.
  assert.equal(logReads() - logReadsBefore, 1, 'the script lines were read once, without retries');
  console.log(`profile switch: ${Date.now() - clicked} ms from click to free card`);
  assert.equal(await page.getAttribute('[data-testid="profile-card"][data-selected="true"]', 'data-uid'), uidOf.Beta);
  assert.equal((await pageInvoke(page, 'get_profiles')).current, uidOf.Beta);
  const runtime = readFileSync(join(home, 'tarnwick.yaml'), 'utf8');
  assert.match(runtime, /Beta-node/, runtime);
  assert.match(runtime, /MATCH,Beta/, runtime);
  assert.doesNotMatch(runtime, /Alpha-node/, runtime);
  const reloaded = await reloads();
  assert.equal(reloaded.length, reloadsBefore + 1, 'the core was told to load the new configuration once');
  assert.match(reloaded.at(-1).body, /tarnwick\.yaml/);
  assert.ok(!(await noticeTexts(page)).some((t) => /fail/i.test(t)), `no failure notice: ${await noticeTexts(page)}`);
  await page.reload();
  await page.waitForSelector(`[data-testid="profile-card"][data-uid="${uidOf.Beta}"][data-selected="true"]`);
  assert.equal((await pageInvoke(page, 'get_profiles')).current, uidOf.Beta);

  // The runtime-configuration viewer shows the generated file, read-only, in the code editor.
  await page.click('[data-testid="view-runtime-config"]');
  const firstLines = async () => (await pageInvoke(page, 'get_runtime_yaml')).split('\n').slice(0, 3).join('\n');
  const firstLine = await firstLines();
  await waitUntil(async () => (await editorText(page)).startsWith(firstLine), 'the viewer shows the runtime configuration');
  assert.doesNotMatch(await editorText(page), /Error getting runtime yaml/);
  const viewer = page.getByRole('dialog');
  assert.equal(await viewer.getByRole('button', { name: 'Save' }).count(), 0);
  assert.equal(await viewer.getByLabel('Paste').count(), 0);
  await page.locator('.monaco-editor .view-lines').click();
  await page.keyboard.type('x');
  await page.getByTestId('code-editor').getByText('Cannot edit in read-only editor').waitFor();
  // Back to the top, which moving the caret may do in a read-only editor; a loaded page had
  // scrolled it. Against the file as it is now: a profile switch still ending may write it again.
  await page.keyboard.press('Control+Home');
  let shown = '';
  await waitUntil(
    async () => (shown = await editorText(page)).startsWith(await firstLines()),
    'nothing was typed into the runtime configuration',
  ).catch((e) => assert.fail(`${e.message}:\n${shown.slice(0, 300)}`));
  await viewer.getByRole('button', { name: 'Close' }).click();
  await viewer.waitFor({ state: 'detached' });

  // The Script console shows the lines of the script that ran, its exception among them
  // with what the script threw; the card's console button turns red with a dot.
  const consoleButton = page.locator('[data-testid="global-card-Script"] [data-testid="script-console"]');
  await waitUntil(async () => (await consoleButton.getAttribute('data-failed')) === 'true', 'the script card shows the failure');
  assert.equal(await consoleButton.locator('.MuiBadge-dot.MuiBadge-invisible').count(), 0, 'the dot is shown');
  await consoleButton.click();
  const entries = page.locator('[data-testid="script-log-entry"]');
  await entries.first().waitFor();
  const lines = await entries.allTextContents();
  assert.ok(
    lines.some((l) => l.startsWith('exception') && l.includes('Script execution failed: Error: no luck')),
    lines.join('\n'),
  );
  assert.ok(!lines.some((l) => l.includes('main function should return object')), lines.join('\n'));
  assert.ok(
    lines.some((l) => l.includes('script saw')),
    lines.join('\n'),
  );
  await page.keyboard.press('Escape');
  await entries.first().waitFor({ state: 'detached' });

  // An endless loop and a runaway pattern are stopped and shown as a time-out; the rest of
  // the enhancement goes on. Stopped by the iteration limit (1s of work), the lines they
  // logged come before it; stopped by the run's deadline (5s, which a loaded machine can
  // reach first), the time-out is the only line.
  for (const [what, body] of [
    ['an endless loop', '  for (;;) {}'],
    ['a runaway pattern', "  return { m: /(a+)+b/.test('a'.repeat(64)) };"],
  ]) {
    const text = `function main(config) {\n  console.log('${what} starts');\n${body}\n}\n`;
    assert.deepEqual(await pageInvoke(page, 'save_profile_file', { index: 'Script', fileData: text }), { status: 'valid' });
    // The backend's answers are the acknowledgement: to the reactivation, then to the page's
    // read of the lines it logged.
    const enhanced = replies.next('enhance_profiles');
    await page.getByRole('button', { name: 'Reactivate Profiles' }).click();
    await enhanced;
    // The page's own read comes first: the test's read below passes through the same log.
    await replies.next('get_runtime_logs');
    const logged = (await pageInvoke(page, 'get_runtime_logs')).Script ?? [];
    const [level, last] = logged.at(-1) ?? [];
    const limit = /^script execution timed out after (\d+m?s)$/.exec(last ?? '')?.[1];
    assert.ok(level === 'exception' && limit, `${what}: ${JSON.stringify(logged)}`);
    console.log(`${what}: stopped after ${limit}`);
    if (limit === '5s') assert.equal(logged.length, 1, `${what}: ${JSON.stringify(logged)}`);
    else {
      const [first] = logged;
      assert.ok(
        logged.length === 2 && first[0] === 'log' && first[1].includes(`${what} starts`),
        `${what}: ${JSON.stringify(logged)}`,
      );
    }
    assert.equal(await consoleButton.getAttribute('data-failed'), 'true', what);
    await consoleButton.click();
    const expected = JSON.stringify(logged.map(([l, t]) => `${l}${t}`));
    await waitUntil(
      async () => JSON.stringify(await entries.allTextContents()) === expected,
      `${what}: the console shows ${expected}`,
    );
    await page.keyboard.press('Escape');
    await entries.first().waitFor({ state: 'detached' });
  }
  assert.deepEqual(await pageInvoke(page, 'save_profile_file', { index: 'Script', fileData: throwing }), { status: 'valid' });

  // Notices left over would cover the cards the drag needs.
  // A notice may also close on its own while it is clicked: close the first until none is left.
  const closes = page.locator('[data-testid="notices"] [aria-label="close"]');
  await waitUntil(async () => {
    if ((await closes.count()) > 0)
      await closes
        .first()
        .click({ timeout: 1000 })
        .catch(() => {});
    return (await closes.count()) === 0;
  }, 'the notices closed');
  // Reorder by dragging Gamma's handle onto Alpha; the order survives a reload.
  const handle = page.locator(`[data-testid="profile-card"][data-uid="${uidOf.Gamma}"] [data-testid="drag-handle"]`);
  const target = page.locator(`[data-testid="profile-card"][data-uid="${uidOf.Alpha}"]`);
  const from = await handle.boundingBox();
  const to = await target.boundingBox();
  await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
  await page.mouse.down();
  const steps = 12;
  for (let i = 1; i <= steps; i++) {
    await page.mouse.move(from.x + ((to.x + 20 - from.x) * i) / steps, from.y + ((to.y + to.height / 2 - from.y) * i) / steps);
  }
  await page.mouse.up();
  await page.waitForFunction(
    () =>
      [...document.querySelectorAll('[data-testid="profile-card"] h2')].map((e) => e.textContent).join() === 'Gamma,Alpha,Beta',
  );
  await page.reload();
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="profile-card"]').length === 3);
  assert.deepEqual(await cardNames(page), ['Gamma', 'Alpha', 'Beta']);

  // A server that answers with no subscription is reported at once; only an address that
  // reached no server is retried, once, through the core, and reported with both causes.
  const importCalls = (url) => invoked.filter((c) => c.cmd === 'import_profile' && c.args.url === url).map((c) => c.args.option);
  const failedNotice = page.locator('[data-testid="notices"] [data-notice-code="PROFILE_IMPORT_FAILED"]');
  for (const [path, cause] of [
    ['/missing', /404 Not Found/],
    ['/html', /invalid yaml/],
    ['/broken', /invalid yaml/],
  ]) {
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="notices"] .MuiAlert-root').length === 0);
    await page.fill('[data-testid="import-url"]', subs.url(path));
    await page.click('[data-testid="import-button"]');
    await failedNotice.waitFor();
    assert.match(await failedNotice.textContent(), cause, path);
    assert.deepEqual(importCalls(subs.url(path)), [{ with_proxy: true }], `${path} is not retried`);
    assert.equal(subs.hits(path), 1, `${path} was asked for once`);
    assert.equal(await page.getByText('Import failed, retrying with Ruruv proxy...').count(), 0, path);
  }
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="notices"] .MuiAlert-root').length === 0);
  const unreachable = `http://127.0.0.1:${await freePort()}/sub`;
  await page.fill('[data-testid="import-url"]', unreachable);
  await page.click('[data-testid="import-button"]');
  await page.getByText('Import failed, retrying with Ruruv proxy...').waitFor();
  await failedNotice.waitFor();
  // Both causes: the retry's and the first attempt's.
  assert.match(await failedNotice.textContent(), /^Failed to import profile: \S.*first attempt: \S/);
  assert.deepEqual(importCalls(unreachable), [{ with_proxy: true }, { with_proxy: false, self_proxy: true }]);
  assert.equal(await page.locator('[data-testid="profile-card"]').count(), 3);

  await editLocalProfile(page);
  await editGlobalItems(page);

  // The same page in the dark theme, for a look.
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="notices"] .MuiAlert-root').length === 0);
  await pageInvoke(page, 'patch_pelmar_config', { payload: { theme_mode: 'dark' } });
  await pageEmit(page, 'pelmar://refresh-pelmar-config');
  await page.waitForSelector('[data-theme-mode="dark"]');
  await page.screenshot({ path: join(shots, 'profiles-dark.png') });
  await openMenuEntry(page, `[data-testid="profile-card"][data-uid="${localUid}"]`, 'Edit Proxy Groups');
  await page.locator('[data-testid="seq-entry"]').first().waitFor();
  await page.screenshot({ path: join(shots, 'profiles-groups-editor-dark.png') });
  await page.getByRole('dialog').getByRole('button', { name: 'Cancel' }).click();
  await page.getByRole('dialog').waitFor({ state: 'detached' });

  return errors;
});

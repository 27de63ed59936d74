// The settings' code editors against the headless application: the runtime configuration
// read-only, the theme CSS, the PAC script with its completions and the DNS document in
// advanced mode, each typed into, saved and opened again; the release notes of an offered
// update sanitised; the proxies page's jump strip, the connections table's headers and the
// navigation labels laid out without overlap; screenshots in both themes at 1280×800 and
// 940×700.
//   node editors.e2e.mjs <tarnwick executable> <screenshot directory> <stand-in core>
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { mkdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';

import { browserTest, firstPage, interposeBridge, pageInvoke, shownWindow, sidecarInstallation, waitUntil } from './harness.mjs';

const [exe, shots, standin] = process.argv.slice(2);
assert.ok(exe && shots && standin, 'usage: editors.e2e.mjs <tarnwick executable> <screenshot directory> <stand-in core>');
mkdirSync(shots, { recursive: true });

// The release server offers 2.6.1 with notes that try every way of running code; the page
// asks for the image (whose handler never runs) and never for the frame.
const releaseNotes = (base) =>
  [
    '## 修复',
    '',
    '> [!WARNING]',
    '> 先备份',
    '',
    '<script>window.hacked = "script"</script>',
    `<img src="${base}/evil/img" onerror="window.hacked = 'onerror'">`,
    '<a href="javascript:window.hacked = \'link\'" id="js-link">js link</a>',
    `<iframe src="${base}/evil/frame"></iframe>`,
    '<p onmouseover="window.hacked = \'handler\'" id="hover-me">悬停</p>',
    '',
    '| 项 | 值 |',
    '|---|---|',
    '| a | **b** |',
  ].join('\n');
const asked = [];
const release = createServer((req, res) => {
  asked.push(req.url);
  if (req.url === '/update.json') {
    res.setHeader('Content-Type', 'application/json');
    const base = `http://127.0.0.1:${release.address().port}`;
    res.end(
      JSON.stringify({
        version: '2.6.1',
        notes: releaseNotes(base),
        pub_date: '2026-12-01T00:00:00Z',
        platforms: { 'linux-x86_64': { url: `${base}/pkg.tar.gz`, signature: 'dW50cnVzdGVk' } },
      }),
    );
    return;
  }
  res.statusCode = 404;
  res.end();
});
release.listen(0, '127.0.0.1');
await once(release, 'listening');

const inst = await sidecarInstallation(exe, standin);
writeFileSync(
  join(inst.home, 'pelmar.yaml'),
  'language: en\ntheme_mode: light\nauto_check_update: false\nproxy_auto_config: true\nproxy_layout_column: 6\n',
);
const app = inst.start({ TARNWICK_UPDATER_ENDPOINT: `http://127.0.0.1:${release.address().port}/update.json` });

// Eight groups, so the jump strip holds eight letters, with nodes whose names carry flags.
const flags = ['🇭🇰', '🇯🇵', '🇺🇸', '🇸🇬'];
const nodes = flags.map(
  (f, i) => `  - { name: '${f} Node ${i}', type: ss, server: 127.0.0.1, port: ${1001 + i}, cipher: aes-128-gcm, password: x }`,
);
const groups = ['Alpha', 'Bravo', 'Charlie', 'Delta', 'Echo', 'Foxtrot', 'Golf', 'Hotel'].map(
  (g) => `  - { name: ${g}, type: select, proxies: [${flags.map((f, i) => `'${f} Node ${i}'`).join(', ')}] }`,
);
const profileYaml = `proxies:\n${nodes.join('\n')}\nproxy-groups:\n${groups.join('\n')}\nrules:\n  - MATCH,Alpha\n`;

const dialog = (page, title) =>
  page.locator('.MuiDialog-root').filter({ has: page.locator('.MuiDialogTitle-root', { hasText: title }) });
const row = (page, label) => page.locator('[data-setting-target]').filter({ hasText: label }).first();
// Replaces `from` with `to` in the first shown line holding it, moving there by keyboard: typed
// text of more than one line would be indented by the editor.
async function replaceInLine(page, scope, from, to) {
  const shown = (await editorText(scope)).split('\n');
  const at = shown.findIndex((l) => l.includes(from));
  assert.ok(at >= 0, `no line with ${from}`);
  await lines(scope).click();
  await page.keyboard.press('Control+Home');
  for (let i = 0; i < at; i++) await page.keyboard.press('ArrowDown');
  await page.keyboard.press('End');
  await page.keyboard.press('Home');
  await page.keyboard.press('Shift+End');
  await page.keyboard.insertText(shown[at].trim().replace(from, to));
}
const proxyGear = '[data-setting-target="settings.sections.system.toggles.systemProxy"] button[aria-label]';
const lines = (scope) => scope.locator('.monaco-editor .view-lines');
const editorText = (scope) => lines(scope).evaluate((el) => el.innerText.replace(/\u00a0/g, ' '));

const shot = async (page, name) => {
  for (const [w, h] of [
    [1280, 800],
    [940, 700],
  ]) {
    await page.setViewportSize({ width: w, height: h });
    await page.screenshot({ path: join(shots, `${name}-${w}x${h}.png`) });
  }
  await page.setViewportSize({ width: 1280, height: 800 });
};

const browserRun = {
  browser: { viewport: { width: 1280, height: 800 } },
  cleanup: async () => {
    release.closeAllConnections();
    release.close();
  },
};
await browserTest(inst, app, 'editors', browserRun, async ({ startUrl, origin, context }) => {
  // The editors' Paste button reads this clipboard.
  let clipboard = '';
  const replies = await interposeBridge(context, { ...shownWindow, 'plugin:clipboard-manager|read_text': () => clipboard });
  const { page, errors } = await firstPage(context);
  await page.goto(startUrl);
  await page.waitForSelector('[data-testid="nav-menu"] [data-path="/"]');
  await page.goto(`${origin}/settings`);
  await page.getByText('Pelmar Advanced Setting').waitFor();

  // The runtime configuration: the generated file in the editor, which refuses typing.
  await row(page, 'Runtime Config').click();
  const runtime = dialog(page, 'Runtime Config');
  const head = (await pageInvoke(page, 'get_runtime_yaml')).split('\n')[0];
  await waitUntil(async () => (await editorText(runtime).catch(() => '')).startsWith(head), 'the runtime configuration shown');
  assert.equal(await runtime.getByRole('button', { name: 'Save' }).count(), 0);
  assert.equal(await runtime.getByLabel('Paste').count(), 0);
  await lines(runtime).click();
  // Compared whole: the file holds random temporary paths, so any typed letters may already be in it.
  const shown = await editorText(runtime);
  await page.keyboard.type('zz');
  await runtime.getByText('Cannot edit in read-only editor').waitFor();
  assert.equal(await editorText(runtime), shown, 'nothing typed into the runtime configuration');
  await shot(page, 'editor-runtime-light');
  await runtime.getByRole('button', { name: 'Close' }).click();
  await runtime.waitFor({ state: 'detached' });

  // The theme CSS: typed, kept by the theme dialog's Save, shown again on reopening.
  await row(page, 'Theme Setting').click();
  const theme = dialog(page, 'Theme Setting');
  await theme.getByRole('button', { name: 'Edit CSS' }).click();
  const css = dialog(page, 'Edit CSS');
  await lines(css).waitFor();
  assert.equal(await css.getByRole('button', { name: 'Save' }).isDisabled(), true, 'nothing to save yet');
  await lines(css).click();
  await page.keyboard.insertText('.e2e-css { outline: 1px solid red; }');
  await css.getByRole('button', { name: 'Save' }).click();
  await css.waitFor({ state: 'detached' });
  const themeSaved = replies.next('patch_pelmar_config', (a) => a.payload?.theme_setting !== undefined);
  await theme.getByRole('button', { name: 'Save' }).click();
  await themeSaved;
  assert.equal((await pageInvoke(page, 'get_pelmar_config')).theme_setting.css_injection, '.e2e-css { outline: 1px solid red; }');
  await row(page, 'Theme Setting').click();
  await theme.getByRole('button', { name: 'Edit CSS' }).click();
  await waitUntil(async () => (await editorText(css).catch(() => '')).includes('.e2e-css'), 'the CSS shown again');
  await css.getByRole('button', { name: 'Cancel' }).click();
  await theme.getByRole('button', { name: 'Cancel' }).click();
  await theme.waitFor({ state: 'detached' });

  // The PAC script: the PAC functions are offered, and the saved script comes back.
  await page.click(proxyGear);
  const proxy = dialog(page, 'System Proxy Setting');
  await proxy.getByRole('button', { name: 'Edit PAC' }).click();
  const pac = dialog(page, 'Edit PAC');
  await waitUntil(async () => (await editorText(pac).catch(() => '')).includes('FindProxyForURL'), 'the PAC script shown');
  await lines(pac).click();
  await page.keyboard.press('Control+End');
  await page.keyboard.press('Enter');
  await page.keyboard.type('shExp');
  const suggestion = pac.locator('.suggest-widget .monaco-list-row', { hasText: 'shExpMatch' });
  await suggestion.first().waitFor();
  await shot(page, 'editor-pac-light');
  await page.keyboard.press('Escape');
  await page.keyboard.press('Control+a');
  const script = 'function FindProxyForURL(url, host) {\n  return "DIRECT";\n}\n';
  clipboard = script;
  await pac.getByRole('button', { name: 'Paste' }).click();
  await waitUntil(async () => !(await editorText(pac)).includes('shExp'), 'the script pasted over the whole text');
  await pac.getByRole('button', { name: 'Save' }).click();
  await pac.waitFor({ state: 'detached' });
  const pacSaved = replies.next('patch_pelmar_config', (a) => a.payload?.pac_file_content !== undefined);
  await proxy.getByRole('button', { name: 'Save' }).click();
  assert.equal((await pacSaved, (await pageInvoke(page, 'get_pelmar_config')).pac_file_content), script);
  await page.click(proxyGear);
  await proxy.getByRole('button', { name: 'Edit PAC' }).click();
  await waitUntil(async () => (await editorText(pac).catch(() => '')).includes('return "DIRECT"'), 'the saved PAC script shown');
  await pac.getByRole('button', { name: 'Cancel' }).click();
  await proxy.getByRole('button', { name: 'Cancel' }).click();
  await proxy.waitFor({ state: 'detached' });

  // The DNS document in advanced mode: the editor fills the dialog; an edit is saved and
  // shows again.
  const dnsRow = page.locator('[data-setting-target="settings.sections.ruruv.form.fields.dnsOverwrite"]');
  await dnsRow.getByRole('button', { name: 'DNS Settings' }).click();
  const dns = dialog(page, 'DNS Overwrite');
  await dns.getByRole('combobox', { name: 'Enhanced Mode' }).waitFor();
  await dns.getByRole('button', { name: 'Advanced' }).click();
  await waitUntil(async () => (await editorText(dns).catch(() => '')).includes('listen: ":53"'), 'the DNS document shown');
  const box = await dns.getByTestId('dns-editor').boundingBox();
  assert.ok(box.height >= 400, `the DNS editor is ${box.height} px high at 800 px`);
  await replaceInLine(page, dns, 'listen: ":53"', 'listen: ":1053"');
  await waitUntil(async () => (await editorText(dns)).includes('listen: ":1053"'), 'the edit in the editor');
  await shot(page, 'editor-dns-light');
  const dnsSaved = replies.next('save_dns_config');
  await dns.getByRole('button', { name: 'Save' }).click();
  await dnsSaved;
  await dns.waitFor({ state: 'detached' });
  await dnsRow.getByRole('button', { name: 'DNS Settings' }).click();
  // The dialog keeps the mode it was left in.
  const mode = dns.locator('[data-setting-target="dns-mode"]');
  await mode.waitFor();
  if ((await mode.textContent()) === 'Advanced') await mode.click();
  await waitUntil(
    async () => (await editorText(dns).catch(() => '')).includes('listen: ":1053"'),
    'the saved DNS document shown',
  );
  await dns.getByRole('button', { name: 'Cancel' }).click();
  await dns.waitFor({ state: 'detached' });

  // The release notes, shown in Chinese: Markdown and alerts drawn, nothing of the scripts.
  await pageInvoke(page, 'patch_pelmar_config', { payload: { language: 'zh' } });
  await page.getByText('Pelmar 高级设置').waitFor();
  await row(page, '检查更新').click();
  const update = dialog(page, 'v2.6.1');
  const notes = update.getByTestId('release-notes');
  await notes.locator('blockquote.markdown-alert-warning .markdown-alert-title').waitFor();
  assert.equal(await notes.locator('table td strong').textContent(), 'b');
  assert.equal(await notes.locator('script, iframe, [onerror], [onmouseover], [href^="javascript"]').count(), 0);
  await notes.locator('#update-markdown-hover-me').hover();
  await notes.locator('#update-markdown-js-link').click();
  await shot(page, 'release-notes-light');
  assert.equal(await page.evaluate(() => window.hacked ?? null), null);
  assert.deepEqual(
    asked.filter((u) => u.startsWith('/evil/')),
    ['/evil/img'],
    'only the image was asked for, and its handler never ran',
  );
  await update.getByRole('button', { name: '取消' }).click();
  await update.waitFor({ state: 'detached' });
  await pageInvoke(page, 'patch_pelmar_config', { payload: { language: 'en' } });
  await page.getByText('Pelmar Advanced Setting').waitFor();

  // The navigation labels keep clear of their icons at both window sizes.
  for (const [w, h] of [
    [1280, 800],
    [940, 700],
  ]) {
    await page.setViewportSize({ width: w, height: h });
    const gaps = await page.$$eval('[data-testid="nav-menu"] .nav-button', (buttons) =>
      buttons.map((b) => {
        const icon = b.querySelector('.nav-icon, .nav-icon-badge')?.getBoundingClientRect();
        const text = b.querySelector('.MuiListItemText-primary')?.getBoundingClientRect();
        return { label: b.textContent, gap: icon && text ? text.left - icon.right : null };
      }),
    );
    const tight = gaps.filter((g) => g.gap !== null && g.gap < 4);
    assert.deepEqual(tight, [], `labels touching their icons at ${w}px`);
  }
  await page.setViewportSize({ width: 1280, height: 800 });
  await shot(page, 'settings-light');

  // A profile with eight groups: the jump strip beside the list, never over a delay or chevron,
  // with every group closed (each chevron on screen) and with one open.
  await pageInvoke(page, 'create_profile', { item: { type: 'local', name: 'Flags' }, fileData: profileYaml });
  const uid = (await pageInvoke(page, 'get_profiles')).items.find((i) => i.name === 'Flags').uid;
  assert.equal((await pageInvoke(page, 'patch_profiles_config', { profiles: { current: uid } })).status, 'valid');
  await page.goto(`${origin}/proxies`);
  await page.waitForSelector('[data-testid="jump-strip"] button');
  const underStrip = async () => {
    const strip = await page.getByTestId('jump-strip').boundingBox();
    return page.$$eval(
      '[data-testid="proxy-member"], [data-testid="group-header"], [data-testid="group-header"] .tw-group-expand',
      (els, s) =>
        els
          .map((e) => ({
            name: `${e.closest('[data-name], [data-group]')?.getAttribute('data-name') ?? e.closest('[data-group]')?.getAttribute('data-group')} ${e.getAttribute('class') ?? ''}`,
            r: e.getBoundingClientRect(),
          }))
          .filter(({ r }) => r.width > 0 && r.left < s.x + s.width && s.x < r.right && r.top < s.y + s.height && s.y < r.bottom)
          .map(({ name }) => name),
      strip,
    );
  };
  for (const open of [false, true]) {
    if (open) {
      await page.locator('[data-testid="group-header"][data-group="Alpha"]').first().click();
      await page.waitForSelector('[data-testid="proxy-member"]');
    }
    for (const [w, h] of [
      [1280, 800],
      [940, 700],
    ]) {
      await page.setViewportSize({ width: w, height: h });
      await waitUntil(
        () => page.evaluate((open) => document.querySelectorAll('[data-testid="proxy-member"]').length > 0 === open, open),
        open ? 'the members shown' : 'the groups closed',
      );
      assert.deepEqual(await underStrip(), [], `under the jump strip at ${w}x${h}, ${open ? 'Alpha open' : 'all closed'}`);
    }
    if (!open) await shot(page, 'proxies-closed-light');
  }
  await page.setViewportSize({ width: 1280, height: 800 });
  // The colour emoji font draws the flags, but neither digits nor spaces: those are as wide as
  // in the text font.
  const widths = await page.evaluate(() => {
    const width = (text, font) => {
      const span = document.createElement('span');
      span.style.font = font;
      span.textContent = text;
      document.body.append(span);
      const w = span.getBoundingClientRect().width;
      span.remove();
      return w;
    };
    const family = getComputedStyle(document.querySelector('[data-testid="proxy-member"]')).fontFamily;
    return { app: width('Node 0123 4', `16px ${family}`), text: width('Node 0123 4', '16px sans-serif') };
  });
  assert.ok(Math.abs(widths.app - widths.text) < 1, `digits and spaces in the text font: ${JSON.stringify(widths)}`);
  await shot(page, 'proxies-light');

  // The connections table: every header label and every amount whole.
  const metadata = {
    network: 'tcp',
    type: 'HTTP',
    sourceIP: '127.0.0.1',
    destinationIP: '93.184.216.34',
    sourcePort: '50000',
    destinationPort: '443',
    host: 'www.example.org',
    dnsMode: 'normal',
    process: 'firefox',
    processPath: '/usr/bin/firefox',
  };
  await inst.core('POST', '/__connections', {
    connections: [
      {
        id: 'c-1',
        metadata,
        upload: 1000,
        download: 5000,
        start: new Date().toISOString(),
        chains: ['🇯🇵 Node 1', 'Alpha'],
        rule: 'Match',
        rulePayload: '',
      },
    ],
    rates: { 'c-1': { upload: 12_345_678, download: 98_765_432 } },
  });
  await page.goto(`${origin}/connections`);
  await page.waitForFunction(() =>
    /MB\/s$/.test(document.querySelector('[data-testid="connection-row"] [data-col="dlSpeed"]')?.textContent ?? ''),
  );
  const cut = await page.$$eval(
    '[data-testid="column-header"] > span:first-child, [data-testid="connection-row"] [data-col]',
    (els) => els.filter((e) => e.scrollWidth > e.clientWidth).map((e) => e.getAttribute('data-col') ?? e.textContent),
  );
  // Only the free-text columns may cut a long text.
  assert.deepEqual(
    cut.filter((c) => !['host', 'chains', 'rule', 'process', 'source', 'remoteDestination'].includes(c)),
    [],
    'cut column headers or amounts at 1280px',
  );
  await shot(page, 'connections-light');

  // The same pages dark.
  await pageInvoke(page, 'patch_pelmar_config', { payload: { theme_mode: 'dark' } });
  await page.waitForSelector('[data-theme-mode="dark"]');
  await shot(page, 'connections-dark');
  await page.goto(`${origin}/proxies`);
  await page.waitForSelector('[data-testid="jump-strip"]');
  await shot(page, 'proxies-dark');
  await page.goto(`${origin}/settings`);
  await page.getByText('Pelmar Advanced Setting').waitFor();
  await shot(page, 'settings-dark');
  await row(page, 'Runtime Config').click();
  await lines(runtime).waitFor();
  await shot(page, 'editor-runtime-dark');
  await runtime.getByRole('button', { name: 'Close' }).click();
  await runtime.waitFor({ state: 'detached' });
  return errors;
});

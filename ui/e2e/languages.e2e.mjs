// The home and settings pages in Arabic, German and Japanese against the headless
// application with the stand-in core: the navigation and page titles change language, the
// layout stays left to right, and screenshots of each.
//   node languages.e2e.mjs <tarnwick executable> <screenshot directory> <stand-in core>
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

import { browserTest, firstPage, interposeBridge, pageInvoke, shownWindow, sidecarInstallation, waitUntil } from './harness.mjs';

const [exe, shots, standin] = process.argv.slice(2);
assert.ok(exe && shots && standin, 'usage: languages.e2e.mjs <tarnwick executable> <screenshot directory> <stand-in core>');
mkdirSync(shots, { recursive: true });

const inst = await sidecarInstallation(exe, standin);
const app = inst.start();

const expected = {
  ar: { home: 'الرئيسية', settings: 'الإعدادات' },
  de: { home: 'Start', settings: 'Einstellungen' },
  jp: { home: 'ホーム', settings: '設定' },
};

const browserRun = { browser: { viewport: { width: 1100, height: 800 } } };
await browserTest(inst, app, 'languages', browserRun, async ({ startUrl, origin, context }) => {
  await interposeBridge(context, shownWindow);
  const { page, errors } = await firstPage(context);
  await page.goto(startUrl);
  await page.waitForSelector('[data-testid="nav-menu"] [data-path="/"]');
  const navLabel = (path) => page.locator(`[data-testid="nav-menu"] [data-path="${path}"]`).textContent();

  for (const [lang, texts] of Object.entries(expected)) {
    await pageInvoke(page, 'patch_pelmar_config', { payload: { language: lang, theme_mode: 'light' } });
    await page.goto(`${origin}/`);
    await waitUntil(async () => (await navLabel('/'))?.includes(texts.home), `the ${lang} navigation`);
    assert.ok((await navLabel('/settings')).includes(texts.settings));
    // The layout stays left to right in every language.
    assert.deepEqual(await page.evaluate(() => [document.documentElement.lang, getComputedStyle(document.body).direction]), [
      'en',
      'ltr',
    ]);
    await page.waitForSelector('[data-testid="home-grid"]');
    await page.screenshot({ path: join(shots, `home-${lang}.png`) });
    await page.goto(`${origin}/settings`);
    await page.waitForSelector('[data-setting-target="settings.sections.system.fields.silentStart"]');
    await page.screenshot({ path: join(shots, `settings-${lang}.png`), fullPage: true });
  }

  return errors;
});

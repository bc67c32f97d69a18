// The setup form in a browser: each folder shows its size and the destination its free space,
// typing a folder replaces its size request, saving shows the card and the overview lists the new
// collection without a reload; a form posted from another loopback port is refused and writes
// nothing. Screenshots of the filled form and the card, in English and Italian, are kept under
// screenshots/setup_save for review.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import { logIn, saveScreenshot } from './support/pages.mjs';
import { browserTest, ownByServer, postFromElsewhere, watchedPage } from './support/serve.mjs';

await browserTest(async ({ server, browser }) => {
  const home = path.join(server.root, 'home');
  for (const [folder, size] of [['Letters', 1536], ['Music', 3 * 1024 * 1024], ['Mail', 10]]) {
    mkdirSync(path.join(home, folder), { recursive: true });
    writeFileSync(path.join(home, folder, 'file'), Buffer.alloc(size));
  }
  ownByServer(home);

  for (const language of ['en', 'it']) {
    const context = await browser.newContext({ locale: language, viewport: { width: 1100, height: 1400 } });
    const { page, problems } = await watchedPage(context);
    await logIn(context, server);
    await page.goto(`${server.base}/setup`);
    const name = `letters-${language}`;
    await page.fill('#setup-name', name);
    const source = page.locator('#setup-source-0');
    const measured = page.locator('.source .measured').first();
    // Typing replaces the size request: the span ends with the last folder's size.
    await source.fill(path.join(home, 'Music'));
    await source.fill(path.join(home, 'Mail'));
    await source.fill(path.join(home, 'Letters'));
    await page.waitForFunction(() => document.querySelector('.source .measured [data-bytes]')?.dataset.bytes === '1536');
    assert.match(await measured.innerText(), /^1[.,]5 KiB in 1 file/);

    const destination = page.locator('input[name="primary.local.repository"]');
    await destination.fill(path.join(home, 'backup', name));
    const free = destination.locator('xpath=following-sibling::span[contains(@class,"free")]');
    await free.locator('[data-bytes]').waitFor();
    assert.match(await free.locator('[data-bytes]').innerText(), language === 'it' ? / liberi$/ : / free$/);
    assert.equal(await free.locator('[data-short]').isHidden(), true, 'the folders fit');
    await saveScreenshot(page, 'setup_save', `setup-form-${language}`, { fullPage: true });

    // The overview, open in another tab, lists the new collection through its stream.
    const overview = await context.newPage();
    await overview.goto(`${server.base}/`);
    await page.bringToFront();
    await page.locator('form.setup button.primary').click();
    await page.locator('.setup-saved').waitFor();
    assert.equal(await page.locator('.setup-saved [data-copy]').first().isVisible(), true, 'headless: the path is copied');
    await saveScreenshot(page, 'setup_save', `setup-saved-${language}`, { fullPage: true });
    assert.ok(existsSync(path.join(server.root, 'config/rustic', `${name}.toml`)));

    await overview.locator(`a[href="/collections/${name}"]`).first().waitFor({ timeout: 20000 });
    assert.deepEqual(problems, [], `the setup form in ${language}`);
    await context.close();
  }

  // A form that another loopback port posts by itself is refused and writes nothing.
  const context = await browser.newContext();
  await logIn(context, server);
  const { answer } = await postFromElsewhere(context, `${server.base}/setup`, { name: 'intruder' });
  assert.equal(answer.status(), 403);
  assert.equal(existsSync(path.join(server.root, 'config/rustic/intruder.toml')), false);
});

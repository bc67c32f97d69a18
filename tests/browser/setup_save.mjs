// The setup form in a browser: the folder it fills in by itself is not marked missing before it
// is typed in, each folder shows its size and the destination its free space, typing a folder
// replaces its size request, saving shows the card with the collection's name and its two
// profiles (two local disks) and the overview lists the new collection without a reload; a form
// posted from another loopback port is refused and writes nothing. Screenshots of the filled form
// and of the card at 1280 and 390 pixels, in English and Italian, are kept under
// screenshots/setup_save for review.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import { logIn, saveScreenshot } from './support/pages.mjs';
import { browserTest, ownByServer, postFromElsewhere, watchedPage } from './support/serve.mjs';

await browserTest(async ({ server, browser }) => {
  const home = path.join(server.root, 'home');
  {
    // No usual folder yet: the form suggests ~/Documents, and says it is missing only once typed.
    const context = await browser.newContext();
    const { page, problems } = await watchedPage(context);
    await logIn(context, server);
    // The folder's size, asked on load, has come back.
    await page.addInitScript(() => {
      document.addEventListener('htmx:finally:request', (event) => {
        if (event.target.id === 'setup-source-0') window.sizeChecked = true;
      });
    });
    await page.goto(`${server.base}/setup`);
    await page.waitForFunction(() => window.sizeChecked === true);
    assert.equal(await page.locator('#setup-source-0').inputValue(), path.join(home, 'Documents'));
    assert.equal(await page.locator('[data-missing]').count(), 0, 'nothing marked before typing');
    await page.locator('#setup-source-0').fill(path.join(home, 'Nowhere'));
    await page.locator('.source .measured [data-missing]').waitFor();
    assert.deepEqual(problems, []);
    await context.close();
  }
  for (const [folder, size] of [['Letters', 1536], ['Music', 3 * 1024 * 1024], ['Mail', 10]]) {
    mkdirSync(path.join(home, folder), { recursive: true });
    writeFileSync(path.join(home, folder, 'file'), Buffer.alloc(size));
  }
  ownByServer(home);

  for (const language of ['en', 'it']) {
    const context = await browser.newContext({ locale: language, viewport: { width: 1280, height: 1400 } });
    const { page, problems } = await watchedPage(context);
    // The names under the form are asked for in a query string, which a proxy may log: it carries
    // no location, as a location can hold credentials.
    const namesQueries = [];
    page.on('request', (request) => { if (request.url().includes('/setup/names')) namesQueries.push(request.url()); });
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
    // A copy on a second local disk: the profiles are named after the locations.
    // The choice's radio button is hidden behind its label, which a person clicks.
    await page.locator('label:has(> input[name="target"][value="local"])').click();
    assert.equal(await page.locator('input[name="target"][value="local"]').isChecked(), true);
    await page.fill('input[name="target.local.repository"]', path.join(home, 'copy', name));
    // Before Save, the form says which files it writes and in which folder.
    const folder = path.join(server.root, 'config/rustic');
    await page.locator('.setup-names', { hasText: `${name}-local.toml, ${name}-local-copy.toml` }).waitFor();
    assert.ok((await page.locator('.setup-names').innerText()).endsWith(` ${folder}`));
    assert.ok(namesQueries.length > 0);
    for (const query of namesQueries) assert.ok(!query.includes('repository') && !query.includes(home), query);
    await saveScreenshot(page, 'setup_save', `setup-form-${language}`, { fullPage: true });
    await page.setViewportSize({ width: 390, height: 844 });
    await saveScreenshot(page, 'setup_save', `setup-form-${language}-390`, { fullPage: true });
    await page.setViewportSize({ width: 1280, height: 1400 });

    // The overview, open in another tab, lists the new collection through its stream.
    const overview = await context.newPage();
    await overview.goto(`${server.base}/`);
    await page.bringToFront();
    await page.locator('form.setup button.primary').click();
    await page.locator('.setup-saved').waitFor();
    assert.equal(await page.locator('.setup-saved [data-copy]').first().isVisible(), true, 'headless: the path is copied');
    const collection = `${name}-local`;
    const card = await page.locator('.setup-saved').innerText();
    assert.ok(card.includes(`${collection}.toml, ${collection}-copy.toml in ${folder}.`), card);
    assert.equal(await page.locator(`.setup-saved input[value="quarrytide backup -c ${collection}"]`).count(), 1);
    assert.equal(await page.locator('.setup-saved input[value="quarrytide install"]').count(), 1, 'no release source');
    assert.equal(await page.locator('.setup-saved a[href^="http"]').count(), 0, 'no address to follow');
    await saveScreenshot(page, 'setup_save', `setup-saved-${language}-1280`, { fullPage: true });
    await page.setViewportSize({ width: 390, height: 844 });
    await saveScreenshot(page, 'setup_save', `setup-saved-${language}-390`, { fullPage: true });
    for (const file of [collection, `${collection}-copy`]) {
      assert.ok(existsSync(path.join(server.root, 'config/rustic', `${file}.toml`)), file);
    }

    await overview.locator(`a[href="/collections/${collection}"]`).first().waitFor({ timeout: 20000 });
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

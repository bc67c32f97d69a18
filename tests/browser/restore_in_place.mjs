// A restore in place asks first, in a browser against the real server: with a local file changed
// since the backup, the restore dialog with an empty "To" for all folders (the whole collection)
// runs its dry run and shows "replacing 1 file" with the file's name, a name with a space and a
// letter beyond ASCII, and that the file here is newer than the snapshot's, leaving the file as
// it is; its confirming button restores it; a restore into a folder does not ask. The dialog asking is saved as screenshots under
// screenshots/restore_in_place at 1280 and 390 px, in English and Italian. No console error, page
// error or CSP violation along the way, but for the question's own status (409).
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import { logIn, mustRun, openDialog, saveScreenshot, sourceFolder, standinControls, writeProfile } from './support/pages.mjs';
import { browserTest, ownByServer, watchedPage } from './support/serve.mjs';

// Generous: dry runs and restores through the stand-in on a busy machine.
const waitMs = 30000;

const asked = (url, text) => text.includes('status of 409');

// Changes the source's file as someone working on it would.
function change(file, text) {
  writeFileSync(file, text);
  ownByServer(file);
}

// Opens the restore dialog of the first source on the collection page, picks what it restores
// (that source unless told), fills "To" and posts it.
async function restore(page, server, to = '', pick = null) {
  await page.goto(`${server.base}/collections/home`);
  await openDialog(page, page.locator('button[hx-get*="kind=restore&source=0"]'));
  if (pick) await page.locator('#dialog #restore-what').selectOption(pick);
  await page.locator('#dialog #restore-to').fill(to);
  await page.locator('#dialog button.btn.primary').click();
}

// The dialog's button that restores in place once it has asked.
const confirming = (page) => page.locator('#dialog button.btn.primary', { hasText: /1 file$/ });

// What the file holds, or null while there is none.
const contents = (file) => (existsSync(file) ? readFileSync(file, 'utf8') : null);

// Waits until the restore has written `text` into `file`.
async function waitForText(file, text) {
  const deadline = Date.now() + waitMs;
  while (contents(file) !== text && Date.now() < deadline) await new Promise((r) => setTimeout(r, 200));
  assert.equal(contents(file), text);
}

await browserTest(
  async ({ server, browser }) => {
    const file = path.join(server.root, 'src', 'home', 'my été.txt');
    change(file, 'changed here since the backup');

    // The first Restore of all folders asks, names the file, says it is newer here and leaves it
    // as it is.
    const { page, problems } = await watchedPage(browser, { expected: asked });
    await logIn(page, server);
    await restore(page, server, '', 'all');
    await confirming(page).waitFor({ timeout: waitMs });
    assert.match(await confirming(page).innerText(), /replacing 1 file$/);
    assert.deepEqual(await page.locator('#dialog .replaced-names li code').allInnerTexts(), [file]);
    assert.match(await page.locator('#dialog .replaced-names li').innerText(), /newer here than in the snapshot/);
    assert.equal(await page.locator('#dialog').evaluate((dialog) => dialog.open), true, 'the dialog stays open');
    assert.equal(readFileSync(file, 'utf8'), 'changed here since the backup');

    // The dialog asking, in both languages and widths.
    for (const locale of ['en', 'it']) {
      for (const width of [1280, 390]) {
        const context = await browser.newContext({ locale, viewport: { width, height: 900 } });
        const look = await watchedPage(context, { expected: asked });
        await logIn(context, server);
        await restore(look.page, server, '', 'all');
        await confirming(look.page).waitFor({ timeout: waitMs });
        await saveScreenshot(look.page, 'restore_in_place', `asking-${locale}-${width}`);
        assert.deepEqual(look.problems, [], `${locale} at ${width} px`);
        await context.close();
      }
    }
    assert.equal(readFileSync(file, 'utf8'), 'changed here since the backup');

    // The confirming button restores in place and leads to the run.
    await Promise.all([
      page.waitForURL(/\/collections\/home\/runs\/\d+$/, { timeout: waitMs }),
      confirming(page).click(),
    ]);
    await waitForText(file, 'some data');

    // Into a folder it does not ask: the run starts at once.
    change(file, 'changed again');
    const restored = path.join(server.root, 'restored');
    mkdirSync(restored);
    ownByServer(restored);
    await restore(page, server, restored);
    await page.waitForURL(/\/collections\/home\/runs\/\d+$/, { timeout: waitMs });
    await waitForText(path.join(restored, file), 'some data');
    assert.equal(readFileSync(file, 'utf8'), 'changed again');
    assert.deepEqual(problems, []);
  },
  {
    env: standinControls,
    // One backup before the server starts, with a state folder of its own.
    prepare: async (root, run) => {
      const folder = sourceFolder(root, 'home');
      writeFileSync(path.join(folder, 'my été.txt'), 'some data');
      ownByServer(path.join(folder, 'my été.txt'));
      writeProfile(root, 'home', { sources: [folder] });
      mkdirSync(path.join(root, 'before'));
      ownByServer(path.join(root, 'before'));
      await mustRun(run, ['backup', '-c', 'home'], { QUARRYTIDE_STATE_DIR: path.join(root, 'before') });
    },
  },
);

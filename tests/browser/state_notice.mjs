// A state file found damaged at the server's start: the collections overview says, until it is
// dismissed, where the file was set aside and how many runs the new one kept. Dismissing it says
// so in the flash and the notice leaves the page through the event stream, without a reload; a
// command after it lists none. Screenshots in English and Italian, wide and narrow, light and
// dark, go to state_notice for a person to look at. No console error, page error or CSP violation.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { closeSync, openSync, writeSync } from 'node:fs';
import path from 'node:path';

import { addHome, logIn, markWindow, mustRun, sameWindow, saveScreenshot, saveScreenshots, sessionCookie } from './support/pages.mjs';
import { browserTest, watchedPage } from './support/serve.mjs';

// Generous: the server's start on a busy machine.
const waitMs = 30000;

// Home backed up once, sixty older copies of its run filling pages of runs, then garbage over the
// leaf that holds the newest runs.
async function damagedState(root, run) {
  addHome(root);
  await mustRun(run, ['backup', '-c', 'home']);
  const state = path.join(root, 'state', 'state');
  const sqlite = (sql) => {
    const done = spawnSync('/usr/bin/sqlite3', [state, sql], { encoding: 'utf8' });
    assert.equal(done.status, 0, `${sql}\n${done.stderr}`);
    return done.stdout.trim();
  };
  sqlite(
    'WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60) ' +
      "INSERT INTO runs SELECT k0, k1 - i, replace(v0, '\"id\":' || k1 || ',', '\"id\":' || (k1 - i) || ',') " +
      "FROM runs, n WHERE k0 = 'home';",
  );
  const page = Number(sqlite("SELECT pageno FROM dbstat WHERE name = 'runs' AND pagetype = 'leaf' ORDER BY path DESC LIMIT 1;"));
  assert.ok(page > 1, 'a leaf of runs');
  const file = openSync(state, 'r+');
  writeSync(file, Buffer.alloc(4096, 0x5a), 0, 4096, (page - 1) * 4096);
  closeSync(file);
}

await browserTest(
  async ({ server, browser }) => {
    const aside = path.join(server.root, 'state', 'state.unreadable');
    const notice = (page) => page.locator('main .notice', { hasText: aside });
    const show = async (page) => {
      await page.goto(`${server.base}/`);
      await notice(page).waitFor({ timeout: waitMs });
    };
    await saveScreenshots(browser, await sessionCookie(server), 'state_notice', [{ name: 'overview', show }]);

    const context = await browser.newContext({ locale: 'it', viewport: { width: 390, height: 900 } });
    const { page, problems } = await watchedPage(context);
    await logIn(context, server);
    await show(page);
    assert.match(await notice(page).innerText(), /contiene il registro e le \d+ esecuzioni ancora leggibili/);
    await markWindow(page);
    await notice(page).locator('button[hx-delete$="/state-notice"]').click();
    await page.locator('#flash .flash.success', { hasText: "l'avviso del file di stato danneggiato è ignorato" }).waitFor({ timeout: waitMs });
    await notice(page).waitFor({ state: 'detached', timeout: waitMs });
    await saveScreenshot(page, 'state_notice', 'dismissed-it-390');
    assert.equal(await sameWindow(page), true, 'the page did not reload');
    assert.deepEqual(problems, []);
    await context.close();

    const listed = await server.run(['collections']);
    assert.ok(!listed.output.includes(aside), listed.output);
  },
  { prepare: damagedState },
);

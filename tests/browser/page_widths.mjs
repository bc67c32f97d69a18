// The pages fit their cards, against the real server: on the overview, the collection page with
// its selected run, the repository, snapshot, find and changes pages, at 1280 px and at 390 px,
// in English and Italian, light and dark, no card holds anything wider than itself and the page
// is no wider than the window; at 1280 px no table even scrolls sideways. Long paths in the
// sources, snapshots and changes make it hard. Checked idle and while a slow backup runs; every page is shot under screenshots/page_widths
// for a person to look at. No console error, page error or CSP violation.
import assert from 'node:assert/strict';
import path from 'node:path';

import {
  logIn,
  mustRun,
  openNewestSnapshot,
  overflowing,
  saveScreenshots,
  sessionCookie,
  setControls,
  standinControls,
  writeFiles,
  writeProfile,
} from './support/pages.mjs';
import { browserTest, ownByServer, watchedPage } from './support/serve.mjs';

// Generous: eight looks load at once while the stand-in lists, on a busy machine.
const waitMs = 60000;
const test = 'page_widths';
const repoLink = '/collections/home/repos/home';
const deep = 'a-rather-long-folder-name/with-several/levels-of-nesting/inside-each-other';

// A collection with a copy target, whose folder lies deep, backed up twice with a change between.
async function twoSnapshots(root, run) {
  const home = path.join(root, 'src', 'home-folder-with-a-long-name', deep);
  writeFiles(home, { 'a-file-whose-name-goes-on-and-on-for-quite-a-while.txt': 'one', 'short.txt': 'x'.repeat(3000) });
  ownByServer(path.join(root, 'src'));
  writeProfile(root, 'home', { sources: [home], targets: ['offsite'], cron: '@daily' });
  writeProfile(root, 'offsite');
  await mustRun(run, ['backup', '-c', 'home']);
  writeFiles(home, { 'a-file-whose-name-goes-on-and-on-for-quite-a-while.txt': 'two', 'added-later.txt': 'new' });
  ownByServer(path.join(root, 'src'));
  await mustRun(run, ['backup', '-c', 'home']);
}

// What stuck out, by page and width; checked once the shots are saved, so that they show it.
const misfits = [];

// A shot that opens `link`, waits for `selector` and notes what does not fit.
const fitting = (name, link, selector) => ({
  name,
  show: async (page) => {
    await page.goto(link);
    await page.locator(selector).first().waitFor({ timeout: waitMs });
    const { width } = page.viewportSize();
    const found = await overflowing(page, { tables: width >= 1280 });
    if (found.length > 0) misfits.push(`${name} at ${width} px: ${found.join('; ')}`);
  },
});

await browserTest(
  async ({ server, browser }) => {
    const { base } = server;
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    await logIn(context, server);
    const { page, problems } = await watchedPage(context);
    const snapshot = await openNewestSnapshot(page, base, repoLink, { waitMs });
    const cookie = await sessionCookie(server);

    await saveScreenshots(browser, cookie, test, [
      fitting('overview', `${base}/`, '#recent-runs tbody tr'),
      fitting('collection', `${base}/collections/home`, 'table.steps tbody tr'),
      fitting('repository', `${base}${repoLink}`, 'table[data-sort="snapshots"] tbody tr'),
      fitting('snapshot', `${base}${snapshot}`, 'table[data-sort="entries"] tbody tr'),
      fitting('find', `${base}${repoLink}/find?name=a`, 'table[data-sort="found"] tbody tr'),
      fitting('changes', `${base}${snapshot}/diff`, 'table[data-sort="changes"] tbody tr'),
    ]);

    // A slow backup: the same pages while it runs.
    setControls(server.root, ['RUSTIC_STANDIN_DELAY_BACKUP=300s']);
    await page.goto(`${base}/collections/home`);
    await Promise.all([
      page.waitForURL(/\/collections\/home\/runs\/\d+$/, { timeout: waitMs }),
      page.locator('button.btn.primary[hx-post$="/collections/home/runs"]').click(),
    ]);
    const runLink = new URL(page.url()).pathname;
    await page.locator('table.steps .progress .num').waitFor({ timeout: waitMs });
    await saveScreenshots(browser, cookie, test, [
      fitting('overview-running', `${base}/`, '#recent-runs button.stop'),
      fitting('collection-running', `${base}${runLink}`, 'table.steps .progress .num'),
      fitting('repository-running', `${base}${repoLink}`, 'table[data-sort="snapshots"] tbody tr'),
      fitting('snapshot-running', `${base}${snapshot}`, 'table[data-sort="entries"] tbody tr'),
      fitting('find-running', `${base}${repoLink}/find?name=a`, 'table[data-sort="found"] tbody tr'),
      fitting('changes-running', `${base}${snapshot}/diff`, 'table[data-sort="changes"] tbody tr'),
    ]);

    assert.deepEqual(misfits, []);
    await page.locator('#runs tr[aria-current] button.stop').click();
    await page.locator('#runs tr[aria-current] .dot').waitFor({ timeout: waitMs });
    assert.deepEqual(problems, []);
  },
  { prepare: twoSnapshots, env: standinControls },
);

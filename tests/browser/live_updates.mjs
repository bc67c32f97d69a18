// The overview follows the server live: a profile saved into rustic's folder adds its collection,
// and a backup run on the command line adds its run to "Recent runs", both without the page
// reloading, with the live dot showing live and no console error, page error or CSP violation.
import assert from 'node:assert/strict';

import { addHome, logIn, markWindow, mustRun, sameWindow, waitLive } from './support/pages.mjs';
import { browserTest, watchedPage } from './support/serve.mjs';

// Generous: a first render, a reload of the profiles or a backup through the stand-in on a busy
// machine.
const waitMs = 30000;

await browserTest(async ({ server, browser }) => {
  const { page, problems } = await watchedPage(browser);
  await logIn(page, server);
  await page.goto(`${server.base}/`);
  await page.waitForLoadState('load');
  await markWindow(page);

  addHome(server.root);

  await page.locator('main table[data-sort="collections"] a.strong', { hasText: /^home$/ }).waitFor({ timeout: waitMs });

  await mustRun(server.run, ['backup', '-c', 'home']);
  const commandRun = page
    .locator('#recent-runs tbody tr')
    .filter({ has: page.locator('span.tag', { hasText: /^cli$/ }) });
  await commandRun.first().waitFor({ timeout: waitMs });

  assert.equal(await sameWindow(page), true, 'the page did not reload');
  assert.equal(page.url(), `${server.base}/`);
  await waitLive(page);
  assert.deepEqual(problems, []);
});

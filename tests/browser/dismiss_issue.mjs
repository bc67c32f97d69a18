// Dismissing a failed check on the collection page: the flash says so and the issue leaves the
// page through the event stream, without a reload; dismissing it again shows the failure flash.
// Both flashes, in English and in Italian, are saved as screenshots under screenshots/dismiss_issue
// for review.
// No console error (but Chromium's note of that refusal), page error or CSP violation.
import assert from 'node:assert/strict';

import { addHome, logIn, markWindow, mustRun, sameWindow, saveScreenshot } from './support/pages.mjs';
import { browserTest, watchedPage } from './support/serve.mjs';

// Generous: a reload of the profiles or a run through the stand-in on a busy machine.
const waitMs = 30000;

await browserTest(async ({ server, browser }) => {
  addHome(server.root);
  await mustRun(server.run, ['backup', '-c', 'home']);

  for (const [language, dismissed, nothing] of [
    ['en', 'home: dismissed', 'home: nothing to dismiss'],
    ['it', 'home: ignorato', 'home: niente da ignorare'],
  ]) {
    // A check that fails (again, for the second round) gives the issue to dismiss.
    const check = await server.run(['check', '-c', 'home'], { RUSTIC_STANDIN_FAIL_CHECK: '1' });
    assert.notEqual(check.status, 0, `the check fails:\n${check.output}`);
    const context = await browser.newContext({ locale: language, viewport: { width: 900, height: 600 } });
    const { page, problems } = await watchedPage(context);
    await logIn(context, server);
    // Home's page is there once the server has read the new profile.
    for (let tries = 1; (await page.goto(`${server.base}/collections/home`)).status() !== 200; tries++) {
      assert.ok(tries < 100, 'home has a page');
      await page.waitForTimeout(300);
    }
    await page.waitForLoadState('load');
    await markWindow(page);
    const dismiss = page.locator('button[hx-delete$="/collections/home/failures/check%3Ahome"]');
    await dismiss.waitFor({ timeout: waitMs });
    await dismiss.click();
    await page.locator('#flash .flash.success', { hasText: dismissed }).waitFor({ timeout: waitMs });
    await saveScreenshot(page, 'dismiss_issue', `flash-success-${language}`);
    await dismiss.waitFor({ state: 'detached', timeout: waitMs });

    // The same request once more, as the button sent it: nothing is left to dismiss.
    await page.evaluate(() => window.htmx.ajax('DELETE', '/collections/home/failures/check%3Ahome', { target: '#flash' }));
    await page.locator('#flash .flash.failure', { hasText: nothing }).waitFor({ timeout: waitMs });
    await saveScreenshot(page, 'dismiss_issue', `flash-failure-${language}`);

    assert.equal(await sameWindow(page), true, 'the page did not reload');
    // Chromium logs the refusal that the test asked for as a failed resource; nothing else may show.
    const refusal = 'console: Failed to load resource: the server responded with a status of 422 (Unprocessable Entity)';
    assert.deepEqual(problems, [refusal], language);
    await context.close();
  }
});

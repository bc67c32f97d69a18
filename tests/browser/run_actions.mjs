// Starting and stopping runs in a browser against the real server: "Back up" leads to the new
// run's page with its flash, and the run's steps turn from spinner to dot through the event
// stream; the restore dialog refuses a relative folder with a failure flash and stays open, and
// with a folder of its own posts, closes and restores through rustic; a step's stop button ends
// that step; a page on another loopback port that posts a backup by itself is refused. The
// success and failure flashes are saved as screenshots under screenshots/run_actions, in English
// and Italian. No console error,
// page error or CSP violation along the way.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';

import { addHome, logIn, saveScreenshot, setControls, standinControls } from './support/pages.mjs';
import { browserTest, ownByServer, postFromElsewhere, watchedPage } from './support/serve.mjs';

// Generous: a backup through the stand-in and the stream's redraw on a busy machine.
const waitMs = 30000;

// The argument lists of the stand-in's calls so far.
function calls(root) {
  const log = path.join(root, 'standin', 'calls.log');
  if (!existsSync(log)) return [];
  return readFileSync(log, 'utf8')
    .split('\n')
    .filter(Boolean)
    .map((line) => JSON.parse(line).argv.slice(1));
}

const backups = (root) => calls(root).filter((argv) => argv.includes('backup')).length;

// Clicks "Back up" on the collection page and waits for the new run's page.
async function backUp(page, server) {
  await page.goto(`${server.base}/collections/home`);
  await Promise.all([
    page.waitForURL(/\/collections\/home\/runs\/\d+$/, { timeout: waitMs }),
    page.locator('button.btn.primary[hx-post$="/collections/home/runs"]').click(),
  ]);
}

// Opens the restore dialog of the first source and posts it with `folder` as the destination.
async function restoreTo(page, server, folder) {
  const dialog = page.locator('#dialog');
  if (!(await dialog.evaluate((element) => element.open))) {
    await page.goto(`${server.base}/collections/home`);
    await page.locator('button[hx-get*="kind=restore&source=0"]').click();
    await dialog.locator('form').waitFor({ timeout: waitMs });
  }
  await dialog.locator('#restore-to').fill(folder);
  await dialog.locator('button.btn.primary').click();
}

// The status cell of the run's first step (the steps table comes before the commands table).
const firstStepStatus = (page) => page.locator('table.steps').first().locator('tr[data-step="0"] td.status');

// Chromium logs the refused restore's answer (422) as a failed resource: that is the refusal the
// test asks for, not a problem of the page.
const unexpected = (problems) => problems.filter((problem) => !problem.includes('responded with a status of 422'));

const shoot = (page, name) => saveScreenshot(page.locator('#flash .flash'), 'run_actions', name);

await browserTest(
  async ({ server, browser }) => {
    setControls(server.root, ['RUSTIC_STANDIN_DELAY_BACKUP=8s']);
    addHome(server.root);
    const sources = path.join(server.root, 'src', 'home');

    const { page, problems } = await watchedPage(browser);
    await logIn(page, server);
    await page.goto(`${server.base}/`);
    await page.locator('main a.strong', { hasText: /^home$/ }).waitFor({ timeout: waitMs });

    // "Back up": the run's page, the flash, and the first step from spinner to dot.
    await backUp(page, server);
    await page.locator('#flash .flash.success', { hasText: /^home: backup/ }).waitFor({ timeout: waitMs });
    const firstStep = firstStepStatus(page);
    await firstStep.locator('.spinner').waitFor({ timeout: waitMs });
    await shoot(page, 'success-en');
    await firstStep.locator('.dot.success').waitFor({ timeout: waitMs });
    assert.equal(await firstStep.locator('.spinner').count(), 0);

    // The restore dialog: a relative folder is refused and the dialog stays open.
    setControls(server.root, []);
    await restoreTo(page, server, 'relative/dir');
    await page
      .locator('#flash .flash.failure', { hasText: 'the destination must be an absolute path' })
      .waitFor({ timeout: waitMs });
    assert.equal(await page.locator('#dialog').evaluate((element) => element.open), true, 'the dialog stays open');
    await shoot(page, 'failure-en');
    // A folder of the test's own: the dialog closes and rustic restores the source below it.
    const restored = path.join(server.root, 'restored');
    mkdirSync(restored);
    ownByServer(restored);
    await restoreTo(page, server, restored);
    await page.waitForURL(/\/collections\/home\/runs\/\d+$/, { timeout: waitMs });
    assert.equal(await page.locator('#dialog').evaluate((element) => element.open), false, 'the dialog closed');
    const restoreCall = (argv) =>
      argv.includes('restore') &&
      argv.includes('--verify-existing') &&
      argv.at(-3) === '--' &&
      /^[0-9a-f]+:/.test(argv.at(-2)) &&
      argv.at(-2).endsWith(`:${sources}`) &&
      argv.at(-1) === path.join(restored, sources);
    const deadline = Date.now() + waitMs;
    while (!calls(server.root).some(restoreCall) && Date.now() < deadline) await page.waitForTimeout(200);
    assert.ok(calls(server.root).some(restoreCall), JSON.stringify(calls(server.root)));

    // A stop button on the running step ends that step long before its minute.
    setControls(server.root, ['RUSTIC_STANDIN_DELAY_BACKUP=60s']);
    await backUp(page, server);
    const stop = firstStepStatus(page).locator('button.stop');
    await stop.waitFor({ timeout: waitMs });
    await stop.click();
    await page.locator('#flash .flash', { hasText: 'home: stopping' }).waitFor({ timeout: waitMs });
    await firstStepStatus(page).locator('.dot').waitFor({ timeout: waitMs });
    assert.deepEqual(unexpected(problems), []);

    // In Italian.
    setControls(server.root, []);
    const context = await browser.newContext({ locale: 'it-IT' });
    const italian = await watchedPage(context);
    await logIn(context, server);
    await backUp(italian.page, server);
    await italian.page.locator('#flash .flash.success', { hasText: /^home: / }).waitFor({ timeout: waitMs });
    await shoot(italian.page, 'success-it');
    await firstStepStatus(italian.page).locator('.dot').waitFor({ timeout: waitMs });
    await restoreTo(italian.page, server, 'relativa');
    await italian.page.locator('#flash .flash.failure').waitFor({ timeout: waitMs });
    await shoot(italian.page, 'failure-it');
    assert.deepEqual(unexpected(italian.problems), []);

    // Another origin on this machine posts a backup by itself: refused, and no run starts.
    const before = backups(server.root);
    const { answer } = await postFromElsewhere(context, `${server.base}/collections/home/runs`, { kind: 'backup' });
    assert.equal(answer.status(), 403);
    await page.waitForTimeout(1000);
    assert.equal(backups(server.root), before, 'no backup started');
  },
  {
    env: standinControls,
  },
);

// A slow backup as the collection page shows it while it runs, against the real server: the
// running step's bar, percentage, sizes and time left show whole inside the window and their
// cell, at 1280 px in English and at 390 px in Italian; the same progress, with a stop button that
// says so in words, shows under the collection's heading without scrolling, and in the run's row;
// the Back up button says the run is under way; the repository's status turns into what the run
// does with it and the run's row carries a stop button, all live, and all turn back when the run
// ends. Two clicks on Back up, from two pages, make one run, and the second page says it is
// already running. A run reads in the language of the page that shows it, whichever page started
// it. The run's stop button in the runs table ends a second run, and a backup that fails at once
// shows its failure on the page that started it. No console error, page error or CSP violation.
import assert from 'node:assert/strict';

import {
  clippedBy, logIn, saveScreenshot, setControls, sourceFolder, standinControls, writeProfile,
} from './support/pages.mjs';
import { browserTest, watchedPage } from './support/serve.mjs';

// Generous: a backup through the stand-in and the stream's redraws on a busy machine.
const waitMs = 30000;

// Clicks "Back up" on the collection page and waits for the new run's page.
async function backUp(page, base) {
  await page.goto(`${base}/collections/home`);
  await Promise.all([
    page.waitForURL(/\/collections\/home\/runs\/\d+$/, { timeout: waitMs }),
    page.locator('button.btn.primary[hx-post$="/collections/home/runs"]').click(),
  ]);
}

const firstStep = (page) => page.locator('table.steps').first().locator('tr[data-step="0"]');
const activeRun = (page) => page.locator('.active-runs > li').first();
const backUpButton = (page) => page.locator('#sources .card-head .btn.primary');

// Whether the element shows inside the window as the page stands, the page not scrolled.
const inSight = (locator) =>
  locator.evaluate((element) => {
    const box = element.getBoundingClientRect();
    return window.scrollY === 0 && box.width > 0 && box.top >= 0 && box.bottom <= window.innerHeight &&
      box.left >= 0 && box.right <= window.innerWidth;
  });
const primaryStatus = (page) => page.locator('#repos tbody tr').first().locator('td').nth(1);
const currentRun = (page) => page.locator('#runs tbody tr[aria-current]');

// While the backup runs: its progress shows whole, the primary's status says what the run does
// with it, and the run's row can be stopped.
// The running step's progress under the heading and its stop, in sight without scrolling at
// both widths (1280 x 800 and 390 x 844); each width's page saved as `<name>-<width>.png`.
async function seeProgressInSight(page, name) {
  const active = activeRun(page);
  for (const [width, height] of [[1280, 800], [390, 844]]) {
    await page.setViewportSize({ width, height });
    await page.evaluate(() => window.scrollTo(0, 0));
    for (const part of [active.locator('progress'), active.locator('.progress .num'), active.locator('.stop-run')]) {
      assert.ok(await inSight(part), `at ${width} px ${await part.evaluate((e) => e.outerHTML)} is in sight`);
    }
    await saveScreenshot(page, 'run_progress', `${name}-${width}`);
  }
}

async function seeRunning(page, { left, stopWord, runningWord, name }) {
  // Under the heading, in sight without scrolling: the progress and a stop that says its word.
  const active = activeRun(page);
  await active.locator('.progress .num').filter({ hasText: /^[1-9]\d?%$/ }).waitFor({ timeout: waitMs });
  const size = page.viewportSize();
  await seeProgressInSight(page, name);
  await page.setViewportSize(size);
  assert.equal((await active.locator('.stop-run').textContent()).trim(), stopWord);
  assert.equal((await backUpButton(page).textContent()).trim(), runningWord);
  assert.ok(await backUpButton(page).isDisabled());
  // And in the run's row.
  await currentRun(page).locator('.progress .num').filter({ hasText: /%$/ }).waitFor({ timeout: waitMs });
  const step = firstStep(page);
  const percent = step.locator('.progress .num');
  await percent.filter({ hasText: /^[1-9]\d?%$/ }).waitFor({ timeout: waitMs });
  const detail = step.locator('.progress .muted');
  await detail.filter({ hasText: left }).waitFor({ timeout: waitMs });
  for (const part of [step.locator('.progress progress'), percent, detail]) {
    assert.equal(await clippedBy(part), null, `${await part.evaluate((e) => e.outerHTML)} shows whole`);
  }
  assert.match(await detail.textContent(), /KiB/);
  await primaryStatus(page).locator('.tag .spinner').waitFor({ timeout: waitMs });
  assert.notEqual((await primaryStatus(page).textContent()).trim(), '', 'the spinner tag says what the run does');
  await currentRun(page).locator('button.stop').waitFor({ timeout: waitMs });
}

// After the run: the primary's status dot and the run's dot are back, without a reload.
async function seeIdle(page) {
  await firstStep(page).locator('.dot.success').waitFor({ timeout: waitMs });
  await primaryStatus(page).locator('.tag .dot').waitFor({ timeout: waitMs });
  assert.equal(await primaryStatus(page).locator('.spinner').count(), 0);
  await currentRun(page).locator('.dot').waitFor({ timeout: waitMs });
  assert.equal(await currentRun(page).locator('button.stop').count(), 0);
  assert.equal(await page.locator('.active-runs').count(), 0);
  assert.ok(!(await backUpButton(page).isDisabled()));
}

await browserTest(
  async ({ server, browser }) => {
    setControls(server.root, ['RUSTIC_STANDIN_DELAY_BACKUP=25s']);

    const wide = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    await logIn(wide, server);
    // A second click on Back up while the run goes on, from a page that the live updates have
    // not reached yet (its event stream refused), starts nothing and says so.
    const english = await watchedPage(wide);
    const stale = await wide.newPage();
    await stale.route('**/events?**', (route) => route.abort());
    await stale.goto(`${server.base}/collections/home`);
    await backUp(english.page, server.base);
    await backUpButton(stale).click();
    await stale.locator('#flash .flash', { hasText: /^home: backup collection already (running|waiting)$/ })
      .waitFor({ timeout: waitMs });
    assert.match(stale.url(), /\/collections\/home$/, 'the second click leads nowhere');
    await seeRunning(english.page, { left: /seconds? left/, stopWord: 'Stop', runningWord: 'Running', name: 'running-en' });
    assert.equal(await english.page.locator('#runs tbody tr').count(), 1, 'two clicks made one run');
    await seeIdle(english.page);
    assert.deepEqual(english.problems, []);

    const narrow = await browser.newContext({ locale: 'it-IT', viewport: { width: 390, height: 844 } });
    await logIn(narrow, server);
    const italian = await watchedPage(narrow);
    await backUp(italian.page, server.base);
    await seeRunning(italian.page, { left: /second[oi] rimanenti/, stopWord: 'Ferma', runningWord: 'In corso', name: 'running-it' });
    await seeIdle(italian.page);

    // The run started from the English page reads in Italian on an Italian page: its label in the
    // runs table and its step's label, as its record keeps their words.
    await italian.page.goto(english.page.url());
    await currentRun(italian.page).filter({ hasText: 'Backup della collezione' }).waitFor({ timeout: waitMs });
    assert.equal((await firstStep(italian.page).locator('td.jump').textContent()).trim(), 'snapshot su home');
    await english.page.reload();
    await currentRun(english.page).filter({ hasText: 'Backup collection' }).waitFor({ timeout: waitMs });
    assert.equal((await firstStep(english.page).locator('td.jump').textContent()).trim(), 'snapshot to home');

    // The run's stop button ends a long backup.
    setControls(server.root, ['RUSTIC_STANDIN_DELAY_BACKUP=120s']);
    await backUp(italian.page, server.base);
    const stop = currentRun(italian.page).locator('button.stop');
    await stop.waitFor({ timeout: waitMs });
    assert.equal(await clippedBy(stop), null, 'the stop button shows whole');
    assert.notEqual(await stop.getAttribute('title'), null);
    await stop.click();
    await currentRun(italian.page).locator('.dot').waitFor({ timeout: waitMs });
    await primaryStatus(italian.page).locator('.tag .dot').waitFor({ timeout: waitMs });

    // A backup that fails at once: its failure shows on the page that started it.
    setControls(server.root, ['RUSTIC_STANDIN_FAIL_BACKUP=1']);
    await backUp(italian.page, server.base);
    await italian.page.locator('#flash .flash.failure', { hasText: /^home: / }).waitFor({ timeout: waitMs });
    assert.deepEqual(italian.problems, []);
  },
  {
    // Some twelve KiB, so that the sizes read in KiB; written before the server starts, so that
    // its first page has the collection.
    prepare: (root) => writeProfile(root, 'home', { sources: [sourceFolder(root, 'home', 'x'.repeat(12000))] }),
    env: standinControls,
  },
);

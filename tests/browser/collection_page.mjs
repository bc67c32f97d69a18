// A collection's page in the browser against the real server: a backup started on the command
// line while the page is open shows up live (its row, its step turning from spinner to dot, its
// log lines appended to the same element); run links swap the page's main part and go into the
// history; the live dot, the runs table's sort, "Copy commands" and "Copy log" work; and no step
// logs a console error, page error or CSP violation. Screenshots of the page in English and
// Italian, wide and narrow, light and dark, go to collection_page under QUARRYTIDE_SCREENSHOTS
// (or ./screenshots).
import assert from 'node:assert/strict';
import {
  logIn,
  markWindow,
  mustRun,
  sameWindow,
  saveScreenshots,
  sessionCookie,
  sourceFolder,
  waitLive,
  writeProfile,
} from './support/pages.mjs';
import { browserTest, watchedPage } from './support/serve.mjs';

// Generous: a backup through the stand-in and the renders it causes, on a busy machine.
const waitMs = 60000;

function writeProfiles(root) {
  const extra = '[forget]\nkeep-last = 3\n';
  const sources = (name) => [sourceFolder(root, name, `some ${name} data`)];
  writeProfile(root, 'home', { extra, targets: ['offsite'], sources: sources('home') });
  writeProfile(root, 'offsite', { extra });
  writeProfile(root, 'photos', { extra, sources: sources('photos') });
}

// The run ids of the runs table, top to bottom.
const runIds = (page) =>
  page
    .locator('#runs tbody tr a[hx-get]')
    .evaluateAll((links) => links.map((link) => Number(/\/runs\/(\d+)$/.exec(link.getAttribute('hx-get'))[1])));

const logId = (page) => page.locator('pre.log').getAttribute('id');

await browserTest(
  async ({ server, browser }) => {
    await mustRun(server.run, ['backup', '-c', 'photos']);
    await mustRun(server.run, ['backup', '-c', 'home']);

    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.base });
    await logIn(context, server);
    const { page, problems } = await watchedPage(context);
    const home = `${server.base}/collections/home`;
    await page.goto(home);
    await page.waitForLoadState('load');
    await waitLive(page);
    const [first] = await runIds(page);
    assert.equal((await runIds(page)).length, 1, 'only the collection’s own run');
    assert.equal(await logId(page), `log-${first}`);
    await markWindow(page);

    // A backup on the command line, slowed so the page sees it running.
    const backup = mustRun(server.run, ['backup', '-c', 'home'], { RUSTIC_STANDIN_DELAY_BACKUP: '3s' });
    // Awaited below; a failure before that ends the test with the server.
    backup.catch(() => {});
    await page.waitForFunction(() => document.querySelectorAll('#runs tbody tr a[hx-get]').length === 2, null, {
      timeout: waitMs,
    });
    const [second, before] = await runIds(page);
    assert.equal(before, first, 'the new run is on top');
    const fromCommandLine = page.locator('#runs tbody tr').filter({ has: page.locator('span.tag', { hasText: /^cli$/ }) });
    assert.equal(await fromCommandLine.count(), 2);
    // The newest run is the selected one; its log is the page's log while it runs.
    const log = page.locator(`pre.log#log-${second}`);
    await log.waitFor({ timeout: waitMs });
    const backupStep = page.locator('#log tr[data-step="0"]:not([data-call]) td.status');
    await backupStep.locator('.spinner').waitFor({ timeout: waitMs });
    const linesBefore = await log.locator('span').count();
    await log.evaluate((element) => {
      element.kept = true;
    });
    await backup;
    await backupStep.locator('.dot').waitFor({ timeout: waitMs });
    await page.waitForFunction(
      ([id, count]) => document.getElementById(id)?.querySelectorAll('span').length > count,
      [`log-${second}`, linesBefore],
      { timeout: waitMs },
    );
    assert.equal(await log.evaluate((element) => element.kept), true, 'the log stayed the same element');
    assert.equal(await sameWindow(page), true, 'the page did not reload');
    assert.match(await log.textContent(), /^\d\d:\d\d:\d\d /m);
    assert.deepEqual(problems, [], 'while the backup ran');

    // A run link swaps the main part and pushes its address; Back returns to the run before.
    const linkTo = (id) => page.locator(`#runs tbody a[hx-get$="/runs/${id}"]`);
    await linkTo(first).click();
    await page.waitForURL(`${home}/runs/${first}`);
    await page.locator(`pre.log#log-${first}`).waitFor();
    await linkTo(second).click();
    await page.waitForURL(`${home}/runs/${second}`);
    await page.locator(`pre.log#log-${second}`).waitFor();
    assert.equal(await sameWindow(page), true, 'the links did not reload the page');
    assert.equal(await page.locator('main').count(), 1);
    await page.goBack();
    await page.waitForURL(`${home}/runs/${first}`);
    await page.locator(`pre.log#log-${first}`).waitFor();
    assert.equal(await page.locator('#runs tbody tr[aria-current="true"] a').getAttribute('hx-get'), `/collections/home/runs/${first}`);
    assert.deepEqual(problems, [], 'the run links and Back');

    // Sorting by the start column, older first: kept in the fragment and applied on a new load.
    await page.locator('#runs thead th').nth(2).click();
    assert.equal(new URL(page.url()).hash, '#runs=2');
    assert.deepEqual(await runIds(page), [first, second]);
    await page.locator('#runs thead th').nth(2).click();
    assert.equal(new URL(page.url()).hash, '#runs=2-desc');
    assert.deepEqual(await runIds(page), [second, first]);
    await page.goto(`${home}/runs/${second}#runs=2`);
    assert.deepEqual(await runIds(page), [first, second]);
    assert.equal(await page.locator('#runs thead th').nth(2).getAttribute('aria-sort'), 'ascending');

    // Copying: the run's commands, and its log with its time-stamped lines.
    const copyCommands = page.locator('#log button[data-copy]');
    const commands = await copyCommands.getAttribute('data-copy');
    assert.match(commands, / backup /);
    assert.match(commands, / copy /);
    await copyCommands.click();
    await page.locator('#flash .flash.success').waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), commands);
    await page.locator('#log button[data-copy-log]').click();
    const copiedLog = await (
      await page.waitForFunction(async (before) => {
        const text = await navigator.clipboard.readText();
        return text !== before && text;
      }, commands)
    ).jsonValue();
    assert.equal(copiedLog, await page.locator('pre.log').textContent());
    assert.ok(copiedLog.split('\n').filter((line) => line !== '').every((line) => /^\d\d:\d\d:\d\d /.test(line)), copiedLog);
    assert.deepEqual(problems, [], 'sorting and copying');
    await context.close();

    const shot = {
      name: 'collection',
      show: async (page) => {
        await page.goto(`${home}/runs/${second}`);
        await page.waitForLoadState('load');
      },
    };
    await saveScreenshots(browser, await sessionCookie(server), 'collection_page', [shot]);
  },
  { prepare: writeProfiles },
);

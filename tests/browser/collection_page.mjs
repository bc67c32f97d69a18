// A collection's page in the browser against the real server: a backup started on the command
// line while the page is open shows up live (its row, its step turning from spinner to dot, its
// log lines appended to the same element); run links swap the page's main part and go into the
// history; the live dot, the runs table's sort, "Copy commands" and "Copy log" work; and no step
// logs a console error, page error or CSP violation. Screenshots of the page in English and
// Italian, wide and narrow, light and dark, go to QUARRYTIDE_SCREENSHOTS (or ./screenshots).
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import { browserTest, ownByServer, watchedPage } from './support/serve.mjs';

// Generous: a backup through the stand-in and the renders it causes, on a busy machine.
const waitMs = 60000;

function writeProfiles(root) {
  const repository = (name) => path.join(root, 'repos', name);
  const sources = (name) => path.join(root, 'src', name);
  for (const name of ['home', 'photos']) {
    mkdirSync(sources(name), { recursive: true });
    writeFileSync(path.join(sources(name), 'file.txt'), `some ${name} data`);
  }
  mkdirSync(path.join(root, 'repos'));
  const profile = (name, more) =>
    writeFileSync(
      path.join(root, 'config', 'rustic', `${name}.toml`),
      `[repository]\nrepository = "${repository(name)}"\npassword = "secret"\n\n[forget]\nkeep-last = 3\n${more}`,
    );
  profile('home', `\n[copy]\ntargets = ["offsite"]\n\n[[backup.snapshots]]\nsources = ["${sources('home')}"]\n`);
  profile('offsite', '');
  profile('photos', `\n[[backup.snapshots]]\nsources = ["${sources('photos')}"]\n`);
  ownByServer(path.join(root, 'src'), path.join(root, 'repos'));
}

async function commandLine(server, args, more) {
  const result = await server.run(args, more);
  assert.equal(result.status, 0, `quarrytide ${args.join(' ')}:\n${result.output}`);
}

// The run ids of the runs table, top to bottom.
const runIds = (page) =>
  page
    .locator('#runs tbody tr a[hx-get]')
    .evaluateAll((links) => links.map((link) => Number(/\/runs\/(\d+)$/.exec(link.getAttribute('hx-get'))[1])));

const logId = (page) => page.locator('pre.log').getAttribute('id');

async function logIn(context, server) {
  const token = readFileSync(path.join(server.root, 'state', 'admin-token'), 'utf8').trim();
  const login = await context.newPage();
  await login.goto(`${server.base}/login#${token}`);
  await login.waitForURL(`${server.base}/`);
  await login.close();
}

await browserTest(
  async ({ server, browser }) => {
    await commandLine(server, ['backup', '-c', 'photos']);
    await commandLine(server, ['backup', '-c', 'home']);

    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.base });
    await logIn(context, server);
    const { page, problems } = await watchedPage(context);
    const home = `${server.base}/collections/home`;
    await page.goto(home);
    await page.waitForLoadState('load');
    const live = page.locator('#live');
    await page.waitForFunction(() => document.getElementById('live')?.title === document.getElementById('live')?.dataset.live);
    assert.equal(await live.getAttribute('class'), 'dot', 'the live dot shows live');
    const [first] = await runIds(page);
    assert.equal((await runIds(page)).length, 1, 'only the collection’s own run');
    assert.equal(await logId(page), `log-${first}`);
    await page.evaluate(() => {
      window.stayed = true;
    });

    // A backup on the command line, slowed so the page sees it running.
    const backup = commandLine(server, ['backup', '-c', 'home'], { RUSTIC_STANDIN_DELAY_BACKUP: '3s' });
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
    assert.equal(await page.evaluate(() => window.stayed), true, 'the page did not reload');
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
    assert.equal(await page.evaluate(() => window.stayed), true, 'the links did not reload the page');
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
    const storageState = await context.storageState();
    await context.close();

    await screenshots(browser, storageState, `${home}/runs/${second}`);
  },
  { prepare: writeProfiles },
);

// One context per language, with the session of the test's login; width and colour scheme
// change on the open page.
async function screenshots(browser, storageState, url) {
  const folder = path.resolve(process.env.QUARRYTIDE_SCREENSHOTS ?? 'screenshots');
  mkdirSync(folder, { recursive: true });
  for (const locale of ['en', 'it']) {
    const context = await browser.newContext({ locale, storageState });
    const { page, problems } = await watchedPage(context);
    await page.goto(url);
    await page.waitForLoadState('load');
    for (const width of [1280, 390]) {
      await page.setViewportSize({ width, height: 900 });
      for (const colorScheme of ['light', 'dark']) {
        await page.emulateMedia({ colorScheme });
        await page.screenshot({ path: path.join(folder, `collection-${locale}-${width}-${colorScheme}.png`), fullPage: true });
      }
    }
    assert.deepEqual(problems, [], `the page in ${locale}`);
    await context.close();
  }
}

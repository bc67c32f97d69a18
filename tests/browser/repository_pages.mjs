// The repository page, the restore and re-create dialogs and the setup form against the real
// server. A never-listed copy target turns from the spinner to its snapshots through the event
// stream, and its table sorts by a header click; the restore buttons of the collection and
// repository pages and a repository's create button open their dialogs as modals, which Cancel
// and Escape close; the restore dialog shows its path field only for a subfolder and posts a
// hostile query as it came, shown escaped; the setup form numbers its folder rows, shows the
// fields of the chosen kind only and toggles a notification URL. No console error, page error or
// CSP violation.
import assert from 'node:assert/strict';

import { dialogState, homeWithCopies, logIn, markWindow, openDialog, sameWindow } from './support/pages.mjs';
import { browserTest, watchedPage } from './support/serve.mjs';

// Generous: listings through the slowed stand-in on a busy machine.
const waitMs = 40000;
const backups = 3;

async function assertClosed(page, how) {
  await page.locator('#dialog:not([open]):empty').waitFor({ state: 'attached' });
  assert.deepEqual(await dialogState(page), { open: false, modal: false, empty: true }, how);
}

const snapshotIds = (page) => page.locator('table[data-sort="snapshots"] tbody tr td:first-child').allTextContents();

async function repositoryPage(page, base) {
  await page.goto(`${base}/collections/home/repos/offsite`);
  await markWindow(page);
  assert.equal(await page.locator('h2 .spinner').count(), 1, 'the listing runs: the spinner');
  assert.equal(await page.locator('table[data-sort="snapshots"]').count(), 0);

  const rows = page.locator('table[data-sort="snapshots"] tbody tr');
  await rows.nth(backups - 1).waitFor({ timeout: waitMs });
  assert.equal(await sameWindow(page), true, 'the rows came with no reload');
  assert.equal(await page.locator('h2 .spinner').count(), 0);
  const listed = await snapshotIds(page);
  assert.ok(listed.length >= backups, `${listed}`);

  // As the page's script compares them: digits as numbers.
  const collated = (ids) => ids.sort(new Intl.Collator(navigator.language, { numeric: true }).compare);
  const byId = await page.evaluate(collated, listed);
  await page.locator('table[data-sort="snapshots"] th', { hasText: 'Snapshot' }).click();
  assert.deepEqual(await snapshotIds(page), byId, 'a click sorts by the column');
  assert.equal(await page.locator('th[aria-sort="ascending"]').textContent(), 'Snapshot');
  await page.locator('table[data-sort="snapshots"] th', { hasText: 'Snapshot' }).click();
  assert.deepEqual(await snapshotIds(page), [...byId].reverse(), 'a second click turns the order');
  assert.equal(new URL(page.url()).hash, '#snapshots=0-desc');

  // A snapshot's restore: its repository and paths, no choice of either, no time.
  const first = rows.first();
  const id = await first.locator('a.strong').getAttribute('href');
  await openDialog(page, first.locator('button[hx-get*="kind=restore"]'));
  const form = page.locator('#dialog form');
  assert.equal(await form.locator('input[name="snapshot"]').inputValue(), id.split('/').pop());
  assert.equal(await form.locator('input[name="repo"]').inputValue(), 'offsite');
  assert.equal(await form.locator('select').count(), 0);
  assert.equal(await form.locator('input[name="at"]').count(), 0);
  await page.keyboard.press('Escape');
  await assertClosed(page, 'Escape closes the dialog');
}

async function collectionDialogs(page, base) {
  await page.goto(`${base}/collections/home`);
  const restore = page.locator('#sources button[hx-get*="kind=restore"]');
  await openDialog(page, restore);
  const subfolder = page.locator('#dialog input[name="path"]');
  assert.equal(await subfolder.isVisible(), false, 'all folders: no path field');
  await page.locator('#dialog select[name="pick"]').selectOption('custom');
  assert.equal(await subfolder.isVisible(), true, 'a subfolder: its path field');
  await page.locator('#dialog select[name="pick"]').selectOption('0');
  assert.equal(await subfolder.isVisible(), false, 'a source: no path field');
  await page.locator('#dialog button[command="close"]').click();
  await assertClosed(page, 'Cancel closes the dialog');
  await openDialog(page, restore);
  await page.keyboard.press('Escape');
  await assertClosed(page, 'Escape closes the dialog');

  // The copy target that could not be made: its button offers to create it.
  const create = page.locator('#repos button[hx-get$="kind=re-create&repo=spare"]');
  await create.waitFor({ timeout: waitMs });
  await openDialog(page, create);
  const form = page.locator('#dialog form');
  assert.equal(await form.locator('input[name="kind"]').inputValue(), 're-create');
  assert.equal(await form.getAttribute('hx-post'), '/collections/home/repos/spare/runs');
  assert.deepEqual(await form.locator('select[name="from"] option').evaluateAll((o) => o.map((e) => e.value)), [
    '',
    'offsite',
  ]);
  await page.locator('#dialog button[command="close"]').click();
  await assertClosed(page, 'Cancel closes the re-create dialog');
}

// A hostile query arrives escaped, and the dialog posts it as it came: refusing it is the run
// start's work.
async function hostileQuery(page, base) {
  const hostile = { repo: '<i>', snapshot: '"><script>', path: '</code><b>' };
  await page.goto(`${base}/collections/home/runs/new?${new URLSearchParams({ kind: 'restore', ...hostile })}`);
  assert.equal(await page.locator('main script, main i, main code b').count(), 0);
  assert.equal(await page.locator('main form b').textContent(), hostile.repo);
  assert.equal(await page.locator('main form div > code').textContent(), hostile.path);
  const [post] = await Promise.all([
    page.waitForRequest((request) => request.method() === 'POST' && request.url() === `${base}/collections/home/runs`),
    page.locator('main form button.primary').click(),
  ]);
  const posted = Object.fromEntries(new URLSearchParams(post.postData()));
  assert.deepEqual({ repo: posted.repo, snapshot: posted.snapshot, path: posted.path }, hostile);
}

const visibleKindGrids = (page, role) =>
  page
    .locator(`form.setup [data-choice="${role}"]`)
    .evaluateAll((grids) => grids.filter((grid) => !grid.hidden).map((grid) => grid.dataset.value));

async function setupForm(page, base) {
  await page.goto(`${base}/setup`);
  const form = page.locator('form.setup');
  await form.waitFor();

  const sources = form.locator('.sources .source input');
  assert.equal(await sources.count(), 1);
  await sources.first().fill('/first');
  await form.locator('[data-add]').click();
  await form.locator('[data-add]').click();
  const numbered = () => sources.evaluateAll((inputs) => inputs.map((input) => [input.name, input.id, input.value]));
  assert.deepEqual(await numbered(), [
    ['source.0', 'setup-source-0', '/first'],
    ['source.1', 'setup-source-1', ''],
    ['source.2', 'setup-source-2', ''],
  ]);
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'setup-source-2', 'the new row has the focus');
  await sources.nth(2).fill('/third');
  await form.locator('.source [data-remove]').nth(1).click();
  assert.deepEqual(await numbered(), [
    ['source.0', 'setup-source-0', '/first'],
    ['source.1', 'setup-source-1', '/third'],
  ]);

  for (const role of ['primary', 'target']) {
    const kinds = await form.locator(`input[type="radio"][name="${role}"]`).evaluateAll((radios) => radios.map((r) => r.value));
    assert.equal(kinds.includes('none'), role === 'target', `${role}: ${kinds}`);
    for (const kind of kinds) {
      // The radio buttons hide behind their labels.
      await form.locator(`label:has(> input[type="radio"][name="${role}"][value="${kind}"])`).click();
      assert.deepEqual(await visibleKindGrids(page, role), kind === 'none' ? [] : [kind], `${role} ${kind}`);
    }
  }

  const notify = form.locator('input[name="notify"]');
  const toggle = form.locator('label:has(> input[data-schemes])').first();
  const template = await toggle.locator('input').getAttribute('data-template');
  await notify.fill('');
  await toggle.click();
  assert.equal(await notify.inputValue(), template);
  await toggle.click();
  assert.equal(await notify.inputValue(), '');
}

await browserTest(
  async ({ server, browser }) => {
    const context = await browser.newContext();
    await logIn(context, server);
    // The hostile restore is refused.
    const refused = (url) => url === `${server.base}/collections/home/runs`;
    const { page, problems } = await watchedPage(context, { expected: refused });
    await repositoryPage(page, server.base);
    await collectionDialogs(page, server.base);
    await hostileQuery(page, server.base);
    await setupForm(page, server.base);
    assert.deepEqual(problems, []);
  },
  // Slow listings: the page opens while the start-up listing runs.
  { env: () => ({ RUSTIC_STANDIN_DELAY_SNAPSHOTS: '15s' }), prepare: homeWithCopies(backups) },
);

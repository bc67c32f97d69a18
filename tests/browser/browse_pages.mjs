// Browsing a repository's snapshots against the real server. From the repository page a
// snapshot's link opens its folder: folders first, down into a folder and back by the path's
// crumbs; the entries sort by a header click, kept in the address; a row's restore button opens
// the dialog with that folder's path. The find form shows its groups, and a group's link opens
// its snapshot. The changes page shows its dots, a name holding a line feed on one row. Every
// page is shot in each look. No console error, page error or CSP violation.
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import path from 'node:path';

import {
  dialogState,
  logIn,
  mustRun,
  openDialog,
  openNewestSnapshot,
  saveScreenshots,
  sessionCookie,
  writeFiles,
  writeProfile,
} from './support/pages.mjs';
import { browserTest, ownByServer, watchedPage } from './support/serve.mjs';

// Generous: the pages wait on the stand-in on a busy machine.
const waitMs = 60000;
const test = 'browse_pages';
const repoLink = '/collections/home/repos/home';

// Two snapshots of a small tree: between them a file changes, one comes, one goes, one turns
// into a folder and a name holding a line feed appears.
async function twoSnapshots(root, run) {
  const home = path.join(root, 'src', 'home');
  writeFiles(home, { B: 'b', a: 'a', 'changed.txt': 'one', 'removed.txt': 'gone soon', turned: 'a file', 'z/inner.txt': 'in' });
  ownByServer(path.join(root, 'src'));
  writeProfile(root, 'home', { sources: [home] });
  await mustRun(run, ['backup', '-c', 'home']);
  rmSync(path.join(home, 'removed.txt'));
  rmSync(path.join(home, 'turned'));
  writeFiles(home, { 'changed.txt': 'two, longer', 'added.txt': 'new', 'turned/x.txt': 'x', 'line\nfeed': 'lf' });
  ownByServer(path.join(root, 'src'));
  await mustRun(run, ['backup', '-c', 'home']);
  return home;
}

const entryNames = (page) => page.locator('table[data-sort="entries"] tbody tr td:first-child').allTextContents();

async function snapshotPage(page, base, home) {
  const snapshot = await openNewestSnapshot(page, base, repoLink, { waitMs });
  assert.equal(new URL(page.url()).search, '', 'it opens at the one source path');
  assert.deepEqual(await entryNames(page), ['turned', 'z', 'B', 'a', 'added.txt', 'changed.txt', 'line\nfeed']);
  assert.equal(await page.locator('.meta .path a').last().textContent(), 'home');

  // Down into a folder and back by the crumbs.
  await Promise.all([page.waitForURL(/path=/, { timeout: waitMs }), page.locator('a.entry', { hasText: /^z$/ }).click()]);
  assert.equal(new URL(page.url()).searchParams.get('path'), `${home}/z`);
  assert.deepEqual(await entryNames(page), ['inner.txt']);
  assert.equal(await page.locator('.meta .path a').last().textContent(), 'z');
  await Promise.all([
    page.waitForURL((url) => url.searchParams.get('path') === home, { timeout: waitMs }),
    page.locator('.meta .path a', { hasText: /^home$/ }).click(),
  ]);
  assert.equal((await entryNames(page)).length, 7);

  // A header click sorts by the column and keeps the order in the address.
  const names = page.locator('table[data-sort="entries"] th').first();
  await names.click();
  const collated = (list) => list.sort(new Intl.Collator(navigator.language, { numeric: true }).compare);
  const byName = await page.evaluate(collated, await entryNames(page));
  assert.deepEqual(await entryNames(page), byName);
  await names.click();
  assert.deepEqual(await entryNames(page), [...byName].reverse(), 'a second click turns the order');
  assert.equal(new URL(page.url()).hash, '#entries=0-desc');
  await page.reload({ timeout: waitMs });
  assert.deepEqual(await entryNames(page), [...byName].reverse(), 'the order stays through a reload');

  // A folder's restore: the dialog with that folder's path.
  await openDialog(page, page.locator('tr', { has: page.locator('a.entry', { hasText: /^turned$/ }) }).locator('button'));
  const form = page.locator('#dialog form');
  assert.equal(await form.locator('input[name="path"]').inputValue(), `${home}/turned`);
  assert.equal(await form.locator('div > div > code').textContent(), `${home}/turned`);
  assert.equal(await form.locator('input[name="snapshot"]').inputValue(), snapshot.split('/').pop());
  await page.keyboard.press('Escape');
  await page.locator('#dialog:not([open])').waitFor({ state: 'attached' });
  assert.equal((await dialogState(page)).open, false);
  return snapshot;
}

async function findPage(page, base, home) {
  await page.goto(`${base}${repoLink}/find`, { timeout: waitMs });
  await page.locator('form.actions input[name="name"]').fill('inner');
  await Promise.all([page.waitForURL(/name=inner/, { timeout: waitMs }), page.locator('form.actions button').click()]);
  const group = page.locator('section.card .meta').first();
  await group.waitFor({ timeout: waitMs });
  assert.match(await group.textContent(), /1 more snapshot/, 'the older snapshot holds the same');
  assert.deepEqual(await page.locator('table[data-sort="found"] tbody td:first-child').allTextContents(), [`${home}/z/inner.txt`]);
  const link = group.locator('a');
  const href = await link.getAttribute('href');
  await Promise.all([page.waitForURL((url) => url.pathname === href, { timeout: waitMs }), link.click()]);
  await page.locator('table[data-sort="entries"] tbody tr').first().waitFor({ timeout: waitMs });
}

async function changesPage(page, base, snapshot, home) {
  await page.goto(`${base}${snapshot}`, { timeout: waitMs });
  await Promise.all([
    page.waitForURL((url) => url.pathname === `${snapshot}/diff`, { timeout: waitMs }),
    page.locator(`a.btn[href$="/diff"]`).click(),
  ]);
  const rows = page.locator('table[data-sort="changes"] tbody tr');
  await rows.first().waitFor({ timeout: waitMs });
  const shown = await rows.evaluateAll((trs) =>
    trs.map((tr) => [tr.querySelector('.dot').className, tr.cells[2].textContent, tr.getBoundingClientRect().height]),
  );
  const byPath = Object.fromEntries(shown.map(([dot, changed, height]) => [changed.slice(home.length + 1), { dot, height }]));
  assert.deepEqual(
    Object.fromEntries(Object.entries(byPath).map(([name, { dot }]) => [name, dot])),
    {
      'added.txt': 'dot success',
      'line\nfeed': 'dot success',
      'removed.txt': 'dot failure',
      'changed.txt': 'dot warning',
      turned: 'dot warning',
      'turned/x.txt': 'dot success',
    },
    JSON.stringify(shown),
  );
  // Every row is as high as a one-line row: the line feed breaks no line.
  assert.equal(byPath['line\nfeed'].height, byPath['added.txt'].height, JSON.stringify(shown));
}

await browserTest(
  async ({ server, browser }) => {
    const home = path.join(server.root, 'src', 'home');
    const context = await browser.newContext();
    await logIn(context, server);
    const { page, problems } = await watchedPage(context);
    const snapshot = await snapshotPage(page, server.base, home);
    await findPage(page, server.base, home);
    await changesPage(page, server.base, snapshot, home);
    assert.deepEqual(problems, []);

    const settled = (selector) => async (shot) => {
      await shot.locator(selector).first().waitFor({ timeout: waitMs });
    };
    await saveScreenshots(browser, await sessionCookie(server), test, [
      {
        name: 'snapshot',
        show: async (shot) => {
          await shot.goto(`${server.base}${snapshot}`);
          await settled('table[data-sort="entries"] tbody tr')(shot);
        },
      },
      {
        name: 'find',
        show: async (shot) => {
          await shot.goto(`${server.base}${repoLink}/find?name=e`);
          await settled('table[data-sort="found"] tbody tr')(shot);
        },
      },
      {
        name: 'changes',
        show: async (shot) => {
          await shot.goto(`${server.base}${snapshot}/diff`);
          await settled('table[data-sort="changes"] tbody tr')(shot);
        },
      },
    ]);
  },
  { prepare: twoSnapshots },
);

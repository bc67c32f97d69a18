// Downloading a snapshot's contents in a browser against the real server. The repository page's
// link gives the whole snapshot as a zip archive; the snapshot page's links give a file as it is
// and a folder as a zip archive, and so do the find page's links for what it found. Each download
// is saved under the name of the server's content-disposition header, and each archive, read back
// with bsdtar, holds the tree that was backed up. A dump that fails, before its first byte or after
// its last, ends as a failed download, never as a complete file. No console error, page error or
// CSP violation along the way.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import {
  logIn,
  mustRun,
  openNewestSnapshot,
  sessionCookie,
  setControls,
  standinControls,
  writeFiles,
  writeProfile,
} from './support/pages.mjs';
import { browserTest, ownByServer, watchedPage } from './support/serve.mjs';

// Generous: each download waits on the stand-in on a busy machine.
const waitMs = 60000;
const repoLink = '/collections/home/repos/home';

// Every byte value once, so that an archive or a file passed through as text would show.
const binary = Buffer.from(Array.from({ length: 256 }, (_, byte) => byte));

// The backed-up tree: names with a blank, a double quote, a line feed, a backslash and
// markup.
const tree = {
  'a b"c.txt': 'a quoted name',
  'line\nfeed': 'a line feed in the name',
  'back\\slash': 'a backslash in the name',
  '<b>': 'markup in the name',
  'docs/inner.txt': 'inside a folder',
  'docs/deep/bytes.bin': binary,
};

// The files under `folder` (a relative path to its bytes), its folders left out.
function readTree(folder, under = '') {
  const files = {};
  for (const name of readdirSync(path.join(folder, under))) {
    const relative = under ? `${under}/${name}` : name;
    if (statSync(path.join(folder, relative)).isDirectory()) Object.assign(files, readTree(folder, relative));
    else files[relative] = readFileSync(path.join(folder, relative));
  }
  return files;
}

const asBuffers = (files) => Object.fromEntries(Object.entries(files).map(([name, contents]) => [name, Buffer.from(contents)]));

// The entries of `files` under the folder `prefix`, the prefix taken off their paths.
const subtreeOf = (files, prefix) =>
  Object.fromEntries(
    Object.entries(files)
      .filter(([name]) => name.startsWith(`${prefix}/`))
      .map(([name, contents]) => [name.slice(prefix.length + 1), contents]),
  );

// The files of `tree` under `prefix`, as readTree gives them.
const subtree = (prefix) => subtreeOf(asBuffers(tree), prefix);

// The files of the zip archive at `file`, unpacked by bsdtar (libarchive) into a folder of its own.
function unzipped(file) {
  const folder = mkdtempSync(path.join(tmpdir(), 'quarrytide-unzipped-'));
  try {
    const unpacked = spawnSync('bsdtar', ['-xf', file, '-C', folder], { encoding: 'utf8' });
    assert.equal(unpacked.status, 0, `bsdtar: ${unpacked.error ?? unpacked.stderr}`);
    return readTree(folder);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

// The file name that the server's content-disposition header gives for `url` (fetched again with
// the session of `cookie`), with the content type.
async function served(url, cookie) {
  const answer = await fetch(url, { headers: { cookie: `${cookie.name}=${cookie.value}` } });
  await answer.body?.cancel();
  assert.equal(answer.status, 200, url);
  const disposition = answer.headers.get('content-disposition');
  const named = /^attachment; filename="([^"]*)"$/.exec(disposition);
  assert.ok(named, `content-disposition: ${disposition}`);
  return { name: named[1], type: answer.headers.get('content-type') };
}

// Clicks `link` and waits for the download it starts, to its end.
async function downloadBy(page, link) {
  const [download] = await Promise.all([page.waitForEvent('download', { timeout: waitMs }), link.click()]);
  await download.failure();
  return download;
}

// Downloads by `link`: a complete download, saved under the header's file name, which is `name`;
// gives the saved file's contents, unpacked when it is a zip archive.
async function downloaded(page, cookie, link, name) {
  const download = await downloadBy(page, link);
  assert.equal(await download.failure(), null, `the download of ${name}`);
  const header = await served(download.url(), cookie);
  assert.equal(header.name, name);
  assert.equal(download.suggestedFilename(), header.name, 'the browser keeps the header\'s name');
  const file = await download.path();
  if (!name.endsWith('.zip')) {
    assert.equal(header.type, 'application/octet-stream', name);
    return readFileSync(file);
  }
  assert.equal(header.type, 'application/zip', name);
  return unzipped(file);
}

// The download link of the snapshot page's entry named `name`.
async function entryLink(page, name) {
  const rows = page.locator('table[data-sort="entries"] tbody tr');
  const names = await rows.locator('td:first-child').allTextContents();
  assert.ok(names.includes(name), `${JSON.stringify(name)} among ${JSON.stringify(names)}`);
  return rows.nth(names.indexOf(name)).locator('a.icon-btn');
}

// The whole snapshot from the repository page: a zip of the snapshot's every path, named after
// the collection and the snapshot's short id.
async function wholeSnapshot(page, cookie, base, home) {
  await page.goto(`${base}${repoLink}`, { timeout: waitMs });
  const row = page.locator('table[data-sort="snapshots"] tbody tr').first();
  await row.waitFor({ timeout: waitMs });
  const id = (await row.locator('a.strong').getAttribute('href')).split('/').pop();
  const files = await downloaded(page, cookie, row.locator('a.icon-btn'), `home-${id.slice(0, 8)}.zip`);
  // The archive names each path from the snapshot's root: the source folder's path without its
  // leading slash.
  assert.deepEqual(subtreeOf(files, home.slice(1)), asBuffers(tree));
}

// The snapshot page's links: files as they are, under names whose blanks, quotes, line feeds and
// backslashes became "_", and a folder as a zip. ("<b>" is left to the archives: Chromium saves
// it as "_b_" whatever the header says.)
async function snapshotEntries(page, cookie, base) {
  await openNewestSnapshot(page, base, repoLink, { waitMs, only: true });
  const files = [
    ['a b"c.txt', 'a_b_c.txt'],
    ['line\nfeed', 'line_feed'],
    ['back\\slash', 'back_slash'],
  ];
  for (const [entry, name] of files) {
    assert.deepEqual(await downloaded(page, cookie, await entryLink(page, entry), name), Buffer.from(tree[entry]), name);
  }
  assert.deepEqual(await downloaded(page, cookie, await entryLink(page, 'docs'), 'docs.zip'), subtree('docs'));
}

// The find page's links, for a file and a folder it found.
async function foundEntries(page, cookie, base, home) {
  const finds = [
    ['inner', `${home}/docs/inner.txt`, 'inner.txt', Buffer.from(tree['docs/inner.txt'])],
    ['deep', `${home}/docs/deep`, 'deep.zip', subtree('docs/deep')],
  ];
  for (const [search, found, name, contents] of finds) {
    await page.goto(`${base}${repoLink}/find?name=${search}`, { timeout: waitMs });
    const rows = page.locator('table[data-sort="found"] tbody tr');
    await rows.first().waitFor({ timeout: waitMs });
    assert.equal((await rows.locator('td:first-child').allTextContents())[0], found, search);
    assert.deepEqual(await downloaded(page, cookie, rows.first().locator('a.icon-btn'), name), contents, search);
  }
}

// A dump that fails leaves a failed download: rustic fails before its first byte, or writes the
// whole archive and then exits with an error.
async function failedDumps(page, root) {
  for (const control of ['RUSTIC_STANDIN_FAIL_DUMP=1', 'RUSTIC_STANDIN_EXIT_DUMP=1']) {
    setControls(root, [control]);
    const download = await downloadBy(page, await entryLink(page, 'docs'));
    assert.notEqual(await download.failure(), null, `${control}: the download fails`);
    await assert.rejects(download.path(), undefined, `${control}: no complete file`);
  }
  setControls(root, []);
}

await browserTest(
  async ({ server, browser }) => {
    const home = path.join(server.root, 'src', 'home');
    const context = await browser.newContext({ acceptDownloads: true });
    await logIn(context, server);
    const cookie = await sessionCookie(server);
    const { page, problems } = await watchedPage(context);
    await wholeSnapshot(page, cookie, server.base, home);
    await snapshotEntries(page, cookie, server.base);
    await failedDumps(page, server.root);
    await foundEntries(page, cookie, server.base, home);
    assert.deepEqual(problems, []);
  },
  {
    env: standinControls,
    prepare: async (root, run) => {
      const home = path.join(root, 'src', 'home');
      writeFiles(home, tree);
      ownByServer(path.join(root, 'src'));
      writeProfile(root, 'home', { sources: [home] });
      await mustRun(run, ['backup', '-c', 'home']);
    },
  },
);

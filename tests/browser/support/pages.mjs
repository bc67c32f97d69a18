// What the browser tests of the real server's pages share: a session, rustic profiles
// written into the server's folders, command-line runs, and screenshots of pages in both languages, at a wide and a
// narrow width, light and dark, saved for a person to look at.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import { ownByServer, watchedPage } from './serve.mjs';

// A session cookie for a browser context's `addCookies`: the admin token posted to /login as
// the login form posts it.
export async function sessionCookie(server) {
  const token = readFileSync(path.join(server.root, 'state', 'admin-token'), 'utf8').trim();
  const answer = await fetch(`${server.base}/login`, {
    method: 'POST',
    body: new URLSearchParams({ token }),
    headers: { origin: server.base },
    redirect: 'manual',
  });
  assert.equal(answer.status, 303, 'the login');
  const [name, value] = answer.headers.getSetCookie()[0].split(';')[0].split('=');
  return { name, value, url: server.base };
}

// Logs in the browser context of `target` (a context, or a page of one) with sessionCookie's
// session.
export async function logIn(target, server) {
  const context = typeof target.context === 'function' ? target.context() : target;
  await context.addCookies([await sessionCookie(server)]);
}

// Marks the page's window; `sameWindow` tells whether the mark is still there (the page has not
// reloaded or navigated since).
export const markWindow = (page) =>
  page.evaluate(() => {
    window.quarrytideMark = true;
  });
export const sameWindow = (page) => page.evaluate(() => window.quarrytideMark === true);

// Waits for the page's live dot to show live.
export async function waitLive(page) {
  await page.waitForFunction(() => document.getElementById('live')?.title === document.getElementById('live')?.dataset.live);
  assert.equal(await page.locator('#live').getAttribute('class'), 'dot', 'the live dot shows live');
}

// The text of a rustic profile: a local repository under `<root>/repos`, or at `location`;
// `extra` (whole TOML tables) after it; the collection's copy targets, folders and backup
// schedule when given.
export function profileText(root, name, { location, sources = [], targets = [], cron, extra = '' } = {}) {
  let text = cron ? `[global.env]\nQUARRYTIDE_BACKUP_CRON = "${cron}"\n\n` : '';
  text += `[repository]\nrepository = "${location ?? path.join(root, 'repos', name)}"\npassword = "secret"\n`;
  if (extra) text += `\n${extra}`;
  if (targets.length > 0) text += `\n[copy]\ntargets = [${targets.map((t) => `"${t}"`).join(', ')}]\n`;
  if (sources.length > 0) text += `\n[[backup.snapshots]]\nsources = [${sources.map((s) => `"${s}"`).join(', ')}]\n`;
  return text;
}

// Writes `<name>.toml` into the server's profiles folder (options as profileText's), owned by the
// server's user, with `<root>/repos` made for its repository. The file is written beside rustic's
// folder and moved in whole: a running server never reads half of it.
export function writeProfile(root, name, options = {}) {
  if (!options.location) {
    mkdirSync(path.join(root, 'repos'), { recursive: true });
    ownByServer(path.join(root, 'repos'));
  }
  const draft = path.join(root, `${name}.toml.draft`);
  writeFileSync(draft, profileText(root, name, options));
  ownByServer(draft);
  renameSync(draft, path.join(root, 'config', 'rustic', `${name}.toml`));
}

// Writes `files` (a relative path to its contents) under `folder`, making the folders between.
export function writeFiles(folder, files) {
  for (const [name, contents] of Object.entries(files)) {
    mkdirSync(path.dirname(path.join(folder, name)), { recursive: true });
    writeFileSync(path.join(folder, name), contents);
  }
}

// Variables for startServer's `env`: the stand-in's call log `<root>/standin/calls.log` and its
// control file `<root>/standin/controls`, made empty here, as it must exist from the first call on.
export function standinControls(root) {
  writeFileSync(path.join(root, 'standin', 'controls'), '');
  return {
    RUSTIC_STANDIN_LOG: path.join(root, 'standin', 'calls.log'),
    RUSTIC_STANDIN_CONTROLS: path.join(root, 'standin', 'controls'),
  };
}

// Sets the stand-in's controls (`NAME=value` lines; see standinControls), read at each of its
// calls: written beside the file and moved in whole.
export function setControls(root, lines) {
  const file = path.join(root, 'standin', 'controls');
  writeFileSync(`${file}.new`, lines.join('\n') + '\n');
  ownByServer(`${file}.new`);
  renameSync(`${file}.new`, file);
}

// Makes the folder `<root>/src/<name>` holding file.txt with `text`, owned by the server's user;
// gives its path.
export function sourceFolder(root, name, text = 'some data') {
  const folder = path.join(root, 'src', name);
  mkdirSync(folder, { recursive: true });
  writeFileSync(path.join(folder, 'file.txt'), text);
  ownByServer(path.join(root, 'src'));
  return folder;
}

// The collection "home" of one folder with one file, before or while the server runs.
export function addHome(root) {
  writeProfile(root, 'home', { sources: [sourceFolder(root, 'home')] });
}

// Runs `quarrytide <args>` through `run` (the server's, see startServer) and fails unless it
// succeeds; gives its output.
export async function mustRun(run, args, more) {
  const result = await run(args, more);
  assert.equal(result.status, 0, `quarrytide ${args.join(' ')}:\n${result.output}`);
  return result.output;
}

// Prepares the collection `home` in the server's folders before it starts: one folder, the
// copy target `offsite` holding the snapshots of `backups` backups and the copy target `spare`,
// whose folder cannot be made (a file stands in its way). The backups run with a state folder of
// their own: the server starts with nothing listed.
export function homeWithCopies(backups) {
  return async (root, run) => {
    const sources = sourceFolder(root, 'home');
    mkdirSync(path.join(root, 'before'));
    writeFileSync(path.join(root, 'blocked'), 'a file where a folder would be');
    ownByServer(path.join(root, 'before'));
    const home = { sources: [sources], cron: '@daily' };
    writeProfile(root, 'home', { ...home, targets: ['offsite'] });
    writeProfile(root, 'offsite');
    for (let backup = 0; backup < backups; ++backup) {
      await mustRun(run, ['backup', '-c', 'home'], {
        QUARRYTIDE_STATE_DIR: path.join(root, 'before'),
        RUSTIC_STANDIN_DELAY_SNAPSHOTS: '0s',
      });
    }
    writeProfile(root, 'home', { ...home, targets: ['offsite', 'spare'] });
    writeProfile(root, 'spare', { location: path.join(root, 'blocked', 'spare') });
  };
}

// Opens the newest snapshot's page of the repository at `repoLink` by its link on the repository
// page (which lists at least two snapshots unless `only`); gives the snapshot page's path.
export async function openNewestSnapshot(page, base, repoLink, { waitMs, only = false }) {
  await page.goto(`${base}${repoLink}`, { timeout: waitMs });
  const rows = page.locator('table[data-sort="snapshots"] tbody tr');
  await rows.nth(only ? 0 : 1).waitFor({ timeout: waitMs });
  const link = rows.first().locator('a.strong');
  const href = await link.getAttribute('href');
  await Promise.all([page.waitForURL((url) => url.pathname === href, { timeout: waitMs }), link.click()]);
  await page.locator('table[data-sort="entries"] tbody tr').first().waitFor({ timeout: waitMs });
  return href;
}

// Whether the page's `#dialog` is open, open as a modal, and empty.
export const dialogState = (page) =>
  page.locator('#dialog').evaluate((dialog) => ({
    open: dialog.open,
    modal: dialog.matches(':modal'),
    empty: dialog.childElementCount === 0,
  }));

// Clicks `opener` and resolves once a form shows in `#dialog` as a modal.
export async function openDialog(page, opener) {
  await opener.click();
  await page.locator('#dialog:modal form').waitFor();
  assert.deepEqual(await dialogState(page), { open: true, modal: true, empty: false });
}

// Every look a screenshot is taken in.
const looks = [];
for (const locale of ['en', 'it']) {
  for (const width of [1280, 390]) {
    for (const colorScheme of ['light', 'dark']) looks.push({ locale, width, colorScheme });
  }
}

// The folder of a test's screenshots: `<test>` under $QUARRYTIDE_SCREENSHOTS, or else under
// `screenshots` in the working folder (ctest's is the tests' build folder).
export function screenshotFolder(test) {
  const folder = path.resolve(process.env.QUARRYTIDE_SCREENSHOTS ?? 'screenshots', test);
  mkdirSync(folder, { recursive: true });
  return folder;
}

// Saves a screenshot of `subject` (a page or a locator) as `<name>.png` in the test's folder.
export async function saveScreenshot(subject, test, name, options = {}) {
  await subject.screenshot({ path: path.join(screenshotFolder(test), `${name}.png`), ...options });
}

// Saves each shot in every look as `<name>-<locale>-<width>-<scheme>.png` in the test's folder. A
// shot is `{ name, show(page), fullPage }`: `show` brings the page to what is shot. The contexts
// share the session of `cookie`; a console error, page error or CSP violation on the way fails
// (`watch` as watchedPage's options).
export async function saveScreenshots(browser, cookie, test, shots, watch = {}) {
  const shoot = async (look) => {
    const context = await browser.newContext({
      locale: look.locale,
      colorScheme: look.colorScheme,
      viewport: { width: look.width, height: 900 },
    });
    // Eight looks load at once, on a machine that may be busy: navigations get long.
    context.setDefaultNavigationTimeout(60000);
    try {
      await context.addCookies([cookie]);
      const { page, problems } = await watchedPage(context, watch);
      for (const { name, show, fullPage = true } of shots) {
        await show(page);
        await saveScreenshot(page, test, `${name}-${look.locale}-${look.width}-${look.colorScheme}`, { fullPage });
      }
      assert.deepEqual(problems, [], `screenshots in ${JSON.stringify(look)}`);
    } finally {
      await context.close();
    }
  };
  await Promise.all(looks.map(shoot));
}

// Whether the element of `locator`, scrolled into view, shows whole: its box lies inside the
// window and inside every ancestor that clips what overflows it. Gives the clipping ancestor's
// description, or null.
export async function clippedBy(locator) {
  await locator.scrollIntoViewIfNeeded();
  return locator.evaluate((element) => {
    const box = element.getBoundingClientRect();
    const inside = (outer) =>
      box.left >= outer.left - 0.5 && box.right <= outer.right + 0.5 && box.top >= outer.top - 0.5 && box.bottom <= outer.bottom + 0.5;
    if (box.width === 0 || box.height === 0) return 'not shown';
    if (!inside({ left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight })) return 'the window';
    for (let outer = element.parentElement; outer; outer = outer.parentElement) {
      const style = getComputedStyle(outer);
      if (style.overflowX === 'visible' && style.overflowY === 'visible') continue;
      if (!inside(outer.getBoundingClientRect())) return `${outer.tagName.toLowerCase()}.${outer.className}`;
    }
    return null;
  });
}

// The parts of the page's main part that stick out: a card whose content is wider than the card,
// and the page itself when it is wider than the window; with `tables`, also every table that needs
// to scroll sideways inside its card. Each as a short description; none when all fits.
export function overflowing(page, { tables = false } = {}) {
  return page.evaluate((tables) => {
    const found = [];
    const root = document.documentElement;
    if (root.scrollWidth > root.clientWidth) found.push(`the page: ${root.scrollWidth} > ${root.clientWidth}`);
    const describe = (element) => element.id || element.querySelector('h1, h2')?.textContent?.trim() || element.className;
    for (const card of document.querySelectorAll('main .card')) {
      if (card.scrollWidth > card.clientWidth) found.push(`card ${describe(card)}: ${card.scrollWidth} > ${card.clientWidth}`);
    }
    if (tables) {
      for (const wrap of document.querySelectorAll('main .table-wrap')) {
        if (wrap.scrollWidth > wrap.clientWidth) {
          found.push(`table in ${describe(wrap.closest('.card'))}: ${wrap.scrollWidth} > ${wrap.clientWidth}`);
        }
      }
    }
    return found;
  }, tables);
}

// What the browser tests of the real server's pages share: a session, rustic profiles
// written into the server's folders, and screenshots of pages in both languages, at a wide and a
// narrow width, light and dark, saved for a person to look at.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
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

// The text of a rustic profile: a local repository under `<root>/repos`, or at `location`;
// the collection's folders, copy targets and backup schedule when given.
export function profileText(root, name, { location, sources = [], targets = [], cron } = {}) {
  let text = cron ? `[global.env]\nQUARRYTIDE_BACKUP_CRON = "${cron}"\n\n` : '';
  text += `[repository]\nrepository = "${location ?? path.join(root, 'repos', name)}"\npassword = "secret"\n`;
  if (targets.length > 0) text += `\n[copy]\ntargets = [${targets.map((t) => `"${t}"`).join(', ')}]\n`;
  if (sources.length > 0) text += `\n[[backup.snapshots]]\nsources = [${sources.map((s) => `"${s}"`).join(', ')}]\n`;
  return text;
}

// Writes `<name>.toml` into the server's profiles folder, owned by the server's user.
export function writeProfile(root, name, options) {
  const file = path.join(root, 'config', 'rustic', `${name}.toml`);
  writeFileSync(file, profileText(root, name, options));
  ownByServer(file);
}

// Prepares the collection `home` in the server's folders before it starts: one folder, the
// copy target `offsite` holding the snapshots of `backups` backups and the copy target `spare`,
// whose folder cannot be made (a file stands in its way). The backups run with a state folder of
// their own: the server starts with nothing listed.
export function homeWithCopies(backups) {
  return async (root, run) => {
    const sources = path.join(root, 'src', 'home');
    mkdirSync(sources, { recursive: true });
    mkdirSync(path.join(root, 'repos'));
    mkdirSync(path.join(root, 'before'));
    writeFileSync(path.join(sources, 'file.txt'), 'some data');
    writeFileSync(path.join(root, 'blocked'), 'a file where a folder would be');
    ownByServer(path.join(root, 'src'), path.join(root, 'repos'), path.join(root, 'before'));
    const home = { sources: [sources], cron: '@daily' };
    writeProfile(root, 'home', { ...home, targets: ['offsite'] });
    writeProfile(root, 'offsite');
    for (let backup = 0; backup < backups; ++backup) {
      const done = await run(['backup', '-c', 'home'], {
        QUARRYTIDE_STATE_DIR: path.join(root, 'before'),
        RUSTIC_STANDIN_DELAY_SNAPSHOTS: '0s',
      });
      assert.equal(done.status, 0, `a backup before the server:\n${done.output}`);
    }
    writeProfile(root, 'home', { ...home, targets: ['offsite', 'spare'] });
    writeProfile(root, 'spare', { location: path.join(root, 'blocked', 'spare') });
  };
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

// The folder of a test's screenshots: under the working folder (ctest's is the tests' build
// folder), replaced by each run.
export function screenshotFolder(test) {
  const folder = path.resolve('screenshots', test);
  mkdirSync(folder, { recursive: true });
  return folder;
}

// Saves each shot in every look as `<folder>/<name>-<locale>-<width>-<scheme>.png`. A shot is
// `{ name, show(page), fullPage }`: `show` brings the page to what is shot. The contexts share
// the session of `cookie`; a console error, page error or CSP violation on the way fails
// (`watch` as watchedPage's options).
export async function saveScreenshots(browser, cookie, folder, shots, watch = {}) {
  const shoot = async (look) => {
    const context = await browser.newContext({
      locale: look.locale,
      colorScheme: look.colorScheme,
      viewport: { width: look.width, height: 900 },
    });
    try {
      await context.addCookies([cookie]);
      const { page, problems } = await watchedPage(context, watch);
      for (const { name, show, fullPage = true } of shots) {
        await show(page);
        const file = `${name}-${look.locale}-${look.width}-${look.colorScheme}.png`;
        await page.screenshot({ path: path.join(folder, file), fullPage });
      }
      assert.deepEqual(problems, [], `screenshots in ${JSON.stringify(look)}`);
    } finally {
      await context.close();
    }
  };
  await Promise.all(looks.map(shoot));
}

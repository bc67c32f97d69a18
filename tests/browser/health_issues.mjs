// The collection page of a collection whose copy target cannot be opened (its password is no
// longer accepted) and whose first notification URL cannot be used: the target's row reads
// "cannot be opened" at warning, the issues name the cause and the URL by its place, never its
// secret. Screenshots in English and Italian, wide and narrow, light and dark, go to
// health_issues for a person to look at. No console error, page error or CSP violation.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import { logIn, mustRun, saveScreenshots, sessionCookie, sourceFolder, writeProfile } from './support/pages.mjs';
import { browserTest, ownByServer, watchedPage } from './support/serve.mjs';

// Generous: a reload of the profiles and a listing through the stand-in on a busy machine.
const waitMs = 40000;

await browserTest(async ({ server, browser }) => {
  const root = server.root;
  const extra = '[global.env]\nQUARRYTIDE_NOTIFY_URLS = "jsn://user:s3cret@host json://127.0.0.1:9/hook"\n\n[forget]\nkeep-last = 3\n';
  writeProfile(root, 'offsite', {});
  writeProfile(root, 'home', { extra, targets: ['offsite'], sources: [sourceFolder(root, 'home')] });
  await mustRun(server.run, ['backup', '-c', 'home']);
  const offsite = path.join(root, 'config', 'rustic', 'offsite.toml');
  writeFileSync(offsite, readFileSync(offsite, 'utf8').replace('password = "secret"', 'password = "wrong"'));
  ownByServer(offsite);
  const refresh = await server.run(['collections', '--refresh', '-c', 'home']);
  assert.equal(refresh.status, 2, refresh.output);

  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  await logIn(context, server);
  const { page, problems } = await watchedPage(context);
  const home = `${server.base}/collections/home`;
  const cause = 'cannot open offsite: the password in offsite.toml is not accepted';
  const show = async (shown) => {
    await shown.goto(home);
    await shown.locator('#repos .dot.warning').first().waitFor({ timeout: waitMs });
  };
  await show(page);
  await page.getByText(cause).first().waitFor({ timeout: waitMs });
  assert.ok((await page.content()).includes('cannot be opened'), 'the target’s row says it');
  assert.ok((await page.content()).includes('notification URL 1 of home.toml cannot be used'));
  assert.ok(!(await page.content()).includes('s3cret'), 'no secret of a URL');
  assert.deepEqual(problems, []);
  await context.close();

  await saveScreenshots(browser, await sessionCookie(server), 'health_issues', [{ name: 'collection', show }]);
});

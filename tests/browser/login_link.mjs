// The login link: /login with the admin token in its fragment logs in by itself and lands on the
// overview with no fragment left in the address, with no console error, page error or CSP
// violation on the way. So does the page that `serve --open` hands the opener: the browser opens
// the file, follows it to the link with a one-time code, and the file is gone.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

import { browserTest, watchedPage } from './support/serve.mjs';

await browserTest(async ({ server, browser }) => {
  const token = readFileSync(path.join(server.root, 'state', 'admin-token'), 'utf8').trim();
  const { page, problems } = await watchedPage(browser);
  await page.goto(`${server.base}/login#${token}`);
  await page.waitForURL(`${server.base}/`);
  await page.waitForLoadState('load');
  assert.equal(await page.evaluate(() => window.location.href), `${server.base}/`);
  assert.equal(await page.locator('form.login').count(), 0, 'the overview, not the login form');
  assert.ok((await page.context().cookies()).length > 0, 'a session cookie');
  assert.deepEqual(problems, []);

  // A fake opener that records the one argument it gets.
  const bin = path.join(server.root, 'home', 'bin');
  const recorded = path.join(server.root, 'run', 'opened.txt');
  mkdirSync(bin, { recursive: true });
  writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s' "$1" > '${recorded}'\n`, { mode: 0o755 });
  const opened = await server.run(['serve', '--open'], { PATH: `${bin}:/usr/bin:/bin` });
  assert.equal(opened.status, 0, opened.output);
  const loginPage = readFileSync(recorded, 'utf8');
  assert.match(loginPage, /\/quarrytide-login-[0-9a-f]{64}\.html$/);
  const fresh = await watchedPage(browser);
  await fresh.page.goto(pathToFileURL(loginPage).href);
  await fresh.page.waitForURL(`${server.base}/`);
  await fresh.page.waitForLoadState('load');
  assert.equal(await fresh.page.locator('form.login').count(), 0, 'logged in through the page');
  assert.ok((await fresh.page.context().cookies()).length > 0, 'a session cookie');
  assert.equal(existsSync(loginPage), false, 'the page goes with its code');
  assert.deepEqual(fresh.problems, []);
});

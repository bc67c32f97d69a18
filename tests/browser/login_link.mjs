// The login link: /login with the admin token in its fragment logs in by itself and lands on the
// overview with no fragment left in the address, with no console error, page error or CSP
// violation on the way.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';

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
});

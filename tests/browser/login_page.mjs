// The login page renders in Chromium with no console error (a CSP violation shows as one) and
// no uncaught exception.
import assert from 'node:assert/strict';

import { browserTest, watchedPage } from './support/serve.mjs';

await browserTest(async ({ server, browser }) => {
  const { page, problems } = await watchedPage(browser);
  const response = await page.goto(`${server.base}/login`);
  assert.equal(response.status(), 200);
  assert.ok((await page.locator('form').count()) > 0, 'the page shows its form');
  assert.deepEqual(problems, []);
});

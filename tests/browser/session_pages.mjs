// A browser's session against the real server: it logs in with the admin token, sees the
// overview and the not-found page with no console error, page error or CSP violation; a page on
// another loopback port that posts to /logout by itself is refused and the session stays; the
// log-out button returns to /login. Every answer the server gives the browser carries the five
// security headers.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';

import { browserTest, postFromElsewhere, watchedPage } from './support/serve.mjs';

const securityHeaders = {
  'content-security-policy': "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'",
  'x-content-type-options': 'nosniff',
  'referrer-policy': 'same-origin',
  'cross-origin-opener-policy': 'same-origin',
  'cross-origin-resource-policy': 'same-origin',
};

await browserTest(async ({ server, browser }) => {
  const context = await browser.newContext();
  const answers = [];
  context.on('response', (response) => {
    if (!response.url().startsWith(server.base)) return;
    const what = `${response.request().method()} ${response.url()}`;
    answers.push(response.allHeaders().then((headers) => ({ what, headers })));
  });
  const { page, problems: seen } = await watchedPage(context);

  const login = await page.goto(`${server.base}/login`);
  assert.equal(login.status(), 200);
  const token = readFileSync(path.join(server.root, 'state/admin-token'), 'utf8').trim();
  await page.fill('input[name="token"]', token);
  await Promise.all([page.waitForURL((url) => url.pathname === '/'), page.click('button')]);
  assert.ok(await page.locator('button[hx-post$="/logout"]').isVisible(), 'the overview offers log-out');
  assert.deepEqual(seen, [], 'login and overview');

  const missing = await page.goto(`${server.base}/nope`);
  assert.equal(missing.status(), 404);
  assert.equal(await page.locator('section.not-found').count(), 1);
  assert.deepEqual(seen, [], 'the not-found page');

  // Another origin on the same machine: same-site to the browser, so the session cookie goes
  // along; the server refuses the post all the same.
  const { answer: refused, origin } = await postFromElsewhere(context, `${server.base}/logout`);
  assert.equal(refused.status(), 403);
  assert.equal(refused.request().headers()['origin'], origin);
  const still = await page.goto(`${server.base}/`);
  assert.equal(still.status(), 200);
  assert.equal(page.url(), `${server.base}/`, 'the session stays');

  await Promise.all([page.waitForURL((url) => url.pathname === '/login'), page.click('button[hx-post$="/logout"]')]);
  assert.equal((await page.goto(`${server.base}/`)).url(), `${server.base}/login`, 'the session ended');
  assert.deepEqual(seen, [], 'after logging out');

  assert.ok(answers.length > 10, `the browser got the pages and their assets (${answers.length} answers)`);
  for (const { what, headers } of await Promise.all(answers)) {
    for (const [name, value] of Object.entries(securityHeaders)) assert.equal(headers[name], value, `${name} of ${what}`);
  }
});

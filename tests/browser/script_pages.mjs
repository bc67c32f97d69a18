// The browser script on page fixtures: table sorting from and to the fragment, at load and after
// each update; fragments that give no order or do not URI-decode; the login form's fragment;
// and the dialog.
import assert from 'node:assert/strict';

import { fixtureCases, layout } from './support/fixtures.mjs';

// Rows in an order that no column sorts them in: names, statuses, snapshot counts, sizes as
// `data` values and times as `time` values.
const repoRows = [
  ['offsite', 'ok', '12', 900, '2026-12-01T10:00:00Z'],
  ['disk', 'failed', '9', 1000, '2026-12-03T10:00:00Z'],
  ['nas', 'ok', '100', 80, '2026-11-30T10:00:00Z'],
];

const reposTable = (rows) => `
<table class="table" data-sort="repos">
  <thead><tr><th>Repository</th><th>Status</th><th>Snapshots</th><th>Size</th><th>Backed up</th><td class="tools"></td></tr></thead>
  <tbody>${rows
    .map(
      ([name, status, count, bytes, time]) =>
        `<tr><td> ${name} </td><td>${status}</td><td>${count}</td><td><data value="${bytes}">${bytes / 100} hundred</data></td><td><time datetime="${time}">${time.slice(5, 10)}</time></td><td>x</td></tr>`,
    )
    .join('')}</tbody>
</table>`;

const runsTable = `
<table class="table" data-sort="runs">
  <thead><tr><th>Run</th></tr></thead>
  <tbody><tr><td>run 10</td></tr><tr><td>run 9</td></tr><tr><td>run 2</td></tr></tbody>
</table>`;

// One body per collection, sorted by its first row; the rows inside keep their order.
const collectionsTable = `
<table class="table" data-sort="collections">
  <thead><tr><th>Collection</th><th>Repository</th></tr></thead>
  <tbody class="group"><tr><td>photos</td><td>b</td></tr><tr><td></td><td>a</td></tr></tbody>
  <tbody class="group"><tr><td>home</td><td>z</td></tr><tr><td></td><td>y</td></tr></tbody>
</table>`;

const tablesPage = (rows) => layout(reposTable(rows) + runsTable + collectionsTable, { live: true });

const loginForm = layout(`
<form class="card login" method="post" action="/login-echo">
  <input type="password" name="token" required>
  <button class="btn primary">Log in</button>
</form>`);

async function echoLogin(request, response) {
  let body = '';
  for await (const chunk of request) body += chunk;
  const token = new URLSearchParams(body).get('token');
  response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
  response.end(layout(`<p id="token">${token.replace(/[&<>]/g, (c) => `&#${c.charCodeAt(0)};`)}</p>`));
}

const dialogPage = layout(`
<button class="btn" id="open" hx-get="/dialog" hx-target="#dialog">Restore</button>`);

function dialogForm(request, response) {
  response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
  response.end(
    '<form hx-post="/dialog/save" data-close-on-success><h2>Restore</h2><input name="answer" aria-label="answer"><button class="btn primary">Save</button></form>',
  );
}

// Like the server's notices: a flash block retargeted into #flash, 422 for a refusal.
async function dialogSave(request, response) {
  let body = '';
  for await (const chunk of request) body += chunk;
  const good = new URLSearchParams(body).get('answer') === 'good';
  response.writeHead(good ? 200 : 422, {
    'content-type': 'text/html; charset=utf-8',
    'hx-retarget': '#flash',
    'hx-reswap': 'innerHTML',
  });
  response.end(good ? '<div class="flash success">Restore started</div>' : '<div class="flash failure">No such snapshot</div>');
}

const firstCells = (page, name) =>
  page.locator(`table[data-sort=${name}] tbody tr`).evaluateAll((rows) => rows.map((row) => row.cells[0].textContent.trim()));

const sortedHeaders = (page, name) =>
  page
    .locator(`table[data-sort=${name}] thead th`)
    .evaluateAll((cells) => cells.flatMap((cell) => (cell.hasAttribute('aria-sort') ? [[cell.cellIndex, cell.getAttribute('aria-sort')]] : [])));

const fragment = (page) => page.evaluate(() => window.location.hash);

const dialogState = (page) =>
  page.locator('#dialog').evaluate((dialog) => ({ open: dialog.open, children: dialog.childElementCount }));

// The close event comes a moment after the dialog closes.
const closedAndEmpty = (page) =>
  page.waitForFunction(() => {
    const dialog = document.getElementById('dialog');
    return !dialog.open && dialog.childElementCount === 0;
  });

await fixtureCases(
  {
    pages: {
      '/tables': tablesPage(repoRows),
      '/login-form': loginForm,
      '/dialog-page': dialogPage,
    },
    routes: { '/login-echo': echoLogin, '/dialog': dialogForm, '/dialog/save': dialogSave },
  },
  {
    'the fragment sorts tables at load and after each update; a header click sorts and rewrites it': async ({ page, server, url, problems }) => {
      await page.goto(url('/tables#repos=3-desc&runs=0'));
      const stream = await server.nextStream();
      stream.open();
      // Sizes by their data values, descending; runs by their numbers.
      assert.deepEqual(await firstCells(page, 'repos'), ['disk', 'offsite', 'nas']);
      assert.deepEqual(await sortedHeaders(page, 'repos'), [[3, 'descending']]);
      assert.deepEqual(await firstCells(page, 'runs'), ['run 2', 'run 9', 'run 10']);
      assert.deepEqual(await sortedHeaders(page, 'runs'), [[0, 'ascending']]);
      assert.deepEqual(await firstCells(page, 'collections'), ['photos', '', 'home', '']);

      // An update brings the tables in the server's order; the orders hold.
      stream.send(`${reposTable([...repoRows].reverse())}${runsTable}${collectionsTable}<p id="updated"></p>`);
      await page.locator('#updated').waitFor({ state: 'attached' });
      assert.deepEqual(await firstCells(page, 'repos'), ['disk', 'offsite', 'nas']);
      assert.deepEqual(await firstCells(page, 'runs'), ['run 2', 'run 9', 'run 10']);

      // Another header of repos sorts ascending; the same one again turns it around. Times sort
      // by their datetime, counts as numbers.
      await page.locator('table[data-sort=repos] th', { hasText: 'Backed up' }).click();
      assert.deepEqual(await firstCells(page, 'repos'), ['nas', 'offsite', 'disk']);
      assert.equal(await fragment(page), '#repos=4&runs=0');
      await page.locator('table[data-sort=repos] th', { hasText: 'Snapshots' }).click();
      assert.deepEqual(await firstCells(page, 'repos'), ['disk', 'offsite', 'nas']);
      await page.locator('table[data-sort=repos] th', { hasText: 'Snapshots' }).click();
      assert.deepEqual(await firstCells(page, 'repos'), ['nas', 'offsite', 'disk']);
      assert.deepEqual(await sortedHeaders(page, 'repos'), [[2, 'descending']]);
      assert.equal(await fragment(page), '#repos=2-desc&runs=0');
      // Names compare without their surrounding spaces.
      await page.locator('table[data-sort=repos] th', { hasText: 'Repository' }).click();
      assert.deepEqual(await firstCells(page, 'repos'), ['disk', 'nas', 'offsite']);

      // Grouped tables move whole bodies.
      await page.locator('table[data-sort=collections] th', { hasText: 'Collection' }).click();
      assert.deepEqual(await firstCells(page, 'collections'), ['home', '', 'photos', '']);
      assert.deepEqual(
        await page.locator('table[data-sort=collections] tbody tr').evaluateAll((rows) => rows.map((row) => row.cells[1].textContent)),
        ['z', 'y', 'b', 'a'],
      );
      assert.equal(await fragment(page), '#repos=0&runs=0&collections=0');

      // A reload takes the orders from the fragment again.
      await page.reload();
      (await server.nextStream()).open();
      assert.deepEqual(await firstCells(page, 'collections'), ['home', '', 'photos', '']);
      assert.deepEqual(await firstCells(page, 'repos'), ['disk', 'nas', 'offsite']);
      problems.splice(0, problems.length, ...problems.filter((problem) => !problem.includes('ERR_INCOMPLETE_CHUNKED_ENCODING')));
    },

    'fragments that give no order leave the tables alone and stay; a bare "#" goes': async ({ page, server, url }) => {
      // An anchor, a table the page lacks, an empty value, no column number, a header cell
      // without text, a column past the last, and a fragment that does not URI-decode.
      const hashes = ['#log', '#nosuch=1', '#repos=', '#repos=desc', '#repos=5', '#repos=9-desc', '#repos=%E0%A4%A'];
      for (const [index, hash] of hashes.entries()) {
        // A query of its own makes each a new page rather than a jump within the last one.
        await page.goto(url(`/tables?${index}${hash}`));
        await server.nextStream();
        assert.deepEqual(await firstCells(page, 'repos'), ['offsite', 'disk', 'nas'], hash);
        assert.deepEqual(await sortedHeaders(page, 'repos'), [], hash);
        assert.equal(await fragment(page), hash);
      }
      await page.goto(url('/tables#'));
      await server.nextStream();
      assert.equal(page.url(), url('/tables'));
    },

    'the login form submits the fragment, URI-decoded when it decodes, and drops it from the history': async ({ page, url }) => {
      for (const [hash, token] of [
        ['#abc%20d%C3%A9f', 'abc déf'],
        ['#50%25%zz', '50%25%zz'],
        ['#%E0%A4%A', '%E0%A4%A'],
      ]) {
        await page.goto(url('/dialog-page'));
        await page.goto(url(`/login-form${hash}`));
        await page.waitForURL(url('/login-echo'));
        assert.equal(await page.locator('#token').textContent(), token, hash);
        // Back, the token is nowhere in the history (the entry is gone or has no fragment) and
        // nothing is submitted again.
        await page.goBack();
        assert.match(page.url(), /\/(dialog-page|login-form)$/);
        assert.equal(await page.locator('#token').count(), 0);
      }
      await page.goto(url('/login-form#'));
      assert.equal(page.url(), url('/login-form'));
    },

    'the dialog opens with its content, stays on a refusal, and closes and empties on success, the backdrop and Escape': async ({ page, url, problems }) => {
      await page.goto(url('/dialog-page'));
      const open = async () => {
        await page.locator('#open').click();
        await page.waitForFunction(() => document.getElementById('dialog').open);
      };
      await open();
      assert.deepEqual(await dialogState(page), { open: true, children: 1 });
      assert.equal(await page.evaluate(() => document.querySelector('#dialog:modal') !== null), true);

      await page.locator('#dialog input').fill('bad');
      await page.locator('#dialog button').click();
      await page.locator('#flash .flash.failure').waitFor();
      assert.deepEqual(await dialogState(page), { open: true, children: 1 });
      await page.locator('#dialog input').fill('good');
      await page.locator('#dialog button').click();
      await page.locator('#flash .flash.success').waitFor();
      await closedAndEmpty(page);

      // Inside the dialog's padding the click stays; on the backdrop it closes.
      await open();
      const box = await page.locator('#dialog').boundingBox();
      await page.mouse.click(box.x + 4, box.y + 4);
      assert.deepEqual(await dialogState(page), { open: true, children: 1 });
      await page.mouse.click(5, 5);
      await closedAndEmpty(page);

      await open();
      await page.keyboard.press('Escape');
      await closedAndEmpty(page);
      // The refusal's status is logged by the browser and by htmx.
      problems.splice(0, problems.length, ...problems.filter((problem) => !/422/.test(problem)));
    },
  },
);

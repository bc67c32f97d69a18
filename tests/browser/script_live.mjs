// The browser script on live fixture pages, fed by an event stream that the test controls and
// timed by Playwright's clock: a stream extension that arrives late, the live dot's 3 s rule,
// the stream's flash and log events, logs that follow their end, lit steps and the jump to their
// lines, a page that is gone, spinners in phase, and copying with the clipboard interface, its fallback and their
// failures.
import assert from 'node:assert/strict';

import { fixtureCases, layout, texts } from './support/fixtures.mjs';

const lines = (from, to, step = 1) =>
  Array.from({ length: to - from + 1 }, (_, index) => `<span data-step="${step}">line ${from + index}</span>`).join('');

const logCard = (id, logLines) => `
<section class="card" id="log">
  <table class="table steps"><tbody>
    <tr data-step="1"><td class="jump">1</td><td>backup</td></tr>
    <tr data-step="2"><td class="jump">2</td><td>check</td></tr>
  </tbody></table>
  <div class="section-head"><h3>Log</h3><button type="button" class="btn" data-copy-log>Copy log</button></div>
  <pre class="log" tabindex="0" id="${id}">${logLines}</pre>
</section>
<button type="button" class="btn" id="copy" data-copy="rustic -P home backup">Copy commands</button>`;

const firstLog = lines(1, 40, 1) + lines(41, 80, 2);

const spinnerPage = layout(`
<p><span class="spinner" id="first"></span></p>
<button class="btn" id="more" hx-get="/spinner" hx-target="#spinners" hx-swap="beforeend">More</button>
<p id="spinners"></p>`);

function spinnerAnswer(request, response) {
  response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
  response.end('<span class="spinner"></span>');
}

// The dot's classes, title and label.
const dot = (page) =>
  page.locator('#live').evaluate((element) => [element.className, element.title, element.firstElementChild.textContent]);

const looks = {
  live: ['dot', texts.live, `${texts.live} `],
  connecting: ['dot warning', texts.connecting, `${texts.connecting} `],
  lost: ['dot failure', texts.lost, `${texts.lost} `],
};

// The page counts the stream's connections and errors from its start; a test waits for a count.
const countStreamEvents = (page) =>
  page.addInitScript(() => {
    window.streamEvents = { 'htmx:sse:after:connection': 0, 'htmx:sse:error': 0 };
    for (const name of Object.keys(window.streamEvents)) {
      document.addEventListener(name, () => (window.streamEvents[name] += 1));
    }
  });

const streamEvents = (page, name, count) =>
  page.waitForFunction(([eventName, least]) => window.streamEvents[eventName] >= least, [name, count]);

// Playwright's clock, standing still until the test moves it.
async function stillClock(page) {
  await page.clock.install({ time: 0 });
  await page.clock.pauseAt(1000);
}

// Opens the page at the still time 1000 and lets htmx's zero timers run: the event stream is
// asked for, and the script's timer started at 1000.
async function openStill(page, url) {
  await page.goto(url);
  await page.clock.runFor(1);
}

const logState = (page) =>
  page.locator('pre.log').evaluate((log) => ({
    id: log.id,
    top: log.scrollTop,
    atEnd: log.scrollTop + log.clientHeight >= log.scrollHeight - 1,
    last: log.lastElementChild.textContent,
  }));

// The console lines of the browser and of htmx about the broken stream are what the case caused.
function dropStreamErrors(problems) {
  const rest = problems.filter((problem) => !/status of 503|ERR_INCOMPLETE_CHUNKED_ENCODING|htmx:sse:error/.test(problem));
  problems.splice(0, problems.length, ...rest);
}

// Clipboard refusals: the interface rejects, or it is missing and the copy command reports failure.
const refusals = {
  'the clipboard interface rejects': () => {
    Object.defineProperty(navigator.clipboard, 'writeText', { value: () => Promise.reject(new DOMException('denied')) });
  },
  'the copy command reports failure': () => {
    Object.defineProperty(Navigator.prototype, 'clipboard', { get: () => undefined });
    Document.prototype.execCommand = () => false;
  },
};

const toast = (page) => page.locator('#flash').evaluate((holder) => holder.innerHTML);

await fixtureCases(
  {
    pages: {
      '/live': layout(logCard('log-7', firstLog), { live: true }),
      // The stream extension comes well after htmx, as on a cold cache over a slow network.
      '/live-slow': layout('<p>slow</p>', { live: true, sseScript: '/assets/hx-sse.min.js?delay=500' }),
      '/spinners': spinnerPage,
    },
    routes: { '/spinner': spinnerAnswer },
  },
  {
    'the live dot stays green when the stream connects within 3 s': async ({ page, server, url }) => {
      await countStreamEvents(page);
      await stillClock(page);
      await openStill(page, url('/live'));
      const stream = await server.nextStream();
      await page.clock.fastForward(2900);
      stream.open();
      await streamEvents(page, 'htmx:sse:after:connection', 1);
      await page.clock.fastForward(10_000);
      assert.deepEqual(await dot(page), looks.live);
    },

    'a page whose stream extension arrives after htmx started still connects, once': async ({ page, server, url }) => {
      await countStreamEvents(page);
      await page.goto(url('/live-slow'));
      (await server.nextStream()).open();
      await streamEvents(page, 'htmx:sse:after:connection', 1);
      await assert.rejects(server.nextStream(), /did not ask/);
      assert.deepEqual(await dot(page), looks.live);
    },

    'the live dot: amber after 3 s unconnected, green at once, red 3 s after the first loss': async ({ page, server, url, problems }) => {
      await countStreamEvents(page);
      await stillClock(page);
      await openStill(page, url('/live'));
      const first = await server.nextStream();
      await page.clock.fastForward(2998);
      assert.deepEqual(await dot(page), looks.live);
      await page.clock.fastForward(1);
      assert.deepEqual(await dot(page), looks.connecting);

      first.open();
      await streamEvents(page, 'htmx:sse:after:connection', 1);
      assert.deepEqual(await dot(page), looks.live);

      // The stream breaks; 1 s later a reconnection is refused. Only the first loss starts the 3 s.
      first.drop();
      await streamEvents(page, 'htmx:sse:error', 1);
      await page.clock.fastForward(1000);
      (await server.nextStream()).refuse();
      await streamEvents(page, 'htmx:sse:error', 2);
      await page.clock.fastForward(1999);
      assert.deepEqual(await dot(page), looks.live);
      await page.clock.fastForward(1);
      assert.deepEqual(await dot(page), looks.lost);

      await page.clock.fastForward(5000);
      (await server.nextStream()).open();
      await streamEvents(page, 'htmx:sse:after:connection', 2);
      assert.deepEqual(await dot(page), looks.live);
      dropStreamErrors(problems);
    },

    'a gone event replaces the page, hides the live dot, and the page does not ask for the stream again': async ({ page, server, url }) => {
      await countStreamEvents(page);
      await page.goto(url('/live'));
      const stream = await server.nextStream();
      stream.open();
      await streamEvents(page, 'htmx:sse:after:connection', 1);
      stream.send('<section class="not-found"><p>Collection not found</p><a class="btn" href="/">Back</a></section>', 'gone');
      stream.response.end();
      await page.locator('main > .not-found a[href="/"]').waitFor();
      assert.equal(await page.locator('main pre.log').count(), 0);
      assert.equal(await page.locator('#live').isHidden(), true);
      // Well past the stream's reconnection delays.
      await assert.rejects(server.nextStream(), /did not ask/);
    },

    'stream events: a flash replaces the holder, log lines append, logs follow their end unless scrolled away': async ({ page, server, url }) => {
      await page.goto(url('/live'));
      const stream = await server.nextStream();
      stream.open();
      assert.deepEqual(await logState(page), { id: 'log-7', top: (await logState(page)).top, atEnd: true, last: 'line 80' });

      stream.send('<div class="flash failure">Backup of home failed</div>', 'flash');
      stream.send('<div class="flash success">Check of home done</div>', 'flash');
      await page.locator('#flash .flash.success').waitFor();
      assert.equal(await toast(page), '<div class="flash success">Check of home done</div>');

      // Log lines arrive apart from page updates; a followed log stays at its end.
      stream.send(lines(81, 90, 2), 'log');
      await page.waitForFunction(() => document.querySelector('pre.log').lastElementChild.textContent === 'line 90');
      assert.equal((await logState(page)).atEnd, true);

      // The reader scrolls up: neither new lines nor a page update move the log.
      await page.locator('pre.log').evaluate((log) => (log.scrollTop = 0));
      stream.send(lines(91, 91, 2), 'log');
      await page.waitForFunction(() => document.querySelector('pre.log').lastElementChild.textContent === 'line 91');
      stream.send(logCard('log-7', firstLog + lines(81, 95, 2)));
      await page.waitForFunction(() => document.querySelector('pre.log').lastElementChild.textContent === 'line 95');
      assert.equal((await logState(page)).top, 0);

      // Back at the end, a page update follows; so does a new log, wherever the old one was.
      await page.locator('pre.log').evaluate((log) => (log.scrollTop = log.scrollHeight));
      stream.send(logCard('log-7', firstLog + lines(81, 120, 2)));
      await page.waitForFunction(() => document.querySelector('pre.log').lastElementChild.textContent === 'line 120');
      assert.equal((await logState(page)).atEnd, true);
      await page.locator('pre.log').evaluate((log) => (log.scrollTop = 0));
      stream.send(logCard('log-8', lines(1, 100, 1)));
      await page.waitForFunction(() => document.querySelector('pre.log').id === 'log-8');
      assert.deepEqual(await logState(page), { id: 'log-8', top: (await logState(page)).top, atEnd: true, last: 'line 100' });
    },

    'a step row lights its log lines, and its jump cell scrolls the log to its first line': async ({ page, url }) => {
      await page.goto(url('/live'));
      const lit = () => page.locator('pre.log > span.lit').count();
      await page.locator('tr[data-step="2"] td:nth-child(2)').hover();
      assert.equal(await lit(), 40);
      assert.equal(await page.locator('tr[data-step="2"]').evaluate((row) => row.classList.contains('lit')), true);
      await page.mouse.move(0, 0);
      assert.equal(await lit(), 0);

      await page.locator('tr[data-step="2"] td.jump').click();
      const offset = await page.locator('pre.log').evaluate((log) => {
        const line = log.querySelector('[data-step="2"]');
        return line.getBoundingClientRect().top - log.getBoundingClientRect().top - log.clientTop;
      });
      assert.ok(Math.abs(offset) < 1, `the step's first line is at the log's top (off by ${offset})`);
    },

    'spinners turn in phase, also one added later': async ({ page, url }) => {
      await page.goto(url('/spinners'));
      await page.waitForTimeout(300);
      await page.locator('#more').click();
      await page.locator('#spinners .spinner').waitFor();
      await page.waitForFunction(() => {
        const spins = document.getAnimations().filter((animation) => animation.animationName === 'spin');
        return spins.length === 2 && spins.every((animation) => animation.startTime === 0);
      });
    },

    'copying through the clipboard interface': async ({ page, context, url }) => {
      await context.grantPermissions(['clipboard-read', 'clipboard-write']);
      await page.goto(url('/live'));
      await page.locator('#copy').click();
      await page.locator('#flash .flash.success').waitFor();
      assert.equal(await toast(page), `<div class="flash success">${texts.copied}</div>`);
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'rustic -P home backup');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'copy');

      await page.locator('[data-copy-log]').click();
      await page.waitForFunction(async () => (await navigator.clipboard.readText()).startsWith('line 1line 2'));
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), await page.locator('pre.log').textContent());
    },

    'copying without the clipboard interface, through a hidden text area': async ({ page, context, url }) => {
      await context.grantPermissions(['clipboard-read', 'clipboard-write']);
      await page.addInitScript(() => Object.defineProperty(Navigator.prototype, 'clipboard', { get: () => undefined }));
      await page.goto(url('/live'));
      await page.locator('#copy').click();
      await page.locator('#flash .flash.success').waitFor();
      assert.equal(await page.locator('textarea').count(), 0, 'the text area is gone');
      // Another page of the same browser reads the clipboard.
      const reader = await context.newPage();
      await reader.goto(url('/spinners'));
      assert.equal(await reader.evaluate(() => navigator.clipboard.readText()), 'rustic -P home backup');
    },

    ...Object.fromEntries(
      Object.entries(refusals).map(([refusal, refuse]) => [
        `when ${refusal}: a failure toast, and for the log its text selected with a warning`,
        async ({ page, url }) => {
          await page.addInitScript(refuse);
          await page.goto(url('/live'));
          await page.locator('#copy').click();
          await page.locator('#flash .flash.failure').waitFor();
          assert.equal(await toast(page), `<div class="flash failure">${texts.cannotCopy}</div>`);
          await page.locator('[data-copy-log]').click();
          await page.locator('#flash .flash.warning').waitFor();
          assert.equal(await toast(page), `<div class="flash warning">${texts.logSelected}</div>`);
          assert.equal(await page.evaluate(() => window.getSelection().toString()), await page.locator('pre.log').innerText());
        },
      ]),
    ),
  },
);

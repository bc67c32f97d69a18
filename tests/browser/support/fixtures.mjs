// Small fixture pages for the browser script: a loopback static server that answers the real
// app.js, htmx, its event-stream extension and the style sheet from the source tree, pages laid
// out like the server's base page, and whatever routes a test adds (size answers, dialogs, event
// streams). Every answer carries the server's content security policy, so that anything the
// script does against it shows as a console error.
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { launchBrowser, watchedPage } from './serve.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const htmxDist = path.join(root, 'node_modules/htmx.org/dist');

export const contentSecurityPolicy = "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'";

const assets = {
  '/assets/app.js': [path.join(root, 'assets/app.js'), 'text/javascript'],
  '/assets/htmx.min.js': [path.join(htmxDist, 'htmx.min.js'), 'text/javascript'],
  '/assets/hx-sse.min.js': [path.join(htmxDist, 'ext/hx-sse.min.js'), 'text/javascript'],
  '/assets/style.css': [path.join(root, 'assets/style.css'), 'text/css'],
};

// The texts the server puts on every page for the script.
export const texts = {
  copied: 'Copied',
  cannotCopy: 'Cannot copy here',
  logSelected: 'Log selected: copy it with Ctrl+C',
  live: 'Live',
  connecting: 'Connecting…',
  lost: 'Reconnecting…',
};

// A whole page as the base layout writes it: the scripts in the same order, the body's copy
// texts, `main` (following /events when `live`), the live dot, the dialog and flash holders.
export function layout(content, { live = false, title = 'Fixture', sseScript = '/assets/hx-sse.min.js' } = {}) {
  const main = live ? '<main hx-sse:connect="/events" hx-swap="innerMorph" hx-sse:close="gone">' : '<main>';
  const dot = live
    ? `<span class="dot" id="live" title="${texts.live}" data-live="${texts.live}" data-connecting="${texts.connecting}" data-lost="${texts.lost}"><span class="sr">${texts.live} </span></span>`
    : '';
  return `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="htmx-config" content='{"morphIgnore": ["data-htmx-powered", "open"]}'>
<title>${title}</title>
<link rel="stylesheet" href="/assets/style.css">
<script type="module" blocking="render" src="/assets/app.js"></script>
<script src="/assets/htmx.min.js" defer></script>
<script src="${sseScript}" defer></script>
</head>
<body data-copied="${texts.copied}" data-cannot-copy="${texts.cannotCopy}" data-log-selected="${texts.logSelected}">
<div class="page">
${main}${content}</main>
<footer>${dot}</footer>
</div>
<dialog id="dialog" class="card"></dialog>
<div id="flash" aria-live="polite"></div>
</body>
</html>`;
}

// An event stream that the test opens, feeds and drops at will.
class Stream {
  constructor(response) {
    this.response = response;
  }

  open() {
    this.response.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-store' });
    this.response.write(': live\n\n');
  }

  // An unnamed message replaces the page's main part; a named one is an event of that name.
  send(data, event) {
    const lines = data.split('\n').map((line) => `data: ${line}\n`);
    this.response.write(`${event ? `event: ${event}\n` : ''}${lines.join('')}\n`);
  }

  // The server answers with an error status instead of a stream.
  refuse() {
    this.response.writeHead(503, { 'content-type': 'text/plain' });
    this.response.end('unavailable\n');
  }

  // The connection breaks off, as when the server goes away.
  drop() {
    this.response.socket?.destroy();
  }
}

// Starts the fixture server on a free loopback port. `pages` maps paths to HTML; `routes` maps
// paths to handlers `(request, response, url)`. Requests of /events wait in `streams` until the
// test answers them.
export async function startFixtureServer({ pages = {}, routes = {} } = {}) {
  const waiting = [];
  const streamRequests = [];
  const server = createServer((request, response) => {
    const url = new URL(request.url, 'http://fixture');
    response.setHeader('content-security-policy', contentSecurityPolicy);
    const asset = assets[url.pathname];
    if (asset && url.searchParams.has('delay')) {
      // A slow network: the asset comes after the given milliseconds.
      setTimeout(() => {
        response.writeHead(200, { 'content-type': asset[1], 'cache-control': 'no-store' });
        response.end(readFileSync(asset[0]));
      }, Number(url.searchParams.get('delay')));
    } else if (asset) {
      response.writeHead(200, { 'content-type': asset[1], 'cache-control': 'public, max-age=31536000, immutable' });
      response.end(readFileSync(asset[0]));
    } else if (url.pathname in pages) {
      response.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
      response.end(pages[url.pathname]);
    } else if (url.pathname in routes) {
      routes[url.pathname](request, response, url);
    } else if (url.pathname === '/favicon.ico') {
      response.writeHead(204);
      response.end();
    } else if (url.pathname === '/events') {
      const stream = new Stream(response);
      const next = waiting.shift();
      if (next) next(stream);
      else streamRequests.push(stream);
    } else {
      response.writeHead(404, { 'content-type': 'text/plain' });
      response.end('not found\n');
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    base,
    // The next request of /events, once it arrives (within 5 s).
    nextStream: () =>
      new Promise((resolve, reject) => {
        const stream = streamRequests.shift();
        if (stream) {
          resolve(stream);
          return;
        }
        const timer = setTimeout(() => {
          waiting.splice(waiting.indexOf(arrived), 1);
          reject(new Error('the page did not ask for /events'));
        }, 5000);
        const arrived = (next) => {
          clearTimeout(timer);
          resolve(next);
        };
        waiting.push(arrived);
      }),
    stop: () => {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

// Chromium now and then reports, as an uncaught error with no script of the page involved, that
// it skipped its own view transition on a back navigation (the pages opt into none).
const chromiumTransitionNotice =
  'page error: Transition was aborted because of invalid state. ViewTransition opt-in disabled';

// Runs the named cases one after the other, each with a fresh browser context and a watched
// page (console errors, CSP violations among them, and uncaught exceptions fail the case, unless
// the case takes out of `problems` those that it caused on purpose), and
// prints the count of passed and failed cases. The fixture server's pages and routes are shared.
export async function fixtureCases(site, cases) {
  const server = await startFixtureServer(site);
  const browser = await launchBrowser();
  let passed = 0;
  let failed = 0;
  try {
    for (const [name, body] of Object.entries(cases)) {
      const context = await browser.newContext();
      context.setDefaultTimeout(5000);
      try {
        const { page, problems } = await watchedPage(context);
        await body({ page, context, server, problems, url: (pathname) => `${server.base}${pathname}` });
        const ownProblems = problems.filter((problem) => problem !== chromiumTransitionNotice);
        if (ownProblems.length > 0) throw new Error(`the page reported problems:\n${ownProblems.join('\n')}`);
        passed += 1;
        console.log(`ok: ${name}`);
      } catch (error) {
        failed += 1;
        console.error(`FAILED: ${name}`);
        console.error(error);
      } finally {
        await context.close();
      }
    }
  } finally {
    await browser.close();
    await server.stop();
  }
  console.log(`${passed} passed, ${failed} failed`);
  process.exitCode = failed > 0 ? 1 : 0;
}

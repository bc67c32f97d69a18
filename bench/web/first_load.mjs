// What a browser fetches on its first visit to /login and to / (the overview of 10 collections):
// Chromium's transfer sizes (the bytes on the wire, headers included, as its DevTools report them)
// of the page and every asset it loads, each page in a fresh browser with an empty cache. The
// event stream that the overview opens never ends, so it is not counted. A benchmark run by hand,
// never a test: it asserts nothing. The target is at most 150 KB a page.
//
//   node bench/web/first_load.mjs build/quarrytide build/tests/standin/bin/rustic
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import { launchBrowser, startServer } from '../../tests/browser/support/serve.mjs';

const [program, standin] = process.argv.slice(2).map((argument) => path.resolve(argument));
if (!program || !standin) {
  console.error('usage: node bench/web/first_load.mjs <quarrytide executable> <rustic stand-in>');
  process.exit(2);
}

// Loads `url` in a fresh context (with `cookie`, when given) and gives the transfer size of each
// resource that finished loading.
async function firstLoad(browser, url, cookie) {
  const context = await browser.newContext();
  if (cookie) await context.addCookies([{ ...cookie, url }]);
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send('Network.enable');
  const urls = new Map();
  const sizes = [];
  cdp.on('Network.requestWillBeSent', (event) => urls.set(event.requestId, event.request.url));
  cdp.on('Network.loadingFinished', (event) =>
    sizes.push({ url: urls.get(event.requestId), bytes: event.encodedDataLength }),
  );
  await page.goto(url, { waitUntil: 'load' });
  // What a deferred script or the style sheet asks for once the page has loaded.
  await page.waitForTimeout(1000);
  await context.close();
  return sizes;
}

const server = await startServer(program, standin);
let browser;
try {
  for (let i = 0; i < 10; ++i) {
    const name = `collection-${i}`;
    writeFileSync(
      path.join(server.root, 'config/rustic', `${name}.toml`),
      `[repository]\nrepository = "${path.join(server.root, 'repos', name)}"\npassword = "secret"\n\n` +
        `[[backup.snapshots]]\nsources = ["${path.join(server.root, 'home')}"]\n`,
    );
  }
  const token = readFileSync(path.join(server.root, 'state/admin-token'), 'utf8').trim();
  const login = await fetch(`${server.base}/login`, {
    method: 'POST',
    body: new URLSearchParams({ token }),
    redirect: 'manual',
  });
  const [name, value] = login.headers.get('set-cookie').split(';')[0].split('=');
  // The overview once it lists the ten collections that were just saved.
  let listed = false;
  for (let tries = 0; tries < 100 && !listed; ++tries) {
    const overview = await (await fetch(`${server.base}/`, { headers: { cookie: `${name}=${value}` } })).text();
    listed = overview.includes('collection-9');
    if (!listed) await new Promise((resolve) => setTimeout(resolve, 100));
  }
  if (!listed) console.log('note: the overview did not list the ten collections within 10 s');

  browser = await launchBrowser();
  for (const [what, cookie] of [
    ['/login', null],
    ['/', { name, value }],
  ]) {
    const sizes = await firstLoad(browser, `${server.base}${what}`, cookie);
    const total = sizes.reduce((sum, one) => sum + one.bytes, 0);
    console.log(`${what}: ${(total / 1024).toFixed(1)} KB in ${sizes.length} transfers`);
    for (const one of sizes.sort((a, b) => b.bytes - a.bytes)) {
      console.log(`  ${String(one.bytes).padStart(8)}  ${one.url.replace(server.base, '')}`);
    }
  }
} finally {
  await browser?.close();
  await server.stop();
}

// What the browser tests share: the real executable serving from a temporary folder of its own
// (state, home, configuration and runtime folders there, the rustic stand-in as rustic) on a
// free loopback port, as a plain user when the tests run as root; and Debian's chromium driven
// headless by playwright-core from the project's node_modules.
import { spawn, spawnSync } from 'node:child_process';
import { accessSync, chmodSync, constants, copyFileSync, linkSync, mkdirSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import { createServer as createHttpServer } from 'node:http';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';

const require = createRequire(new URL('../../../package.json', import.meta.url));
const { chromium } = require('playwright-core');

// The user the server runs as when the tests are root: root's server would use the machine's
// folders.
const plainUser = 65534;

function onPath(name) {
  for (const folder of (process.env.PATH ?? '').split(':')) {
    const candidate = path.join(folder || '.', name);
    try {
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch {
      // not in this folder
    }
  }
  return null;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// `executable` under its own name in `folder`, which every account may read and pass, for the
// plain user to run: that user cannot be counted on to pass the folders above the build (a clone
// in a home folder of mode 0700). A hard link when the file is everyone's to run and no one
// else's to change, else a copy that is.
function reachableExecutable(executable, folder) {
  mkdirSync(folder, { recursive: true });
  chmodSync(folder, 0o755);
  const placed = path.join(folder, path.basename(executable));
  const { mode } = statSync(executable);
  try {
    if ((mode & 0o055) !== 0o055 || (mode & 0o022) !== 0) throw new Error('not everyone\'s to run');
    linkSync(executable, placed);
  } catch {
    copyFileSync(executable, placed);
    chmodSync(placed, 0o755);
  }
  return placed;
}

async function eventually(check, limitMs) {
  const deadline = Date.now() + limitMs;
  for (;;) {
    if (await check()) return true;
    if (Date.now() >= deadline) return false;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// Starts `quarrytide serve`; resolves once /health answers. `stop()` ends it and removes the
// folder. `prepare(root, run)`, when given, fills the folder before the server starts (`run` as
// below; the files it writes under the server's folders are then given to the server's user);
// `env(root)` gives variables added to the server's environment.
export async function startServer(program, standin, { prepare, env: moreEnv = () => ({}) } = {}) {
  const root = mkdtempSync(path.join(tmpdir(), 'quarrytide-browser-'));
  const folders = ['run', 'home', 'config/rustic', 'state', 'standin', 'etc'];
  for (const folder of folders) mkdirSync(path.join(root, folder), { recursive: true });
  const port = await freePort();
  const listen = `127.0.0.1:${port}`;
  const env = {
    PATH: '/usr/bin:/bin',
    HOME: path.join(root, 'home'),
    XDG_CONFIG_HOME: path.join(root, 'config'),
    XDG_RUNTIME_DIR: path.join(root, 'run'),
    QUARRYTIDE_STATE_DIR: path.join(root, 'state'),
    QUARRYTIDE_RUSTIC_BIN: standin,
    QUARRYTIDE_LISTEN: listen,
    RUSTIC_STANDIN_ETC_DIR: path.join(root, 'etc'),
    RUSTIC_STANDIN_STATE_DIR: path.join(root, 'standin'),
    LANGUAGE: 'en',
    TZ: 'UTC',
    ...moreEnv(root),
  };
  let asServer = [];
  if (process.getuid() === 0) {
    chmodSync(root, 0o711);
    program = reachableExecutable(program, path.join(root, 'programs'));
    if (env.QUARRYTIDE_RUSTIC_BIN === standin) {
      env.QUARRYTIDE_RUSTIC_BIN = reachableExecutable(standin, path.join(root, 'programs'));
    }
    ownByServer(...folders.map((f) => path.join(root, f)));
    asServer = ['/usr/bin/setpriv', `--reuid=${plainUser}`, `--regid=${plainUser}`, '--clear-groups'];
  }
  // Runs the executable with `args` as the server runs: same user, environment (with `more`
  // added) and folder.
  const run = (args, more = {}) => {
    const line = [...asServer, program, ...args];
    return new Promise((resolve, reject) => {
      const options = { cwd: env.HOME, env: { ...env, ...more }, stdio: ['ignore', 'pipe', 'pipe'] };
      const other = spawn(line[0], line.slice(1), options);
      let said = '';
      other.stdout.on('data', (chunk) => (said += chunk));
      other.stderr.on('data', (chunk) => (said += chunk));
      other.once('error', reject);
      other.once('exit', (status) => resolve({ status, output: said }));
    });
  };
  try {
    await prepare?.(root, run);
    // What it wrote under the server's folders becomes the server's own; the profiles, which
    // hold passwords, its alone.
    ownByServer(...folders.map((f) => path.join(root, f)));
    chmodSync(path.join(root, 'config/rustic'), 0o700);
  } catch (error) {
    rmSync(root, { recursive: true, force: true });
    throw error;
  }
  const command = [...asServer, program, 'serve'];
  const child = spawn(command[0], command.slice(1), { cwd: env.HOME, env, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (chunk) => (output += chunk));
  child.stderr.on('data', (chunk) => (output += chunk));
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const base = `http://${listen}`;
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    await exited;
    rmSync(root, { recursive: true, force: true });
  };
  const healthy = await eventually(async () => {
    if (child.exitCode !== null) return false;
    try {
      return (await fetch(`${base}/health`)).ok;
    } catch {
      return false;
    }
  }, 20000);
  if (!healthy) {
    await stop();
    throw new Error(`the server did not become healthy:\n${output}`);
  }
  return { base, root, stop, run, output: () => output };
}

// Gives `paths` (recursively) to the user the server runs as, when the tests are root; a file
// written by the test into the server's folders then reads and changes as the server's own.
export function ownByServer(...paths) {
  if (process.getuid() !== 0) return;
  const owned = spawnSync('/bin/chown', ['-R', `${plainUser}:${plainUser}`, ...paths]);
  if (owned.status !== 0) throw new Error(`chown failed: ${owned.stderr}`);
}

// Debian's chromium from PATH (its wrapper script), headless; Playwright's default turns the
// sandbox off, which root needs.
export async function launchBrowser() {
  const executablePath = onPath('chromium');
  if (!executablePath) throw new Error('chromium is not on PATH: run scripts/setup');
  return chromium.launch({ executablePath, headless: true });
}

// A new page whose console errors (CSP violations among them) and uncaught exceptions are
// collected in `problems`. Chromium also logs an error status of the page's own document (a 404
// page) as a console error; that one is the status the test checks, not a problem of the page.
// So is an error status of a request for which `expected(url, text)` holds.
export async function watchedPage(browser, { expected = () => false } = {}) {
  const page = await browser.newPage();
  const problems = [];
  page.on('console', (message) => {
    if (message.type() !== 'error') return;
    const { url } = message.location();
    const status = message.text().startsWith('Failed to load resource: the server responded with a status of');
    if (!(status && (url === page.url() || expected(url, message.text())))) problems.push(`console: ${message.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  return { page, problems };
}

// The exit code of a test that cannot run yet; ctest reports it as skipped.
export const skipCode = 77;

// Thrown by a test body that cannot run on this build.
export class Skip extends Error {}

// Runs `body` with a started server (`options` as startServer's) and a browser, closes both,
// and sets the exit code.
export async function browserTest(body, options = {}) {
  const [program, standin] = process.argv.slice(2).map((argument) => path.resolve(argument));
  if (!program || !standin) {
    console.error('usage: node <test> <quarrytide executable> <rustic stand-in>');
    process.exit(2);
  }
  // The browser first, so that the server's first seconds are the test's.
  const browser = await launchBrowser();
  let server;
  try {
    server = await startServer(program, standin, options);
    await body({ server, browser });
    console.log('1 passed, 0 failed');
  } catch (error) {
    if (error instanceof Skip) {
      console.log(`skipped: ${error.message}`);
      process.exitCode = skipCode;
      return;
    }
    console.error(error);
    if (server) console.error(`server output:\n${server.output()}`);
    process.exitCode = 1;
  } finally {
    await browser.close();
    await server?.stop();
  }
}

// A page on its own loopback port that posts a form of `fields` (name to value) to `target` as soon
// as it loads: a cross-site post from this machine.
function startAutoPoster(target, fields = {}) {
  const inputs = Object.entries(fields)
    .map(([name, value]) => `<input name="${name}" value="${value}">`)
    .join('');
  const page = `<!doctype html><title>elsewhere</title>
<form method="post" action="${target}">${inputs}</form>
<script>document.forms[0].submit();</script>`;
  const server = createHttpServer((request, response) => {
    response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    response.end(page);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({ url: `http://127.0.0.1:${server.address().port}/`, server }));
  });
}

// Opens, in `context`, a page on another loopback port that posts a form of `fields` to `target`
// by itself; gives the server's answer to that post and the poster's origin.
export async function postFromElsewhere(context, target, fields) {
  const elsewhere = await startAutoPoster(target, fields);
  try {
    const other = await context.newPage();
    const [answer] = await Promise.all([
      other.waitForResponse((response) => response.url() === target),
      other.goto(elsewhere.url),
    ]);
    return { answer, origin: new URL(elsewhere.url).origin };
  } finally {
    elsewhere.server.close();
  }
}

// The web UI's own behaviour in the browser: what htmx attributes cannot express. It knows the
// pages only through ids, classes, data- attributes and htmx events, and holds no texts: every
// word it shows comes from a data- attribute that the server filled from the catalog. All
// listeners sit on the document (or the window), so content that htmx swaps in later works too.

// The dialog

// Looked up on each use: a page opened through a location answer brings its own.
const dialogElement = () => document.getElementById('dialog');

function closeDialog() {
  const dialog = dialogElement();
  if (dialog?.open) dialog.close();
}

// A closed dialog keeps nothing. The close event does not bubble, hence the capture phase.
document.addEventListener(
  'close',
  (event) => {
    if (event.target === dialogElement()) event.target.replaceChildren();
  },
  true,
);

// A click on the backdrop targets the dialog itself, at a point outside its box.
document.addEventListener('click', (event) => {
  const dialog = dialogElement();
  if (!dialog || event.target !== dialog) return;
  const box = dialog.getBoundingClientRect();
  const inside =
    event.clientX >= box.left && event.clientX <= box.right && event.clientY >= box.top && event.clientY <= box.bottom;
  if (!inside) closeDialog();
});

// The element a swap went into; an answer's retarget header leaves a selector there.
function swapTarget(event) {
  const target = event.detail?.ctx?.target;
  return typeof target === 'string' ? document.querySelector(target) : target;
}

function openFilledDialog(event) {
  const dialog = dialogElement();
  if (dialog && swapTarget(event) === dialog && dialog.firstElementChild && !dialog.open) dialog.showModal();
}

document.addEventListener('htmx:finally:request', (event) => {
  const status = event.detail?.ctx?.response?.status;
  if (event.target instanceof Element && event.target.closest('form[data-close-on-success]') && status < 400) {
    closeDialog();
  }
});

// A location answer (a started run) opens that page as a whole new page, so that its event
// stream starts afresh; the flash block the answer carries is shown there once it has loaded,
// and the page's stream is asked for the notices sent since the answer (a run that failed at
// once among them). The page loads this module before htmx, so that htmx's first request of
// the stream already finds the listener below.

const carriedFlashKey = 'carried-flash';
const carriedNoticesKey = 'carried-notices';

document.addEventListener('htmx:after:request', (event) => {
  const ctx = event.detail?.ctx;
  const location = ctx?.hx?.location;
  if (!location || !(ctx.response?.status < 400)) return;
  event.preventDefault();
  try {
    if (ctx.text) sessionStorage.setItem(carriedFlashKey, ctx.text);
    const notices = ctx.response.headers?.get?.('quarrytide-notices');
    if (notices) sessionStorage.setItem(carriedNoticesKey, notices);
  } catch {
    // no storage here: the page opens without the flash
  }
  window.location.assign(location);
});

let carriedNotices = null;

function takeCarriedNotices() {
  try {
    carriedNotices = sessionStorage.getItem(carriedNoticesKey);
    sessionStorage.removeItem(carriedNoticesKey);
  } catch {
    carriedNotices = null;
  }
}

// The requests of the page's event stream carry the position of the notices to show until one
// of them connects: a first request that never went out (htmx going over the page again) or
// that failed leaves the position to the next.
document.addEventListener('htmx:config:request', (event) => {
  if (carriedNotices === null || !(event.target instanceof Element) || !event.target.matches('[hx-sse\\:connect]')) return;
  const body = event.detail?.ctx?.request?.body;
  if (/^\d+$/.test(carriedNotices) && typeof body?.set === 'function') body.set('n', carriedNotices);
});

document.addEventListener('htmx:sse:after:connection', () => {
  carriedNotices = null;
});

function showCarriedFlash() {
  let block = null;
  try {
    block = sessionStorage.getItem(carriedFlashKey);
    sessionStorage.removeItem(carriedFlashKey);
  } catch {
    return;
  }
  const holder = document.getElementById('flash');
  if (block && holder) holder.innerHTML = block;
}

// Login from the link: the token travels in the fragment, which the browser never sends.

function decodedFragment(text) {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

function loginFromLink() {
  const { href, hash, pathname, search } = window.location;
  const form = document.querySelector('form.login');
  if (form && hash.length > 1) {
    form.elements.namedItem('token').value = decodedFragment(hash.slice(1));
    window.history.replaceState(window.history.state, '', pathname + search);
    form.requestSubmit();
  } else if (href.endsWith('#')) {
    window.history.replaceState(window.history.state, '', pathname + search);
  }
}

// Notification URL toggles

// Splits a list of notification URLs the way the notification library does: at runs of
// whitespace, commas or semicolons that a scheme and "://" follow, so that a URL with spaces in
// it stays whole.
const urlBoundary = /[\s,;]+(?=[A-Za-z0-9]+:\/\/)/;

function splitUrls(text) {
  return text
    .split(urlBoundary)
    .map((url) => url.trim())
    .filter((url) => url !== '');
}

function ofSchemes(url, toggle) {
  const end = url.indexOf('://');
  if (end < 0) return false;
  const schemes = toggle.dataset.schemes.split(/\s+/);
  return schemes.includes(url.slice(0, end).toLowerCase());
}

function notifyField(form) {
  const field = form?.elements.namedItem('notify');
  return field instanceof HTMLInputElement ? field : null;
}

function toggleChanged(toggle) {
  const field = notifyField(toggle.form);
  if (!field) return;
  const urls = splitUrls(field.value).filter((url) => !ofSchemes(url, toggle));
  if (toggle.checked) urls.push(toggle.dataset.template);
  field.value = urls.join(' ');
}

function notifyTyped(field) {
  const urls = splitUrls(field.value);
  for (const toggle of field.form.querySelectorAll('[data-schemes]')) {
    toggle.checked = urls.some((url) => ofSchemes(url, toggle));
  }
}

// Setup form choices

function forgetsBackups(form, role) {
  const kind = form.elements.namedItem(role)?.value ?? '';
  if (kind === '' || kind === 'none') return false;
  return !form.elements.namedItem(`${role}.${kind}.immutable`)?.checked;
}

function applyChoices(form) {
  for (const group of form.querySelectorAll('[data-choice]')) {
    const control = form.elements.namedItem(group.dataset.choice);
    if (control) group.hidden = control.value !== group.dataset.value;
  }
  const keep = form.querySelector('[data-keep]');
  if (keep) keep.hidden = !(forgetsBackups(form, 'primary') || forgetsBackups(form, 'target'));
}

document.addEventListener('change', (event) => {
  const field = event.target;
  if (field instanceof HTMLInputElement && field.matches('[data-schemes]')) toggleChanged(field);
  const form = field instanceof Element ? field.closest('form') : null;
  if (form) applyChoices(form);
});

document.addEventListener('input', (event) => {
  const field = event.target;
  if (field instanceof HTMLInputElement && field.form && field === notifyField(field.form)) notifyTyped(field);
  if (field instanceof HTMLInputElement && field.hasAttribute('hx-get')) field.dataset.typed = '';
});

// A folder the form filled in by itself may not be there yet: it is not marked missing before
// its field was typed in.
document.addEventListener('htmx:before:swap', (event) => {
  const field = event.target;
  if (!(field instanceof HTMLInputElement) || !field.hasAttribute('hx-get') || 'typed' in field.dataset) return;
  const text = event.detail?.ctx?.text;
  if (typeof text === 'string' && text.includes('data-missing')) event.preventDefault();
});

// A page restored from the history has its form values refilled without change events.
window.addEventListener('pageshow', () => {
  for (const form of document.forms) applyChoices(form);
});

// The size warning: the measured folders are larger than a location's free space. Compression
// and deduplication may still make the backup fit.
function sizeWarning(form) {
  let total = 0;
  for (const figure of form.querySelectorAll('.measured [data-bytes]')) total += Number(figure.dataset.bytes) || 0;
  for (const figure of form.querySelectorAll('.free [data-bytes]')) {
    const warning = figure.parentElement.querySelector('[data-short]');
    if (warning) warning.hidden = !(total > Number(figure.dataset.bytes));
  }
}

// A folder to back up that the size request found missing is saved only when the person
// confirms it. Caught before the form's own handlers, which then never see a refused submit.
document.addEventListener(
  'submit',
  (event) => {
    const form = event.target;
    if (!(form instanceof HTMLFormElement) || !form.matches('form.setup[data-confirm-missing]')) return;
    const missing = [...form.querySelectorAll('.source')].some(
      (row) => row.querySelector('input')?.value.trim() && row.querySelector('.measured .warning-text'),
    );
    if (missing && !window.confirm(form.dataset.confirmMissing)) {
      event.preventDefault();
      event.stopImmediatePropagation();
    }
  },
  true,
);

// Folder rows: the server reads the fields in the order of their numbers.

function renumberRows(sources) {
  const field = sources.dataset.field;
  sources.querySelectorAll('.source').forEach((row, index) => {
    const input = row.querySelector('input');
    if (!input) return;
    input.name = `${field}.${index}`;
    input.id = `setup-${field}-${index}`;
  });
}

function addRow(sources) {
  const rows = sources.querySelectorAll('.source');
  const last = rows[rows.length - 1];
  if (!last) return;
  const row = last.cloneNode(true);
  const input = row.querySelector('input');
  if (input) {
    input.value = '';
    input.removeAttribute('value');
  }
  row.querySelector('.measured')?.replaceChildren();
  last.after(row);
  window.htmx?.process(row);
  renumberRows(sources);
  input?.focus();
}

function removeRow(button, sources) {
  button.closest('.source')?.remove();
  renumberRows(sources);
  const form = sources.closest('form');
  if (form) sizeWarning(form);
}

document.addEventListener('click', (event) => {
  const button = event.target instanceof Element ? event.target.closest('[data-add], [data-remove]') : null;
  const sources = button?.closest('.sources');
  if (!sources) return;
  if (button.matches('[data-add]')) addRow(sources);
  else removeRow(button, sources);
});

// Spinners turn in phase, however late each one started.

function spinInPhase() {
  for (const animation of document.getAnimations()) {
    if (animation.animationName === 'spin' && animation.playState === 'running') animation.startTime = 0;
  }
}

document.addEventListener('animationstart', (event) => {
  if (event.animationName === 'spin') spinInPhase();
});

// Logs follow their end, unless the reader scrolled away from it.

const followed = new WeakMap();

const atEnd = (log) => log.scrollTop + log.clientHeight >= log.scrollHeight - 40;

function toEnd(log) {
  log.scrollTop = log.scrollHeight;
}

function noteFollowedLogs() {
  for (const log of document.querySelectorAll('pre.log')) followed.set(log, atEnd(log));
}

function followLogs() {
  for (const log of document.querySelectorAll('pre.log')) {
    if (followed.get(log) !== false) toEnd(log);
  }
}

// Toasts and copying

function toast(level, message) {
  const holder = document.getElementById('flash');
  if (!holder) return;
  const block = document.createElement('div');
  block.className = `flash ${level}`;
  block.textContent = message;
  holder.replaceChildren(block);
}

// The clipboard interface needs HTTPS or localhost; elsewhere a hidden text area is copied.
async function copyText(text) {
  if (navigator.clipboard) {
    try {
      await navigator.clipboard.writeText(text);
      return true;
    } catch {
      return false;
    }
  }
  const area = document.createElement('textarea');
  area.value = text;
  area.readOnly = true;
  Object.assign(area.style, { position: 'fixed', top: '0', left: '0', opacity: '0', pointerEvents: 'none' });
  document.body.append(area);
  area.select();
  let copied = false;
  try {
    copied = document.execCommand('copy');
  } catch {
    copied = false;
  }
  area.remove();
  return copied;
}

function selectContents(element) {
  const range = document.createRange();
  range.selectNodeContents(element);
  const selection = window.getSelection();
  selection.removeAllRanges();
  selection.addRange(range);
}

function copied(button) {
  button.focus({ preventScroll: true });
  toast('success', document.body.dataset.copied);
}

async function copyFrom(button) {
  const texts = document.body.dataset;
  if (button.hasAttribute('data-copy')) {
    if (await copyText(button.dataset.copy)) copied(button);
    else toast('failure', texts.cannotCopy);
    return;
  }
  const log = button.closest('.card')?.querySelector('pre.log');
  if (!log) return;
  if (await copyText(log.textContent)) {
    copied(button);
  } else {
    // The reader can still copy it with the keyboard.
    selectContents(log);
    toast('warning', texts.logSelected);
  }
}

document.addEventListener('click', (event) => {
  const button = event.target instanceof Element ? event.target.closest('[data-copy], [data-copy-log]') : null;
  if (button) copyFrom(button);
});

// The live dot: whether the page receives live updates. A state other than live shows only
// after 3 s without a connection, so that opening or leaving a page does not make it blink.

const liveLooks = {
  live: { classes: 'dot', label: 'live' },
  connecting: { classes: 'dot warning', label: 'connecting' },
  lost: { classes: 'dot failure', label: 'lost' },
};

const live = { pending: 'connecting', timer: null, shown: false };

function showLive(state) {
  const dot = document.getElementById('live');
  if (!dot) return;
  const look = liveLooks[state];
  const label = dot.dataset[look.label] ?? '';
  dot.className = look.classes;
  dot.title = label;
  if (dot.firstElementChild) dot.firstElementChild.textContent = `${label} `;
}

function pendLive(state) {
  live.pending = state;
  // Once the delay has passed without a connection, the dot tells the news at once.
  if (live.shown) showLive(state);
  else if (live.timer === null) {
    live.timer = setTimeout(() => {
      live.shown = true;
      showLive(live.pending);
    }, 3000);
  }
}

function liveConnected() {
  clearTimeout(live.timer);
  live.timer = null;
  live.shown = false;
  live.pending = 'live';
  showLive('live');
}

document.addEventListener('htmx:sse:error', () => pendLive('lost'));
document.addEventListener('htmx:sse:after:connection', liveConnected);

// htmx starts on a timer once its deferred script has run. When the event stream extension's
// script arrives later than that timer (a cold cache, a slow network), htmx has already gone
// over the page without it and the stream is never opened. The extension marks the element
// it will connect with a trigger; a live element without one is handed to htmx again. The
// timer below is set once every deferred script has run, so it comes after htmx's own.
function connectMissedStream() {
  const element = document.querySelector('[hx-sse\\:connect]');
  if (element && !element._htmx?.triggerSpecs?.length && window.htmx) window.htmx.process(element);
}

document.addEventListener('DOMContentLoaded', () => setTimeout(connectMissedStream));

// When a live element leaves the page (a run link swaps `main`, Back restores a page), htmx
// 4.0.0's stream extension aborts the stream's request and then cancels its body reader; the
// reader's promise rejects with that abort and nothing handles it (htmx issue 4078). An aborted
// stream is a normal end, not a fault of the page.
window.addEventListener('unhandledrejection', (event) => {
  if (event.reason instanceof DOMException && event.reason.name === 'AbortError') event.preventDefault();
});

// A page that opens with a view transition and is left before the transition is ready (a run
// started from a page that has just opened) has its transition skipped by the browser: a normal
// end too. The page's rendering waits for this module, so the listener is there in time.
window.addEventListener('pagereveal', (event) => {
  const transition = event.viewTransition;
  if (!transition) return;
  for (const step of [transition.ready, transition.finished, transition.updateCallbackDone]) step?.catch(() => {});
});

// Named events of the event stream

document.addEventListener('flash', (event) => {
  const holder = document.getElementById('flash');
  if (holder) holder.innerHTML = event.detail?.data ?? '';
});

// The page's collection or repository is gone: the stream says so once and ends (its element
// closes it on this event, so it is not opened again); the page shows what the server sent in
// place of its content, and the live dot goes, as nothing follows any more.
document.addEventListener('gone', (event) => {
  const main = event.target instanceof Element ? event.target.closest('main') : null;
  if (main) main.innerHTML = event.detail?.data ?? '';
  clearTimeout(live.timer);
  live.timer = null;
  const dot = document.getElementById('live');
  if (dot) dot.hidden = true;
});

document.addEventListener('log', (event) => {
  const log = document.querySelector('pre.log');
  if (!log) return;
  const following = atEnd(log);
  log.insertAdjacentHTML('beforeend', event.detail?.data ?? '');
  if (following) toEnd(log);
});

// Steps and commands lit: a row of the details card marks the log lines of its step or call.

function sameMark(row) {
  const name = row.hasAttribute('data-call') ? 'data-call' : 'data-step';
  return `[${name}="${CSS.escape(row.getAttribute(name))}"]`;
}

function lightRow(event, on) {
  const row = event.target;
  if (!(row instanceof Element) || !row.matches('#log tr[data-step], #log tr[data-call]')) return;
  const card = row.closest('.card');
  if (!card) return;
  for (const element of card.querySelectorAll(sameMark(row))) element.classList.toggle('lit', on);
}

// Entering and leaving do not bubble, hence the capture phase.
document.addEventListener('pointerenter', (event) => lightRow(event, true), true);
document.addEventListener('pointerleave', (event) => lightRow(event, false), true);

document.addEventListener('click', (event) => {
  const cell = event.target instanceof Element ? event.target.closest('#log td.jump') : null;
  const row = cell?.closest('tr[data-step], tr[data-call]');
  const log = row?.closest('.card')?.querySelector('pre.log');
  const line = log?.querySelector(sameMark(row));
  if (!line) return;
  log.scrollTop += line.getBoundingClientRect().top - log.getBoundingClientRect().top - log.clientTop;
});

// Table sorting: an order per table name, kept in the fragment ("#repos=3-desc&runs=0").

const orders = new Map();
const collator = new Intl.Collator(navigator.language, { numeric: true });

function sortableTables(name) {
  return [...document.querySelectorAll('table[data-sort]')].filter((table) => name === undefined || table.dataset.sort === name);
}

function readOrders() {
  for (const [name, value] of new URLSearchParams(window.location.hash.slice(1))) {
    const column = /^\d+/.exec(value);
    if (value === '' || !column || sortableTables(name).length === 0) continue;
    orders.set(name, { column: Number(column[0]), descending: value.endsWith('-desc') });
  }
}

function writeOrders() {
  const parameters = new URLSearchParams();
  for (const [name, order] of orders) parameters.set(name, `${order.column}${order.descending ? '-desc' : ''}`);
  const { pathname, search } = window.location;
  window.history.replaceState(window.history.state, '', `${pathname}${search}#${parameters}`);
}

const headerRow = (table) => table.tHead?.rows[0] ?? table.rows[0];

const hasText = (cell) => cell !== undefined && cell.textContent.trim() !== '';

function sortKey(cell) {
  if (!cell) return '';
  const time = cell.querySelector('time');
  if (time) return time.dateTime;
  const data = cell.querySelector('data');
  if (data) return data.value;
  return cell.textContent.trim();
}

function sortTable(table) {
  const order = orders.get(table.dataset.sort);
  const headers = headerRow(table)?.cells;
  if (!order || !headers || !hasText(headers[order.column])) return;
  const body = table.tBodies[0];
  if (!body) return;
  const grouped = body.classList.contains('group');
  const items = grouped ? [...table.tBodies] : [...body.rows];
  const direction = order.descending ? -1 : 1;
  const sorted = items
    .map((item) => ({ item, key: sortKey((grouped ? item.rows[0] : item)?.cells[order.column]) }))
    .sort((a, b) => direction * collator.compare(a.key, b.key))
    .map(({ item }) => item);
  // Moving nothing that is in place keeps the focus and the pointer's row.
  if (sorted.some((item, index) => item !== items[index])) {
    for (const item of sorted) (grouped ? table : body).insertBefore(item, grouped ? table.tFoot : null);
  }
  for (const [index, header] of [...headers].entries()) {
    if (index === order.column) header.setAttribute('aria-sort', order.descending ? 'descending' : 'ascending');
    else header.removeAttribute('aria-sort');
  }
}

function sortAll() {
  for (const table of sortableTables()) sortTable(table);
}

document.addEventListener('click', (event) => {
  const header = event.target instanceof Element ? event.target.closest('th, td') : null;
  const table = header?.closest('table[data-sort]');
  if (!table || header.parentElement !== headerRow(table) || !hasText(header)) return;
  const name = table.dataset.sort;
  const current = orders.get(name);
  const column = header.cellIndex;
  orders.set(name, { column, descending: current?.column === column && !current.descending });
  writeOrders();
  sortTable(table);
});

// After every swap

document.addEventListener('htmx:before:swap', noteFollowedLogs);

document.addEventListener('htmx:after:swap', (event) => {
  openFilledDialog(event);
  const source = event.target instanceof Element ? event.target : null;
  const target = swapTarget(event);
  const form = source?.closest('form') ?? (target instanceof Element ? target.closest('form') : null);
  if (form) sizeWarning(form);
  followLogs();
  sortAll();
});

// At load

loginFromLink();
takeCarriedNotices();
showCarriedFlash();
for (const form of document.forms) applyChoices(form);
spinInPhase();
for (const log of document.querySelectorAll('pre.log')) toEnd(log);
readOrders();
sortAll();
pendLive('connecting');

// The browser script on form fixtures: notification URL toggles, the choice groups and the keep
// block (at load, on change, and on a page restored from the history), the size warning, and
// the folder rows' numbering and focus.
import assert from 'node:assert/strict';

import { fixtureCases, layout } from './support/fixtures.mjs';

const notifyForm = layout(`
<form class="setup">
  <div class="choices">
    <label><input type="checkbox" data-schemes="tgram" data-template="tgram://bottoken/ChatID">Telegram</label>
    <label><input type="checkbox" data-schemes="mailto mailtos" data-template="mailtos://user:password@example.com">Email</label>
    <label><input type="checkbox" data-schemes="signal signals" data-template="signal://localhost:8080/+15551234567">Signal</label>
  </div>
  <input type="text" name="notify" value="">
</form>`);

// Radio groups for the two roles, a kind with a write-once switch, the schedule's custom field
// and the keep block. The hidden attributes are deliberately wrong: the script sets them.
const choicesForm = layout(`
<form class="setup">
  <div class="choices">
    <label><input type="radio" name="primary" value="local" checked>Drive</label>
    <label><input type="radio" name="primary" value="s3">S3</label>
  </div>
  <div class="form-grid" data-choice="primary" data-value="local" hidden><input name="primary.local.path"></div>
  <div class="form-grid" data-choice="primary" data-value="s3"><input name="primary.s3.bucket">
    <label class="wide"><input type="checkbox" name="primary.s3.immutable" value="on">Write once</label></div>
  <div class="choices">
    <label><input type="radio" name="target" value="none" checked>Nowhere</label>
    <label><input type="radio" name="target" value="local">Drive</label>
  </div>
  <div class="form-grid" data-choice="target" data-value="local"><input name="target.local.path"></div>
  <select name="every"><option value="daily" selected>Daily</option><option value="custom">Custom</option></select>
  <span class="field-row" data-choice="every" data-value="custom"><input type="text" name="every.custom"></span>
  <section class="card" data-keep hidden><select name="keep"><option value="month">A month</option></select></section>
</form>
<a id="away" href="/elsewhere">away</a>`);

// Folder rows whose sizes come from /size, and a location whose free space comes from /free.
const folderRow = (index, value) =>
  `<div class="field-row source"><input type="text" name="source.${index}" id="setup-source-${index}" value="${value}" autocomplete="off" hx-get="/size" hx-trigger="load, input" hx-target="next .measured" hx-swap="innerHTML"><span class="muted measured"></span><button type="button" class="icon-btn small" data-remove>×</button></div>`;

const sourcesForm = layout(`
<form class="setup">
  <div class="sources" data-field="source">
    ${folderRow(0, '600')}${folderRow(1, '300')}${folderRow(2, '50')}
    <button type="button" class="btn" data-add>Add a folder</button>
  </div>
  <div class="field-row"><input type="text" name="primary.local.path" value="/mnt" hx-get="/free" hx-trigger="load" hx-target="next .free" hx-swap="innerHTML"><span class="muted free nowrap"></span></div>
</form>`);

// The size of a folder is the number its field holds, as whole bytes; an empty field has none.
function sizeAnswer(request, response, url) {
  const [, value] = [...url.searchParams].find(([name]) => name.startsWith('source.')) ?? ['', ''];
  response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
  response.end(value === '' ? '<span></span>' : `<span data-bytes="${Number(value)}">${value} bytes</span>`);
}

function freeAnswer(request, response) {
  response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
  response.end('<span data-bytes="1000">1000 bytes free</span>\n<span class="warning-text" data-short hidden>less than the folders to back up</span>');
}

// The choices' inputs are invisible: a person clicks their labels.
const labelOf = (page, selector) => page.locator('label', { has: page.locator(selector) });

const hidden = (page, selector) => page.locator(selector).evaluate((element) => element.hidden);

await fixtureCases(
  {
    pages: {
      '/notify': notifyForm,
      '/choices': choicesForm,
      '/elsewhere': layout('<p>elsewhere</p>'),
      '/sources': sourcesForm,
    },
    routes: { '/size': sizeAnswer, '/free': freeAnswer },
  },
  {
    'typing checks the toggles whose schemes occur; a toggle removes its URLs, edited ones too': async ({ page, url }) => {
      await page.goto(url('/notify'));
      const notify = page.locator('input[name=notify]');
      const [telegram, mail, signal] = ['tgram', 'mailto mailtos', 'signal signals'].map((schemes) =>
        page.locator(`[data-schemes="${schemes}"]`),
      );
      const click = (toggle) => page.locator('label', { has: toggle }).click();
      // A comma and a space split; the spaces of a phone number do not; schemes compare in lower case.
      await notify.fill('TGRAM://edited/42, signal://localhost/+39 333 1234567;ntfy://topic');
      assert.deepEqual([await telegram.isChecked(), await mail.isChecked(), await signal.isChecked()], [true, false, true]);

      await click(telegram);
      assert.equal(await notify.inputValue(), 'signal://localhost/+39 333 1234567 ntfy://topic');
      await click(mail);
      assert.equal(await notify.inputValue(), 'signal://localhost/+39 333 1234567 ntfy://topic mailtos://user:password@example.com');
      await click(signal);
      assert.equal(await notify.inputValue(), 'ntfy://topic mailtos://user:password@example.com');

      // Text without "://" after a separator stays in the URL before it.
      await notify.fill('mailto://a@b.c; not a url');
      assert.equal(await mail.isChecked(), true);
      await click(mail);
      assert.equal(await notify.inputValue(), '');
    },

    'choice groups and the keep block follow the form at load, on change and when the page comes back': async ({ page, url }) => {
      await page.goto(url('/choices'));
      const groups = async () => ({
        local: await hidden(page, '[data-choice=primary][data-value=local]'),
        s3: await hidden(page, '[data-choice=primary][data-value=s3]'),
        target: await hidden(page, '[data-choice=target]'),
        custom: await hidden(page, '[data-choice=every]'),
        keep: await hidden(page, '[data-keep]'),
      });
      // A drive forgets old backups, so the keep block shows.
      assert.deepEqual(await groups(), { local: false, s3: true, target: true, custom: true, keep: false });

      await labelOf(page, 'input[value=s3]').click();
      await page.locator('select[name=every]').selectOption('custom');
      assert.deepEqual(await groups(), { local: true, s3: false, target: true, custom: false, keep: false });
      // Write-once S3 keeps everything, and the copy target is nowhere: nothing to keep.
      await labelOf(page, 'input[name="primary.s3.immutable"]').click();
      assert.equal(await hidden(page, '[data-keep]'), true);
      await labelOf(page, 'input[name=target][value=local]').click();
      assert.deepEqual(await groups(), { local: true, s3: false, target: false, custom: false, keep: false });
      await labelOf(page, 'input[name=target][value=none]').click();

      // The browser refills the form's values when the page comes back, without change events.
      await page.locator('#away').click();
      await page.waitForURL(url('/elsewhere'));
      await page.goBack();
      await page.waitForURL(url('/choices'));
      assert.equal(await page.locator('input[value=s3]').isChecked(), true, 'the browser restored the form');
      assert.deepEqual(await groups(), { local: true, s3: false, target: true, custom: false, keep: true });
    },

    'the size warning shows while the measured folders exceed the free space': async ({ page, url }) => {
      await page.goto(url('/sources'));
      const warning = page.locator('[data-short]');
      const measured = page.locator('.measured [data-bytes]');
      await measured.nth(2).waitFor();
      await page.locator('.free [data-bytes]').waitFor();
      // 600 + 300 + 50 is less than 1000.
      assert.equal(await warning.isHidden(), true);
      await page.locator('#setup-source-1').fill('351');
      await page.locator('.measured [data-bytes="351"]').waitFor();
      assert.equal(await warning.isVisible(), true);
      // Removing a row sums again at once.
      await page.locator('.source').nth(2).locator('[data-remove]').click();
      assert.equal(await warning.isHidden(), true);
    },

    'rows are numbered in order after a removal and an addition; the new row takes the focus': async ({ page, url }) => {
      await page.goto(url('/sources'));
      await page.locator('.measured [data-bytes]').nth(2).waitFor();
      await page.locator('.source').nth(1).locator('[data-remove]').click();
      const fields = () =>
        page.locator('.source input').evaluateAll((inputs) => inputs.map((input) => [input.name, input.id, input.value]));
      assert.deepEqual(await fields(), [
        ['source.0', 'setup-source-0', '600'],
        ['source.1', 'setup-source-1', '50'],
      ]);

      await page.locator('[data-add]').click();
      assert.deepEqual(await fields(), [
        ['source.0', 'setup-source-0', '600'],
        ['source.1', 'setup-source-1', '50'],
        ['source.2', 'setup-source-2', ''],
      ]);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'setup-source-2');
      const added = page.locator('.source').nth(2);
      assert.equal(await added.locator('.measured [data-bytes]').count(), 0, 'the copy keeps no size of the row it copies');
      // htmx processed the copy: typing in it measures under its new name.
      await added.locator('input').fill('2000');
      await added.locator('.measured [data-bytes="2000"]').waitFor();
      assert.equal(await page.locator('[data-short]').isVisible(), true);
    },
  },
);

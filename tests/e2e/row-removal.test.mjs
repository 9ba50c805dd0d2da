// A row taken off a list by the keyboard (a contact's Remove, a photo's ×): the focus goes to the
// same control of the row now in its place, else the list itself, never to a control of another
// kind; an Enter a second later presses only that control and sends nothing.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { settleCalls, trackCalls } from './calls.mjs';
import { connectAndSignIn, openPage, shootThemes, startBrowser, startConsole, startTestServer } from './harness.mjs';

const SEED = new URL('./fixtures/gate-organization.json', import.meta.url).pathname;
const OPERATOR_PIN = '112233';

const started = { server: null, console: null, browser: null };
before(async () => {
  started.server = await startTestServer({ seed: SEED });
  started.console = await startConsole({ env: { DRAVENLEY_CAMERAS: 'synthetic:Gate Camera' } });
  started.browser = await startBrowser();
});
after(async () => {
  await started.browser?.close();
  await started.console?.stop();
  await started.server?.stop();
});

// The calls that change something on the console or the server (reads and polls aside).
const SENDS = /save|send|lock|upload|retry|discard|check_vehicle_document|print/;

// A page signed in (the console linked to the server first), with the new-entry form open, and its calls noted.
let signedIn = false;
async function entryForm() {
  const { page, errors } = await openPage(started.browser.context, started.console.url);
  const tracker = trackCalls(page);
  if (signedIn) await page.evaluate((pin) => window.__DRAVENLEY__.core.invoke('operator_sign_in', { pin }), OPERATOR_PIN);
  else await connectAndSignIn(page, started.server.url, OPERATOR_PIN);
  signedIn = true;
  await page.dblclick('.tool-tile[data-tool="vehicle"]');
  await page.waitForFunction(() => !document.getElementById('btn-new-vehicle-entry').hidden);
  await page.click('#btn-new-vehicle-entry');
  await page.waitForSelector('#vehicle-form-container:not([hidden])');
  return { page, errors, tracker };
}

// What has the focus: its text or label, and the row (contact name or photo tile) it sits in.
function focused(page) {
  return page.evaluate(() => {
    const at = document.activeElement;
    const contact = at.closest('.ve-contact');
    const tile = at.closest('.vi-tile');
    return {
      id: at.id || at.tagName,
      control: at.getAttribute('aria-label') || at.textContent.trim(),
      row: contact ? contact.querySelector('strong').textContent : tile ? tile.dataset.tileKey : null,
    };
  });
}

// Presses Enter on what has the focus a second after the last one, once the page is at rest.
async function enterLater(page, tracker) {
  await settleCalls(page, tracker);
  await page.waitForTimeout(1000);
  await page.keyboard.press('Enter');
  await settleCalls(page, tracker);
}

function sends(tracker) {
  return tracker.calls.filter((name) => SENDS.test(name));
}

test('a contact removed by the keyboard hands the focus to the next contact\'s Remove, else the list', async () => {
  const { page, errors, tracker } = await entryForm();
  for (const [name, phone] of [['Asha Rao', '9000000001'], ['Bala Iyer', '9000000002'], ['Chitra Nair', '9000000003']]) {
    if (!(await page.isVisible('#contact-name'))) await page.click('#contact-add');
    await page.fill('#contact-name', name);
    await page.fill('#contact-phone', phone);
    await page.waitForFunction(() => !document.documentElement.hasAttribute('data-focus-guard'));
    await page.press('#contact-phone', 'Enter');
    await page.waitForSelector(`.ve-contact:has-text("${name}")`);
    // Saved by Enter, the row drawn anew as the saved contact holds the focus: no Edit, Remove or
    // save takes the next key.
    assert.equal(await page.evaluate(() => document.activeElement.matches('.ve-contact') && document.activeElement.querySelector('strong').textContent), name);
  }
  const names = () => page.$$eval('.ve-contact strong', (all) => all.map((node) => node.textContent));
  assert.deepEqual(await names(), ['Asha Rao', 'Bala Iyer', 'Chitra Nair']);
  const before = tracker.calls.length;

  // Bala's Remove: Chitra's row is now in its place, and its Remove takes the focus.
  await page.waitForFunction(() => !document.documentElement.hasAttribute('data-focus-guard'));
  await page.focus('.ve-contact:has-text("Bala Iyer") button:has-text("Remove")');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelectorAll('.ve-contact').length === 2);
  assert.deepEqual(await focused(page), { id: 'BUTTON', control: 'Remove', row: 'Chitra Nair' });
  await shootThemes(page, 'row-removal', '1-contact-removed');

  // Enter a second later presses that same Remove; the last row gone, the list itself holds the focus.
  await enterLater(page, tracker);
  assert.deepEqual(await names(), ['Asha Rao']);
  assert.deepEqual(await focused(page), { id: 'vehicle-contacts', control: await page.evaluate(() => document.activeElement.textContent.trim()), row: null });
  // Enter on the list runs nothing.
  await enterLater(page, tracker);
  assert.deepEqual(await names(), ['Asha Rao']);
  assert.deepEqual(await focused(page).then((at) => at.id), 'vehicle-contacts');
  assert.deepEqual(sends({ calls: tracker.calls.slice(before) }), []);
  assert.deepEqual(errors, []);
  await page.close();
});

// A JPEG drawn in the page, as a file for an input.
async function jpegFile(page, name) {
  const base64 = await page.evaluate(() => {
    const canvas = document.createElement('canvas');
    canvas.width = 320;
    canvas.height = 240;
    const context = canvas.getContext('2d');
    context.fillStyle = '#3b82f6';
    context.fillRect(0, 0, 320, 240);
    return canvas.toDataURL('image/jpeg', 0.8).split(',')[1];
  });
  return { name, mimeType: 'image/jpeg', buffer: Buffer.from(base64, 'base64') };
}

async function pick(page, selector, files) {
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click(selector)]);
  await chooser.setFiles(files);
}

test('a photo removed by the keyboard hands the focus to its slot, or the next photo\'s ×, else the photos', async () => {
  const { page, errors, tracker } = await entryForm();
  const card = '#vehicle-form-images';
  await pick(page, `${card} .vi-tile[data-slot="front"] .btn:has-text("Upload")`, [await jpegFile(page, 'front.jpg')]);
  await page.waitForSelector(`${card} .vi-tile[data-slot="front"] img.vi-photo`);
  await pick(page, `${card} .vi-adder[data-adder="files"]`, [await jpegFile(page, 'a.jpg'), await jpegFile(page, 'b.jpg')]);
  await page.waitForFunction((c) => document.querySelectorAll(`${c} .vi-tile[data-slot="others"] img.vi-photo`).length === 2, card);
  const before = tracker.calls.length;
  const at = () => page.evaluate(() => {
    const node = document.activeElement;
    return [node.id || node.tagName, node.getAttribute('aria-label') || node.textContent.trim(), node.closest('.vi-tile')?.dataset.tileKey.split(':').slice(0, 2).join(':') ?? null];
  });
  const others = () => page.$$eval(`${card} .vi-tile[data-slot="others"] img.vi-photo`, (all) => all.length);
  // Front's ×: the slot stays, empty, and holds the focus itself: its Upload, drawn where the × was,
  // adds a photo, and an Enter meant for the × must not open it.
  await page.focus(`${card} .vi-tile[data-slot="front"] .vi-remove`);
  await page.keyboard.press('Enter');
  await page.waitForSelector(`${card} .vi-tile[data-slot="front"]:not(.has-photo)`);
  assert.deepEqual(await at(), ['DIV', 'FrontFront sideUploadCamera', 'e:front']);
  assert.equal(await page.evaluate(() => document.activeElement.matches('.vi-tile[data-slot="front"]')), true);
  // The first extra photo's ×: the next one's × is in its place.
  await page.waitForTimeout(1000);
  await page.focus(`${card} .vi-tile[data-slot="others"].has-photo .vi-remove`);
  await page.keyboard.press('Enter');
  await page.waitForFunction((c) => document.querySelectorAll(`${c} .vi-tile[data-slot="others"] img.vi-photo`).length === 1, card);
  assert.deepEqual(await at(), ['BUTTON', 'Remove Extra photo', 'e:others']);
  await shootThemes(page, 'row-removal', '2-photo-removed');
  // Enter a second later presses that same ×; with no photo after it, the card holds the focus.
  await enterLater(page, tracker);
  assert.equal(await others(), 0);
  assert.equal(await page.evaluate(() => document.activeElement.matches('#vehicle-form-images [data-vi-grid]')), true);
  await enterLater(page, tracker);
  assert.equal(await page.$$eval(`${card} img.vi-photo`, (all) => all.length), 0);
  assert.equal(await page.evaluate(() => document.activeElement.matches('#vehicle-form-images [data-vi-grid]')), true);
  assert.deepEqual(sends({ calls: tracker.calls.slice(before) }), []);
  assert.deepEqual(errors, []);
  await page.close();
});

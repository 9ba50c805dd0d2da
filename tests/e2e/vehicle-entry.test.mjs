// Vehicle Entry against the real console linked to the test server (a gate organization recording
// entries on consoles), with the synthetic camera: the new-entry form's checks in their order, five
// photos (one a 4000 x 3000 upload, one from the camera window), a driver and a document; the saved
// row waiting for its upload; the record with its photos, the viewer and the document opened
// through the back end (a stand-in desktop opener notes what it was given); a movement refused and
// then recorded; an upload Dravenley refuses, tried again.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { fakeCommands, fakeEvents } from './backend-fake.mjs';
import {
  clickTimeOver, connectAndSignIn, noticeSays, openPage, shootThemes, startBrowser, startConsole, startTestServer, WAIT_MS, watchCommands,
} from './harness.mjs';

const SEED = new URL('./fixtures/gate-organization.json', import.meta.url).pathname;
const OPERATOR_PIN = '112233';
const ENTRIES_PATH = '/api/v1/native/vehicle-entries';
const DOCUMENT_TEXT = 'Invoice INV-9001\nCopper scrap 12.4 t\n';

const started = { server: null, console: null, browser: null, opener: null };
before(async () => {
  // The desktop opener the console starts: a script that notes the file it was asked to open.
  started.opener = mkdtempSync(join(tmpdir(), 'e2e-opener-'));
  const script = join(started.opener, 'xdg-open');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${join(started.opener, 'opened')}'\n`);
  chmodSync(script, 0o755);
  started.server = await startTestServer({ seed: SEED });
  started.console = await startConsole({
    env: { DRAVENLEY_CAMERAS: 'synthetic:Gate Camera,Yard Camera', PATH: `${started.opener}:${process.env.PATH}` },
  });
  started.browser = await startBrowser();
});
after(async () => {
  await started.browser?.close();
  await started.console?.stop();
  await started.server?.stop();
  if (started.opener) rmSync(started.opener, { recursive: true, force: true });
});

// ---- page helpers ----

function call(page, name, args) {
  return page.evaluate(([n, a]) => window.__DRAVENLEY__.core.invoke(n, a), [name, args || {}]);
}

async function script(body) {
  await fetch(`${started.server.url}/_test/script`, { method: 'POST', body: JSON.stringify(body) });
}

function shoot(page, name) {
  return shootThemes(page, 'vehicle-entry', name);
}

const toastShown = noticeSays;

// Sets a dropdown the way a pick does.
function choose(page, id, value) {
  return page.evaluate(([i, v]) => {
    const select = document.getElementById(i);
    select.value = v;
    select.dispatchEvent(new Event('change', { bubbles: true }));
  }, [id, value]);
}

function signedIn(page) {
  return connectAndSignIn(page, started.server.url, OPERATOR_PIN);
}

async function openScreen(page) {
  await page.dblclick('.tool-tile[data-tool="vehicle"]');
  await page.waitForFunction(() => !document.getElementById('vehicle-view').hidden
    && !document.getElementById('btn-new-vehicle-entry').hidden && document.querySelector('#vehicle-body tr'));
}

// A page signed in, with the new-entry form open.
async function openEntryForm() {
  const opened = await openPage(started.browser.context, started.console.url);
  await call(opened.page, 'operator_sign_in', { pin: OPERATOR_PIN });
  await openScreen(opened.page);
  await opened.page.click('#btn-new-vehicle-entry');
  await opened.page.waitForSelector('#vehicle-form-container:not([hidden])');
  return opened;
}

// A JPEG of `width` by `height` drawn in the page, as a file for an input.
async function jpegFile(page, name, width, height) {
  const base64 = await page.evaluate(([w, h]) => {
    const canvas = document.createElement('canvas');
    canvas.width = w;
    canvas.height = h;
    const context = canvas.getContext('2d');
    context.fillStyle = '#3b82f6';
    context.fillRect(0, 0, w, h);
    context.fillStyle = '#f59e0b';
    context.fillRect(w / 4, h / 4, w / 2, h / 2);
    return canvas.toDataURL('image/jpeg', 0.8).split(',')[1];
  }, [width, height]);
  return { name, mimeType: 'image/jpeg', buffer: Buffer.from(base64, 'base64') };
}

// Uploads `file` on the photo card's slot through the card's own file picker.
async function uploadOn(page, card, slot, file) {
  const [chooser] = await Promise.all([
    page.waitForEvent('filechooser'),
    page.click(`#${card} .vi-tile[data-slot="${slot}"] .btn:has-text("Upload")`),
  ]);
  await chooser.setFiles(file);
  await page.waitForSelector(`#${card} .vi-tile[data-slot="${slot}"] img.vi-photo`);
}

function naturalSize(page, selector) {
  return page.evaluate((s) => new Promise((resolve) => {
    const image = new Image();
    image.onload = () => resolve([image.naturalWidth, image.naturalHeight]);
    image.src = document.querySelector(s).src;
  }), selector);
}

// The list's rows as the texts of their first six cells.
function rows(page) {
  return page.evaluate(() => [...document.querySelectorAll('#vehicle-body tr')].map((tr) =>
    [...tr.children].slice(0, 6).map((td) => {
      const copy = td.cloneNode(true);
      for (const node of copy.querySelectorAll('.ra, button')) node.remove();
      return copy.textContent.replace(/\s+/g, ' ').trim();
    })));
}

test('an entry with five photos, a driver and a document: the checks in order, then saved and waiting', async () => {
  const { page, errors } = await openPage(started.browser.context, started.console.url);
  await signedIn(page);
  await openScreen(page);
  assert.deepEqual(await rows(page), [['No vehicle entries on this console yet.']]);
  // No row has actions to fold into a menu, so no "Actions" header stands over nothing.
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('#vehicle-table th.actions-header')).display), 'none');
  await shoot(page, '0-empty');
  await page.click('#btn-new-vehicle-entry');
  await page.waitForSelector('#vehicle-form-container:not([hidden])');
  assert.equal(await page.textContent('#vehicle-form-subtitle'),
    'Record a vehicle at the gate on Gate console. It is saved here first, then uploaded to Dravenley.');
  // Escape in the contact row, open while no contact is saved, is the form's: typed into, it asks first.
  await page.fill('#contact-name', 'R');
  await page.press('#contact-name', 'Escape');
  await page.waitForSelector('#commonModal:not([hidden])');
  assert.equal(await page.textContent('#modalTitle'), 'Discard changes?');
  await page.click('#commonModal button:has-text("Keep Editing")');
  await page.fill('#contact-name', '');

  // Each check in its turn: the form is filled one step further after each refusal.
  const steps = [
    [async () => {}, 'Enter the transport name.', '#transport_name'],
    [() => page.fill('#transport_name', 'Coastline Logistics'), 'Enter the vehicle number.', '#vehicle_number'],
    [() => page.fill('#vehicle_number', '  ka 01   ab  9001 '), 'Choose whether the vehicle is loaded or empty.',
      '.select-wrapper:has(#load_status) .select-trigger'],
    [() => choose(page, 'load_status', 'loaded'),
      'A loaded vehicle coming in needs its purchase order. Choose the order it brings material for.'],
    [() => choose(page, 'expected_po', '501'), 'Enter the invoice number. A loaded vehicle coming in needs it.', '#invoice_number'],
    [() => page.fill('#invoice_number', 'INV-9001'), 'Add the driver as a contact, with their phone number.'],
    [async () => {
      await page.fill('#contact-name', 'Ravi Kumar');
      await page.fill('#contact-phone', '98765 4321');
    }, 'Enter a 10-digit phone number for Ravi Kumar.', '#contact-phone'],
    [async () => {
      await page.fill('#contact-phone', '');
      await page.locator('#contact-phone').pressSequentially('98765-43210');
      await choose(page, 'vehicle_type', 'container');
    }, 'Choose the seal\'s condition: intact, broken or missing.'],
    [() => choose(page, 'seal_condition', 'missing'), 'Note what is wrong with the seal.'],
    [() => page.fill('#seal_note', 'No seal on the rear door'), 'Take the photo of the seal.'],
    [() => choose(page, 'vehicle_sealed', '0'),
      'Take every photo of the vehicle. Still needed: Front, Rear, Side, Bed Level, Chassis.'],
  ];
  for (const [act, sentence, focused] of steps) {
    await act();
    await page.click('#btn-save-vehicle-entry');
    await toastShown(page, sentence);
    // Closing the message leaves the focus on the field the sentence is about.
    if (focused) assert.equal(await page.evaluate((f) => document.activeElement === document.querySelector(f), focused), true, sentence);
  }
  assert.equal(await page.inputValue('#vendor_name'), 'Sri Metals');
  assert.equal(await page.evaluate(() => document.getElementById('vendor_name').readOnly), true);
  // Enter on a control of a contact row is that control's: on Role it opens the list (nothing is
  // refused), on Discard the typed contact is dropped, not saved.
  await page.click('#contact-add');
  await page.fill('#contact-name', 'Sita Devi');
  await page.fill('#contact-phone', '9876543211');
  await page.focus('.ve-contact-edit .select-trigger');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.select-dropdown.is-open');
  await page.keyboard.press('Escape');
  await page.focus('#contact-discard');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#contact-name', { state: 'detached' });
  assert.deepEqual(await page.evaluate(() => [[...document.querySelectorAll('.ve-contact strong')].map((name) => name.textContent),
    document.getElementById('noticeModal').hidden]), [['Ravi Kumar'], true]);
  // A row closed without saving gives the focus back to what opened it: Add Contact for a new
  // contact, the contact's Edit for one edited.
  const onEdit = (name) => page.evaluate(() => {
    const at = document.activeElement;
    return at.textContent === 'Edit' && at.closest('.ve-contact')?.querySelector('strong').textContent;
  }).then((shown) => assert.equal(shown, name));
  const focusId = () => page.evaluate(() => document.activeElement.id);
  assert.equal(await focusId(), 'contact-add');
  // Every way to open a contact row puts the focus on its first field, so Escape stays the row's.
  const onName = (value) => page.waitForFunction((v) => document.activeElement.id === 'contact-name' &&
    document.activeElement.value === v, value);
  await page.click('#contact-add');
  await onName('');
  await page.fill('#contact-name', 'Sita Devi');
  await page.fill('#contact-phone', '9876543211');
  await page.click('#contact-next');
  await onName('');
  await page.keyboard.press('Escape');
  await page.waitForSelector('#contact-name', { state: 'detached' });
  assert.equal(await focusId(), 'contact-add');
  await page.click('.ve-contact:has-text("Sita Devi") button:has-text("Edit")');
  await onName('Sita Devi');
  await page.keyboard.press('Escape');
  await page.waitForSelector('#contact-name', { state: 'detached' });
  assert.equal(await page.isVisible('#vehicle-form-container.rd-drawer'), true, 'the form stays open');
  await onEdit('Sita Devi');
  // The last contact removed leaves no row in its place: the focus goes to the contacts' list.
  await page.click('.ve-contact:has-text("Sita Devi") button:has-text("Remove")');
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.ve-contact strong')].map((name) => name.textContent)), ['Ravi Kumar']);
  await page.waitForFunction(() => document.activeElement.id === 'vehicle-contacts');

  // A 4000 x 3000 picture is stamped on a canvas of 1600 x 1200.
  await uploadOn(page, 'vehicle-form-images', 'front', await jpegFile(page, 'front.jpg', 4000, 3000));
  assert.deepEqual(await naturalSize(page, '#vehicle-form-images .vi-tile[data-slot="front"] img'), [1600, 1200]);

  // The Rear photo from the camera window: the synthetic camera's live picture, a shot, used.
  await page.click('#vehicle-form-images .vi-tile[data-slot="back"] .btn:has-text("Camera")');
  await page.waitForSelector('#vehicle-camera.is-open');
  await page.waitForFunction(() => !document.getElementById('cam-live').hidden);
  assert.deepEqual(await page.evaluate(() => [document.getElementById('cam-slot').value,
    [...document.getElementById('cam-device').options].map((o) => o.text), document.getElementById('cam-mode').selectedOptions[0].text]),
  ['back', ['Gate Camera', 'Yard Camera'], '1280 × 720, 30 fps']);
  // The window's three pickers are the kit's dropdowns, each showing its choice.
  assert.deepEqual(await page.evaluate(() => ['cam-device', 'cam-mode', 'cam-slot'].map((id) =>
    document.getElementById(id).closest('.select-wrapper')?.querySelector('.select-label')?.textContent ?? null)),
  ['Gate Camera', '1280 × 720, 30 fps', 'Rear view']);
  await shoot(page, '3-camera');
  // An opened picker's list stands above the window it belongs to, not behind it.
  await page.click('.select-wrapper:has(#cam-device) .select-trigger');
  await page.waitForSelector('.select-dropdown.is-open');
  assert.equal(await page.evaluate(() => {
    const list = document.querySelector('.select-dropdown.is-open');
    const box = list.getBoundingClientRect();
    return list.contains(document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2));
  }), true);
  await shoot(page, '3-camera-picker');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.select-dropdown.is-open'));
  await page.waitForSelector('#vehicle-camera.is-open');
  await page.click('#cam-capture');
  await page.waitForSelector('#cam-use:not([hidden])');
  await page.click('#cam-use');
  await page.waitForSelector('#vehicle-camera', { state: 'hidden' });
  await page.waitForSelector('#vehicle-form-images .vi-tile[data-slot="back"] img.vi-photo');
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('console.camera'))), { name: 'Gate Camera', mode: '1280x720' });
  // The tile drawn anew with its photo gives the focus back to its own Camera button.
  const focusedTake = () => page.evaluate(() => [document.activeElement.closest('.vi-tile')?.dataset.slot, document.activeElement.textContent]);
  await page.waitForFunction(() => document.activeElement !== document.body);
  assert.deepEqual(await focusedTake(), ['back', 'Camera']);
  // A photo's × takes it away and the keyboard goes on from the emptied slot itself, not from its
  // Upload, which adds a photo (the Front photo, put back after).
  await page.focus('#vehicle-form-images .vi-tile[data-slot="front"] .vi-remove');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#vehicle-form-images .vi-tile[data-slot="front"] img.vi-photo', { state: 'detached' });
  assert.equal(await page.evaluate(() => document.activeElement.matches('#vehicle-form-images .vi-tile[data-slot="front"]')), true);
  await uploadOn(page, 'vehicle-form-images', 'front', await jpegFile(page, 'front.jpg', 640, 480));

  for (const slot of ['side', 'bed_level', 'chassis']) await uploadOn(page, 'vehicle-form-images', slot, await jpegFile(page, `${slot}.jpg`, 640, 480));

  // A document the check refuses is not added; one it accepts is.
  await page.click('#vehicle-form-attachments-btn');
  await page.setInputFiles('#vehicle-form-attachments-file', [
    { name: 'invoice.txt', mimeType: 'text/plain', buffer: Buffer.from(DOCUMENT_TEXT) },
    { name: 'setup.exe', mimeType: 'application/octet-stream', buffer: Buffer.from('MZ') },
  ]);
  await page.waitForSelector('#noticeModal:not([hidden])');
  assert.match(await page.textContent('#noticeBody'), /^setup\.exe can't be attached\./);
  await page.click('#noticeOk');
  // OK closes the message alone: the popover under it stays, and Escape then closes it.
  await page.waitForSelector('#noticeModal', { state: 'hidden' });
  assert.equal(await page.isVisible('#vehicle-form-attachments'), true, 'the popover stays under the message');
  await page.keyboard.press('Escape');
  await page.waitForSelector('#vehicle-form-attachments', { state: 'hidden' });
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#vehicle-form-attachments-list .att-item')]
    .map((li) => [...li.children].map((node) => node.textContent).join('|'))), ['TXT|invoice.txt|0.1 KB|×']);
  await shoot(page, '2-form');
  await page.click('#vehicle-form-attachments-btn');

  // The upload answers late, so the new row waits.
  await script({ method: 'POST', path: ENTRIES_PATH, answer: { organization: true, delay_ms: 12000 }, times: 1 });
  await page.click('#btn-save-vehicle-entry');
  await toastShown(page, 'Vehicle entry saved. It uploads to Dravenley by itself.');
  await page.waitForSelector('#vehicle-view-container:not([hidden])');
  assert.equal(await page.textContent('#vehicle-view-subtitle'), 'Not uploaded yet');
  // The record the save opened under its message: Escape closes it, and the focus goes back to the
  // control the person used to get there (New Vehicle Entry), not to the form's save, gone with it.
  await page.waitForFunction(() => document.getElementById('vehicle-view-container').contains(document.activeElement));
  await page.keyboard.press('Escape');
  await page.waitForSelector('#vehicle-view-container', { state: 'hidden' });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  assert.equal(await page.evaluate(() => document.activeElement.id), 'btn-new-vehicle-entry');
  const [row] = await rows(page);
  assert.deepEqual([row[0], row[1], row[2], row[5]], ['KA 01 AB 9001', 'Ravi Kumar', 'In Plant', 'Waiting']);
  await shoot(page, '1-waiting');
  await page.click('#vehicle-body tr[data-ref] td:nth-child(2)');
  await page.waitForSelector('#vehicle-view-container:not([hidden])');

  const [entry] = await call(page, 'vehicle_entries');
  assert.deepEqual([entry.fields.vehicle_number, entry.fields.vehicle_type, entry.fields.sealed, entry.fields.expected_po,
    entry.fields.entry_type, entry.fields.driver_phone, entry.fields.seal_verified_by, JSON.parse(entry.fields.vehicle_contacts)],
  ['KA 01 AB 9001', 'container', '0', 'PO-501', 'purchase_order', '+919876543210', 'Chen Wei',
    [{ name: 'Ravi Kumar', role: 'driver', phone: '+919876543210' }]]);
  assert.deepEqual(entry.photos.map((photo) => photo.slot), ['front', 'back', 'side', 'bed_level', 'chassis']);
  assert.deepEqual(entry.documents.map((doc) => doc.name), ['invoice.txt']);

  // The record's photos, all five, and the viewer over them.
  await page.waitForFunction(() => document.querySelectorAll('#vehicle-view-images img.vi-photo').length === 5);
  assert.equal(await page.evaluate(() => document.querySelector('#vehicle-view-images .vi-tile[data-slot="seal"]')), null);
  await shoot(page, '4-record');
  await page.click('#vehicle-view-images .vi-tile[data-slot="side"]');
  await page.waitForSelector('#vehicle-image-viewer.is-open');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('iv-label').textContent, document.getElementById('iv-position').textContent]),
    ['Side', '3 of 5']);
  await page.click('#iv-prev');
  await page.click('#iv-prev');
  await page.click('#iv-prev');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('iv-label').textContent, document.getElementById('iv-position').textContent]),
    ['Chassis', '5 of 5']);
  await shoot(page, '5-viewer');
  await page.keyboard.press('Escape');
  await page.waitForSelector('#vehicle-image-viewer', { state: 'hidden' });

  // Escape with the Attachments popover open closes the popover alone, not the record.
  await page.click('#vehicle-view-attachments-btn');
  await page.waitForSelector('#vehicle-view-attachments:not([hidden])');
  await page.keyboard.press('Escape');
  assert.deepEqual(await page.evaluate(() => ({
    popover: !document.getElementById('vehicle-view-attachments').hidden,
    expanded: document.getElementById('vehicle-view-attachments-btn').getAttribute('aria-expanded'),
    record: !document.getElementById('vehicle-view-container').hidden
      && document.getElementById('vehicle-view-container').classList.contains('rd-drawer'),
  })), { popover: false, expanded: 'false', record: true });

  // A double click on the paperclip leaves the popover open. The document opens through the back
  // end, with the desktop's opener.
  await page.dblclick('#vehicle-view-attachments-btn');
  assert.equal(await page.evaluate(() => document.getElementById('vehicle-view-attachments').hidden), false);
  await page.click('#vehicle-view-attachments-list .att-name');
  // The opener's file exists before its line is written: wait for the whole line.
  const noted = join(started.opener, 'opened');
  const notedText = () => (existsSync(noted) ? readFileSync(noted, 'utf8') : '');
  for (const end = Date.now() + WAIT_MS; Date.now() < end && !notedText().endsWith('\n');) await new Promise((resolve) => setTimeout(resolve, 100));
  const opened = notedText().trim().split('\n');
  assert.equal(opened.length, 1);
  assert.equal(readFileSync(opened[0], 'utf8'), DOCUMENT_TEXT);

  // Once the late answer is in, the record is uploaded and shows its gate pass.
  await page.click('#vehicle-view-container .rd-close');
  await page.waitForFunction(() => document.querySelector('#vehicle-body tr td:nth-child(6)').textContent.trim() === 'Uploaded');
  await shoot(page, '7-uploaded');
  assert.deepEqual(errors, []);
  await page.close();
});

test('a movement: delivery needs its order first; a refused upload shows on the record and is tried again', async () => {
  const { page, errors } = await openPage(started.browser.context, started.console.url);
  await call(page, 'operator_sign_in', { pin: OPERATOR_PIN });
  await openScreen(page);
  await page.waitForSelector('#vehicle-body tr[data-ref]');
  await page.click('#vehicle-body tr[data-ref] td:nth-child(2)');
  await page.waitForSelector('#vehicle-view-container:not([hidden])');
  assert.equal(await page.textContent('#btn-vehicle-mark'), 'Mark Out');
  await page.evaluate(() => document.getElementById('btn-vehicle-mark').click());
  await page.waitForSelector('#vehicle-movement-form-container:not([hidden])');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('vehicle-movement-title').textContent,
    document.getElementById('btn-save-vehicle-movement').textContent,
    [...document.getElementById('movement_purpose').options].map((o) => o.text)]),
  ['Mark Out', 'Record Out', ['Select Purpose', 'Return to vendor', 'Service trip']]);

  const steps = [
    [async () => {}, 'Choose the purpose of this movement.'],
    [() => choose(page, 'movement_purpose', 'return'), 'Choose whether the vehicle is loaded or empty.'],
    [() => choose(page, 'movement_load_status', 'loaded'), 'Enter the invoice number.'],
    [() => page.fill('#movement_invoice', 'RET-7'), 'Choose the vendor, or Other to type the name.'],
    [() => choose(page, 'movement_vendor', '__other__'), 'Type the vendor name.'],
    [() => page.fill('#movement_vendor_other', 'Ridge Scrap'), 'Enter the reason for this movement.'],
    [() => page.fill('#movement_reason', 'Wrong grade'),
      'Take every photo of the vehicle. Still needed: Front, Rear, Side, Bed Level, Chassis.'],
  ];
  for (const [act, sentence] of steps) {
    await act();
    await page.click('#btn-save-vehicle-movement');
    await toastShown(page, sentence);
  }
  for (const slot of ['front', 'back', 'side', 'bed_level', 'chassis']) {
    await uploadOn(page, 'vehicle-movement-images', slot, await jpegFile(page, `${slot}.png`, 320, 240));
  }
  assert.equal(await page.evaluate(() => document.querySelector('#vehicle-movement-images .vi-tile[data-slot="seal"]')), null);
  // A shot saved to "Seal view" has no place on a movement: the window says so and stays open with
  // the shot; saved to "Other images" it is shown, and kept by the save.
  await page.click('#vehicle-movement-images [data-adder="camera"]');
  await page.waitForSelector('#vehicle-camera.is-open');
  assert.equal(await page.inputValue('#cam-slot'), 'others');
  await page.waitForFunction(() => !document.getElementById('cam-live').hidden);
  await page.click('#cam-capture');
  await page.waitForSelector('#cam-use:not([hidden])');
  await choose(page, 'cam-slot', 'seal');
  await page.click('#cam-use');
  await page.waitForSelector('#noticeModal:not([hidden])');
  await shoot(page, '6-no-seal-place');
  await toastShown(page, 'The seal photo is taken only for a new entry of a sealed container. Choose another place under Save to.');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('vehicle-camera').classList.contains('is-open'),
    document.getElementById('cam-use').hidden, document.querySelectorAll('#vehicle-movement-images img.vi-photo').length,
    document.querySelectorAll('#vehicle-movement-images [data-adder]').length]), [true, false, 5, 2]);
  await choose(page, 'cam-slot', 'others');
  await page.click('#cam-use');
  await page.waitForSelector('#vehicle-camera', { state: 'hidden' });
  assert.equal(await page.evaluate(() => document.querySelectorAll('#vehicle-movement-images img.vi-photo').length), 6);

  // Dravenley refuses the movement: the record says so and offers to try again.
  await script({ method: 'POST', path: `${ENTRIES_PATH}/${(await call(page, 'vehicle_entries'))[0].client_ref}/movements`,
    answer: { status: 400, body: { message: 'The vendor is not on the order.' } }, times: 1 });
  await page.click('#btn-save-vehicle-movement');
  await toastShown(page, 'Vehicle marked Out of Plant.');
  await page.click('#vehicle-view-container .rd-close');
  await page.waitForFunction(() => document.querySelector('#vehicle-body tr td:nth-child(6)').textContent.trim() === 'Not Accepted');
  await page.click('#vehicle-body tr[data-ref] td:nth-child(2)');
  assert.equal(await page.textContent('#vehicle-view-subtitle'), 'Dravenley did not accept this: The vendor is not on the order.');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('btn-vehicle-retry').hidden,
    document.getElementById('btn-vehicle-mark').hidden, document.getElementById('btn-vehicle-mark').textContent]), [false, false, 'Mark In']);
  await page.waitForFunction(() => document.querySelectorAll('#vehicle-view-images img.vi-photo').length === 5);
  await shoot(page, '6-refused');
  await page.evaluate(() => document.getElementById('btn-vehicle-retry').click());
  await toastShown(page, 'Uploading again.');
  await page.waitForFunction(() => !document.getElementById('vehicle-view-subtitle').textContent.startsWith('Dravenley did not accept'));
  const [entry] = await call(page, 'vehicle_entries');
  assert.deepEqual(entry.movements.map((m) => [m.fields.direction, m.fields.purpose, m.fields.vendor_name, m.fields.reason]),
    [['out', 'return', 'Ridge Scrap', 'Wrong grade']]);
  assert.deepEqual(entry.movements[0].photos.map((photo) => photo.slot), ['front', 'back', 'side', 'bed_level', 'chassis', 'others']);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the stamp and the camera hook', async () => {
  const { page, errors } = await openPage(started.browser.context, started.console.url);
  const result = await page.evaluate(async () => {
    const stamp = await import('/pictures/photo-stamp.js');
    const camera = await import('/pictures/camera-window.js');
    // A small picture gets the stamp at size 9 even when it does not fit.
    const measure = () => ({ label: 120, value: 400 });
    const small = stamp.stampSize(200, 150, 6, measure);
    const large = stamp.stampSize(1600, 1200, 6, measure);
    // The remembered camera by name (its id may differ) and a mode it no longer offers.
    const list = [{ id: 4, name: 'Yard', modes: [{ width: 640, height: 480 }] },
      { id: 7, name: 'Gate', modes: [{ width: 1280, height: 720 }, { width: 640, height: 480 }] }];
    const byName = camera.chooseCamera(list, { name: 'Gate', mode: '640x480' });
    const gone = camera.chooseCamera(list, { name: 'Gate', mode: '1920x1080' });
    // Closing the window without a shot tells the hooked caller.
    await camera.openCamera(null, 'seal');
    let cancelled = 0;
    camera.camera.onCancel = () => { cancelled += 1; };
    camera.closeCamera();
    return { small, large, byName, gone, cancelled };
  });
  assert.deepEqual(result, { small: 9, large: 24, byName: { index: 1, modeIndex: 1 }, gone: { index: 1, modeIndex: 0 }, cancelled: 1 });
  assert.deepEqual(errors, []);
  await page.close();
});

test('the photo card: a photo moved to another slot is stamped again, the image limit, the document limits', async () => {
  const { page, errors } = await openPage(started.browser.context, started.console.url);
  const result = await page.evaluate(async () => {
    const card = await import('/vehicle/photo-card.js');
    const stamp = await import('/pictures/photo-stamp.js');
    document.getElementById('vehicle-view').insertAdjacentHTML('beforeend', card.vehicleImagesCardHtml('t-card', false));
    let sealed = false;
    card.setCardRules({ limit: () => 6, sealShown: () => sealed });
    card.renderImageCard('t-card', [], true);
    const canvas = document.createElement('canvas');
    canvas.width = 320;
    canvas.height = 240;
    const picture = await stamp.loadImage(canvas.toDataURL('image/png'));
    const add = (slot) => {
      const when = stamp.stampDate();
      return card.addImage('t-card', slot, stamp.stampPhoto(picture, slot, 'Uploaded', when), { picture, source: 'Uploaded', when });
    };
    const labels = () => card.cardPhotos('t-card').map((photo) => `${photo.slot}:${photo.label}`);
    const adders = () => document.querySelectorAll('#t-card [data-adder]').length;
    add('front');
    card.movePhoto('t-card', 'front', 'chassis');
    const moved = labels();
    card.movePhoto('t-card', 'chassis', 'others');
    const notToOthers = labels();
    for (const slot of ['front', 'back', 'side', 'bed_level', 'others']) add(slot);
    const full = [labels().length, adders()];
    const refused = add('others');
    const reshot = add('front');
    const notice = document.getElementById('noticeBody').textContent;
    document.querySelector('#t-card .vi-tile[data-slot="side"] .vi-remove').click();
    const afterRemove = [labels().length, adders(), card.missingPhotoMessage('t-card')];
    const fetched = await card.photoImages([{ slot: 'front', file: 'photos/not-here.jpg' }]);
    // The Seal tile is not shown: the card takes no seal photo and says why.
    document.getElementById('noticeOk').click();
    const noSeal = [add('seal'), labels().length, document.getElementById('noticeBody').textContent];
    // Sealed, it takes one; no longer sealed, the photo goes with its tile and frees its place.
    sealed = true;
    const sealTaken = [add('seal'), labels().length, adders()];
    sealed = false;
    card.renderImageCard('t-card', null, true);
    const unsealed = [labels().length, adders(), card.savedPhotos('t-card').length,
      document.querySelectorAll('#t-card img.vi-photo').length];
    return { moved, notToOthers, full, refused, reshot, notice, afterRemove, fetched, noSeal, sealTaken, unsealed };
  });
  assert.deepEqual(result, {
    moved: ['chassis:Chassis'],
    notToOthers: ['chassis:Chassis'],
    full: [6, 0],
    refused: false,
    reshot: true,
    notice: 'A vehicle entry can have at most 6 images.',
    afterRemove: [5, 2, 'Take every photo of the vehicle. Still needed: Side.'],
    fetched: [],
    noSeal: [false, 5, 'The seal photo is taken only for a new entry of a sealed container. Choose another place under Save to.'],
    sealTaken: [true, 6, 0],
    unsealed: [5, 2, 5, 5],
  });
  await page.click('#noticeOk');

  // Documents: more than fifteen in all refuses the whole pick; one over 10 MB is refused by itself.
  const documents = await page.evaluate(async () => {
    const card = await import('/vehicle/photo-card.js');
    document.getElementById('vehicle-view').insertAdjacentHTML('beforeend', card.attachmentsHtml('vehicle-form', true));
    const text = (name) => new File(['a line\n'], name, { type: 'text/plain' });
    await card.addFormDocuments(Array.from({ length: 13 }, (_, i) => text(`note-${i}.txt`)));
    await card.addFormDocuments([text('a.txt'), text('b.txt'), text('c.txt')]);
    const tooMany = [card.heldDocuments().length, document.getElementById('noticeBody').textContent];
    document.getElementById('noticeOk').click();
    await card.addFormDocuments([new File([new Uint8Array(10485761)], 'scan.pdf'), text('d.txt')]);
    return { tooMany, later: [card.heldDocuments().length, document.getElementById('noticeBody').textContent] };
  });
  assert.deepEqual(documents, { tooMany: [13, 'Attach up to 15 files.'], later: [14, 'scan.pdf is larger than 10 MB.'] });
  await page.click('#noticeOk');

  // Two quick drops of two files each on twelve held: the first is added, the second refused whole,
  // though both were under the limit when they came.
  await page.evaluate(() => {
    for (let i = 0; i < 2; i += 1) document.querySelector('#vehicle-form-attachments-list .att-remove').click();
    const area = document.getElementById('vehicle-form-attachments-drop');
    for (const names of [['e.txt', 'f.txt'], ['g.txt', 'h.txt']]) {
      const transfer = new DataTransfer();
      for (const name of names) transfer.items.add(new File(['a line\n'], name, { type: 'text/plain' }));
      area.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: transfer }));
    }
  });
  const held = () => document.querySelectorAll('#vehicle-form-attachments-list .att-item').length;
  await page.waitForFunction(`(${held})() === 16 || ((${held})() === 14 && !document.getElementById('noticeModal').hidden)`);
  // Either drop may be the one whose checks end first.
  const [kept, notice] = await page.evaluate(async () => {
    const card = await import('/vehicle/photo-card.js');
    return [card.heldDocuments().map((file) => file.name), document.getElementById('noticeBody').textContent];
  });
  assert.equal(kept.length, 14);
  assert.ok(['e.txt,f.txt', 'g.txt,h.txt'].includes(kept.slice(-2).join()), kept.join());
  assert.equal(notice, 'Attach up to 15 files.');
  assert.deepEqual(errors, []);
  await page.close();
});

// Five stand-in photos, enough for a save through the command.
const PHOTOS = ['front', 'back', 'side', 'bed_level', 'chassis'].map((slot) =>
  ({ slot, data_url: `data:image/jpeg;base64,${Buffer.from(`\xff\xd8\xff${slot}`, 'latin1').toString('base64')}` }));

test('an upload that ends while a record is open reaches the record and the list under it; a record shows its own photos, '
  + 'and Mark Out opens its form at once', async () => {
  const { page, errors } = await openPage(started.browser.context, started.console.url);
  await call(page, 'operator_sign_in', { pin: OPERATOR_PIN });
  // Dravenley is busy until told otherwise: the entry keeps waiting, whatever runs the upload.
  await script({ method: 'POST', path: ENTRIES_PATH, answer: { status: 503, body: { message: 'Busy.' } }, times: 1000 });
  const ref = await call(page, 'save_vehicle_entry', {
    fields: { vehicle_number: 'KA 02 UP 7', transport_name: 'Coastline Logistics', vehicle_direction: 'out', load_status: 'empty' },
    photos: PHOTOS,
  });
  await openScreen(page);
  const status = () => page.evaluate((r) => document.querySelector(`#vehicle-body tr[data-ref="${r}"] td:nth-child(6)`)?.textContent.trim(), ref);
  await page.waitForFunction((r) => document.querySelector(`#vehicle-body tr[data-ref="${r}"]`), ref);
  assert.equal(await status(), 'Waiting');
  await page.click(`#vehicle-body tr[data-ref="${ref}"] td:nth-child(2)`);
  await page.waitForSelector('#vehicle-view-container:not([hidden])');

  // Dravenley takes it now, while the record is open.
  await script({ method: 'POST', path: ENTRIES_PATH, answer: { organization: true }, times: 1, replace: true });
  await call(page, 'sync_vehicle_entries');
  assert.equal((await call(page, 'vehicle_entries')).find((entry) => entry.client_ref === ref).state, 'synced');
  await page.waitForFunction((r) => document.querySelector(`#vehicle-body tr[data-ref="${r}"] td:nth-child(6)`)?.textContent.trim() === 'Uploaded', ref);
  assert.equal(await page.evaluate(() => document.getElementById('vehicle-view-container').hidden), false);
  // The open record follows as well: it no longer says it waits.
  const accepted = (await call(page, 'vehicle_entries')).find((entry) => entry.client_ref === ref);
  assert.equal(await page.textContent('#vehicle-view-subtitle'), accepted.gate_pass || 'Vehicle Entry');
  await page.click('#vehicle-view-container .rd-close');
  await page.waitForSelector('#vehicle-view-container', { state: 'hidden' });
  assert.equal(await status(), 'Uploaded');

  // Refused while its movement form is open: the form gives way to the record, which says why and
  // offers Try Upload Again; no Mark button is left on the record or its row.
  await script({ method: 'POST', path: ENTRIES_PATH, answer: { status: 503, body: { message: 'Busy.' } }, times: 1000, replace: true });
  const refused = await call(page, 'save_vehicle_entry', {
    fields: { vehicle_number: 'KA 02 UP 8', transport_name: 'Coastline Logistics', vehicle_direction: 'in', load_status: 'empty' },
    photos: PHOTOS,
  });
  const row = (r) => `#vehicle-body tr[data-ref="${r}"]`;
  const reload = () => page.evaluate(async () => (await import('/vehicle/vehicle-entry.js')).loadVehicleList());
  await reload();
  await page.waitForSelector(row(refused));
  await page.click(`${row(refused)} td:nth-child(2)`);
  await page.waitForSelector('#vehicle-view-container:not([hidden])');
  await page.evaluate(() => document.getElementById('btn-vehicle-mark').click());
  await page.waitForSelector('#vehicle-movement-form-container:not([hidden])');
  await script({ method: 'POST', path: ENTRIES_PATH, answer: { status: 400, body: { message: 'The transporter is not registered.' } }, times: 1, replace: true });
  await call(page, 'sync_vehicle_entries');
  await page.waitForFunction((r) => document.querySelector(`#vehicle-body tr[data-ref="${r}"] td:nth-child(6)`)?.textContent.trim() === 'Not Accepted', refused);
  const recordShown = () => page.evaluate((r) => ({
    form: !document.getElementById('vehicle-movement-form-container').hidden,
    record: !document.getElementById('vehicle-view-container').hidden,
    subtitle: document.getElementById('vehicle-view-subtitle').textContent,
    mark: !document.getElementById('btn-vehicle-mark').hidden,
    retry: !document.getElementById('btn-vehicle-retry').hidden,
    rowActions: [...document.querySelectorAll(`#vehicle-body tr[data-ref="${r}"] button.btn`)].map((b) => b.textContent.trim()),
  }), refused);
  assert.deepEqual(await recordShown(), {
    form: false, record: true, subtitle: 'Dravenley did not accept this: The transporter is not registered.', mark: false, retry: true,
    rowActions: ['Print Gate Pass'],
  });
  await shoot(page, '12-refused-while-marking');
  // Print Gate Pass and Try Upload Again pressed twice each run once. The record closed while the
  // retry runs stays closed; opened again, it waits and offers Mark Out.
  const sent = [];
  page.on('request', (request) => {
    const name = request.url().match(/\/invoke\/(print_slip|retry_vehicle_upload)$/);
    if (name) sent.push(name[1]);
  });
  await page.evaluate(() => {
    const print = document.getElementById('btn-vehicle-print');
    print.click();
    print.click();
  });
  await page.waitForFunction(() => !document.getElementById('noticeModal').hidden || !document.getElementById('btn-vehicle-print').disabled);
  if (await page.evaluate(() => !document.getElementById('noticeModal').hidden)) await page.click('#noticeOk');
  await page.evaluate(() => {
    const retry = document.getElementById('btn-vehicle-retry');
    retry.click();
    retry.click();
    document.getElementById('btn-close-vehicle-entry-view').click();
  });
  await toastShown(page, 'Uploading again.');
  await page.waitForFunction((r) => document.querySelector(`#vehicle-body tr[data-ref="${r}"] td:nth-child(6)`)?.textContent.trim() !== 'Not Accepted', refused);
  assert.deepEqual(sent, ['print_slip', 'retry_vehicle_upload']);
  assert.equal(await page.evaluate(() => document.getElementById('vehicle-view-container').hidden), true);
  await page.click(`${row(refused)} td:nth-child(2)`);
  await page.waitForSelector('#vehicle-view-container:not([hidden])');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('btn-vehicle-mark').hidden, document.getElementById('btn-vehicle-mark').textContent]),
    [false, 'Mark Out']);
  await page.click('#vehicle-view-container .rd-close');
  await page.waitForSelector('#vehicle-view-container', { state: 'hidden' });

  // An entry with two movements, each with its photos.
  const moved = await call(page, 'save_vehicle_entry', {
    fields: { vehicle_number: 'KA 02 MV 9', transport_name: 'Coastline Logistics', vehicle_direction: 'in', load_status: 'empty' },
    photos: PHOTOS,
  });
  const trip = (direction, reason) => call(page, 'save_vehicle_movement', { entryRef: moved, photos: PHOTOS,
    fields: { direction, purpose: 'service', load_status: 'empty', invoice_number: '', vendor_name: '', expected_po_id: '', po_reference: '',
      driver_name: '', driver_phone: '', reason } });
  await trip('out', 'Tyre repair');
  await trip('in', 'Back from repair');
  await reload();
  await page.waitForFunction((r) => document.querySelector(`#vehicle-body tr[data-ref="${r}"] td:nth-child(15)`)?.textContent.trim() === '3', moved);
  const movedEntry = (await call(page, 'vehicle_entries')).find((entry) => entry.client_ref === moved);

  // The last photo of its first movement is held while the person closes it and opens another
  // record, whose own photos all come; what comes for the first record after that is not drawn in
  // the other one.
  const held = [];
  const hold = { all: false, file: movedEntry.movements[0].photos.at(-1).file, seen: null };
  const seen = new Promise((resolve) => { hold.seen = resolve; });
  await page.route(/\/invoke\/vehicle_photo$/, (route) => {
    if (!hold.all && JSON.parse(route.request().postData() || '{}').file !== hold.file) return route.continue();
    held.push(route);
    hold.seen();
    return undefined;
  });
  const release = () => {
    hold.all = false;
    hold.file = null;
    for (const route of held.splice(0)) route.continue();
  };
  const nextFrame = () => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  await page.click(`${row(moved)} td:nth-child(2)`);
  await seen;
  await page.click('#vehicle-view-container .rd-close');
  await page.waitForSelector('#vehicle-view-container', { state: 'hidden' });
  await page.click(`${row(ref)} td:nth-child(2)`);
  await page.waitForFunction(() => document.getElementById('vehicle-view-title').textContent === 'KA 02 UP 7');
  await page.waitForFunction(() => document.querySelectorAll('#vehicle-view-images img.vi-photo').length === 5);
  const late = held[0].request();
  const answered = page.waitForEvent('requestfinished', (request) => request === late);
  release();
  await answered;
  await nextFrame();
  assert.equal(await page.evaluate(() => document.getElementById('vehicle-view-movement-photos').children.length), 0);
  await page.click('#vehicle-view-container .rd-close');
  await page.waitForSelector('#vehicle-view-container', { state: 'hidden' });

  // A reload of the list, as after every upload run, keeps the menu open on a row that did not change.
  await page.click(`${row(ref)} .ra-trigger`);
  await page.waitForSelector('.ra-menu--open');
  await reload();
  await nextFrame();
  assert.equal(await page.evaluate(() => !!document.querySelector('.ra-menu--open')), true);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.ra-menu--open'));
  // A reload that changes that very row (the vehicle came back in meanwhile) leaves its open menu
  // alone; the row follows once the menu is closed.
  await page.click(`${row(ref)} .ra-trigger`);
  await page.waitForSelector('.ra-menu--open');
  await call(page, 'save_vehicle_movement', { entryRef: ref, photos: PHOTOS,
    fields: { direction: 'in', purpose: 'service', load_status: 'empty', invoice_number: '', vendor_name: '', expected_po_id: '', po_reference: '',
      driver_name: '', driver_phone: '', reason: 'Weighbridge check' } });
  await reload();
  await nextFrame();
  assert.deepEqual(await page.evaluate((r) => [!!document.querySelector('.ra-menu--open'),
    document.querySelector(`#vehicle-body tr[data-ref="${r}"] td:nth-child(15)`).textContent.trim()], ref), [true, '1']);
  await page.keyboard.press('Escape');
  await page.waitForFunction((r) => document.querySelector(`#vehicle-body tr[data-ref="${r}"] td:nth-child(15)`)?.textContent.trim() === '2', ref);

  // A row's Mark Out shows the movement form at once, its record's photos still coming.
  hold.all = true;
  await page.click(`${row(moved)} .ra-trigger`);
  await page.click('.ra-menu--open .ra-item:text-is("Mark Out")');
  await page.waitForSelector('#vehicle-view-container:not([hidden]), #vehicle-movement-form-container:not([hidden])');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('vehicle-movement-form-container').hidden,
    document.getElementById('vehicle-movement-title').textContent, document.getElementById('vehicle-movement-subtitle').textContent]),
  [false, 'Mark Out', 'KA 02 MV 9']);
  await page.click('#btn-cancel-vehicle-movement');
  await page.waitForSelector('#vehicle-view-container:not([hidden])');
  release();
  await page.unroute(/\/invoke\/vehicle_photo$/);
  // The record then shows its own photos and one group per movement.
  await page.waitForFunction(() => document.querySelectorAll('#vehicle-view-movement-photos img.vi-photo').length === 10);
  assert.deepEqual(await page.evaluate(() => [document.querySelectorAll('#vehicle-view-images img.vi-photo').length,
    [...document.querySelectorAll('#vehicle-view-movement-photos .ve-move-head')].map((head) => head.textContent.replace(/\s+/g, ' ').trim().split(' · ')[0])]),
  [5, ['Out Service trip', 'In Service trip']]);
  await shoot(page, '13-movement-photos');
  assert.deepEqual(errors, []);
  await page.close();
});

test('at the image limit the adders go, and a filled slot still has Upload and Camera: shot again, it is replaced; '
  + 'Escape asks first exactly when the form holds what it did not open with', async () => {
  const { page, errors } = await openEntryForm();
  for (const slot of ['front', 'back', 'side', 'bed_level', 'chassis']) {
    await uploadOn(page, 'vehicle-form-images', slot, await jpegFile(page, `${slot}.jpg`, 320, 240));
  }
  // Three extra photos in one pick reach the organization's limit of eight.
  const extras = [];
  for (const name of ['x1.jpg', 'x2.jpg', 'x3.jpg']) extras.push(await jpegFile(page, name, 320, 240));
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#vehicle-form-images [data-adder="files"]')]);
  await chooser.setFiles(extras);
  await page.waitForFunction(() => document.querySelectorAll('#vehicle-form-images img.vi-photo').length === 8);
  assert.equal(await page.evaluate(() => document.querySelectorAll('#vehicle-form-images [data-adder]').length), 0);
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#vehicle-form-images .vi-tile')].map((tile) =>
    [tile.dataset.slot, [...tile.querySelectorAll('.vi-buttons .btn')].map((button) => button.textContent)])), [
    ['front', ['Upload', 'Camera']], ['back', ['Upload', 'Camera']], ['side', ['Upload', 'Camera']],
    ['bed_level', ['Upload', 'Camera']], ['chassis', ['Upload', 'Camera']], ['others', []], ['others', []], ['others', []],
  ]);
  await shoot(page, '8-image-limit');

  // The Front photo shot again with the camera takes the place of the one there.
  const before = await page.getAttribute('#vehicle-form-images .vi-tile[data-slot="front"] img', 'src');
  await page.click('#vehicle-form-images .vi-tile[data-slot="front"] .btn:has-text("Camera")');
  await page.waitForSelector('#vehicle-camera.is-open');
  assert.equal(await page.inputValue('#cam-slot'), 'front');
  await page.waitForFunction(() => !document.getElementById('cam-live').hidden);
  await page.click('#cam-capture');
  await page.waitForSelector('#cam-use:not([hidden])');
  await page.click('#cam-use');
  await page.waitForSelector('#vehicle-camera', { state: 'hidden' });
  await page.waitForFunction((old) => document.querySelector('#vehicle-form-images .vi-tile[data-slot="front"] img').src !== old, before);
  assert.deepEqual(await page.evaluate(() => [document.querySelectorAll('#vehicle-form-images img.vi-photo').length,
    document.getElementById('noticeModal').hidden]), [8, true]);
  // An Upload on the filled Rear tile replaces its photo too.
  const rear = await page.getAttribute('#vehicle-form-images .vi-tile[data-slot="back"] img', 'src');
  await uploadOn(page, 'vehicle-form-images', 'back', await jpegFile(page, 'rear-again.jpg', 640, 480));
  await page.waitForFunction((old) => document.querySelector('#vehicle-form-images .vi-tile[data-slot="back"] img').src !== old, rear);
  assert.equal(await page.evaluate(() => document.querySelectorAll('#vehicle-form-images img.vi-photo').length), 8);

  // Escape on the form: it asks "Discard changes?" when the form holds something other than what it
  // opened with, and closes at once when it does not. Answers whether it asked (then Discard closes it).
  const escapeAsks = async () => {
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.getElementById('commonModal').hidden || document.getElementById('vehicle-form-container').hidden);
    const asked = await page.evaluate(() => !document.getElementById('commonModal').hidden);
    if (asked) {
      assert.equal(await page.textContent('#modalTitle'), 'Discard changes?');
      await page.click('#commonModal button:has-text("Discard")');
      await page.waitForSelector('#vehicle-form-container', { state: 'hidden' });
    }
    return asked;
  };
  // A pick from one of the kit's dropdowns, by the pointer.
  const pickFrom = async (id, text) => {
    await page.click(`.select-wrapper:has(#${id}) .select-trigger`);
    await page.waitForSelector('.select-dropdown.is-open');
    await page.click(`.select-dropdown.is-open .select-option:text-is("${text}")`);
    await page.waitForFunction(() => !document.querySelector('.select-dropdown.is-open'));
  };
  const textFile = (name) => page.evaluate((n) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File(['Invoice INV-1\n'], n, { type: 'text/plain' }));
    document.getElementById('vehicle-form-attachments-drop')
      .dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: transfer }));
  }, name);
  const cases = [
    // what the person does on a new form, whether Escape asks first
    ['the eight photos of the form above', async () => {}, true],
    ['nothing', async () => {}, false],
    ['a field typed', () => page.fill('#transport_name', 'Coastline Logistics'), true],
    ['"Truck" picked from Vehicle Type a while after the list opened', async () => {
      await page.click('.select-wrapper:has(#vehicle_type) .select-trigger');
      await page.waitForSelector('.select-dropdown.is-open');
      // The page's clock moves on two seconds while the list is open, instead of a wait.
      await page.evaluate(() => {
        const real = Date.now;
        window.__realNow = real;
        Date.now = () => real() + 2000;
      });
      await page.click('.select-dropdown.is-open .select-option:text-is("Truck")');
      await page.evaluate(() => { Date.now = window.__realNow; });
      assert.equal(await page.inputValue('#vehicle_type'), 'truck');
    }, true],
    ['a camera photo only', async () => {
      await page.click('#vehicle-form-images [data-adder="camera"]');
      await page.waitForSelector('#vehicle-camera.is-open');
      await page.waitForFunction(() => !document.getElementById('cam-live').hidden);
      await page.click('#cam-capture');
      await page.waitForSelector('#cam-use:not([hidden])');
      await page.click('#cam-use');
      await page.waitForSelector('#vehicle-camera', { state: 'hidden' });
      await page.waitForSelector('#vehicle-form-images .vi-tile[data-slot="front"] img.vi-photo');
    }, true],
    ['an uploaded photo only', () => uploadOn(page, 'vehicle-form-images', 'side', { name: 'side.jpg', mimeType: 'image/jpeg', buffer: sidePhoto }), true],
    ['a document only, dropped', async () => {
      await textFile('invoice.txt');
      await page.waitForSelector('#vehicle-form-attachments-list .att-item', { state: 'attached' });
    }, true],
    ['a contact saved', async () => {
      await page.fill('#contact-name', 'Ravi Kumar');
      await page.fill('#contact-phone', '9876543210');
      await page.click('#contact-save');
      await page.waitForSelector('#contact-name', { state: 'detached' });
    }, true],
    ['a field typed and cleared, the direction changed and changed back, a photo taken and removed', async () => {
      await page.fill('#vehicle_number', 'KA 01');
      await page.fill('#vehicle_number', '');
      await pickFrom('vehicle_direction', 'Out');
      await pickFrom('vehicle_direction', 'In');
      await uploadOn(page, 'vehicle-form-images', 'chassis', { name: 'chassis.jpg', mimeType: 'image/jpeg', buffer: sidePhoto });
      await page.click('#vehicle-form-images .vi-tile[data-slot="chassis"] .vi-remove');
      await page.waitForSelector('#vehicle-form-images .vi-tile[data-slot="chassis"] img.vi-photo', { state: 'detached' });
    }, false],
  ];
  const sidePhoto = (await jpegFile(page, 'side.jpg', 320, 240)).buffer;
  for (const [what, act, asks] of cases) {
    if (await page.evaluate(() => document.getElementById('vehicle-form-container').hidden)) {
      await page.click('#btn-new-vehicle-entry');
      await page.waitForSelector('#vehicle-form-container.rd-drawer:not([hidden])');
    }
    await act();
    assert.equal(await escapeAsks(), asks, what);
    assert.equal(await page.evaluate(() => document.getElementById('vehicle-form-container').hidden), true, what);
  }
  assert.deepEqual(errors, []);
  await page.close();
});

test('a file dropped on any tile of the photo card is taken, an extra photo\'s tile included', async () => {
  const { page, errors } = await openEntryForm();
  // Drops `files` ([name, type]) on the last tile `selector` finds as the browser hands over a drag from the
  // desktop; answers whether the page took the dragover and the drop (else the browser opens the file).
  const drop = (selector, files) => page.evaluate(async ([s, given]) => {
    const transfer = new DataTransfer();
    for (const [name, type] of given) {
      const canvas = document.createElement('canvas');
      canvas.width = 160;
      canvas.height = 120;
      canvas.getContext('2d').fillRect(0, 0, 80, 60);
      const blob = type.startsWith('image/') ? await new Promise((resolve) => canvas.toBlob(resolve, type)) : new Blob(['a line'], { type });
      transfer.items.add(new File([blob], name, { type }));
    }
    const tiles = document.querySelectorAll(s);
    const tile = tiles[tiles.length - 1];
    const send = (kind) => {
      const event = new DragEvent(kind, { bubbles: true, cancelable: true, dataTransfer: transfer });
      tile.dispatchEvent(event);
      return event.defaultPrevented;
    };
    send('dragenter');
    return [send('dragover'), send('drop')];
  }, [selector, files]);
  const photos = () => page.evaluate(() => [...document.querySelectorAll('#vehicle-form-images .vi-tile')]
    .filter((tile) => tile.querySelector('img.vi-photo')).map((tile) => tile.dataset.slot));
  const EXTRA = '#vehicle-form-images .vi-tile[data-slot="others"]:not([data-adder])';
  const cases = [
    // the tile, the files, the photos after
    ['#vehicle-form-images [data-adder="files"]', [['x1.jpg', 'image/jpeg']], ['others']],
    [EXTRA, [['x2.jpg', 'image/jpeg'], ['x3.png', 'image/png']], ['others', 'others', 'others']],
    ['#vehicle-form-images .vi-tile[data-slot="side"]', [['side.png', 'image/png'], ['more.jpg', 'image/jpeg']], ['side', 'others', 'others', 'others']],
    ['#vehicle-form-images [data-adder="camera"]', [['x4.jpg', 'image/jpeg']], ['side', 'others', 'others', 'others', 'others']],
    [EXTRA, [['x5.jpg', 'image/jpeg']], ['side', 'others', 'others', 'others', 'others', 'others']],
  ];
  for (const [selector, files, after] of cases) {
    const name = `${files.map(([file]) => file).join(', ')} on ${selector}`;
    assert.deepEqual(await drop(selector, files), [true, true], `${name}: taken by the page`);
    await page.waitForFunction((n) => document.querySelectorAll('#vehicle-form-images img.vi-photo').length === n, after.length)
      .catch(() => {});
    assert.deepEqual(await photos(), after, name);
  }
  await page.evaluate((s) => document.querySelector(s).scrollIntoView(), EXTRA);
  await shoot(page, '11-dropped-extras');
  // A file that is not PNG or JPEG, dropped on an extra photo, is refused by its name.
  assert.deepEqual(await drop(EXTRA, [['notes.txt', 'text/plain']]), [true, true]);
  await toastShown(page, 'notes.txt: only PNG, JPG and JPEG images are allowed.');
  assert.equal((await photos()).length, 6);

  // Leaving a field for a control of the card (the field's change redraws the form's rules): the
  // control pressed is the one clicked, so the first click does what it says.
  await page.evaluate(() => document.addEventListener('click', (event) => {
    if (window.pressing && event.target.closest(window.pressing)) window.clickLanded = true;
  }, true));
  const FRONT = '#vehicle-form-images .vi-tile[data-slot="front"]';
  const closeCamera = () => page.evaluate(async () => (await import('/pictures/camera-window.js')).closeCamera());
  const controls = [
    // the field left, the control pressed, what it opens
    ['transport_name', `${FRONT} .vi-buttons .btn:first-child`, 'picker'],
    ['vehicle_number', `${FRONT} .vi-buttons .btn:last-child`, 'camera'],
    ['invoice_number', '#vehicle-form-images [data-adder="files"]', 'picker'],
    ['delay_reason', '#vehicle-form-images [data-adder="camera"]', 'camera'],
    ['vendor_name', '#vehicle-form-images .vi-tile[data-slot="side"] .vi-remove', 'removed'],
  ];
  for (const [field, control, opens] of controls) {
    await page.fill(`#${field}`, `typed in ${field}`);
    await page.evaluate((c) => { window.pressing = c; window.clickLanded = false; }, control);
    const picker = opens === 'picker' ? page.waitForEvent('filechooser').catch(() => null) : null;
    await page.click(control);
    assert.equal(await page.evaluate(() => window.clickLanded), true, `${control} after ${field}`);
    if (opens === 'picker') assert.ok(await picker, control);
    if (opens === 'camera') {
      await page.waitForSelector('#vehicle-camera.is-open');
      await closeCamera();
      await page.waitForSelector('#vehicle-camera', { state: 'hidden' });
    }
    if (opens === 'removed') await page.waitForFunction(() => !document.querySelector('#vehicle-form-images .vi-tile[data-slot="side"] img'));
  }
  assert.equal((await photos()).length, 5);
  assert.deepEqual(errors, []);
  await page.close();
});

test('seal numbers are compared as the save compares them, trimmed with their case kept: the refusal comes at the form; a save that ends after the next form opened leaves it open', async () => {
  const { page, errors } = await openPage(started.browser.context, started.console.url);
  await call(page, 'operator_sign_in', { pin: OPERATOR_PIN });
  await openScreen(page);
  const saves = [];
  page.on('request', (request) => {
    if (request.url().includes('/invoke/save_vehicle_entry')) saves.push(request.url());
  });
  await page.click('#btn-new-vehicle-entry');
  await page.waitForSelector('#vehicle-form-container:not([hidden])');
  await page.fill('#transport_name', 'Coastline Logistics');
  await page.fill('#vehicle_number', 'KA 03 SL 100');
  await choose(page, 'load_status', 'empty');
  await choose(page, 'vehicle_type', 'container');
  await choose(page, 'seal_condition', 'intact');
  const noteMarked = () => page.evaluate(() => !document.querySelector('#seal_note-row [data-required-mark]').hidden);
  const cases = [
    // on the documents, found, a note needed, the refusal
    [' sl-100 ', 'SL-100', true, 'Note what is wrong with the seal.'],
    ['SL-100 ', '  SL-100', false, 'Take the photo of the seal.'],
    ['', 'sl-100', false, 'Take the photo of the seal.'],
  ];
  for (const [expected, found, needed, sentence] of cases) {
    const name = JSON.stringify([expected, found]);
    await page.fill('#seal_expected', expected);
    await page.fill('#seal_found', found);
    assert.equal(await noteMarked(), needed, name);
    if (needed) await shoot(page, '9-seal-note');
    await page.click('#btn-save-vehicle-entry');
    await toastShown(page, sentence);
    if (needed) assert.equal(await page.evaluate(() => document.activeElement.id), 'seal_note', name);
  }
  assert.deepEqual(saves, []);

  // Saved while the person cancels and starts the next entry: the save's answer leaves the new form
  // open as it is, and the first entry is in the list. The next form starts empty: the order's
  // vendor filled into this one is not carried over.
  await choose(page, 'vehicle_sealed', '0');
  await choose(page, 'expected_po', '501');
  assert.equal(await page.inputValue('#vendor_name'), 'Sri Metals');
  await page.evaluate(async () => {
    const card = await import('/vehicle/photo-card.js');
    const canvas = document.createElement('canvas');
    canvas.width = 64;
    canvas.height = 48;
    const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/jpeg'));
    for (const slot of ['front', 'back', 'side', 'bed_level', 'chassis']) {
      await card.addFiles('vehicle-form-images', slot, [new File([blob], `${slot}.jpg`, { type: 'image/jpeg' })]);
    }
  });
  let answer = null;
  const asked = new Promise((resolve) => { answer = resolve; });
  await page.route(/\/invoke\/save_vehicle_entry$/, (route) => answer(route));
  await page.click('#btn-save-vehicle-entry');
  const save = await asked;
  await page.click('#btn-cancel-vehicle-entry');
  await page.click('#btn-new-vehicle-entry');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('vendor_name').value, document.getElementById('vendor_name').readOnly,
    document.getElementById('expected_po').value]), ['', false, 'none']);
  await page.fill('#transport_name', 'Ridge Haulage');
  await save.continue();
  await toastShown(page, 'Vehicle entry saved. It uploads to Dravenley by itself.');
  await page.waitForFunction(() => [...document.querySelectorAll('#vehicle-body tr[data-ref] td:first-child')].some((td) => td.textContent.includes('KA 03 SL 100')));
  assert.deepEqual(await page.evaluate(() => [document.getElementById('vehicle-form-container').hidden, document.getElementById('vehicle-view-container').hidden,
    document.getElementById('transport_name').value]), [false, true, 'Ridge Haulage']);
  await page.unroute(/\/invoke\/save_vehicle_entry$/);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the page\'s note follows every setup refresh, its bubble open or not; Mark Out follows the mode on the rows and an open record', async () => {
  const page = await started.browser.context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  const events = await fakeEvents(page);
  const setups = {
    online: { data: { mode: 'console', vehicle_types: [], purchase_orders: [], movement_purposes: [] }, offline: false },
    offline: { data: { mode: 'console', vehicle_types: [], purchase_orders: [], movement_purposes: [] }, offline: true },
    server: { data: { mode: 'server' }, offline: false },
    refused: 'The vehicle setup could not be read.',
  };
  let setup = 'offline';
  let entries = [];
  await fakeCommands(page, {
    station_state: () => ({ server: started.server.url, device: { name: 'Gate 1', device_id: 'dev-1' } }),
    vehicle_entries: () => entries,
    vehicle_setup: () => {
      if (typeof setups[setup] === 'string') throw setups[setup];
      return setups[setup];
    },
  });
  // The note as shown: the "i", the text of its bubble (lifted into the UI layer while open),
  // whether a bubble is on screen, and "New Vehicle Entry".
  await page.addInitScript(() => {
    window.noteShown = () => {
      const holder = document.querySelector('#vehicle-view [data-page-hint]');
      const bubble = document.querySelector('.tooltip-content--lifted') || holder.querySelector('.tooltip-content');
      return {
        hint: !holder.hidden,
        note: holder.hidden ? '' : bubble.textContent,
        bubble: [...document.querySelectorAll('.tooltip-content')].some((b) => b.getClientRects().length > 0),
        button: !document.getElementById('btn-new-vehicle-entry').hidden,
      };
    };
  });
  await watchCommands(page);
  await page.goto(started.console.url);
  // A start that does not finish says what it waits for.
  await page.waitForFunction(() => document.documentElement.dataset.ready === 'true').catch(async (failure) => {
    const shows = await page.evaluate(() => ({
      loader: document.getElementById('loader-text')?.textContent ?? null, waiting: window.commandsWaiting,
    })).catch((error) => String(error));
    throw new Error(`the page did not finish its start; it showed ${JSON.stringify(shows)}`, { cause: failure });
  });
  await page.evaluate(async () => (await import('/core/shell.js')).showView('vehicle'));
  await page.waitForFunction(() => !document.getElementById('vehicle-view').hidden);

  const state = () => page.evaluate(() => window.noteShown());
  const NOTES = {
    offline: 'Dravenley can\'t be reached. Entries are saved on this PC and upload by themselves once it is back.',
    server: 'Your organization records vehicle entries in Dravenley. To record them here, an admin can switch Vehicle Entry to Control Console in Module Settings.',
    refused: setups.refused,
    online: '',
  };
  const expected = (name, open) => ({
    hint: name !== 'online', note: NOTES[name], bubble: open && name !== 'online', button: name === 'online' || name === 'offline',
  });
  // Sends the refresh, then waits until the screen has read the setup again and shows `want`.
  async function refresh(name, want, label) {
    setup = name;
    const read = page.waitForRequest(/\/invoke\/vehicle_setup/);
    events.send('setup-refreshed');
    await read;
    try {
      await page.waitForFunction((w) => JSON.stringify(window.noteShown()) === JSON.stringify(w), want);
    } catch {
      assert.deepEqual({ shown: await state(), errors }, { shown: want, errors: [] }, label);
    }
  }
  const cases = [
    // the setup before, the setup after
    ['offline', 'online'],
    ['server', 'online'],
    ['server', 'offline'],
    ['offline', 'server'],
    ['offline', 'refused'],
    ['refused', 'offline'],
  ];
  for (const [before, after] of cases) {
    const name = `${before} to ${after}`;
    await page.mouse.move(1, 1);
    await refresh(before, expected(before, false), `${name}: before`);
    await page.hover('#vehicle-view [data-page-hint]');
    await page.waitForSelector('.tooltip-content--lifted');
    assert.deepEqual(await state(), expected(before, true), `${name}: the bubble open`);
    await refresh(after, expected(after, true), name);
    if (after === 'server') await shoot(page, '10-note-changed-open');
  }

  // The mode reaches the rows and an open record too: Mark Out shows only while the console records
  // entries.
  entries = [{ client_ref: 'e-1', recorded_at: '2026-12-01T08:00:00Z', photos: [], documents: [], state: 'synced', message: null,
    gate_pass: 'GP-1', movements: [], fields: { vehicle_number: 'KA 05 MD 1', vehicle_direction: 'in', load_status: 'empty' } }];
  await page.evaluate(async () => (await import('/vehicle/vehicle-entry.js')).loadVehicleList());
  await page.click('#vehicle-body tr[data-ref="e-1"] td:nth-child(2)');
  await page.waitForSelector('#vehicle-view-container:not([hidden])');
  await page.mouse.move(1, 1);
  const marks = () => page.evaluate(() => ({
    record: !document.getElementById('btn-vehicle-mark').hidden,
    row: [...document.querySelectorAll('#vehicle-body tr[data-ref="e-1"] button.btn')].map((button) => button.textContent.trim()),
  }));
  assert.deepEqual(await marks(), { record: true, row: ['Mark Out', 'Print Gate Pass'] });
  for (const [name, record, row] of [['server', false, ['Print Gate Pass']], ['online', true, ['Mark Out', 'Print Gate Pass']]]) {
    await refresh(name, expected(name, false), `${name}: the record open`);
    assert.deepEqual(await marks(), { record, row }, name);
  }
  assert.deepEqual(errors, []);
  await page.close();
});

// Where the focus is, as a person reads it: the record, a row or the element's id, and the control's name.
const focusedOn = (page) => page.evaluate(() => {
  const at = document.activeElement;
  const row = at.closest('#vehicle-body tr');
  const place = at.closest('#vehicle-view-container') ? 'record' : row ? 'row' : at.id;
  return `${place}: ${at.getAttribute('aria-label') || at.textContent.replace(/\s+/g, ' ').trim()}`;
});
// Notes where the focus is as soon as the page has handled the next change of `selector`'s `hidden`
// (a record or form shown or hidden), before the page draws again: what a key pressed at once meets.
// focusOnChange(page) waits for the note.
const watchFocusOnChange = (page, selector) => page.evaluate((s) => {
  window.focusOnChange = null;
  const watcher = new MutationObserver(async () => {
    watcher.disconnect();
    for (let i = 0; i < 100; i += 1) await null; // the page's own answers to the change, all of them
    const at = document.activeElement;
    const row = at.closest('#vehicle-body tr');
    const place = at.closest('#vehicle-view-container') ? 'record' : row ? 'row' : at.id;
    window.focusOnChange = `${place}: ${at.getAttribute('aria-label') || at.textContent.replace(/\s+/g, ' ').trim().slice(0, 60)}`;
  });
  watcher.observe(document.querySelector(s), { attributes: true, attributeFilter: ['hidden'] });
}, selector);
const focusOnChange = async (page) => (await page.waitForFunction(() => window.focusOnChange)).jsonValue();
// Waits for the page's sign that a focus the last press moved takes keys again.
const pressableNow = (page) => page.waitForFunction(() => !document.documentElement.hasAttribute('data-focus-guard'));
// Focuses the shown item of the open menu that reads `text`, then Enter: a press of its own.
async function pickByKey(page, text) {
  await page.waitForFunction((t) => [...document.querySelectorAll('.ra-menu--open [role="menuitem"]')]
    .some((item) => item.textContent.trim() === t && item.getClientRects().length), text);
  await page.evaluate((t) => [...document.querySelectorAll('.ra-menu--open [role="menuitem"]')]
    .find((item) => item.textContent.trim() === t && item.getClientRects().length).focus(), text);
  await pressableNow(page);
  await page.keyboard.press('Enter');
}

test('Mark In from the record\'s More actions, by keyboard: Escape goes back to the record\'s menu, then to the row\'s Actions', async () => {
  const { page, errors } = await openPage(started.browser.context, started.console.url);
  await call(page, 'operator_sign_in', { pin: OPERATOR_PIN });
  await openScreen(page);
  await page.waitForSelector('#vehicle-body tr[data-ref] .ra-trigger');
  const focused = () => focusedOn(page);
  const pick = (text) => pickByKey(page, text);
  const pressable = () => pressableNow(page);
  await page.evaluate(() => document.querySelector('#vehicle-body tr[data-ref] .ra-trigger').focus());
  const rowActions = await focused();
  await page.keyboard.press('Enter');
  await pick('View Details');
  await page.waitForSelector('#vehicle-view-container.rd-drawer');
  await page.waitForFunction(() => document.getElementById('vehicle-view-container').contains(document.activeElement));
  const mark = await page.textContent('#btn-vehicle-mark');
  await pressable();
  await page.evaluate(() => document.querySelector('#vehicle-view-container .rd-bar .ra-trigger').focus());
  await page.keyboard.press('Enter');
  await pick(mark);
  await page.waitForSelector('#vehicle-movement-form-container.rd-drawer');
  await page.waitForFunction(() => document.getElementById('vehicle-movement-form-container').contains(document.activeElement));
  assert.equal(await page.textContent('#vehicle-movement-title'), mark);

  // Cancel by keyboard, then Mark In again and Escape: each goes back to the record's menu.
  for (const leave of ['Cancel', 'Escape']) {
    if (leave === 'Cancel') {
      await pressable();
      await page.evaluate(() => document.getElementById('btn-cancel-vehicle-movement').focus());
      await page.keyboard.press('Enter');
    } else {
      await pressable();
      await page.keyboard.press('Enter');
      await pick(mark);
      await page.waitForSelector('#vehicle-movement-form-container.rd-drawer');
      await page.waitForFunction(() => document.getElementById('vehicle-movement-form-container').contains(document.activeElement));
      await page.keyboard.press('Escape');
    }
    await page.waitForSelector('#vehicle-view-container.rd-drawer');
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.equal(await focused(), 'record: More actions', leave);
  }
  // The record closed: the row's Actions have the focus at once (a key pressed right after meets
  // them, not the list), and keep it once the drawer is gone.
  await watchFocusOnChange(page, '#vehicle-view-container');
  await page.keyboard.press('Escape');
  assert.equal(await focusOnChange(page), rowActions, 'at once');
  await page.waitForSelector('#vehicle-view-container:not(.rd-drawer)', { state: 'hidden' });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  assert.equal(await focused(), rowActions);
  assert.deepEqual(errors, []);
  await page.close();
});

// A record opened by a click on its row took the focus from no control: closed, by key or by mouse,
// it gives the focus to the row's Actions, where a record opened from them gives it back.
test('a record opened by a click on its row gives the focus back to the row\'s Actions, closed by Escape or by its Close', async () => {
  const { page, errors } = await openPage(started.browser.context, started.console.url);
  await call(page, 'operator_sign_in', { pin: OPERATOR_PIN });
  await openScreen(page);
  const cell = '#vehicle-body tr[data-ref] td:nth-child(3)';
  await page.waitForSelector('#vehicle-body tr[data-ref] .ra-trigger');
  const closings = [
    ['Escape', () => page.keyboard.press('Escape')],
    ['Close', () => page.click('#vehicle-view-container .rd-close')],
  ];
  // Twice round: the second time the focus rests on the page where the first close left it.
  for (const [way, close] of [...closings, ...closings]) {
    await page.click(cell);
    await page.waitForSelector('#vehicle-view-container.rd-drawer');
    await page.waitForFunction(() => document.getElementById('vehicle-view-container').contains(document.activeElement));
    await pressableNow(page);
    await close();
    await page.waitForSelector('#vehicle-view-container:not(.rd-drawer)', { state: 'hidden' });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.equal(await focusedOn(page), 'row: Actions', way);
  }
  assert.deepEqual(errors, []);
  await page.close();
});

// The save's message comes over the record the save shows again; the form that asked for it is
// gone. Once the message and the record are closed, the focus is back on the control the person
// opened the form with, not on the page.
test('a movement recorded by keyboard from a row\'s Actions: OK on its message, then Escape, gives the focus back to '
  + 'those Actions', async () => {
  const { page, errors } = await openPage(started.browser.context, started.console.url);
  await call(page, 'operator_sign_in', { pin: OPERATOR_PIN });
  await openScreen(page);
  const trigger = '#vehicle-body tr[data-ref] .ra-trigger';
  await page.waitForSelector(trigger);
  await page.evaluate((t) => document.querySelector(t).focus(), trigger);
  const rowActions = await focusedOn(page);
  const opener = await page.$(trigger);
  await page.keyboard.press('Enter');
  const mark = await page.evaluate(() => [...document.querySelectorAll('.ra-menu--open [role="menuitem"]')]
    .map((item) => item.textContent.trim()).find((text) => /^Mark (In|Out)$/.test(text)));
  await pickByKey(page, mark);
  await page.waitForSelector('#vehicle-movement-form-container.rd-drawer');
  const purpose = await page.evaluate(() => [...document.getElementById('movement_purpose').options]
    .map((option) => option.value).find((value) => value && value !== 'delivery'));
  await choose(page, 'movement_purpose', purpose);
  await choose(page, 'movement_load_status', 'empty');
  await page.fill('#movement_invoice', 'RET-9');
  await choose(page, 'movement_vendor', '__other__');
  await page.fill('#movement_vendor_other', 'Ridge Scrap');
  await page.fill('#movement_reason', 'Back by keyboard');
  for (const slot of ['front', 'back', 'side', 'bed_level', 'chassis']) {
    await uploadOn(page, 'vehicle-movement-images', slot, await jpegFile(page, `keys-${slot}.png`, 320, 240));
  }
  const before = (await call(page, 'vehicle_entries')).reduce((count, entry) => count + entry.movements.length, 0);
  await page.evaluate(() => document.getElementById('btn-save-vehicle-movement').focus());
  await pressableNow(page);
  await page.keyboard.press('Enter');
  await page.waitForSelector('#noticeModal:not([hidden])');
  assert.match(await page.textContent('#noticeBody'), /^Vehicle marked (In Plant|Out of Plant)\.$/);
  await page.waitForFunction(() => document.activeElement === document.getElementById('noticeOk'));
  await pressableNow(page);
  await page.keyboard.press('Enter');
  await page.waitForSelector('#noticeModal', { state: 'hidden' });
  await page.waitForSelector('#vehicle-view-container.rd-drawer');
  await page.waitForFunction(() => document.activeElement !== document.body);
  assert.match(await focusedOn(page), /^record: /);
  // The movement drew the row anew under the record: its Actions as drawn now have the focus back,
  // at once and once the drawer is gone.
  assert.equal(await opener.evaluate((node) => node.isConnected), false);
  await pressableNow(page);
  await watchFocusOnChange(page, '#vehicle-view-container');
  await page.keyboard.press('Escape');
  assert.equal(await focusOnChange(page), rowActions, 'at once');
  await page.waitForSelector('#vehicle-view-container:not(.rd-drawer)', { state: 'hidden' });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  assert.equal(await focusedOn(page), rowActions);
  const after = (await call(page, 'vehicle_entries')).reduce((count, entry) => count + entry.movements.length, 0);
  assert.equal(after, before + 1);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the list keeps the back end\'s order, newest first: a new entry and a changed one stand where it puts them, '
  + 'with no sort and after a sort cycled back to none, and past one page', async () => {
  const page = await started.browser.context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  const entry = (n, movements = []) => ({
    client_ref: `e-${n}`, recorded_at: new Date(Date.UTC(2026, 0, 1, 8, n)).toISOString(), photos: [], documents: [],
    state: 'synced', message: null, gate_pass: `GP-${n}`, movements,
    fields: { vehicle_number: `KA 01 V ${n}`, vehicle_direction: 'in', load_status: 'empty' },
  });
  const out = (n) => [{ client_ref: `m-${n}`, recorded_at: new Date(Date.UTC(2026, 0, 2, 8, n)).toISOString(), photos: [],
    state: 'pending', message: null, fields: { direction: 'out', purpose: 'weighing_only', load_status: 'empty' } }];
  let entries = [entry(2), entry(1)];
  await fakeCommands(page, {
    station_state: () => ({ server: started.server.url, device: { name: 'Gate 1', device_id: 'dev-1' } }),
    vehicle_entries: () => entries,
    vehicle_setup: () => ({ data: { mode: 'console', vehicle_types: [], purchase_orders: [], movement_purposes: [] }, offline: false }),
  });
  await page.goto(started.console.url);
  await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
  await page.evaluate(async () => (await import('/core/shell.js')).showView('vehicle'));
  await page.waitForFunction(() => document.querySelectorAll('#vehicle-body tr[data-ref]').length === 2);
  const reload = () => page.evaluate(async () => (await import('/vehicle/vehicle-entry.js')).loadVehicleList());
  const refs = () => page.evaluate(() => [...document.querySelectorAll('#vehicle-body tr[data-ref]')]
    .filter((tr) => !tr.classList.contains('tc-page-off')).map((tr) => tr.dataset.ref));
  const header = '#vehicle-view th.tc-sortable[data-tc-col="0"]';
  const cases = [
    // header clicks before the reload (3: ascending, descending, none), the entries then, the rows shown
    { clicks: 0, entries: [entry(3), entry(2, out(2)), entry(1)], shown: ['e-3', 'e-2', 'e-1'] },
    { clicks: 3, entries: [entry(4), entry(3, out(3)), entry(2, out(2)), entry(1)], shown: ['e-4', 'e-3', 'e-2', 'e-1'] },
  ];
  for (const c of cases) {
    for (let i = 0; i < c.clicks; i += 1) {
      await clickTimeOver(page);
      await page.click(header);
    }
    entries = c.entries;
    await reload();
    assert.deepEqual(await refs(), c.shown, `${c.clicks} clicks`);
  }
  // With more than one page, the newest entry is on the first.
  entries = Array.from({ length: 55 }, (_, i) => entry(55 - i));
  await reload();
  entries = [entry(56), ...entries];
  await reload();
  assert.deepEqual(await page.evaluate(() => [document.querySelector('#vehicle-view .tc-range').textContent]),
    ['1-50']);
  assert.deepEqual((await refs()).slice(0, 2), ['e-56', 'e-55']);
  await shoot(page, '11-list-newest-first');
  assert.deepEqual(errors, []);
  await page.close();
});

// Vehicle Entry read through in Chromium with the page's commands answered by the test: the list's
// columns, row menus and record for entries in each upload state.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { fakeCommands } from './backend-fake.mjs';
import { asOneGesture, chooseOption, enterTwice, shootThemes, startBrowser, startConsole } from './harness.mjs';

const started = { console: null, browser: null };
before(async () => {
  started.console = await startConsole();
  started.browser = await startBrowser();
});
after(async () => {
  await started.browser?.close();
  await started.console?.stop();
});

const at = (day, hour, minute) => new Date(2026, 11, day, hour, minute, 5).toISOString();
const entry = (n, extra = {}) => ({
  client_ref: `e-${n}`, recorded_at: at(10 + n, 9 + n, 5), photos: [], documents: [], state: 'synced', message: null,
  gate_pass: `GP-${n}`, movements: [],
  fields: { vehicle_number: `KA 01 V ${n}`, vehicle_direction: 'in', load_status: 'loaded', vehicle_type: 'container',
    entry_type: 'purchase_order', transport_name: `Carrier ${n}` },
  ...extra,
});
const movement = (n, state, message = null) => ({ client_ref: `m-${n}`, recorded_at: at(20, 8, n), photos: [], state, message,
  fields: { direction: 'out', purpose: 'return', load_status: 'empty', reason: 'Back' } });

async function openList(entries, orders = []) {
  const page = await started.browser.context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  const calls = await fakeCommands(page, {
    station_state: () => ({ server: 'http://127.0.0.1:9', device: { name: 'Gate 1', device_id: 'dev-1' } }),
    vehicle_entries: () => entries,
    vehicle_sync_status: () => null,
    print_slip: () => 'Gate Printer',
    vehicle_setup: () => ({ data: { mode: 'console', vehicle_types: [{ value: 'container', label: 'Container Truck' }],
      purchase_orders: orders, movement_purposes: [{ value: 'return', label: 'Return', direction: '', invoice: false, reason: true },
        { value: 'delivery', label: 'Delivery', direction: '', invoice: true, reason: false }] },
    offline: false }),
  });
  await page.goto(started.console.url);
  await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
  await page.evaluate(async () => (await import('/core/shell.js')).showView('vehicle'));
  await page.waitForFunction((n) => document.querySelectorAll('#vehicle-body tr[data-ref] .ra-trigger').length === n, entries.length);
  return { page, errors, calls };
}

// Pastes `text` into the field `selector` at its cursor as the browser does: the page's paste
// handler first, then, unless it took the paste itself, the text inserted as typed (cut at the
// field's length limit).
async function pasteAt(page, selector, text, cursor = null) {
  await page.focus(selector);
  await page.evaluate(([s, t, at]) => {
    const field = document.querySelector(s);
    if (at !== null) field.setSelectionRange(at, at);
    const data = new DataTransfer();
    data.setData('text/plain', t);
    const event = new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true });
    if (field.dispatchEvent(event)) document.execCommand('insertText', false, t);
  }, [selector, text, cursor]);
}

async function pasteInto(page, selector, text) {
  await page.fill(selector, '');
  await pasteAt(page, selector, text);
}

test('the list\'s headers carry their icons; a row menu has View Details first, Mark Out or Mark In, Print Gate Pass', async () => {
  const { page, errors } = await openList([entry(2, { movements: [movement(1, 'failed', 'Bad purpose')] }), entry(1)]);
  const icons = await page.evaluate(() => [...document.querySelectorAll('#vehicle-table thead th:not(.actions-header)')]
    .map((th) => [th.querySelector('.tc-sort') ? th.textContent.trim() : '', (th.querySelector('.tc-icon') || { className: '' })
      .className.replace(/.*ui-icon--/, '')]));
  assert.deepEqual(icons, [['Vehicle No', ''], ['Driver Details', 'user'], ['Location', 'rack'], ['Entry Date', 'calendar'],
    ['Entry Time', 'clock'], ['Upload Status', 'check-circle'], ['Transport Name', ''], ['Entry Type', 'tag'],
    ['Vehicle Type', 'truck'], ['Purchase Order', ''], ['Vendor', 'vendor'], ['Invoice Number', ''], ['Waybill No', ''],
    ['Delay Reason', 'notes'], ['Movements', '']]);
  const menus = [];
  for (const ref of ['e-2', 'e-1']) {
    await page.click(`#vehicle-body tr[data-ref="${ref}"] .ra-trigger`);
    menus.push(await page.evaluate(() => [...document.querySelectorAll('.ra-menu--open [role="menuitem"]')]
      .map((item) => `${item.textContent.trim()} ${item.querySelector('.ra-item-icon').className.replace(/.*ui-icon--(\S+).*/, '$1')}`)));
    await page.keyboard.press('Escape');
  }
  // The first vehicle went out with a movement the server refused: the entry itself stands, so it can come back in.
  assert.deepEqual(menus, [['View Details eye', 'Mark In three-dots', 'Print Gate Pass print'],
    ['View Details eye', 'Mark Out three-dots', 'Print Gate Pass print']]);
  assert.deepEqual(errors, []);
  await page.close();
});

test('a phone number pasted with blanks or hyphens keeps all ten digits, in a contact and in a delivery\'s driver phone', async () => {
  const { page, errors } = await openList([entry(1)]);
  await page.click('#btn-new-vehicle-entry');
  await page.waitForSelector('#vehicle-form-container.rd-drawer #contact-phone');
  const cases = [
    ['98765 43210', '9876543210'],
    ['98765-43210', '9876543210'],
    ['(987) 654-3210 ext', '9876543210'],
    ['12345678901234', '1234567890'],
  ];
  for (const [pasted, kept] of cases) {
    await pasteInto(page, '#contact-phone', pasted);
    assert.equal(await page.inputValue('#contact-phone'), kept, pasted);
  }
  // Pasted into the middle of a number typed so far, the digits go where the cursor is.
  await page.fill('#contact-phone', '');
  await page.type('#contact-phone', '9800');
  await pasteAt(page, '#contact-phone', '765 432', 2);
  assert.equal(await page.inputValue('#contact-phone'), '9876543200');
  await pasteInto(page, '#contact-phone', '98765 43210');
  await page.fill('#contact-name', 'Ravi');
  await page.focus('#contact-name');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#vehicle-contacts .ve-contact');
  assert.equal(await page.textContent('#vehicle-contacts .ve-contact-phone'), '+91 9876543210');
  assert.equal(await page.evaluate(() => JSON.parse(document.getElementById('vehicle-contacts').dataset.recordState)[0].phone),
    '+919876543210');

  // The movement form's Driver Phone, for a delivery.
  await page.click('#btn-cancel-vehicle-entry');
  await page.waitForSelector('#vehicle-form-container', { state: 'hidden' });
  await page.click('#vehicle-body tr[data-ref="e-1"] .ra-trigger');
  await page.click('.ra-menu--open [role="menuitem"]:has-text("Mark Out")');
  await page.waitForSelector('#vehicle-movement-form-container.rd-drawer');
  await page.evaluate(() => {
    const select = document.getElementById('movement_purpose');
    select.value = 'delivery';
    select.dispatchEvent(new Event('change', { bubbles: true }));
  });
  await page.waitForSelector('#movement_driver_phone:visible');
  for (const [pasted, kept] of cases) {
    await pasteInto(page, '#movement_driver_phone', pasted);
    assert.equal(await page.inputValue('#movement_driver_phone'), kept, pasted);
  }
  await shootThemes(page, 'vehicle-read', 'movement-phone-pasted');
  assert.deepEqual(errors, []);
  await page.close();
});

// A contact row saved by Enter is drawn again as text: the focus stays on the saved contact's row
// (or, with Add Contact, goes to the next row's name). The same Enter pressed again at once, as a person
// does, edits nothing and refuses nothing.
test('Enter pressed twice on a contact row saves it once: the second Enter opens no edit row and shows no refusal', async () => {
  const { page, errors } = await openList([entry(1)]);
  await page.click('#btn-new-vehicle-entry');
  await page.waitForSelector('#vehicle-form-container.rd-drawer #contact-name');
  const state = () => page.evaluate(() => ({
    saved: JSON.parse(document.getElementById('vehicle-contacts').dataset.recordState).length,
    editing: !!document.querySelector('#vehicle-contacts .ve-contact-edit #contact-name')
      && !!document.getElementById('contact-name').value,
    message: !document.getElementById('noticeModal')?.hidden,
    at: document.activeElement.matches('.ve-contact') ? 'contact row' : document.activeElement.textContent.trim() || document.activeElement.id,
  }));
  const cases = [
    // where Enter is pressed, then the gap; what stands after
    { on: '#contact-phone', ms: 50, want: { saved: 1, editing: false, message: false, at: 'contact row' } },
    { on: '#contact-phone', ms: 300, want: { saved: 1, editing: false, message: false, at: 'contact row' } },
    { on: '#contact-next', ms: 50, want: { saved: 1, editing: false, message: false, at: 'contact-name' } },
  ];
  for (const c of cases) {
    await asOneGesture(`${c.on} ${c.ms}`, async () => {
      await page.evaluate(async () => {
        const { ve } = await import('/vehicle/vehicle-shared.js');
        const { drawContacts } = await import('/vehicle/vehicle-form.js');
        ve.contacts = [];
        ve.contactEditing = -1;
        drawContacts();
      });
      // A click in the row starts a gesture of its own, apart from the last case's Enter.
      await page.click('#contact-name');
      await page.fill('#contact-name', 'Ravi');
      await page.fill('#contact-phone', '9876543210');
      await page.focus(c.on);
      return enterTwice(page, c.ms);
    });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.deepEqual(await state(), c.want, `${c.on} ${c.ms}`);
  }
  assert.deepEqual(errors, []);
  await page.close();
});

// An order with a vendor fills Vendor Name and locks it; the order changed for one without a vendor,
// or for none, or gone from the setup, gives back the name the person typed (never the vendor of an
// order no longer chosen), and the field is editable again.
test('Vendor Name: an order\'s vendor fills it; choosing no order or one without a vendor gives back the typed name', async () => {
  const orders = [{ id: 7, title: 'PO Seven', reference: 'PO-7', vendor_name: 'Sri Metals', vendor_id: 3 },
    { id: 8, title: 'PO Eight', reference: 'PO-8', vendor_name: '', vendor_id: null },
    { id: 9, title: 'PO Nine', reference: 'PO-9', vendor_name: 'Kaveri Alloys', vendor_id: 4 }];
  const { page, errors } = await openList([entry(1)], orders);
  await page.click('#btn-new-vehicle-entry');
  await page.waitForSelector('#vehicle-form-container.rd-drawer #vendor_name');
  const vendor = () => page.evaluate(() => [document.getElementById('vendor_name').value, document.getElementById('vendor_name').readOnly]);
  await page.fill('#vendor_name', 'Typed Traders');
  const steps = [
    // the order chosen, what Vendor Name then holds and whether it is read-only
    ['PO Seven (Sri Metals)', ['Sri Metals', true]],
    ['PO Nine (Kaveri Alloys)', ['Kaveri Alloys', true]],
    ['PO Eight', ['Typed Traders', false]],
    ['PO Seven (Sri Metals)', ['Sri Metals', true]],
    ['No purchase order', ['Typed Traders', false]],
  ];
  for (const [order, want] of steps) {
    await chooseOption(page, 'expected_po', order);
    assert.deepEqual(await vendor(), want, order);
  }
  // Typed again while no order names a vendor: that name is the one given back next time.
  await page.fill('#vendor_name', 'Second Name');
  await chooseOption(page, 'expected_po', 'PO Nine (Kaveri Alloys)');
  await shootThemes(page, 'vehicle-read', 'vendor-from-order');
  await chooseOption(page, 'expected_po', 'PO Eight');
  assert.deepEqual(await vendor(), ['Second Name', false]);
  // A new form starts with no typed name at all.
  await page.click('#btn-cancel-vehicle-entry');
  await page.click('#btn-new-vehicle-entry');
  await page.waitForSelector('#vehicle-form-container.rd-drawer #vendor_name');
  await chooseOption(page, 'expected_po', 'PO Seven (Sri Metals)');
  await chooseOption(page, 'expected_po', 'No purchase order');
  assert.deepEqual(await vendor(), ['', false]);
  assert.deepEqual(errors, []);
  await page.close();
});

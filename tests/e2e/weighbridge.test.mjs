// The Weighbridge against the real console linked to the test server (the demo organization), with
// the simulator weighbridge and the simulator printer: a truck drives on, the weight settles, the
// gross is locked and saved and its slip prints; later the tare gives the net and the invoice
// difference. The Lock button refuses while the platform moves. The weighbridge cameras are the
// synthetic ones, set up in Settings' Cameras card; one of them cannot be opened.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { fakeCommands } from './backend-fake.mjs';
import {
  PRINTER_SIMULATOR_ID, chooseOption, connectAndSignIn, noticeSays, openPage, shootThemes, simulatorStationWithPrinter, startBrowser,
  startConsole, startTestServer,
} from './harness.mjs';

const SCALE_ID = '6f1c2a4e-0b7d-4c55-9a3e-2d8f5b6c7a10';
const OPERATOR_PIN = '135790'; // a Console Admin: the simulator's scenarios need one
const CAMERAS = 'synthetic:Gate Camera,Yard Camera,Deck Camera/fail-after=0';
const MODE = '1280 × 720, 30 fps';
const STEP_FILTER = '.select-wrapper:has(#wb-step-filter)';

const started = { server: null, console: null, browser: null };
before(async () => {
  started.server = await startTestServer();
  started.console = await startConsole({ station: simulatorStationWithPrinter(), env: { DRAVENLEY_CAMERAS: CAMERAS } });
  started.browser = await startBrowser();
});
after(async () => {
  await started.browser?.close();
  await started.console?.stop();
  await started.server?.stop();
});

// ---- page helpers ----

function call(page, name, args) {
  return page.evaluate(([n, a]) => window.__DRAVENLEY__.core.invoke(n, a), [name, args || {}]);
}

function shoot(page, name) {
  return shootThemes(page, 'weighbridge', name);
}

const toastShown = noticeSays;

function signedIn(page) {
  return connectAndSignIn(page, started.server.url, OPERATOR_PIN);
}

// The list's rows as the texts of their first nine cells (the row menu left out).
function rows(page) {
  return page.evaluate(() => [...document.querySelectorAll('#wb-body tr')].map((tr) =>
    [...tr.children].slice(0, 9).map((td) => {
      const copy = td.cloneNode(true);
      for (const node of copy.querySelectorAll('.ra, button')) node.remove();
      return copy.textContent.replace(/\s+/g, ' ').trim();
    })));
}

// The printer simulator's window opens by itself for each job and lies over the page: it is looked
// at, then closed.
async function closePrinterWindow(page) {
  await page.waitForSelector('#paper-sim:not([hidden])');
  await page.click('#paper-sim .ps-close');
  await page.waitForSelector('#paper-sim', { state: 'hidden' });
}

async function rowOf(page, vehicle, step) {
  await page.waitForFunction(([v, s]) => [...document.querySelectorAll(`#wb-body tr[data-vehicle="${v}"]`)]
    .some((tr) => tr.children[1].textContent.trim() === s), [vehicle, step]);
}

async function openRow(page, vehicle, step) {
  await page.click(`#wb-body tr[data-vehicle="${vehicle}"]${step ? `[data-filter-step="${step}"]` : ''} td:nth-child(3)`);
  await page.waitForSelector('#weighbridge-form-container:not([hidden]) #wb-form-title');
}

function lockState(page) {
  return page.evaluate(() => ({
    shown: !document.getElementById('wb-lock').hidden,
    enabled: !document.getElementById('wb-lock').disabled,
    line: document.getElementById('wb-lock-line').textContent,
  }));
}

async function tickAll(page) {
  for (const key of ['no_person', 'driver_out', 'fully_on', 'nothing_under']) {
    await page.check(`#weighbridge-form-container [data-check="${key}"]`);
  }
}

async function visit(page, weight) {
  await call(page, 'simulator_scenario', { id: SCALE_ID, scenario: { kind: 'visit', weight: String(weight) } });
}

// Waits until the platform moves (the reading settling), then until it is steady at `weight`.
async function untilSettling(page) {
  await page.waitForFunction(() => document.querySelector('#wb-weighing-card [data-scale-state]').textContent === 'Settling'
    && Number(document.querySelector('#wb-weighing-card [data-scale-value]').textContent.replace(/,/g, '')) > 0,
  null, { polling: 50 });
}

// The vehicles of the list's rows the filter and the search leave shown.
function shownVehicles(page) {
  return page.evaluate(() => [...document.querySelectorAll('#wb-body tr[data-vehicle]')]
    .filter((tr) => tr.getClientRects().length > 0).map((tr) => tr.dataset.vehicle));
}

// Chooses `text` in the kit's dropdown `wrapper`.
async function choose(page, wrapper, text) {
  await page.click(`${wrapper} .select-trigger`);
  await page.click(`.select-dropdown.is-open .select-option:text-is("${text}")`);
}

// ---- the Cameras card ----

// Opens Settings and waits for the card to be read again (its rows are emptied first).
async function openSettings(page) {
  await page.evaluate(() => document.getElementById('cams-rows')?.replaceChildren());
  await page.click('#settings-btn');
  await page.waitForSelector('#settings-view:not([hidden]) #cams-rows tr');
  await page.evaluate(() => document.getElementById('settings-cameras').scrollIntoView());
}

// Each row of the card as [position, camera, resolution]; an Others row gives its typed text.
function cameraRows(page) {
  return page.evaluate(() => [...document.querySelectorAll('#cams-rows tr.cams-row')].map((tr) => {
    const typed = tr.querySelector('.cams-typed');
    const label = (name) => tr.querySelector(`.select-wrapper:has(.${name}) .select-label`).textContent;
    return [typed ? `Others: ${typed.value}` : label('cams-position'), label('cams-camera'), label('cams-mode')];
  }));
}

const cameraRow = (n) => `#cams-rows tr:nth-child(${n})`;
const cameraField = (n, name) => `${cameraRow(n)} .select-wrapper:has(.${name})`;

async function rowMenu(page, n, item) {
  await page.click(`${cameraRow(n)} .ra-trigger`);
  const items = await page.evaluate(() => [...document.querySelectorAll('.ra-menu--open .ra-item')].map((b) => b.textContent.trim()));
  if (item) await page.click(`.ra-menu--open .ra-item:text-is("${item}")`);
  return items;
}

async function saveCameras(page) {
  await page.evaluate(() => {
    document.getElementById('cams-message').hidden = true;
  });
  await page.click('#cams-save');
  await page.waitForSelector('#cams-message:not([hidden])');
  return page.evaluate(() => [document.getElementById('cams-message').textContent,
    document.getElementById('cams-message').classList.contains('is-error')]);
}

async function savedSpots(page) {
  return (await call(page, 'weighbridge_settings')).cameras.map((spot) => [spot.position, spot.camera, spot.width, spot.height, spot.fps]);
}

async function untilSteadyAt(page, weight) {
  await page.waitForFunction((w) => document.getElementById('wb-lock') && !document.getElementById('wb-lock').disabled
    && Number(document.querySelector('#wb-weighing-card [data-scale-value]').textContent.replace(/,/g, '')) === w,
  weight, { polling: 50 });
}

async function printedTickets(page) {
  const view = await call(page, 'printer_sim_view', { id: PRINTER_SIMULATOR_ID });
  return view.printed || [];
}

test('a simulator visit: lock and save the gross, the slip prints, the tare gives the net against the invoice', async () => {
  const { page, errors } = await openPage(started.browser.context, started.console.url);
  await signedIn(page);
  // The test-weight check pressed while the card still reads today's check: the check opens, no
  // "No test weight is set up".
  let release;
  const held = new Promise((resolve) => (release = resolve));
  let first = true;
  await page.route('**/invoke/test_weight_status', async (route) => {
    if (first) {
      first = false;
      await held;
    }
    await route.continue();
  });
  const reading = page.waitForRequest('**/invoke/test_weight_status');
  await page.dblclick('.tool-tile[data-tool="weighment"]');
  await reading;
  await page.click('#wb-test-run');
  await page.waitForSelector('#commonModal:not([hidden]) .select-wrapper:has(#wb-test-weight)');
  assert.equal(await page.evaluate(() => document.getElementById('noticeModal').hidden), true);
  await page.click('#commonModal .modal-actions button:text-is("Cancel")');
  await page.waitForSelector('#commonModal', { state: 'hidden' });
  release();
  await rowOf(page, 'KA01AB1234', 'Waiting for Gross');
  await rowOf(page, 'KA05CD5678', 'Waiting for Tare');
  assert.deepEqual((await rows(page)).map((row) => [row[0], row[1], row[5], row[8]]), [
    ['KA05CD5678', 'Waiting for Tare', '16,200 kg', 'Uploaded'],
    ['KA01AB1234', 'Waiting for Gross', '-', '-'],
  ]);
  assert.equal(await page.evaluate(() => document.getElementById('wb-note').textContent),
    'Weigh a loaded vehicle for its gross, then weigh it empty for its tare');
  await page.waitForFunction(() => document.getElementById('wb-test-pill').textContent !== 'Checking');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('wb-test-pill').textContent,
    document.getElementById('wb-test-text').textContent]),
  ['Not Done', 'Not run today. Weighments are flagged for review until a check passes.']);
  await shoot(page, '1-list');

  // The test-weight check with no test weight chosen says so, and leaves the choice focused.
  await page.click('#wb-test-run');
  await page.waitForSelector('#commonModal:not([hidden]) .select-wrapper:has(#wb-test-weight) .select-trigger');
  await page.click('#commonModal .modal-actions button:text-is("Lock and Check")');
  await toastShown(page, 'Choose the Test Weight.');
  assert.equal(await page.evaluate(() => document.activeElement === document.querySelector('#commonModal .select-trigger')), true);
  await page.click('#commonModal .modal-actions button:text-is("Cancel")');
  await page.waitForSelector('#commonModal', { state: 'hidden' });

  // The step filter is the kit's dropdown, not the native one.
  assert.deepEqual(await page.evaluate(() => [document.getElementById('wb-step-filter').classList.contains('select-native'),
    document.querySelector('.select-wrapper:has(#wb-step-filter) .select-label').textContent]), [true, 'All Vehicles']);
  await choose(page, STEP_FILTER, 'Waiting for Tare');
  assert.deepEqual(await shownVehicles(page), ['KA05CD5678']);
  await page.click(`${STEP_FILTER} .select-trigger`);
  await shoot(page, '1-filter');
  await page.click('.select-dropdown.is-open .select-option:text-is("Waiting for Gross")');
  assert.deepEqual(await shownVehicles(page), ['KA01AB1234']);
  await choose(page, STEP_FILTER, 'All Vehicles');
  assert.deepEqual(await shownVehicles(page), ['KA05CD5678', 'KA01AB1234']);

  // The gross step: nothing ticked, nothing locked.
  await openRow(page, 'KA01AB1234');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('wb-form-title').textContent,
    document.getElementById('wb-form-subtitle').textContent, document.getElementById('wb-save').disabled,
    !document.getElementById('wb-invoice-card').hidden]), ['Weigh Gross', 'KA01AB1234', true, true]);
  assert.deepEqual(await lockState(page), { shown: true, enabled: false, line: 'Tick the four checks above to lock.' });
  await tickAll(page);

  // The truck drives on: while the platform moves the button waits, and the back end refuses a lock.
  await visit(page, 24750);
  await untilSettling(page);
  assert.deepEqual(await lockState(page), { shown: true, enabled: false, line: 'Waiting for a steady weight.' });
  const refused = await call(page, 'lock_scale_weight', { pin: null }).then(() => '', (sentence) => String(sentence));
  assert.notEqual(refused, '', 'a lock while the platform moves is refused');
  await shoot(page, '2-settling');

  await untilSteadyAt(page, 24750);
  await page.click('#wb-lock');
  await page.waitForFunction(() => !document.getElementById('wb-save').disabled);
  const afterLock = await lockState(page);
  assert.deepEqual([afterLock.shown, afterLock.line], [false, 'Locked from the scale. Press Save Gross to record it.']);
  // The checks before saving: no test-weight check passed and no camera set are flagged.
  const flags = await page.evaluate(() => [...document.querySelectorAll('#wb-results li')].map((li) => li.textContent));
  assert.ok(flags.length > 0, 'the weighing checks show before saving');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('wb-images-note').textContent,
    [...document.querySelectorAll('#wb-weights .wb-weight-value')].map((node) => node.textContent),
    document.querySelector('#wb-checks [data-check="no_person"]').disabled]),
  ['No weighbridge camera is set. Add them in Settings.', ['24,750 kg', '-', '-'], true]);

  // The invoice weight: given, and a number above zero.
  await page.click('#wb-save');
  await toastShown(page, 'Enter the invoice weight from the supplier\'s invoice or challan.');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'wb-invoice-weight', 'the refused field has the focus');
  await page.fill('#wb-invoice-weight', '0');
  await page.click('#wb-save');
  await toastShown(page, 'Enter the invoice weight as a number above zero.');
  await page.fill('#wb-invoice-weight', '24,500');
  // The Weight Unit is the kit's dropdown, like every other select.
  const unit = () => page.evaluate(() => document.getElementById('wb-invoice-unit').value);
  await chooseOption(page, 'wb-invoice-unit', 'Tonnes (MT)');
  assert.equal(await unit(), 'MT');
  await chooseOption(page, 'wb-invoice-unit', 'kg');
  assert.equal(await unit(), 'KG');
  await shoot(page, '3-locked');
  const before = (await printedTickets(page)).length;
  await page.click('#wb-save');
  await toastShown(page, 'Gross 24,750 kg saved for KA01AB1234. Weigh it again once it is empty.');
  await rowOf(page, 'KA01AB1234', 'Waiting for Tare');
  await page.waitForFunction(() => document.getElementById('weighbridge-form-container').hidden);
  const gross = await printedTickets(page);
  assert.equal(gross.length, before + 1, 'the gross slip went to the printer simulator');
  await closePrinterWindow(page);
  await shoot(page, '4-waiting-for-tare');

  // The cameras are set up in Settings: none yet, then Front and Rear, and one under the deck
  // that cannot be opened.
  await openSettings(page);
  assert.deepEqual(await page.evaluate(() => [document.querySelector('#cams-rows tr.cams-empty').cells.length,
    document.querySelector('#cams-rows tr.cams-empty').cells[0].textContent, document.getElementById('cams-count').textContent]),
  [4, 'No camera yet. Without one, weighings are flagged for having no photos.', '0 cameras set up']);
  assert.deepEqual(await rowMenu(page, 1, 'Add Camera'), ['Add Camera']);
  await page.click('#cams-add');
  await choose(page, cameraField(2, 'cams-camera'), 'Yard Camera');
  await page.click('#cams-add');
  await choose(page, cameraField(3, 'cams-position'), 'Under the Deck');
  await choose(page, cameraField(3, 'cams-camera'), 'Deck Camera');
  assert.deepEqual(await cameraRows(page), [['Front', 'Gate Camera', MODE], ['Rear', 'Yard Camera', MODE],
    ['Under the Deck', 'Deck Camera', MODE]]);
  assert.equal(await page.textContent('#cams-count'), '3 cameras set up');
  assert.deepEqual(await saveCameras(page), ['Weighbridge settings saved.', false]);
  assert.deepEqual(await savedSpots(page), [['front', 'Gate Camera', 1280, 720, 30], ['rear', 'Yard Camera', 1280, 720, 30],
    ['under_deck', 'Deck Camera', 1280, 720, 30]]);
  await shoot(page, 'settings-cameras');
  await page.click('#settings-back');
  await page.waitForSelector('#weighment-view:not([hidden]) #weighbridge-list-container:not([hidden])');

  // The tare: the empty truck comes back; the net and its difference from the invoice show.
  await openRow(page, 'KA01AB1234');
  assert.equal(await page.evaluate(() => document.getElementById('wb-form-title').textContent), 'Weigh Tare');
  await tickAll(page);
  await visit(page, 12000);
  await untilSteadyAt(page, 12000);
  await page.click('#wb-lock');
  await page.waitForFunction(() => !document.getElementById('wb-save').disabled);
  assert.deepEqual(await page.evaluate(() => [
    [...document.querySelectorAll('#wb-weights .wb-weight-value')].map((node) => node.textContent),
    document.getElementById('wb-invoice-line').textContent,
    document.getElementById('wb-invoice-line').classList.contains('is-off'),
  ]), [['24,750 kg', '12,000 kg', '12,750 kg'],
    'Invoice weight 24,500 kg. The net is 11,750 kg (47.96%) less than invoiced. Dravenley will ask for a reason and an approval.',
    true]);
  // The lock photos: Front and Rear stamped, the camera that cannot be opened in its own tile.
  assert.deepEqual(await page.evaluate(() => [document.getElementById('wb-images').hidden,
    document.getElementById('wb-images-note').textContent,
    [...document.querySelectorAll('#wb-photos .wb-photo .status-pill')].map((node) => node.textContent),
    [...document.querySelectorAll('#wb-photos .wb-photo img')].every((img) => img.complete && img.naturalWidth > 0),
    [...document.querySelectorAll('#wb-photos .wb-photo.is-failed')].map((node) => node.textContent)]),
  [false, '', ['Front', 'Rear'], true, ['Under the Deck: Deck Camera could not be opened. Check it isn\'t open in another app.']]);
  await shoot(page, '5-tare-locked');
  await page.evaluate(() => document.getElementById('wb-images').scrollIntoView());
  await shoot(page, '5-tare-images');
  await page.click('#wb-photos .wb-photo:nth-child(2)');
  await page.waitForSelector('#vehicle-image-viewer.is-open');
  await shoot(page, '5-tare-photo');
  await page.keyboard.press('Escape');
  await page.waitForSelector('#vehicle-image-viewer', { state: 'hidden' });
  await page.click('#wb-save');
  await toastShown(page, 'KA01AB1234 weighed: net 12,750 kg.');
  await rowOf(page, 'KA01AB1234', 'Weighed');
  assert.equal((await printedTickets(page)).length, gross.length + 1, 'the final ticket went to the printer simulator');
  await closePrinterWindow(page);
  assert.deepEqual((await rows(page)).filter((row) => row[0] === 'KA01AB1234' && row[1] === 'Weighed').map((row) => row.slice(1, 8)),
    [['Weighed', 'Ravi Kumar', 'Sri Metals', 'PO-778', '24,750 kg', '12,000 kg', '12,750 kg']]);

  // Its moments show as the operator screens write them: the date, then the time to the second.
  const moments = await page.evaluate(async () => {
    const weighments = await window.__DRAVENLEY__.core.invoke('weighments', {});
    const done = weighments.find((w) => w.vehicle_number === 'KA01AB1234' && w.tare !== null && !w.cleared_at);
    const write = (at) => {
      if (!at) return '-';
      const date = new Date(at);
      return `${date.toLocaleDateString(undefined, { year: 'numeric', month: '2-digit', day: '2-digit' })} ${
        date.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit', second: '2-digit' })}`;
    };
    const row = document.querySelector('#wb-body tr[data-vehicle="KA01AB1234"][data-filter-step="done"]');
    return {
      shown: [...row.cells].slice(11, 14).map((td) => td.textContent),
      wanted: [write(done.details && done.details.entered_at), write(done.gross_at), write(done.tare_at)],
    };
  });
  assert.deepEqual(moments.shown, moments.wanted);
  assert.notEqual(moments.wanted[1], '-');

  // A weighed row shows only its weights.
  await openRow(page, 'KA01AB1234', 'done');
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.wb-detail')]
    .filter((line) => / Weighed On$/.test(line.children[0].textContent))
    .map((line) => [line.children[0].textContent, line.children[1].textContent])),
  [['Gross Weighed On', moments.wanted[1]], ['Tare Weighed On', moments.wanted[2]]]);
  assert.deepEqual(await page.evaluate(() => [document.getElementById('wb-form-title').textContent,
    document.getElementById('wb-checks').hidden, document.getElementById('wb-footer').hidden,
    document.getElementById('btn-cancel-weighment').textContent]), ['Weighment', true, true, 'Close']);
  await shoot(page, '6-weighed');
  await page.click('.rd-close');
  await page.waitForFunction(() => document.getElementById('weighbridge-form-container').hidden);
  assert.deepEqual(errors, []);
  await page.close();
});

test('Clear Weights asks for a reason, then sends the weighed vehicle back to Waiting for Gross', async () => {
  const { page, errors } = await openPage(started.browser.context, started.console.url);
  await page.dblclick('.tool-tile[data-tool="weighment"]');
  await rowOf(page, 'KA01AB1234', 'Weighed');
  const weighedRow = '#wb-body tr[data-vehicle="KA01AB1234"][data-filter-step="done"]';
  await page.waitForSelector(`${weighedRow} .ra-trigger`);
  await page.click(`${weighedRow} .ra-trigger`);
  // A finished sync reloads the list while the menu is open: the menu stays open under the pointer
  // with its items, and the list is drawn again once it has closed.
  await call(page, 'sync_vehicle_entries');
  await page.waitForFunction(() => document.getElementById('wb-body').hasAttribute('data-redraw-held') || !document.querySelector('.ra-menu--open'));
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.ra-menu--open .ra-item')].map((item) => item.textContent.trim())),
    ['View Details', 'Print Ticket', 'Clear Weights']);
  // A double click on Print Ticket prints one ticket; its second click reaches nothing else.
  const prints = [];
  page.on('request', (request) => {
    if (request.url().includes('/invoke/print_slip')) prints.push(request.postDataJSON().clientRef);
  });
  await page.dblclick('.ra-menu--open .ra-item:text-is("Print Ticket")');
  await page.waitForSelector('#noticeModal:not([hidden])', { timeout: 30000 });
  assert.match(await page.textContent('#noticeBody'), /^Sent to /);
  await page.click('#noticeOk');
  await closePrinterWindow(page);
  assert.equal(prints.length, 1);
  assert.equal(await page.evaluate(() => document.getElementById('weighbridge-form-container').hidden), true, 'no record opened');
  // A double click on Clear Weights opens its dialog once and leaves it open.
  await page.click(`${weighedRow} .ra-trigger`);
  await page.dblclick('.ra-menu--open .ra-item:text-is("Clear Weights")');
  await page.waitForSelector('#commonModal:not([hidden])');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('modalTitle').textContent,
    document.getElementById('modalBody').textContent]),
  ['Clear Weights', 'Clear the weights of KA01AB1234? The vehicle entry stays; the vehicle goes back to Waiting for Gross. This is recorded in Dravenley\'s Activity log.']);
  await shoot(page, '7-clear');
  await page.click('#commonModal .btn-danger');
  await toastShown(page, 'Give the reason the weights are being cleared.');
  assert.equal(await page.evaluate(() => document.getElementById('commonModal').hidden), false, 'the dialog stays');
  await page.fill('#wb-clear-reason', '  Weighed the wrong vehicle ');
  // A sync's reload that is answered only after the clear: its old list must not bring the weighed
  // row back. The console's answer is taken when asked and handed to the page later.
  let answerLate;
  const late = new Promise((resolve) => { answerLate = resolve; });
  let holding = true;
  await page.route(/\/invoke\/weighments/, async (route) => {
    if (!holding) return route.fallback();
    holding = false;
    const response = await route.fetch();
    await late;
    await route.fulfill({ response });
  });
  const asked = page.waitForRequest((request) => request.url().includes('/invoke/weighments'));
  await call(page, 'sync_vehicle_entries');
  const heldRequest = await asked;
  // A double click clears once: one command, one message.
  const clears = [];
  page.on('request', (request) => {
    if (request.url().includes('/invoke/clear_weighment')) clears.push(request.postDataJSON());
  });
  // The clear's answer comes only after the person closed its dialog and another one opened: that
  // late answer closes nothing of the other one.
  let answerClear;
  const clearAnswered = new Promise((resolve) => { answerClear = resolve; });
  await page.route(/\/invoke\/clear_weighment/, async (route) => {
    const response = await route.fetch();
    await clearAnswered;
    await route.fulfill({ response });
  }, { times: 1 });
  const clearSent = page.waitForRequest((request) => request.url().includes('/invoke/clear_weighment'));
  await page.dblclick('#commonModal .btn-danger');
  await clearSent;
  await page.keyboard.press('Escape');
  await page.waitForSelector('#commonModal', { state: 'hidden' });
  await page.evaluate(() => window.Dravenley.showModal({ title: 'Another question', message: '<p>Still open?</p>', buttons: ['cancel'] }));
  answerClear();
  await rowOf(page, 'KA01AB1234', 'Waiting for Gross');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('commonModal').hidden, document.getElementById('modalTitle').textContent]),
    [false, 'Another question']);
  await page.evaluate(() => window.Dravenley.closeModal());
  await page.waitForSelector('#noticeModal:not([hidden])');
  assert.deepEqual(await page.evaluate(() => document.getElementById('noticeBody').textContent.split('\n').filter(Boolean)),
    ['Weights cleared. KA01AB1234 is back to Waiting for Gross.']);
  await toastShown(page, 'Weights cleared. KA01AB1234 is back to Waiting for Gross.');
  assert.deepEqual(clears.map((args) => args.reason), ['Weighed the wrong vehicle']);
  answerLate();
  await heldRequest.response();
  // One more round trip to the console: the late answer has been taken in by then.
  await call(page, 'test_weight_status');
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#wb-body tr[data-vehicle="KA01AB1234"]')]
    .map((tr) => tr.children[1].textContent.trim())), ['Waiting for Gross']);
  assert.deepEqual(errors, []);
  await page.close();
});

test('what was seen: runs of space made one, no case-blind repeat, ten at most; frozen once locked', async () => {
  const { page, errors } = await openPage(started.browser.context, started.console.url);
  await page.dblclick('.tool-tile[data-tool="weighment"]');
  await rowOf(page, 'KA01AB1234', 'Waiting for Gross');
  await openRow(page, 'KA01AB1234');
  const add = async (text) => {
    await page.fill('#wb-seen-text', text);
    await page.press('#wb-seen-text', 'Enter');
  };
  await add('  Spare   tyre ');
  await add('SPARE TYRE');
  await add('   ');
  for (let n = 2; n <= 10; n += 1) await add(`Thing ${n}`);
  const tags = () => page.evaluate(() => [...document.querySelectorAll('#wb-seen-tags .wb-tag')]
    .map((tag) => tag.firstChild.textContent));
  assert.equal((await tags()).length, 10);
  assert.equal((await tags())[0], 'Spare tyre');
  await add('Thing 11');
  await toastShown(page, 'Add up to 10 things.');
  assert.equal((await tags()).length, 10);
  await page.click('#wb-seen-tags .wb-tag-remove');
  assert.deepEqual((await tags()).slice(0, 2), ['Thing 2', 'Thing 3']);
  await page.click('.rd-close');
  await page.waitForFunction(() => document.getElementById('weighbridge-form-container').hidden);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the Cameras card: one camera per position, typed positions, cameras not connected, none found', async () => {
  const { page, errors } = await openPage(started.browser.context, started.console.url);
  await openSettings(page);
  assert.deepEqual(await cameraRows(page), [['Front', 'Gate Camera', MODE], ['Rear', 'Yard Camera', MODE],
    ['Under the Deck', 'Deck Camera', MODE]]);

  // A new row takes the first free position and the first camera; Front twice is refused.
  assert.deepEqual(await rowMenu(page, 1, 'Add Camera'), ['Add Camera', 'Remove Camera']);
  assert.deepEqual((await cameraRows(page))[3], ['Left Side', 'Gate Camera', MODE]);
  await choose(page, cameraField(4, 'cams-position'), 'Front');
  assert.deepEqual(await saveCameras(page), ['Each position can have one camera.', true]);

  // Others: a text box in place of the list; empty, it is refused; the button goes back to Front.
  await choose(page, cameraField(4, 'cams-position'), 'Others');
  assert.equal(await page.evaluate(() => document.activeElement.classList.contains('cams-typed')), true);
  assert.deepEqual(await saveCameras(page), ['Type the position for each camera set to Others.', true]);
  await page.fill(`${cameraRow(4)} .cams-typed`, '!!!');
  assert.deepEqual(await saveCameras(page), ['Type the position for each camera set to Others.', true]);
  await page.click(`${cameraRow(4)} .cams-back`);
  assert.deepEqual((await cameraRows(page))[3], ['Front', 'Gate Camera', MODE]);
  await choose(page, cameraField(4, 'cams-position'), 'Others');
  assert.equal(await page.inputValue(`${cameraRow(4)} .cams-typed`), '');
  await page.fill(`${cameraRow(4)} .cams-typed`, 'Gate Side!');
  await page.click(`${cameraRow(4)} .ra-trigger`);
  await shoot(page, 'settings-cameras-others');
  await page.keyboard.press('Escape');
  assert.deepEqual(await saveCameras(page), ['Weighbridge settings saved.', false]);
  assert.deepEqual((await savedSpots(page)).map((spot) => spot[0]), ['front', 'rear', 'under_deck', 'gate_side']);

  // Read back: the typed position shows as Others with its label.
  await page.click('#settings-back');
  await openSettings(page);
  assert.deepEqual((await cameraRows(page))[3], ['Others: Gate side', 'Gate Camera', MODE]);
  await rowMenu(page, 4, 'Remove Camera');
  assert.equal(await page.textContent('#cams-count'), '3 cameras set up');

  // A saved camera that is not connected is listed first, with its saved size.
  await call(page, 'save_weighbridge_settings', { settings: { cameras: [
    { position: 'platform', camera: 'Old Camera', width: 640, height: 480, fps: 15, format: 'YUYV' },
  ] } });
  await page.click('#settings-back');
  await openSettings(page);
  assert.deepEqual(await cameraRows(page), [['Platform', 'Old Camera (not connected)', '640 × 480']]);
  assert.deepEqual(await page.evaluate(() => [...document.querySelector('#cams-rows .cams-camera').options].map((o) => o.text)),
    ['Old Camera (not connected)', 'Gate Camera', 'Yard Camera', 'Deck Camera']);
  await shoot(page, 'settings-cameras-not-connected');

  // No camera listed (the listing failing counts as none): a new row has "No camera found" and is
  // left out of what is saved; a row of a camera not connected keeps its saved spot.
  await fakeCommands(page, { list_cameras: () => { throw 'The cameras could not be listed.'; } });
  await page.click('#settings-back');
  await openSettings(page);
  await page.click('#cams-add');
  assert.deepEqual(await cameraRows(page), [['Platform', 'Old Camera (not connected)', '640 × 480'],
    ['Front', 'No camera found', '-']]);
  assert.deepEqual(await saveCameras(page), ['Weighbridge settings saved.', false]);
  assert.deepEqual((await call(page, 'weighbridge_settings')).cameras,
    [{ position: 'platform', camera: 'Old Camera', width: 640, height: 480, fps: 15, format: 'YUYV' }]);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the invoice line, the invoice rule and typed camera positions', async () => {
  const { page } = await openPage(started.browser.context, started.console.url);
  const answers = await page.evaluate(async () => {
    const wbm = await import('/weighbridge/weighbridge.js');
    const slip = await import('/vehicle/print-slip.js');
    const field = document.createElement('input');
    field.id = 'probe-invoice';
    document.body.appendChild(field);
    const problem = (text) => {
      field.value = text;
      return slip.invoiceWeightProblem('probe-invoice');
    };
    return {
      lines: [
        wbm.invoiceLine(24750, wbm.invoiceKg({ invoice_weight: 25, invoice_weight_unit: 'mt' })),
        wbm.invoiceLine(12500, wbm.invoiceKg({ invoice_weight: 12.5, invoice_weight_unit: 'MT' })),
        wbm.invoiceLine(1010, wbm.invoiceKg({ invoice_weight: 1000, invoice_weight_unit: 'KG' })),
        // Floating-point noise below a milligram is no difference: 1.005 MT is 1004.9999999999999 kg.
        wbm.invoiceLine(1005, wbm.invoiceKg({ invoice_weight: 1.005, invoice_weight_unit: 'MT' })),
        wbm.invoiceLine(10.3 - 0.1, wbm.invoiceKg({ invoice_weight: 10.2, invoice_weight_unit: 'KG' })),
      ],
      none: [wbm.invoiceKg({ invoice_weight: 0 }), wbm.invoiceKg({ invoice_weight: null }), wbm.invoiceKg({ invoice_weight: 'x' })],
      problems: ['1,250.5', '', '0', '-3', 'ten', '12abc'].map(problem),
      keys: ['Gate Side!', '  Left -- Gate  ', 'x'.repeat(50)].map(wbm.positionKey),
      labels: ['gate_side', 'under_deck', 'front'].map(wbm.positionLabel),
    };
  });
  const refusal = 'Enter the invoice weight as a number above zero.';
  assert.deepEqual(answers, {
    lines: [
      ['Invoice weight 25,000 kg. The net is 250 kg (1.00%) less than invoiced. Dravenley will ask for a reason and an approval.', true],
      ['Matches the invoice weight of 12,500 kg.', false],
      ['Invoice weight 1,000 kg. The net is 10 kg (1.00%) more than invoiced. Dravenley will ask for a reason and an approval.', true],
      ['Matches the invoice weight of 1,005 kg.', false],
      ['Matches the invoice weight of 10.2 kg.', false],
    ],
    none: [null, null, null],
    problems: ['', '', refusal, refusal, refusal, refusal],
    keys: ['gate_side', 'left_gate', 'x'.repeat(40)],
    labels: ['Gate side', 'Under the Deck', 'Front'],
  });
  await page.close();
});

test('the Live Weight card: stable, silent after three seconds, an indicator burst shows the net, overload as a word', async () => {
  const bare = await startConsole();
  const { page, errors } = await openPage(started.browser.context, bare.url);
  // Two weighbridges to choose from (once offered), and one vehicle to weigh.
  const scales = { offered: false, chosen: 'wb-1', list: [{ id: 'wb-1', name: 'Main Bridge', range: '60 t' }, { id: 'wb-2', name: 'Yard Bridge', range: '40 t' }] };
  await fakeCommands(page, {
    scale_choices: ({ role }) => (role === 'weighbridge' && scales.offered
      ? scales.list.map((scale) => ({ ...scale, chosen: scale.id === scales.chosen })) : []),
    choose_scale: ({ id }) => {
      if (id === 'wb-1') throw 'Main Bridge is not connected.';
      scales.chosen = id;
      return null;
    },
    weighbridge_setup: () => ({ vehicles: [{ vehicle_number: 'KA09ZZ0001', formatted_vehicle_entry_id: 'VE-0001' }], waiting_for_tare: [], offline: false }),
    lock_scale_weight: async () => {
      await scales.lockHeld;
      return { weight_kg: 15000, weight: 15000, unit: 'kg', at: 1765800000, lock_id: 'lock-late' };
    },
    // A paired console, so that the screens show.
    station_state: () => ({ server: 'https://dravenley.example.com', device: { name: 'Gate 1', device_id: 'dev-1' }, offline: false }),
    vehicle_sync_status: () => ({ total: 0, pending: 0, failed: 0, online: true }),
    operator_current: () => null,
  });
  await page.reload();
  await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
  try {
    await page.evaluate(async () => {
      const shell = await import('/core/shell.js');
      await shell.showView('weighment');
    });
    const card = '#weighment-view .wb-head [data-scale-card]';
    const shown = () => page.evaluate((selector) => {
      const node = document.querySelector(selector);
      const part = (name) => node.querySelector(`[data-scale-${name}]`);
      return {
        value: part('value').textContent, unit: part('unit').textContent, mode: part('mode').textContent,
        pill: part('state').hidden ? null : part('state').textContent, line: part('source').textContent,
        legal: part('legal').hidden ? null : part('legal').textContent, stable: node.classList.contains('is-stable'),
      };
    }, card);
    assert.deepEqual(await shown(), {
      value: '—', unit: 'kg', mode: '', pill: 'No Scale', legal: null, stable: false,
      line: 'No weighbridge is set up. Set it up in Settings › Hardware & Legal.',
    });
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 60000);
    const send = (reading) => page.evaluate(async (payload) => {
      const live = await import('/hardware/live-weight.js');
      live.showReading({ role: 'weighbridge', value_unit: 'kg', state: 'weight', simulator: true, legal_for_trade: false, ...payload });
    }, reading);
    await send({ weight: 1500, value: '1500', stable: true, mode: 'G' });
    assert.deepEqual(await shown(), {
      value: '1,500', unit: 'kg', mode: 'Gross', pill: 'Stable', legal: 'Simulator', stable: true, line: 'Reading the scale',
    });
    await page.clock.runFor(2999);
    assert.equal((await shown()).pill, 'Stable');
    await page.clock.runFor(1);
    assert.deepEqual(await shown(), {
      value: '—', unit: 'kg', mode: '', pill: 'No Signal', legal: null, stable: false,
      line: 'The scale stopped sending weights. Check its cable.',
    });

    // An indicator holding its tare sends gross, tare and net together: the net stands.
    await send({ weight: 800, value: '800', stable: true, mode: 'N' });
    await send({ weight: 1500, value: '1500', stable: true, mode: 'G' });
    await send({ weight: 700, value: '700', stable: true, mode: 'T' });
    assert.deepEqual([(await shown()).value, (await shown()).mode], ['800', 'Net']);
    await page.clock.runFor(2500);
    await send({ weight: 1500, value: '1500', stable: false, mode: 'G' });
    assert.deepEqual([(await shown()).value, (await shown()).mode, (await shown()).pill], ['1,500', 'Gross', 'Settling']);

    await send({ weight: 0, value: null, stable: false, mode: 'G', state: 'overload' });
    assert.deepEqual(await shown(), {
      value: 'Overload', unit: '', mode: '', pill: null, legal: 'Simulator', stable: false, line: 'Reading the scale',
    });

    // Another scale chosen in the open weighment's card: every picker of the weighbridge follows,
    // the overview card's too; a refused choice puts them all back on the scale still chosen.
    await page.clock.resume();
    scales.offered = true;
    await page.evaluate(async () => {
      const shell = await import('/core/shell.js');
      await shell.showView('weighment');
    });
    const pickers = () => page.evaluate(() => [...document.querySelectorAll('#weighment-view [data-scale-card] .scale-picker .select-label')]
      .map((label) => label.textContent));
    assert.deepEqual(await pickers(), ['Main Bridge (60 t)']);
    await openRow(page, 'KA09ZZ0001');
    await page.waitForSelector('#wb-weighing-card .scale-picker .select-trigger');
    assert.deepEqual(await pickers(), ['Main Bridge (60 t)', 'Main Bridge (60 t)']);
    const pick = async (text) => {
      await page.click('#wb-weighing-card .scale-picker .select-trigger');
      await page.click(`.select-dropdown.is-open .select-option:text-is("${text}")`);
    };
    await pick('Yard Bridge (40 t)');
    await noticeSays(page, 'Weighing with Yard Bridge (40 t).');
    assert.deepEqual(await pickers(), ['Yard Bridge (40 t)', 'Yard Bridge (40 t)']);
    await shoot(page, 'scale-chosen');
    await pick('Main Bridge (60 t)');
    await noticeSays(page, 'Main Bridge is not connected.');
    await page.waitForFunction(() => [...document.querySelectorAll('#weighment-view .scale-picker select')].every((select) => select.value === 'wb-2'));
    assert.deepEqual(await pickers(), ['Yard Bridge (40 t)', 'Yard Bridge (40 t)']);

    // A lock that answers after its weighment was closed and opened again is dropped: the new
    // opening starts unlocked. A double click asks for one lock.
    let releaseLock;
    scales.lockHeld = new Promise((resolve) => (releaseLock = resolve));
    await tickAll(page);
    await send({ weight: 15000, value: '15000', stable: true, mode: 'G' });
    await page.waitForFunction(() => !document.getElementById('wb-lock').disabled);
    const locks = [];
    page.on('request', (request) => {
      if (request.url().includes('/invoke/lock_scale_weight')) locks.push(request.url());
    });
    await page.dblclick('#wb-lock');
    await page.click('.rd-close');
    await page.waitForFunction(() => document.getElementById('weighbridge-form-container').hidden);
    await openRow(page, 'KA09ZZ0001');
    const answered = page.waitForEvent('requestfinished', (request) => request.url().includes('/invoke/lock_scale_weight'));
    releaseLock();
    await answered;
    // Another command's round trip: the lock's answer has been taken in by then.
    await page.evaluate(() => window.__DRAVENLEY__.core.invoke('weighbridge_settings', {}).catch(() => null));
    assert.deepEqual(await lockState(page), { shown: true, enabled: false, line: 'Tick the four checks above to lock.' });
    assert.equal(locks.length, 1);
    assert.deepEqual(await page.evaluate(() => [document.getElementById('wb-save').disabled,
      [...document.querySelectorAll('#wb-weights .wb-weight-value')].map((node) => node.textContent)]), [true, ['-', '-', '-']]);
    await page.click('.rd-close');
    await page.waitForFunction(() => document.getElementById('weighbridge-form-container').hidden);
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
    await bare.stop();
  }
});

// A save answered after the person left its weighment: its message names the gross it saved (not
// what is locked now), the one opened meanwhile, with its own lock, stays open and locked; left to
// the list, the list is read again. The page's commands are answered
// by the test (a gross to save, a tare to lock), the lock as the back end gives it once steady.
test('a gross saved after its weighment was left names its own weight and closes nothing opened since; left to the list, the list is read again', async () => {
  const page = await started.browser.context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  let locks = 0;
  const calls = await fakeCommands(page, {
    station_state: () => ({ server: 'http://127.0.0.1:9', device: { name: 'Bridge 1', device_id: 'dev-1' } }),
    weighbridge_setup: () => ({ offline: false, saved_at: null,
      vehicles: [{ vehicle_number: 'KA01G2', formatted_vehicle_entry_id: 'VE-2', entered_at: '2026-12-10T11:00:00Z' }],
      waiting_for_tare: [{ client_ref: 'w-1', vehicle_number: 'KA01T1', gross: 30000, gross_at: '2026-12-10T09:00:00Z',
        gross_state: 'synced', tare_state: null, details: {} }] }),
    weighments: () => [],
    test_weight_status: () => ({ today: null, test_weights: [] }),
    // The gross locks 24,750 kg; the tare locked meanwhile 5,250 kg.
    lock_scale_weight: () => ({ weight_kg: (locks += 1) % 2 ? 24750 : 5250, stable: true }),
    preview_weighing_checks: () => ({ zero: null, flags: [] }),
    capture_weighbridge_photos: () => [],
    save_gross_weight: () => 'w-new',
    print_slip: () => null,
  });
  await page.goto(started.console.url);
  await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
  await page.evaluate(async () => (await import('/core/shell.js')).showView('weighment'));
  await page.waitForSelector('#wb-body tr[data-vehicle="KA01T1"]');
  // Ticked and locked; the scale's readiness is the back end's to judge here, so the button is let go.
  const lock = async (vehicle) => {
    await page.click(`#wb-body tr[data-vehicle="${vehicle}"] td:nth-child(3)`);
    await page.waitForSelector('#weighbridge-form-container.rd-drawer #wb-lock');
    await tickAll(page);
    await page.evaluate(() => { document.getElementById('wb-lock').disabled = false; });
    await page.click('#wb-lock');
    await page.waitForSelector('#wb-lock', { state: 'hidden' });
  };
  const holdSave = async () => {
    let release = null;
    const held = new Promise((resolve) => { release = resolve; });
    await page.route(/\/invoke\/save_gross_weight$/, async (route) => {
      await held;
      await route.fallback();
    }, { times: 1 });
    return release;
  };
  const saveGross = async () => {
    await lock('KA01G2');
    await page.fill('#wb-invoice-weight', '25,000');
    await page.waitForSelector('#wb-save:not([disabled])');
    const asked = page.waitForRequest((request) => request.url().endsWith('/invoke/save_gross_weight'));
    await page.click('#wb-save');
    await asked;
    await page.click('#btn-cancel-weighment');
    await page.waitForSelector('#weighbridge-list-container:not([hidden])');
  };

  // Another weighment locked meanwhile.
  let release = await holdSave();
  await saveGross();
  await lock('KA01T1');
  release();
  await noticeSays(page, 'Gross 24,750 kg saved for KA01G2. Weigh it again once it is empty.');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('weighbridge-form-container').hidden,
    document.getElementById('wb-form-title')?.textContent ?? null, document.getElementById('wb-lock-line')?.textContent ?? null,
    document.getElementById('wb-save')?.disabled ?? null]),
  [false, 'Weigh Tare', 'Locked from the scale. Press Save Tare to record it.', false]);
  assert.equal(calls.filter(([name]) => name === 'save_gross_weight').length, 1);
  await shoot(page, '8-tare-open-after-a-gross-saved');
  await page.click('#btn-cancel-weighment');
  await page.waitForSelector('#weighbridge-list-container:not([hidden])');

  // Left to the list: it is read again once the save is answered.
  release = await holdSave();
  await saveGross();
  const reread = page.waitForRequest((request) => request.url().endsWith('/invoke/weighbridge_setup'));
  release();
  await noticeSays(page, 'Gross 24,750 kg saved for KA01G2. Weigh it again once it is empty.');
  await reread;
  assert.equal(await page.evaluate(() => document.getElementById('weighbridge-list-container').hidden), false);
  assert.deepEqual(errors, []);
  await page.close();
});

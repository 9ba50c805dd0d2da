// The first day of a new operator, as `./run.sh` sets the console up: the test server with the demo
// organization, the console on the station settings of scripts/simulator-station.json paired with
// it by the demo gate console's auth code. A Console Admin signs in, records a vehicle at the gate,
// drives it onto the simulated weighbridge with the simulator's controls for its gross and its
// tare, sees each ticket come out of the printer simulator window, and the test server receives
// the weighment; the screens' Back buttons lead Home, whose Today panel counts what was done.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';
import { asRunShStartsIt, chooseOption, clickTimeOver, invokeIn, invokeUntil, noticeSays, openPage, out, typePin } from './harness.mjs';

const SCALE_ID = '6f1c2a4e-0b7d-4c55-9a3e-2d8f5b6c7a10';
const PRINTER_ID = '3a7d9c1e-5b2f-4e8a-9d6c-7f1e2a3b4c5d';
const ADMIN_PIN = '135790'; // Amara Okafor in the README
const VEHICLE = 'KA09MN4321';
const SMALL = { width: 1366, height: 768 };
const LARGE = { width: 1920, height: 1080 };

const started = asRunShStartsIt();

// ---- helpers ----

const call = invokeIn;

function shoot(page, name) {
  return page.screenshot({ path: join(out, `first-day-${name}.png`), animations: 'disabled' });
}

async function shown(page, view) {
  await page.waitForFunction((v) => !document.getElementById(`${v}-view`).hidden, view);
}

async function back(page, from, to) {
  await page.click(`#${from}-view .page-back`);
  await shown(page, to);
}

// A JPEG drawn in the page, as a file for a photo tile's picker.
async function photo(page, name) {
  const base64 = await page.evaluate(() => {
    const canvas = document.createElement('canvas');
    canvas.width = 640;
    canvas.height = 480;
    const context = canvas.getContext('2d');
    context.fillStyle = '#64748b';
    context.fillRect(0, 0, 640, 480);
    context.fillStyle = '#f59e0b';
    context.fillRect(160, 120, 320, 240);
    return canvas.toDataURL('image/jpeg', 0.8).split(',')[1];
  });
  return { name, mimeType: 'image/jpeg', buffer: Buffer.from(base64, 'base64') };
}

async function printedCount(page) {
  return ((await call(page, 'printer_sim_view', { id: PRINTER_ID })).printed || []).length;
}

// Waits for the printer simulator window to show printed ticket number `count` whole, and answers
// the window's ticket text.
async function ticketOut(page, count) {
  await invokeUntil(page, 'printer_sim_view', { id: PRINTER_ID }, (view) => (view.printed || []).length === count);
  await page.waitForSelector('#paper-sim:not([hidden]) .ps-paper.is-done');
  return page.evaluate(() => document.querySelector('#paper-sim .ps-window').textContent);
}

async function closePrinter(page) {
  await page.click('#paper-sim .ps-close');
  await page.waitForSelector('#paper-sim', { state: 'hidden' });
}

// Home's counts of the picked tool, as label: number.
function todayCounts(page) {
  return page.evaluate(() => Object.fromEntries([...document.querySelectorAll('#home-stats .home-stat')].map((stat) =>
    [stat.querySelector('.home-stat-label').textContent, Number(stat.querySelector('.home-stat-number').textContent)])));
}

// Puts a load on the simulated weighbridge with the simulator's own controls (Hardware & Legal,
// View Diagnostics), then goes back Home by the Back buttons.
async function driveOn(page, button) {
  await page.click('#settings-btn');
  await shown(page, 'settings');
  await page.click('#settings-view [data-view="hardware"]');
  await shown(page, 'hardware');
  await page.waitForSelector(`#hw-device-body tr[data-device-id="${SCALE_ID}"] .ra-trigger`);
  await page.click(`#hw-device-body tr[data-device-id="${SCALE_ID}"] .ra-trigger`);
  await page.click('.ra-menu--open .ra-item:text-is("View Diagnostics")');
  await page.waitForFunction(() => document.querySelector('#slidePanelBody .hw-sim-display:not(.is-off)'));
  await page.locator('#slidePanelBody .hw-sim-btn', { hasText: new RegExp(`^${button}$`) }).click();
  await page.waitForFunction(() => /^Now: /.test(document.querySelector('#slidePanelBody .hw-sim-scenario').textContent));
  await shoot(page, `simulator-${button.toLowerCase().replace(/ /g, '-')}`);
  await page.click('#slidePanelClose');
  await back(page, 'hardware', 'settings');
  // Settings' Back lies where Hardware & Legal's was: a press of its own.
  await clickTimeOver(page);
  await page.click('#settings-back');
  await shown(page, 'home');
}

async function openWeighbridgeRow(page, step) {
  await page.dblclick('.tool-tile[data-tool="weighment"]');
  await shown(page, 'weighment');
  const row = `#wb-body tr[data-vehicle="${VEHICLE}"][data-filter-step="${step}"]`;
  await page.waitForSelector(row);
  await page.click(`${row} td:nth-child(3)`);
  await page.waitForSelector('#weighbridge-form-container:not([hidden]) #wb-form-title');
  for (const key of ['no_person', 'driver_out', 'fully_on', 'nothing_under']) {
    await page.check(`#weighbridge-form-container [data-check="${key}"]`);
  }
}

async function lockAt(page, weight) {
  await page.waitForFunction((w) => !document.getElementById('wb-lock').disabled
    && Number(document.querySelector('#wb-weighing-card [data-scale-value]').textContent.replace(/,/g, '')) === w,
  weight, { polling: 100 });
  await page.click('#wb-lock');
  await page.waitForFunction(() => !document.getElementById('wb-save').disabled);
}

// The list's rows of the vehicle as [step, upload status].
function vehicleRows(page) {
  return page.evaluate((v) => [...document.querySelectorAll(`#wb-body tr[data-vehicle="${v}"]`)]
    .map((tr) => [tr.children[1].textContent.trim(), tr.children[8].textContent.trim()]), VEHICLE);
}

async function serverRequests() {
  return (await (await fetch(`${started.server.url}/_test/requests`)).json())
    .filter((request) => request.method === 'POST').map((request) => ({
      path: request.path,
      fields: Object.fromEntries(request.parts.filter((part) => part.filename === '').map((part) => [part.name, part.content])),
    }));
}

// ---- the day ----

test('the first day: sign in, a vehicle at the gate, gross and tare, both tickets, the upload, back Home', async () => {
  const { page, errors } = await openPage(started.browser.context, started.console.url);
  await page.setViewportSize(SMALL);
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await shown(page, 'home');
  await shoot(page, '1-home');

  // Sign in with the PIN alone.
  await page.click('#operator-chip');
  await typePin(page, ADMIN_PIN);
  await noticeSays(page, 'Signed in as Amara Okafor.');

  // At the gate: the demo organization records entries on the console.
  await page.dblclick('.tool-tile[data-tool="vehicle"]');
  await shown(page, 'vehicle');
  await page.waitForSelector('#btn-new-vehicle-entry:not([hidden])');
  await page.click('#btn-new-vehicle-entry');
  await page.waitForSelector('#vehicle-form-container:not([hidden])');
  await page.fill('#transport_name', 'Coastline Logistics');
  await page.fill('#vehicle_number', VEHICLE);
  await chooseOption(page, 'load_status', 'Loaded');
  await chooseOption(page, 'expected_po', 'Copper scrap, January (Sri Metals)');
  assert.equal(await page.inputValue('#vendor_name'), 'Sri Metals');
  await page.fill('#invoice_number', 'INV-6610');
  await page.fill('#contact-name', 'Ravi Kumar');
  await page.fill('#contact-phone', '9876543210');
  await page.click('#contact-save');
  await page.waitForSelector('#contact-name', { state: 'detached' });
  for (const slot of ['front', 'back', 'side', 'bed_level', 'chassis']) {
    const [chooser] = await Promise.all([
      page.waitForEvent('filechooser'),
      page.click(`#vehicle-form-images .vi-tile[data-slot="${slot}"] .btn:has-text("Upload")`),
    ]);
    await chooser.setFiles(await photo(page, `${slot}.jpg`));
    await page.waitForSelector(`#vehicle-form-images .vi-tile[data-slot="${slot}"] img.vi-photo`);
  }
  await shoot(page, '2-gate-form');
  let printed = await printedCount(page);
  await page.click('#btn-save-vehicle-entry');
  await noticeSays(page, 'Vehicle entry saved. It uploads to Dravenley by itself.');
  // The gate pass prints by itself on the demo station's printer simulator.
  printed += 1;
  assert.match(await ticketOut(page, printed), new RegExp(VEHICLE));
  await shoot(page, '3-gate-pass');
  await closePrinter(page);
  await page.click('#vehicle-view-container .rd-close');
  await page.waitForSelector('#vehicle-list-container:not(.rd-under) #vehicle-body tr[data-ref]');
  await back(page, 'vehicle', 'home');

  // The gross: the loaded truck drives on through the simulator's controls.
  await driveOn(page, 'Loaded On');
  await openWeighbridgeRow(page, 'gross');
  await lockAt(page, 50000);
  await page.fill('#wb-invoice-weight', '49,800');
  await shoot(page, '4-gross-locked');
  await page.click('#wb-save');
  await noticeSays(page, `Gross 50,000 kg saved for ${VEHICLE}. Weigh it again once it is empty.`);
  printed += 1;
  assert.match(await ticketOut(page, printed), new RegExp(VEHICLE));
  await shoot(page, '5-gross-ticket');
  await page.setViewportSize(LARGE);
  await shoot(page, '5-gross-ticket-1920');
  await page.setViewportSize(SMALL);
  await closePrinter(page);
  await back(page, 'weighment', 'home');

  // Home counts the vehicle waiting for its tare, as the Weighbridge lists it.
  await page.click('.tool-tile[data-tool="weighment"]');
  await page.waitForFunction(() => document.getElementById('home-recent-title').textContent === 'Recent Weighings');
  await page.waitForFunction(() => document.querySelectorAll('#home-recent tbody tr').length === 1);
  const waiting = await todayCounts(page);
  assert.deepEqual([waiting['Gross weighed today'], waiting['Waiting for tare'], waiting['Weighed today']], [1, 1, 0]);
  await shoot(page, '6-home-waiting-for-tare');

  // The tare: the truck leaves, comes back empty and is weighed again.
  await driveOn(page, 'Empty On');
  await openWeighbridgeRow(page, 'tare');
  await lockAt(page, 15000);
  await page.click('#wb-save');
  await noticeSays(page, `${VEHICLE} weighed: net 35,000 kg.`);
  printed += 1;
  assert.match(await ticketOut(page, printed), new RegExp(VEHICLE));
  await shoot(page, '7-final-ticket');
  await closePrinter(page);

  // The test server receives the weighment; once both steps are in, the vehicle is weighed and
  // does not come back as waiting for its gross.
  await page.waitForFunction((v) => {
    const rows = [...document.querySelectorAll(`#wb-body tr[data-vehicle="${v}"]`)];
    return rows.length === 1 && rows[0].children[1].textContent.trim() === 'Weighed'
      && rows[0].children[8].textContent.trim() === 'Uploaded';
  }, VEHICLE);
  const requests = await serverRequests();
  const gross = requests.find((r) => r.path === '/api/v1/native/weighments');
  assert.ok(gross, 'the gross reached the test server');
  assert.deepEqual([Number(gross.fields.gross_weight_kg), Number(gross.fields.invoice_weight)], [50000, 49800]);
  assert.ok(gross.fields.vehicle_entry_id || gross.fields.vehicle_client_ref, 'the gross names its vehicle');
  const tare = requests.find((r) => r.path === `/api/v1/native/weighments/${gross.fields.client_ref}/tare`);
  assert.ok(tare, 'the tare reached the test server');
  assert.equal(Number(tare.fields.tare_weight_kg), 15000);
  const setup = await call(page, 'weighbridge_setup');
  assert.deepEqual(setup.vehicles.filter((v) => v.vehicle_number === VEHICLE), []);
  assert.deepEqual(setup.waiting_for_tare.filter((w) => w.vehicle_number === VEHICLE), []);
  assert.deepEqual(await vehicleRows(page), [['Weighed', 'Uploaded']]);
  await shoot(page, '8-weighed');

  // Back Home: the day's counts.
  await back(page, 'weighment', 'home');
  await page.waitForFunction(() => document.querySelectorAll('#home-recent tbody tr').length === 2);
  const done = await todayCounts(page);
  assert.deepEqual([done['Gross weighed today'], done['Waiting for tare'], done['Weighed today'], done['Waiting for Dravenley']],
    [1, 0, 1, 0]);
  await shoot(page, '9-home');
  await page.setViewportSize(LARGE);
  await shoot(page, '9-home-1920');
  assert.deepEqual(errors, []);
  await page.close();
});

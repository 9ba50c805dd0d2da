// The first day at Material Preparation and the refinery, on the demo organization as `./run.sh`
// sets the console up: the test server with tests/server/demo-organization.json, the console on the
// station settings of scripts/simulator-station.json paired with it. A Console Admin weighs the
// tare of the demo's waiting truck on the simulated weighbridge, makes a lot of it at Unloading,
// weighs a unit with the simulated weigh scale's Whole Unit (Tare first), finishes unloading far from the
// weighbridge's net and sees the unit held in Quarantine with the lot's storage place, then opens the
// demo's refinery lot on its canvas and starts a batch, whose signatures wait. The test server keeps
// each upload and the screens show it back.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { asRunShStartsIt, clickTimeOver, noticeSays, openPage, out, typePin } from './harness.mjs';

const STATION = JSON.parse(readFileSync(new URL('../../scripts/simulator-station.json', import.meta.url), 'utf8'));
const WEIGHBRIDGE = STATION.devices.primary_scale;
const BENCH = STATION.devices.prep_scale;
const ADMIN_PIN = '135790'; // Amara Okafor in the README
const TRUCK = 'KA05CD5678'; // the demo's truck waiting for its tare

const started = asRunShStartsIt();

// ---- helpers ----

function shoot(page, name) {
  return page.screenshot({ path: join(out, `first-day-tools-${name}.png`), animations: 'disabled' });
}

async function shown(page, view) {
  await page.waitForFunction((v) => !document.getElementById(`${v}-view`).hidden, view);
}

function until(page, check, arg) {
  return page.waitForFunction(check, arg, { polling: 100 });
}

// The printer simulator window shows the ticket or label printed by itself; it is closed.
async function closePrinted(page) {
  await page.waitForSelector('#paper-sim:not([hidden]) .ps-paper.is-done');
  await page.click('#paper-sim .ps-close');
  await page.waitForSelector('#paper-sim', { state: 'hidden' });
}

// The POST requests the test server took, each as its path and body (JSON when it is JSON).
async function posts() {
  const requests = await (await fetch(`${started.server.url}/_test/requests`)).json();
  return requests.filter((request) => request.method === 'POST').map((request) => {
    let body = request.body;
    try {
      body = JSON.parse(request.body);
    } catch {
      // a multipart upload: its parts carry it
    }
    return { path: request.path, body, parts: request.parts };
  });
}

// The cells the operator sees of each row: a column hidden in the column chooser is left out.
const cells = (page, selector) => page.evaluate((s) => [...document.querySelectorAll(s)].map((row) =>
  [...row.cells].filter((cell) => cell.checkVisibility()).map((cell) => cell.textContent.trim())), selector);

// A simulator's own controls (Hardware & Legal, the device's row menu, View Diagnostics) play
// `button`; then back Home by the Back buttons.
async function simulatorStep(page, device, button) {
  await page.click('#settings-btn');
  await shown(page, 'settings');
  await page.click('#settings-view [data-view="hardware"]');
  await shown(page, 'hardware');
  const row = `#hw-device-body tr[data-device-id="${device}"]`;
  await page.waitForSelector(`${row} .ra-trigger`);
  await page.click(`${row} .ra-trigger`);
  await page.click('.ra-menu--open .ra-item:text-is("View Diagnostics")');
  await page.waitForFunction(() => document.querySelector('#slidePanelBody .hw-sim-display:not(.is-off)'));
  await page.locator('#slidePanelBody .hw-sim-btn', { hasText: new RegExp(`^${button}$`) }).click();
  await page.waitForFunction(() => /^Now: /.test(document.querySelector('#slidePanelBody .hw-sim-scenario').textContent));
  const played = await page.evaluate(() => ({
    scenario: document.querySelector('#slidePanelBody .hw-sim-scenario').textContent,
    buttons: [...document.querySelectorAll('#slidePanelBody .hw-sim-btn')].map((b) => b.textContent.trim()),
  }));
  await page.click('#slidePanelClose');
  await page.click('#hardware-view .page-back');
  await shown(page, 'settings');
  // Settings' Back lies where Hardware & Legal's was: a press of its own.
  await clickTimeOver(page);
  await page.click('#settings-back');
  await shown(page, 'home');
  return played;
}

// Waits until the weighing panel reads `value` on the bench and its Lock button offers `label`.
function lockReady(page, value, label) {
  return until(page, ([v, l]) => {
    const button = document.getElementById('prep-lock');
    const reading = document.querySelector('#prep-weighing-body [data-scale-value]');
    return !!button && !!reading && !button.disabled && button.textContent.trim() === l
      && Number(reading.textContent.replace(/,/g, '')) === v;
  }, [value, label]);
}

// ---- the day ----

test('the first day at Unloading and the refinery: a lot from a weighed truck, a unit held in Quarantine, a batch on the canvas', async () => {
  const { page, errors } = await openPage(started.browser.context, started.console.url);
  await page.setViewportSize({ width: 1366, height: 768 });
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await shown(page, 'home');
  await page.click('#operator-chip');
  await typePin(page, ADMIN_PIN);
  await noticeSays(page, 'Signed in as Amara Okafor.');

  // The demo's truck waits for its tare: it comes back empty onto the simulated weighbridge.
  await simulatorStep(page, WEIGHBRIDGE, 'Empty On');
  await page.dblclick('.tool-tile[data-tool="weighment"]');
  await shown(page, 'weighment');
  const tareRow = `#wb-body tr[data-vehicle="${TRUCK}"][data-filter-step="tare"]`;
  await page.waitForSelector(tareRow);
  await page.click(`${tareRow} td:nth-child(3)`);
  await page.waitForSelector('#weighbridge-form-container:not([hidden]) #wb-form-title');
  for (const key of ['no_person', 'driver_out', 'fully_on', 'nothing_under']) {
    await page.check(`#weighbridge-form-container [data-check="${key}"]`);
  }
  await until(page, () => !document.getElementById('wb-lock').disabled
    && Number(document.querySelector('#wb-weighing-card [data-scale-value]').textContent.replace(/,/g, '')) === 15000);
  await page.click('#wb-lock');
  await until(page, () => !document.getElementById('wb-save').disabled);
  await shoot(page, '1-tare');
  await page.click('#wb-save');
  await noticeSays(page, `${TRUCK} weighed: net 1,200 kg.`);
  await closePrinted(page);
  await until(page, (v) => [...document.querySelectorAll(`#wb-body tr[data-vehicle="${v}"]`)]
    .some((tr) => tr.children[8].textContent.trim() === 'Uploaded'), TRUCK);
  await page.click('#weighment-view .page-back');
  await shown(page, 'home');

  // Material Preparation: this console works at Unloading; the truck waits there with its net.
  await page.dblclick('.tool-tile[data-tool="prep"]');
  await shown(page, 'prep');
  await page.waitForSelector('#prep-stage-select', { state: 'attached' });
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#prep-stage-select option')].map((o) => o.textContent)),
    ['Choose the stage', 'Unloading', 'Melting', 'Assay']);
  await shoot(page, '2-choose-stage');
  await page.selectOption('#prep-stage-select', 'unloading', { force: true });
  await page.click('#prep-stage-use');
  await page.waitForSelector('#prep-new-lot:not([hidden])');
  await until(page, () => document.getElementById('prep-title').textContent === 'Unloading');
  assert.deepEqual(await cells(page, '#prep-lots tbody tr'), [['No open lots. Make one with New Lot from the weighed vehicles below.']]);
  assert.deepEqual(await cells(page, '#prep-queue tbody tr'),
    [[TRUCK, 'Deccan Alloys', 'PO-781', 'Brass turnings', '16,200 kg', '1,200 kg']]);
  await shoot(page, '3-unloading');

  // New Lot from the truck, on the demo's stage template.
  await page.click('#prep-new-lot');
  await page.click('#prep-picker tr[data-id="88"] input');
  assert.equal(await page.evaluate(() => document.getElementById('prep-lot-template').selectedOptions[0].textContent), 'Scrap to ingot');
  await shoot(page, '4-new-lot');
  await page.click('#prep-picker-save');
  await noticeSays(page, 'Lot made. Weigh its units as they come off.');
  await page.waitForSelector('#prep-wall .prep-add');
  // Uploaded, the lot carries the code the server gave it.
  await until(page, () => /^Lot LOT-\d{4}$/.test(document.getElementById('prep-lot-title')?.textContent || ''));
  const lot = (await page.textContent('#prep-lot-title')).replace('Lot ', '');

  // A unit on the simulated weigh scale: its Whole Unit puts the empty bag on until its tare is
  // locked, then the filled bag until its gross is.
  await page.click('#prep-lot-close');
  await page.click('#prep-view .page-back');
  await shown(page, 'home');
  // The scenario says how the bench is cleared afterwards, by a button the simulator has.
  const wholeUnit = await simulatorStep(page, BENCH, 'Whole Unit');
  assert.equal(wholeUnit.scenario, 'Now: The empty unit (2.500 kg) stays on until its tare is locked, then the filled unit '
    + '(402.500 kg) until its gross is locked. Filled Off clears the scale');
  assert.ok(wholeUnit.buttons.includes('Filled Off'), wholeUnit.buttons.join(', '));
  await page.dblclick('.tool-tile[data-tool="prep"]');
  await shown(page, 'prep');
  await page.waitForSelector(`#prep-lots tr[data-lot="${lot}"]`);
  await page.click(`#prep-lots tr[data-lot="${lot}"]`);
  await page.click('#prep-wall .prep-add');
  await page.waitForSelector('#prep-weighing-body [data-scale-card="prep"]');
  await page.click('input[name="prep-order"][value="tare"]');
  await lockReady(page, 2.5, 'Lock Tare');
  await page.click('#prep-lock');
  await lockReady(page, 402.5, 'Lock Gross');
  await page.click('#prep-lock');
  await until(page, () => document.getElementById('prep-lock').textContent.trim() === 'Weights Locked');
  await shoot(page, '5-unit-weighed');
  await page.click('#prep-weighing-save');
  await noticeSays(page, 'Unit saved: 400 kg net. Weigh the next one.');
  await closePrinted(page);
  await until(page, () => !!document.querySelector('#prep-wall .prep-square[aria-label^="U-"]:not(.is-unsynced)'));
  // The panel stays open for the next unit; this lot has one.
  await page.click('#prep-weighing-cancel');
  await until(page, () => !document.getElementById('prep-weighing-body')?.checkVisibility());

  // Unloading finished, against the weighbridge's net.
  await page.click('#prep-finish');
  await page.waitForSelector('#commonModal:not([hidden]) #prep-finish-text');
  assert.equal(await page.textContent('#prep-finish-text'),
    'Unloaded 400 kg · Weighbridge 1,200 kg · Difference -800 kg. That is beyond the 25 kg tolerance, so every unit goes to Quarantine until the vendor decision is recorded in Dravenley.');
  await page.fill('#prep-iqc', 'Dry turnings, no oil');
  await page.selectOption('#prep-kept', 'main-bay-1', { force: true });
  await shoot(page, '6-finish-unloading');
  await page.click('#commonModal .modal-actions .btn-primary');
  await noticeSays(page, 'Unloading finished. Dravenley holds the units in Quarantine.');
  await until(page, () => !document.getElementById('prep-finish'));

  // Beyond the tolerance the server holds the unit in Quarantine: the wall shows it there, Held, and
  // the lot's details tell where it is kept and why it is held.
  await until(page, () => {
    const square = document.querySelector('#prep-wall .prep-lane[data-stage="quarantine"] .prep-square[aria-label^="U-"]');
    return !!square && !square.classList.contains('is-unsynced');
  });
  assert.match(await page.getAttribute('#prep-wall .prep-lane[data-stage="quarantine"] .prep-square[aria-label^="U-"]', 'aria-label'),
    /^U-\d{4}, Bag, 400 kg, Held$/);
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#prep-wall .prep-lane[data-stage]')].map((lane) =>
    [lane.dataset.stage, lane.querySelectorAll('.prep-square:not(.prep-add)').length])),
  [['unloading', 0], ['melting', 0], ['assay', 0], ['quarantine', 1]]);
  // A held unit cannot be picked for a quality check.
  assert.equal(await page.evaluate(() => document.querySelector('#prep-wall .prep-lane[data-stage="quarantine"] .prep-square')
    .classList.contains('is-fixed')), true);
  await shoot(page, '8-quarantine');
  await page.click('#prep-lot-details');
  await page.waitForSelector('#prep-details');
  const facts = await page.evaluate(() => Object.fromEntries([...document.querySelectorAll('#prep-details .prep-card-row')]
    .map((row) => [row.children[0].textContent, row.children[1].textContent])));
  assert.ok(facts['Started On'], 'the lot tells when it was started');
  delete facts['Started On'];
  assert.deepEqual(facts, {
    Material: 'Brass turnings', 'Stage Template': 'Scrap to ingot', 'Lot Quantity': '1,200 kg', Vehicles: TRUCK,
    'Started By': 'Amara Okafor',
    Unloading: 'Held in Quarantine: weight differs from the weighbridge (-800 kg) · units waiting to be signed in Dravenley',
    'Kept In': 'Main store', Area: 'Bay 1', 'In Charge': 'Chen Wei', 'Visual Inspection': 'Dry turnings, no oil',
  });
  await shoot(page, '8-lot-details');
  await page.click('#prep-details-close');
  await until(page, () => !document.getElementById('prep-details')?.checkVisibility());

  const wall = (await posts()).filter((request) => request.path.startsWith('/api/v1/native/unit-wall/'));
  assert.deepEqual(wall.map((request) => request.path), [
    '/api/v1/native/unit-wall/lots', `/api/v1/native/unit-wall/lots/${lot}/units`,
    `/api/v1/native/unit-wall/lots/${lot}/finish-unloading`,
  ]);
  assert.deepEqual([wall[0].body.weighbridge_ids, wall[0].body.template_id], [['88'], '1']);
  assert.deepEqual([wall[1].body.gross, wall[1].body.tare, wall[1].body.weighed_first], [402.5, 2.5, 'tare']);
  assert.deepEqual([wall[2].body.kept_at, wall[2].body.iqc_remarks], ['main-bay-1', 'Dry turnings, no oil']);

  // The refinery: the demo's open lot on its canvas, its template laid out.
  await page.click('#prep-lot-close');
  await page.click('#prep-view .page-back');
  await shown(page, 'home');
  await page.dblclick('.tool-tile[data-tool="refinery"]');
  await shown(page, 'refinery');
  await page.waitForSelector('#rf-lot-body tr[data-lot="L-0101"]');
  assert.deepEqual((await cells(page, '#rf-lot-body tr'))[0], ['L-0101', '12 kg', '12 kg', '0', 'Waiting for a batch', '0', 'Uploaded']);
  await shoot(page, '9-refinery');
  await page.click('#rf-lot-body tr[data-lot="L-0101"]');
  await page.waitForFunction(() => document.querySelectorAll('#refinery-flow-root .rr-node').length === 4);
  await shoot(page, '10-canvas');

  // A step: the batch card starts a batch of 5 kg of the dore, with its Supervisor and HOD.
  await page.click('#refinery-flow-root .rr-node[data-card="c-batch"] .rr-menu-button');
  await page.click('.rf-portal.ra-menu .ra-item:has-text("Start Batch")');
  await page.waitForSelector('.rf-dialog--form');
  await page.fill('.rf-dialog #rf-field-quantity', '5');
  for (const [key, name] of [['controller', 'Bruno Keller'], ['hod', 'Amara Okafor']]) {
    await page.click(`.rf-dialog #rf-field-${key}`);
    await page.click(`.rf-select-list .rf-select-option:text-is("${name}")`);
  }
  await shoot(page, '11-start-batch');
  await page.click('.rf-dialog .rf-dialog-actions .btn-primary');
  // Saved on this PC, the batch has no code until the server gives it one, unless the upload
  // running beside the step has brought it back already.
  await noticeSays(page, /^Batch (B-\d+)? started\.$/);
  // The Supervisor and HOD chosen are asked to sign in Dravenley: until they do, the card waits.
  assert.match(await page.textContent('#refinery-flow-root .rr-node[data-card="c-batch"]'),
    /Supervisor\s*Waiting[\s\S]*HOD\s*Waiting/);
  // The step set the card's step status: it reads as started, no longer "Not started".
  await until(page, () => /Status\s*Started/.test(document.querySelector('#refinery-flow-root .rr-node[data-card="c-batch"]').textContent));
  await shoot(page, '12-batch-started');

  // Back on the list once the upload is in: the server's lot has the batch and 7 kg left.
  await page.click('#refinery-flow-root .rf-rail-button[aria-label="Back"]');
  await shown(page, 'home');
  await page.dblclick('.tool-tile[data-tool="refinery"]');
  await shown(page, 'refinery');
  await until(page, () => {
    const row = document.querySelector('#rf-lot-body tr[data-lot="L-0101"]');
    return !!row && row.children[3].textContent === '1' && row.children[6].textContent.trim() === 'Uploaded';
  });
  assert.deepEqual((await cells(page, '#rf-lot-body tr'))[0], ['L-0101', '12 kg', '7 kg', '1', 'Waiting for a stage', '2', 'Uploaded']);
  await shoot(page, '13-refinery-after');
  const refinery = (await posts()).filter((request) => request.path.startsWith('/api/v1/native/refinery/'));
  const run = refinery.find((request) => request.path === '/api/v1/native/refinery/lots/L-0101/runs');
  assert.ok(run, 'the batch reached the test server');
  assert.deepEqual([run.body.input_id, run.body.quantity, run.body.unit, run.body.controller_user_id, run.body.hod_user_id],
    [11, 5, 'kg', 'demo-bruno', 'demo-amara']);
  assert.ok(refinery.some((request) => request.path === '/api/v1/native/refinery/canvas/L-0101/events'),
    'the canvas\'s cards reached the test server');
  assert.deepEqual(errors, []);
  await page.close();
});

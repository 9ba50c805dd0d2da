// Material Preparation against the real console linked to the test server, with the simulator
// weigh scale on the bench, a synthetic camera and the simulator printer: the stage chosen in
// Settings, a lot made while Dravenley can't be reached and laid over the server's list until it
// uploads, the seal-opening photo, Finish Unloading against the weighbridge, a unit weighed tare
// first with an impurity and its label printed, the zero rule, an indicator's net, and a run's
// variance at a later stage.
import assert from 'node:assert/strict';
import { after, before, beforeEach, test } from 'node:test';
import {
  chooseOption,
  PRINTER_SIMULATOR_ID, connectAndSignIn, invokeIn, noticeSays, openPage, reopenIfLeftOpen, shootThemes, simulatorStationWithPrinter,
  startBrowser, startConsole, WAIT_MS,
} from './harness.mjs';
import { startPrepServer } from './prep-organization.mjs';

const BENCH = '0c9e8d7b-6a5f-4e3d-8c2b-1a0f9e8d7c6b';
const PIN = '135790'; // Amara, a Console Admin: the simulator's scenarios need one

const started = { server: null, console: null, browser: null, page: null, errors: null };
before(async () => {
  started.server = await startPrepServer();
  started.console = await startConsole({ station: simulatorStationWithPrinter(), env: { DRAVENLEY_CAMERAS: 'synthetic:Bench Camera' } });
  started.browser = await startBrowser();
  const opened = await openPage(started.browser.context, started.console.url);
  started.page = opened.page;
  started.errors = opened.errors;
  await started.page.setViewportSize({ width: 1280, height: 860 });
  await connectAndSignIn(started.page, started.server.url, PIN);
});
after(async () => {
  await started.browser?.close();
  await started.console?.stop();
  await started.server?.stop();
});

// Each test starts from a page with nothing left open by the one before.
beforeEach(async (t) => {
  const left = await reopenIfLeftOpen(started.page);
  if (left.length) t.diagnostic(`the page was loaded again: the test before left ${left.join(', ')} open`);
});

// ---- the test server ----

async function control(path, body) {
  const response = await fetch(`${started.server.url}/_test/${path}`, {
    method: body === undefined ? 'GET' : 'POST', headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return response.json();
}

// Dravenley can't be reached: the setup and new lots get no answer, until `reachable`.
async function unreachable() {
  for (const [method, path] of [['GET', '/api/v1/native/unit-wall/setup'], ['POST', '/api/v1/native/unit-wall/lots']]) {
    await control('script', { method, path, times: 0, answer: { close: true } });
  }
}

function reachable() {
  return control('reset', {});
}

// The unit-wall uploads the server took, each as its path and JSON body.
async function uploads(step) {
  const requests = await control('requests');
  return requests.filter((r) => r.method === 'POST' && r.path.includes('/unit-wall/') && r.path.endsWith(step))
    .map((r) => ({ path: r.path, body: JSON.parse(r.body) }));
}

// ---- the page ----

// The cells the operator sees: a column hidden in the table's column chooser is left out.
const cells = (page, selector) => page.evaluate((s) => [...document.querySelectorAll(s)].map((row) =>
  [...row.cells].filter((cell) => cell.checkVisibility()).map((cell) => cell.textContent.trim())), selector);

async function openPrep(page) {
  await page.reload();
  await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
  await page.dblclick('.tool-tile[data-tool="prep"]');
  await page.waitForFunction(() => !document.getElementById('prep-view').hidden
    && document.querySelectorAll('#prep-lots tbody tr').length > 0);
}

async function openLot(page, code) {
  await page.waitForSelector(`#prep-lots tr[data-lot="${code}"]`);
  await page.click(`#prep-lots tr[data-lot="${code}"]`);
  await page.waitForSelector('#prep-wall .prep-lane');
}

// The upload run ends with `vehicle-sync`, on which the screen reloads: waits until `check` holds.
function until(page, check, arg) {
  return page.waitForFunction(check, arg);
}

async function closePrinterWindow(page) {
  await page.waitForSelector('#paper-sim:not([hidden])');
  await page.click('#paper-sim .ps-close');
  await page.waitForSelector('#paper-sim', { state: 'hidden' });
}

async function printed(page) {
  const view = await invokeIn(page, 'printer_sim_view', { id: PRINTER_SIMULATOR_ID });
  return view.printed || [];
}

// ---- the bench scale ----

function scenario(page, kind, weight) {
  return invokeIn(page, 'simulator_scenario', { id: BENCH, scenario: { kind, weight: String(weight), empty: '0' } });
}

// Waits until the bench card reads `value` and the Lock button is `enabled` with `label`.
async function lockReady(page, value, label, enabled = true) {
  try {
    await page.waitForFunction(([v, l, e]) => {
      const button = document.getElementById('prep-lock');
      const shown = document.querySelector('#prep-weighing-body [data-scale-value]');
      return !!button && !!shown && Number(shown.textContent.replace(/,/g, '')) === v
        && button.textContent.trim() === l && button.disabled === !e;
    }, [value, label, enabled], { polling: 100 });
  } catch (failure) {
    const seen = await page.evaluate(() => {
      const button = document.getElementById('prep-lock');
      const card = document.querySelector('#prep-weighing-body [data-scale-card]');
      return { card: card && card.textContent.replace(/\s+/g, ' '), button: button && [button.textContent, button.disabled, button.title] };
    });
    throw new Error(`the Lock button never read ${label} (${enabled ? 'enabled' : 'disabled'}) at ${value}: ${JSON.stringify(seen)}`);
  }
}

// Waits until the bench simulator itself is steady at `weight` (before a key that needs it).
async function benchSteady(page, weight) {
  for (const end = Date.now() + WAIT_MS; Date.now() < end;) {
    const live = await invokeIn(page, 'simulator_live', { id: BENCH });
    if (live.stable && Number(live.platform) === weight) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`the bench never settled at ${weight} kg`);
}

function tiles(page) {
  return page.evaluate(() => ['gross', 'tare', 'net'].map((which) => {
    const tile = document.getElementById(`prep-tile-${which}`);
    return [tile.querySelector('b').textContent, tile.querySelector('small')?.textContent || ''];
  }));
}

// Save Stage, and wait until this save (not an earlier one) says so.
async function saveStage(page) {
  await page.click('#prep-settings-save');
  await until(page, () => {
    const line = document.getElementById('prep-settings-message');
    return !document.getElementById('prep-settings-save').hasAttribute('aria-busy') && !line.hidden &&
      line.textContent === 'Stage saved.';
  });
}

// ---- the tests ----

test('Settings chooses the stage; a stage no template names any more still shows', async () => {
  const { page } = started;
  await page.click('#settings-btn');
  await page.waitForFunction(() => document.querySelectorAll('#prep-settings-stage option').length > 1);
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#prep-settings-stage option')].map((o) => o.textContent)),
    ['Choose the stage', 'Unloading', 'Melting', 'Assay']);
  await chooseOption(page, 'prep-settings-stage', 'Unloading');
  await page.click('#prep-settings-save');
  await until(page, () => document.getElementById('prep-settings-message').textContent === 'Stage saved.');
  assert.equal(await invokeIn(page, 'station_stage'), 'unloading');
  await page.evaluate(() => document.getElementById('settings-prep').scrollIntoView());
  await shootThemes(page, 'prep-live', 'settings');

  await invokeIn(page, 'save_station_stage', { stage: 'sorting' });
  await page.click('#settings-back');
  await page.click('#settings-btn');
  await until(page, () => document.getElementById('prep-settings-stage').selectedOptions[0]?.textContent === 'sorting (not in any template)');
  await chooseOption(page, 'prep-settings-stage', 'Unloading');
  await page.click('#prep-settings-save');
  await until(page, () => document.getElementById('prep-settings-message').textContent === 'Stage saved.');
  assert.equal(await invokeIn(page, 'station_stage'), 'unloading');

  // The empty choice clears the stage: picked by the keyboard, then by a click.
  await page.focus('.select-wrapper:has(#prep-settings-stage) .select-trigger');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => document.getElementById('prep-settings-stage').value), '');
  await saveStage(page);
  assert.equal(await invokeIn(page, 'station_stage'), null);
  await page.click('#settings-back');
  await page.click('#settings-btn');
  // Opening Settings loads the card again and hides the last save's line once it is filled.
  await until(page, () => document.getElementById('prep-settings-message').hidden);
  assert.deepEqual(await page.evaluate(() => {
    const select = document.getElementById('prep-settings-stage');
    const trigger = select.parentElement.querySelector('.select-trigger');
    return [select.options.length, select.selectedOptions[0].textContent, trigger.textContent];
  }), [4, 'Choose the stage', 'Choose the stage']);
  await chooseOption(page, 'prep-settings-stage', 'Unloading');
  await saveStage(page);
  await chooseOption(page, 'prep-settings-stage', 'Choose the stage');
  await saveStage(page);
  assert.equal(await invokeIn(page, 'station_stage'), null);
  await chooseOption(page, 'prep-settings-stage', 'Unloading');
  await saveStage(page);
  assert.equal(await invokeIn(page, 'station_stage'), 'unloading');
  await page.click('#settings-back');
});

test('a lot made while Dravenley can\'t be reached comes first, leaves the queue, and turns into the server\'s lot once uploaded', async () => {
  const { page } = started;
  await openPrep(page);
  assert.equal(await page.evaluate(() => document.getElementById('prep-title').textContent), 'Unloading');
  assert.deepEqual((await cells(page, '#prep-lots tbody tr')).map((row) => row[0]), ['L-1000', 'L-2000']);
  await unreachable();
  await openPrep(page);
  assert.equal(await page.evaluate(() => document.querySelector('#prep-hint .tooltip-content').textContent),
    'Dravenley can\'t be reached. Showing the lots from the last update; what you record is saved on this PC and uploads by itself.');

  await page.click('#prep-new-lot');
  await page.click('#prep-picker tr[data-id="101"] input');
  assert.deepEqual(await page.evaluate(() => {
    const other = document.querySelector('#prep-picker tr[data-id="103"]');
    return [other.querySelector('input').disabled, other.title, document.getElementById('prep-lot-template').value];
  }), [true, 'This vehicle is for a different order, so it can\'t join the same lot.', '7']);
  await page.click('#prep-picker-save');
  await noticeSays(page, 'Lot made. Weigh its units as they come off.');
  await until(page, () => document.getElementById('prep-lot-title')?.textContent === 'Lot Not uploaded yet');
  await page.click('#prep-lot-close');
  const lots = await cells(page, '#prep-lots tbody tr');
  assert.deepEqual(lots[0], ['Not uploaded yet', 'Copper scrap', 'PO-A', '1,100 kg', '0', '0 kg', 'Waiting']);
  assert.deepEqual(lots.slice(1).map((row) => row[0]), ['L-1000', 'L-2000']);
  assert.deepEqual((await cells(page, '#prep-queue tbody tr')).map((row) => row[0]), ['KA01 AB 5678', 'MH12 ZZ 0001', 'TN09 SE 4242']);
  await shootThemes(page, 'prep-live', 'offline-lot');

  // Dravenley is back: the upload run sends the lot, and the server's copy takes its place.
  await reachable();
  await invokeIn(page, 'sync_vehicle_entries');
  await until(page, () => [...document.querySelectorAll('#prep-lots tbody tr')].some((tr) => tr.cells[0].textContent === 'LOT-0001'));
  const [made] = await uploads('/unit-wall/lots');
  assert.deepEqual([made.body.weighbridge_ids, made.body.template_id, made.body.material], [['101'], '7', null]);
  assert.deepEqual((await cells(page, '#prep-lots tbody tr'))[0], ['LOT-0001', 'Copper scrap', 'PO-A', '1,100 kg', '0', '0 kg', 'Uploaded']);
});

test('a sealed container needs its seal-opening photo before any unit comes off', async () => {
  const { page } = started;
  await openPrep(page);
  await page.click('#prep-new-lot');
  await page.click('#prep-picker tr[data-id="104"] input');
  await page.click('#prep-picker-save');
  await noticeSays(page, 'Lot made. Weigh its units as they come off.');
  await until(page, () => !!document.querySelector('#prep-lot-container .prep-seal-photo'));
  assert.equal(await page.evaluate(() => document.querySelector('.prep-seal-line p').textContent),
    'TN09 SE 4242 is a sealed container. Take the photo of its seal being cut and the doors open before unloading it.');
  await page.click('#prep-wall .prep-add');
  await noticeSays(page, 'Take the photo of TN09 SE 4242\'s seal being cut and the doors open before unloading it.');

  await page.click('.prep-seal-photo');
  await page.waitForSelector('#vehicle-camera:not([hidden]) #cam-capture:not([hidden])');
  await page.waitForFunction(() => !document.getElementById('cam-live').hidden);
  await page.click('#cam-capture');
  await page.waitForSelector('#cam-use:not([hidden])');
  await page.click('#cam-use');
  await noticeSays(page, 'Seal opening of TN09 SE 4242 recorded. Its units can be unloaded.');
  // Uploaded, the server names who opened it.
  await until(page, () => document.querySelector('#prep-lot-container .prep-seals p')?.textContent === 'TN09 SE 4242: seal opened by Amara Okafor.');
  const [opening] = await uploads('/seal-opening');
  assert.equal(opening.body.weighbridge_id, 104);
  assert.match(opening.body.photo, /^data:image\/jpeg;base64,/);
  await page.click('#prep-lot-close');
});

test('Finish Unloading beyond the Unloading tolerance warns that the units go to Quarantine', async () => {
  const { page } = started;
  await openPrep(page);
  await openLot(page, 'L-1000');
  await page.click('#prep-finish');
  await page.waitForSelector('#commonModal:not([hidden]) #prep-finish-text');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('modalTitle').textContent,
    document.getElementById('prep-finish-text').textContent]), ['Finish Unloading',
    'Unloaded 1,012 kg · Weighbridge 1,000 kg · Difference +12 kg. That is beyond the 10 kg tolerance, so every unit goes to Quarantine until the vendor decision is recorded in Dravenley.']);
  await page.fill('#prep-iqc', 'Clean and dry');
  await shootThemes(page, 'prep-live', 'finish-beyond');
  await page.click('#commonModal .modal-actions .btn-primary');
  await noticeSays(page, 'Choose where the lot\'s units are kept.');
  await page.selectOption('#prep-kept', 'wh-1', { force: true });
  await page.click('#commonModal .modal-actions .btn-primary');
  await noticeSays(page, 'Unloading finished. Dravenley holds the units in Quarantine.');
  await until(page, () => !document.getElementById('prep-finish'));
  const [finished] = await uploads('/finish-unloading');
  assert.equal(finished.path, '/api/v1/native/unit-wall/lots/L-1000/finish-unloading');
  assert.deepEqual([finished.body.kept_at, finished.body.iqc_remarks], ['wh-1', 'Clean and dry']);
  // The server's weight check and the place the units are kept come back with the lot.
  await openPrep(page);
  await openLot(page, 'L-1000');
  await page.click('#prep-lot-details');
  await page.waitForSelector('#prep-details');
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#prep-details .prep-card-row')]
    .map((row) => [row.children[0].textContent, row.children[1].textContent]).slice(4)), [
    ['Unloading', 'Held in Quarantine: weight differs from the weighbridge (+12 kg) · units waiting to be signed in Dravenley'],
    ['Kept In', 'Main store'], ['Area', 'Bay 4'], ['In Charge', 'Chen Wei'],
    ['Visual Inspection', 'Clean and dry'],
  ]);
  await page.click('#prep-details-close');
});

test('a unit weighed tare first with an impurity, its label printed; the next needs the scale at 0; an indicator net fills both', async () => {
  const { page, errors } = started;
  await openPrep(page);
  await openLot(page, 'LOT-0001');
  await page.click('#prep-wall .prep-add');
  await page.waitForSelector('#prep-weighing-body [data-scale-card="prep"]');
  await scenario(page, 'exits', 0);
  await page.click('input[name="prep-order"][value="tare"]');
  await lockReady(page, 0, 'Lock Tare', false);
  assert.equal(await page.evaluate(() => document.getElementById('prep-lock').title), 'Put the empty container on.');
  assert.equal(await page.evaluate(() => document.getElementById('prep-tile-tare').classList.contains('is-next')), true);

  // Tare first: after its lock the order is fixed; the gross needs no zero in between.
  await scenario(page, 'visit', 2);
  await lockReady(page, 2, 'Lock Tare');
  await page.click('#prep-lock');
  await lockReady(page, 2, 'Lock Gross');
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('input[name="prep-order"]')].map((r) => r.disabled)), [false, true]);
  assert.equal(await page.evaluate(() => document.getElementById('prep-lock').title), 'Now fill it and lock the gross.');
  await scenario(page, 'visit', 27.5);
  await lockReady(page, 27.5, 'Lock Gross');
  await page.click('#prep-lock');
  await lockReady(page, 27.5, 'Weights Locked', false);
  assert.deepEqual(await tiles(page), [['27.5 kg', ''], ['2 kg', ''], ['25.5 kg', '']]);

  await page.click('#prep-add-impurity');
  await page.fill('.prep-imp-what', 'Stones');
  await page.fill('.prep-imp-kg', '0.5');
  await until(page, () => document.getElementById('prep-tile-net').textContent.includes('25 kg'));
  await shootThemes(page, 'prep-live', 'add-unit');
  const before = (await printed(page)).length;
  await page.click('#prep-weighing-save');
  await noticeSays(page, 'Unit saved: 25 kg net. Weigh the next one.');
  await closePrinterWindow(page);
  assert.equal((await printed(page)).length, before + 1, 'the unit\'s label went to the printer');
  await until(page, () => document.querySelectorAll('#prep-wall .prep-square[data-unit]').length === 1);
  // The unit reaches the server; its square takes the server's code when the wall is drawn again,
  // which it is not under the open weighing panel (below, once the panel closes).
  const end = Date.now() + WAIT_MS;
  while ((await uploads('/units')).length === 0) {
    assert.ok(Date.now() < end, 'the unit reached the server');
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  const [unit] = await uploads('/units');
  assert.equal(unit.path, '/api/v1/native/unit-wall/lots/LOT-0001/units');
  assert.deepEqual([unit.body.gross, unit.body.tare, unit.body.weighed_first, unit.body.deductions, unit.body.iqc_result],
    [27.5, 2, 'tare', [{ what: 'Stones', kg: 0.5, source: 'typed' }], 'ACCEPT']);
  assert.match(unit.body.weighed_id, /^[0-9a-f-]{36}$/);

  // The zero rule: the scale still holds the last unit, so the next one can't be locked yet.
  await lockReady(page, 27.5, 'Lock Tare', false);
  assert.equal(await page.evaluate(() => document.getElementById('prep-lock').title), 'Clear the scale to 0 first.');
  await shootThemes(page, 'prep-live', 'zero-rule');
  await scenario(page, 'exits', 0);
  await lockReady(page, 0, 'Lock Tare', false);
  assert.equal(await page.evaluate(() => document.getElementById('prep-lock').title), 'Put the empty container on.');

  // The indicator holds the container's tare and sends gross, tare and net: one lock fills both.
  const controls = await invokeIn(page, 'simulator_controls', { id: BENCH });
  await invokeIn(page, 'simulator_set', { id: BENCH, controls: { ...controls, send_gross_tare_net: true } });
  await scenario(page, 'visit', 3);
  await benchSteady(page, 3);
  await invokeIn(page, 'simulator_key', { id: BENCH, key: 'tare' });
  await scenario(page, 'visit', 43);
  await benchSteady(page, 43);
  // Every line of the burst reaches the page, so the button offers the net; the lock takes the net
  // with the tare and gross sent beside it.
  await until(page, () => !document.getElementById('prep-lock').disabled
    && document.getElementById('prep-lock').textContent.trim() === 'Lock Net');
  await page.click('#prep-lock');
  await until(page, () => document.getElementById('prep-lock').textContent.trim() === 'Weights Locked');
  assert.deepEqual(await tiles(page), [['43 kg', 'From the indicator'], ['3 kg', 'From the indicator'], ['40 kg', '']]);
  await shootThemes(page, 'prep-live', 'indicator-net');
  await page.click('#prep-weighing-cancel');
  await until(page, () => !!document.querySelector('#prep-wall .prep-square[aria-label^="U-"]'));
  await invokeIn(page, 'simulator_key', { id: BENCH, key: 'clear_tare' });
  await invokeIn(page, 'simulator_set', { id: BENCH, controls: { ...controls, send_gross_tare_net: false } });
  await scenario(page, 'exits', 0);
  assert.deepEqual(errors, []);
});

test('a run at Melting: 100 kg in, 98.5 kg out, beyond the next stage\'s tolerance, needs a reason', async () => {
  const { page, errors } = started;
  await invokeIn(page, 'save_station_stage', { stage: 'melting' });
  await openPrep(page);
  assert.equal(await page.evaluate(() => document.getElementById('prep-title').textContent), 'Melting');
  await openLot(page, 'L-2000');
  await page.click('#prep-wall .prep-add');
  await noticeSays(page, 'Choose the units that go in first: tap their squares in this lane.');
  await page.click('#prep-wall .prep-lane.is-own .prep-select-all');
  await until(page, () => document.getElementById('prep-pick-count')?.textContent === '2 chosen');
  await page.click('#prep-pick-go');
  await page.waitForSelector('#prep-run-summary #prep-run-in');
  assert.deepEqual(await page.evaluate(() => ['prep-run-in', 'prep-run-out', 'prep-run-variance']
    .map((id) => document.getElementById(id).textContent)), ['100 kg', '—', '—']);
  await page.click('input[name="prep-order"][value="gross"]');
  await scenario(page, 'visit', 99.5);
  await lockReady(page, 99.5, 'Lock Gross');
  await page.click('#prep-lock');
  // The gross is taken once the button offers the tare at the same weight.
  await lockReady(page, 99.5, 'Lock Tare');
  assert.equal(await page.evaluate(() => document.getElementById('prep-lock').title), 'Now empty it and lock the tare.');
  await scenario(page, 'visit', 1);
  await lockReady(page, 1, 'Lock Tare');
  await page.click('#prep-lock');
  await until(page, () => !document.getElementById('prep-save-unit').disabled);
  await page.click('#prep-save-unit');
  await until(page, () => document.getElementById('prep-run-variance').textContent === '\u22121.5 kg');
  await chooseOption(page, 'prep-run-stage', 'Assay');
  assert.deepEqual(await page.evaluate(() => [
    document.getElementById('prep-run-variance').parentElement.classList.contains('is-bad'),
    document.getElementById('prep-run-reason-field').hidden,
    document.getElementById('prep-run-note').textContent,
  ]), [true, false, 'Beyond the ±0.5 kg allowed at Assay. Dravenley approves it.']);
  // Next Stage is marked required, and so is the reason while out differs from in.
  assert.deepEqual(await page.evaluate(() => ['prep-run-stage', 'prep-run-reason'].map((id) => {
    const label = document.getElementById(id).closest('label');
    const mark = label.querySelector('.required');
    return [label.firstChild.textContent.replace('*', '').trim(), mark ? [mark.textContent.trim(), mark.getClientRects().length > 0] : null];
  })), [['Next Stage', ['*', true]], ['Variance Reason', ['*', true]]]);
  // The output is listed with its number, its type's icon and name, and its weights.
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#prep-outputs tbody tr')].map((tr) => [
    ...[...tr.cells].slice(0, 5).map((td) => td.textContent.trim()),
    (tr.cells[1].querySelector('.ui-icon')?.className.match(/ui-icon--([\w-]+)/) || [])[1] || null])),
  [['1', 'Bag', '99.5 kg', '1 kg', '98.5 kg', 'inbox']]);
  await shootThemes(page, 'prep-live', 'run');
  await page.click('#prep-weighing-save');
  await noticeSays(page, 'Give the reason out and in differ.');
  await page.fill('#prep-run-reason', 'Dross skimmed');
  await page.click('#prep-weighing-save');
  await noticeSays(page, 'Run saved. Its units are signed in Dravenley.');
  await closePrinterWindow(page);
  await until(page, () => document.querySelector('#prep-wall .prep-lane[data-stage="melting"] .prep-lane-empty')?.textContent === 'All 2 passed on');
  await until(page, () => !!document.querySelector('#prep-wall .prep-lane[data-stage="assay"] .prep-square[data-unit]'));
  const [run] = await uploads('/runs');
  assert.equal(run.path, '/api/v1/native/unit-wall/lots/L-2000/runs');
  assert.deepEqual([run.body.inputs, run.body.to_stage, run.body.reason, run.body.outputs.map((o) => [o.gross, o.tare])],
    [['11', '12'], 'assay', 'Dross skimmed', [[99.5, 1]]]);
  // The server's copy shows the run's loss in the Assay lane.
  await until(page, () => document.querySelector('#prep-wall .prep-lane[data-stage="assay"] .prep-loss')?.textContent === '\u22121.5 kg');
  await shootThemes(page, 'prep-live', 'wall');
  assert.deepEqual(errors, []);
});

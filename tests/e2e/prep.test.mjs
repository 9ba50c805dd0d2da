// Material Preparation in Chromium against --serve: the lots with this console's waiting actions
// laid over the server's copy, a new lot made offline, Finish Unloading against the weighbridge,
// the weighing panel's zero rule, order of weighings and indicator net, a unit saved with an
// impurity, and a run's variance. The unit-wall commands, the bench scale's locks and readings are
// answered in the browser (backend-fake.mjs) by a small outbox that keeps what the page saves.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';
import { fakeCommands, fakeEvents } from './backend-fake.mjs';
import { consoleAndBrowser, out } from './harness.mjs';

const started = consoleAndBrowser();

const DEVICE = { name: 'Bench 1', device_id: 'dev-9', organization: 'Northfield Metals', site: 'North yard' };
const ORDER_A = { reference: 'PO-A', ordered_kg: 5000, arrived_kg: 2100, returned_kg: 0, received_kg: 1000, still_to_receive_kg: 4000, vehicles: 2 };

function setupData() {
  return {
    mode: 'console',
    templates: [{ id: 7, name: 'Copper', is_default: true, stages: [{ name: 'Melting', tolerance: 2 }, { key: 'assay', name: 'Assay' }] }],
    storage: [],
    unloading: [
      { weighbridge_id: 101, vehicle_number: 'KA01 AB 1234', vendor_name: 'Acme', po_reference: 'PO-A', po_target_id: 'a', material: 'Copper scrap', gross: 15200, net: 1100, sealed: false, route_template_id: 7, po: ORDER_A },
      { weighbridge_id: 102, vehicle_number: 'KA01 AB 5678', vendor_name: 'Acme', po_reference: 'PO-A', po_target_id: 'a', material: 'Copper scrap', gross: 14100, net: null, sealed: false, po: ORDER_A },
      { weighbridge_id: 103, vehicle_number: 'MH12 ZZ 0001', vendor_name: 'Bolt', po_reference: 'PO-B', po_target_id: 'b', material: 'Brass', gross: 9000, net: 800, sealed: false },
    ],
    lots: [
      {
        code: 'L-1000', client_ref: 'made-1', material: 'Copper scrap', po_reference: 'PO-A', po: ORDER_A, qty: 1000,
        template_name: 'Copper', stages: [{ key: 'unloading', name: 'Unloading', tolerance: 10 }, { key: 'melting', name: 'Melting', tolerance: 2 }],
        vehicles: [{ weighbridge_id: 90, vehicle_number: 'KA01 XY 9999', sealed: false }],
        units: [
          { id: 1, code: 'U-1', stage: 'unloading', type: 'BAG', gross: 510, tare: 4, net: 506, state: 'ok' },
          { id: 2, code: 'U-2', stage: 'unloading', type: 'DRUM', gross: 510, tare: 4, net: 506, state: 'ok' },
        ],
        runs: [], qc_requests: [], created_at: '2026-12-10T08:00:00Z',
      },
      {
        code: 'L-2000', client_ref: 'made-2', material: 'Copper', qty: 100,
        stages: [{ key: 'unloading', name: 'Unloading' }, { key: 'melting', name: 'Melting', tolerance: 2 }, { key: 'assay', name: 'Assay' }],
        vehicles: [], unloaded_at: '2026-12-11T08:00:00Z',
        units: [
          { id: 11, code: 'U-11', stage: 'melting', type: 'BAG', gross: 61, tare: 1, net: 60, state: 'ok' },
          { id: 12, code: 'U-12', stage: 'melting', type: 'BIN', gross: 42, tare: 2, net: 40, state: 'ok' },
        ],
        runs: [], qc_requests: [],
      },
    ],
  };
}

// The back end as the page sees it: the setup, the outbox of waiting actions and the bench scale.
async function openPrep({ stage = 'unloading', offline = false, data = setupData(), theme } = {}) {
  const page = await started.browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 860 });
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  if (theme) await page.addInitScript((t) => localStorage.setItem('consoleTheme', t), theme);
  const state = { ops: [], next: 1, locks: [], kept: [] };
  const calls = await fakeCommands(page, {
    station_state: () => ({ server: 'https://dravenley.example.com', device: DEVICE, offline }),
    vehicle_sync_status: () => ({ total: 0, pending: 0, failed: 0, online: !offline }),
    operator_current: () => null,
    station_stage: () => stage,
    unit_wall_setup: () => ({ data, ops: state.ops, offline, saved_at: '2026-12-14T03:00:00Z' }),
    save_unit_wall_action: ({ kind, lot, payload }) => {
      const ref = `ref-${state.next++}`;
      state.ops.push({ client_ref: ref, kind, lot, payload, state: 'pending', message: null, created_at: '2026-12-14T03:10:00Z' });
      return ref;
    },
    lock_scale_weight: () => {
      const lock = state.locks.shift();
      if (!lock) throw 'No stable weight on the scale.';
      return { unit: 'kg', at: 1765681800, lock_id: `lock-${state.next++}`, mode: 'G', ...lock };
    },
    keep_prep_weights: (args) => {
      state.kept.push(args);
      return `weighed-${state.kept.length}`;
    },
  });
  const events = await fakeEvents(page);
  await page.goto(started.console.url);
  await page.waitForFunction(() => document.documentElement.dataset.ready === 'true', null, { timeout: 20000 });
  await page.evaluate(() => document.querySelector('.tool-tile[data-tool="prep"]').dispatchEvent(new MouseEvent('dblclick', { bubbles: true })));
  await page.waitForFunction(() => !document.getElementById('prep-view').hidden && !!document.getElementById('prep-lots'));
  return { page, errors, calls, events, state };
}

const cells = (page, selector) => page.evaluate((s) => [...document.querySelectorAll(s)].map((row) =>
  [...row.cells].map((cell) => cell.textContent.trim())), selector);

// The message dialog says `text`; it is closed.
async function toastSaid(page, text) {
  await page.waitForFunction((t) => !document.getElementById('noticeModal').hidden
    && document.getElementById('noticeBody').textContent.includes(t), text);
  await page.click('#noticeOk');
  await page.waitForSelector('#noticeModal', { state: 'hidden' });
}

// One bench reading; waits until the panel's Live Weight card shows it.
async function sendReading(ctx, weight, { stable = true, mode = 'G' } = {}) {
  ctx.events.send('scale-reading', { weight, unit: 'kg', stable, mode, role: 'prep', state: 'weight', value: String(weight), value_unit: 'kg' });
  await ctx.page.waitForFunction(([w, s]) => {
    const card = document.querySelector('#prep-weighing-body [data-scale-card="prep"]');
    return !!card && Number(card.querySelector('[data-scale-value]').textContent.replace(/,/g, '')) === w
      && card.querySelector('[data-scale-state]').textContent === (s ? 'Stable' : 'Settling');
  }, [weight, stable]);
}

const lockState = (page) => page.evaluate(() => {
  const button = document.getElementById('prep-lock');
  return [button.textContent, button.disabled];
});

test('a lot made offline is laid over the server\'s list, first, with its vehicle\'s net, and leaves the queue', async () => {
  const ctx = await openPrep({ offline: true });
  const { page } = ctx;
  assert.equal(await page.evaluate(() => document.getElementById('prep-title').textContent), 'Unloading');
  assert.equal(await page.evaluate(() => document.getElementById('prep-hint').title),
    'Dravenley can\'t be reached. Showing the lots from the last update; what you record is saved on this PC and uploads by itself.');
  assert.deepEqual((await cells(page, '#prep-queue tbody tr')).map((row) => row[0]), ['KA01 AB 1234', 'KA01 AB 5678', 'MH12 ZZ 0001']);

  await page.click('#prep-new-lot');
  await page.click('#prep-picker tr[data-id="101"] input');
  // The first vehicle fixes the order: another order's vehicle is greyed and can't be ticked.
  assert.deepEqual(await page.evaluate(() => {
    const other = document.querySelector('#prep-picker tr[data-id="103"]');
    return [other.classList.contains('is-greyed'), other.querySelector('input').disabled, other.title,
      document.getElementById('prep-lot-material').placeholder, document.getElementById('prep-lot-template').value];
  }), [true, true, 'This vehicle is for a different order, so it can\'t join the same lot.', 'Copper scrap (from the purchase order)', '7']);
  await page.screenshot({ path: join(out, 'prep-new-lot.png') });
  await page.click('#prep-picker-save');
  await toastSaid(page, 'Lot made. Weigh its units as they come off.');
  assert.deepEqual(ctx.state.ops[0].payload, { weighbridge_ids: ['101'], template_id: '7', material: null });
  // The new lot opens; back in the list it comes first and its vehicle is gone from the queue.
  await page.waitForFunction(() => document.getElementById('prep-lot-title')?.textContent === 'Lot Not uploaded yet');
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#prep-wall .prep-lane')].slice(1).map((lane) => lane.dataset.stage)),
    ['unloading', 'melting', 'assay']);
  await page.click('#prep-lot-close');
  const lots = await cells(page, '#prep-lots tbody tr');
  assert.deepEqual(lots[0], ['Not uploaded yet', 'Copper scrap', 'PO-A', '1,100 kg', '0', '0 kg', 'Waiting']);
  assert.equal(lots[1][0], 'L-1000');
  assert.deepEqual((await cells(page, '#prep-queue tbody tr')).map((row) => row[0]), ['KA01 AB 5678', 'MH12 ZZ 0001']);
  await page.screenshot({ path: join(out, 'prep-list-offline.png') });
  assert.deepEqual(ctx.errors, []);
  await page.close();
});

test('Finish Unloading warns beyond the Unloading tolerance and only notes the end within it', async () => {
  for (const [unloaded, tail] of [
    [1012, 'Unloaded 1,012 kg · Weighbridge 1,000 kg · Difference +12 kg. That is beyond the 10 kg tolerance, so every unit goes to Quarantine until the vendor decision is recorded in Dravenley.'],
    [1008, 'Unloaded 1,008 kg · Weighbridge 1,000 kg · Difference +8 kg. No more units can be added to this lot after this.'],
  ]) {
    const data = setupData();
    data.lots[0].units[1].net = unloaded - 506;
    const ctx = await openPrep({ data });
    const { page } = ctx;
    await page.click('#prep-lots tr[data-lot="L-1000"]');
    await page.click('#prep-finish');
    await page.waitForSelector('#commonModal:not([hidden]) #prep-finish-text');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('modalTitle').textContent,
      document.getElementById('prep-finish-text').textContent]), ['Finish Unloading', tail]);
    if (unloaded === 1012) await page.screenshot({ path: join(out, 'prep-finish-beyond.png') });
    await page.click('#commonModal .modal-actions .btn-primary');
    await toastSaid(page, 'Write what the visual inspection found.');
    await page.fill('#prep-iqc', 'Clean and dry');
    await page.click('#commonModal .modal-actions .btn-primary');
    await toastSaid(page, unloaded === 1012 ? 'Unloading finished. Dravenley holds the units in Quarantine.' : 'Unloading finished.');
    assert.deepEqual(ctx.state.ops.map((op) => [op.kind, op.lot, op.payload]), [['finish', 'L-1000', { kept_at: null, iqc_remarks: 'Clean and dry' }]]);
    // The lot is now unloaded: no more units.
    await page.waitForFunction(() => !document.getElementById('prep-finish'));
    await page.click('#prep-lot-details');
    await page.waitForSelector('#prep-details');
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#prep-details .prep-card-row')].map((row) =>
      [row.children[0].textContent, row.children[1].textContent])), [
      ['Material', 'Copper scrap'], ['Stage Template', 'Copper'], ['Lot Quantity', '1,000 kg'], ['Vehicles', 'KA01 XY 9999'],
      ['Unloading', 'Unloading finished, waiting for Dravenley\'s weight check'],
    ]);
    await page.click('#prep-details-close');
    assert.deepEqual(ctx.errors, []);
    await page.close();
  }
});

test('a unit needs a zero first, is weighed in the chosen order, takes an indicator net whole, and saves with its impurity', async () => {
  const ctx = await openPrep();
  const { page, state } = ctx;
  await page.click('#prep-lots tr[data-lot="L-1000"]');
  await page.click('#prep-wall .prep-add');
  await page.waitForSelector('#prep-weighing-body #prep-lock');
  await sendReading(ctx, 25);
  assert.deepEqual(await lockState(page), ['Lock Gross', true]);
  assert.equal(await page.evaluate(() => document.getElementById('prep-lock').title), 'Clear the scale to 0 first.');

  // Tare first: the tare tile is outlined; after its lock the order can't change.
  await page.click('input[name="prep-order"][value="tare"]');
  await sendReading(ctx, 0);
  assert.equal(await page.evaluate(() => document.getElementById('prep-lock').title), 'Put the empty container on.');
  await sendReading(ctx, 2);
  assert.deepEqual(await lockState(page), ['Lock Tare', false]);
  assert.equal(await page.evaluate(() => document.getElementById('prep-tile-tare').classList.contains('is-next')), true);
  state.locks.push({ weight: 2 });
  await page.click('#prep-lock');
  await page.waitForFunction(() => document.getElementById('prep-lock').textContent === 'Lock Gross');
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('input[name="prep-order"]')].map((r) => r.disabled)), [true, true]);
  // The second weighing needs no zero; a gross not above the tare is refused.
  await sendReading(ctx, 2.5);
  assert.deepEqual(await lockState(page), ['Lock Gross', false]);
  state.locks.push({ weight: 2 });
  await page.click('#prep-lock');
  await toastSaid(page, 'The gross must be higher than the tare (2 kg). Fill the container first.');
  state.locks.push({ weight: 27.5 });
  await page.click('#prep-lock');
  await page.waitForFunction(() => document.getElementById('prep-lock').textContent === 'Weights Locked');
  assert.equal(await page.evaluate(() => document.getElementById('prep-tile-net').textContent.includes('25.5 kg')), true);

  // An impurity row without a name is refused; with one it comes off the net.
  await page.click('#prep-add-impurity');
  await page.fill('.prep-imp-kg', '0.5');
  await page.waitForFunction(() => document.getElementById('prep-tile-net').textContent.includes('25 kg'));
  await page.click('#prep-weighing-save');
  await toastSaid(page, 'Say what each impurity is, for example stones or plastic.');
  await page.fill('.prep-imp-what', 'Stones');
  await page.screenshot({ path: join(out, 'prep-add-unit.png') });
  await page.click('#prep-weighing-save');
  // 1,012 kg is already unloaded against 1,000 kg: the unit asks for a reason.
  await page.waitForSelector('#commonModal:not([hidden]) #prep-excess-reason');
  assert.equal(await page.evaluate(() => document.getElementById('modalBody').textContent),
    'This unit takes lot L-1000 37 kg above what the weighbridge received. Say why before it is saved.');
  await page.fill('#prep-excess-reason', 'Weighbridge read low');
  await page.click('#commonModal .modal-actions .btn-primary');
  await toastSaid(page, 'Unit saved: 25 kg net. Weigh the next one.');
  assert.equal(state.kept.length, 1);
  assert.deepEqual([state.kept[0].gross.part, state.kept[0].gross.lock.weight, state.kept[0].tare.lock.weight, state.kept[0].deductions],
    ['weight', 27.5, 2, []]);
  const saved = state.ops[0];
  assert.equal(saved.kind, 'unit');
  assert.equal(saved.lot, 'L-1000');
  assert.deepEqual({ ...saved.payload, gross_locked_at: 0, tare_locked_at: 0 }, {
    type: 'BAG', typeName: null, gross: 27.5, tare: 2, weighed_id: 'weighed-1', weighed_first: 'tare',
    gross_locked_at: 0, tare_locked_at: 0, deductions: [{ what: 'Stones', kg: 0.5, source: 'typed' }],
    iqc_result: 'ACCEPT', iqc_remarks: null, reason: 'Weighbridge read low',
  });
  // The panel stays for the next unit, which needs a zero again; the new unit is on the wall.
  await page.waitForFunction(() => document.querySelectorAll('#prep-wall .prep-square.is-unsynced').length === 1);
  assert.deepEqual(await lockState(page), ['Lock Tare', true]);

  // The indicator holds the container's tare: one "Lock Net" fills both tiles.
  await sendReading(ctx, 0);
  await sendReading(ctx, 40, { mode: 'N' });
  assert.deepEqual(await lockState(page), ['Lock Net', false]);
  state.locks.push({ weight: 40, mode: 'N', indicator_gross: 43, indicator_tare: 3 });
  await page.click('#prep-lock');
  await page.waitForFunction(() => document.getElementById('prep-lock').textContent === 'Weights Locked');
  assert.deepEqual(await page.evaluate(() => ['gross', 'tare'].map((w) => {
    const tile = document.getElementById(`prep-tile-${w}`);
    return [tile.querySelector('b').textContent, tile.querySelector('small')?.textContent];
  })), [['43 kg', 'From the indicator'], ['3 kg', 'From the indicator']]);
  await page.screenshot({ path: join(out, 'prep-indicator-net.png') });
  assert.deepEqual(ctx.errors, []);
  await page.close();
});

test('a run with 100 kg in and 98.5 kg out shows −1.5 kg beyond the stage tolerance and needs a reason', async () => {
  for (const theme of ['light', 'dark']) {
    const ctx = await openPrep({ stage: 'melting', theme });
    const { page, state } = ctx;
    assert.equal(await page.evaluate(() => document.getElementById('prep-title').textContent), 'Melting');
    await page.click('#prep-lots tr[data-lot="L-2000"]');
    // Nothing picked: the add square says what to do.
    await page.click('#prep-wall .prep-add');
    await toastSaid(page, 'Choose the units that go in first: tap their squares in this lane.');
    await page.click('#prep-wall .prep-lane.is-own .prep-select-all');
    await page.waitForFunction(() => document.getElementById('prep-pick-count')?.textContent === '2 chosen');
    await page.click('#prep-pick-go');
    await page.waitForSelector('#prep-run-summary #prep-run-in');
    assert.deepEqual(await page.evaluate(() => ['prep-run-in', 'prep-run-out', 'prep-run-variance'].map((id) => document.getElementById(id).textContent)),
      ['100 kg', '—', '—']);
    await sendReading(ctx, 0);
    await sendReading(ctx, 99);
    state.locks.push({ weight: 99.5 }, { weight: 1 });
    await page.click('#prep-lock');
    await page.waitForFunction(() => document.getElementById('prep-lock').textContent === 'Lock Tare');
    await page.click('#prep-lock');
    await page.waitForFunction(() => !document.getElementById('prep-save-unit').disabled);
    await page.click('#prep-save-unit');
    await page.waitForFunction(() => document.getElementById('prep-run-variance').textContent === '\u22121.5 kg');
    await page.selectOption('#prep-run-stage', 'assay');
    assert.deepEqual(await page.evaluate(() => [
      document.getElementById('prep-run-variance').parentElement.classList.contains('is-bad'),
      document.getElementById('prep-run-reason-field').hidden,
      document.getElementById('prep-run-note').textContent,
    ]), [true, false, 'Beyond the ±0 kg allowed at Assay. Dravenley approves it.']);
    await page.screenshot({ path: join(out, `prep-run-${theme}.png`) });
    await page.click('#prep-weighing-save');
    await toastSaid(page, 'Give the reason out and in differ.');
    await page.fill('#prep-run-reason', 'Dross skimmed');
    await page.click('#prep-weighing-save');
    await toastSaid(page, 'Run saved. Its units are signed in Dravenley.');
    const run = state.ops.find((op) => op.kind === 'run');
    assert.deepEqual(run.payload, {
      inputs: ['11', '12'], outputs: [{ type: 'BAG', typeName: null, gross: 99.5, tare: 1, weighed_id: 'weighed-1' }],
      to_stage: 'assay', reason: 'Dross skimmed',
    });
    // The inputs turned passed and the output stands in the Assay lane before the upload.
    await page.waitForFunction(() => document.querySelector('#prep-wall .prep-lane[data-stage="assay"] .prep-square.is-unsynced'));
    assert.equal(await page.evaluate(() => document.querySelector('#prep-wall .prep-lane[data-stage="melting"] .prep-lane-empty').textContent), 'All 2 passed on');
    await page.screenshot({ path: join(out, `prep-wall-${theme}.png`) });
    assert.deepEqual(ctx.errors, []);
    await page.close();
  }
});

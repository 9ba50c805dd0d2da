// Material Preparation's edge cases that the real bench scale and test server don't reach on cue
// (prep-live.test.mjs has the main paths against them): Finish Unloading within the tolerance and
// without remarks, a gross not above the locked tare, a unit that takes the lot above the
// weighbridge's quantity, and an indicator's net after a weight of the unit is locked. The
// unit-wall commands, the bench scale's locks and readings are answered in the browser
// (backend-fake.mjs) by a small outbox that keeps what the page saves.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';
import { fakeCommands, fakeEvents } from './backend-fake.mjs';
import { asOneGesture, chooseOption, clickTimeOver, consoleAndBrowser, enterTwice, ONE_GESTURE_MS, out } from './harness.mjs';
import { settleCalls, trackCalls } from './calls.mjs';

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
  const state = { ops: [], next: 1, locks: [], kept: [], used: new Set(), stages: [] };
  const calls = await fakeCommands(page, {
    station_state: () => ({ server: 'https://dravenley.example.com', device: DEVICE, offline }),
    vehicle_sync_status: () => ({ total: 0, pending: 0, failed: 0, online: !offline }),
    operator_current: () => null,
    station_stage: () => stage,
    save_station_stage: (args) => {
      state.stages.push(args.stage);
      return null;
    },
    // A test may hold back the next answer (`state.hold`, a promise): it then answers what was
    // there when asked, once the promise settles.
    unit_wall_setup: async () => {
      // A test may have the setup refused from now on (`state.failSetup`, the back end's sentence).
      if (state.failSetup) throw state.failSetup;
      const answer = { data, ops: [...state.ops], offline, saved_at: '2026-12-14T03:00:00Z' };
      const hold = state.hold;
      state.hold = null;
      if (hold) await hold;
      return answer;
    },
    // A test may have the next save refused (`state.refuse`, the back end's sentence).
    save_unit_wall_action: async ({ kind, lot, payload }) => {
      // A test may hold the next save back until a promise settles (`state.holdSave`).
      const held = state.holdSave;
      state.holdSave = null;
      if (held) await held;
      const refused = state.refuse;
      state.refuse = null;
      if (refused) throw refused;
      const ref = `ref-${state.next++}`;
      state.ops.push({ client_ref: ref, kind, lot, payload, state: 'pending', message: null, created_at: '2026-12-14T03:10:00Z' });
      return ref;
    },
    lock_scale_weight: () => {
      const lock = state.locks.shift();
      if (!lock) throw 'No stable weight on the scale.';
      return { unit: 'kg', at: 1765681800, lock_id: `lock-${state.next++}`, mode: 'G', ...lock };
    },
    // No ticket printer here: a label printed by itself comes out nowhere, without a message.
    print_slip: () => null,
    retry_vehicle_upload: () => null,
    // Each lock is used up once kept.
    keep_prep_weights: (args) => {
      const ids = [args.gross, args.tare, ...args.deductions].map((weight) => weight.lock.lock_id);
      if (ids.some((id) => state.used.has(id))) throw 'This weight was already used. Lock it again.';
      for (const id of ids) state.used.add(id);
      state.kept.push(args);
      return `weighed-${state.kept.length}`;
    },
  });
  const events = await fakeEvents(page);
  await page.goto(started.console.url);
  await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
  await page.evaluate(() => document.querySelector('.tool-tile[data-tool="prep"]').dispatchEvent(new MouseEvent('dblclick', { bubbles: true })));
  await page.waitForFunction(() => !document.getElementById('prep-view').hidden && !!document.getElementById('prep-lots'));
  return { page, errors, calls, events, state };
}


// The message dialog says `text`; it is closed.
async function toastSaid(page, text) {
  await page.waitForFunction((t) => !document.getElementById('noticeModal').hidden
    && document.getElementById('noticeBody').textContent.includes(t), text);
  await page.click('#noticeOk');
  await page.waitForSelector('#noticeModal', { state: 'hidden' });
}

// One bench reading; waits until the panel's Live Weight card shows it.
// Presses the mouse at `box`, lets a reload of the screen come and be answered, then lets go.
async function pressThroughReload(page, events, box) {
  await page.mouse.move(box.x + 5, box.y + 5);
  await page.mouse.down();
  const reloaded = page.waitForRequest((request) => request.url().includes('/invoke/unit_wall_setup'));
  events.send('vehicle-sync', {});
  await (await reloaded).response();
  // One more round trip, so the page has taken in the reload's answer.
  await page.evaluate(() => window.__DRAVENLEY__.core.invoke('station_stage', {}));
  await page.mouse.up();
}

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

test('the vehicle picker shows the first picked vehicle\'s order strip only for a new lot; its Cancel goes back to the list from New Lot, and to the lot from Add Vehicles', async () => {
  const { page, errors } = await openPrep();
  const shown = () => page.evaluate(() => ['prep-list-container', 'prep-vehicles-container', 'prep-lot-container']
    .filter((id) => !document.getElementById(id).hidden));
  await page.click('#prep-lots tr[data-lot="L-1000"]');
  await page.waitForSelector('#prep-add-vehicle');
  // The header's New Lot, opened from a lot's page.
  await page.click('#prep-new-lot');
  await page.waitForFunction(() => document.getElementById('prep-picker-title')?.textContent === 'New Lot');
  // The first picked vehicle's order strip shows while a lot is being made.
  const strip = () => page.evaluate(() => document.querySelector('#prep-vehicles-container .prep-strip h3')?.textContent || null);
  await page.click('#prep-picker tr[data-id="101"] input');
  await page.waitForFunction(() => document.querySelector('#prep-picker tr[data-id="101"] input').checked);
  assert.equal(await strip(), 'Order PO-A');
  await page.click('#prep-picker-cancel');
  await page.waitForFunction(() => document.getElementById('prep-vehicles-container').hidden);
  assert.deepEqual(await shown(), ['prep-list-container']);
  assert.ok(await page.$('#prep-lots tr[data-lot="L-1000"]'), 'the lot list is drawn');
  // Add Vehicles on the lot goes back to that lot.
  await page.click('#prep-lots tr[data-lot="L-1000"]');
  await page.click('#prep-add-vehicle');
  await page.waitForFunction(() => document.getElementById('prep-picker-title')?.textContent === 'Add Vehicles to Lot L-1000');
  // Adding to a lot shows no order strip for the picked vehicle: the lot's page has its own.
  await page.click('#prep-picker tr[data-id="101"] input');
  await page.waitForFunction(() => document.querySelector('#prep-picker tr[data-id="101"] input').checked);
  assert.equal(await strip(), null);
  await page.click('#prep-picker-cancel');
  await page.waitForFunction(() => document.getElementById('prep-vehicles-container').hidden);
  assert.deepEqual(await shown(), ['prep-lot-container']);
  assert.ok(await page.$('#prep-add-vehicle'), 'the lot is drawn');
  assert.deepEqual(errors, []);
  await page.close();
});

test('Finish Unloading within the Unloading tolerance only notes the end, and needs the inspection remarks', async () => {
  for (const [unloaded, tail] of [
    [1008, 'Unloaded 1,008 kg · Weighbridge 1,000 kg · Difference +8 kg. No more units can be added to this lot after this.'],
  ]) {
    const data = setupData();
    data.lots[0].units[1].net = unloaded - 506;
    const ctx = await openPrep({ data });
    const { page } = ctx;
    await page.click('#prep-lots tr[data-lot="L-1000"]');
    // A reload from a sync event that is answered only after the finish is saved: its old copy of
    // the lot must not bring Finish Unloading back.
    let answerLate;
    ctx.state.hold = new Promise((resolve) => { answerLate = resolve; });
    const asked = page.waitForRequest((request) => request.url().includes('/invoke/unit_wall_setup'));
    ctx.events.send('vehicle-sync', {});
    const heldRequest = await asked;
    await page.click('#prep-finish');
    await page.waitForSelector('#commonModal:not([hidden]) #prep-finish-text');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('modalTitle').textContent,
      document.getElementById('prep-finish-text').textContent]), ['Finish Unloading', tail]);
    await page.click('#commonModal .modal-actions .btn-primary');
    await toastSaid(page, 'Write what the visual inspection found.');
    await page.fill('#prep-iqc', 'Clean and dry');
    await page.click('#commonModal .modal-actions .btn-primary');
    await toastSaid(page, 'Unloading finished.');
    assert.deepEqual(ctx.state.ops.map((op) => [op.kind, op.lot, op.payload]), [['finish', 'L-1000', { kept_at: null, iqc_remarks: 'Clean and dry' }]]);
    // The lot is now unloaded: no more units.
    await page.waitForFunction(() => !document.getElementById('prep-finish'));
    answerLate();
    await heldRequest.response();
    // One more round trip to the back end: the late answer has been taken in by then.
    await page.evaluate(() => window.__DRAVENLEY__.core.invoke('station_stage', {}));
    assert.equal(await page.evaluate(() => !!document.getElementById('prep-finish')), false);
    await page.click('#prep-lot-details');
    await page.waitForSelector('#prep-details');
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#prep-details .prep-card-row')].map((row) =>
      [row.children[0].textContent, row.children[1].textContent])), [
      ['Material', 'Copper scrap'], ['Stage Template', 'Copper'], ['Lot Quantity', '1,000 kg'], ['Vehicles', 'KA01 XY 9999'],
      ['Unloading', 'Unloading finished, waiting for Dravenley\'s weight check'],
    ]);
    // Closing reloads the lot page: the focus lands on Lot Details as drawn anew, not on the page.
    await page.evaluate(() => { window.__oldDetails = document.getElementById('prep-lot-details'); });
    await page.click('#prep-details-close');
    await page.waitForFunction(() => document.getElementById('prep-lot-details') !== window.__oldDetails);
    await page.waitForFunction(() => document.activeElement === document.getElementById('prep-lot-details'));
    assert.deepEqual(ctx.errors, []);
    await page.close();
  }
});

test('a gross not above the tare is refused, a unit above the weighbridge asks why, and a net after a lock is refused', async () => {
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
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('input[name="prep-order"]')].map((r) => r.disabled)), [false, true]);
  // The option being recorded takes the focus, and no key on it changes the order.
  await page.focus('input[name="prep-order"][value="gross"]');
  for (const key of ['ArrowRight', 'ArrowLeft', ' ']) await page.keyboard.press(key);
  assert.deepEqual(await page.evaluate(() => [document.activeElement.value,
    [...document.querySelectorAll('input[name="prep-order"]')].map((r) => r.checked)]), ['gross', [true, false]]);
  assert.equal(await page.evaluate(() => document.getElementById('prep-lock').textContent), 'Lock Gross');
  // The second weighing needs no zero; a gross not above the tare is refused.
  await sendReading(ctx, 2.5);
  assert.deepEqual(await lockState(page), ['Lock Gross', false]);
  state.locks.push({ weight: 2 });
  await page.click('#prep-lock');
  await toastSaid(page, 'The gross must be higher than the tare (2 kg). Fill the container first.');
  state.locks.push({ weight: 27.5 });
  // Pressed again, as a person does: a press of its own, not a double click's second half.
  await clickTimeOver(page);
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

  // A unit rejected at inspection goes to Quarantine; the next one starts Accepted, without remarks.
  await sendReading(ctx, 0);
  await sendReading(ctx, 3);
  state.locks.push({ weight: 3 });
  await page.click('#prep-lock');
  await page.waitForFunction(() => document.getElementById('prep-lock').textContent === 'Lock Gross');
  await sendReading(ctx, 13);
  state.locks.push({ weight: 13 });
  await clickTimeOver(page);
  await page.click('#prep-lock');
  await page.waitForFunction(() => document.getElementById('prep-lock').textContent === 'Weights Locked');
  await page.check('input[name="prep-iqc"][value="REJECT"]');
  await page.fill('#prep-iqc-remarks', 'Wet load');
  // The first save is refused after the weights were kept: the second press saves them with the
  // same weighed entry, without keeping the used locks again.
  state.refuse = 'The lot is being uploaded. Try again in a moment.';
  for (const said of ['The lot is being uploaded. Try again in a moment.', 'Unit rejected: 10 kg to Quarantine.']) {
    await page.click('#prep-weighing-save');
    await page.waitForSelector('#commonModal:not([hidden]) #prep-excess-reason');
    await page.fill('#prep-excess-reason', 'Weighbridge read low');
    await page.click('#commonModal .modal-actions .btn-primary');
    await toastSaid(page, said);
  }
  assert.equal(state.kept.length, 2);
  assert.deepEqual(state.ops.slice(1).map((op) => [op.payload.iqc_result, op.payload.iqc_remarks, op.payload.weighed_id]),
    [['REJECT', 'Wet load', 'weighed-2']]);
  await page.waitForFunction(() => document.querySelectorAll('#prep-wall .prep-square.is-unsynced').length === 2);
  assert.deepEqual(await page.evaluate(() => [document.querySelector('input[name="prep-iqc"]:checked').value,
    document.getElementById('prep-iqc-remarks').value, document.getElementById('prep-weighing-save').disabled]), ['ACCEPT', '', true]);

  // A net from an indicator holding a tare can't be the second weight of a unit.
  await sendReading(ctx, 0);
  await sendReading(ctx, 3);
  state.locks.push({ weight: 3 });
  await page.click('#prep-lock');
  await page.waitForFunction(() => document.getElementById('prep-lock').textContent === 'Lock Gross');
  await sendReading(ctx, 40, { mode: 'N' });
  assert.deepEqual(await lockState(page), ['Lock Gross', false]);
  state.locks.push({ weight: 40, mode: 'N', indicator_gross: 43, indicator_tare: 3 });
  await clickTimeOver(page);
  await page.click('#prep-lock');
  await toastSaid(page, 'The indicator is showing a net weight. Clear its tare to lock the gross here.');
  assert.deepEqual(await page.evaluate(() => ['gross', 'tare'].map((w) => document.getElementById(`prep-tile-${w}`).querySelector('b').textContent)),
    ['—', '3 kg']);
  // Closing Add Unit reloads the lot page: the focus lands on the wall's "+" as drawn anew.
  // Escape asks first: the locked tare would be lost.
  await page.evaluate(() => { window.__oldAdd = document.querySelector('#prep-wall .prep-add'); });
  await page.keyboard.press('Escape');
  await page.waitForSelector('#commonModal:not([hidden])');
  assert.equal(await page.textContent('#modalTitle'), 'Discard changes?');
  await page.click('#commonModal .modal-actions button:text-is("Discard")');
  await page.waitForFunction(() => document.querySelector('#prep-wall .prep-add') !== window.__oldAdd);
  await page.waitForFunction(() => document.activeElement === document.querySelector('#prep-wall .prep-add'));
  assert.deepEqual(ctx.errors, []);
  await page.close();
});

test('the lot list keeps Template, Vehicles and Made At under its column key until chosen; squares show their type\'s icon and name', async () => {
  // Thirty-one vehicles wait to unload (thirty once a lot waits with one of them): two pages at 25 a page.
  const data = setupData();
  for (let i = 4; i <= 31; i++) {
    data.unloading.push({ weighbridge_id: 100 + i, vehicle_number: `TN09 Q ${1000 + i}`, vendor_name: 'Zenith', material: 'Zinc', gross: 9000, net: 500, sealed: false });
  }
  const { page, errors, events, state, calls } = await openPrep({ data });
  await page.waitForSelector('#prep-lots.tc-table');
  const shownHeads = () => page.evaluate(() => [...document.querySelectorAll('#prep-lots thead th')]
    .filter((th) => th.getClientRects().length > 0).map((th) => th.textContent.trim()));
  assert.equal(await page.getAttribute('#prep-lots', 'data-columns-key'), 'console-prep-lots');
  assert.deepEqual(await shownHeads(), ['Lot', 'Material', 'Purchase Order', 'Lot Quantity', 'Units Here', 'Weight Here', 'Upload Status']);
  // Chosen in the column menu, they show the lot's template, its vehicles and when it was made.
  await page.evaluate(() => localStorage.setItem('dravenley.table-columns.v1', JSON.stringify({
    'console-prep-lots': {
      known: ['lot', 'material', 'purchase-order', 'lot-quantity', 'units-here', 'weight-here', 'upload-status', 'template', 'vehicles', 'made-at'],
      visible: ['lot', 'material', 'purchase-order', 'lot-quantity', 'units-here', 'weight-here', 'upload-status', 'template', 'vehicles', 'made-at'],
    },
  })));
  await page.reload();
  await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
  await page.evaluate(() => document.querySelector('.tool-tile[data-tool="prep"]').dispatchEvent(new MouseEvent('dblclick', { bubbles: true })));
  await page.waitForSelector('#prep-lots.tc-table');
  await page.waitForFunction(() => [...document.querySelectorAll('#prep-lots thead th')].filter((th) => th.getClientRects().length > 0).length === 10);
  const row = await page.evaluate(() => [...document.querySelector('#prep-lots tr[data-lot="L-1000"]').cells].slice(7).map((td) => td.textContent));
  assert.deepEqual(row.slice(0, 2), ['Copper', 'KA01 XY 9999']);
  assert.match(row[2], /^Dec 10\b/);
  // A refused action: a reload between the press on Try Upload Again and its click waits for it.
  state.ops.push({ client_ref: 'lot-9', kind: 'lot', lot: '', payload: { weighbridge_ids: [103], template_id: 7, material: null },
    state: 'failed', message: 'Refused', created_at: '2026-12-14T03:15:00Z' });
  events.send('vehicle-sync', {});
  const retry = page.locator('#prep-refused tr[data-ref="lot-9"] [data-retry]');
  await retry.waitFor();
  await pressThroughReload(page, events, await retry.boundingBox());
  await page.waitForFunction(() => !document.getElementById('prep-refused').hasAttribute('data-redraw-held'));
  // Asked after the click's command, so answered after it was recorded.
  await page.evaluate(() => window.__DRAVENLEY__.core.invoke('station_stage', {}));
  assert.deepEqual(calls.filter(([name]) => name === 'retry_vehicle_upload').map(([, args]) => args), [{ clientRef: 'lot-9' }]);
  // A reload that comes while the rows-per-page list is open waits for the choice, which applies.
  const pager = '#prep-list-container .select-wrapper .select-trigger';
  await page.click(pager);
  await page.waitForSelector('.select-dropdown.is-open');
  const asked = page.waitForRequest((request) => request.url().includes('/invoke/unit_wall_setup'));
  events.send('vehicle-sync', {});
  await (await asked).response();
  await page.evaluate(() => window.__DRAVENLEY__.core.invoke('station_stage', {}));
  await page.click('.select-dropdown.is-open .select-option:text-is("25")');
  await page.waitForFunction(() => !document.getElementById('prep-list-container').hasAttribute('data-redraw-held'));
  assert.equal(await page.textContent(`${pager} .select-label`), '25');
  // The pager is handed to the list drawn anew, and its trigger keeps the focus.
  const focusOn = (selector) => page.evaluate((at) => document.activeElement === document.querySelector(at), selector);
  assert.equal(await focusOn(pager), true);
  // Escape on the list while a reload waits: the reload runs, and the focus stays on the trigger.
  await page.click(pager);
  await page.waitForSelector('.select-dropdown.is-open');
  events.send('vehicle-sync', {});
  await page.waitForFunction(() => document.getElementById('prep-list-container').hasAttribute('data-redraw-held'));
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.getElementById('prep-list-container').hasAttribute('data-redraw-held'));
  assert.equal(await focusOn(pager), true);
  // The queue on its second page stays there through a reload; with fewer vehicles it shows the last page there is.
  const queuePager = () => page.evaluate(() => {
    const box = document.getElementById('prep-queue').parentElement.nextElementSibling;
    return [box.querySelector('.select-label').textContent, box.querySelector('.tc-range').textContent];
  });
  const reloaded = async () => {
    await page.evaluate(() => { window.__queue = document.getElementById('prep-queue'); });
    events.send('vehicle-sync', {});
    await page.waitForFunction(() => document.getElementById('prep-queue') !== window.__queue);
  };
  await page.click('.card:has(> #prep-queue) + .tc-pager .select-trigger');
  await page.click('.select-dropdown.is-open .select-option:text-is("25")');
  await page.click('.card:has(> #prep-queue) + .tc-pager .tc-next');
  assert.deepEqual(await queuePager(), ['25', '26-30']);
  await reloaded();
  assert.deepEqual(await queuePager(), ['25', '26-30']);
  data.unloading.splice(23);
  await reloaded();
  assert.deepEqual(await queuePager(), ['25', '1-22']);
  await page.click('#prep-lots tr[data-lot="L-1000"]');
  await page.waitForSelector('#prep-wall .prep-square[data-unit]');
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#prep-wall .prep-square[data-unit]')]
    .map((square) => [square.getAttribute('aria-label'), square.querySelector('.ui-icon')?.className])), [
    ['U-1, Bag, 506 kg, Waiting', 'ui-icon ui-icon--inbox'],
    ['U-2, Drum, 506 kg, Waiting', 'ui-icon ui-icon--database'],
  ]);
  // A reload that comes between the press on a square and its click does not lose the pick.
  await pressThroughReload(page, events, await page.locator('#prep-wall .prep-square[data-unit="2"]').boundingBox());
  await page.waitForFunction(() => !document.getElementById('prep-lot-container').hasAttribute('data-redraw-held'));
  assert.equal(await page.evaluate(() => document.getElementById('prep-pick-count')?.textContent), '1 chosen');
  // The card beside the pointer names the type too, and follows a reload that arrives while it shows.
  const cardRows = () => page.evaluate(() => [...document.querySelectorAll('#prep-hover-card:not([hidden]) .prep-card-row')]
    .map((row) => `${row.children[0].textContent}: ${row.children[1].textContent}`));
  await page.hover('#prep-wall .prep-square[data-unit="1"]');
  await page.waitForSelector('#prep-hover-card:not([hidden])');
  assert.deepEqual((await cardRows()).slice(0, 3), ['Type: Bag', 'Material: Copper scrap', 'Stage: Unloading']);
  await page.screenshot({ path: join(out, 'prep-wall-type-icons.png'), animations: 'disabled' });
  state.ops.push({ client_ref: 'qc-9', kind: 'quality', lot: 'L-1000', payload: { units: ['1'], result: 'pass', to_stage: 'melting', reason: '' },
    state: 'failed', message: 'Refused', created_at: '2026-12-14T03:20:00Z' });
  events.send('vehicle-sync', {});
  await page.waitForSelector('#prep-wall .prep-square[data-unit="1"].is-qc_pending');
  assert.equal((await cardRows()).at(-1), 'Dravenley: Not accepted');
  assert.deepEqual(errors, []);
  await page.close();
});

// A control of the kit: the native select stays hidden behind the kit's trigger.
const kitDropdown = (page, id) => page.evaluate((selectId) => {
  const select = document.getElementById(selectId);
  const wrapper = select && select.closest('.select-wrapper');
  const trigger = wrapper && wrapper.querySelector('.select-trigger');
  return {
    dressed: !!trigger && getComputedStyle(select).display === 'none' && trigger.getClientRects().length > 0,
    shows: trigger ? trigger.querySelector('.select-label').textContent : null,
  };
}, id);

test('the stage choices are the kit\'s dropdowns, and Check Quality marks its Result required', async () => {
  // No station stage yet: the notice card's stage choice.
  let ctx = await openPrep({ stage: null });
  await ctx.page.waitForSelector('#prep-notice:not([hidden]) #prep-stage-select', { state: 'attached' });
  assert.deepEqual(await kitDropdown(ctx.page, 'prep-stage-select'), { dressed: true, shows: 'Choose the stage' });
  // A stage chosen, the list opened again, and an upload run reloads the screen meanwhile: the list
  // stays open on the same dropdown, the choice stays, and a pick from the list is what is used.
  const stagePicker = '.select-wrapper:has(#prep-stage-select)';
  await ctx.page.click(`${stagePicker} .select-trigger`);
  await ctx.page.click('.select-dropdown.is-open .select-option:text-is("Melting")');
  await ctx.page.click(`${stagePicker} .select-trigger`);
  await ctx.page.evaluate(() => document.getElementById('prep-lots').setAttribute('data-before', ''));
  ctx.events.send('vehicle-sync', { pending: 0, failed: 0, total: 0, online: true, message: null, last_synced_at: null });
  await ctx.page.waitForSelector('#prep-lots:not([data-before])', { state: 'attached' });
  assert.deepEqual(await ctx.page.evaluate((picker) => {
    const wrapper = document.querySelector(picker);
    return [document.getElementById('prep-stage-select').value, wrapper.querySelector('.select-label').textContent,
      wrapper.classList.contains('is-open'), document.querySelectorAll('.select-dropdown.is-open').length];
  }, stagePicker), ['melting', 'Melting', true, 1]);
  await ctx.page.screenshot({ path: join(out, 'prep-notice-stage-open-reload.png'), animations: 'disabled' });
  await ctx.page.click('.select-dropdown.is-open .select-option:text-is("Assay")');
  assert.equal(await ctx.page.evaluate(() => document.getElementById('prep-stage-select').value), 'assay');
  await ctx.page.dblclick('#prep-stage-use');
  await ctx.page.waitForFunction(() => document.getElementById('prep-notice').hidden);
  assert.deepEqual(ctx.state.stages, ['assay']);
  assert.equal(await ctx.page.evaluate(() => document.getElementById('prep-title').textContent), 'Assay');
  await ctx.page.screenshot({ path: join(out, 'prep-notice-stage-dropdown.png'), animations: 'disabled' });
  assert.deepEqual(ctx.errors, []);
  await ctx.page.close();

  // At Unloading: New Lot's Stage Template, then Check Quality on the units of an unloaded lot.
  const data = setupData();
  data.lots.push({
    code: 'L-3000', client_ref: 'made-3', material: 'Brass', qty: 200, unloaded_at: '2026-12-12T08:00:00Z',
    stages: [{ key: 'unloading', name: 'Unloading' }, { key: 'melting', name: 'Melting' }], vehicles: [],
    units: [{ id: 21, code: 'U-21', stage: 'unloading', type: 'BAG', gross: 101, tare: 1, net: 100, state: 'ok' }],
    runs: [], qc_requests: [],
  });
  ctx = await openPrep({ data });
  const { page } = ctx;
  // The page's note beside the title is the kit's info tooltip.
  assert.deepEqual(await page.evaluate(() => {
    const hint = document.getElementById('prep-hint');
    return [hint.classList.contains('help-tooltip'), hint.hasAttribute('title'), hint.querySelector('.tooltip-content').textContent];
  }), [true, false, 'Unload weighed vehicles into lots, weigh each unit and check its quality']);
  await page.click('#prep-new-lot');
  await page.waitForSelector('#prep-lot-template', { state: 'attached' });
  assert.deepEqual(await kitDropdown(page, 'prep-lot-template'), { dressed: true, shows: 'Copper' });
  // A New Lot left with Cancel keeps nothing for the next one: its material starts empty.
  await page.fill('#prep-lot-material', 'Brass rods');
  await page.click('#prep-picker-cancel');
  await page.click('#prep-new-lot');
  assert.equal(await page.inputValue('#prep-lot-material'), '');
  await page.click('#prep-picker-cancel');
  await page.click('#prep-lots tr[data-lot="L-3000"]');
  await page.click('#prep-wall .prep-square[data-unit="21"]');
  await page.click('#prep-pick-go');
  await page.waitForSelector('#commonModal:not([hidden]) #prep-qc-result', { state: 'attached' });
  const labels = await page.evaluate(() => [...document.querySelectorAll('#commonModal .modal-form-label')].map((label) =>
    [label.textContent, getComputedStyle(label, '::after').content, getComputedStyle(label, '::after').color]));
  const red = await page.evaluate(() => getComputedStyle(document.querySelector('#commonModal .main-modal')).getPropertyValue('--cui-danger').trim());
  assert.equal(red, '#c92a2a');
  assert.deepEqual(labels, [
    ['Result', '" *"', 'rgb(201, 42, 42)'],
    ['Next Stage (when passed)', 'none', labels[1][2]],
    ['Reason (when rejected)', 'none', labels[2][2]],
  ]);
  // Result has no placeholder of its own: its empty choice reads as the kit's.
  assert.deepEqual(await kitDropdown(page, 'prep-qc-result'), { dressed: true, shows: 'Select an option' });
  await page.screenshot({ path: join(out, 'prep-check-quality-required.png'), animations: 'disabled' });
  // The mark changes nothing of the checks: no choice is still told in the dialog's own words.
  await page.click('#commonModal .modal-actions .btn-primary');
  await toastSaid(page, 'Choose pass or reject.');
  assert.deepEqual(ctx.errors, []);
  await page.close();
});

test('the focus follows the wall and the weighing panel as they are drawn again: the relabelled button, Others into the name box, List back on the list, both weights locked', async () => {
  const ctx = await openPrep();
  const { page, errors } = ctx;
  await page.click('#prep-lots tr[data-lot="L-1000"]');
  await page.waitForSelector('#prep-wall .prep-select-all');
  // The wall drawn again by its own buttons: the relabelled button keeps the focus; the pick bar's
  // Clear hides the bar, and the focus goes to the wall's card that held it.
  const pressed = [];
  const text = () => page.evaluate(() => (document.activeElement === document.body ? 'BODY' : document.activeElement.textContent.trim()));
  await page.focus('#prep-wall .prep-select-all');
  for (const key of ['Enter', 'Space', 'Enter']) {
    // Each a press of its own: the focus the last one moved takes keys again.
    await page.waitForFunction(() => !document.documentElement.hasAttribute('data-focus-guard'));
    await page.keyboard.press(key);
    await page.waitForFunction(() => document.activeElement !== document.body);
    pressed.push(await text());
  }
  await page.waitForFunction(() => !document.documentElement.hasAttribute('data-focus-guard'));
  await page.focus('#prep-pick-clear');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('prep-pick-bar').hidden);
  pressed.push(await page.evaluate(() => document.activeElement.className));
  assert.deepEqual(pressed, ['Clear', 'Select all', 'Clear', 'card prep-wall-card']);
  await page.click('#prep-wall .prep-add');
  await page.waitForSelector('#prep-weighing-body #prep-lock');
  const unitList = '#prep-weigh-head .select-wrapper:has(#prep-unit-type) .select-trigger';
  const focusedNow = () => page.evaluate(() => {
    const at = document.activeElement;
    return at === document.body ? 'BODY' : at.id || at.className;
  });
  const seen = {};
  // By keyboard: the list opened on its trigger, "Others" typed into its search and chosen.
  await page.focus(unitList);
  await page.keyboard.press('Enter');
  await page.waitForSelector('.select-dropdown.is-open .select-search-input');
  await page.keyboard.type('Others');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#prep-other-name');
  seen['Others by keyboard'] = await focusedNow();
  await page.keyboard.type('Sack');
  seen['the name typed'] = await page.evaluate(() => document.getElementById('prep-other-name').value);
  // List goes back to the dropdown, with the focus on it.
  await page.focus('#prep-type-back');
  await page.keyboard.press('Enter');
  await page.waitForSelector(unitList);
  seen['List by keyboard'] = await page.evaluate((selector) => document.activeElement === document.querySelector(selector), unitList);
  // By the mouse.
  await page.click(unitList);
  await page.click('.select-dropdown.is-open .select-option:text-is("Others")');
  await page.waitForSelector('#prep-other-name');
  seen['Others by the mouse'] = await focusedNow();
  assert.deepEqual(seen, { 'Others by keyboard': 'prep-other-name', 'the name typed': 'Sack', 'List by keyboard': true, 'Others by the mouse': 'prep-other-name' });
  await page.screenshot({ path: join(out, 'prep-others-name-focused.png'), animations: 'disabled' });
  // Both weights locked by the keyboard: the lock button, disabled once both are in, keeps the
  // focus, marked unusable, and reads disabled to the panel.
  await sendReading(ctx, 0);
  await sendReading(ctx, 25);
  ctx.state.locks.push({ weight: 25 });
  await page.focus('#prep-lock');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('prep-lock').textContent === 'Lock Tare');
  await sendReading(ctx, 2);
  ctx.state.locks.push({ weight: 2 });
  // A press of its own: the focus the relabelled button's press left takes keys again.
  await page.waitForFunction(() => !document.documentElement.hasAttribute('data-focus-guard'));
  await page.focus('#prep-lock');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('prep-lock').textContent === 'Weights Locked');
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  assert.deepEqual(await page.evaluate(() => [document.activeElement.id, document.activeElement.disabled,
    document.activeElement.getAttribute('aria-disabled')]), ['prep-lock', true, 'true']);
  assert.deepEqual(errors, []);
  await page.close();
});

// An impurity's × pressed by the keyboard with a stable weight on the bench: the focus goes to the ×
// of the row now in its place, and the Enter that follows in the same gesture runs nothing; a
// later Enter removes that row too, and the focus goes to the list. Nothing is ever locked.
test('an impurity removed by the keyboard hands the focus to the × of the row in its place, else the list; the Enter after it locks nothing', async () => {
  const ctx = await openPrep();
  const { page, errors, state } = ctx;
  const tracker = trackCalls(page);
  await page.click('#prep-lots tr[data-lot="L-1000"]');
  await page.click('#prep-wall .prep-add');
  await page.waitForSelector('#prep-weighing-body #prep-lock');
  await sendReading(ctx, 3);
  const pressable = () => page.waitForFunction(() => !document.documentElement.hasAttribute('data-focus-guard'));
  // Where the focus is: the impurity's name, then the control; or the control alone.
  const focusedAt = () => page.evaluate(() => {
    const at = document.activeElement;
    if (!at || at === document.body) return 'BODY';
    const row = at.closest('.prep-impurity');
    const own = at.id || at.getAttribute('aria-label') || at.textContent.trim() || at.className;
    return row ? `${row.querySelector('.prep-imp-what').value} ${own}` : own;
  });
  const rowsLeft = () => page.evaluate(() => [...document.querySelectorAll('.prep-impurity')]
    .map((row) => `${row.querySelector('.prep-imp-what').value} ${row.querySelector('.prep-imp-lock').textContent}`));
  // Two impurities, Stones and Plastic, and the focus on Stones' × (Tab from its name: weight,
  // Lock, ×).
  const reach = async () => {
    while (await page.isVisible('.prep-impurity .prep-imp-remove')) await page.click('.prep-impurity .prep-imp-remove');
    for (const name of ['Stones', 'Plastic']) {
      await page.click('#prep-add-impurity');
      await page.waitForFunction((n) => document.querySelectorAll('.prep-impurity').length === n
        && document.activeElement === document.querySelectorAll('.prep-imp-what')[n - 1], name === 'Stones' ? 1 : 2);
      await page.keyboard.type(name);
    }
    // Whatever a Lock would take is there.
    state.locks.splice(0, state.locks.length, { weight: 3 }, { weight: 3 });
    await pressable();
    await page.focus('.prep-impurity:first-child .prep-imp-what');
    for (let i = 0; i < 3; i += 1) await page.keyboard.press('Tab');
    assert.equal(await focusedAt(), 'Stones Remove');
  };
  const ways = {
    'Enter, and Enter again 50 ms later': () => enterTwice(page, 50),
    'Enter, and Enter again 300 ms later': () => enterTwice(page, 300),
    'Enter, and Enter again once the first press is over': async () => {
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => document.querySelectorAll('.prep-impurity').length === 1);
      await pressable();
      await page.keyboard.press('Enter');
    },
  };
  const seen = [];
  const want = [];
  for (const [way, run] of Object.entries(ways)) {
    await asOneGesture(way, async () => {
      await reach();
      const from = tracker.calls.length;
      const gap = await run();
      await settleCalls(page, tracker);
      await pressable();
      if (gap >= ONE_GESTURE_MS) return gap;
      const once = way.endsWith('over');
      // The commands that act (not the reads and polls).
      const calls = tracker.calls.slice(from).filter((name) => /^(lock_|keep_|save_|print_|set_|send_)/.test(name));
      seen.push({ way, at: await focusedAt(), rows: await rowsLeft(), calls });
      want.push({ way, at: once ? 'prep-impurities' : 'Plastic Remove', rows: once ? [] : ['Plastic Lock'], calls: [] });
      if (!once) await page.screenshot({ path: join(out, 'prep-impurity-removed.png'), animations: 'disabled' });
      return undefined;
    });
  }
  assert.deepEqual(seen, want);
  assert.equal(tracker.calls.filter((name) => name === 'lock_scale_weight').length, 0);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the focus stays on the wall when a click draws it anew, and on the unit list when a pick by Enter draws the panel anew', async () => {
  const ctx = await openPrep();
  const { page, errors } = ctx;
  await page.click('#prep-lots tr[data-lot="L-1000"]');
  await page.waitForSelector('#prep-wall .prep-select-all');
  const focused = () => page.evaluate(() => {
    const at = document.activeElement;
    if (!at || at === document.body) return 'BODY';
    return at.getAttribute('aria-label') || at.id || at.textContent.trim();
  });
  // A click on a square or on Select all draws the wall again with the pick: the control as drawn
  // now keeps the focus.
  const seen = {};
  for (const [what, selector, chosen] of [
    ['a square', '#prep-wall .prep-square[data-unit]:not(.prep-add)', 1],
    ['the same square again', '#prep-wall .prep-square[data-unit]:not(.prep-add)', 0],
    ['Select all', '#prep-wall .prep-select-all', 2],
  ]) {
    // Each a press of its own: the square is picked, then unpicked by a later press.
    await clickTimeOver(page);
    await page.click(selector);
    await page.waitForFunction((n) => document.querySelectorAll('#prep-wall .prep-square.is-chosen').length === n, chosen);
    seen[what] = await focused();
  }
  assert.deepEqual(seen, {
    'a square': 'U-1, Bag, 506 kg, Waiting', 'the same square again': 'U-1, Bag, 506 kg, Waiting', 'Select all': 'Clear',
  });
  // The unit list: the next kind picked by Enter draws the panel's head again; the focus stays on
  // the list as drawn now.
  await page.click('#prep-pick-clear');
  await page.click('#prep-wall .prep-add');
  await page.waitForSelector('#prep-weighing-body #prep-lock');
  const unitList = '#prep-weigh-head .select-wrapper:has(#prep-unit-type) .select-trigger';
  const before = await page.evaluate(() => document.getElementById('prep-unit-type').value);
  await page.focus(unitList);
  await page.keyboard.press('Enter');
  await page.waitForSelector('.select-dropdown.is-open');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await page.waitForFunction((was) => document.getElementById('prep-unit-type').value !== was, before);
  assert.equal(await page.evaluate((selector) => document.activeElement === document.querySelector(selector), unitList), true);
  assert.deepEqual(errors, []);
  await page.close();
});

test('a lot of the list opens by the keyboard, and its Close gives the focus back to its row', async () => {
  const { page, errors } = await openPrep();
  const row = '#prep-lots tr[data-lot="L-1000"]';
  const focusedLot = () => page.evaluate(() => (document.activeElement === document.body ? 'BODY' : document.activeElement.dataset.lot || document.activeElement.id));
  await page.focus(row);
  assert.equal(await focusedLot(), 'L-1000');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('prep-lot-title')?.textContent === 'Lot L-1000');
  // A press of its own: the focus the row's Enter moved takes keys again.
  await page.waitForFunction(() => !document.documentElement.hasAttribute('data-focus-guard'));
  await page.focus('#prep-lot-close');
  await page.keyboard.press('Enter');
  await page.waitForSelector(row);
  assert.equal(await focusedLot(), 'L-1000');
  // Tab goes on to the next lot's row.
  await page.keyboard.press('Tab');
  assert.equal(await focusedLot(), 'L-2000');
  await page.screenshot({ path: join(out, 'prep-lot-row-focus.png'), animations: 'disabled' });
  assert.deepEqual(errors, []);
  await page.close();
});

test('a lot made from New Lot on another lot\'s page opens, else the list shows, never the lot it was opened from', async () => {
  const seen = {};
  for (const [what, failSetup] of [['reloaded', null], ['reload refused', 'Dravenley answered 502.']]) {
    const ctx = await openPrep();
    const { page } = ctx;
    await page.click('#prep-lots tr[data-lot="L-1000"]');
    await page.waitForSelector('#prep-add-vehicle');
    await page.click('#prep-new-lot');
    await page.click('#prep-picker tr[data-id="103"] input');
    await page.waitForFunction(() => !document.getElementById('prep-picker-save').disabled);
    ctx.state.failSetup = failSetup;
    await page.click('#prep-picker-save');
    await toastSaid(page, 'Lot made. Weigh its units as they come off.');
    await page.waitForFunction(() => document.getElementById('prep-vehicles-container').hidden);
    seen[what] = await page.evaluate(() => (document.getElementById('prep-lot-container').hidden
      ? `list: ${document.getElementById('prep-list-container').hidden ? 'hidden' : 'shown'}`
      : document.getElementById('prep-lot-title').textContent));
    assert.deepEqual(ctx.errors, []);
    await page.close();
  }
  assert.deepEqual(seen, { reloaded: 'Lot Not uploaded yet', 'reload refused': 'list: shown' });
});

test('Cancel in the vehicle picker gives the focus back to the button that opened it, by keyboard and by the mouse', async () => {
  const { page, errors } = await openPrep();
  const seen = {};
  for (const how of ['keyboard', 'mouse']) {
    for (const [opener, onLot] of [['prep-new-lot', false], ['prep-add-vehicle', true]]) {
      if (onLot) {
        await page.click('#prep-lots tr[data-lot="L-1000"]');
        await page.waitForSelector('#prep-add-vehicle');
      }
      if (how === 'keyboard') {
        await page.focus(`#${opener}`);
        await page.keyboard.press('Enter');
      } else {
        await page.click(`#${opener}`);
      }
      await page.waitForSelector('#prep-picker-cancel');
      if (how === 'keyboard') {
        // A press of its own: the focus the opener's Enter moved takes keys again.
        await page.waitForFunction(() => !document.documentElement.hasAttribute('data-focus-guard'));
        await page.focus('#prep-picker-cancel');
        await page.keyboard.press('Enter');
      } else {
        await page.click('#prep-picker-cancel');
      }
      await page.waitForFunction(() => document.getElementById('prep-vehicles-container').hidden);
      seen[`${opener} by ${how}`] = await page.evaluate(() => document.activeElement.id || document.activeElement.tagName);
      if (onLot) await page.click('#prep-lot-close');
    }
  }
  assert.deepEqual(seen, {
    'prep-new-lot by keyboard': 'prep-new-lot', 'prep-add-vehicle by keyboard': 'prep-add-vehicle',
    'prep-new-lot by mouse': 'prep-new-lot', 'prep-add-vehicle by mouse': 'prep-add-vehicle',
  });
  assert.deepEqual(errors, []);
  await page.close();
});

// The panel's saving buttons pressed by the keyboard while their call is held back: each keeps the
// focus while it runs (held by the kit's marks, not disabled by the panel), a second Enter saves
// nothing more, and once the answer came the focus is on a control of the panel, never the page.
test('Save Unit, Add to Run and Save Run keep the focus while their save runs, and a second Enter saves nothing more', async () => {
  const cases = [
    { button: 'Save Unit', at: '#prep-weighing-save', stage: 'unloading', lot: 'L-1000', call: 'save_unit_wall_action' },
    { button: 'Add to Run', at: '#prep-save-unit', stage: 'melting', lot: 'L-2000', call: 'keep_prep_weights' },
    { button: 'Save Run', at: '#prep-weighing-save', stage: 'melting', lot: 'L-2000', call: 'save_unit_wall_action' },
  ];
  const seen = [];
  const want = [];
  for (const item of cases) {
    const data = setupData();
    data.lots[0].qty = null;
    const ctx = await openPrep({ stage: item.stage, data });
    const { page, errors, state } = ctx;
    const tracker = trackCalls(page);
    await page.click(`#prep-lots tr[data-lot="${item.lot}"]`);
    if (item.stage === 'unloading') {
      await page.click('#prep-wall .prep-add');
    } else {
      await page.click('#prep-wall .prep-lane.is-own .prep-select-all');
      await page.click('#prep-pick-go');
    }
    await page.waitForSelector('#prep-weighing-body #prep-lock');
    // One unit weighed: a zero, the gross, the tare.
    await sendReading(ctx, 0);
    await sendReading(ctx, 25);
    state.locks.push({ weight: 25 });
    await page.click('#prep-lock');
    await page.waitForFunction(() => document.getElementById('prep-lock').textContent === 'Lock Tare');
    await sendReading(ctx, 2);
    state.locks.push({ weight: 2 });
    await page.waitForFunction(() => !document.getElementById('prep-lock').disabled);
    await clickTimeOver(page);
    await page.click('#prep-lock');
    await page.waitForFunction(() => document.getElementById('prep-lock').textContent === 'Weights Locked');
    if (item.button === 'Save Run') {
      await page.click('#prep-save-unit');
      await page.waitForSelector('#prep-outputs tbody tr[data-row-key]');
      await page.evaluate(() => {
        const stage = document.getElementById('prep-run-stage');
        stage.value = 'assay';
        stage.dispatchEvent(new Event('change', { bubbles: true }));
        document.getElementById('prep-run-reason').value = 'Dust';
      });
    }
    let letGo;
    const hold = new Promise((resolve) => { letGo = resolve; });
    if (item.call === 'keep_prep_weights') {
      // The keep is the call Add to Run waits on: hold the page's own bridge call back.
      await page.route('**/invoke/keep_prep_weights', async (route) => { await hold; await route.fallback(); });
    } else {
      state.holdSave = hold;
    }
    await page.waitForFunction(() => !document.documentElement.hasAttribute('data-focus-guard'));
    await page.focus(item.at);
    const from = tracker.calls.length;
    await page.keyboard.press('Enter');
    await page.waitForFunction((at) => document.querySelector(at)?.getAttribute('aria-busy') === 'true', item.at);
    await page.keyboard.press('Enter');
    const during = await page.evaluate((at) => {
      const button = document.querySelector(at);
      return { focused: document.activeElement === button, disabled: button.disabled, text: button.textContent.trim() };
    }, item.at);
    letGo();
    await page.waitForFunction((at) => document.querySelector(at)?.getAttribute('aria-busy') !== 'true', item.at);
    await settleCalls(page, tracker);
    const calls = tracker.calls.slice(from).filter((name) => name === item.call).length;
    const after = await page.evaluate(() => document.activeElement !== document.body && document.activeElement !== null);
    seen.push({ button: item.button, during, calls, after });
    want.push({ button: item.button, during: { focused: true, disabled: false, text: item.button }, calls: 1, after: true });
    assert.deepEqual(errors, []);
    await page.close();
  }
  assert.deepEqual(seen, want);
});

// Locks a gross then a tare from the bench scale in the open weighing panel.
async function lockUnit(ctx, gross, tare) {
  const { page, state } = ctx;
  await sendReading(ctx, 0);
  await sendReading(ctx, gross);
  state.locks.push({ weight: gross });
  await page.click('#prep-lock');
  await page.waitForFunction(() => document.getElementById('prep-lock').textContent === 'Lock Tare');
  await sendReading(ctx, tare);
  state.locks.push({ weight: tare });
  await page.waitForFunction(() => !document.getElementById('prep-lock').disabled);
  await clickTimeOver(page);
  await page.click('#prep-lock');
  await page.waitForFunction(() => document.getElementById('prep-lock').textContent === 'Weights Locked');
}

test('a keep or a save that answers after its panel was closed and another unit begun acts on its own unit only', async () => {
  // Each case: the call held back, the button pressed; then Cancel, the panel opened again and a
  // new unit weighed (70 kg, 5 kg) before the answer comes.
  const cases = [
    { name: 'Save Unit, its weights being kept', stage: 'unloading', press: '#prep-weighing-save', call: 'keep_prep_weights' },
    { name: 'Save Unit, its action being saved', stage: 'unloading', press: '#prep-weighing-save', call: 'save_unit_wall_action' },
    { name: 'Add to Run, its weights being kept', stage: 'melting', press: '#prep-save-unit', call: 'keep_prep_weights' },
    { name: 'Save Run, its action being saved', stage: 'melting', press: '#prep-weighing-save', call: 'save_unit_wall_action' },
  ];
  const seen = [];
  for (const item of cases) {
    const data = setupData();
    data.lots[0].qty = null;
    const ctx = await openPrep({ stage: item.stage, data });
    const { page, errors, state } = ctx;
    const run = item.stage === 'melting';
    const openPanel = async () => {
      if (run) {
        if (await page.evaluate(() => document.getElementById('prep-pick-bar').hidden)) {
          await page.click('#prep-wall .prep-lane.is-own .prep-select-all');
        }
        await page.click('#prep-pick-go');
      } else {
        await page.click('#prep-wall .prep-add');
      }
      await page.waitForSelector('#prep-weighing-body #prep-lock');
    };
    await page.click(`#prep-lots tr[data-lot="${run ? 'L-2000' : 'L-1000'}"]`);
    await openPanel();
    await lockUnit(ctx, 50, 1);
    if (item.press === '#prep-weighing-save' && run) {
      await page.click('#prep-save-unit');
      await page.waitForSelector('#prep-outputs tbody tr[data-row-key]');
      await chooseOption(page, 'prep-run-stage', 'Assay');
      await page.fill('#prep-run-reason', 'Dust');
    }
    let letGo;
    const hold = new Promise((resolve) => { letGo = resolve; });
    await page.route(`**/invoke/${item.call}`, async (route) => { await hold; await route.fallback(); });
    const asked = page.waitForRequest((request) => request.url().includes(`/invoke/${item.call}`));
    await page.click(item.press);
    await asked;
    await page.click('#prep-weighing-cancel');
    await page.waitForSelector('#slidePanel:not(.is-open)', { state: 'attached' });
    await page.waitForSelector('#prep-wall .prep-square');
    await openPanel();
    await lockUnit(ctx, 70, 5);
    const answered = page.waitForResponse((response) => response.url().includes(`/invoke/${item.call}`));
    letGo();
    await answered;
    // The page has taken in the answer once a later call of its own has been answered.
    await page.evaluate(() => window.__DRAVENLEY__.core.invoke('station_stage', {}));
    await page.waitForFunction(() => !document.getElementById('prep-weighing-save').hasAttribute('aria-busy'));
    await page.screenshot({ path: join(out, `prep-late-answer-${seen.length + 1}.png`), animations: 'disabled' });
    seen.push({
      name: item.name,
      ...(await page.evaluate(() => ({
        panelOpen: document.getElementById('slidePanel').classList.contains('is-open'),
        tiles: ['gross', 'tare'].map((which) => document.querySelector(`#prep-tile-${which} b`).textContent),
        outputs: document.querySelectorAll('#prep-outputs tbody tr[data-row-key]').length,
      }))),
      saved: state.ops.map((op) => (op.kind === 'run' ? ['run', op.payload.outputs.map((o) => [o.gross, o.tare])] : ['unit', op.payload.gross, op.payload.tare])),
      // The labels printed by themselves: each names the unit types of what was saved.
      labels: ctx.calls.filter(([name, args]) => name === 'print_slip' && args.auto).map(([, args]) => [args.kind, args.context.unit_types]),
    });
    assert.deepEqual(errors, []);
    await page.close();
  }
  // What was left unsaved stays unsaved; what was saved is saved with its own weights; the unit
  // begun since keeps both its weights, in its panel.
  const fresh = { panelOpen: true, tiles: ['70 kg', '5 kg'], outputs: 0 };
  assert.deepEqual(seen, [
    { name: cases[0].name, ...fresh, saved: [], labels: [] },
    { name: cases[1].name, ...fresh, saved: [['unit', 50, 1]], labels: [['unit', ['Bag']]] },
    { name: cases[2].name, ...fresh, saved: [], labels: [] },
    { name: cases[3].name, ...fresh, saved: [['run', [[50, 1]]]], labels: [['run', ['Bag']]] },
  ]);
});

// A control the page disables or takes away under the focus, by the keyboard, where people meet it:
// an impurity's Lock that becomes "From Scale", Record Run's "Lock Tare" that becomes "Weights
// Locked", the list pager's "Previous page" on the first page, the only consumable of a card
// removed, Import hidden when it ends, and the message after Finish Unloading. Each is pressed by
// Enter, then Enter again 0.6 s and 2 s after the press (a person who presses again): the calls
// that act are counted and `document.activeElement` is read after each. A control disabled keeps
// the focus and takes no press; one taken away hands it to the part it sat in, never to a
// neighbour that adds, removes, locks, saves or pages.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { SIGNED_IN_ADMIN, fakeCommands, fakeEvents } from './backend-fake.mjs';
import { frames, settleCalls, trackCalls } from './calls.mjs';
import { openFixture } from './fixture-page.mjs';
import { consoleAndBrowser, out, watchCommands } from './harness.mjs';
import { OPTIONS, STEP_TYPES, lotOf } from './fixtures/refinery-lots.mjs';
import { card, openCanvas, seed, startCanvas, stopCanvas } from './canvas-refinery-setup.mjs';

const started = consoleAndBrowser();
const linked = { server: null, console: null, browser: null };
before(() => startCanvas(linked));
after(() => stopCanvas(linked));

// The calls that act on something (reads and polls aside).
const ACTS = /^(lock_|keep_|save_|import_|export_|print_|send_|set_)|:(POST|PUT|DELETE)$/;

// Where the focus is, as a person reads it: the control's name or text, its row's key, whether it
// reads disabled and carries the unusable mark.
const focusOf = (page) => page.evaluate(() => {
  const at = document.activeElement;
  if (!at || at === document.body) return 'BODY';
  const name = at.id || at.getAttribute('aria-label') || (at.matches('button') ? at.textContent.trim() : at.className);
  return `${name}${at.disabled ? ' (disabled)' : ''}${at.getAttribute('aria-disabled') === 'true' ? ' (marked)' : ''}`;
});

// The press (`press`, which ends once the page shows its effect), then Enter 0.6 s and 2 s after
// it: what the page did and where the focus was after each. The gaps are the person's, not a wait.
async function pressAndAgain(page, tracker, press, effect) {
  const settle = async () => {
    if (tracker) await settleCalls(page, tracker);
    await frames(page);
  };
  const from = tracker ? tracker.calls.length : 0;
  const acted = () => (tracker ? tracker.calls.slice(from).filter((name) => ACTS.test(name)) : []);
  const made = Date.now();
  await press();
  await settle();
  const seen = [{ at: await focusOf(page), acted: acted(), effect: await effect() }];
  for (const ms of [600, 2000]) {
    const left = made + ms - Date.now();
    if (left > 0) await new Promise((resolve) => setTimeout(resolve, left));
    await page.keyboard.press('Enter');
    await settle();
    seen.push({ at: await focusOf(page), acted: acted(), effect: await effect() });
  }
  return seen;
}

// ---- Material Preparation, its back end answered in the page ----

function prepData() {
  return {
    mode: 'console',
    templates: [{ id: 7, name: 'Copper', is_default: true, stages: [{ name: 'Melting', tolerance: 2 }, { key: 'assay', name: 'Assay' }] }],
    storage: [],
    unloading: [],
    lots: [
      {
        code: 'L-1000', client_ref: 'made-1', material: 'Copper scrap', qty: null,
        template_name: 'Copper', stages: [{ key: 'unloading', name: 'Unloading', tolerance: 10 }, { key: 'melting', name: 'Melting', tolerance: 2 }],
        vehicles: [{ weighbridge_id: 90, vehicle_number: 'KA01 XY 9999', sealed: false }],
        units: [{ id: 1, code: 'U-1', stage: 'unloading', type: 'BAG', gross: 510, tare: 4, net: 506, state: 'ok' }],
        runs: [], qc_requests: [], created_at: '2026-12-10T08:00:00Z',
      },
      {
        code: 'L-2000', client_ref: 'made-2', material: 'Copper', qty: 100,
        stages: [{ key: 'unloading', name: 'Unloading' }, { key: 'melting', name: 'Melting', tolerance: 2 }, { key: 'assay', name: 'Assay' }],
        vehicles: [], unloaded_at: '2026-12-11T08:00:00Z',
        units: [{ id: 11, code: 'U-11', stage: 'melting', type: 'BAG', gross: 61, tare: 1, net: 60, state: 'ok' }],
        runs: [], qc_requests: [],
      },
    ],
  };
}

async function openPrep(stage) {
  const page = await started.browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 860 });
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  const state = { ops: [], next: 1, locks: [] };
  const data = prepData();
  await fakeCommands(page, {
    station_state: () => ({ server: 'https://dravenley.example.com', device: { name: 'Bench 1', device_id: 'dev-9' }, offline: false }),
    vehicle_sync_status: () => ({ total: 0, pending: 0, failed: 0, online: true }),
    operator_current: () => null,
    station_stage: () => stage,
    save_station_stage: () => null,
    unit_wall_setup: () => ({ data, ops: [...state.ops], offline: false, saved_at: '2026-12-14T03:00:00Z' }),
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
    print_slip: () => null,
    keep_prep_weights: () => `weighed-${state.next++}`,
  });
  const events = await fakeEvents(page);
  await page.goto(started.console.url);
  await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
  await page.evaluate(() => document.querySelector('.tool-tile[data-tool="prep"]').dispatchEvent(new MouseEvent('dblclick', { bubbles: true })));
  await page.waitForFunction(() => !document.getElementById('prep-view').hidden && !!document.getElementById('prep-lots'));
  return { page, errors, events, state, tracker: trackCalls(page) };
}

async function reading(ctx, weight) {
  ctx.events.send('scale-reading', { weight, unit: 'kg', stable: true, mode: 'G', role: 'prep', state: 'weight', value: String(weight), value_unit: 'kg' });
  await ctx.page.waitForFunction((w) => {
    const card = document.querySelector('#prep-weighing-body [data-scale-card="prep"]');
    return !!card && Number(card.querySelector('[data-scale-value]').textContent.replace(/,/g, '')) === w
      && card.querySelector('[data-scale-state]').textContent === 'Stable';
  }, weight);
}

const pressable = (page) => page.waitForFunction(() => !document.documentElement.hasAttribute('data-focus-guard'));

test('Material Preparation: an impurity\'s Lock and Record Run\'s Lock Tare keep the focus once disabled; the message after Finish Unloading leaves it on no Close', async () => {
  const seen = {};
  const want = {};

  // Add Unit → Add Impurity "Stones" → Tab to its Lock → Enter with the scale steady.
  {
    const ctx = await openPrep('unloading');
    const { page } = ctx;
    await page.click('#prep-lots tr[data-lot="L-1000"]');
    await page.click('#prep-wall .prep-add');
    await page.waitForSelector('#prep-weighing-body #prep-lock');
    await reading(ctx, 3);
    await page.click('#prep-add-impurity');
    await page.waitForFunction(() => document.activeElement.matches('.prep-imp-what'));
    await page.keyboard.type('Stones');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    assert.equal(await focusOf(page), 'Lock');
    ctx.state.locks.push({ weight: 3 }, { weight: 3 }, { weight: 3 });
    await pressable(page);
    const rows = () => page.evaluate(() => [...document.querySelectorAll('.prep-impurity')]
      .map((row) => `${row.querySelector('.prep-imp-what').value} ${row.querySelector('.prep-imp-kg').value} ${row.querySelector('.prep-imp-lock').textContent}`));
    seen.impurity = await pressAndAgain(page, ctx.tracker, async () => {
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => document.querySelector('.prep-imp-lock')?.textContent === 'From Scale');
    }, rows);
    const kept = { at: 'From Scale (disabled) (marked)', acted: ['lock_scale_weight'], effect: ['Stones 3 From Scale'] };
    want.impurity = [kept, kept, kept];
    // The disabled look, and the button disabled once the person moves on.
    assert.equal(await page.evaluate(() => getComputedStyle(document.activeElement).opacity), '0.55');
    await page.screenshot({ path: join(out, 'disabled-focus-impurity.png'), animations: 'disabled' });
    await page.keyboard.press('Tab');
    assert.deepEqual(await page.evaluate(() => [document.activeElement.getAttribute('aria-label'),
      document.querySelector('.prep-imp-lock').matches(':disabled')]), ['Remove', true]);
    assert.deepEqual(ctx.errors, []);
    await page.close();
  }

  // Record Run: the gross locked, then "Lock Tare" by Enter: it becomes "Weights Locked".
  {
    const ctx = await openPrep('melting');
    const { page } = ctx;
    await page.click('#prep-lots tr[data-lot="L-2000"]');
    await page.click('#prep-wall .prep-lane.is-own .prep-select-all');
    await page.click('#prep-pick-go');
    await page.waitForSelector('#prep-weighing-body #prep-lock');
    await reading(ctx, 0);
    await reading(ctx, 25);
    ctx.state.locks.push({ weight: 25 });
    await page.click('#prep-lock');
    await page.waitForFunction(() => document.getElementById('prep-lock').textContent === 'Lock Tare');
    await reading(ctx, 2);
    ctx.state.locks.push({ weight: 2 });
    await page.waitForFunction(() => !document.getElementById('prep-lock').disabled);
    await pressable(page);
    await page.focus('#prep-lock');
    const outputs = () => page.evaluate(() => document.querySelectorAll('#prep-outputs tbody tr[data-row-key]').length);
    seen.lockTare = await pressAndAgain(page, ctx.tracker, async () => {
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => document.getElementById('prep-lock').textContent === 'Weights Locked');
    }, outputs);
    const kept = { at: 'prep-lock (disabled) (marked)', acted: ['lock_scale_weight'], effect: 0 };
    want.lockTare = [kept, kept, kept];
    await page.screenshot({ path: join(out, 'disabled-focus-lock-tare.png'), animations: 'disabled' });
    // Tab goes on from it: to Add to Run.
    await page.keyboard.press('Tab');
    assert.equal(await focusOf(page), 'prep-save-unit');
    assert.deepEqual(ctx.errors, []);
    await page.close();
  }

  // Finish Unloading answered; the message's OK by Enter: the lot stays open whatever Enter follows.
  {
    const ctx = await openPrep('unloading');
    const { page } = ctx;
    await page.click('#prep-lots tr[data-lot="L-1000"]');
    await page.waitForSelector('#prep-finish');
    await page.focus('#prep-finish');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#commonModal:not([hidden]) #prep-iqc');
    await page.fill('#prep-iqc', 'Clean and dry');
    await pressable(page);
    await page.focus('#commonModal .modal-actions .btn-primary');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => !document.getElementById('noticeModal').hidden && document.activeElement.id === 'noticeOk');
    await page.waitForFunction(() => !document.getElementById('prep-finish'));
    await pressable(page);
    const lotShown = () => page.evaluate(() => [!document.getElementById('prep-lot-container').hidden, document.getElementById('noticeModal').hidden]);
    seen.finish = await pressAndAgain(page, ctx.tracker, async () => {
      await page.keyboard.press('Enter');
      await page.waitForSelector('#noticeModal', { state: 'hidden' });
    }, lotShown);
    const at = seen.finish.map((step) => step.at);
    // Never the lot's Close, nor the page.
    assert.ok(at.every((name) => name !== 'prep-lot-close' && name !== 'BODY'), JSON.stringify(at));
    want.finish = seen.finish.map((step) => ({ at: step.at, acted: [], effect: [true, true] }));
    assert.equal(ctx.state.ops.filter((op) => op.kind === 'finish').length, 1);
    await page.screenshot({ path: join(out, 'disabled-focus-finish.png'), animations: 'disabled' });
    assert.deepEqual(ctx.errors, []);
    await page.close();
  }
  assert.deepEqual(seen, want);
});

test('the list pager\'s Previous page, disabled on the first page, keeps the focus, and Enter pages no more', async () => {
  const { page, errors } = await openFixture(started, 'lists', { store: { lots: { pageSize: 50 } } });
  await page.evaluate(() => {
    const body = document.getElementById('lots');
    body.innerHTML = '';
    for (let i = 1; i <= 51; i += 1) {
      const row = document.createElement('tr');
      row.dataset.filterStatus = 'open';
      row.innerHTML = `<td>L-${i}</td><td>${i} kg</td><td>1 Mar 2026</td><td>open</td><td>note</td><td class="actions-cell"></td>`;
      body.appendChild(row);
    }
  });
  await page.waitForFunction(() => document.querySelector('.tc-range')?.textContent === '1-50');
  await page.click('.tc-next');
  await page.waitForFunction(() => document.querySelector('.tc-range').textContent === '51-51');
  await page.focus('.tc-prev');
  const range = () => page.evaluate(() => document.querySelector('.tc-range').textContent);
  const seen = await pressAndAgain(page, null, async () => {
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelector('.tc-range').textContent === '1-50');
  }, range);
  const kept = { at: 'Previous page (disabled) (marked)', acted: [], effect: '1-50' };
  assert.deepEqual(seen, [kept, kept, kept]);
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.tc-prev')).opacity), '0.45');
  await page.locator('.tc-pager').first().screenshot({ path: join(out, 'disabled-focus-pager.png'), animations: 'disabled' });
  // Tab goes on to the next control; Previous is disabled as the pager asked.
  await page.keyboard.press('Tab');
  assert.deepEqual(await page.evaluate(() => [document.activeElement.getAttribute('aria-label'), document.querySelector('.tc-prev').matches(':disabled'),
    document.querySelector('.tc-prev').hasAttribute('aria-disabled')]), ['Next page', true, false]);
  assert.deepEqual(errors, []);
  await page.close();
});

test('Import hidden when it ends leaves the focus on its card, and Enter after it chooses and imports nothing', async () => {
  const page = await started.browser.context.newPage();
  await watchCommands(page);
  await fakeEvents(page);
  await fakeCommands(page, {
    ...SIGNED_IN_ADMIN,
    station_state: () => ({ server: 'https://dravenley.example.com:8443/', device: { name: 'Gate 1', device_id: 'dev-1' } }),
    console_tools: () => ['vehicle', 'weighment'],
    vehicle_sync_status: () => ({ total: 0, pending: 0, failed: 0 }),
    storage_paths: () => ({ database: '/data/console.sqlite', files: '/data/storage/org-1' }),
    device_list: () => ({ devices: [] }),
    export_files: () => [{ name: 'North Export.zip', modified: '2026-01-01T10:00:00' }],
    import_console_data: () => ({ added: 1, files: 0, source: 'North Gate', already_here: 0, flagged: 0 }),
  });
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.goto(started.console.url);
  await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
  await page.click('#settings-btn');
  await page.waitForFunction(() => document.getElementById('summary-tools')?.textContent !== '-'
    && document.getElementById('hw-summary-body')?.textContent !== ''
    && document.getElementById('data-database-path')?.textContent !== '—'
    && document.getElementById('cams-count')?.textContent !== '');
  await page.click('#data-import-choose');
  await page.waitForSelector('#commonModal:not([hidden]) #hw-file', { state: 'attached' });
  await page.evaluate(() => { document.getElementById('hw-file').value = 'North Export.zip'; });
  await page.click('#commonModal .btn-primary');
  await page.waitForFunction(() => !document.getElementById('data-import').hidden);
  await page.focus('#data-import');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#commonModal:not([hidden]) #hw-reason');
  await page.fill('#hw-reason', 'Records from the north gate');
  await pressable(page);
  await page.focus('#commonModal .btn-primary');
  const tracker = trackCalls(page);
  const shown = () => page.evaluate(() => [document.getElementById('import-progress').className, document.getElementById('commonModal').hidden]);
  const seen = await pressAndAgain(page, tracker, async () => {
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('import-progress').classList.contains('is-done'));
  }, shown);
  const card = (acted) => ({ at: 'settings-backup', acted, effect: ['settings-progress is-done', true] });
  assert.deepEqual(seen, [card(['import_console_data']), card(['import_console_data']), card(['import_console_data'])]);
  assert.equal(await page.evaluate(() => document.activeElement.tabIndex), -1);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the only consumable of a card removed by Enter leaves the focus on its block, and Enter after it adds none', async () => {
  const fields = [{ key: 'used', type: 'consumables', label: 'Chemicals Used' }];
  const options = { ...OPTIONS, chemicals: [{ stock_id: 8, code: 'HCl-32', available: 1400, unit: 'litre' }], output_units: ['kg', 'litre'] };
  await seed(linked.console, 'LOT-DF1', [{ id: 'c-mix', type: 'batch', x: 400, y: 0, data: { fields, values: { used: { items: [{ stock_id: '8', quantity: 2.5, unit: 'litre' }] } } } }]);
  const { page, errors } = await openCanvas(linked, lotOf('LOT-DF1', { template: { card_types: STEP_TYPES } }), { options });
  const block = `${card('c-mix')} .rr-consumables`;
  await page.waitForSelector(`${block} .rr-consumable`);
  await page.focus(`${block} .rr-consumable-remove`);
  const tracker = trackCalls(page);
  const rows = () => page.$$eval(`${block} .rr-consumable`, (all) => all.length);
  const seen = await pressAndAgain(page, tracker, async () => {
    await page.keyboard.press('Enter');
    await page.waitForFunction((b) => !document.querySelector(`${b} .rr-consumable`), block);
  }, rows);
  const where = await page.evaluate(() => document.activeElement.className);
  assert.match(where, /rr-consumables/);
  const saves = seen.map((step) => step.acted.length);
  // The removal is saved once; nothing after it.
  assert.deepEqual(seen.map((step) => [step.at, step.effect]), Array(3).fill([seen[0].at, 0]));
  assert.equal(saves[2], saves[0]);
  await page.screenshot({ path: join(out, 'disabled-focus-consumable.png'), animations: 'disabled' });
  assert.deepEqual(errors, []);
  await page.close();
});

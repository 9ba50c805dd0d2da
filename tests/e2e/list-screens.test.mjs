// The screens' lists as a person uses them. Every list column whose words do not sort in their
// value's order (times of day, dates and moments in the locale's words, weights with their unit)
// sorted both ways, as shown; plates sorted as text; and a column of Vehicle Entry's list dragged
// wider, at both of the page's zooms, with its default columns and with every column shown. The
// records are answered in the browser (backend-fake.mjs), each list given moments across noon,
// midnight and a month's end, and weights whose words sort otherwise than their numbers.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';
import { SIGNED_IN_ADMIN, fakeCommands } from './backend-fake.mjs';
import { frames } from './calls.mjs';
import { clickTimeOver, consoleAndBrowser, keyTimeOver, ONE_GESTURE_MS, out } from './harness.mjs';

const started = consoleAndBrowser();

// Moments of this PC's clock (the browser's too), as the back end gives them.
const at = (month, day, hour, minute) => new Date(2026, month - 1, day, hour, minute).toISOString();
const MOMENTS = {
  a: at(12, 1, 13, 5), // 01:05 PM
  b: at(12, 1, 12, 55), // 12:55 PM
  c: at(12, 1, 0, 10), // 12:10 AM
  d: at(11, 30, 23, 50), // 11:50 PM, the day before, another month
  e: at(12, 1, 13, 17), // 01:17 PM
};
// Keys in order of their moments, and of their times of day.
const BY_MOMENT = ['d', 'c', 'b', 'a', 'e'];
const BY_CLOCK = ['c', 'b', 'a', 'e', 'd'];
// Weights whose words sort otherwise: "1,200 kg" before "950 kg" as text.
const WEIGHTS = { a: 950, b: 1200, c: 18000.5, d: 10.25, e: 3050 };
const BY_WEIGHT = ['d', 'a', 'b', 'e', 'c'];
const KEYS = Object.keys(MOMENTS);

// The locales the lists are read in: the United States' writes the time of day on the 12-hour
// clock ("01:05 PM" after "12:55 PM"); Germany's writes the day first ("1.12.2026" before
// "30.11.2026" as words) and groups thousands with points ("1.200 kg", 1.2 as a number).
const LOCALES = ['en-US', 'de-DE'];

async function openConsole({ commands, store, width, locale = 'en-US' }) {
  const page = await started.browser.context.newPage();
  if (width) await page.setViewportSize({ width, height: 760 });
  await (await page.context().newCDPSession(page)).send('Emulation.setLocaleOverride', { locale });
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.addInitScript((s) => localStorage.setItem('dravenley.table-columns.v1', s), JSON.stringify(store || {}));
  await fakeCommands(page, {
    station_state: () => ({ server: started.server ? started.server.url : 'https://dravenley.example.com', device: { name: 'Gate 1', device_id: 'dev-1' } }),
    console_tools: () => ['vehicle', 'weighment', 'prep', 'refinery'],
    ...commands,
  });
  await page.goto(started.console.url);
  await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
  return { page, errors };
}

const showView = (page, view) => page.evaluate(async (v) => (await import('/core/shell.js')).showView(v), view);

// Sorts the list `table` by its column `label` (a click on its header, or Enter on it when `keys`),
// ascending then descending, and reads the rows as shown: each row's `key` (the attribute naming
// its record, or the index of the cell that names it) and the column's words. The third press puts
// the list back in its own order.
async function sortedBothWays(page, table, label, key, keys) {
  const read = () => page.evaluate(([t, l, k]) => {
    const head = [...document.querySelectorAll(`${t} thead th`)].find((th) => (th.getAttribute('data-col-label') || th.textContent).trim() === l);
    const col = head.dataset.tcCol;
    return [...document.querySelectorAll(`${t} tbody tr`)]
      .filter((tr) => tr.getClientRects().length && tr.querySelector(`[data-tc-col="${col}"]`))
      .map((tr) => [typeof k === 'number' ? tr.cells[k].textContent : tr.getAttribute(k),
        tr.querySelector(`[data-tc-col="${col}"]`).textContent.trim()]);
  }, [table, label, key]);
  // The header as drawn now: a list the screen draws again (a sync, a refresh) has new header cells.
  const head = page.locator(`${table} thead th`).filter({ hasText: new RegExp(`^\\s*${label.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}\\s*$`) }).first();
  const header = async () => {
    // Each press a person's own, past the double-click time of the one before.
    if (keys) {
      await keyTimeOver(page);
      await head.focus();
      await page.keyboard.press('Enter');
      // The header pressed keeps the focus (the same header, if the list was drawn again meanwhile).
      assert.equal(await head.evaluate((th) => document.activeElement === th), true, `${label} keeps the focus`);
    } else {
      await clickTimeOver(page);
      await head.click();
    }
    return head.getAttribute('aria-sort');
  };
  const shown = {};
  for (const dir of ['ascending', 'descending', 'none']) {
    assert.equal(await header(), dir, `${table} ${label}`);
    await frames(page);
    if (dir !== 'none') shown[dir] = await read();
  }
  return shown;
}

// Checks a column sorted both ways against `order` (the records' keys in the values' order) and
// `reversed` (the descending order: the reverse of `order` unless rows of one value keep the
// list's own order between them).
async function checkColumn(page, table, label, key, order, records = (k) => k, reversed = [...order].reverse(), byKeys = false) {
  const shown = await sortedBothWays(page, table, label, key, byKeys);
  const keys = (rows) => rows.map(([k]) => k);
  assert.deepEqual(keys(shown.ascending), order.map(records), `${label} ascending: ${JSON.stringify(shown.ascending)}`);
  assert.deepEqual(keys(shown.descending), reversed.map(records), `${label} descending: ${JSON.stringify(shown.descending)}`);
  return shown;
}

// Every column of the list shown, hidden ones too.
const allShown = (key, names) => ({ [key]: { known: names, visible: names } });

test('Vehicle Entry: "Entry Time" by the time of day, "Entry Date" by the day; the record\'s movements too', async () => {
  for (const locale of LOCALES) {
    const entries = KEYS.map((k) => ({
      client_ref: `ve-${k}`, recorded_at: MOMENTS[k], state: 'synced', fields: { vehicle_number: `KA0${k}`, vehicle_direction: 'in' },
      movements: [],
    }));
    // One entry with a movement at each moment, for its record's Movement History.
    entries.push({
      client_ref: 've-moves', recorded_at: at(11, 29, 9, 0), state: 'synced', fields: { vehicle_number: 'MOVES', vehicle_direction: 'in' },
      movements: KEYS.map((k) => ({ client_ref: `mv-${k}`, recorded_at: MOMENTS[k], state: 'synced', fields: { direction: 'out', purpose: `p-${k}` } })),
    });
    const { page, errors } = await openConsole({ locale,
      commands: {
        vehicle_entries: () => entries,
        vehicle_setup: () => ({ data: { mode: 'console', vehicle_types: [], purchase_orders: [], movement_purposes: KEYS.map((k) => ({ value: `p-${k}`, label: `Purpose ${k}` })) }, offline: false }),
      },
    });
    await showView(page, 'vehicle');
    await page.waitForFunction((n) => document.querySelectorAll('#vehicle-body tr[data-ref]').length === n, entries.length);
    // The entry of movements was recorded first of all (29 November, 09:00). Sorted by keyboard.
    const byTime = ['c', 'moves', 'b', 'a', 'e', 'd'];
    const time = await checkColumn(page, '#vehicle-table', 'Entry Time', 'data-ref', byTime, (k) => `ve-${k}`, [...byTime].reverse(), true);
    // The words as shown: on the 12-hour clock, "12:55" comes before "01:05".
    const clocks = time.ascending.map(([, words]) => words.replace(/\s+/g, ' '));
    if (locale === 'en-US') assert.deepEqual(clocks, ['12:10:00 AM', '09:00:00 AM', '12:55:00 PM', '01:05:00 PM', '01:17:00 PM', '11:50:00 PM']);
    // Same-day entries keep the list's own order (newest first as given) between them.
    await checkColumn(page, '#vehicle-table', 'Entry Date', 'data-ref', ['moves', 'd', 'a', 'b', 'c', 'e'], (k) => `ve-${k}`,
      ['a', 'b', 'c', 'e', 'd', 'moves']);

    await page.evaluate(async () => (await import('/vehicle/vehicle-entry.js')).openVehicleView('ve-moves'));
    await page.waitForFunction(() => document.querySelectorAll('#vehicle-history-body tr').length === 6);
    await page.evaluate(() => document.querySelectorAll('#vehicle-history-body tr').forEach((tr, i) => { tr.dataset.row = String(i); }));
    // Row 0 is the entry itself; rows 1 to 5 the movements a to e.
    const row = (k) => (k === 'entry' ? '0' : String(KEYS.indexOf(k) + 1));
    await checkColumn(page, '#vehicle-history-table', 'Time', 'data-row', ['c', 'entry', 'b', 'a', 'e', 'd'], row);
    await checkColumn(page, '#vehicle-history-table', 'Date', 'data-row', ['entry', 'd', 'a', 'b', 'c', 'e'], row,
      ['a', 'b', 'c', 'e', 'd', 'entry']);
    assert.deepEqual(errors, []);
    await page.close();
  }
});

test('Weighbridge: the weights by their numbers, the moments by their time', async () => {
  for (const locale of LOCALES) {
    const names = ['vehicle-no', 'step', 'driver', 'vendor', 'purchase-order', 'gross', 'tare', 'net', 'upload-status', 'vehicle-entry',
      'invoice-number', 'entered-at', 'gross-weighed-at', 'tare-weighed-at'];
    const weighments = KEYS.map((k) => ({
      client_ref: `w-${k}`, vehicle_number: `KA0${k}`, gross: WEIGHTS[k] + 100, tare: 100, gross_at: MOMENTS[k], tare_at: MOMENTS[k],
      gross_state: 'synced', tare_state: 'synced', details: { entered_at: MOMENTS[k] },
    }));
    const { page, errors } = await openConsole({ locale,
      commands: {
        weighbridge_setup: () => ({ vehicles: [], waiting_for_tare: [], offline: false }),
        weighments: () => weighments,
      },
      store: allShown('console-weighbridge', names),
    });
    await showView(page, 'weighment');
    await page.waitForFunction((n) => document.querySelectorAll('#wb-body tr[data-vehicle]').length === n, KEYS.length);
    const vehicle = (k) => `KA0${k}`;
    await checkColumn(page, '#wb-table', 'Net', 'data-vehicle', BY_WEIGHT, vehicle);
    await checkColumn(page, '#wb-table', 'Gross', 'data-vehicle', BY_WEIGHT, vehicle);
    await checkColumn(page, '#wb-table', 'Entered At', 'data-vehicle', BY_MOMENT, vehicle);
    await checkColumn(page, '#wb-table', 'Tare Weighed At', 'data-vehicle', BY_MOMENT, vehicle);
    assert.deepEqual(errors, []);
    await page.close();
  }
});

test('Home: each tool\'s "Date & Time" by the moment, the weighings\' "Weight" by the number', async () => {
  for (const locale of LOCALES) {
    const weighments = KEYS.map((k) => ({
      client_ref: `w-${k}`, vehicle_number: `KA0${k}`, gross: WEIGHTS[k], gross_at: MOMENTS[k], details: {},
    }));
    const entries = KEYS.map((k) => ({ client_ref: `ve-${k}`, recorded_at: MOMENTS[k], fields: { vehicle_number: `KA0${k}`, vehicle_direction: 'in' }, movements: [] }));
    const prep = KEYS.map((k) => ({ kind: 'unit', lot: `LOT-${k}`, created_at: MOMENTS[k] }));
    const refinery = KEYS.map((k) => ({ kind: 'run', lot: `R-${k}`, created_at: MOMENTS[k], payload: { operator_id: 'op-1' } }));
    const { page, errors } = await openConsole({ locale,
      commands: {
        vehicle_entries: () => entries, weighments: () => weighments, unit_wall_actions: () => prep, refinery_actions: () => refinery,
        operator_current: () => ({ operator_id: 'op-1' }), vehicle_sync_status: () => ({ total: 0, pending: 0, failed: 0 }),
      },
    });
    const cases = [
      // tool, the first count's label, how a row's second cell names its record
      ['vehicle', 'In the plant now', (k) => `KA0${k}`],
      ['weighment', 'Gross weighed today', (k) => `KA0${k}`],
      ['prep', null, (k) => `LOT-${k}`],
      ['refinery', null, (k) => `R-${k}`],
    ];
    for (const [tool, , name] of cases) {
      await page.click(`.app-tile[data-tool="${tool}"]`);
      await page.waitForFunction((t) => document.querySelector(`#home-recent table[data-columns-key="console-home-${t}"]`)
        && document.querySelectorAll('#home-recent tbody tr').length === 5, tool);
      // The rows are named by their second cell as read: Home may draw its list again meanwhile.
      await checkColumn(page, '#home-recent table', 'Date & Time', 1, BY_MOMENT, name);
      if (tool === 'weighment') await checkColumn(page, '#home-recent table', 'Weight', 1, BY_WEIGHT, name);
    }
    assert.deepEqual(errors, []);
    await page.close();
  }
});

test('Material Preparation: the lots\' "Made At" (a day and month without a year) by the moment, the weights by the number', async () => {
  for (const locale of LOCALES) {
    const names = ['lot', 'material', 'purchase-order', 'lot-quantity', 'units-here', 'weight-here', 'upload-status', 'template', 'vehicles', 'made-at'];
    const lots = KEYS.map((k) => ({ code: `LOT-${k}`, qty: WEIGHTS[k], created_at: MOMENTS[k], stages: [], units: [], vehicles: [] }));
    const queue = KEYS.map((k) => ({ weighbridge_id: `wb-${k}`, vehicle_number: `KA0${k}`, gross: WEIGHTS[k], net: WEIGHTS[k] - 5 }));
    const { page, errors } = await openConsole({ locale,
      commands: {
        station_stage: () => 'unloading',
        unit_wall_setup: () => ({ data: { lots, templates: [], unloading: queue }, ops: [], offline: false }),
      },
      store: allShown('console-prep-lots', names),
    });
    await showView(page, 'prep');
    await page.waitForFunction((n) => document.querySelectorAll('#prep-lots tbody tr[data-lot]').length === n, KEYS.length);
    const lot = (k) => `LOT-${k}`;
    await checkColumn(page, '#prep-lots', 'Made At', 'data-lot', BY_MOMENT, lot);
    await checkColumn(page, '#prep-lots', 'Lot Quantity', 'data-lot', BY_WEIGHT, lot);
    // The weighed vehicles waiting to unload, by their weights.
    assert.equal(await page.evaluate(() => document.querySelectorAll('#prep-queue tbody tr').length), KEYS.length);
    await checkColumn(page, '#prep-queue', 'Gross', 0, BY_WEIGHT, (k) => `KA0${k}`);
    await checkColumn(page, '#prep-queue', 'Net', 0, BY_WEIGHT, (k) => `KA0${k}`);
    assert.deepEqual(errors, []);
    await page.close();
  }
});

test('Refinery: the lots\' "Started On" by the moment, "Total In" by the number', async () => {
  for (const locale of LOCALES) {
    const names = ['lot', 'total-in', 'left', 'batches', 'current-stage', 'signatures-waiting', 'upload-status', 'template', 'started-on'];
    const lots = KEYS.map((k) => ({ code: `R-${k}`, input_kg: WEIGHTS[k], remaining_kg: WEIGHTS[k], created_at: MOMENTS[k], runs: [] }));
    const { page, errors } = await openConsole({ locale,
      commands: {
        refinery_setup: () => ({ data: { mode: 'console', lots }, ops: [], offline: false }),
        refinery_actions: () => [],
        canvas_lot_keys: () => ({}),
        canvas_failed_changes: () => [],
      },
      store: allShown('console-refinery-lots', names),
    });
    await showView(page, 'refinery');
    await page.waitForFunction((n) => document.querySelectorAll('#rf-lot-body tr[data-lot]').length === n, KEYS.length);
    const lot = (k) => `R-${k}`;
    await checkColumn(page, '#rf-lot-table', 'Started On', 'data-lot', BY_MOMENT, lot);
    await checkColumn(page, '#rf-lot-table', 'Total In', 'data-lot', BY_WEIGHT, lot);
    assert.deepEqual(errors, []);
    await page.close();
  }
});

test('Audit Log: "When" by the moment', async () => {
  for (const locale of LOCALES) {
    const entries = BY_MOMENT.map((k, i) => ({ seq: i + 1, at: MOMENTS[k], action: 'operator.sign_in', actor_id: 'op-admin', synced: true }))
      .reverse();
    const { page, errors } = await openConsole({ locale, commands: { ...SIGNED_IN_ADMIN, audit_list: () => entries } });
    await showView(page, 'hardware');
    await page.waitForFunction((n) => document.querySelectorAll('#audit-rows tr[data-seq]').length === n, KEYS.length);
    // Entry n is the nth moment in time.
    await checkColumn(page, '.audit-table', 'When', 'data-seq', BY_MOMENT, (k) => String(BY_MOMENT.indexOf(k) + 1));
    assert.deepEqual(errors, []);
    await page.close();
  }
});

// Vehicle Entry's commands for a list of `entries`.
const vehicleCommands = (entries) => ({
  vehicle_entries: () => entries,
  vehicle_setup: () => ({ data: { mode: 'console', vehicle_types: [], purchase_orders: [], movement_purposes: [] }, offline: false }),
});

// Five entries, one a moment, synced, with short plates.
const syncedEntries = KEYS.map((k) => ({
  client_ref: `ve-${k}`, recorded_at: MOMENTS[k], state: 'synced', fields: { vehicle_number: `KA0${k}`, vehicle_direction: 'in' }, movements: [],
}));

// Vehicle Entry opened on its list of `entries`, every row drawn.
async function openVehicleList({ width, entries, store }) {
  const opened = await openConsole({ width, store, commands: vehicleCommands(entries) });
  await showView(opened.page, 'vehicle');
  await opened.page.waitForFunction((n) => document.querySelectorAll('#vehicle-body tr[data-ref]').length === n, entries.length);
  return opened;
}

test('Vehicle Entry: the first column dragged 150 pixels is 150 pixels wider, its line under the pointer, at 1,024 and 1,400 pixels', async () => {
  for (const width of [1024, 1400]) {
    const { page, errors } = await openVehicleList({ width, entries: syncedEntries });
    const measure = () => page.evaluate(() => {
      const cells = [...document.querySelectorAll('#vehicle-table thead th')].filter((th) => th.getClientRects().length);
      const grip = cells[0].querySelector('.tc-resizer').getBoundingClientRect();
      return { lines: cells.map((th) => th.getBoundingClientRect().right), width: cells[0].getBoundingClientRect().width,
        grip: { x: (grip.left + grip.right) / 2, y: grip.top + grip.height / 2 }, zoom: window.Dravenley.pageZoom() };
    });
    const start = await measure();
    assert.equal(start.zoom, width > 1024 ? 0.9 : 1);
    const { x, y } = start.grip;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + 1, y);
    await frames(page);
    const one = await measure();
    // One pixel moves the first line one pixel, and no other line a whole pixel.
    const jumps = one.lines.map((line, i) => Math.round((line - start.lines[i]) * 10) / 10);
    assert.ok(Math.abs(jumps[0] - 1) <= 0.3 && jumps.slice(1).every((d) => Math.abs(d) < 1), `${width}: the lines moved ${jumps}`);
    await page.mouse.move(x + 150, y, { steps: 5 });
    await frames(page);
    const far = await measure();
    await page.screenshot({ path: join(out, `vehicle-list-drag-${width}.png`), animations: 'disabled' });
    await page.mouse.up();
    assert.ok(Math.abs(far.width - start.width - 150) <= 0.3 && Math.abs(far.grip.x - x - 150) <= 0.3,
      `${width}: ${start.width} -> ${far.width}, the grip ${far.grip.x - x} pixels on`);
    assert.deepEqual(errors, []);
    await page.close();
  }
});


// Vehicle Entry's shown header cells (widths and names), the first grip's middle and the box (whether
// it scrolls sideways, its content's width and its own), in window pixels.
const measureVehicleColumns = (page) => page.evaluate(() => {
  const cells = [...document.querySelectorAll('#vehicle-table thead th')].filter((th) => th.getClientRects().length);
  const grip = cells[0].querySelector('.tc-resizer').getBoundingClientRect();
  const box = document.querySelector('#vehicle-table').parentElement;
  return { widths: cells.map((th) => th.getBoundingClientRect().width), names: cells.map((th) => th.textContent.trim()),
    grip: { x: (grip.left + grip.right) / 2, y: grip.top + grip.height / 2 }, zoom: window.Dravenley.pageZoom(),
    scroll: [box.classList.contains('tc-scroll'), box.scrollWidth, box.clientWidth] };
});

const near = (a, b, within = 0.3) => Math.abs(a - b) <= within;

test('Vehicle Entry with every column shown, wider than its box: a dragged column grows by the travel, none under 100 pixels, and the box scrolls sideways', async () => {
  const entries = KEYS.map((k) => ({
    client_ref: `ve-${k}`, recorded_at: MOMENTS[k], state: 'synced', movements: [],
    fields: { vehicle_number: `KA01AB23${k}`, vehicle_direction: 'in', transport_name: 'Sri Balaji Transport', vendor_name: 'Dravenley Metals' },
  }));
  const measure = measureVehicleColumns;
  for (const width of [1024, 1400]) {
    const { page, errors } = await openVehicleList({ width, entries });
    // Columns → Select all, as a person does it.
    await page.click('#vehicle-table .tc-toggle');
    await page.click('#slidePanelBody .tc-all');
    await page.click('#slidePanelClose');
    await page.waitForFunction(() => !document.getElementById('slidePanel').classList.contains('is-open')
      && [...document.querySelectorAll('#vehicle-table thead th')].filter((th) => th.getClientRects().length).length === 15);
    const start = await measure(page);
    assert.equal(start.zoom, width > 1024 ? 0.9 : 1);
    assert.ok(start.scroll[0] && start.scroll[1] > start.scroll[2], `${width}: the list is wider than its box (${start.scroll})`);
    const least = 100 * start.zoom;
    const { x, y } = start.grip;
    const moved = async (dx) => {
      await page.mouse.move(x + dx, y);
      await frames(page);
      return measure(page);
    };
    await page.mouse.move(x, y);
    await page.mouse.down();
    for (const dx of [1, 150]) {
      const now = await moved(dx);
      assert.ok(near(now.widths[0], start.widths[0] + dx), `${width}: dragged ${dx}: ${start.widths[0]} -> ${now.widths[0]}`);
      assert.ok(near(now.grip.x, x + dx), `${width}: dragged ${dx}: the grip at ${now.grip.x}, the pointer at ${x + dx}`);
      // Every other column keeps its width, none under 100 pixels of the page.
      assert.ok(now.widths.slice(1).every((w, i) => near(w, Math.max(least, start.widths[i + 1]))),
        `${width}: dragged ${dx}: ${start.widths} -> ${now.widths}`);
      assert.ok(now.widths.every((w) => w >= least - 0.3), `${width}: none under 100 (${now.widths})`);
      assert.ok(now.scroll[1] > now.scroll[2], `${width}: the box scrolls (${now.scroll})`);
    }
    const far = await measure(page);
    await page.screenshot({ path: join(out, `vehicle-list-wide-drag-${width}.png`), animations: 'disabled' });
    await page.mouse.up();
    await frames(page);
    const dropped = await measure(page);
    assert.ok(dropped.widths.every((w, i) => near(w, far.widths[i])), `${width}: kept on release (${far.widths} -> ${dropped.widths})`);
    // The shares saved are fractions of the box, more than the whole together; a page opened with
    // them lays the columns out as they were left.
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('dravenley.table-columns.v1'))['console-vehicle-entries']);
    assert.equal(Object.keys(stored.shares).length, 15);
    assert.ok(Object.values(stored.shares).reduce((a, b) => a + b, 0) > 1, JSON.stringify(stored.shares));
    // A vertical wheel turn over the header scrolls the box sideways.
    await page.mouse.move(x + 300, y);
    await page.mouse.wheel(0, 120);
    await page.waitForFunction(() => document.querySelector('#vehicle-table').parentElement.scrollLeft > 0);
    const again = await openVehicleList({ width, entries, store: { 'console-vehicle-entries': stored } });
    await frames(again.page);
    const restored = await measure(again.page);
    assert.deepEqual(restored.names, dropped.names);
    assert.ok(restored.widths.every((w, i) => near(w, dropped.widths[i])), `${width}: restored ${restored.widths} as ${dropped.widths}`);
    assert.ok(restored.scroll[1] > restored.scroll[2], `${width}: the box scrolls (${restored.scroll})`);
    assert.deepEqual([errors, again.errors], [[], []]);
    await again.page.close();
    await page.close();
  }
});

test('Vehicle Entry with its default columns, which fit its box: a column dragged past the room its box has grows by the travel, the others stop at 100 pixels, and the box scrolls sideways', async () => {
  const measure = measureVehicleColumns;
  for (const width of [1024, 1400]) {
    const { page, errors } = await openVehicleList({ width, entries: syncedEntries });
    await frames(page);
    const start = await measure(page);
    assert.ok(start.scroll[1] <= start.scroll[2] + 2, `${width}: the list fits its box (${start.scroll})`);
    const least = 100 * start.zoom;
    // The travel that leaves every other column at its least width, and 200 pixels more.
    const room = start.widths.reduce((a, w) => a + w, 0) - least * (start.widths.length - 1) - start.widths[0];
    await page.mouse.move(start.grip.x, start.grip.y);
    await page.mouse.down();
    for (const dx of [Math.round(room / 2), Math.round(room) + 200]) {
      await page.mouse.move(start.grip.x + dx, start.grip.y);
      await frames(page);
      const now = await measure(page);
      assert.ok(near(now.widths[0], start.widths[0] + dx), `${width}: dragged ${dx}: ${start.widths[0]} -> ${now.widths[0]}`);
      assert.ok(near(now.grip.x, start.grip.x + dx), `${width}: dragged ${dx}: the grip at ${now.grip.x - start.grip.x}`);
      assert.ok(now.widths.every((w) => w >= least - 0.3), `${width}: none under 100 (${now.widths})`);
    }
    const far = await measure(page);
    assert.ok(far.widths.every((w, i) => i === 0 || near(w, least)), `${width}: the others at their least (${far.widths})`);
    assert.ok(far.scroll[1] > far.scroll[2] + 100, `${width}: the box scrolls (${far.scroll})`);
    await page.screenshot({ path: join(out, `vehicle-list-fit-drag-${width}.png`), animations: 'disabled' });
    await page.mouse.up();
    await frames(page);
    const dropped = await measure(page);
    assert.ok(dropped.widths.every((w, i) => near(w, far.widths[i])), `${width}: kept on release (${far.widths} -> ${dropped.widths})`);
    assert.deepEqual(errors, []);
    await page.close();
  }
});

test('Vehicle Entry: widths taken in a wide window leave no column under 100 pixels in a narrower one, which scrolls sideways, and fit again once the window is wide', async () => {
  // The columns' names, and the box's width inside (in the page's own pixels), at 1,400 pixels.
  const first = await openVehicleList({ width: 1400, entries: syncedEntries });
  await frames(first.page);
  const { names, box } = await first.page.evaluate(() => {
    const cells = [...document.querySelectorAll('#vehicle-table thead th')].filter((th) => th.getClientRects().length);
    const own = (th) => {
      const copy = th.cloneNode(true);
      copy.querySelectorAll('.tc-sort, .tc-resizer, .tc-toggle, .tc-icon, .ra').forEach((n) => n.remove());
      return copy.textContent.replace(/\s+/g, ' ').trim().toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, '');
    };
    return { names: cells.map((th) => th.getAttribute('data-col') || own(th)),
      box: document.querySelector('#vehicle-table').parentElement.clientWidth };
  });
  await first.page.close();
  // Every column but the first 110 pixels wide there: under 100 in a window of 1,024.
  const other = 110 / box;
  const shares = Object.fromEntries(names.map((name, i) => [name, i === 0 ? 1 - other * (names.length - 1) : other]));
  const { page, errors } = await openVehicleList({ width: 1400, entries: syncedEntries, store: { 'console-vehicle-entries': { shares } } });
  await frames(page);
  const fits = async (width) => {
    const now = await measureVehicleColumns(page);
    return { width, fits: now.scroll[1] <= now.scroll[2] + 2, under: now.widths.filter((w) => w < 100 * now.zoom - 0.3) };
  };
  const seen = [await fits(1400)];
  await page.setViewportSize({ width: 1024, height: 760 });
  await page.waitForFunction(() => window.Dravenley.pageZoom() === 1);
  await frames(page);
  seen.push(await fits(1024));
  await page.screenshot({ path: join(out, 'vehicle-list-narrowed.png'), animations: 'disabled' });
  await page.setViewportSize({ width: 1400, height: 760 });
  await page.waitForFunction(() => window.Dravenley.pageZoom() === 0.9);
  await frames(page);
  seen.push(await fits(1400));
  assert.deepEqual(seen, [{ width: 1400, fits: true, under: [] }, { width: 1024, fits: false, under: [] }, { width: 1400, fits: true, under: [] }]);
  assert.deepEqual(errors, []);
  await page.close();
});

test('Vehicle Entry: "Next page" double clicked, at once or 150 ms apart, or given Enter twice, turns one page', async () => {
  const entries = Array.from({ length: 60 }, (_, i) => ({
    client_ref: `ve-${i}`, recorded_at: MOMENTS.a, state: 'synced', fields: { vehicle_number: `KA01AB${1000 + i}`, vehicle_direction: 'in' }, movements: [],
  }));
  const { page, errors } = await openVehicleList({ width: 1400, entries, store: { 'console-vehicle-entries': { pageSize: 25 } } });
  await page.waitForFunction(() => document.querySelector('#vehicle-list-container .tc-range')?.textContent === '1-25');
  const pager = '#vehicle-list-container .tc-pager';
  const next = `${pager} .tc-next`;
  // The two presses' times as the page got them, and where the list stands after them.
  const twice = async (press) => {
    await page.evaluate(() => {
      window.e2eNext = [];
      if (window.e2eNextNoted) return;
      window.e2eNextNoted = true;
      for (const type of ['pointerdown', 'keydown']) {
        window.addEventListener(type, (event) => { if (event.isTrusted && !event.repeat) window.e2eNext.push(performance.now()); }, true);
      }
    });
    await press();
    await frames(page);
    const times = await page.evaluate(() => window.e2eNext);
    return { gap: times.length >= 2 ? times[1] - times[0] : Infinity, range: await page.textContent(`${pager} .tc-range`) };
  };
  const ways = {
    'a double click at once': () => page.dblclick(next),
    'a double click 150 ms apart': async () => {
      // In view, where the button rests once the page has scrolled its card.
      await (await page.$(next)).waitForElementState('stable');
      await page.locator(next).scrollIntoViewIfNeeded();
      const { x, y } = await page.$eval(next, (button) => {
        const box = button.getBoundingClientRect();
        return { x: (box.left + box.right) / 2, y: (box.top + box.bottom) / 2 };
      });
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.up();
      await new Promise((resolve) => setTimeout(resolve, 150));
      await page.mouse.down({ clickCount: 2 });
      await page.mouse.up({ clickCount: 2 });
    },
    'Enter twice 150 ms apart': async () => {
      await page.focus(next);
      await page.keyboard.press('Enter');
      await new Promise((resolve) => setTimeout(resolve, 150));
      await page.keyboard.press('Enter');
    },
  };
  const seen = {};
  for (const [name, press] of Object.entries(ways)) {
    for (let tries = 1; ; tries += 1) {
      await clickTimeOver(page);
      await keyTimeOver(page);
      if (await page.isEnabled(`${pager} .tc-first`)) await page.click(`${pager} .tc-first`);
      await page.waitForFunction((at) => document.querySelector(at).textContent === '1-25', `${pager} .tc-range`);
      await clickTimeOver(page);
      const { gap, range } = await twice(press);
      seen[name] = range;
      if (gap < ONE_GESTURE_MS) break;
      if (tries === 8) throw new Error(`${name}: the presses never reached the page within ${ONE_GESTURE_MS} ms`);
    }
  }
  assert.deepEqual(seen, Object.fromEntries(Object.keys(ways).map((name) => [name, '26-50'])));
  assert.deepEqual(errors, []);
  await page.close();
});

test('Vehicle Entry and Weighbridge: "Vehicle No" holds plates, sorted as text with their digit runs by value, never by a number alone', async () => {
  const plates = ['TN43578', 'KA01AB2310', 'L3000', 'L-3000', 'KA01AB999', 'MH 12 AB 1234'];
  const order = ['KA01AB999', 'KA01AB2310', 'L-3000', 'L3000', 'MH 12 AB 1234', 'TN43578'];
  const entries = plates.map((plate, i) => ({
    client_ref: `ve-${plate}`, recorded_at: at(12, 1, 9 + i, 0), state: 'synced', fields: { vehicle_number: plate, vehicle_direction: 'in' }, movements: [],
  }));
  const weighments = plates.map((plate, i) => ({
    client_ref: `w-${i}`, vehicle_number: plate, gross: 1000 + i, tare: 100, gross_at: at(12, 1, 9 + i, 0), tare_at: at(12, 1, 10 + i, 0),
    gross_state: 'synced', tare_state: 'synced', details: { entered_at: at(12, 1, 8 + i, 0) },
  }));
  const { page, errors } = await openConsole({
    commands: {
      vehicle_entries: () => entries,
      vehicle_setup: () => ({ data: { mode: 'console', vehicle_types: [], purchase_orders: [], movement_purposes: [] }, offline: false }),
      weighbridge_setup: () => ({ vehicles: [], waiting_for_tare: [], offline: false }),
      weighments: () => weighments,
    },
  });
  await showView(page, 'vehicle');
  await page.waitForFunction((n) => document.querySelectorAll('#vehicle-body tr[data-ref]').length === n, plates.length);
  await checkColumn(page, '#vehicle-table', 'Vehicle No', 'data-ref', order, (p) => `ve-${p}`);
  await showView(page, 'weighment');
  await page.waitForFunction((n) => document.querySelectorAll('#wb-body tr[data-vehicle]').length === n, plates.length);
  await checkColumn(page, '#wb-table', 'Vehicle No', 'data-vehicle', order);
  assert.deepEqual(errors, []);
  await page.close();
});

// Home in Chromium against --serve: the tiles of the console's tools, picking one, and the Today
// panel's counts and rows for each tool. The records are answered in the browser (backend-fake.mjs)
// so each count meets a known case; the console's own records are in settings.test.mjs.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';
import { SIGNED_IN_ADMIN, fakeCommands, fakeEvents } from './backend-fake.mjs';
import { consoleAndBrowser, enterTwice, ONE_GESTURE_MS, out } from './harness.mjs';

const started = consoleAndBrowser();

const DEVICE = { name: 'Gate 2 console', device_id: 'dev-7', organization: 'Northfield Metals' };
// Noon of this PC's day, so "today" holds whenever the test runs.
const now = new Date();
now.setHours(12, 0, 0, 0);
const today = (minutes = 0) => new Date(now.getTime() - minutes * 60000).toISOString();
const lastWeek = new Date(now.getTime() - 7 * 86400000).toISOString();

const ENTRIES = [
  {
    client_ref: 've-1', recorded_at: today(90),
    fields: {
      vehicle_direction: 'in', vehicle_number: 'KA01 AB 1234', expected_po: 'PO-77', vendor_name: 'Ridge Scrap',
      driver_name: 'Typed name', vehicle_contacts: JSON.stringify([{ role: 'driver', name: 'Ravi Das', phone: '1' }]),
    },
    movements: [
      { recorded_at: today(60), fields: { direction: 'out', purpose: 'weighing_only' } },
      { recorded_at: today(30), fields: { direction: 'in', purpose: '', po_reference: 'PO-78', driver_name: 'Sam Lee' } },
    ],
  },
  {
    client_ref: 've-2', recorded_at: lastWeek,
    fields: { vehicle_direction: 'in', vehicle_number: 'MH12 ZX 9', vehicle_contacts: 'not json' },
    movements: [{ recorded_at: today(10), fields: { direction: 'out', purpose: 'delivery' } }],
  },
];

const WEIGHMENTS = [
  { client_ref: 'w-1', vehicle_number: 'KA01', gross: 24000, gross_at: today(50), tare: 9000, tare_at: today(20), details: { po_reference: 'PO-9', vendor_name: 'Ridge' } },
  { client_ref: 'w-2', vehicle_number: 'KA02', gross: 18000.1234, gross_at: today(40), details: {} },
  { client_ref: 'w-3', vehicle_number: 'KA03', gross: 12000, gross_at: today(45), cleared_at: today(44), details: {} },
  { client_ref: 'w-4', vehicle_number: 'KA04', gross: 15000, gross_at: lastWeek, details: {} },
];

const PREP = [
  { kind: 'lot', lot: 'ref:abc', created_at: today(5) },
  { kind: 'unit', lot: 'LOT-12', created_at: today(4) },
  { kind: 'unit', lot: 'LOT-12', created_at: lastWeek },
  { kind: 'odd_new_kind', lot: 'LOT-13', created_at: 'not a time' },
];

const REFINERY = [
  {
    kind: 'complete', lot: 'R-1', created_at: today(3),
    payload: {
      operator_id: 'op-1', outputs: [
        { material: 'Copper', gross: 12.3456, tare: 2.1, destination: 'VAULT' },
        { material: 'Slag', quantity: 4, unit: 't', destination: 'WASTE' },
      ],
    },
  },
  { kind: 'run', lot: 'R-1', created_at: today(8), payload: { operator_id: 'op-1' } },
  { kind: 'sample', lot: 'R-1', created_at: today(9), payload: { operator_id: 'op-1', quantity: 5 } },
  // A quantity of 0 is a quantity given.
  { kind: 'sample', lot: 'R-1', created_at: today(10), payload: { operator_id: 'op-1', quantity: 0, unit: 'kg' } },
  { kind: 'lot', lot: 'R-2', created_at: today(12), payload: { operator_id: 'someone-else', materials: [{ name: 'Brass' }] } },
];

async function openHome({ commands = {}, theme, events = false } = {}) {
  const page = await started.browser.context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  if (theme) await page.addInitScript((t) => localStorage.setItem('consoleTheme', t), theme);
  const calls = await fakeCommands(page, {
    station_state: () => ({ server: 'https://dravenley.example.com', device: DEVICE }),
    console_tools: () => ['vehicle', 'weighment', 'prep', 'refinery'],
    vehicle_entries: () => ENTRIES,
    weighments: () => WEIGHMENTS,
    unit_wall_actions: () => PREP,
    refinery_actions: () => REFINERY,
    operator_current: () => ({ operator_id: 'op-1' }),
    vehicle_sync_status: () => ({ total: 9, pending: 2, failed: 1 }),
    ...commands,
  });
  const stream = events ? await fakeEvents(page) : null;
  await page.goto(started.console.url);
  await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
  return { page, errors, calls, events: stream };
}

// The panel as shown: counts as [label, number, tone, a button], the title and the rows' cells.
function panel(page) {
  return page.evaluate(() => ({
    stats: [...document.querySelectorAll('#home-stats .home-stat')].map((s) => [
      s.querySelector('.home-stat-label').textContent, Number(s.querySelector('.home-stat-number').textContent),
      [...s.classList].find((c) => c.startsWith('home-stat--')).slice(11), s.tagName === 'BUTTON',
    ]),
    title: document.getElementById('home-recent-title').textContent,
    opens: [...document.querySelectorAll('#home-recent-card [data-home-for]')].filter((b) => !b.hidden).map((b) => b.textContent),
    rows: [...document.querySelectorAll('#home-recent tbody tr')].map((tr) => [...tr.cells].map((td) => td.textContent)),
    empty: document.querySelector('#home-recent .empty-state-text')?.textContent || null,
  }));
}

async function pick(page, tool, firstLabel) {
  await page.click(`.app-tile[data-tool="${tool}"]`);
  await page.waitForFunction((label) => document.querySelector('#home-stats .home-stat-label')?.textContent === label, firstLabel);
}

test('Vehicle Entry: every entry and move is a row; "In the plant now" follows the last move', async () => {
  const { page, errors } = await openHome();
  await pick(page, 'vehicle', 'In the plant now');
  const shown = await panel(page);
  assert.deepEqual(shown.stats, [
    ['In the plant now', 1, 'in', true], ['Came in today', 2, 'info', true], ['Went out today', 2, 'out', true],
    ['Waiting for Dravenley', 3, 'wait', false],
  ]);
  assert.equal(shown.title, 'Recent Movements');
  assert.deepEqual(shown.opens, ['Open Vehicle Entry']);
  // Newest first, the entry's order, vendor and driver carried to its moves unless a move has its own.
  assert.deepEqual(shown.rows.map((r) => r.slice(0, 6)), [
    ['Out', 'MH12 ZX 9', 'Delivery', '-', '-', '-'],
    ['In', 'KA01 AB 1234', '-', 'PO-78', 'Ridge Scrap', 'Sam Lee'],
    ['Out', 'KA01 AB 1234', 'Weighing only', 'PO-77', 'Ridge Scrap', 'Ravi Das'],
    ['In', 'KA01 AB 1234', 'Vehicle Entry', 'PO-77', 'Ridge Scrap', 'Ravi Das'],
    ['In', 'MH12 ZX 9', 'Vehicle Entry', '-', '-', '-'],
  ]);
  assert.match(shown.rows[0][6], /^\S+ \S+/);
  assert.equal(await page.evaluate(() => document.querySelector('#home-recent table').dataset.columnsKey), 'console-home-vehicle');
  assert.equal(await page.evaluate(() => document.querySelector('.app-tile[data-tool="vehicle"]').getAttribute('aria-pressed')), 'true');
  // A count opens its tool; a row too.
  await page.click('#home-stats button.home-stat');
  await page.waitForFunction(() => !document.getElementById('vehicle-view').hidden);
  assert.deepEqual(errors, []);
  await page.close();
});

// Watches the recent list: each time it changes, a pager shown beside rows must count those rows.
// Gives the counts that were ever shown beside other rows.
function watchCount(page) {
  return page.evaluate(() => {
    window.__countSeen = [];
    const check = () => {
      const rows = document.querySelectorAll('#home-recent tbody tr').length;
      if (!rows) return;
      const pagers = [...document.querySelectorAll('#home-recent-card .tc-pager:not([hidden])')];
      const totals = pagers.map((p) => p.querySelector('.tc-total').textContent);
      if (totals.length !== 1 || totals[0] !== `Total Count: ${rows}`) window.__countSeen.push(`${rows} rows beside ${totals.join(' and ') || 'no count'}`);
    };
    new MutationObserver(check).observe(document.getElementById('home-recent-card'), { childList: true, subtree: true, characterData: true, attributes: true });
  });
}

test('Weighbridge: a cleared weighing is left out; a tared one gives a Tare row with the net', async () => {
  const { page, errors } = await openHome();
  await pick(page, 'vehicle', 'In the plant now');
  await page.waitForFunction(() => document.querySelector('#home-recent-card .tc-pager:not([hidden]) .tc-total')?.textContent === 'Total Count: 5');
  await watchCount(page);
  await pick(page, 'weighment', 'Gross weighed today');
  const shown = await panel(page);
  assert.deepEqual(shown.stats.slice(0, 3), [
    ['Gross weighed today', 2, 'info', true], ['Weighed today', 1, 'in', true], ['Waiting for tare', 2, 'wait', true],
  ]);
  assert.equal(shown.title, 'Recent Weighings');
  // Weights as the Weighbridge writes them: a fine balance keeps its grams and tenths of grams.
  assert.deepEqual(shown.rows.map((r) => r.slice(0, 6)), [
    ['Tare', 'KA01', '9,000 kg', '15,000 kg', 'PO-9', 'Ridge'],
    ['Gross', 'KA02', '18,000.1234 kg', '-', '-', '-'],
    ['Gross', 'KA01', '24,000 kg', '-', 'PO-9', 'Ridge'],
    ['Gross', 'KA04', '15,000 kg', '-', '-', '-'],
  ]);
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#home-recent th')].map((th) => th.classList.contains('num'))),
    [false, false, true, true, false, false, false]);
  assert.deepEqual(await page.evaluate(() => [...document.querySelector('#home-recent tbody tr').cells].map((td) => td.classList.contains('num'))),
    [false, false, true, true, false, false, false]);
  // The count under the rows is drawn with them, never the last tool's beside this one's rows.
  assert.deepEqual(await page.evaluate(() => [window.__countSeen, document.querySelector('#home-recent-card .tc-total').textContent]),
    [[], 'Total Count: 4']);

  // A finished sync draws the list again while its Columns panel is open: the panel stays, and its
  // ticks apply to the list as drawn now.
  await page.click('#home-recent .tc-toggle');
  await page.waitForSelector('#slidePanel.is-open .tc-chooser-item');
  await page.evaluate(() => {
    document.querySelector('#home-recent table').dataset.before = 'sync';
  });
  await page.evaluate(() => window.__DRAVENLEY__.core.invoke('sync_vehicle_entries', {}));
  await page.waitForSelector('#home-recent table:not([data-before])', { state: 'attached' });
  await page.click('.tc-chooser-item:has-text("Vendor") input');
  await page.waitForFunction(() => getComputedStyle(document.querySelector('#home-recent thead th:nth-child(6)')).display === 'none');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('slidePanel').classList.contains('is-open'),
    JSON.parse(localStorage.getItem('dravenley.table-columns.v1'))['console-home-weighment'].visible]),
  [true, ['type', 'vehicle', 'weight', 'net', 'purchase-order', 'date-time']]);
  await page.click('.tc-chooser .tc-reset');
  assert.deepEqual(errors, []);
  await page.close();
});

// What the Weighbridge reads when a row of Today opens it: KA02's gross (w-2) waits for its tare;
// KA04's (w-4) is no longer listed.
const WEIGHBRIDGE_SETUP = {
  vehicles: [], waiting_for_tare: [{ ...WEIGHMENTS[1], recorded_here: true, gross_state: 'pending' }], offline: false, saved_at: null,
};

// Watches each screen's opener, so a test knows when it has finished: window.opened lists the
// references opened, in order.
const watchOpeners = (page) => page.evaluate(async () => {
  const { homeLinks } = await import('/core/home-links.js');
  window.opened = [];
  for (const name of ['openVehicleEntry', 'openWeighment']) {
    const own = homeLinks[name];
    homeLinks[name] = async (ref) => {
      if (own) await own(ref);
      window.opened.push(ref);
    };
  }
});

test('a row of Today opens its record: the entry, the weighing by its reference, or the list when it is gone', async () => {
  const { page, errors, calls } = await openHome({ commands: { weighbridge_setup: () => WEIGHBRIDGE_SETUP, ...SIGNED_IN_ADMIN } });
  // Each screen's opener is watched, so the test knows when it has finished.
  await watchOpeners(page);
  const cases = [
    // tool, first count, the row's pill and name, the reference, what shows
    ['vehicle', 'In the plant now', ['Out', 'KA01 AB 1234'], 've-1',
      { panel: 'vehicle-view-container', title: 'KA01 AB 1234' }],
    ['weighment', 'Gross weighed today', ['Tare', 'KA01'], 'w-1',
      { panel: 'weighbridge-form-container', title: 'Weighment', subtitle: 'KA01' }],
    ['weighment', 'Gross weighed today', ['Gross', 'KA02'], 'w-2',
      { panel: 'weighbridge-form-container', title: 'Weigh Tare', subtitle: 'KA02' }],
    ['weighment', 'Gross weighed today', ['Gross', 'KA04'], 'w-4', { panel: 'weighbridge-list-container' }],
  ];
  for (const [tool, firstCount, [pillText, name], ref, expected] of cases) {
    const label = `${pillText} ${name}`;
    await page.evaluate(async () => (await import('/core/shell.js')).showView('home'));
    await page.waitForFunction(() => !document.getElementById('home-view').hidden);
    await pick(page, tool, firstCount);
    await page.waitForFunction(() => document.querySelector('#home-recent tbody tr'));
    const reads = calls.filter(([command]) => command === (tool === 'vehicle' ? 'vehicle_entries' : 'weighments')).length;
    await page.evaluate(([p, n]) => {
      window.opened = [];
      [...document.querySelectorAll('#home-recent tbody tr')]
        .find((tr) => tr.cells[0].textContent === p && tr.cells[1].textContent === n).click();
    }, [pillText, name]);
    await page.waitForFunction((r) => window.opened.includes(r), ref);
    const shown = await page.evaluate(([view]) => {
      const panels = [...document.querySelectorAll(`#${view} [id$="-container"]`)].filter((p) => !p.hidden && !p.closest('[hidden]'));
      const text = (id) => document.getElementById(id)?.textContent ?? null;
      return {
        panels: panels.map((p) => p.id),
        title: text(view === 'vehicle-view' ? 'vehicle-view-title' : 'wb-form-title'),
        subtitle: text('wb-form-subtitle'),
      };
    }, [`${tool}-view`]);
    assert.ok(shown.panels.includes(expected.panel), `${label}: ${JSON.stringify(shown.panels)}`);
    if (expected.title) assert.equal(shown.title, expected.title, label);
    if (expected.subtitle) assert.equal(shown.subtitle, expected.subtitle, label);
    if (tool === 'weighment' && !expected.title) assert.equal(shown.panels.includes('weighbridge-form-container'), false, label);
    // The screen read its list again for the opening, after the read of its own opening.
    const now = calls.filter(([command]) => command === (tool === 'vehicle' ? 'vehicle_entries' : 'weighments')).length;
    assert.ok(now >= reads + 2, `${label}: ${now - reads} reads`);
    if (expected.panel === 'vehicle-view-container') {
      // Escape closes the record, and the focus, whose opener was on Home, stays on the screen.
      await page.keyboard.press('Escape');
      await page.waitForSelector('#vehicle-view-container', { state: 'hidden' });
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      assert.equal(await page.evaluate(() => !!document.activeElement.closest('#vehicle-view')), true, label);
    }
    await page.evaluate(() => document.querySelector('.rd-close:not([hidden])')?.click());
  }
  assert.deepEqual(errors, []);
  await page.close();
});

// A page of Home whose rows open records, signed in as the person whose Refinery actions are
// listed, with each screen's opener watched so the test knows when it has finished.
async function homeWithOpeners() {
  const opened = await openHome({ commands: { weighbridge_setup: () => WEIGHBRIDGE_SETUP, ...SIGNED_IN_ADMIN,
    operator_current: () => ({ ...SIGNED_IN_ADMIN.operator_current(), operator_id: 'op-1' }) } });
  await watchOpeners(opened.page);
  return opened;
}

async function showHome(page, tool, firstCount) {
  await page.evaluate(async () => (await import('/core/shell.js')).showView('home'));
  await page.waitForFunction(() => !document.getElementById('home-view').hidden);
  await pick(page, tool, firstCount);
  // Material Preparation and the Refinery share their first count's label: the list's key tells
  // whose rows are drawn.
  await page.waitForSelector(`#home-recent table[data-columns-key="console-home-${tool}"] tbody tr`);
}

// The person presses a row (a locator). Two presses answer how far apart they reached the page.
const PRESSES = {
  'Enter': async (page, row) => { await row.focus(); await page.keyboard.press('Enter'); },
  'Space': async (page, row) => { await row.focus(); await page.keyboard.press(' '); },
  'Enter twice, 50 ms apart': async (page, row) => { await row.focus(); return enterTwice(page, 50); },
  'Enter twice, 300 ms apart': async (page, row) => { await row.focus(); return enterTwice(page, 300); },
  'a double click': (page, row) => row.locator('td:nth-child(3)').dblclick(),
};
const OPENING_ROWS = [
  // tool, first count, the row's pill and name, its reference, the record's panel, the "⋯" of the
  // record's row on its screen
  ['vehicle', 'In the plant now', ['Out', 'KA01 AB 1234'], 've-1', 'vehicle-view-container', '#vehicle-body tr[data-ref="ve-1"] .ra-trigger'],
  ['weighment', 'Gross weighed today', ['Tare', 'KA01'], 'w-1', 'weighbridge-form-container', '#wb-body tr[data-vehicle="KA01"] .ra-trigger'],
];

// Presses each row of OPENING_ROWS in each of `presses` ways; answers, per row and way, what is open
// once the presses' calls are answered (`opened`: how many times the screen's opener ran), and
// whether the focus is on the "⋯" of the record's row after Escape closed the record.
async function pressRows(page, presses) {
  // The calls a press makes have all been answered once two more round trips to the console have.
  const quiet = () => page.evaluate(async () => {
    const { invoke } = await import('/core/bridge.js');
    for (let i = 0; i < 2; i += 1) {
      await invoke('app_info');
      await new Promise((r) => requestAnimationFrame(r));
    }
  });
  const seen = {};
  for (const [tool, firstCount, [pill, name], ref, panelId, recordRow] of OPENING_ROWS) {
    for (const how of presses) {
      for (let tries = 1; ; tries += 1) {
        await showHome(page, tool, firstCount);
        // The panel drawn by the last of its reads (showing Home and the pick each read it), so the
        // row pressed is the one that stays; it is found by what it shows.
        await quiet();
        await page.evaluate(() => { window.opened = []; });
        const row = page.locator('#home-recent tbody tr')
          .filter({ has: page.locator('td:nth-child(1)', { hasText: pill }) })
          .filter({ has: page.locator('td:nth-child(2)', { hasText: name }) });
        const span = await PRESSES[how](page, row);
        await page.waitForFunction((r) => window.opened.includes(r), ref);
        await quiet();
        if (typeof span !== 'number' || span < ONE_GESTURE_MS) break;
        if (tries === 8) throw new Error(`${tool}, ${how}: the two presses were never within ${ONE_GESTURE_MS} ms of each other`);
        // Pressed again: what the second press opened goes, then the record.
        while (await page.evaluate(() => document.querySelectorAll('.ra-menu--open, .select-dropdown.is-open').length
          + [...document.querySelectorAll('#cui-layer [role="dialog"]')].filter((m) => m.getClientRects().length).length)) {
          await page.keyboard.press('Escape');
        }
        await page.evaluate(() => document.querySelector('.rd-drawer .rd-close')?.click());
      }
      const shown = await page.evaluate((id) => ({
        opened: window.opened.length,
        shown: !document.getElementById(id).hidden,
        drawers: document.querySelectorAll('.rd-drawer').length,
        menus: document.querySelectorAll('.ra-menu--open, .select-dropdown.is-open').length,
        dialogs: [...document.querySelectorAll('#cui-layer [role="dialog"]')].filter((m) => m.getClientRects().length).length,
      }), panelId);
      // Escape closes what is on top: the record, unless a second press opened something over it.
      if (shown.menus === 0 && shown.dialogs === 0) {
        await page.keyboard.press('Escape');
        await page.waitForFunction((id) => document.getElementById(id).hidden, panelId);
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      }
      const focus = await page.evaluate((row) => document.activeElement === document.querySelector(row), recordRow);
      seen[`${tool}: ${how}`] = { ...shown, focus };
      await page.evaluate(() => document.querySelector('.rd-drawer .rd-close')?.click());
    }
  }
  return seen;
}

test('a row of Today is reached and opened by the keyboard as by a click: once for a double press, and the focus back on the record\'s row menu', async () => {
  const { page, errors } = await homeWithOpeners();
  // Every list: Tab from the header's last control reaches the first row, which shows the focus ring
  // and its first column (the chooser's focus had scrolled the list sideways).
  const reached = {};
  for (const [tool, firstCount] of [['vehicle', 'In the plant now'], ['weighment', 'Gross weighed today'],
    ['prep', 'Lots made today'], ['refinery', 'Lots made today']]) {
    await showHome(page, tool, firstCount);
    await page.focus('#home-recent thead .tc-toggle');
    await page.keyboard.press('Tab');
    reached[tool] = await page.evaluate(() => {
      const at = document.activeElement;
      return [at === document.querySelector('#home-recent tbody tr'), getComputedStyle(at).boxShadow, at.closest('.tc-scroll').scrollLeft];
    });
    if (tool === 'vehicle') await page.screenshot({ path: join(out, 'home-row-focused.png'), animations: 'disabled' });
  }
  assert.deepEqual(reached, Object.fromEntries(['vehicle', 'weighment', 'prep', 'refinery']
    .map((tool) => [tool, [true, 'rgba(0, 92, 253, 0.16) 0px 0px 0px 3px inset', 0]])));
  const seen = await pressRows(page, ['Enter', 'Space', 'Enter twice, 50 ms apart', 'a double click']);
  assert.deepEqual(seen, Object.fromEntries(Object.keys(seen).map((label) => [label,
    { opened: 1, shown: true, drawers: 1, menus: 0, dialogs: 0, focus: true }])));
  assert.deepEqual(errors, []);
  await page.close();
});

// The record's drawer gives its first control the focus as it opens; a second Enter that comes
// after that (300 ms) must press nothing there: a focus a key moved takes no more of that key
// within the double-click time (without that, "More actions" opened its menu over the record).
test('a second Enter 300 ms after the first opened a row of Today presses nothing in the record', async () => {
  const { page, errors } = await homeWithOpeners();
  const seen = await pressRows(page, ['Enter twice, 300 ms apart']);
  assert.deepEqual(Object.values(seen), OPENING_ROWS.map(() => ({ opened: 1, shown: true, drawers: 1, menus: 0, dialogs: 0, focus: true })));
  assert.deepEqual(errors, []);
  await page.close();
});

test('records saved in the same second keep the order their list came in, newest first', async () => {
  // Each list arrives newest first: SECOND 2 was saved after FIRST 1, in the same second.
  const second = today(1);
  const { page, errors } = await openHome({
    commands: {
      vehicle_entries: () => [
        { client_ref: 've-b', recorded_at: second, fields: { vehicle_direction: 'in', vehicle_number: 'SECOND 2' }, movements: [] },
        { client_ref: 've-a', recorded_at: second, fields: { vehicle_direction: 'in', vehicle_number: 'FIRST 1' }, movements: [] },
      ],
      unit_wall_actions: () => [
        { kind: 'unit', lot: 'LOT-B', created_at: second },
        { kind: 'lot', lot: 'LOT-A', created_at: second },
      ],
    },
  });
  await pick(page, 'vehicle', 'In the plant now');
  assert.deepEqual((await panel(page)).rows.map((r) => r[1]), ['SECOND 2', 'FIRST 1']);
  await pick(page, 'prep', 'Lots made today');
  assert.deepEqual((await panel(page)).rows.map((r) => r[1]), ['LOT-B', 'LOT-A']);
  assert.deepEqual(errors, []);
  await page.close();
});

test('Material Preparation and the Refinery: lots not uploaded read "New lot"; outputs are counted and netted', async () => {
  const { page } = await openHome();
  await pick(page, 'prep', 'Lots made today');
  let shown = await panel(page);
  assert.deepEqual(shown.stats.slice(0, 3), [
    ['Lots made today', 1, 'info', true], ['Units weighed today', 1, 'in', true], ['Runs saved today', 0, 'out', true],
  ]);
  assert.deepEqual(shown.rows.map((r) => r.slice(0, 3)), [
    ['Unit', 'LOT-12', 'Add Unit'], ['Lot', 'New lot', 'New Lot'], ['Unit', 'LOT-12', 'Add Unit'],
    ['Odd New Kind', 'LOT-13', 'Odd New Kind'],
  ]);
  assert.equal(shown.rows[3][3], '-');

  await pick(page, 'refinery', 'Lots made today');
  await page.waitForFunction(() => document.getElementById('home-recent-title').textContent === 'Recent Activity'
    && document.querySelector('[data-home-for="refinery"]').hidden === false);
  shown = await panel(page);
  // Only the signed-in person's actions: the lot made by someone else is neither counted nor listed.
  assert.deepEqual(shown.stats.slice(0, 3), [
    ['Lots made today', 0, 'info', true], ['Batches started today', 1, 'in', true], ['Outputs weighed today', 2, 'out', true],
  ]);
  assert.deepEqual(shown.rows.map((r) => r.slice(0, 3)), [
    ['Outputs', 'R-1', 'Copper · 10.246 kg · Vault, Slag · 4 t · Unable to process'],
    ['Batch', 'R-1', 'Batch started'],
    ['Sample', 'R-1', 'Sample to lab · 5'],
    ['Sample', 'R-1', 'Sample to lab · 0 kg'],
  ]);
  await page.close();
});

test('failed reads draw an empty panel: "Waiting for Dravenley" is 0 and done, the list says why it is empty', async () => {
  const { page } = await openHome({
    commands: {
      vehicle_entries: () => { throw 'The records could not be read.'; },
      vehicle_sync_status: () => { throw 'No status.'; },
    },
  });
  await pick(page, 'vehicle', 'In the plant now');
  const shown = await panel(page);
  assert.deepEqual(shown.stats, [
    ['In the plant now', 0, 'in', true], ['Came in today', 0, 'info', true], ['Went out today', 0, 'out', true],
    ['Waiting for Dravenley', 0, 'done', false],
  ]);
  assert.equal(shown.empty, 'No vehicle has come through this console yet.');
  await page.close();
});

test('the tools: a failed read shows all four tiles; one tool opens straight into it, once', async () => {
  const failing = await openHome({ commands: { console_tools: () => { throw 'Not read.'; } } });
  await failing.page.waitForFunction(() => document.querySelector('#home-stats .home-stat'));
  assert.deepEqual(await failing.page.evaluate(() =>
    [...document.querySelectorAll('.app-tile')].filter((t) => !t.hidden).map((t) => t.dataset.tool)),
  ['vehicle', 'weighment', 'prep', 'refinery']);
  await failing.page.close();

  const { page } = await openHome({ commands: { console_tools: () => ['weighment'], ...SIGNED_IN_ADMIN } });
  await page.waitForFunction(() => !document.getElementById('weighment-view').hidden);
  assert.deepEqual(await page.evaluate(() =>
    [...document.querySelectorAll('.app-tile')].filter((t) => !t.hidden).map((t) => t.dataset.tool)), ['weighment']);
  // Settings loads the tools again; that does not open the Weighbridge again.
  await page.click('#settings-btn');
  await page.waitForFunction(() => !document.getElementById('settings-view').hidden
    && document.getElementById('summary-tools').textContent === '1 of 4');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.getElementById('weighment-view').hidden);
  await page.click('#settings-btn');
  await page.click('#settings-back');
  await page.waitForFunction(() => !document.getElementById('weighment-view').hidden);
  await page.close();
});

test('Settings and Escape pressed at once, before a view has opened: the last press wins', async () => {
  const { page, errors } = await openHome({ commands: { console_tools: () => ['weighment'], ...SIGNED_IN_ADMIN } });
  await page.waitForFunction(() => !document.getElementById('weighment-view').hidden);
  // The guards of the views wait until the test lets them through, so every press lands while
  // the view asked for before it is still on its way.
  await page.evaluate(async () => {
    const { setViewGuards } = await import('/core/shell.js');
    const held = [];
    const hold = () => new Promise((resolve) => held.push(resolve));
    window.letThrough = async () => {
      for (const resolve of held.splice(0)) resolve(true);
      await new Promise((resolve) => setTimeout(resolve, 0));
    };
    setViewGuards({ requireOperator: hold, requireConsoleAdmin: hold });
  });
  const shown = () => page.evaluate(() => ({
    view: [...document.querySelectorAll('.views > section')].filter((view) => !view.hidden).map((view) => view.id).join(),
    active: document.getElementById('settings-btn').classList.contains('is-active'),
  }));
  const press = async (keys) => {
    for (const key of keys) {
      if (key === 'Settings') await page.click('#settings-btn');
      else await page.keyboard.press(key);
    }
    await page.evaluate(() => window.letThrough());
  };
  const cases = [
    { from: 'weighment-view', keys: ['Settings', 'Escape'], view: 'weighment-view' },
    { from: 'weighment-view', keys: ['Settings', 'Escape', 'Settings'], view: 'settings-view' },
    { from: 'settings-view', keys: ['Escape', 'Settings'], view: 'settings-view' },
    { from: 'settings-view', keys: ['Escape', 'Settings', 'Escape'], view: 'weighment-view' },
    { from: 'settings-view', keys: ['Settings', 'Settings'], view: 'settings-view' },
  ];
  for (const { from, keys, view } of cases) {
    const name = `${keys.join(', ')} from ${from}`;
    if (from === 'settings-view') await press(['Settings']);
    assert.deepEqual(await shown(), { view: from, active: from === 'settings-view' }, `${name}: the start`);
    await press(keys);
    assert.deepEqual(await shown(), { view, active: view === 'settings-view' }, name);
    if (view === 'settings-view') {
      // Settings goes back to the view it was opened from.
      await page.click('#settings-back');
      await page.evaluate(() => window.letThrough());
      assert.deepEqual(await shown(), { view: 'weighment-view', active: false }, `${name}: Back`);
    }
  }
  assert.deepEqual(errors, []);
  await page.close();
});

test('600 saved moves list the newest 500; a sync keeps the page shown, and waits for an open rows-per-page list', async () => {
  const many = Array.from({ length: 600 }, (_, i) => ({
    client_ref: `ve-${i}`, recorded_at: new Date(now.getTime() - i * 1000).toISOString(),
    fields: { vehicle_direction: 'in', vehicle_number: `V-${i}` }, movements: [],
  }));
  let entries = many;
  const { page, errors, events } = await openHome({ commands: { vehicle_entries: () => entries }, events: true });
  await pick(page, 'vehicle', 'In the plant now');
  await page.waitForFunction(() => document.querySelectorAll('#home-recent tbody tr').length > 0);
  assert.deepEqual(await page.evaluate(() => {
    const rows = document.querySelectorAll('#home-recent tbody tr');
    return [rows.length, rows[0].cells[1].textContent, rows[rows.length - 1].cells[1].textContent];
  }), [500, 'V-0', 'V-499']);

  const pager = () => page.evaluate(() => {
    const box = document.querySelector('#home-recent + .tc-pager');
    return [box.querySelector('.select-label').textContent, box.querySelector('.tc-range').textContent,
      JSON.parse(localStorage.getItem('dravenley.table-columns.v1') || '{}')['console-home-vehicle']?.pageSize ?? null];
  });
  // A sync draws the list again: the table is a new one, and the page shown stays.
  const synced = async () => {
    await page.evaluate(() => { window.__oldTable = document.querySelector('#home-recent table'); });
    events.send('vehicle-sync', {});
  };
  const redrawn = () => page.waitForFunction(() => document.querySelector('#home-recent table') !== window.__oldTable);
  // Sixty moves from here on: two pages at 50 a page.
  entries = many.slice(0, 60);
  await synced();
  await redrawn();
  await page.focus('#home-recent + .tc-pager .tc-next');
  await page.keyboard.press('Enter');
  assert.deepEqual(await pager(), ['50', '51-60', null]);
  // Next page is disabled on the last page and keeps the focus, marked unusable: never the page,
  // never Previous beside it (an Enter meant for Next would page back).
  const onNext = () => page.evaluate(() => {
    const at = document.activeElement;
    return [at.matches('#home-recent + .tc-pager .tc-next'), at.disabled, at.getAttribute('aria-disabled')];
  });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  assert.deepEqual(await onNext(), [true, true, 'true']);
  await synced();
  await redrawn();
  assert.deepEqual(await pager(), ['50', '51-60', null]);
  // The pager drawn with the list again: its Next, still disabled, has the focus.
  assert.deepEqual(await onNext(), [true, true, 'true']);
  await page.screenshot({ path: join(out, 'home-page-kept.png'), animations: 'disabled' });
  // With fewer rows than the page begins at, the page is the last one there is.
  entries = many.slice(0, 40);
  await synced();
  await redrawn();
  assert.deepEqual(await pager(), ['50', '1-40', null]);
  // A count drawn anew with another number keeps the focus.
  await page.focus('#home-stats button.home-stat');
  const focusedStat = () => page.evaluate(() => {
    const at = document.activeElement;
    return at.matches('.home-stat') ? [at.querySelector('.home-stat-label').textContent, at.querySelector('.home-stat-number').textContent] : null;
  });
  assert.deepEqual(await focusedStat(), ['In the plant now', '40']);
  entries = many.slice(0, 60);
  await synced();
  await redrawn();
  await page.waitForFunction(() => document.querySelector('#home-stats .home-stat-number').textContent === '60');
  assert.deepEqual(await focusedStat(), ['In the plant now', '60']);

  // A sync while the rows-per-page list is open waits for the pick; the pick applies to the list shown.
  await page.click('#home-recent + .tc-pager .select-trigger');
  await page.waitForSelector('.select-dropdown.is-open');
  await synced();
  await page.waitForFunction(() => document.getElementById('home-recent').hasAttribute('data-redraw-held')
    || document.querySelector('#home-recent table') !== window.__oldTable);
  assert.equal(await page.evaluate(() => document.getElementById('home-recent').hasAttribute('data-redraw-held')), true);
  await page.click('.select-dropdown.is-open .select-option:text-is("25")');
  await redrawn();
  assert.deepEqual(await pager(), ['25', '1-25', 25]);
  assert.equal(await page.evaluate(() => document.querySelectorAll('#home-recent tbody tr:not(.tc-page-off)').length), 25);
  assert.deepEqual(errors, []);
  await page.close();
});

test('screenshots of Home with its Today panel, light and dark', async () => {
  for (const theme of ['light', 'dark']) {
    const { page, errors } = await openHome({ theme });
    await pick(page, 'weighment', 'Gross weighed today');
    await page.waitForFunction(() => document.querySelectorAll('#home-recent tbody tr').length === 4);
    await page.screenshot({ path: join(out, `home-${theme}.png`), animations: 'disabled' });
    assert.deepEqual(errors, []);
    await page.close();
  }
});

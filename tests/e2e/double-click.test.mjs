// A person's double click is one press: two clicks at one spot 0, 80, 150 and 300 ms apart (the
// second counted as the browser counts a double click, and counted apart as two clicks), and Enter
// twice within the double-click time, on a row that opens a record (Vehicle Entry, the
// Weighbridge) and on a toggle of the lot canvas (History, the map) leave what one press leaves:
// the record open and its way back to the row, the panel or the map shown, one request for a
// version. Every row that opens by a click is reached by Tab and opened by Enter or Space. The
// console is linked to the test server's demo organization; the canvas is the board editor bundled
// from the canvas sources, mounted on the console's page.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { bundleCanvasFixture, focusOn } from './canvas-fixture.mjs';
import {
  call, enterTwice, ONE_GESTURE_MS, openPage, out, settled, startBrowser, startConsole, startTestServer,
} from './harness.mjs';

const PIN = '135790';
const GROSS_VEHICLE = 'KA01AB1234'; // the demo organization's vehicle waiting for its gross
const started = { server: null, console: null, browser: null };
const canvas = { script: '', style: '' };
let entryRef = '';

before(async () => {
  ({ script: canvas.script, style: canvas.style } = await bundleCanvasFixture('canvas-editor.jsx'));
  started.server = await startTestServer();
  started.console = await startConsole();
  started.browser = await startBrowser();
  await call(started.console, 'set_server', { server: started.server.url });
  await call(started.console, 'connect_station', { authCode: 'DEMO-GATE-CONSOLE' });
  await call(started.console, 'operator_refresh');
  await call(started.console, 'operator_sign_in', { pin: PIN });
  const photos = ['front', 'back', 'side', 'bed_level', 'chassis'].map((slot) => ({
    slot, data_url: `data:image/jpeg;base64,${Buffer.from(`\xff\xd8\xff${slot}`, 'latin1').toString('base64')}`,
  }));
  for (const number of ['KA 03 DC 101', 'KA 03 DC 102']) {
    entryRef = await call(started.console, 'save_vehicle_entry', {
      fields: { vehicle_number: number, transport_name: 'Coastline Logistics', vehicle_direction: 'in', load_status: 'empty' }, photos,
    });
  }
});
after(async () => {
  await started.browser?.close();
  await started.console?.stop();
  await started.server?.stop();
});

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// ---- the gestures ----

// Two clicks of the mouse at the middle of `selector`, `gap` ms apart on the person's clock; the
// second counted `count` (2: as the browser counts a person's double click; 1: two clicks counted
// apart). Answers how far apart the page got the two presses.
async function clickTwice(page, selector, gap, count) {
  const box = await page.locator(selector).boundingBox();
  const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
  await page.evaluate(() => {
    window.e2ePointer = [];
    if (window.e2ePointerNoted) return;
    window.e2ePointerNoted = true;
    window.addEventListener('pointerdown', (event) => { if (event.isTrusted) window.e2ePointer.push(performance.now()); }, true);
  });
  await page.mouse.move(x, y);
  const made = Date.now();
  await page.mouse.down({ clickCount: 1 });
  await page.mouse.up({ clickCount: 1 });
  const left = gap - (Date.now() - made);
  if (left > 0) await sleep(left);
  await page.mouse.down({ clickCount: count });
  await page.mouse.up({ clickCount: count });
  const times = await page.evaluate(() => window.e2ePointer);
  return times.length >= 2 ? times[1] - times[0] : Infinity;
}

const GAPS = [0, 80, 150, 300];
const WAYS = GAPS.flatMap((gap) => [
  { name: `a double click, ${gap} ms between its clicks`, by: 'mouse', run: (page, place) => clickTwice(page, place.click, gap, 2) },
  { name: `two clicks ${gap} ms apart, counted apart`, by: 'mouse', run: (page, place) => clickTwice(page, place.click, gap, 1) },
  {
    name: `Enter twice, ${gap} ms apart`,
    by: 'key',
    async run(page, place) {
      await focusOn(page, place.focus);
      return enterTwice(page, gap);
    },
  },
]);

// The page at rest: nothing on its way, and the focus a press moved taking keys again.
async function atRest(page) {
  await settled(page);
  await page.waitForFunction(() => !document.documentElement.hasAttribute('data-focus-guard'));
}

// Where the focus is, in words: the row it sits in (by its key) and the control.
const focusIs = (page) => page.evaluate(() => {
  const at = document.activeElement;
  if (!at || at === document.body || at === document.documentElement) return 'BODY';
  const row = at.closest('tr[data-ref], tr[data-vehicle], li[data-seq]');
  const key = row ? `[${row.dataset.ref || row.dataset.vehicle || row.dataset.seq}] ` : '';
  if (at === row) return `${key}the row`;
  if (at.closest('.rd-drawer')) return `in the record ${at.closest('.rd-drawer').id}`;
  return `${key}${at.getAttribute('aria-label') || at.title || at.textContent.trim() || at.tagName}`;
});

async function showView(page, name) {
  await page.evaluate(async (view) => (await import('/core/shell.js')).showView(view), name);
  await page.waitForFunction((view) => !document.getElementById(`${view}-view`).hidden, name);
}

// ---- rows that open a record ----

const ROWS = [
  {
    name: 'a Vehicle Entry row',
    get row() { return `#vehicle-body tr[data-ref="${entryRef}"]`; },
    get click() { return `${this.row} td:nth-child(2)`; },
    get focus() { return this.row; },
    record: 'vehicle-view-container',
    get back() { return `[${entryRef}] Actions`; },
    async reach(page) {
      await showView(page, 'vehicle');
      await page.waitForSelector(this.row);
    },
  },
  {
    name: 'a Weighbridge row waiting for its gross',
    row: `#wb-body tr[data-vehicle="${GROSS_VEHICLE}"]`,
    get click() { return `${this.row} td:nth-child(3)`; },
    get focus() { return this.row; },
    record: 'weighbridge-form-container',
    back: `[${GROSS_VEHICLE}] the row`,
    async reach(page) {
      await showView(page, 'weighment');
      await page.waitForSelector(this.row);
    },
  },
];

// What a row's record shows: the drawers open, and the record's own container among them.
const recordShown = (page) => page.evaluate(() => [...document.querySelectorAll('.rd-drawer')]
  .filter((drawer) => drawer.getClientRects().length > 0).map((drawer) => drawer.id));

test('a row double clicked, or pressed with Enter twice, opens its record once, and the focus goes back to its row', async () => {
  const { page, errors } = await openPage(started.browser.context, started.console.url);
  await page.setViewportSize({ width: 1400, height: 900 });
  const seen = [];
  const want = [];
  for (const place of ROWS) {
    for (const way of WAYS) {
      let shown;
      let inside;
      for (let tries = 1; ; tries += 1) {
        await place.reach(page);
        await atRest(page);
        const gap = await way.run(page, place);
        await atRest(page);
        shown = await recordShown(page);
        inside = await focusIs(page);
        if (shown.length) {
          await page.keyboard.press('Escape');
          await page.waitForFunction(() => !document.querySelector('.rd-drawer'));
          await atRest(page);
        }
        if (gap < ONE_GESTURE_MS) break;
        if (tries === 8) throw new Error(`${place.name}, ${way.name}: the presses never reached the page within ${ONE_GESTURE_MS} ms`);
      }
      const back = await focusIs(page);
      seen.push({ place: place.name, way: way.name, shown, inside, back });
      want.push({ place: place.name, way: way.name, shown: [place.record], inside: `in the record ${place.record}`, back: place.back });
    }
  }
  assert.deepEqual(seen, want);
  assert.deepEqual(errors, []);
  await page.close();
});

test('a Weighbridge row waiting for its gross is reached by Tab and opened by Enter or Space', async () => {
  const { page, errors } = await openPage(started.browser.context, started.console.url);
  await page.setViewportSize({ width: 1400, height: 900 });
  const row = ROWS[1];
  for (const key of ['Enter', ' ']) {
    await row.reach(page);
    await atRest(page);
    await page.focus('#weighbridge-list-container .list-search');
    let reached = false;
    for (let presses = 0; presses < 40 && !reached; presses += 1) {
      await page.keyboard.press('Tab');
      reached = await page.evaluate((selector) => document.activeElement === document.querySelector(selector), row.row);
    }
    assert.equal(reached, true, 'Tab never reached the row');
    if (key === 'Enter') await page.screenshot({ path: join(out, 'double-click-weighbridge-row-focused.png'), animations: 'disabled' });
    await page.keyboard.press(key);
    await page.waitForSelector('#weighbridge-form-container.rd-drawer #wb-form-title');
    assert.equal(await page.textContent('#wb-form-title'), 'Weigh Gross');
    assert.equal(await page.textContent('#wb-form-subtitle'), GROSS_VEHICLE);
    await atRest(page);
    if (key === 'Enter') await page.screenshot({ path: join(out, 'double-click-weighbridge-row-opened.png'), animations: 'disabled' });
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('.rd-drawer'));
    await atRest(page);
    assert.equal(await focusIs(page), `[${GROSS_VEHICLE}] the row`);
  }
  assert.deepEqual(errors, []);
  await page.close();
});

// ---- the canvas's toggles and its version rows ----

const card = (id, x, y) => ({ id, type: 'card', position: { x, y }, data: { label: id } });
const ev = (seq, kind, payload) => ({ seq, kind, created_at: 1700000000, created_by: 'u-1', payload });

// Two cards and two versions: the current one and an older one, whose board the service holds
// back until the test lets it go (`window.releaseVersion()`).
function board() {
  const now = Math.floor(Date.now() / 1000);
  return {
    flow: { flow_id: 'F-1', name: 'Smelting line', kind: 'board', status: 'active', version: 4, can_close: true },
    nodes: [card('A', 0, 0), card('B', 400, 0)],
    edges: [],
    sets: [],
    calls: [],
    versions: {
      users: { 'u-1': 'Ana Ruiz' }, names: { A: 'A' }, links: {},
      versions: [
        { seq: 9, first_seq: 6, at: now - 30, created_by: 'u-1', via: 'Console', current: true, count: 1, summary: [ev(6, 'node.move', { node: 'B' })] },
        { seq: 5, first_seq: 1, at: now - 3600, created_by: 'u-1', count: 1, summary: [ev(1, 'node.add', { node: 'A', label: 'A' })] },
      ],
    },
    at: { flow: { flow_id: 'F-1', version: 1 }, changes: { nodes: { added: ['A'], changed: [] }, edges: { added: [], changed: [] } }, nodes: [card('A', 0, 0)], edges: [] },
  };
}

async function mountBoard(page) {
  await page.evaluate((state) => {
    window.state = state;
    window.canvasEditor.mount(state, { users: { 'u-1': 'Ana Ruiz' } });
    // A version's board is held until the test lets it go: both presses come while it is asked for.
    const transport = window.FLOW_TRANSPORT;
    let release;
    window.versionHeld = new Promise((resolve) => { release = resolve; });
    window.releaseVersion = () => release();
    window.versionsAsked = 0;
    window.FLOW_TRANSPORT = async (method, path, body) => {
      if (path.includes('/at/')) {
        window.versionsAsked += 1;
        await window.versionHeld;
      }
      return transport(method, path, body);
    };
  }, board());
  await page.waitForFunction(() => document.querySelectorAll('#editor-root .react-flow__node').length === 2 && window.editor);
  await atRest(page);
}

const calls = (page, pattern) => page.evaluate((p) => window.state.calls.filter((c) => new RegExp(p).test(c.path)).length, pattern);
const HISTORY = '#editor-root button[title="Version History"]';
const MAP = '#editor-root .rf-toolbar-tools .rf-icon-button';
const OLDER = '.rf-versions-panel .rf-version[data-seq="5"]';

const TOGGLES = [
  {
    name: 'History',
    click: HISTORY,
    focus: HISTORY,
    reach: mountBoard,
    read: async (page) => ({
      pressed: await page.getAttribute(HISTORY, 'aria-pressed'),
      panels: await page.locator('.rf-versions-panel').count(),
      lists: await calls(page, '/versions$'),
      focus: await focusIs(page),
    }),
    want: { pressed: 'true', panels: 1, lists: 1, focus: 'Version History' },
  },
  {
    name: 'the map toggle',
    click: MAP,
    focus: MAP,
    reach: mountBoard,
    read: async (page) => ({
      pressed: await page.getAttribute(MAP, 'aria-pressed'),
      maps: await page.locator('#editor-root .react-flow__minimap').count(),
      focus: await focusIs(page),
    }),
    want: { pressed: 'true', maps: 1, focus: 'Hide the map' },
  },
  {
    name: 'a version row',
    click: `${OLDER} .rf-version-time`,
    focus: OLDER,
    async reach(page) {
      await mountBoard(page);
      await page.click(HISTORY);
      await page.waitForSelector(OLDER);
      await atRest(page);
    },
    async read(page) {
      const asked = await page.evaluate(() => window.versionsAsked);
      await page.evaluate(() => window.releaseVersion());
      await page.waitForSelector('.rf-version-bar');
      await atRest(page);
      return {
        asked,
        bars: await page.locator('.rf-version-bar').count(),
        selected: await page.getAttribute(OLDER, 'aria-pressed'),
        focus: await focusIs(page),
      };
    },
    want: { asked: 1, bars: 1, selected: 'true', focus: '[5] the row' },
  },
];

test("a list's sorting header double clicked, or pressed with Enter twice, turns its sort one step", async () => {
  const { page, errors } = await openPage(started.browser.context, started.console.url);
  await page.setViewportSize({ width: 1400, height: 900 });
  const header = '#vehicle-list-container th.tc-sortable[data-tc-col="0"]';
  const place = { click: header, focus: header };
  const NEXT = { none: 'ascending', ascending: 'descending', descending: 'none' };
  const seen = [];
  const want = [];
  await ROWS[0].reach(page);
  for (const way of WAYS) {
    let before;
    let after;
    for (let tries = 1; ; tries += 1) {
      await atRest(page);
      await page.waitForFunction(() => !document.documentElement.hasAttribute('data-click-time'));
      before = await page.getAttribute(header, 'aria-sort');
      const gap = await way.run(page, place);
      await atRest(page);
      after = await page.getAttribute(header, 'aria-sort');
      if (gap < ONE_GESTURE_MS) break;
      if (tries === 8) throw new Error(`${way.name}: the presses never reached the page within ${ONE_GESTURE_MS} ms`);
    }
    seen.push({ way: way.name, after });
    want.push({ way: way.name, after: NEXT[before] });
  }
  assert.deepEqual(seen, want);
  assert.deepEqual(errors, []);
  await page.close();
});

// A console page with the canvas application on it, ready to mount a board.
async function openCanvasPage() {
  const opened = await openPage(started.browser.context, started.console.url);
  await opened.page.setViewportSize({ width: 1400, height: 900 });
  await opened.page.addStyleTag({ url: '/vendor/flow-canvas/flow-canvas.css' });
  await opened.page.addStyleTag({ content: canvas.style });
  await opened.page.addScriptTag({ content: canvas.script });
  return opened;
}

test("the canvas's History, its map toggle and a version row, double clicked or pressed with Enter twice, act once", async () => {
  const { page, errors } = await openCanvasPage();
  const seen = [];
  const want = [];
  for (const place of TOGGLES) {
    for (const way of WAYS) {
      let state;
      for (let tries = 1; ; tries += 1) {
        await place.reach(page);
        const gap = await way.run(page, place);
        await atRest(page);
        state = await place.read(page);
        if (gap < ONE_GESTURE_MS) break;
        if (tries === 8) throw new Error(`${place.name}, ${way.name}: the presses never reached the page within ${ONE_GESTURE_MS} ms`);
      }
      seen.push({ place: place.name, way: way.name, ...state });
      want.push({ place: place.name, way: way.name, ...place.want });
    }
    await page.screenshot({ path: join(out, `double-click-${place.name.replace(/\W+/g, '-')}.png`), animations: 'disabled' });
  }
  assert.deepEqual(seen, want);
  assert.deepEqual(errors, []);
  await page.close();
});

test("History closed by its panel's own button opens again on the next press, however soon it comes", async () => {
  const { page, errors } = await openCanvasPage();
  await mountBoard(page);
  // Three presses of three gestures, in quick succession: History, the panel's ×, History.
  await page.click(HISTORY);
  await page.click('.rf-versions-panel .rf-panel-close');
  await page.click(HISTORY);
  await atRest(page);
  assert.deepEqual({
    pressed: await page.getAttribute(HISTORY, 'aria-pressed'),
    panels: await page.locator('.rf-versions-panel').count(),
  }, { pressed: 'true', panels: 1 });
  assert.deepEqual(errors, []);
  await page.close();
});

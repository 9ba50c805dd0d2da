// The board editor and its version history in Chromium on the console's page: the change sets the
// editing gestures send (to an in-page canvas service that keeps them), the tidy layout, the
// history's words, and a version shown and restored. The editor is bundled by the test from the
// canvas sources (tests/e2e/fixtures/canvas-editor.jsx).
import assert from 'node:assert/strict';
import { before, test } from 'node:test';
import { bundleCanvasFixture, focusOn, HELD, heldState, TWO_PRESSES } from './canvas-fixture.mjs';
import { asOneGesture, consoleAndBrowser, ONE_GESTURE_MS, openPage, out, settled, shootThemes, toastShown } from './harness.mjs';

const started = consoleAndBrowser();
let editor = '';
let editorStyle = '';

before(async () => {
  ({ script: editor, style: editorStyle } = await bundleCanvasFixture('canvas-editor.jsx'));
});

const card = (id, x, y, label = id) => ({ id, type: 'card', position: { x, y }, data: { label } });
const arrow = (id, source, target, extra = {}) => ({
  id, source, target, sourceHandle: 'out', targetHandle: 'in', data: { quantity: null, unit: 'kg', ...extra },
});

// Three cards in a row, A to B to C.
function threeCards() {
  return {
    flow: { flow_id: 'F-1', name: 'Smelting line', kind: 'board', status: 'active', version: 4, can_close: true },
    nodes: [card('A', 0, 0), card('B', 400, 0), card('C', 800, 0)],
    edges: [arrow('e-ab', 'A', 'B', { quantity: 12 }), arrow('e-bc', 'B', 'C')],
    sets: [], calls: [],
  };
}

async function mountEditor(page, state, settings = {}) {
  await page.evaluate(([s, o]) => {
    window.state = s;
    window.canvasEditor.mount(s, o);
  }, [state, settings]);
  await page.waitForFunction((n) => document.querySelectorAll('#editor-root .react-flow__node').length === n && window.editor, state.nodes.length);
  // The board fits its view once every card is measured, and draws the arrows then too: a point
  // read on the board before it rests would be somewhere else by the time it is pressed.
  const ids = new Set(state.nodes.map((node) => node.id));
  const arrows = (state.edges || []).filter((edge) => ids.has(edge.source) && ids.has(edge.target)).length;
  await page.waitForFunction((n) => new Promise((resolve) => {
    const drawn = () => document.querySelectorAll('#editor-root .react-flow__edge .react-flow__edge-path').length === n;
    const viewport = () => document.querySelector('#editor-root .react-flow__viewport')?.style.transform;
    let last = viewport();
    let still = 0;
    const look = () => {
      const now = viewport();
      still = now === last && drawn() ? still + 1 : 0;
      last = now;
      if (still >= 3) resolve(true);
      else requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  }), arrows);
}

async function openEditor(state, settings = {}, { theme } = {}) {
  const { page, errors } = await openPage(started.browser.context, started.console.url);
  if (theme) await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme);
  await page.addStyleTag({ url: '/vendor/flow-canvas/flow-canvas.css' });
  await page.addStyleTag({ content: editorStyle });
  await page.addScriptTag({ content: editor });
  await mountEditor(page, state, settings);
  return { page, errors };
}

// Waits until the page takes presses again: a control a dialog or a menu has just put the focus on
// refuses the rest of the press that led there for a moment, and the root element says so.
const pressable = (page) => page.waitForFunction(() => !document.documentElement.hasAttribute('data-focus-guard'));

// Closes as cancelled what a try left open when the machine kept its two presses apart as two
// gestures: a dialog is drawn on the page's body, and would outlast the board mounted again.
async function putAside(page) {
  await settled(page);
  await page.evaluate(() => window.Dravenley.closeAllLayers());
  await page.waitForSelector('.rf-dialog, .ra-menu--open', { state: 'detached' });
  await settled(page);
}

const frame = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
const setsOf = (page) => page.evaluate(() => window.state.sets);
const nodeAt = (page, id) => page.locator(`#editor-root .react-flow__node[data-id="${id}"]`);

test('the change sets of the editing gestures', async () => {
  const cases = [
    ['deleting a card with two arrows', async (page) => {
      await nodeAt(page, 'B').click();
      await page.keyboard.press('Delete');
    }, [{ version: 4, ops: [{ kind: 'node.remove', id: 'B' }] }]],
    ['deleting an arrow alone', (page) => page.evaluate(() => {
      const edge = window.editor.board.edges.find((e) => e.id === 'e-bc');
      return window.editor.removeCards([], [edge]);
    }), [{ version: 4, ops: [{ kind: 'edge.remove', id: 'e-bc' }] }]],
    ['reconnecting to another handle of the same card', (page) => page.evaluate(() => {
      const old = window.editor.board.edges.find((e) => e.id === 'e-ab');
      return window.editor.onReconnect(old, { source: 'A', sourceHandle: 'out', target: 'B', targetHandle: 'top' });
    }), [{ version: 4, ops: [{ kind: 'edge.update', id: 'e-ab', sourceHandle: 'out', targetHandle: 'top' }] }]],
    ['choosing Top for an end already on top', (page) => page.evaluate(() => window.editor.moveEnd(
      { id: 'e-ab', source: 'A', target: 'B', sourceHandle: 'out', targetHandle: 'top' }, 'target', 'top')), []],
    ['choosing Bottom for the end on the left', (page) => page.evaluate(() => window.editor.moveEnd(
      window.editor.board.edges.find((e) => e.id === 'e-bc'), 'target', 'bottom')),
    [{ version: 4, ops: [{ kind: 'edge.update', id: 'e-bc', sourceHandle: 'out', targetHandle: 'bottom' }] }]],
    ['two sets sent at once', (page) => page.evaluate(() => {
      window.editor.rename('Line 2');
      return window.editor.send([{ kind: 'node.move', id: 'A', x: 5, y: 5 }]);
    }), [{ version: 4, ops: [{ kind: 'flow.rename', name: 'Line 2' }] }, { version: 5, ops: [{ kind: 'node.move', id: 'A', x: 5, y: 5 }] }]],
  ];
  const { page, errors } = await openEditor(threeCards());
  for (const [name, gesture, expected] of cases) {
    await mountEditor(page, threeCards());
    await gesture(page);
    // The sets the gesture sends have arrived; one that sends none is looked at once the page has settled.
    if (expected.length) await page.waitForFunction((n) => window.state.sets.length >= n, expected.length);
    else await settled(page);
    assert.deepEqual(await setsOf(page), expected, name);
  }
  assert.deepEqual(errors, []);
  await page.close();
});

test('reconnecting to another card replaces the arrow, keeping its quantity', async () => {
  const { page } = await openEditor(threeCards());
  await page.evaluate(() => window.editor.onReconnect(window.editor.board.edges.find((e) => e.id === 'e-ab'),
    { source: 'A', sourceHandle: 'out', target: 'C', targetHandle: 'in' }));
  await page.waitForFunction(() => window.state.sets.length === 1);
  const [set] = await setsOf(page);
  assert.deepEqual(set.ops[0], { kind: 'edge.remove', id: 'e-ab' });
  assert.match(set.ops[1].id, /^e-[0-9a-f-]{36}$/);
  assert.deepEqual({ ...set.ops[1], id: 'x' }, {
    kind: 'edge.add', id: 'x', source: 'A', sourceHandle: 'out', target: 'C', targetHandle: 'in', quantity: 12, unit: 'kg',
  });
  assert.equal(set.ops.length, 2);
  await page.close();
});

// Picks the three cards and drags the first 100 px to the right.
async function dragThree(page) {
  await nodeAt(page, 'A').click();
  await nodeAt(page, 'B').click({ modifiers: ['Shift'] });
  await nodeAt(page, 'C').click({ modifiers: ['Shift'] });
  const box = await nodeAt(page, 'A').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  for (let step = 1; step <= 10; step += 1) await page.mouse.move(box.x + box.width / 2 + step * 10, box.y + box.height / 2);
  await page.mouse.up();
}

test('a drag of three cards: one set of three moves, or none with a personal layout', async () => {
  const { page } = await openEditor(threeCards());
  await dragThree(page);
  await page.waitForFunction(() => window.state.sets.length === 1);
  const [set] = await setsOf(page);
  assert.deepEqual(set.ops.map((op) => [op.kind, op.id]), [['node.move', 'A'], ['node.move', 'B'], ['node.move', 'C']]);
  assert.ok(set.ops.every((op) => op.x > 0 && Math.round(op.x * 10) === op.x * 10), JSON.stringify(set.ops));

  await page.evaluate(() => localStorage.removeItem('flow-layout:F-1:me'));
  await mountEditor(page, threeCards(), { personalLayout: true });
  await dragThree(page);
  // The personal layout is kept on this PC, and nothing is sent.
  await page.waitForFunction(() => Object.keys(JSON.parse(localStorage.getItem('flow-layout:F-1:me') || '{}')).length === 3);
  await settled(page);
  assert.deepEqual(await setsOf(page), []);
  const kept = await page.evaluate(() => JSON.parse(localStorage.getItem('flow-layout:F-1:me')));
  assert.deepEqual(Object.keys(kept).sort(), ['A', 'B', 'C']);
  assert.ok(kept.A.x > 0);

  // The board follows the pointer whatever the page's zoom (0.9 above 1,024 px, else 1): a card
  // dragged, the selection box and the line drawn from a handle.
  await page.evaluate(() => localStorage.removeItem('flow-layout:F-1:me'));
  const near = (a, b, what) => assert.ok(Math.abs(a.x - b.x) <= 2 && Math.abs(a.y - b.y) <= 2, `${what}: ${JSON.stringify([a, b])}`);
  for (const [width, zoom] of [[1400, '0.9'], [1000, '1']]) {
    await page.setViewportSize({ width, height: 800 });
    const state = threeCards();
    state.nodes = [card('A', 0, 0), card('B', 400, 0), card('C', 400, 300)];
    await mountEditor(page, state);
    assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--page-zoom').trim()), zoom);
    // The first fit runs on the frame after the load.
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    // React Flow starts the drag where the pointer passes its 1 px threshold: a first step of
    // 2 px starts it, and the card then follows the pointer the rest of the way, 98 × 200 px.
    const start = await nodeAt(page, 'A').boundingBox();
    await page.mouse.move(start.x + 40, start.y + 20);
    await page.mouse.down();
    await page.mouse.move(start.x + 42, start.y + 20);
    await page.mouse.move(start.x + 140, start.y + 220, { steps: 10 });
    await page.mouse.up();
    await page.waitForFunction(() => window.state.sets.length === 1);
    const moved = await nodeAt(page, 'A').boundingBox();
    near({ x: moved.x - start.x, y: moved.y - start.y }, { x: 98, y: 200 }, `${width} px: the card moves with the pointer`);

    // A box dragged from the empty board above and right of C to C's top right corner: drawn under
    // the pointer, and it picks C (partly inside) and nothing else.
    const c = await nodeAt(page, 'C').boundingBox();
    const from = { x: c.x + c.width + 60, y: c.y - 50 };
    const to = { x: c.x + c.width - 10, y: c.y + 10 };
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(to.x, to.y, { steps: 8 });
    const box = await page.locator('#editor-root .react-flow__selection').boundingBox();
    near({ x: box.x + box.width, y: box.y }, from, `${width} px: the box starts at the pointer`);
    near({ x: box.x, y: box.y + box.height }, to, `${width} px: the box ends at the pointer`);
    await page.mouse.up();
    assert.deepEqual(await page.evaluate(() => window.editor.board.nodes.filter((node) => node.selected).map((node) => node.id)), ['C']);

    // The line drawn from B's bottom ends under the pointer (the box picked C's arrow too: its
    // panel is closed first, as it covers the board's right side).
    await page.evaluate(() => window.editor.clearSelection());
    await page.locator('#editor-root .rf-arrow-panel').waitFor({ state: 'detached' });
    const bottom = await page.locator('#editor-root .react-flow__node[data-id="B"] .rf-handle--bottom').boundingBox();
    const pointer = { x: bottom.x + 80, y: bottom.y + 120 };
    await page.mouse.move(bottom.x + bottom.width / 2, bottom.y + bottom.height / 2);
    await page.mouse.down();
    await page.mouse.move(pointer.x, pointer.y, { steps: 8 });
    const end = await page.evaluate(() => {
      const line = document.querySelector('#editor-root .react-flow__connection-path');
      const p = line.getPointAtLength(line.getTotalLength());
      const q = new DOMPoint(p.x, p.y).matrixTransform(line.getScreenCTM());
      return { x: q.x, y: q.y };
    });
    near(end, pointer, `${width} px: the line ends at the pointer`);
    await page.mouse.up();
    await page.screenshot({ path: `${out}/canvas-editor-pointer-${width}.png`, animations: 'disabled' });
  }
  await page.setViewportSize({ width: 1200, height: 760 });
  await page.close();
});

test('a tidy of a three-card cycle lays out three columns and sends one set', async () => {
  const state = threeCards();
  state.nodes = [card('A', 0, 300), card('B', 50, 0), card('C', 90, 600)];
  state.edges.push(arrow('e-ca', 'C', 'A'));
  const { page } = await openEditor(state, { startType: 'card' });
  const positions = await page.evaluate(() => Object.fromEntries(window.canvasEditor.tidyPositions(
    window.editor.board.nodes.map((n) => ({ ...n, measured: undefined })), window.editor.board.edges, ['A'])));
  assert.deepEqual(positions, { A: { x: 0, y: 0 }, B: { x: 400, y: 0 }, C: { x: 800, y: 0 } });
  await page.evaluate(() => window.editor.tidy());
  await page.waitForFunction(() => window.state.sets.length === 1);
  const [set] = await setsOf(page);
  assert.deepEqual(set.ops.map((op) => op.kind), ['node.move', 'node.move', 'node.move']);
  const xs = set.ops.map((op) => op.x);
  assert.equal(new Set(xs).size, 3, JSON.stringify(set.ops));
  await page.screenshot({ path: `${out}/canvas-editor-tidy.png`, animations: 'disabled' });
  await page.close();
});

// Events of a version list, and the versions that hold them (newest first).
const ev = (seq, kind, payload = {}, extra = {}) => ({ seq, kind, payload, created_by: 'u-1', created_at: 1700000000, ...extra });
const version = (seq, first, summary, extra = {}) => ({
  seq, first_seq: first, at: Math.floor(Date.now() / 1000) - 60, created_by: 'u-1', via: '', count: summary.length, summary, current: false, ...extra,
});

test('the history tells each version in words', async () => {
  const { page } = await openEditor(threeCards());
  const cases = [
    ['an undo names and marks the event it reverts', {
      versions: [version(13, 11, [ev(11, 'node.add', { node: 'n1', label: 'Smelting' }), ev(12, 'node.move', { node: 'n1' }), ev(13, 'undo', {}, { reverts_seq: 12 })])],
    }, { 13: { lines: [
      { text: 'Added “Smelting”', undone: false }, { text: 'Moved “Smelting”', undone: true }, { text: 'Undid: Moved “Smelting”', undone: false },
    ], more: '' } }],
    ['three moves read as one line', {
      names: { n1: 'Smelting' },
      versions: [version(3, 1, [ev(1, 'node.move', { node: 'n1' }), ev(2, 'node.move', { node: 'n1' }), ev(3, 'node.move', { node: 'n1' })])],
    }, { 3: { lines: [{ text: 'Moved “Smelting” (3 times)', undone: false }], more: '' } }],
    ['a move, a rename and a move read as three lines; the new name follows into the next version', {
      names: { n1: 'Smelting' },
      versions: [
        version(4, 4, [ev(4, 'node.move', { node: 'n1' })]),
        version(3, 1, [ev(1, 'node.move', { node: 'n1' }),
          ev(2, 'node.update', { node: 'n1', before: { label: 'Smelting', data: {} }, after: { label: 'Melt', data: {} } }),
          ev(3, 'node.move', { node: 'n1' })]),
      ],
    }, {
      4: { lines: [{ text: 'Moved “Melt”', undone: false }], more: '' },
      3: { lines: [{ text: 'Moved “Smelting”', undone: false }, { text: 'Renamed “Smelting” to “Melt”', undone: false }, { text: 'Moved “Melt”', undone: false }], more: '' },
    }],
    ['a version with more changes than its summary', {
      versions: [version(40, 1, Array.from({ length: 25 }, (_, i) => ev(i + 1, 'edge.remove', { edge: 'x' })), { count: 40 })],
    }, { 40: { lines: [{ text: 'Removed the connection a connection (25 times)', undone: false }], more: 'and 15 more' } }],
    ['arrows, removals and the canvas', {
      names: { a: 'Roast', b: 'Leach' },
      versions: [version(6, 1, [
        ev(1, 'edge.add', { edge: 'e1', source: 'a', target: 'b', quantity: 12.5, unit: 'kg', iteration: 2 }),
        ev(2, 'edge.update', { edge: 'e1', before: { quantity: 12.5, unit: 'kg' }, after: { quantity: null, unit: 'kg' } }),
        ev(3, 'node.remove', { node: 'a', edges: ['e1', 'e2'] }),
        ev(4, 'flow.rename', { before: 'Old', after: 'New' }),
        ev(5, 'flow.status', { after: 'closed' }),
        ev(6, 'something.else', {}),
      ])],
    }, { 6: { lines: [
      { text: 'Connected “Roast” to “Leach” (12.5 kg), pass 2', undone: false },
      { text: 'Changed “Roast” to “Leach” to no quantity', undone: false },
      { text: 'Removed “Roast” and 2 connections', undone: false },
      { text: 'Renamed the canvas “Old” to “New”', undone: false },
      { text: 'Closed the canvas', undone: false },
      { text: 'Changed the canvas', undone: false },
    ], more: '' } }],
  ];
  for (const [name, answer, expected] of cases) {
    const seen = await page.evaluate((a) => Object.fromEntries(window.canvasEditor.describeVersions(a)), answer);
    assert.deepEqual(seen, expected, name);
  }
  const refinery = await page.evaluate(() => Object.fromEntries(window.canvasEditor.describeVersions({
    versions: [{
      seq: 5, first_seq: 1, count: 5, summary: [
        { seq: 1, kind: 'node.add', payload: { node: 'lot', type: 'lot', label: 'LOT-7', group: 'g1', data: { laid: 'standard' } } },
        { seq: 2, kind: 'node.add', payload: { node: 'b', type: 'batch', label: 'Batch', group: 'g1' } },
        { seq: 3, kind: 'edge.add', payload: { edge: 'e', source: 'lot', target: 'b', group: 'g1' } },
        { seq: 4, kind: 'node.update', payload: { node: 'b', before: { label: 'Batch', data: { status: 'open' } }, after: { label: 'Batch', data: { status: 'done' } } } },
        { seq: 5, kind: 'node.update', payload: { node: 'b', before: { label: 'Batch', data: { values: {} } }, after: { label: 'Batch', data: { values: { a: 1 } } } } },
      ],
    }],
  }, window.canvasEditor.refineryTexts([{ key: 'batch', statuses: [{ key: 'open', label: 'Open' }, { key: 'done', label: 'Weighed' }] }]))));
  assert.deepEqual(refinery[5].lines.map((line) => line.text), ['Laid out the template', 'Moved “Batch” to Weighed', 'Filled in “Batch”']);
  assert.deepEqual(await page.evaluate(() => [['u-1', ''], ['ana', 'Dravenley']].map(([who, via]) => window.canvasEditor.authorColour(who, via))),
    ['#c11574', '#079455']);
  await page.close();
});

// Two versions: the current one and an older one whose board had card A alone, just added.
function withVersions() {
  const state = threeCards();
  const now = Math.floor(Date.now() / 1000);
  state.versions = {
    users: { 'u-1': 'Ana Ruiz' }, names: { A: 'A', B: 'B' }, links: {},
    versions: [
      version(9, 6, [ev(6, 'node.move', { node: 'B' }), ev(7, 'node.move', { node: 'B' }), ev(8, 'node.move', { node: 'B' }), ev(9, 'undo', {}, { reverts_seq: 8 })],
        { current: true, at: now - 30, via: 'Console' }),
      version(5, 1, [ev(1, 'node.add', { node: 'A', label: 'A' })], { name: 'First draft', at: now - 86400 - 30, created_by: 'u-2' }),
    ],
  };
  state.at = {
    flow: { flow_id: 'F-1', version: 1 }, changes: { nodes: { added: ['A'], changed: [] }, edges: { added: ['e-aa'], changed: [] } },
    nodes: [card('A', 0, 0), card('A2', 400, 0)], edges: [arrow('e-aa', 'A', 'A2')],
  };
  return state;
}

test('the history panel: a version shown and restored', async () => {
  for (const theme of ['light', 'dark']) {
    const { page, errors } = await openEditor(withVersions(), { users: { 'u-1': 'Ana Ruiz' } }, { theme });
    await page.getByRole('button', { name: 'History' }).click();
    const panel = page.locator('.rf-versions-panel');
    await panel.locator('.rf-version').first().waitFor();
    assert.deepEqual(await panel.locator('.rf-versions-day').allTextContents(), ['Today', 'Yesterday']);
    await panel.locator('.rf-version-toggle[title="Show the changes"]').first().click();
    await panel.locator('.rf-version-lines li').first().waitFor();
    assert.deepEqual(await panel.locator('.rf-version-lines li').allTextContents(),
      ['Moved “B” (2 times)', 'Moved “B”', 'Undid: Moved “B”']);
    assert.equal(await panel.locator('.rf-version-lines li.is-undone').count(), 1);
    assert.match(await panel.locator('.rf-version').first().textContent(), /Current Version.*Ana Ruiz via Console/);
    assert.match(await panel.locator('.rf-version').nth(1).textContent(), /First draft.*Unknown person.*1 change/);
    await page.screenshot({ path: `${out}/canvas-editor-history-${theme}.png`, animations: 'disabled' });

    await panel.locator('.rf-version').nth(1).click();
    await page.locator('.rf-version-bar').waitFor();
    assert.match(await page.locator('.rf-version-bar').textContent(), /Viewing.*First draft.*Added.*Restore This Version.*Back to Current/);
    await page.waitForFunction(() => document.querySelectorAll('#editor-root .react-flow__node').length === 2);
    assert.equal(await page.locator('.react-flow__node.is-version-added').count(), 1);
    // The added arrow, line and head, in the colour of what was added (drawn once its cards are).
    await page.waitForSelector('#editor-root .react-flow__edge.is-version-added .react-flow__edge-path', { state: 'attached' });
    assert.deepEqual(await page.evaluate(() => {
      const edge = document.querySelector('#editor-root .react-flow__edge.is-version-added');
      return [getComputedStyle(edge.querySelector('.react-flow__edge-path')).stroke, getComputedStyle(edge.querySelector('marker polyline')).fill];
    }), ['rgb(23, 178, 106)', 'rgb(23, 178, 106)']);
    assert.ok((await page.evaluate(() => window.state.calls.map((c) => c.path))).includes('/flows/F-1/at/5?since=0'));
    await page.screenshot({ path: `${out}/canvas-editor-preview-${theme}.png`, animations: 'disabled' });
    if (theme === 'light') {
      // Every button of the bar can be clicked at every width the window may have, the history
      // panel open beside it (a named version: the longest bar).
      const size = page.viewportSize();
      for (const [width, height] of [[1100, 700], [1060, 700], [1000, 700], [900, 620]]) {
        await page.setViewportSize({ width, height });
        const covered = await page.evaluate(() => [...document.querySelectorAll('.rf-version-bar button')].filter((button) => {
          const box = button.getBoundingClientRect();
          return !button.contains(document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2));
        }).map((button) => button.textContent));
        assert.deepEqual(covered, [], `${width} × ${height}`);
        if (width === 900) await page.screenshot({ path: `${out}/canvas-editor-preview-900.png`, animations: 'disabled' });
      }
      await page.setViewportSize(size);
    }

    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('.rf-version-bar'));
    assert.equal(await page.locator('#editor-root .react-flow__node').count(), 3);

    await panel.locator('.rf-version').nth(1).click();
    await page.locator('.rf-version-bar').getByRole('button', { name: 'Restore This Version' }).click();
    const dialog = page.locator('.rf-dialog');
    assert.equal(await dialog.locator('.rf-dialog-title').textContent(), 'Restore This Version?');
    await dialog.getByRole('button', { name: 'Restore' }).click();
    await page.waitForFunction(() => !document.querySelector('.rf-version-bar') && document.querySelectorAll('#editor-root .react-flow__node').length === 2);
    const restore = await page.evaluate(() => window.state.calls.find((c) => c.path === '/flows/F-1/restore'));
    assert.deepEqual(restore.body, { version: 4, seq: 5 });
    await toastShown(page, 'The canvas is back to that version.');

    // A version holding a card the board no longer has, of a type no card of the board has (one
    // React Flow has a node of its own for): drawn as a card, with its arrow, and in the fit.
    await page.evaluate(() => {
      window.state.at = {
        flow: { flow_id: 'F-1', version: 1 }, changes: { nodes: { added: ['S'], changed: [] }, edges: { added: ['e-as'], changed: [] } },
        nodes: [...window.state.nodes, { id: 'S', type: 'output', position: { x: 1500, y: 900 }, data: { label: 'Bars' } }],
        edges: [...window.state.edges, { id: 'e-as', source: 'A2', target: 'S', sourceHandle: 'out', targetHandle: 'in', data: {} }],
      };
    });
    // Its card is measured late (held back here until the rest of the version is measured and
    // two frames have passed): the fit waits for it.
    await page.evaluate(() => {
      const observe = ResizeObserver.prototype.observe;
      window.heldObserve = [];
      ResizeObserver.prototype.observe = function held(target, options) {
        if (window.heldObserve && target.getAttribute && target.getAttribute('data-id') === 'S') {
          window.heldObserve.push(() => observe.call(this, target, options));
          return;
        }
        observe.call(this, target, options);
      };
    });
    await panel.locator('.rf-version').nth(1).click();
    await page.locator('.rf-version-bar').waitFor();
    await page.waitForFunction(() => window.heldObserve.length > 0);
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    await page.evaluate(() => {
      const held = window.heldObserve.splice(0);
      window.heldObserve = null;
      held.forEach((observe) => observe());
    });
    const gone = page.locator('#editor-root .react-flow__node[data-id="S"]');
    await gone.locator('.rf-card .rf-card-title', { hasText: 'Bars' }).waitFor();
    assert.equal(await gone.locator('.rf-card-tab').count(), 1);
    assert.equal(await gone.locator('.react-flow__handle[data-handleid="in"]').count() > 0, true);
    await page.locator('#editor-root .react-flow__edge[data-id="e-as"] .react-flow__edge-path').waitFor({ state: 'attached' });
    // The fit takes it in: the card lies inside the board once the view settles.
    await page.waitForFunction(() => {
      const board = document.querySelector('#editor-root .react-flow').getBoundingClientRect();
      return [...document.querySelectorAll('#editor-root .react-flow__node')].every((node) => {
        const box = node.getBoundingClientRect();
        return box.left >= board.left && box.right <= board.right && box.top >= board.top && box.bottom <= board.bottom;
      });
    });
    await page.screenshot({ path: `${out}/canvas-editor-preview-gone-${theme}.png`, animations: 'disabled' });

    // Escape with the version's menu open closes the menu only; the next Escape leaves the version.
    await panel.locator('.rf-version').nth(1).getByRole('button', { name: 'Version actions' }).click();
    const menu = page.locator('.rf-portal.ra-menu[aria-label="Version actions"]');
    await menu.waitFor();
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
    assert.equal(await page.locator('.rf-version-bar').count(), 1);
    await page.keyboard.press('Escape');
    await page.locator('.rf-version-bar').waitFor({ state: 'detached' });

    // A version whose board arrives after the person closed the history is not shown.
    await page.evaluate(() => {
      const through = window.FLOW_TRANSPORT;
      window.heldAt = [];
      window.FLOW_TRANSPORT = (method, path, body) => (path.includes('/at/')
        ? new Promise((resolve) => window.heldAt.push(() => resolve(through(method, path, body)))) : through(method, path, body));
    });
    await panel.locator('.rf-version').nth(1).click();
    await page.waitForFunction(() => window.heldAt.length === 1);
    await page.locator('#editor-root').getByRole('button', { name: 'History' }).click();
    await panel.waitFor({ state: 'detached' });
    await page.evaluate(() => {
      window.heldAt.splice(0).forEach((release) => release());
      return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    });
    assert.equal(await page.locator('.rf-version-bar').count(), 0);
    assert.equal(await page.locator('#editor-root .react-flow__node[data-id="S"]').count(), 0);
    assert.deepEqual(errors, []);
    await page.close();
  }
});

test('a version shown at 900 × 620 fits beside the history panel: no card lies under it', async () => {
  const { page, errors } = await openEditor(withVersions(), { users: { 'u-1': 'Ana Ruiz' } });
  await page.setViewportSize({ width: 900, height: 620 });
  await page.getByRole('button', { name: 'History' }).click();
  const panel = page.locator('.rf-versions-panel');
  await panel.locator('.rf-version').nth(1).waitFor();
  const transform = () => page.evaluate(() => document.querySelector('#editor-root .react-flow__viewport').style.transform);
  const before = await transform();
  await panel.locator('.rf-version').nth(1).click();
  await page.locator('.rf-version-bar').waitFor();
  await page.waitForFunction(() => document.querySelectorAll('#editor-root .react-flow__node').length === 2);
  // The fit moves the view; once it has settled (the same for two frames running), every card
  // lies in the board and left of the panel.
  await page.waitForFunction((was) => document.querySelector('#editor-root .react-flow__viewport').style.transform !== was, before);
  const seen = await page.evaluate(() => new Promise((resolve) => {
    const read = () => document.querySelector('#editor-root .react-flow__viewport').style.transform;
    const boxes = () => {
      const board = document.querySelector('#editor-root .react-flow').getBoundingClientRect();
      const side = document.querySelector('#editor-root .rf-versions-panel').getBoundingClientRect();
      return [...document.querySelectorAll('#editor-root .react-flow__node')].map((node) => {
        const box = node.getBoundingClientRect();
        return { id: node.dataset.id, seen: box.left >= board.left && box.right <= side.left && box.top >= board.top && box.bottom <= board.bottom };
      });
    };
    let last = read();
    const tick = () => requestAnimationFrame(() => requestAnimationFrame(() => {
      const now = read();
      if (now === last) resolve(boxes());
      else {
        last = now;
        tick();
      }
    }));
    tick();
  }));
  assert.deepEqual(seen, [{ id: 'A', seen: true }, { id: 'A2', seen: true }]);
  await page.screenshot({ path: `${out}/canvas-editor-preview-fit-900.png`, animations: 'disabled' });
  assert.deepEqual(errors, []);
  await page.close();
});

test('the history panel offline: the sentence and Try Again', async () => {
  const { page } = await openEditor(threeCards());
  await page.getByRole('button', { name: 'History' }).click();
  const panel = page.locator('.rf-versions-panel');
  await panel.getByText('Version history is available when this console is connected to Dravenley.').waitFor();
  await page.evaluate(() => (window.state.versions = { versions: [] }));
  await panel.getByRole('button', { name: 'Try Again' }).click();
  await panel.getByText('No changes yet. Each time someone works on this canvas, a version is kept here.').waitFor();
  await page.close();
});

test('every icon the canvas uses draws inside the console page, in both themes', async () => {
  const { page, errors } = await openEditor(threeCards());
  await page.evaluate(() => window.canvasEditor.showIcons());
  await page.locator('#icon-sheet [data-icon]').first().waitFor();
  const seen = await page.evaluate(() => [...document.querySelectorAll('#icon-sheet [data-icon]')].map((icon) => {
    const style = getComputedStyle(icon);
    return [icon.dataset.icon, style.maskImage || style.webkitMaskImage, style.width];
  }));
  const names = await page.evaluate(() => window.canvasEditor.ICONS);
  assert.equal(seen.length, names.length);
  for (const [name, mask, width] of seen) {
    assert.ok(mask.includes(`/flow/static/icons/${name}.svg`), `${name}: ${mask}`);
    assert.equal(Math.round(parseFloat(width)), 16, name);
  }
  const files = await page.evaluate((all) => Promise.all(all.map((name) => fetch(`/flow/static/icons/${name}.svg`)
    .then((answer) => [name, answer.status, answer.headers.get('content-type')]))), names);
  for (const [name, status, type] of files) assert.deepEqual([status, type.split(';')[0]], [200, 'image/svg+xml'], name);
  const lines = await page.evaluate(() => [...document.querySelectorAll('#icon-sheet [data-line-icon]')].map((icon) => {
    const box = icon.querySelector('svg').getBBox();
    return [icon.dataset.lineIcon, box.width > 8 && box.height > 8];
  }));
  assert.deepEqual(lines.map(([name]) => name), await page.evaluate(() => window.canvasEditor.LINE_ICONS));
  assert.ok(lines.every(([, drawn]) => drawn), JSON.stringify(lines));
  // The toolbar's own icons (refresh, undo, history) are drawn from the canvas's files too.
  const toolbar = await page.evaluate(() => [...document.querySelectorAll('#editor-root .rf-toolbar .ui-icon')]
    .map((icon) => getComputedStyle(icon).maskImage));
  assert.equal(toolbar.length, 3);
  assert.ok(toolbar.every((mask) => mask.includes('/flow/static/icons/')), JSON.stringify(toolbar));
  await shootThemes(page, 'canvas-editor-icons');
  assert.deepEqual(errors, []);
  await page.close();
});

// Arrows of every tone: A to B with a quantity, B to C without, C back to A, and B to C again on
// its second pass.
function everyArrow() {
  const state = threeCards();
  state.edges.push(arrow('e-ca', 'C', 'A', { quantity: 3 }), arrow('e-bc2', 'B', 'C', { iteration: 2 }));
  return state;
}

const edgeLook = (page) => page.evaluate(() => Object.fromEntries([...document.querySelectorAll('#editor-root .react-flow__edge')].map((edge) => {
  const line = edge.querySelector('.react-flow__edge-path');
  const head = edge.querySelector('marker polyline');
  return [edge.dataset.id, {
    tone: [...line.classList].find((name) => name.startsWith('rf-edge--')),
    line: getComputedStyle(line).stroke, head: getComputedStyle(head).fill, path: line.getAttribute('d'),
    headLink: line.getAttribute('marker-end'),
  }];
})));

test('arrows: their tones, heads, loops back and pass labels', async () => {
  const cases = [
    ['pass 1, straight', { sourceX: 0, sourceY: 0, targetX: 100, targetY: 0, pass: 1 }, false],
    ['pass 1, back to the left', { sourceX: 300, sourceY: 40, targetX: 0, targetY: 0, pass: 1 },
      [[300, 40], [328, 40], [328, 124], [-28, 124], [-28, 0], [0, 0]]],
    ['pass 3, 20 px to the right', { sourceX: 0, sourceY: 0, targetX: 20, targetY: 10, pass: 3 },
      [[0, 0], [40, 0], [40, 126], [-20, 126], [-20, 10], [20, 10]]],
    ['29 px to the right', { sourceX: 0, sourceY: 0, targetX: 29, targetY: 10, pass: 1 }, false],
    ['bent back to the left', { sourceX: 300, sourceY: 0, targetX: 0, targetY: 0, pass: 1, bend: { x: 0, y: 30 } }, false],
  ];
  const { page, errors } = await openEditor(everyArrow());
  for (const [name, end, loop] of cases) {
    const seen = await page.evaluate((e) => {
      const drawn = window.canvasEditor.arrowPath({ ...e, sourcePosition: 'right', targetPosition: 'left' });
      return { drawn, points: window.canvasEditor.loopPoints(e).map((p) => [p.x, p.y]) };
    }, end);
    if (loop) {
      assert.deepEqual(seen.points, loop, name);
      assert.equal(seen.drawn.labelY, loop[2][1], name);
      assert.ok(seen.drawn.path.includes('Q'), `${name}: rounded corners`);
    } else {
      const ys = seen.drawn.path.match(/-?\d+(\.\d+)?/g).map(Number).filter((_, i) => i % 2 === 1);
      assert.ok(Math.max(...ys) < Math.max(end.sourceY, end.targetY) + 84, `${name}: ${seen.drawn.path}`);
    }
  }

  await page.waitForFunction(() => document.querySelectorAll('#editor-root .react-flow__edge marker').length === 4);
  const colours = await page.evaluate(() => {
    const probe = document.createElement('span');
    document.querySelector('#editor-root .flow-canvas').appendChild(probe);
    const of = (name) => {
      probe.style.color = `var(${name})`;
      return getComputedStyle(probe).color;
    };
    const found = { flow: of('--rf-flowing'), loop: of('--rf-loop'), empty: of('--rf-empty'), picked: of('--rf-primary') };
    probe.remove();
    return found;
  });
  const look = await edgeLook(page);
  const expected = { 'e-ab': ['flow', colours.flow], 'e-bc': ['empty', colours.empty], 'e-ca': ['loop', colours.loop], 'e-bc2': ['loop', colours.loop] };
  for (const [id, [tone, colour]] of Object.entries(expected)) {
    assert.equal(look[id].tone, `rf-edge--${tone}`, id);
    assert.equal(look[id].line, colour, id);
    assert.equal(look[id].head, colour, id);
  }
  assert.equal(new Set(Object.values(look).map((edge) => edge.headLink)).size, 4);
  // C to A runs back under the cards: its lowest point is 84 px below its lower end.
  const ys = look['e-ca'].path.match(/-?\d+(\.\d+)?/g).map(Number).filter((_, i) => i % 2 === 1);
  assert.equal(Math.max(...ys) - Math.max(ys[0], ys[ys.length - 1]), 84);
  const labels = await page.evaluate(() => [...document.querySelectorAll('#editor-root .rf-edge-label')]
    .map((label) => [[...label.classList].find((name) => name.startsWith('rf-edge-label--')), label.textContent]).sort());
  assert.deepEqual(labels, [['rf-edge-label--flow', '12 kg'], ['rf-edge-label--loop', '3 kg'], ['rf-edge-label--loop', 'pass 2']]);

  const onLoop = await middleOf(page, 'e-ca', 0.3);
  await page.mouse.click(onLoop.x, onLoop.y);
  await page.waitForFunction(() => document.querySelector('#editor-root .react-flow__edge[data-id="e-ca"] .is-selected'));
  const picked = (await edgeLook(page))['e-ca'];
  assert.deepEqual([picked.line, picked.head], [colours.picked, colours.picked]);
  await shootThemes(page, 'canvas-editor-arrows');
  assert.deepEqual(errors, []);
  await page.close();
});

// A point of an arrow's line on the screen, `share` of the way along it (the middle by default).
// The board draws its arrows a frame after its cards, once the cards are measured: the line is
// waited for.
async function middleOf(page, id, share = 0.5) {
  const path = `#editor-root .react-flow__edge[data-id="${id}"] .react-flow__edge-path`;
  await page.waitForSelector(path, { state: 'attached' });
  return page.evaluate(([selector, part]) => {
    const line = document.querySelector(selector);
    const point = line.getPointAtLength(line.getTotalLength() * part);
    const at = new DOMPoint(point.x, point.y).matrixTransform(line.getScreenCTM());
    return { x: at.x, y: at.y };
  }, [path, share]);
}

test('bending an arrow by dragging it, and straightening it with a double-click', async () => {
  const { page, errors } = await openEditor(threeCards());
  // A point of the line left of its middle: the arrow panel opens over the board's right side.
  const before = await middleOf(page, 'e-bc', 0.3);
  // Not picked: no grab line, so a drag of the line bends nothing.
  assert.equal(await page.locator('#editor-root .rf-edge-grab').count(), 0);
  await page.mouse.click(before.x, before.y);
  await page.locator('#editor-root .react-flow__edge[data-id="e-bc"] .rf-edge-grab').waitFor({ state: 'attached' });
  // A wobble of 3 px is no drag.
  await page.mouse.move(before.x, before.y);
  await page.mouse.down();
  await page.mouse.move(before.x + 2, before.y + 2);
  await page.mouse.up();
  await settled(page);
  assert.deepEqual(await setsOf(page), []);

  // Window pixels per board unit: the board's zoom times the zoom the board is drawn at (the
  // canvas undoes the page's own).
  const zoom = await page.evaluate(() => {
    const board = document.querySelector('#editor-root .react-flow');
    return Number(/scale\(([\d.]+)\)/.exec(document.querySelector('#editor-root .react-flow__viewport').style.transform)[1])
      * (board.getBoundingClientRect().width / board.offsetWidth);
  });
  await page.mouse.move(before.x, before.y);
  await page.mouse.down();
  for (let step = 1; step <= 6; step += 1) await page.mouse.move(before.x + step * 10, before.y + step * 5);
  const shown = await page.evaluate(() => window.editor.board.edges.find((e) => e.id === 'e-bc').data.bend);
  assert.ok(shown && shown.x > 0, 'the bend shows while dragging');
  assert.deepEqual(await setsOf(page), []);
  await page.mouse.up();
  await page.waitForFunction(() => window.state.sets.length === 1);
  const [{ ops: [bent] }] = await setsOf(page);
  assert.deepEqual(Object.keys(bent).sort(), ['bend', 'id', 'kind']);
  assert.equal(bent.kind, 'edge.update');
  assert.ok(Number.isInteger(bent.bend.x) && Number.isInteger(bent.bend.y), JSON.stringify(bent));
  assert.ok(Math.abs(bent.bend.x - 60 / zoom) <= 1 && Math.abs(bent.bend.y - 30 / zoom) <= 1, JSON.stringify({ bent, zoom }));
  // B and C sit level: the bent line steps down to a middle run as far below them as the bend.
  const ys = await page.evaluate(() => document.querySelector('#editor-root .react-flow__edge[data-id="e-bc"] .react-flow__edge-path')
    .getAttribute('d').match(/-?\d+(\.\d+)?/g).map(Number).filter((_, i) => i % 2 === 1));
  assert.equal(Math.max(...ys) - ys[0], bent.bend.y);
  const after = await middleOf(page, 'e-bc', 0.3);
  await page.locator('#editor-root .rf-arrow-panel').getByRole('button', { name: 'Straighten Line' }).waitFor();
  await page.screenshot({ path: `${out}/canvas-editor-bent.png`, animations: 'disabled' });

  await page.mouse.dblclick(after.x, after.y);
  await page.waitForFunction(() => window.state.sets.length === 2);
  assert.deepEqual((await setsOf(page))[1].ops, [{ kind: 'edge.update', id: 'e-bc', bend: null }]);
  assert.equal(await page.locator('#editor-root .rf-arrow-panel').getByRole('button', { name: 'Straighten Line' }).count(), 0);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the arrow panel picks each end\'s side with the canvas\'s list select', async () => {
  const { page, errors } = await openEditor(threeCards());
  const middle = await middleOf(page, 'e-bc');
  await page.mouse.click(middle.x, middle.y);
  const panel = page.locator('#editor-root .rf-arrow-panel');
  await panel.waitFor();
  assert.equal(await panel.locator('select').count(), 0, 'no browser select in the panel');
  const sides = await panel.locator('.rf-field').evaluateAll((rows) => rows.map((row) => [
    row.querySelector(':scope > span').textContent, row.querySelector('.rf-select-trigger')?.textContent,
  ]));
  assert.deepEqual(sides, [['Start Position', 'Right'], ['End Position', 'Left']]);
  await panel.locator('.rf-field', { hasText: 'End Position' }).locator('.rf-select-trigger').click();
  const entries = page.locator('.rf-portal.rf-select-list .rf-select-option');
  assert.deepEqual(await entries.allTextContents(), ['Left', 'Top', 'Bottom', 'Right']);
  await page.screenshot({ path: `${out}/canvas-editor-arrow-panel.png`, animations: 'disabled' });
  await entries.filter({ hasText: 'Bottom' }).click();
  await page.waitForFunction(() => window.state.sets.length === 1);
  assert.deepEqual((await setsOf(page))[0].ops, [{ kind: 'edge.update', id: 'e-bc', sourceHandle: 'out', targetHandle: 'bottom' }]);
  await panel.locator('.rf-field', { hasText: 'End Position' }).locator('.rf-select-trigger', { hasText: 'Bottom' }).waitFor();
  // Side panels, this one and the history, are 400 px wide as drawn, their border in (the board
  // undoes the page's zoom, so its pixels are the window's).
  const width = (selector) => page.evaluate((s) => Math.round(document.querySelector(s).getBoundingClientRect().width * 10) / 10, selector);
  assert.equal(await width('#editor-root .rf-arrow-panel'), 400);
  await page.locator('#editor-root').getByRole('button', { name: 'History' }).click();
  await page.locator('#editor-root .rf-versions-panel').waitFor();
  assert.equal(await width('#editor-root .rf-versions-panel'), 400);
  // Closed by its own ×: History pressed again at once would be the rest of a double click, which
  // leaves the panel open.
  await page.click('#editor-root .rf-versions-panel .rf-panel-close');
  await page.locator('#editor-root .rf-versions-panel').waitFor({ state: 'detached' });

  // Start Position Top: the arrow leaves B's top and is still drawn, with its panel, after a Refresh too.
  await page.mouse.click(...Object.values(await middleOf(page, 'e-bc')));
  await panel.locator('.rf-field', { hasText: 'Start Position' }).locator('.rf-select-trigger').click();
  await entries.filter({ hasText: 'Top' }).click();
  await page.waitForFunction(() => window.state.sets.length === 2);
  assert.deepEqual((await setsOf(page))[1].ops, [{ kind: 'edge.update', id: 'e-bc', sourceHandle: 'top', targetHandle: 'bottom' }]);
  const drawn = () => page.evaluate(() => [...document.querySelectorAll('#editor-root .react-flow__edge')]
    .filter((edge) => edge.querySelector('.react-flow__edge-path')?.getAttribute('d')).map((edge) => edge.dataset.id).sort());
  await page.waitForFunction(() => document.querySelector('#editor-root .react-flow__edge[data-id="e-bc"]'));
  assert.deepEqual(await drawn(), ['e-ab', 'e-bc']);
  await panel.locator('.rf-field', { hasText: 'Start Position' }).locator('.rf-select-trigger', { hasText: 'Top' }).waitFor();
  await page.locator('#editor-root').getByRole('button', { name: 'Refresh' }).click();
  await page.waitForFunction(() => window.state.calls.filter((call) => call.method === 'GET').length >= 2
    && !document.querySelector('#editor-root .rf-toolbar .btn.is-busy'));
  assert.deepEqual(await drawn(), ['e-ab', 'e-bc']);

  // Opened afresh with arrows leaving and entering by every side, every one is drawn.
  const everySide = threeCards();
  everySide.edges = [['in', 'top'], ['top', 'bottom'], ['bottom', 'in'], ['out', 'out'], [null, null]].map(([from, to], n) => ({
    id: `e-${n}`, source: n % 2 ? 'B' : 'A', target: n % 2 ? 'C' : 'B', sourceHandle: from, targetHandle: to, data: {},
  }));
  await mountEditor(page, everySide);
  await page.waitForFunction(() => document.querySelectorAll('#editor-root .react-flow__edge').length === 5);
  assert.deepEqual(await drawn(), ['e-0', 'e-1', 'e-2', 'e-3', 'e-4']);
  // Without handles an arrow leaves by the exit and enters on the left.
  const ends = await page.evaluate(() => {
    const at = (selector) => {
      const box = document.querySelector(selector).getBoundingClientRect();
      return [Math.round(box.x + box.width / 2), Math.round(box.y + box.height / 2)];
    };
    const line = document.querySelector('#editor-root .react-flow__edge[data-id="e-4"] .react-flow__edge-path');
    const point = (share) => {
      const p = line.getPointAtLength(line.getTotalLength() * share);
      const q = new DOMPoint(p.x, p.y).matrixTransform(line.getScreenCTM());
      return [Math.round(q.x), Math.round(q.y)];
    };
    return {
      start: point(0), end: point(1),
      exit: at('#editor-root .react-flow__node[data-id="A"] .rf-handle--out'), left: at('#editor-root .react-flow__node[data-id="B"] .rf-handle--in'),
    };
  });
  assert.ok(Math.hypot(ends.start[0] - ends.exit[0], ends.start[1] - ends.exit[1]) <= 10, JSON.stringify(ends));
  assert.ok(Math.hypot(ends.end[0] - ends.left[0], ends.end[1] - ends.left[1]) <= 10, JSON.stringify(ends));

  // Drawn by hand from B's bottom to C's top: it starts where the drag started, and is drawn.
  await mountEditor(page, threeCards());
  const handle = async (id, side) => {
    const box = await page.locator(`#editor-root .react-flow__node[data-id="${id}"] .rf-handle--${side}`).boundingBox();
    return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  };
  const [from, to] = [await handle('B', 'bottom'), await handle('C', 'top')];
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(to.x, to.y, { steps: 8 });
  await page.mouse.up();
  await page.waitForFunction(() => window.state.sets.length === 1);
  const [{ ops: [made] }] = await setsOf(page);
  assert.deepEqual({ ...made, id: 'x' }, { kind: 'edge.add', id: 'x', source: 'B', sourceHandle: 'bottom', target: 'C', targetHandle: 'top', unit: 'kg' });
  await page.waitForFunction((id) => document.querySelector(`#editor-root .react-flow__edge[data-id="${id}"] .react-flow__edge-path`), made.id);
  await panel.waitFor();
  assert.deepEqual(await panel.locator('.rf-field .rf-select-trigger').allTextContents(), ['Bottom', 'Top']);
  await page.screenshot({ path: `${out}/canvas-editor-side-arrow.png`, animations: 'disabled' });

  // An arrow's start dragged from B's exit to A's bottom: a new arrow from there, drawn.
  await mountEditor(page, threeCards());
  const anchor = await page.locator('#editor-root .react-flow__edge[data-id="e-bc"] .react-flow__edgeupdater-source').boundingBox();
  const aBottom = await handle('A', 'bottom');
  await page.mouse.move(anchor.x + anchor.width / 2, anchor.y + anchor.height / 2);
  await page.mouse.down();
  await page.mouse.move(aBottom.x, aBottom.y, { steps: 8 });
  await page.mouse.up();
  await page.waitForFunction(() => window.state.sets.length === 1);
  const [{ ops: [removed, moved] }] = await setsOf(page);
  assert.deepEqual([removed, { ...moved, id: 'x' }], [{ kind: 'edge.remove', id: 'e-bc' },
    { kind: 'edge.add', id: 'x', source: 'A', sourceHandle: 'bottom', target: 'C', targetHandle: 'in', unit: 'kg' }]);
  await page.waitForFunction((id) => document.querySelector(`#editor-root .react-flow__edge[data-id="${id}"] .react-flow__edge-path`), moved.id);
  assert.deepEqual(errors, []);
  await page.close();
});

const handleMarks = (page) => page.evaluate(() => Object.fromEntries([...document.querySelectorAll('#editor-root .react-flow__node')].map((node) => [
  node.dataset.id, [...node.querySelectorAll('.react-flow__handle.is-linked')].map((handle) => handle.dataset.handleid).sort().join(' '),
])));

test('card handles: marked while an arrow ends on them; the exit adds the next card', async () => {
  const state = threeCards();
  state.edges.push({ id: 'e-ac', source: 'A', target: 'C', sourceHandle: 'out', targetHandle: null, data: {} });
  const { page, errors } = await openEditor(state, { follows: ['A', 'B'] });
  assert.deepEqual(await handleMarks(page), { A: '', B: 'in', C: 'in' });
  await page.evaluate(() => window.editor.moveEnd(window.editor.board.edges.find((e) => e.id === 'e-ab'), 'target', 'top'));
  await page.waitForFunction(() => window.state.sets.length === 1);
  assert.deepEqual(await handleMarks(page), { A: '', B: 'top', C: 'in' });

  const adds = await page.evaluate(() => [...document.querySelectorAll('#editor-root .react-flow__node')].map((node) => [
    node.dataset.id, node.querySelector('.react-flow__handle[data-handleid="out"] .rf-handle-add-button')?.getAttribute('title') ?? null]));
  assert.deepEqual(adds, [['A', 'Add the next card'], ['B', 'Add the next card'], ['C', null]]);
  await page.screenshot({ path: `${out}/canvas-editor-handles.png`, animations: 'disabled' });
  await nodeAt(page, 'A').getByRole('button', { name: 'Add the next card' }).click();
  await page.waitForFunction(() => window.state.sets.length === 2);
  assert.deepEqual((await setsOf(page))[1].ops, [{ kind: 'node.add', id: 'n-card-4', type: 'card', label: 'After A', x: 390, y: 0, data: {} }]);
  // The "+" starts no line: a drag from it draws no arrow.
  const plus = await nodeAt(page, 'B').locator('.rf-handle-add-button').boundingBox();
  await page.mouse.move(plus.x + plus.width / 2, plus.y + plus.height / 2);
  await page.mouse.down();
  for (let step = 1; step <= 5; step += 1) await page.mouse.move(plus.x + step * 30, plus.y + step * 40);
  assert.equal(await page.locator('#editor-root .react-flow__connectionline').count(), 0);
  await page.mouse.up();

  await page.getByRole('button', { name: 'View', exact: true }).click();
  assert.equal(await page.locator('#editor-root .rf-handle-add-button').count(), 0);
  assert.equal(await page.locator('#editor-root .react-flow__handle[data-handleid="out"]').count(), 4);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the add button: a menu to its right with several choices, the one choice at once', async () => {
  const { page, errors } = await openEditor(threeCards(), { addChoices: [['card', 'Card'], ['rakka', 'Rakka']] });
  const add = page.locator('#editor-root .rf-rail').getByRole('button', { name: 'Add card' });
  assert.equal(await add.getAttribute('aria-haspopup'), 'menu');
  await add.click();
  const menu = page.locator('.ra-menu[aria-label="Add card"]');
  await menu.waitFor();
  assert.deepEqual(await menu.getByRole('menuitem').allTextContents(), ['Card', 'Rakka']);
  const [button, box] = [await add.boundingBox(), await menu.boundingBox()];
  assert.ok(box.x >= button.x + button.width && Math.abs(box.y - button.y) <= 1, JSON.stringify({ button, box }));
  assert.deepEqual(await setsOf(page), []);
  await shootThemes(page, 'canvas-editor-add-menu');
  await menu.getByRole('menuitem', { name: 'Rakka' }).click();
  await page.waitForFunction(() => window.state.sets.length === 1);
  const [{ ops: [added] }] = await setsOf(page);
  assert.deepEqual([added.kind, added.type, added.label], ['node.add', 'rakka', 'Rakka']);
  assert.equal(await menu.count(), 0);

  await mountEditor(page, threeCards(), { addChoices: [['card', 'Card']] });
  await page.locator('#editor-root .rf-rail').getByRole('button', { name: 'Add card' }).click();
  await page.waitForFunction(() => window.state.sets.length === 1);
  assert.deepEqual((await setsOf(page))[0].ops.map((op) => [op.kind, op.type]), [['node.add', 'card']]);
  assert.equal(await page.locator('.rf-portal.ra-menu').count(), 0);
  assert.deepEqual(errors, []);
  await page.close();
});

test('closing and reopening the canvas from the lock beside the status', async () => {
  const { page, errors } = await openEditor(threeCards());
  const status = page.locator('#editor-root .rf-status');
  const lock = status.getByRole('button', { name: 'Close', exact: true });
  assert.equal(await lock.getAttribute('title'), 'Make this canvas read-only');
  assert.equal(await lock.locator('svg.rf-line-icon--lock').count(), 1);
  // The button reads "Close" beside its lock.
  assert.equal((await lock.textContent()).trim(), 'Close');
  await shootThemes(page, 'canvas-editor-toolbar');

  // A card chosen, then the dialog: the board's keys do nothing under it.
  await page.locator('#editor-root .react-flow__node').first().click();
  await page.waitForFunction(() => document.querySelectorAll('#editor-root .react-flow__node.selected').length === 1);
  await lock.click();
  const dialog = page.locator('.rf-dialog');
  assert.equal(await dialog.locator('.rf-dialog-title').textContent(), 'Close this canvas?');
  assert.equal(await dialog.locator('.rf-dialog-message').textContent(), 'No one can change it until it is reopened. It stays here to look at.');
  for (const key of ['Delete', 'Backspace', 'Control+d', 'Control+x', 'Control+z', 'h']) await page.keyboard.press(key);
  assert.equal(await dialog.count(), 1);
  assert.equal(await page.locator('#editor-root .react-flow__node').count(), 3);
  assert.equal(await page.locator('#editor-root .rf-rail [aria-label^="Hand"]').getAttribute('aria-pressed'), 'false');
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  // Closed, the dialog gives the focus back to the lock that opened it.
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Close');
  assert.deepEqual(await page.evaluate(() => window.state.sets.length), 0);
  assert.equal(await page.evaluate(() => window.state.calls.filter((c) => c.path.endsWith('/status')).length), 0);
  await lock.click();
  await dialog.getByRole('button', { name: 'Close canvas' }).click();
  const reopen = status.getByRole('button', { name: 'Reopen', exact: true });
  await reopen.waitFor();
  assert.equal(await status.locator('.rf-status-pill').textContent(), 'Closed');
  assert.equal(await reopen.getAttribute('title'), 'Let people change this canvas again');
  assert.equal(await reopen.locator('svg.rf-line-icon--unlock').count(), 1);
  assert.equal((await reopen.textContent()).trim(), 'Reopen');
  // Read-only now: no editing tools.
  assert.equal(await page.locator('#editor-root .rf-rail').getByRole('button', { name: 'Copy (Ctrl+C)' }).count(), 0);
  await shootThemes(page, 'canvas-editor-closed');

  await reopen.click();
  await status.getByRole('button', { name: 'Close', exact: true }).waitFor();
  assert.equal(await page.locator('.rf-dialog').count(), 0);
  const puts = await page.evaluate(() => window.state.calls.filter((c) => c.path.endsWith('/status')).map((c) => [c.method, c.body]));
  assert.deepEqual(puts, [['PUT', { version: 4, status: 'closed' }], ['PUT', { version: 5, status: 'active' }]]);

  // The console's own message over the board ("Copied 1 card." with the focus on its OK): no key
  // of the board reaches the board under it either.
  await page.evaluate(async () => {
    const { toast } = await import('/core/messages.js');
    window.FLOW_NOTIFY = (message, type) => toast(message, type);
  });
  await page.locator('#editor-root .react-flow__node').first().click();
  await page.waitForFunction(() => document.querySelectorAll('#editor-root .react-flow__node.selected').length === 1);
  await page.keyboard.press('Control+c');
  await page.waitForSelector('#noticeModal:not([hidden])');
  assert.equal(await page.textContent('#noticeBody'), 'Copied 1 card.');
  for (const key of ['Control+v', 'Delete', 'Backspace', 'Control+d', 'Control+z', 'h']) await page.keyboard.press(key);
  assert.equal(await page.locator('#noticeModal:not([hidden])').count(), 1);
  assert.equal(await page.locator('#editor-root .react-flow__node').count(), 3);
  assert.equal(await page.locator('#editor-root .rf-rail [aria-label^="Hand"]').getAttribute('aria-pressed'), 'false');
  await page.click('#noticeOk');
  await page.waitForSelector('#noticeModal', { state: 'hidden' });
  // Once it is closed the keys work again: the first set the service gets is this duplicate (a key
  // that had gone through under the message would have sent its set first).
  await page.keyboard.press('Control+d');
  await page.waitForFunction(() => window.state.sets.length >= 1);
  assert.deepEqual((await setsOf(page)).map((set) => set.ops.map((op) => op.kind)), [['node.add']]);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the map is 168 × 110 px, its drawing too, in both themes', async () => {
  const { page, errors } = await openEditor(threeCards());
  await page.locator('#editor-root').getByRole('button', { name: 'Show a map of all the wiring' }).click();
  const map = page.locator('#editor-root .react-flow__minimap');
  await map.locator('.react-flow__minimap-node').first().waitFor();
  const boxes = await map.evaluate((frame) => {
    const svg = frame.querySelector('svg');
    const size = (element) => [getComputedStyle(element).width, getComputedStyle(element).height].map((px) => Math.round(parseFloat(px)));
    return { frame: size(frame), svg: size(svg), attributes: [svg.getAttribute('width'), svg.getAttribute('height')] };
  });
  assert.deepEqual(boxes, { frame: [168, 110], svg: [168, 110], attributes: ['168', '110'] });
  await shootThemes(page, 'canvas-editor-map');
  assert.deepEqual(errors, []);
  await page.close();
});

test('the focus stays on the board when what held it goes: the arrow panel, Back to Current, Escape from the bar, the Delete key, the history panel\'s ×, Restore', async () => {
  const { page, errors } = await openEditor(withVersions());
  const focusedNow = () => page.evaluate(() => {
    const at = document.activeElement;
    if (!at || at === document.body) return 'BODY';
    const card = at.closest('.react-flow__node');
    if (card) return `card ${card.dataset.id}`;
    return at.matches('button') ? at.getAttribute('aria-label') || at.textContent.trim() : at.className;
  });
  const seen = {};
  // The arrow panel: a side picked by the mouse from the list (the list is drawn anew), then its
  // Close panel and Remove Connection by the keyboard.
  const arrowPanel = page.locator('#editor-root .rf-arrow-panel');
  const openArrow = async () => {
    await page.mouse.click(...Object.values(await middleOf(page, 'e-ab')));
    await arrowPanel.waitFor();
  };
  await openArrow();
  await arrowPanel.locator('.rf-field', { hasText: 'End Position' }).locator('.rf-select-trigger').click();
  await page.locator('.rf-portal.rf-select-list .rf-select-option').filter({ hasText: 'Bottom' }).click();
  await arrowPanel.locator('.rf-field', { hasText: 'End Position' }).locator('.rf-select-trigger', { hasText: 'Bottom' }).waitFor();
  await frame(page);
  seen['a side picked'] = await focusedNow();
  await arrowPanel.getByRole('button', { name: 'Close panel' }).focus();
  await pressable(page);
  await page.keyboard.press('Enter');
  await arrowPanel.waitFor({ state: 'detached' });
  await frame(page);
  seen['Close panel'] = await focusedNow();
  await openArrow();
  await arrowPanel.getByRole('button', { name: 'Remove Connection' }).focus();
  await pressable(page);
  await page.keyboard.press('Enter');
  await arrowPanel.waitFor({ state: 'detached' });
  await frame(page);
  seen['Remove Connection'] = await focusedNow();
  await page.getByRole('button', { name: 'History' }).click();
  const panel = page.locator('.rf-versions-panel');
  await panel.locator('.rf-version').nth(1).click();
  await page.locator('.rf-version-bar').waitFor();
  // "Back to Current" by the keyboard, then Escape from the bar.
  await page.locator('.rf-version-bar').getByRole('button', { name: 'Back to Current' }).focus();
  await pressable(page);
  await page.keyboard.press('Enter');
  await page.locator('.rf-version-bar').waitFor({ state: 'detached' });
  await frame(page);
  seen['Back to Current'] = await focusedNow();
  // The board takes no key: a second Enter shows nothing and closes nothing.
  await page.keyboard.press('Enter');
  await frame(page);
  seen['Enter after Back to Current'] = [await focusedNow(), await page.locator('.rf-version-bar').count(), await panel.count()];
  await panel.locator('.rf-version').nth(1).click();
  await page.locator('.rf-version-bar').waitFor();
  await page.locator('.rf-version-bar').getByRole('button', { name: 'Back to Current' }).focus();
  await page.keyboard.press('Escape');
  await page.locator('.rf-version-bar').waitFor({ state: 'detached' });
  await frame(page);
  seen['Escape from the bar'] = await focusedNow();
  // The Delete key on the card chosen.
  await page.waitForFunction(() => document.querySelectorAll('#editor-root .react-flow__node').length === 3);
  await nodeAt(page, 'B').click();
  seen['the card chosen'] = await focusedNow();
  await page.keyboard.press('Delete');
  await page.waitForFunction(() => !document.querySelector('#editor-root .react-flow__node[data-id="B"]'));
  await frame(page);
  seen['the Delete key'] = await focusedNow();
  // The history panel's × by the keyboard.
  await panel.locator('.rf-panel-close').focus();
  await pressable(page);
  await page.keyboard.press('Enter');
  await panel.waitFor({ state: 'detached' });
  await frame(page);
  seen['the history panel\'s ×'] = await focusedNow();
  // Restore This Version from the bar, by the keyboard, then the message's OK.
  await page.getByRole('button', { name: 'History' }).click();
  await panel.locator('.rf-version').nth(1).click();
  await page.locator('.rf-version-bar').getByRole('button', { name: 'Restore This Version' }).focus();
  await pressable(page);
  await page.keyboard.press('Enter');
  // A press of its own: the focus the Enter moved into the dialog takes keys again.
  await page.waitForFunction(() => !document.documentElement.hasAttribute('data-focus-guard'));
  await page.locator('.rf-dialog').getByRole('button', { name: 'Restore' }).focus();
  await pressable(page);
  await page.keyboard.press('Enter');
  await page.locator('.rf-version-bar').waitFor({ state: 'detached' });
  await frame(page);
  seen['Restore'] = await focusedNow();
  // The bar gone, by "Back to Current", by Escape or by a restore, leaves the focus on the board,
  // which takes no key (never on a control of the board that would take the next key); the card
  // deleted: the next card; a side panel closed: the board; a side picked from the list: the
  // list's field as drawn again.
  // The history panel closed by its ×: the History button that opened it.
  assert.deepEqual(seen, {
    'a side picked': 'Bottom', 'Close panel': 'rf-board-area rf-editor-area', 'Remove Connection': 'rf-board-area rf-editor-area',
    'Back to Current': 'rf-board-area rf-editor-area', 'Enter after Back to Current': ['rf-board-area rf-editor-area', 0, 1],
    'Escape from the bar': 'rf-board-area rf-editor-area', 'the card chosen': 'card B', 'the Delete key': 'card C',
    'the history panel\'s ×': 'History', Restore: 'rf-board-area rf-editor-area',
  });
  assert.deepEqual(errors, []);
  await page.close();
});

test('the focus stays on a card or an arrow through Escape, and a panel closed by its own Close gives it back to its opener', async () => {
  const { page, errors } = await openEditor(withVersions());
  const focusedNow = () => page.evaluate(() => {
    const at = document.activeElement;
    if (!at || at === document.body) return 'BODY';
    const item = at.closest('.react-flow__node, .react-flow__edge');
    if (item) return `${item.classList.contains('react-flow__edge') ? 'arrow' : 'card'} ${item.dataset.id}`;
    return at.matches('button') ? at.getAttribute('aria-label') || at.textContent.trim() : at.className;
  });
  const arrowPanel = page.locator('#editor-root .rf-arrow-panel');
  const seen = {};
  // An arrow chosen by the keyboard shows its panel; Escape takes the choice and the panel away.
  for (const [what, selector] of [['an arrow', '#editor-root .react-flow__edge[data-id="e-ab"]'], ['a card', '#editor-root .react-flow__node[data-id="B"]']]) {
    await page.focus(selector);
    await page.keyboard.press('Enter');
    await page.waitForSelector(`${selector}.selected`);
    await page.keyboard.press('Escape');
    await page.waitForFunction((at) => !document.querySelector(`${at}.selected`), selector);
    await frame(page);
    seen[`Escape on ${what}`] = await focusedNow();
  }
  // The arrow panel's Close panel by the mouse, the panel opened from the arrow by the keyboard.
  await page.focus('#editor-root .react-flow__edge[data-id="e-ab"]');
  await page.keyboard.press('Enter');
  await arrowPanel.waitFor();
  await arrowPanel.getByRole('button', { name: 'Close panel' }).click();
  await arrowPanel.waitFor({ state: 'detached' });
  await frame(page);
  seen['the arrow panel\'s Close panel'] = await focusedNow();
  // The history panel's Close panel by the mouse.
  await page.getByRole('button', { name: 'History' }).click();
  const panel = page.locator('.rf-versions-panel');
  await panel.waitFor();
  await panel.locator('.rf-panel-close').click();
  await panel.waitFor({ state: 'detached' });
  await frame(page);
  seen['the history panel\'s Close panel'] = await focusedNow();
  assert.deepEqual(seen, {
    'Escape on an arrow': 'arrow e-ab', 'Escape on a card': 'card B',
    'the arrow panel\'s Close panel': 'arrow e-ab', 'the history panel\'s Close panel': 'History',
  });
  assert.deepEqual(errors, []);
  await page.close();
});

test('Refresh held while the board loads keeps the focus all along: it never leaves for the page or another control', async () => {
  const { page, errors } = await openEditor(threeCards());
  // The next load of the board waits until the test lets it go; each focus that leaves a control
  // tells where it went.
  await page.evaluate(() => {
    const answer = window.FLOW_TRANSPORT;
    let release = null;
    window.letLoadGo = () => release && release();
    window.FLOW_TRANSPORT = async (method, path, body) => {
      if (method === 'GET' && /^\/flows\/[^/]+$/.test(path)) await new Promise((r) => { release = r; });
      return answer(method, path, body);
    };
    window.wentTo = [];
    document.addEventListener('focusout', (event) => window.wentTo.push(event.relatedTarget ? 'a control' : 'the page'));
  });
  const refresh = '#editor-root .rf-toolbar-end button[title="Load the latest canvas without reloading the page"]';
  await focusOn(page, refresh);
  await page.keyboard.press('Enter');
  await page.waitForFunction((selector) => document.querySelector(selector).getAttribute('aria-disabled') === 'true', refresh);
  await frame(page);
  await frame(page);
  const whileHeld = await heldState(page, refresh);
  await page.evaluate(() => window.letLoadGo());
  await page.waitForFunction((selector) => !document.querySelector(selector).hasAttribute('aria-disabled'), refresh);
  await settled(page);
  assert.deepEqual({ whileHeld, wentTo: await page.evaluate(() => window.wentTo), focused: (await heldState(page, refresh)).focused },
    { whileHeld: HELD, wentTo: [], focused: true });
  assert.deepEqual(errors, []);
  await page.close();
});

// Holds the service's answers to the calls that match (method, path pattern) until the test lets
// them go (window.letHeldGo); counts them in window.heldCalls.
const holdCalls = (page, method, pattern) => page.evaluate(([verb, source]) => {
  const answer = window.FLOW_TRANSPORT;
  const path = new RegExp(source);
  const waiting = [];
  window.heldCalls = 0;
  window.letHeldGo = () => waiting.splice(0).forEach((go) => go());
  window.FLOW_TRANSPORT = async (asked, at, body) => {
    if (asked === verb && path.test(at)) {
      window.heldCalls += 1;
      await new Promise((go) => waiting.push(go));
    }
    return answer(asked, at, body);
  };
}, [method, pattern.source]);

test('a load that overlaps a change set being saved is read again once the set is answered: the board comes to show the service', async () => {
  const { page, errors } = await openEditor(threeCards());
  // Card C deleted by its key: its change set waits on its way. Meanwhile another console adds a
  // card D, and the board is loaded: that read may show the service from before the set, so it
  // is not drawn.
  await holdCalls(page, 'POST', /\/events$/);
  await nodeAt(page, 'C').click();
  await page.keyboard.press('Delete');
  await page.waitForFunction(() => window.heldCalls === 1);
  const reads = () => page.evaluate(() => window.state.calls.filter((c) => c.method === 'GET' && /^\/flows\/[^/]+$/.test(c.path)).length);
  const before = await reads();
  await page.evaluate(() => {
    window.state.nodes.push({ id: 'D', type: 'card', position: { x: 0, y: 300 }, data: { label: 'D' } });
    document.querySelector('#editor-root .rf-toolbar-end button[title="Load the latest canvas without reloading the page"]').click();
  });
  await page.waitForFunction((n) => window.state.calls.filter((c) => c.method === 'GET' && /^\/flows\/[^/]+$/.test(c.path)).length > n, before);
  await settled(page);
  assert.equal(await nodeAt(page, 'D').count(), 0);
  // The set answered, the board is read again and shows D, without C.
  await page.evaluate(() => window.letHeldGo());
  await nodeAt(page, 'D').waitFor();
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#editor-root .react-flow__node')].map((n) => n.dataset.id).sort()),
    ['A', 'B', 'D']);
  assert.deepEqual(errors, []);
  await page.close();
});

test('a held toolbar control takes one press however it comes, and keeps the focus: Refresh in Edit and in View, Reopen', async () => {
  const refresh = '#editor-root .rf-toolbar-end button[title="Load the latest canvas without reloading the page"]';
  const lock = '#editor-root .rf-status-lock';
  const places = [
    // Undo follows Refresh in Edit mode, History in View mode: neither may take the second press.
    { name: 'Refresh in Edit mode', control: refresh, call: ['GET', /^\/flows\/[^/]+$/] },
    { name: 'Refresh in View mode', control: refresh, call: ['GET', /^\/flows\/[^/]+$/], view: true },
    { name: 'Reopen', control: lock, call: ['PUT', /\/status$/], closed: true },
  ];
  const { page, errors } = await openEditor(threeCards());
  for (const place of places) {
    for (const [way, press] of TWO_PRESSES) {
      const what = `${place.name}, ${way}`;
      await asOneGesture(what, async () => {
        const state = threeCards();
        if (place.closed) state.flow.status = 'closed';
        await mountEditor(page, state);
        if (place.view) {
          await page.locator('#editor-root .rf-modes').getByRole('button', { name: 'View' }).click();
          await page.waitForSelector('#editor-root .rf-toolbar-end button[title^="Undo"]', { state: 'detached' });
        }
        await holdCalls(page, ...place.call);
        await focusOn(page, place.control);
        const gap = await press(page, place.control);
        await page.waitForFunction(() => window.heldCalls >= 1);
        await settled(page);
        if (gap >= ONE_GESTURE_MS) {
          // Two gestures: the call the press made is answered before the board is mounted again.
          await page.evaluate(() => window.letHeldGo());
          await page.waitForFunction((selector) => document.querySelector(selector).getAttribute('aria-busy') !== 'true', place.control);
          await settled(page);
          return gap;
        }
        const held = await heldState(page, place.control);
        if (place === places[0] && way === TWO_PRESSES[0][0]) await page.screenshot({ path: `${out}/canvas-editor-refresh-held.png`, animations: 'disabled' });
        await page.evaluate(() => window.letHeldGo());
        await page.waitForFunction((selector) => document.querySelector(selector).getAttribute('aria-busy') !== 'true', place.control);
        await settled(page);
        assert.deepEqual({
          held,
          ...await page.evaluate((selector) => ({
            calls: window.heldCalls, sets: window.state.sets.map((set) => set.ops.map((op) => op.kind)), history: !!document.querySelector('#editor-root .rf-versions-panel'),
            focus: document.activeElement === document.querySelector(selector) ? 'the pressed control' : document.activeElement.outerHTML.slice(0, 120),
          }), place.control),
        }, { held: HELD, calls: 1, sets: [], history: false, focus: 'the pressed control' }, what);
        return undefined;
      });
    }
  }
  assert.deepEqual(errors, []);
  await page.close();
});

test('a dialog a press opens takes no more of that press however it comes: Close, Restore This Version on the bar and in the version menu', async () => {
  const bar = '.rf-version-bar button.btn-primary';
  const places = [
    {
      name: 'the status lock\'s Close', control: '#editor-root .rf-status-lock[aria-label="Close"]', title: 'Close this canvas?', confirm: 'Close canvas',
      acts: '/flows/F-1/status', shown: 'Closed',
    },
    {
      name: 'Restore This Version on the bar', control: bar, title: 'Restore This Version?', confirm: 'Restore', acts: '/flows/F-1/restore',
      reach: async (page) => {
        await page.getByRole('button', { name: 'History' }).click();
        await page.locator('.rf-versions-panel .rf-version').nth(1).click();
        await page.waitForSelector(bar);
      },
    },
    {
      name: 'Restore This Version in the version menu', control: '.ra-menu--open .ra-item:last-child', title: 'Restore This Version?',
      confirm: 'Restore', acts: '/flows/F-1/restore',
      reach: async (page) => {
        await page.getByRole('button', { name: 'History' }).click();
        await page.locator('.rf-versions-panel .rf-version').nth(1).locator('.rf-version-menu').click();
        assert.equal(await page.textContent('.ra-menu--open .ra-item:last-child'), 'Restore This Version');
      },
    },
  ];
  const { page, errors } = await openEditor(withVersions());
  for (const place of places) {
    for (const [way, press] of TWO_PRESSES) {
      const what = `${place.name}, ${way}`;
      await asOneGesture(what, async () => {
        await mountEditor(page, withVersions());
        if (place.reach) await place.reach(page);
        await focusOn(page, place.control);
        const asked = await press(page, place.control);
        if (asked >= ONE_GESTURE_MS) {
          await putAside(page);
          return asked;
        }
        // The dialog asking, or the call its answer makes.
        await page.waitForFunction((acts) => document.querySelector('.rf-dialog') || window.state.calls.some((call) => call.path === acts), place.acts);
        await settled(page);
        const seen = () => page.evaluate((acts) => {
          const dialogs = [...document.querySelectorAll('.rf-dialog')];
          const at = document.activeElement;
          return {
            dialogs: dialogs.map((dialog) => dialog.querySelector('.rf-dialog-title').textContent),
            calls: window.state.calls.filter((call) => call.path === acts).length,
            focus: at.closest('.rf-dialog') ? at.textContent : at.outerHTML.slice(0, 120),
          };
        }, place.acts);
        assert.deepEqual(await seen(), { dialogs: [place.title], calls: 0, focus: place.confirm }, what);
        if (way === TWO_PRESSES[0][0]) await page.screenshot({ path: `${out}/canvas-editor-asked-${places.indexOf(place)}.png`, animations: 'disabled' });
        // The person's next press answers it, once, pressed the same way: what the answer gives the
        // focus to takes no more of it.
        await pressable(page);
        const answered = await press(page, '.rf-dialog .rf-dialog-actions .btn-primary');
        if (answered >= ONE_GESTURE_MS) {
          await putAside(page);
          return answered;
        }
        await page.waitForSelector('.rf-dialog', { state: 'detached' });
        await settled(page);
        const after = await seen();
        assert.deepEqual({ ...after, focus: undefined, history: await page.locator('.rf-versions-panel').count() },
          { dialogs: [], calls: 1, focus: undefined, history: place.reach ? 1 : 0 }, what);
        assert.ok(!/^<body/.test(after.focus), `${what}: ${after.focus}`);
        if (place.shown) await page.locator('#editor-root .rf-status-pill', { hasText: place.shown }).waitFor();
        return undefined;
      });
    }
  }
  assert.deepEqual(errors, []);
  await page.close();
});

test('"Straighten Line" goes with the bend and leaves the focus on its panel: one press however it comes, the arrow kept', async () => {
  const straighten = '#editor-root .rf-arrow-panel .rf-panel-body > button.btn:not(.btn-danger)';
  const { page, errors } = await openEditor(threeCards());
  for (const [way, press] of TWO_PRESSES) {
    await asOneGesture(way, async () => {
      const state = threeCards();
      state.edges[1].data.bend = { x: 0, y: 40 };
      await mountEditor(page, state);
      await page.evaluate(() => window.editor.board.setEdges((edges) => edges.map((edge) => ({ ...edge, selected: edge.id === 'e-bc' }))));
      await page.waitForSelector(straighten);
      assert.equal(await page.textContent(straighten), 'Straighten Line');
      if (way === TWO_PRESSES[0][0]) await page.screenshot({ path: `${out}/canvas-editor-straighten.png`, animations: 'disabled' });
      await focusOn(page, straighten);
      const gap = await press(page, straighten);
      await page.waitForFunction(() => window.state.sets.length >= 1);
      await settled(page);
      // Two gestures: the board is mounted again, with its bend, for the next try.
      if (gap >= ONE_GESTURE_MS) return gap;
      assert.deepEqual(await page.evaluate(() => ({
        sets: window.state.sets, arrows: window.editor.board.edges.map((edge) => edge.id),
        focus: document.activeElement.matches('#editor-root .rf-arrow-panel') ? 'the panel' : document.activeElement.outerHTML.slice(0, 120),
      })), {
        sets: [{ version: 4, ops: [{ kind: 'edge.update', id: 'e-bc', bend: null }] }], arrows: ['e-ab', 'e-bc'], focus: 'the panel',
      }, way);
      // The panel takes no key: Enter there does nothing.
      await page.keyboard.press('Enter');
      await settled(page);
      assert.equal((await setsOf(page)).length, 1, way);
      return undefined;
    });
  }
  // Under the pointer the red button stays red, its words readable (the page's pale hover for its own
  // outlined red buttons is not the canvas's).
  const remove = '#editor-root .rf-arrow-panel .btn-danger';
  await page.hover(remove);
  assert.deepEqual(await page.$eval(remove, (button) => [button.textContent, getComputedStyle(button).backgroundColor, getComputedStyle(button).color]),
    ['Remove Connection', 'rgb(180, 35, 24)', 'rgb(255, 255, 255)']);
  await page.screenshot({ path: `${out}/canvas-editor-straightened.png`, animations: 'disabled' });
  assert.deepEqual(errors, []);
  await page.close();
});

test('"Paste" is usable as soon as a card is copied or cut, right after the message\'s OK', async () => {
  const paste = '#editor-root .rf-rail button[aria-label="Paste (Ctrl+V)"]';
  const { page, errors } = await openEditor(threeCards());
  await page.evaluate(async () => {
    const { toast } = await import('/core/messages.js');
    window.FLOW_NOTIFY = (message, type) => toast(message, type);
  });
  for (const [button, kind] of [['Copy (Ctrl+C)', 'board'], ['Cut (Ctrl+X)', 'other']]) {
    // A kind of its own for each: its clipboard starts empty.
    await mountEditor(page, threeCards(), { kind });
    assert.equal(await page.isDisabled(paste), true, button);
    await nodeAt(page, 'A').click();
    await page.waitForFunction(() => document.querySelectorAll('#editor-root .react-flow__node.selected').length === 1);
    await page.click(`#editor-root .rf-rail button[aria-label="${button}"]`);
    await page.waitForSelector('#noticeModal:not([hidden])');
    assert.equal(await page.textContent('#noticeBody'), 'Copied 1 card.');
    await page.click('#noticeOk');
    await page.waitForSelector('#noticeModal', { state: 'hidden' });
    await settled(page);
    assert.equal(await page.isDisabled(paste), false, button);
    if (kind === 'board') await page.screenshot({ path: `${out}/canvas-editor-paste-ready.png`, animations: 'disabled' });
    await page.click(paste);
    await page.waitForFunction(() => window.state.sets.some((set) => set.ops.some((op) => op.kind === 'node.add')));
    const added = (await setsOf(page)).flatMap((set) => set.ops).filter((op) => op.kind === 'node.add');
    assert.deepEqual(added.map((op) => op.label), ['A'], button);
  }
  assert.deepEqual(errors, []);
  await page.close();
});

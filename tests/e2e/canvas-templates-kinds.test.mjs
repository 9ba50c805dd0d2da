// The board and example kinds of the server's pages in Chromium: the built bundle on the console's
// page, each kind mounted on its own root (which the console's page never has) over a small
// in-page canvas service (tests/e2e/fixtures/canvas-templates-service.js).
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { before, test } from 'node:test';
import { bundleCanvasFixture, cardFaces as faces } from './canvas-fixture.mjs';
import { clickTimeOver, consoleAndBrowser, openPage, shootThemes, toastShown } from './harness.mjs';

const started = consoleAndBrowser();
const serviceScript = readFileSync(new URL('./fixtures/canvas-templates-service.js', import.meta.url), 'utf8');
let pieces = '';

before(async () => {
  ({ script: pieces } = await bundleCanvasFixture('canvas-templates.js'));
});

// The console's page with a root of the kind (`root`: id and attributes) and the flow `flow`.
async function mountKind(root, flow, refuse = null) {
  const { page, errors } = await openPage(started.browser.context, started.console.url);
  await page.addScriptTag({ content: serviceScript });
  await page.evaluate(([given, kept, refused]) => {
    window.templateService.state.refuse = refused;
    if (kept) window.templateService.state.flows[given.attributes['data-flow-id']] = { flow: kept.flow, nodes: kept.nodes, edges: kept.edges || [], sets: [] };
    const element = document.createElement('div');
    element.id = given.id;
    element.className = 'cui';
    element.style.cssText = 'position:fixed;inset:0;z-index:1000;background:var(--white,#fff)';
    for (const [name, value] of Object.entries(given.attributes)) element.setAttribute(name, value);
    document.body.appendChild(element);
  }, [root, flow, refuse]);
  await page.addScriptTag({ url: '/vendor/flow-canvas/flow-canvas.js' });
  return { page, errors };
}

const setsOf = (page, id) => page.evaluate((flowId) => window.templateService.state.flows[flowId].sets, id);
const node = (page, id) => page.locator(`.react-flow__node[data-id="${id}"]`);
const toastSays = (page, text) => toastShown(page, text);

const boardRoot = {
  id: 'flow-board-root',
  attributes: { 'data-flow-id': 'B-1', 'data-can-write': 'true', 'data-users': JSON.stringify({ 'u-1': 'Ama Mensah' }) },
};
const boardFlow = () => ({
  flow: { flow_id: 'B-1', name: 'Smelting board', kind: 'board', status: 'active', version: 3, can_close: true },
  nodes: [{ id: 'n-1', type: 'card', position: { x: 0, y: 0 }, data: { label: 'Card 1', standard: ['added', 'by'] }, created_at: 1765700000, created_by: 'u-1' },
    { id: 'n-2', type: 'rakka', position: { x: 0, y: 300 }, data: { label: '', done: true } }],
});

test('the board kind: its cards, their menu, renaming and the next card', async () => {
  const { page, errors } = await mountKind(boardRoot, boardFlow());
  await node(page, 'n-2').waitFor();
  const first = node(page, 'n-1');
  assert.equal(await first.locator('.rf-card-kind').textContent(), 'Card');
  assert.equal(await first.locator('.rf-card-status').textContent(), 'Open');
  assert.deepEqual(await first.locator('.rf-fact dt').allTextContents(), ['Added', 'By']);
  assert.equal(await first.locator('.rf-fact dd').nth(1).textContent(), 'Ama Mensah');
  assert.equal(await node(page, 'n-2').locator('.rf-card-status').textContent(), 'Done');
  assert.equal(await node(page, 'n-2').locator('.rf-card-name').textContent(), 'Untitled card');
  assert.equal(await node(page, 'n-2').locator('.rf-card-kind').textContent(), 'Rakka');
  await shootThemes(page, 'canvas-templates-board-kind');

  await first.getByRole('button', { name: 'Actions' }).click();
  assert.deepEqual(await page.locator('.ra-menu--open [role=menuitem]').allTextContents(), ['Mark done', 'Rename', 'Delete']);
  // The menu "Card actions" opens below its button, its right edge under the button's.
  const [button, menu] = [await first.getByRole('button', { name: 'Actions' }).boundingBox(), await page.locator('.ra-menu--open').boundingBox()];
  assert.equal(await page.locator('.ra-menu--open').getAttribute('aria-label'), 'Card actions');
  assert.ok(Math.abs(menu.x + menu.width - (button.x + button.width)) <= 1 && menu.y >= button.y + button.height, JSON.stringify({ button, menu }));
  await page.locator('.ra-menu--open').getByRole('menuitem', { name: 'Mark done' }).click();
  await first.locator('.rf-card-status', { hasText: 'Done' }).waitFor();

  await first.locator('.rf-card-name').dblclick();
  await first.getByLabel('Card name').fill('Weigh-in');
  await page.keyboard.press('Enter');
  await first.locator('.rf-card-name', { hasText: 'Weigh-in' }).waitFor();
  await first.locator('.rf-card-name').dblclick();
  await first.getByLabel('Card name').fill('Never kept');
  await page.keyboard.press('Escape');
  await first.locator('.rf-card-name', { hasText: 'Weigh-in' }).waitFor();

  await first.getByRole('button', { name: 'Add the next card' }).click();
  await page.waitForFunction(() => document.querySelectorAll('.react-flow__node').length === 3);
  await first.getByRole('button', { name: 'Add the next card' }).click();
  await page.waitForFunction(() => window.templateService.state.flows['B-1'].sets.length === 4);
  const sets = await setsOf(page, 'B-1');
  assert.deepEqual(sets[0].ops, [{ kind: 'node.update', id: 'n-1', label: 'Card 1', data: { standard: ['added', 'by'], done: true } }]);
  assert.deepEqual(sets[1].ops, [{ kind: 'node.update', id: 'n-1', label: 'Weigh-in', data: { standard: ['added', 'by'], done: true } }]);
  const added = sets.slice(2).map((set) => set.ops.map((op) => [op.kind, op.type ?? op.source, op.label ?? op.target === set.ops[0].id, op.x, op.y]));
  assert.deepEqual(added, [
    [['node.add', 'card', 'Card 3', 390, 0], ['edge.add', 'n-1', true, undefined, undefined]],
    [['node.add', 'card', 'Card 4', 390, 170], ['edge.add', 'n-1', true, undefined, undefined]],
  ]);
  assert.deepEqual(sets[2].ops[0].data, { standard: ['added', 'by'] });
  assert.deepEqual(errors, []);
  await page.close();
});

test("the board kind says it couldn't open a board it cannot read", async () => {
  const { page } = await mountKind(boardRoot, null, 'The canvas service is unavailable right now.');
  await page.locator('.rf-error-card').waitFor();
  assert.equal(await page.locator('.rf-error-title').textContent(), "Couldn't open this board");
  assert.equal(await page.locator('.rf-error-text').textContent(), 'The canvas service is unavailable right now.');
  await page.close();
});

const exampleRoot = {
  id: 'flow-example-root',
  attributes: { 'data-flow-id': 'X-1', 'data-can-write': 'true', 'data-record': JSON.stringify({ name: 'Order 7', owner: 'Kofi Boateng', due: '2026-12-20' }) },
};

test('the example kind: the start card from the record, tasks and what is left to complete', async () => {
  const rated = { key: 'quality', type: 'rating', label: 'Quality', required: true };
  const { page, errors } = await mountKind(exampleRoot, {
    flow: { flow_id: 'X-1', name: 'X-1', kind: 'example', status: 'active', version: 1 },
    nodes: [{ id: 'n-t', type: 'task', position: { x: 0, y: 400 }, data: { label: 'Check seals', fields: [rated] } }],
  });
  await node(page, 'start').waitFor();
  const start = node(page, 'start');
  assert.deepEqual(await start.locator('.rf-fact dt').allTextContents(), ['Name', 'Owner', 'Due']);
  assert.deepEqual(await start.locator('.rf-fact dd').allTextContents(), ['Order 7', 'Kofi Boateng', '2026-12-20']);
  assert.equal(await start.getByRole('button', { name: 'Actions' }).count(), 0);
  assert.equal(await start.locator('.react-flow__handle-left').count(), 0, 'the start card takes no arrow in');

  const task = node(page, 'n-t');
  assert.equal(await task.locator('.rf-card-status').textContent(), 'Open');
  await page.getByRole('button', { name: '1 to complete' }).click();
  await toastSays(page, '1 card has required fields left.');
  await shootThemes(page, 'canvas-templates-example-kind');
  await task.getByRole('radio', { name: '3 of 5' }).click();
  await page.getByRole('button', { name: '1 to complete' }).waitFor({ state: 'detached' });
  // Clicked again later, as a press of its own, the rating is taken back.
  await clickTimeOver(page);
  await task.getByRole('radio', { name: '3 of 5' }).click();
  await page.getByRole('button', { name: '1 to complete' }).waitFor();

  await task.getByRole('button', { name: 'Actions' }).click();
  assert.deepEqual(await page.locator('.ra-menu--open [role=menuitem]').allTextContents(), ['Mark In Progress', 'Mark Done', 'Rename', 'Delete']);
  await page.locator('.ra-menu--open').getByRole('menuitem', { name: 'Mark In Progress' }).click();
  await task.locator('.rf-card-status', { hasText: 'In Progress' }).waitFor();
  await start.getByRole('button', { name: 'Add the next task' }).click();
  await page.waitForFunction(() => window.templateService.state.flows['X-1'].sets.length === 5);
  const sets = await setsOf(page, 'X-1');
  assert.deepEqual(sets[0].ops, [{ kind: 'node.add', id: 'start', type: 'start', label: 'Order 7', x: 0, y: 0, data: { standard: ['name', 'owner', 'due'] }, auto: true }]);
  assert.deepEqual(sets[1].ops[0].data, { fields: [rated], values: { quality: 3 } });
  assert.deepEqual(sets[2].ops[0].data, { fields: [rated] });
  assert.deepEqual(sets[3].ops[0].data, { fields: [rated], status: 'in_progress' });
  assert.deepEqual(sets[4].ops.map((op) => [op.kind, op.label, op.x, op.y]), [['node.add', 'Task 2', 390, 0], ['edge.add', undefined, undefined, undefined]]);
  assert.deepEqual(errors, []);
  await page.close();
});

test("the example kind's history words and the count's sentence", async () => {
  const { page } = await openPage(started.browser.context, started.console.url);
  await page.addScriptTag({ content: pieces });
  const seen = await page.evaluate(() => {
    const { exampleTexts, leftSentence } = window.canvasKinds;
    const names = new Map([['n-t', 'Check seals']]);
    const texts = exampleTexts();
    return [
      texts({ kind: 'node.add', payload: { node: 'start', type: 'start', label: 'Order 7' } }, { names }),
      texts({ kind: 'node.add', payload: { node: 'n-t', type: 'task', label: 'Check seals' } }, { names }),
      texts({ kind: 'node.update', payload: { node: 'n-t', before: { data: {} }, after: { data: { status: 'done' } } } }, { names }),
      texts({ kind: 'node.update', payload: { node: 'n-t', before: { label: 'A', data: {} }, after: { label: 'B', data: {} } } }, { names }),
      leftSentence(1), leftSentence(2),
    ];
  });
  assert.deepEqual(seen, ['Opened Order 7 on the canvas', 'Added task “Check seals”', 'Moved “Check seals” to Done', null,
    '1 card has required fields left.', '2 cards have required fields left.']);
  await page.close();
});

test('server kinds\' cards: the chip with icon and label, the head\'s tinted icon and title, handles marked while an arrow ends on them', async () => {
  const arrow = (id, source, target, targetHandle) => ({ id, source, target, sourceHandle: 'out', targetHandle, data: {} });
  const cases = [
    ['board', boardRoot, {
      flow: { flow_id: 'B-1', name: 'Smelting board', kind: 'board', status: 'active', version: 3 },
      nodes: [{ id: 'n-1', type: 'card', position: { x: 0, y: 0 }, data: { label: 'Card 1' } },
        { id: 'n-2', type: 'rakka', position: { x: 400, y: 300 }, data: { label: 'Rakka 2', done: true } },
        { id: 'n-3', type: 'card', position: { x: 400, y: 0 }, data: { label: 'Card 3' } }],
      edges: [arrow('e-12', 'n-1', 'n-2', 'top'), arrow('e-13', 'n-1', 'n-3', null)],
    }, {
      'n-1': { chip: ['clock', 'Open'], head: ['notes', true, true, 'Card 1'], linked: '' },
      'n-2': { chip: ['check-circle', 'Done'], head: ['boxes', true, true, 'Rakka 2'], linked: 'top' },
      'n-3': { chip: ['clock', 'Open'], head: ['notes', true, true, 'Card 3'], linked: 'in' },
    }],
    ['example', exampleRoot, {
      flow: { flow_id: 'X-1', name: 'X-1', kind: 'example', status: 'active', version: 1 },
      nodes: [{ id: 'start', type: 'start', position: { x: 0, y: 0 }, data: { label: 'Order 7' } },
        { id: 'n-t', type: 'task', position: { x: 400, y: 0 }, data: { label: 'Check seals', status: 'in_progress' } }],
      edges: [arrow('e-st', 'start', 'n-t', 'in')],
    }, {
      start: { chip: null, head: ['calendar', true, true, 'Order 7'], linked: null },
      'n-t': { chip: ['play', 'In Progress'], head: ['notes', true, true, 'Check seals'], linked: 'in' },
    }],
  ];
  for (const [kind, root, flow, expected] of cases) {
    const { page, errors } = await mountKind(root, flow);
    await page.waitForFunction((n) => document.querySelectorAll('.react-flow__edge').length === n, flow.edges.length);
    assert.deepEqual(await faces(page), expected, kind);
    await shootThemes(page, 'canvas-templates-faces', kind);
    // An arrow taken away leaves its end unmarked.
    const last = flow.edges[flow.edges.length - 1];
    await page.locator(`.react-flow__edge[data-id="${last.id}"]`).click();
    await page.keyboard.press('Delete');
    await page.waitForFunction((id) => !document.querySelector(`.react-flow__edge[data-id="${id}"]`), last.id);
    assert.equal((await faces(page))[last.target].linked, '', kind);
    assert.deepEqual(errors, []);
    await page.close();
  }
});

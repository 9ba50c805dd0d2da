// The lot board on the board editor, in Chromium against the real console (its copy of the canvas
// service) paired with the test server: the lot's words on the editor, the rail, copying, the tidy
// layout, the lab block, View, a reload under the operator's hands, and a page of the organisation's
// server without a host. The Refinery screen is a stand-in that holds the test's lots
// (canvas-refinery-setup.mjs); the cards' own steps are in canvas-refinery.test.mjs.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { isDeepStrictEqual } from 'node:util';
import { call, out, settled } from './harness.mjs';
import { lotOf, OPTIONS, STEP_TYPES } from './fixtures/refinery-lots.mjs';
import {
  batchLot, card, choose, fill, flowOf, menuOf, nodeOf, notes, openCanvas, savedFlow, seed, startCanvas, stopCanvas, until, witnessFields,
} from './canvas-refinery-setup.mjs';

const started = { server: null, console: null, browser: null };
before(() => startCanvas(started));
after(() => stopCanvas(started));

const inRoot = (selector) => `#refinery-flow-root ${selector}`;
const rail = (label) => inRoot(`.rf-rail button[aria-label="${label}"]`);
// The board's centre in the board's own units (the page may be zoomed as a whole).
function boardCentre(page) {
  return page.evaluate(() => {
    const board = document.querySelector('#refinery-flow-root .react-flow');
    const view = new DOMMatrix(getComputedStyle(document.querySelector('#refinery-flow-root .react-flow__viewport')).transform);
    return { x: (board.offsetWidth / 2 - view.e) / view.a, y: (board.offsetHeight / 2 - view.f) / view.a };
  });
}
const pick = (page, id, more = false) => page.click(`${card(id)} .rf-card-title`, more ? { modifiers: ['Shift'] } : {});

test("the lot board runs on the board editor: the lot's code, its words, Back to the host and the history in the refinery's words", async () => {
  const template = { id: 9, card_types: STEP_TYPES, cards: [{ key: 'c-lot', type: 'lot' }, { key: 'c-b', type: 'batch', x: 400 }], links: [{ source: 'c-lot', target: 'c-b' }] };
  for (const theme of ['light', 'dark']) {
    const flow = `LOT-E-${theme}`;
    const { page, errors } = await openCanvas(started, lotOf(flow, { template }), { theme });
    await page.waitForFunction(() => document.querySelectorAll('#refinery-flow-root .rr-node').length === 2);
    assert.equal(await page.textContent(inRoot('.rf-toolbar-title strong.rr-lot-code')), flow);
    assert.equal(await page.getAttribute(inRoot('.rf-modes .btn:text-is("Edit")'), 'title'), "Edit the lot's cards");
    assert.equal(await page.getAttribute(inRoot('.rf-toolbar .btn:has-text("Refresh")'), 'title'), 'Load the latest lot and canvas');
    assert.equal(await page.textContent(inRoot('.rf-toolbar .action-buttons .btn-danger')), 'Close');
    // The rail leads with Back, to the host.
    const first = await page.$eval(inRoot('.rf-rail button'), (button) => button.getAttribute('aria-label'));
    assert.equal(first, 'Back');
    await page.evaluate(() => {
      window.backs = 0;
      window.REFINERY_HOST.back = () => (window.backs += 1);
    });
    await page.click(rail('Back'));
    assert.equal(await page.evaluate(() => window.backs), 1);
    // The history tells the lot's versions in the refinery's words.
    await page.evaluate(() => {
      const through = window.FLOW_TRANSPORT;
      const summary = [
        { seq: 1, kind: 'node.add', payload: { node: 'lot', type: 'lot', label: 'LOT', group: 'g1', data: { laid: '9' } } },
        { seq: 2, kind: 'node.add', payload: { node: 'c-b', type: 'batch', label: 'Batch', group: 'g1' } },
        { seq: 3, kind: 'node.update', payload: { node: 'c-b', before: { label: 'Batch', data: { status: 'open' } }, after: { label: 'Batch', data: { status: 'done' } } } },
        // An output recorded on this console, then the same output under the server's id once uploaded.
        { seq: 4, kind: 'node.update', payload: { node: 'c-b', before: { label: 'Batch', data: { status: 'done' } }, after: { label: 'Batch', data: { status: 'done', link: { output_id: 'ref:o-1' } } } } },
        { seq: 5, kind: 'node.update', payload: { node: 'c-b', before: { label: 'Batch', data: { status: 'done', link: { output_id: 'ref:o-1' } } }, after: { label: 'Batch', data: { status: 'done', link: { output_id: 77 } } } } },
      ];
      const versions = { success: true, versions: [{ seq: 5, first_seq: 1, count: 5, current: true, at: Math.floor(Date.now() / 1000), summary }], users: {}, names: {}, links: {} };
      window.FLOW_TRANSPORT = (method, path, body) => (path.endsWith('/versions') ? Promise.resolve(versions) : through(method, path, body));
    });
    await page.click(inRoot('.rf-toolbar .btn:has-text("History")'));
    await page.click(inRoot('.rf-versions-list .rf-version-toggle'));
    await page.waitForSelector(inRoot('.rf-version-lines'));
    const told = await page.textContent(inRoot('.rf-versions-list'));
    assert.match(told, /Laid out the template/);
    assert.match(told, /Moved “Batch” to Done/);
    assert.equal(told.split('Recorded the output of “Batch”').length - 1, 1, told);
    await page.screenshot({ path: `${out}/canvas-refinery-editor-${theme}.png`, animations: 'disabled' });
    assert.deepEqual(errors, []);
    await page.close();
  }
});

test("the rail's add puts a card at the board's centre; the rail's delete keeps the lot card and signed cards", async () => {
  await seed(started.console, 'LOT-D1', [
    { id: 'd-signed', type: 'check', x: 400, y: 0, data: { fields: witnessFields, values: { ok: true }, status: 'open' } },
    { id: 'd-free', type: 'check', x: 400, y: 700, data: { status: 'open' } },
    { id: 'd-next', type: 'check', x: 800, y: 700, data: { status: 'open' } },
  ], [['lot', 'd-free'], ['d-free', 'd-next']]);
  const signoffs = { 'd-signed': { done: false, next: 'pic', next_label: 'PIC', steps: [] } };
  // No template: the cards draw with the plain card's look, and the rail adds plain cards.
  const { page, errors } = await openCanvas(started, lotOf('LOT-D1', { signoffs }));
  await page.waitForSelector(card('d-next'));

  // The lot card, a signed card and a free one picked: only the free one goes, with its arrows.
  await pick(page, 'lot');
  await pick(page, 'd-signed', true);
  await pick(page, 'd-free', true);
  await page.click(rail('Delete (Del)'));
  await page.waitForFunction(() => window.notes.length > 0);
  assert.deepEqual(await notes(page), [['error', "A signed card can't be deleted."]]);
  let answer = await savedFlow(started.console, 'LOT-D1', (saved) => !nodeOf(saved, 'd-free'));
  assert.deepEqual(answer.nodes.map((node) => node.id).sort(), ['d-next', 'd-signed', 'lot']);
  assert.deepEqual(answer.edges, []);
  assert.equal(await page.$(card('d-free')), null);

  // The Delete key leaves the lot card alone, and says why a signed card stays, as the rail does.
  await pick(page, 'lot');
  await page.keyboard.press('Delete');
  await settled(page);
  assert.equal((await flowOf(started.console, 'LOT-D1')).nodes.length, 3);
  assert.notEqual(await page.$(card('lot')), null);
  await page.evaluate(() => { window.notes.length = 0; });
  await pick(page, 'd-signed');
  await page.keyboard.press('Delete');
  await page.waitForFunction(() => window.notes.length > 0);
  assert.deepEqual(await notes(page), [['error', "A signed card can't be deleted."]]);
  await settled(page);
  assert.equal((await flowOf(started.console, 'LOT-D1')).nodes.length, 3);

  // Without card types of its own the add button adds a plain card, centred and selected.
  // The board's centre in the board's own units (the page may be zoomed as a whole).
  const centre = await boardCentre(page);
  await page.click(rail('Add card'));
  answer = await savedFlow(started.console, 'LOT-D1', (saved) => saved.nodes.some((node) => node.id.startsWith('n-')));
  const added = answer.nodes.find((node) => node.id.startsWith('n-'));
  assert.ok(added, JSON.stringify(answer.nodes));
  assert.deepEqual([added.type, added.data.label, added.data.status], ['task', 'Card', 'open']);
  assert.ok(Math.abs(added.position.x - (centre.x - 140)) < 1.5 && Math.abs(added.position.y - (centre.y - 60)) < 1.5,
    `${JSON.stringify(added.position)} vs ${JSON.stringify(centre)}`);
  await page.waitForSelector(`#refinery-flow-root .react-flow__node.selected[data-id="${added.id}"]`);
  assert.deepEqual(errors, []);
  await page.close();
});

test("copying a card takes its type, label and fields only; the lot card can't be copied", async () => {
  const fields = [{ key: 'note', type: 'text', label: 'Note' }];
  await seed(started.console, 'LOT-C1', [
    { id: 'c-card', type: 'process', label: 'Roast', x: 400, y: 0, data: { fields, values: { note: 'hot' }, status: 'running', link: { run_id: 11 } } },
  ]);
  const { page, errors } = await openCanvas(started, lotOf('LOT-C1', { template: { card_types: STEP_TYPES } }));
  await page.waitForSelector(card('c-card'));
  await pick(page, 'lot');
  await page.keyboard.press('Control+c');
  await settled(page);
  assert.deepEqual(await notes(page), []);
  assert.equal(await page.isDisabled(rail('Copy (Ctrl+C)')), true);

  await pick(page, 'c-card');
  await page.keyboard.press('Control+c');
  await page.waitForFunction(() => window.notes.length > 0);
  assert.deepEqual(await notes(page), [['success', 'Copied 1 card.']]);
  const centre = await boardCentre(page);
  await page.keyboard.press('Control+v');
  await page.waitForFunction(() => document.querySelectorAll('#refinery-flow-root .rr-node').length === 3);
  const copy = (await savedFlow(started.console, 'LOT-C1', (saved) => saved.nodes.some((node) => node.id.startsWith('n-'))))
    .nodes.find((node) => node.id.startsWith('n-'));
  assert.deepEqual([copy.type, copy.data.label, copy.data.fields, copy.data.values, copy.data.status, copy.data.link],
    ['process', 'Roast', fields, undefined, undefined, undefined]);
  // The copy lands at the board's centre less half a card, on a page zoomed as a whole too.
  assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--page-zoom').trim()), '0.9');
  assert.ok(Math.abs(copy.position.x - (centre.x - 140)) < 1.5 && Math.abs(copy.position.y - (centre.y - 60)) < 1.5,
    `${JSON.stringify(copy.position)} vs ${JSON.stringify(centre)}`);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the tidy layout is kept on this PC: nothing moves on the service, the next opening shows it', async () => {
  await seed(started.console, 'LOT-T1', [
    { id: 't-a', type: 'check', x: 37, y: 911, data: { status: 'open' } },
    { id: 't-b', type: 'check', x: -500, y: -300, data: { status: 'open' } },
  ], [['lot', 't-a'], ['t-a', 't-b']]);
  const { page, errors } = await openCanvas(started, lotOf('LOT-T1', { template: { card_types: STEP_TYPES } }));
  await page.waitForSelector(card('t-b'));
  const before = await flowOf(started.console, 'LOT-T1');
  await page.click(rail('Tidy layout'));
  await page.waitForFunction(() => Object.keys(localStorage).some((key) => key.startsWith('flow-layout:LOT-T1:')));
  await settled(page);
  const after_ = await flowOf(started.console, 'LOT-T1');
  assert.equal(after_.flow.version, before.flow.version);
  assert.deepEqual(after_.nodes.map((node) => node.position), before.nodes.map((node) => node.position));
  const stored = await page.evaluate(() => Object.entries(localStorage).filter(([key]) => key.startsWith('flow-layout:LOT-T1:')));
  assert.equal(stored.length, 1);
  const layout = JSON.parse(stored[0][1]);
  assert.ok(layout['t-a'] && layout['t-b'] && layout['t-b'].x > layout['t-a'].x, stored[0][1]);
  await page.close();

  const again = await openCanvas(started, lotOf('LOT-T1', { template: { card_types: STEP_TYPES } }));
  await again.page.waitForSelector(card('t-b'));
  const at = await again.page.$eval('#refinery-flow-root .react-flow__node[data-id="t-b"]', (node) => new DOMMatrix(getComputedStyle(node).transform));
  assert.deepEqual([at.e, at.f], [layout['t-b'].x, layout['t-b'].y]);
  assert.deepEqual([...errors, ...again.errors], []);
  await again.page.close();
});

test("the lab block: samples taken, what remains, where they are, and each report's facts, results and recoverables", async () => {
  const report = {
    id: 71, code: 'S-1', status_label: 'Verified', destination: 'THIRD_PARTY', lab: 'Assay Co', courier: 'DHL', tracking_no: 'TR-9',
    quantity: 50, unit: 'g', sample_type: 'Powder', taken_by: { name: 'Amara Okafor' }, card_key: 'l-report',
    report: {
      files: [{ name: 'assay.pdf' }, 'photo.jpg'], tested_by: 'Lee Chen', verified_by: 'Ines Duarte', report_date: '2026-12-01', report_no: 'R-7',
      results: [{ test: 'Au', result: '12.5 g/t', method: 'Fire assay' }], recoverables: [{ name: 'Gold', expected: '12', recovered: '' }], remarks: 'Within range',
    },
  };
  const lot = batchLot('LOT-LAB', [{ id: 31, material: 'Ingot', destination: 'NEXT_STAGE', quantity: 5, unit: 'kg', samples: [{ quantity: 0.25, unit: 'kg', status: 'SENT' }] }]);
  lot.runs[0].samples = [
    { card_key: 'l-weigh', quantity: 200, unit: 'g' },
    { card_key: 'l-weigh', quantity: 0.1, unit: 'kg', destination: 'THIRD_PARTY' },
    { card_key: 'l-weigh', quantity: 3, unit: 'pcs' },
    { material: 'Dore', quantity: 1, unit: 'kg', status: 'DONE' },
    report,
  ];
  await seed(started.console, 'LOT-LAB', [
    { id: 'l-out', type: 'single', x: 0, y: 300, data: { link: { run_id: 11, stage_id: 21, output_id: 31 } } },
    { id: 'l-weigh', type: 'check', x: 400, y: 300, data: { status: 'open', fields: [{ key: 'w', type: 'weighing', unit: 'g' }], values: { w: { gross: 1500, tare: 100 } } } },
    { id: 'l-name', type: 'check', x: 800, y: 300, data: { status: 'open', fields: [{ key: 'n', type: 'text', label: 'Output Name', title: true }], values: { n: 'Dore' } } },
    { id: 'l-report', type: 'check', x: 1200, y: 300, data: { status: 'open' } },
    { id: 'l-none', type: 'check', x: 1600, y: 300, data: { status: 'open' } },
  ]);
  const rows = (page, id) => page.$$eval(`${card(id)} .rr-lab > .rr-fact`, (facts) => facts.map((fact) => fact.innerText.replace(/\s+/g, ' ').trim()));
  for (const theme of ['light', 'dark']) {
    const { page, errors } = await openCanvas(started, lot, { theme });
    await page.waitForSelector(`${card('l-report')} .rr-report`);
    assert.deepEqual(await rows(page, 'l-out'), ['Sample Taken 0.25 kg', 'Remaining 5 kg', 'Lab With the lab']);
    assert.deepEqual(await rows(page, 'l-weigh'), ['Sample Taken 200 g + 0.1 kg + 3 pcs', 'Remaining 1,100 g', 'Lab With the third-party lab']);
    assert.deepEqual(await rows(page, 'l-name'), ['Sample Taken 1 kg', 'Lab Lab testing completed']);
    assert.equal(await page.$(`${card('l-none')} .rr-lab`), null);
    assert.deepEqual(await rows(page, 'l-report'), ['Sample Taken 50 g']);
    const shown = await page.$eval(`${card('l-report')} .rr-report`, (box) => ({
      heading: box.querySelector('.rr-block-title').textContent,
      facts: [...box.querySelectorAll(':scope > .rr-fact')].map((fact) => fact.innerText.replace(/\s+/g, ' ').trim()),
      tables: [...box.querySelectorAll('table')].map((table) => [...table.rows].map((row) => [...row.cells].map((cell) => cell.textContent))),
      remarks: box.querySelector('.rr-report-remarks').textContent,
    }));
    const day = await page.evaluate(() => new Date('2026-12-01').toLocaleDateString(undefined, { day: '2-digit', month: 'short', year: 'numeric' }));
    assert.deepEqual(shown, {
      heading: 'Third-Party Lab Report S-1 Verified',
      facts: ['Lab Assay Co', 'Courier DHL', 'Tracking no TR-9', 'Report files assay.pdf, photo.jpg', 'Sample 50 g · Powder', 'Taken by Amara Okafor',
        'Tested by Lee Chen', 'Verified by Ines Duarte', `Report date ${day}`, 'Report no R-7'],
      tables: [[['Test', 'Result', 'Method', 'Remarks'], ['Au', '12.5 g/t', 'Fire assay', '-']], [['Recoverable', 'Expected', 'Recovered'], ['Gold', '12', '-']]],
      remarks: 'Within range',
    });
    // The report's card in view for the picture.
    await page.evaluate(() => {
      document.querySelector('#refinery-flow-root .react-flow__viewport').style.transform = 'translate(-560px, -150px) scale(0.6)';
    });
    await page.screenshot({ path: `${out}/canvas-refinery-lab-${theme}.png`, animations: 'disabled' });
    assert.deepEqual(errors, []);
    await page.close();
  }
});

const plusOf = (id) => `${card(id)} .react-flow__handle[data-handleid="out"] .rf-handle-add-button`;

test('View changes nothing: no card menu, "+" or Lock buttons and every field shut; the "+" is the exit, the menu under its button', async () => {
  const types = [
    { key: 'lot', label: 'Lot', next: ['step'] },
    { key: 'step', label: 'Step', colour: 'blue', next: 'check' },
    ...STEP_TYPES,
  ];
  const template = { id: 3, card_types: types, cards: [], links: [{ source: 'lot', target: 'v-step' }] };
  await seed(started.console, 'LOT-V1', [
    { id: 'v-step', type: 'step', x: 400, y: 0, data: { status: 'open' } },
    { id: 'v-check', type: 'check', x: 400, y: 320, data: { fields: witnessFields, values: { ok: true }, status: 'open' } },
    { id: 'v-batch', type: 'batch', x: 800, y: 0, data: { fields: [{ key: 'w', type: 'weighing' }, { key: 'note', type: 'text', label: 'Note' }] } },
    { id: 'v-out', type: 'output', label: 'Bars', x: 800, y: 320, data: { status: 'open' } },
  ], [['lot', 'v-step']]);
  for (const theme of ['light', 'dark']) {
    const { page, errors } = await openCanvas(started, lotOf('LOT-V1', { template }), { theme });
    await page.waitForSelector(card('v-out'));
    // Editing: the lot card's and a step's exits are "+" buttons in place of the handle (a next
    // type given as one text counts); a type that may not add a next card keeps a plain handle.
    assert.equal(await page.getAttribute(plusOf('lot'), 'title'), 'Add Step');
    assert.equal(await page.getAttribute(plusOf('v-step'), 'title'), 'Add Check');
    assert.equal(await page.$(plusOf('v-check')), null);
    assert.notEqual(await page.$(`${card('v-check')} .react-flow__handle[data-handleid="out"]`), null);
    assert.equal(await page.$(inRoot('.rr-add-next')), null);
    // React Flow's own dress for its "output" type stays off a card of that name.
    assert.deepEqual(await page.$eval('#refinery-flow-root .react-flow__node[data-id="v-out"]', (node) => {
      const style = getComputedStyle(node);
      return [style.textAlign, style.paddingLeft, style.borderTopWidth, node.offsetWidth];
    }), ['start', '0px', '0px', 280]);

    // The card menu: its right edge under the button's, labelled as the card's actions.
    await page.click(`${card('v-batch')} .rr-menu-button`);
    await page.waitForSelector('.rf-portal.ra-menu');
    const placed = await page.evaluate(() => {
      const button = document.querySelector('#refinery-flow-root .rr-node[data-card="v-batch"] .rr-menu-button').getBoundingClientRect();
      const menu = document.querySelector('.rf-portal.ra-menu');
      const box = menu.getBoundingClientRect();
      return { label: menu.getAttribute('aria-label'), right: box.right - button.right, below: box.top - button.bottom, left: box.left, inside: box.right <= window.innerWidth };
    });
    assert.equal(placed.label, 'Card actions');
    assert.ok(Math.abs(placed.right) <= 1 && placed.below >= 0 && placed.left >= 7 && placed.inside, JSON.stringify(placed));
    assert.equal(await page.getAttribute(`${card('v-batch')} .rr-menu-button`, 'aria-label'), 'Actions');
    await page.screenshot({ path: `${out}/canvas-refinery-card-menu-${theme}.png`, animations: 'disabled' });
    // Escape closes the menu and nothing else: the card keeps its selection.
    const picked = () => page.$eval('#refinery-flow-root .react-flow__node[data-id="v-batch"]', (node) => node.classList.contains('selected'));
    const wasPicked = await picked();
    await page.keyboard.press('Escape');
    await page.waitForSelector('.rf-portal.ra-menu', { state: 'detached' });
    assert.equal(await picked(), wasPicked);
    assert.deepEqual(await menuOf(page, 'v-check'), ['Send for Signing', '|', 'Mark In Progress', 'Mark Done', '|', 'Delete']);
    assert.equal(await page.isVisible(`${card('v-batch')} .rr-weigh-button:has-text("Lock Gross")`), true);

    // View: nothing on the cards can change anything, and keys change nothing either.
    const version = (await flowOf(started.console, 'LOT-V1')).flow.version;
    await page.click(inRoot('.rf-modes .btn:text-is("View")'));
    await page.waitForSelector(inRoot('.rr-menu-button'), { state: 'detached' });
    assert.deepEqual(await page.evaluate(() => {
      const within = (selector) => [...document.querySelectorAll(`#refinery-flow-root ${selector}`)];
      return {
        menus: within('.rr-menu-button').length,
        plus: within('.rf-handle-add-button').length,
        locks: within('.rr-weigh-button').length,
        open: within('.react-flow__node input, .react-flow__node textarea, .react-flow__node button').filter((element) => !element.disabled).length,
        undo: within('.rf-toolbar .btn').some((button) => button.textContent.trim() === 'Undo'),
        rail: within('.rf-rail button').map((button) => button.getAttribute('aria-label')),
      };
    }), { menus: 0, plus: 0, locks: 0, open: 0, undo: false, rail: ['Back', 'Tidy layout', 'Zoom in', 'Zoom out', 'Fit everything on screen'] });
    await pick(page, 'v-check');
    await page.keyboard.press('Delete');
    await page.keyboard.press('Control+d');
    await page.screenshot({ path: `${out}/canvas-refinery-view-${theme}.png`, animations: 'disabled' });
    // Back to Edit: all of it returns; nothing was sent meanwhile.
    await page.click(inRoot('.rf-modes .btn:text-is("Edit")'));
    await page.waitForSelector(`${card('v-check')} .rr-menu-button`);
    assert.equal((await flowOf(started.console, 'LOT-V1')).flow.version, version);
    assert.equal(await page.getAttribute(plusOf('v-step'), 'title'), 'Add Check');

    if (theme === 'dark') {
      // A card added shows at once, before the service answers: the service is held here.
      await page.evaluate(() => {
        const through = window.FLOW_TRANSPORT;
        window.through = through;
        window.held = [];
        window.FLOW_TRANSPORT = (method, path, body) => (path.endsWith('/events')
          ? new Promise((resolve) => window.held.push(() => resolve(through(method, path, body))))
          : through(method, path, body));
      });
      const fresh = () => page.$$eval('#refinery-flow-root .react-flow__node[data-id^="n-"]', (nodes) => nodes.map((node) => {
        const matrix = new DOMMatrix(getComputedStyle(node).transform);
        return { id: node.dataset.id, x: matrix.e, y: matrix.f, picked: node.classList.contains('selected'), framed: !!node.querySelector('.rf-card') };
      }));
      // A double click on "+": two cards after the step, the second under the first (it counts the
      // first's arrow), each joined to the step, the last one picked.
      await page.dblclick(plusOf('v-step'));
      await page.waitForFunction(() => document.querySelectorAll('#refinery-flow-root .react-flow__node[data-id^="n-"]').length === 2);
      const two = await fresh();
      assert.deepEqual(two.map(({ x, y, picked: on, framed }) => [x, y, on, framed]), [[790, 0, false, true], [790, 190, true, true]]);
      await page.waitForFunction(() => document.querySelectorAll('#refinery-flow-root .react-flow__edge .react-flow__edge-path').length === 3);
      // The rail's add too.
      await page.click(rail('Add card'));
      await page.click('.rf-portal.ra-menu .ra-item:has-text("Check")');
      await page.waitForFunction(() => document.querySelectorAll('#refinery-flow-root .react-flow__node[data-id^="n-"]').length === 3);
      // And the card menu's Duplicate, as the board's: the copy shows at once, 40 across and 60
      // down, selected alone.
      await choose(page, 'v-step', 'Duplicate');
      await page.waitForFunction(() => document.querySelectorAll('#refinery-flow-root .react-flow__node[data-id^="n-"]').length === 4);
      assert.deepEqual((await fresh()).slice(3).map(({ x, y }) => [x, y]), [[440, 60]]);
      assert.deepEqual(await page.$$eval('#refinery-flow-root .react-flow__node.selected', (all) => all.map((node) => node.dataset.id)),
        [(await fresh())[3].id]);
      // Change sets go one at a time: the first is still held, the others wait behind it.
      assert.equal(await page.evaluate(() => window.held.length), 1);
      await page.evaluate(() => {
        window.FLOW_TRANSPORT = window.through;
        window.held.splice(0).forEach((release) => release());
      });
      const saved = await savedFlow(started.console, 'LOT-V1', (answer) => answer.nodes.filter((node) => node.id.startsWith('n-')).length === 4);
      const after = saved.nodes.filter((node) => node.id.startsWith('n-'));
      assert.deepEqual(after.slice(0, 2).map((node) => [node.id, node.position.x, node.position.y]), two.map((n) => [n.id, 790, n.y]));
      assert.deepEqual(saved.edges.filter((edge) => edge.source === 'v-step').map((edge) => edge.target).sort(), two.map((n) => n.id).sort());
      await page.screenshot({ path: `${out}/canvas-refinery-added-at-once.png`, animations: 'disabled' });
    }
    assert.deepEqual(errors, []);
    await page.close();
  }
});

test('a reload keeps what the operator holds: the selection, the arrow panel and a card being dragged', async () => {
  await seed(started.console, 'LOT-R1', [
    { id: 'r-a', type: 'check', x: 400, y: 0, data: { status: 'open' } },
    { id: 'r-b', type: 'check', x: 800, y: 0, data: { status: 'open' } },
    { id: 'r-c', type: 'check', x: 400, y: 420, data: { status: 'open', fields: [{ key: 'grade', type: 'dropdown', label: 'Grade', options: ['A', 'B'] }] } },
  ], [['r-a', 'r-b']]);
  const { page, errors } = await openCanvas(started, lotOf('LOT-R1', { template: { card_types: STEP_TYPES } }));
  await page.waitForSelector(card('r-b'));
  // A reload as the Refinery screen asks for one (every 10 s and after uploads); it has run once
  // the card another console added meanwhile shows.
  let added = 0;
  const reload = async () => {
    added += 1;
    const id = `r-more-${added}`;
    const { flow } = await flowOf(started.console, 'LOT-R1');
    const answer = await call(started.console, 'canvas_request', {
      method: 'POST', path: '/flows/LOT-R1/events',
      body: { version: flow.version, ops: [{ kind: 'node.add', id, type: 'check', label: id, x: -400, y: 300 * added, data: {} }] },
    });
    assert.equal(answer.success, true, JSON.stringify(answer));
    await page.evaluate(() => document.dispatchEvent(new CustomEvent('refinery:canvas-changed', { detail: { code: 'LOT-R1' } })));
    await page.waitForSelector(card(id));
  };
  const selected = (id) => page.$eval(`#refinery-flow-root .react-flow__node[data-id="${id}"]`, (node) => node.classList.contains('selected'));

  await pick(page, 'r-a');
  await reload();
  assert.equal(await selected('r-a'), true);

  // The arrow's panel stays open under the pointer, and its button still works.
  // A level arrow's box has no height, which the browser driver takes for hidden: the click goes to
  // the middle of its line.
  const middle = await page.$eval('#refinery-flow-root .react-flow__edge[data-id="e-0"] .react-flow__edge-interaction', (path) => {
    const point = path.getPointAtLength(path.getTotalLength() / 2);
    const onScreen = new DOMPoint(point.x, point.y).matrixTransform(path.getScreenCTM());
    return { x: onScreen.x, y: onScreen.y };
  });
  await page.mouse.click(middle.x, middle.y);
  await page.waitForSelector(inRoot('.rf-arrow-panel'));
  await reload();
  assert.equal(await page.isVisible(inRoot('.rf-arrow-panel button:has-text("Remove Connection")')), true);
  await page.click(inRoot('.rf-arrow-panel button:has-text("Remove Connection")'));
  await page.waitForSelector(inRoot('.rf-arrow-panel'), { state: 'detached' });
  await until(async () => (await flowOf(started.console, 'LOT-R1')).edges.length === 0, 'the connection removed');

  // A card being dragged stays under the pointer through a reload, and lands where it was dropped.
  const at = () => page.$eval('#refinery-flow-root .react-flow__node[data-id="r-b"]', (node) => {
    const matrix = new DOMMatrix(getComputedStyle(node).transform);
    return { x: matrix.e, y: matrix.f };
  });
  const title = await page.locator(`${card('r-b')} .rf-card-title`).boundingBox();
  await page.mouse.move(title.x + 20, title.y + 8);
  await page.mouse.down();
  await page.mouse.move(title.x + 80, title.y + 45, { steps: 6 });
  await page.mouse.move(title.x + 93, title.y + 57, { steps: 3 });
  const dragged = await at();
  assert.notDeepEqual(dragged, { x: 800, y: 0 });
  await reload();
  assert.deepEqual(await at(), dragged);
  await page.mouse.up();
  const stored = await page.evaluate(() => Object.entries(localStorage).find(([key]) => key.startsWith('flow-layout:LOT-R1:')));
  const spot = JSON.parse(stored[1])['r-b'];
  // Kept to one decimal, where the card lies.
  for (const value of [spot.x, spot.y]) assert.match(String(value), /^-?\d+(\.\d)?$/, stored[1]);
  assert.ok(Math.abs(spot.x - dragged.x) <= 0.05 && Math.abs(spot.y - dragged.y) <= 0.05, `${stored[1]} vs ${JSON.stringify(dragged)}`);
  assert.equal(await selected('r-b'), true);
  await reload();
  assert.equal(await selected('r-b'), true);

  // Keys on a card's own controls are theirs: a list select opened, walked and shut from the keyboard
  // neither picks, drops nor moves its card; the arrows on a focused card move nothing either (a
  // move is made by dragging, and sent).
  const placeOf = (id) => page.$eval(`#refinery-flow-root .react-flow__node[data-id="${id}"]`, (node) => [node.classList.contains('selected'), node.style.transform]);
  await pick(page, 'r-c');
  const held = await placeOf('r-c');
  assert.equal(held[0], true);
  await page.focus(`${card('r-c')} .rf-select-trigger`);
  for (const key of ['ArrowDown', 'ArrowDown', 'Escape', 'Enter', 'Escape', ' ', 'ArrowUp', 'Escape', 'Escape']) {
    await page.keyboard.press(key);
    assert.deepEqual(await placeOf('r-c'), held, key);
  }
  assert.equal(await page.$('.rf-portal.rf-select-list'), null);
  await page.focus('#refinery-flow-root .react-flow__node[data-id="r-c"]');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowDown');
  assert.deepEqual(await placeOf('r-c'), held);

  // The history counts a "start" card as the lot card: its layout reads as one line.
  await page.evaluate(() => {
    const through = window.FLOW_TRANSPORT;
    const summary = [
      { seq: 1, kind: 'node.add', payload: { node: 'lot', type: 'start', label: 'LOT-R1', group: 1, data: { laid: '4' } } },
      { seq: 2, kind: 'node.add', payload: { node: 'r-a', type: 'check', label: 'Check', group: 1 } },
    ];
    const versions = { success: true, versions: [{ seq: 2, first_seq: 1, count: 2, current: true, at: Math.floor(Date.now() / 1000), summary }], users: {}, names: {}, links: {} };
    window.FLOW_TRANSPORT = (method, path, body) => (path.endsWith('/versions') ? Promise.resolve(versions) : through(method, path, body));
  });
  await page.click(inRoot('.rf-toolbar .btn:has-text("History")'));
  await page.click(inRoot('.rf-versions-list .rf-version-toggle'));
  await page.waitForSelector(inRoot('.rf-version-lines'));
  assert.deepEqual(await page.$$eval(inRoot('.rf-version-lines li'), (lines) => lines.map((line) => line.textContent)), ['Laid out the template']);
  assert.deepEqual(errors, []);
  await page.close();
});

// A page of the organisation's server: no host, so the canvas reads the lot and runs its steps
// through the refinery service (answered here by the test) and names the canvas itself.
// Types into a card's field as a person does: a click on it, its text replaced by keys, Enter. (A
// focus put on the next field by script right after an Enter is that Enter's own move to the page,
// which takes no Enter for the double-click time.)
async function typeIn(page, control, text) {
  await page.click(control);
  await page.keyboard.press('Control+A');
  await page.keyboard.type(text);
  await page.keyboard.press('Enter');
}

async function openServerPage(lot, { fresh = null } = {}) {
  const page = await started.browser.context.newPage();
  const errors = [];
  const requests = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.route('**/api/v1/production/refinery/**', async (route) => {
    const request = route.request();
    const path = new URL(request.url()).pathname.replace('/api/v1/production/refinery', '');
    const body = request.postData() ? JSON.parse(request.postData()) : null;
    requests.push({ method: request.method(), path, body, csrf: request.headers()['x-csrftoken'] });
    let answer = { success: true };
    if (path === '/options') answer.options = OPTIONS;
    else if (path === `/batches/${lot.code}`) answer.lot = lot;
    else if (path.endsWith('/runs')) answer.lot = fresh;
    else if (path.endsWith('/qr')) return route.fulfill({ status: 404, body: '' });
    return route.fulfill({ contentType: 'application/json', body: JSON.stringify(answer) });
  });
  await page.goto(started.console.url);
  await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
  await page.evaluate(async (given) => {
    for (const id of ['refinery-flow-root', 'refinery-flow-users']) document.getElementById(id)?.remove();
    const meta = document.createElement('meta');
    meta.name = 'csrf-token';
    meta.content = 'tok-1';
    document.head.appendChild(meta);
    const panel = document.createElement('div');
    panel.style.cssText = 'position:fixed;inset:0;z-index:1000;display:flex;flex-direction:column;padding:12px;background:var(--white, #fff)';
    const root = document.createElement('div');
    root.id = 'refinery-flow-root';
    root.className = 'flow-canvas-root';
    root.setAttribute('data-flow-id', given.code);
    root.setAttribute('data-can-write', 'true');
    root.setAttribute('data-flow-user', 'u-1');
    root.setAttribute('data-record', JSON.stringify({ name: given.code, template: given.template, lot: given }));
    panel.appendChild(root);
    document.body.appendChild(panel);
    const { invoke } = await import('/core/bridge.js');
    // The service's flow as a server page sees it: renamable, made from a template.
    window.FLOW_TRANSPORT = async (method, path, body) => {
      const answer = await invoke('canvas_request', { method, path, body: body === undefined ? null : body });
      if (method === 'GET' && answer.flow) answer.flow = { ...answer.flow, can_rename: true, template: { name: 'Standard' } };
      return answer;
    };
    window.notes = [];
    window.FLOW_NOTIFY = (message, type) => window.notes.push([type, message]);
    delete window.REFINERY_HOST;
    const script = document.createElement('script');
    script.src = '/vendor/flow-canvas/flow-canvas.js';
    document.head.appendChild(script);
  }, lot);
  await page.waitForSelector('#refinery-flow-root .rr-node');
  return { page, errors, requests };
}

test('without a host: the canvas names itself, reads and steps through the refinery service, and signers sign on the card', async () => {
  const signoffs = { 'h-sign': { done: false, can_sign: true, next: 'supervisor', next_label: 'Supervisor', steps: [{ at: '2026-12-01T08:00:00Z', name: 'Amara Okafor' }, {}, {}] } };
  await seed(started.console, 'LOT-H1', [
    { id: 'h-sign', type: 'check', x: 400, y: 0, data: { status: 'open', fields: witnessFields, values: { ok: true } } },
    { id: 'h-batch', type: 'batch', x: 400, y: 400, data: { fields: [{ key: 'w', type: 'weighing' }] } },
  ]);
  const lot = lotOf('LOT-H1', { template: { card_types: STEP_TYPES }, signoffs, inputs: [{ id: 5, material: 'Anode slime', quantity: 40, unit: 'kg', remaining: 40 }] });
  const fresh = { ...lot, runs: [{ id: 12, code: 'B-12', status: 'OPEN', stages: [] }] };
  const { page, errors, requests } = await openServerPage(lot, { fresh });
  assert.equal(await page.inputValue(inRoot('input[aria-label="Canvas name"]')), 'LOT-H1');
  assert.equal(await page.textContent(inRoot('.rr-template-chip')), 'Made from the template “Standard”');
  assert.equal(await page.$(rail('Back')), null);
  assert.equal(await page.$(inRoot('.rr-lot-code')), null);
  assert.ok(requests.some((r) => r.method === 'GET' && r.path === '/batches/LOT-H1' && r.csrf === 'tok-1'), JSON.stringify(requests));
  assert.ok(requests.some((r) => r.path === '/options'));

  // Renamed in place.
  await page.fill(inRoot('input[aria-label="Canvas name"]'), 'Lot H1 board');
  await page.keyboard.press('Enter');
  assert.equal((await savedFlow(started.console, 'LOT-H1', (saved) => saved.flow.name === 'Lot H1 board')).flow.name, 'Lot H1 board');

  // The weighing takes typed weights; the batch goes to the service without the weighed list.
  await typeIn(page, `${card('h-batch')} #rr-h-batch__w__gross`, '52');
  await typeIn(page, `${card('h-batch')} #rr-h-batch__w__tare`, '2');
  const weighed = await savedFlow(started.console, 'LOT-H1', (saved) => nodeOf(saved, 'h-batch')?.data.values?.w?.tare !== undefined);
  assert.deepEqual(nodeOf(weighed, 'h-batch').data.values, { w: { gross: 52, tare: 2 } });
  await choose(page, 'h-batch', 'Start Batch');
  await fill(page, { controller: 'Bruno Keller' });
  await page.waitForFunction(() => window.notes.length > 0);
  assert.deepEqual(await notes(page), [['success', 'Batch B-12 started.']]);
  const run = requests.find((r) => r.path === '/batches/LOT-H1/runs');
  assert.deepEqual(run.body, { input_id: 5, controller_user_id: 'demo-bruno', gross: 52, tare: 2, unit: 'kg' });

  // A signer signs, or sends the card back with what needs correcting.
  assert.deepEqual((await menuOf(page, 'h-sign')).slice(0, 2), ['Sign as Supervisor', 'Send Back as Supervisor']);
  await choose(page, 'h-sign', 'Send Back as Supervisor');
  await page.waitForSelector('.rf-dialog--form');
  assert.equal(await page.textContent('.rf-dialog-title'), 'Send Card Back');
  await fill(page, { reason: 'Tare missing' });
  await page.waitForFunction(() => window.notes.length > 0);
  assert.deepEqual(await notes(page), [['success', 'Sent back to the team.']]);
  await choose(page, 'h-sign', 'Sign as Supervisor');
  await page.waitForFunction(() => window.notes.length > 0);
  assert.deepEqual(await notes(page), [['success', 'Signed.']]);
  const posts = requests.filter((r) => r.method === 'POST' && r.path.includes('/cards/')).map((r) => [r.path, r.body]);
  assert.deepEqual(posts, [['/batches/LOT-H1/cards/h-sign/reject', { reason: 'Tare missing' }], ['/batches/LOT-H1/cards/h-sign/sign', {}]]);
  await page.screenshot({ path: `${out}/canvas-refinery-no-host.png`, animations: 'disabled' });
  assert.deepEqual(errors, []);
  await page.close();
});

// Two changes of one card made quickly, each confirmed, the first still on its way to the service
// while the second is made: both are saved, the second over the first.
const NOTE = { key: 'note', type: 'text', label: 'Note' };
const COUNT = { key: 'count', type: 'number', label: 'Count' };
const GRADE = { key: 'grade', type: 'dropdown', label: 'Grade', options: ['A', 'B'] };
const QUICK = [
  { name: 'a weighing: gross, then tare', fields: [{ key: 'w', type: 'weighing' }], edits: [['w__gross', '52'], ['w__tare', '2']], values: { w: { gross: 52, tare: 2 } } },
  { name: 'a text, then a number', fields: [NOTE, COUNT], edits: [['note', 'first'], ['count', '7']], values: { note: 'first', count: 7 } },
  { name: 'a number, then a list', fields: [COUNT, GRADE], edits: [['count', '3'], ['grade', 'B']], values: { count: 3, grade: 'B' } },
  { name: 'a list, then a text', fields: [GRADE, NOTE], edits: [['grade', 'A'], ['note', 'after']], values: { grade: 'A', note: 'after' } },
  { name: 'one text twice', fields: [NOTE], edits: [['note', 'one'], ['note', 'two']], values: { note: 'two' } },
];

test('two quick changes of a card, the first still on its way: both are saved, the second over the first', async () => {
  await seed(started.console, 'LOT-Q1', QUICK.map(({ fields }, n) => ({ id: `q-${n}`, type: 'check', x: (n % 3) * 340, y: 200 + Math.floor(n / 3) * 360, data: { fields } })));
  const { page, errors } = await openServerPage(lotOf('LOT-Q1', { template: { card_types: STEP_TYPES } }));
  await page.waitForSelector(`${card(`q-${QUICK.length - 1}`)} .rr-field`);
  // Change sets wait in the page while window.holding is set, each until window.letGo().
  await page.evaluate(() => {
    const through = window.FLOW_TRANSPORT;
    window.held = [];
    window.sets = [];
    window.letGo = () => {
      window.holding = false;
      for (const go of window.held.splice(0)) go();
    };
    window.FLOW_TRANSPORT = (method, path, body) => {
      if (method === 'POST' && path.endsWith('/events')) window.sets.push(body.ops);
      if (!window.holding || method !== 'POST' || !path.endsWith('/events')) return through(method, path, body);
      return new Promise((resolve, reject) => window.held.push(() => through(method, path, body).then(resolve, reject)));
    };
  });
  for (const [n, { name, fields, edits, values }] of QUICK.entries()) {
    const id = `q-${n}`;
    await page.evaluate(() => {
      window.holding = true;
      window.sets = [];
    });
    for (const [step, [key, text]] of edits.entries()) {
      const field = fields.find((entry) => key.split('__')[0] === entry.key);
      if (field.type === 'dropdown') {
        await page.click(`${card(id)} [data-field="${key}"] .rf-select-trigger`);
        await page.click(`.rf-portal.rf-select-list .rf-select-option:text-is("${text}")`);
      } else {
        await typeIn(page, `${card(id)} #rr-${id}__${key}`, text);
      }
      // The first change set is held on its way; the second waits behind it.
      if (step === 0) await page.waitForFunction(() => window.held.length === 1);
    }
    await page.evaluate(() => window.letGo());
    const saved = await savedFlow(started.console, 'LOT-Q1', (answer) => isDeepStrictEqual(nodeOf(answer, id)?.data.values, values));
    assert.deepEqual(nodeOf(saved, id).data.values, values, name);
    assert.equal((await page.evaluate(() => window.sets)).length, 2, name);
  }
  await page.screenshot({ path: `${out}/canvas-refinery-quick-changes.png`, animations: 'disabled' });
  assert.deepEqual(errors, []);
  await page.close();
});

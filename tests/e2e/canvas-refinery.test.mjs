// Refinery cards and their steps on the lot canvas, in Chromium against the real console (its copy
// of the canvas service) paired with the test server. The Refinery screen is a stand-in that holds
// the test's lots; the host's step saving, weight locking and signing are recorded in the page.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { cardFaces, focusOn, HELD, heldState, TWO_PRESSES } from './canvas-fixture.mjs';
import { asOneGesture, call, ONE_GESTURE_MS, out, settled } from './harness.mjs';
import { lotOf, OPTIONS, STEP_TYPES } from './fixtures/refinery-lots.mjs';
import {
  acts, batchLot, card, choose, fill, flowOf, holdActs, menuOf, nodeOf, notes, openCanvas, savedFlow, seed, startCanvas, stopCanvas,
  until, witnessFields,
} from './canvas-refinery-setup.mjs';

const started = { server: null, console: null, browser: null };
before(() => startCanvas(started));
after(() => stopCanvas(started));

test("the template is laid out once: the lot card's marker, reachable cards only, arrows, and no second layout", async () => {
  const template = {
    id: 7, name: 'Standard', card_types: STEP_TYPES,
    cards: [
      { key: 'c-lot', type: 'lot', x: 100, y: 50, fields: [{ key: 'mat', type: 'data', label: 'Material', column: 'material' }] },
      { key: 'c-batch', type: 'batch', x: 500, y: 50 },
      { key: 'c-roast', type: 'process', x: 900.04, y: 50, label: 'Roast' },
      { key: 'c-stray', type: 'process', x: 900, y: 400 },
    ],
    // The stray card is not reached from the lot card, so it is not laid out, and its link is
    // left out with it: the rest of the layout still arrives.
    links: [{ source: 'c-lot', target: 'c-batch' }, { source: 'c-batch', target: 'c-roast' }, { source: 'c-stray', target: 'c-roast' }],
  };
  // A new board, and a board whose lot card is there (at 0,0) without a marker.
  await call(started.console, 'canvas_request', {
    method: 'POST', path: '/flows/LOT-L3/events', body: { version: 0, ops: [{ kind: 'node.add', id: 'n-lot', type: 'lot', label: 'LOT-L3', x: 0, y: 0, data: {} }] },
  });
  const cases = [
    { flow: 'LOT-L1', lotId: 'lot', batchAt: { x: 500, y: 50 } },
    { flow: 'LOT-L3', lotId: 'n-lot', batchAt: { x: 400, y: 0 } },
  ];
  for (const { flow, lotId, batchAt } of cases) {
    const { page, errors } = await openCanvas(started, lotOf(flow, { template }));
    await page.waitForFunction(() => document.querySelectorAll('#refinery-flow-root .rr-node').length === 3);
    const answer = await flowOf(started.console, flow);
    const byId = Object.fromEntries(answer.nodes.map((node) => [node.id, node]));
    assert.deepEqual(Object.keys(byId).sort(), [lotId, 'c-batch', 'c-roast'].sort(), flow);
    assert.equal(byId[lotId].data.laid, '7', JSON.stringify(answer));
    assert.deepEqual(byId[lotId].data.fields, template.cards[0].fields);
    assert.deepEqual(byId['c-batch'].position, batchAt);
    assert.equal(byId['c-roast'].data.label, 'Roast');
    assert.equal(byId['c-batch'].data.status, 'open');
    assert.deepEqual(answer.edges.map((edge) => [edge.id, edge.source, edge.target]),
      [[`l-${flow}-1`, lotId, 'c-batch'], [`l-${flow}-2`, 'c-batch', 'c-roast']]);
    assert.equal(await page.textContent(`${card(lotId)} .rr-field .rr-readonly`), 'Anode slime, Sweepings');
    await page.screenshot({ path: `${out}/canvas-refinery-laid-out-${flow}.png`, animations: 'disabled' });
    assert.deepEqual(errors, []);
    await page.close();
  }

  // Opened again with a template that grew: the marker holds, nothing is added.
  const before = (await flowOf(started.console, 'LOT-L1')).flow.version;
  const grown = { ...template, id: 8, links: [...template.links, { source: 'c-roast', target: 'c-stray' }] };
  const { page } = await openCanvas(started, lotOf('LOT-L1', { template: grown }));
  await settled(page);
  const again = await flowOf(started.console, 'LOT-L1');
  assert.equal(again.flow.version, before);
  assert.equal(again.nodes.length, 3);
  await page.close();
});

test('a lot without a template gets only its lot card, marked "none", showing the lot\'s facts', async () => {
  for (const theme of ['light', 'dark']) {
    const flow = `LOT-N-${theme}`;
    const { page, errors } = await openCanvas(started, lotOf(flow, { input_kg: 120, remaining_kg: 80.5 }), { theme });
    const answer = await savedFlow(started.console, flow, (saved) => saved.nodes.length > 0);
    assert.deepEqual(answer.nodes.map((node) => [node.id, node.type, node.data.laid, node.data.label]), [['lot', 'lot', 'none', flow]]);
    const facts = await page.$$eval(`${card('lot')} .rr-fact`, (rows) => rows.map((row) => row.innerText.replace(/\s+/g, ' ').trim()));
    assert.deepEqual(facts, ['Material Anode slime, Sweepings', 'Total In 120 kg', 'Remaining 80.5 kg', 'Status Open']);
    // The card's facts are a definition list: each a name and its value, in line with the card's text.
    const terms = await page.$$eval(`${card('lot')} .rf-card-body > dl.rr-facts > .rr-fact`, (rows) => rows.map((row) => [...row.children].map((part) => [
      part.tagName, getComputedStyle(part).marginLeft])));
    assert.deepEqual(terms, Array(4).fill([['DT', '0px'], ['DD', '0px']]));
    assert.equal(await page.textContent(`${card('lot')} .rf-card-status`), 'Open');
    assert.equal(await page.$(`${card('lot')} .rr-menu-button`), null);
    await page.screenshot({ path: `${out}/canvas-refinery-lot-${theme}.png`, animations: 'disabled' });
    assert.deepEqual(errors, []);
    await page.close();
  }
});

test('a weighing field in grams locks 1.2345678 kg as 1234.5678 g, shown as "1,234.568 g", with the lock kept', async () => {
  const template = {
    id: 'w', card_types: STEP_TYPES,
    cards: [{ key: 'c-lot', type: 'lot' }, { key: 'c-w', type: 'batch', x: 400, fields: [{ key: 'w', type: 'weighing', unit: 'g', label: 'Sample Weighing' }] }],
    links: [{ source: 'c-lot', target: 'c-w' }],
  };
  const lock = { id: 'lock-1', weight: 1.2345678, unit: 'kg' };
  for (const theme of ['light', 'dark']) {
    const flow = `LOT-G-${theme}`;
    const { page, errors } = await openCanvas(started, lotOf(flow, { template }), { theme, lock });
    await page.waitForSelector(`${card('c-w')} .rr-weighing`);
    assert.equal(await page.textContent(`${card('c-w')} .rr-live-weight`), 'No reading');
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('refinery-scale-reading', { detail: { weight: 0.5, stable: true, unit: 'kg' } })));
    assert.equal(await page.textContent(`${card('c-w')} .rr-live-weight`), '500 g');
    assert.equal(await page.textContent(`${card('c-w')} .rr-live-state`), 'Stable');
    await page.click(`${card('c-w')} .rr-weigh-button:text-is("Lock Gross")`);
    await page.waitForFunction((sel) => document.querySelector(`${sel} [data-row="gross"] .rr-weigh-value`).textContent !== '—', card('c-w'));
    assert.equal(await page.textContent(`${card('c-w')} [data-row="gross"] .rr-weigh-value`), '1,234.568 g');
    assert.equal(await page.textContent(`${card('c-w')} [data-row="gross"] button`), 'Weigh Again');
    assert.equal(await page.textContent(`${card('c-w')} .rr-weigh-net .rr-weigh-value`), '1,234.568 g');
    const saved = nodeOf(await savedFlow(started.console, flow, (answer) => nodeOf(answer, 'c-w')?.data.values?.w?.gross_lock), 'c-w');
    assert.deepEqual(saved.data.values.w, { gross: 1234.5678, gross_lock: lock });
    await page.screenshot({ path: `${out}/canvas-refinery-weighing-${theme}.png`, animations: 'disabled' });
    assert.deepEqual(errors, []);
    await page.close();
  }
});

test('the consumables block: labelled rows that fit the card; required blocks carry the mark', async () => {
  const fields = [
    { key: 'w', type: 'weighing', required: true },
    { key: 'sig', type: 'witness', required: true },
    { key: 'used', type: 'consumables', label: 'Chemicals Used', required: true },
  ];
  const options = {
    ...OPTIONS,
    chemicals: [{ stock_id: 7, code: 'NaCN', available: 12.5, unit: 'kg' }, { stock_id: 8, code: 'HCl-32', available: 1400, unit: 'litre' }],
    output_units: ['kg', 'g', 'litre'],
  };
  const items = [{ stock_id: '8', quantity: 2.5, unit: 'litre' }, { stock_id: '', quantity: null, unit: '' }];
  await seed(started.console, 'LOT-CS1', [{ id: 'c-mix', type: 'batch', x: 400, y: 0, data: { fields, values: { used: { items } } } }]);
  for (const theme of ['light', 'dark']) {
    const { page, errors } = await openCanvas(started, lotOf('LOT-CS1', { template: { card_types: STEP_TYPES } }), { options, theme });
    const block = `${card('c-mix')} .rr-consumables`;
    await page.waitForSelector(`${block} .rr-consumable`);
    // Every block title of a required field carries the mark.
    const titles = await page.$$eval(`${card('c-mix')} .rr-block-title`, (all) => all.map((title) => [title.textContent, !!title.querySelector('.rf-required')]));
    assert.deepEqual(titles, [['Weighing *', true], ['Signatures *', true], ['Chemicals Used *', true]]);
    const rows = await page.$$eval(`${block} .rr-consumable`, (all) => all.map((row) => [...row.querySelectorAll('.rr-field-label')].map((label) => label.textContent)));
    assert.deepEqual(rows, [['Consumable', 'Quantity', 'Unit'], ['Consumable', 'Quantity', 'Unit']]);
    // Nothing of the card reaches past its right edge; the chosen consumable reads on one line.
    const fit = await page.$eval(card('c-mix'), (node) => {
      const face = node.querySelector('.rf-card').getBoundingClientRect();
      const past = [...node.querySelectorAll('.rf-card *')].filter((element) => element.getBoundingClientRect().right > face.right + 0.5)
        .map((element) => element.className || element.tagName);
      const label = node.querySelector('.rr-consumable .rf-select-label');
      const controls = [...node.querySelector('.rr-consumable').querySelectorAll('.rf-select-trigger, input.rf-input, .rr-consumable-remove')];
      return { past, heights: controls.map((control) => control.offsetHeight), oneLine: label.scrollWidth <= label.clientWidth && label.offsetHeight < 24, text: label.textContent };
    });
    assert.deepEqual(fit, { past: [], heights: [38, 38, 38, 38], oneLine: true, text: 'HCl-32 · 1,400 litre left' });
    await page.locator(`${block} .rr-consumable .rf-select-trigger`).first().click();
    const entries = await page.$$eval('.rf-portal.rf-select-list .rf-select-option', (all) => all.map((entry) => [entry.textContent, entry.offsetHeight, entry.scrollWidth <= entry.clientWidth]));
    assert.deepEqual(entries, [['NaCN · 12.5 kg left', 36, true], ['HCl-32 · 1,400 litre left', 36, true]]);
    await page.screenshot({ path: `${out}/canvas-refinery-consumables-${theme}.png`, animations: 'disabled' });
    await page.keyboard.press('Escape');
    assert.deepEqual(errors, []);
    await page.close();
  }
});

test("a card's list fields open on an empty first entry that clears them; the process's owner goes with its value", async () => {
  const fields = [
    { key: 'grade', type: 'dropdown', label: 'Grade', options: ['A', 'B'] }, { key: 'eq', type: 'equipment' },
    { key: 'pr', type: 'process' }, { key: 'un', type: 'unit' },
  ];
  const values = { grade: 'B', eq: 'F1', pr: '3', un: 'g' };
  await seed(started.console, 'LOT-LS1', [{ id: 'c-list', type: 'check', x: 0, y: 200, data: { fields, values, owner: '3' } }]);
  const { page, errors } = await openCanvas(started, lotOf('LOT-LS1', { template: { card_types: STEP_TYPES } }), { options: { ...OPTIONS, output_units: ['kg', 'g'] } });
  const cases = [
    { key: 'grade', entries: ['Choose', 'A', 'B'], shown: 'Choose' },
    { key: 'eq', entries: ['Choose the equipment', 'F1 · Furnace 1'], shown: 'Choose the equipment' },
    { key: 'pr', entries: ['Choose the process', 'Leach'], shown: 'Choose the process' },
    { key: 'un', entries: ['Choose the unit', 'kg', 'g'], shown: 'Choose the unit' },
  ];
  for (const { key, entries, shown } of cases) {
    const trigger = `${card('c-list')} [data-field="${key}"] .rf-select-trigger`;
    await page.click(trigger);
    await page.waitForSelector('.rf-portal.rf-select-list');
    assert.deepEqual(await page.$$eval('.rf-portal.rf-select-list .rf-select-option', (all) => all.map((entry) => entry.textContent)), entries, key);
    await page.click(`.rf-portal.rf-select-list .rf-select-option:text-is("${shown}")`);
    await page.waitForFunction((sel) => document.querySelector(sel)?.classList.contains('is-empty'), trigger);
    assert.equal(await page.textContent(trigger), shown, key);
  }
  const saved = nodeOf(await savedFlow(started.console, 'LOT-LS1', (answer) => Object.values(nodeOf(answer, 'c-list').data.values || {}).every((value) => value === null)), 'c-list');
  assert.deepEqual(saved.data.values, { grade: null, eq: null, pr: null, un: null });
  assert.equal(saved.data.owner, undefined);
  assert.deepEqual(errors, []);
  await page.close();
});

test("a card's open list closes when the board moves under it; a wheel over the list scrolls it; Escape and a choice still work", async () => {
  const grades = 'ABCDEFGHIJ'.split('').map((letter) => `Grade ${letter}`);
  const fields = [{ key: 'grade', type: 'dropdown', label: 'Grade', options: grades }];
  await seed(started.console, 'LOT-PAN1', [{ id: 'c-pan', type: 'check', x: 0, y: 200, data: { fields } }]);
  const { page, errors } = await openCanvas(started, lotOf('LOT-PAN1', { template: { card_types: STEP_TYPES } }));
  const trigger = `${card('c-pan')} [data-field="grade"] .rf-select-trigger`;
  const viewport = () => page.$eval('#refinery-flow-root .react-flow__viewport', (element) => element.style.transform);
  const list = () => page.evaluate(() => !!document.querySelector('.rf-portal.rf-select-list'));
  const open = async () => {
    await page.click(trigger);
    await page.waitForSelector('.rf-portal.rf-select-list');
  };
  // A spot of the board with nothing on it.
  const pane = await page.evaluate(() => {
    const board = document.querySelector('#refinery-flow-root .react-flow').getBoundingClientRect();
    return { x: board.right - 150, y: board.top + board.height / 2 };
  });
  assert.equal(await page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.classList.contains('react-flow__pane'), pane), true);

  // A wheel over the list scrolls the list (eleven entries are more than it shows) and leaves it open.
  await open();
  const box = await page.locator('.rf-portal.rf-select-list').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.wheel(0, 120);
  await page.waitForFunction(() => document.querySelector('.rf-portal.rf-select-list')?.scrollTop > 0);
  assert.equal(await list(), true);
  await page.keyboard.press('Escape');
  assert.equal(await list(), false);

  // A wheel over the board pans it: the list closes, as the canvas's menus do, and the trigger keeps the focus.
  for (const [dx, dy] of [[0, 120], [120, 0]]) {
    await open();
    const before = await viewport();
    await page.screenshot({ path: `${out}/canvas-refinery-list-before-pan.png`, animations: 'disabled' });
    await page.mouse.move(pane.x, pane.y);
    await page.mouse.wheel(dx, dy);
    await page.waitForFunction((was) => document.querySelector('#refinery-flow-root .react-flow__viewport').style.transform !== was, before);
    assert.equal(await list(), false, `wheel ${dx},${dy}`);
    assert.equal(await page.getAttribute(trigger, 'aria-expanded'), 'false');
    assert.equal(await page.evaluate((sel) => document.activeElement === document.querySelector(sel), trigger), true);
  }
  await page.screenshot({ path: `${out}/canvas-refinery-list-after-pan.png`, animations: 'disabled' });

  // The board dragged (the middle button pans under the select tool): the list is gone too.
  await open();
  const still = await viewport();
  await page.mouse.move(pane.x, pane.y);
  await page.mouse.down({ button: 'middle' });
  await page.mouse.move(pane.x - 60, pane.y - 30, { steps: 4 });
  await page.mouse.up({ button: 'middle' });
  await page.waitForFunction((was) => document.querySelector('#refinery-flow-root .react-flow__viewport').style.transform !== was, still);
  assert.equal(await list(), false);

  // Opened again where the board now is: Escape closes it alone, and a choice is taken.
  await open();
  const placed = await page.evaluate((sel) => {
    const anchor = document.querySelector(sel).getBoundingClientRect();
    const shown = document.querySelector('.rf-portal.rf-select-list').getBoundingClientRect();
    return Math.abs(shown.top - anchor.bottom) < 1 || Math.abs(shown.bottom - anchor.top) < 1;
  }, trigger);
  assert.equal(placed, true, 'the list opens at its trigger');
  await page.keyboard.press('Escape');
  assert.equal(await list(), false);
  assert.equal(await page.evaluate((sel) => document.activeElement === document.querySelector(sel), trigger), true);
  await open();
  await page.click('.rf-portal.rf-select-list .rf-select-option:text-is("Grade C")');
  await page.waitForFunction((sel) => document.querySelector(sel)?.textContent === 'Grade C', trigger);
  assert.equal(await list(), false);
  const saved = nodeOf(await savedFlow(started.console, 'LOT-PAN1', (answer) => nodeOf(answer, 'c-pan').data.values?.grade === 'Grade C'), 'c-pan');
  assert.equal(saved.data.values.grade, 'Grade C');

  // Moved by a key, with no press and no wheel: the rail's fit, given the focus and pressed by Enter
  // (last, as the fit glides on after the list has closed).
  await open();
  const panned = await viewport();
  await page.focus('#refinery-flow-root .rf-rail-button[aria-label="Fit everything on screen"]');
  await page.keyboard.press('Enter');
  await page.waitForFunction((was) => document.querySelector('#refinery-flow-root .react-flow__viewport').style.transform !== was, panned);
  assert.equal(await list(), false);

  assert.deepEqual(errors, []);
  await page.close();
});

test('card faces: the chip with its icon, the head with the type\'s icon in a tinted square, handles marked while an arrow ends on them', async () => {
  await seed(started.console, 'LOT-F1', [
    { id: 'f-a', type: 'batch', label: 'Melt', x: 400, y: 0, data: { status: 'running' } },
    { id: 'f-b', type: 'process', label: 'Roast', x: 800, y: 0, data: { status: 'done' } },
  ], [['lot', 'f-a'], ['f-a', 'f-b']]);
  for (const theme of ['light', 'dark']) {
    const { page, errors } = await openCanvas(started, lotOf('LOT-F1', { template: { card_types: STEP_TYPES } }), { theme });
    await page.waitForSelector(`${card('f-b')} .rf-card-status`);
    assert.deepEqual(await cardFaces(page, '#refinery-flow-root'), {
      lot: { chip: ['clock', 'Open'], head: ['layers', true, true, 'LOT-F1'], linked: null },
      'f-a': { chip: ['play', 'In Progress'], head: ['notes', true, true, 'Melt'], linked: 'in' },
      'f-b': { chip: ['check-circle', 'Done'], head: ['notes', true, true, 'Roast'], linked: 'in' },
    });
    await page.screenshot({ path: `${out}/canvas-refinery-faces-${theme}.png`, animations: 'disabled' });
    assert.deepEqual(errors, []);
    await page.close();
  }
});

test('"Send for Signing" shows only on a complete card with a witness field whose request is not out', async () => {
  const cards = [
    ['s-unticked', {}, false],
    ['s-ticked', { ok: true }, true],
    ['s-out', { ok: true }, false],
    ['s-back', { ok: true }, true],
  ];
  await seed(started.console, 'LOT-S1', cards.map(([id, values], n) => ({ id, type: 'check', x: n * 320, y: 200, data: { fields: witnessFields, values, status: 'open' } })));
  const signoffs = {
    's-out': { done: false, next: 'supervisor', next_label: 'Supervisor', steps: [{ at: '2026-12-01T08:00:00Z', name: 'Amara Okafor' }, {}, {}] },
    's-back': { done: false, rejected: { by: 'Ines Duarte', step: 'Supervisor', reason: 'Weights missing' }, steps: [] },
  };
  const { page, errors } = await openCanvas(started, lotOf('LOT-S1', { template: { card_types: STEP_TYPES }, signoffs }));
  for (const [id, , shown] of cards) {
    const items = await menuOf(page, id);
    assert.equal(items.includes('Send for Signing'), shown, `${id}: ${items}`);
    assert.equal(items.includes('Delete'), id !== 's-out', `${id}: ${items}`);
  }
  const rows = (id) => page.$$eval(`${card(id)} .rr-witness .rr-fact-value`, (values) => values.map((value) => value.textContent));
  assert.deepEqual(await rows('s-unticked'), ['Not sent for signing yet', 'Not sent for signing yet', 'Not sent for signing yet']);
  assert.deepEqual(await rows('s-back'), ['Sent back by Ines Duarte: Weights missing', 'Signs after the one above', 'Signs after the one above']);
  const out_ = await rows('s-out');
  assert.match(out_[0], /^Signed by Amara Okafor, /);
  assert.deepEqual(out_.slice(1), ['Waiting to sign', 'Signs after the one above']);
  // A card whose request is out can't be changed.
  assert.equal(await page.isDisabled(`${card('s-out')} input[type="checkbox"]`), true);

  await choose(page, 's-ticked', 'Send for Signing');
  await page.waitForFunction(() => window.signing.length === 1);
  assert.deepEqual(await page.evaluate(() => window.signing[0]), ['LOT-S1', 's-ticked', 's-ticked']);
  assert.deepEqual(await notes(page), [['success', 'Sent for signing. The PIC is told in Dravenley.']]);
  await page.screenshot({ path: `${out}/canvas-refinery-signing.png`, animations: 'disabled' });
  assert.deepEqual(errors, []);
  await page.close();
});

test('card menus leave out what the card cannot do', async () => {
  const lot = lotOf('LOT-M1', {
    template: { card_types: STEP_TYPES },
    runs: [{
      id: 11, code: 'B-11', status: 'OPEN',
      stages: [{ id: 21, label: 'Roast', status: 'DONE', outputs: [
        { id: 31, material: 'Ingot', destination: 'VAULT', receipt_status: 'PENDING', quantity: 5, unit: 'kg' },
        { id: 32, material: 'Dross', destination: 'NEXT_STAGE', quantity: 3, unit: 'kg' },
      ] }],
    }],
  });
  const cards = [
    ['m-free', {}, ['Send On', 'To Lab', 'Work Out Loss', 'Start Batch', '|', 'Delete']],
    ['m-vault', { run_id: 11, stage_id: 21, output_id: 31 }, ['Work Out Loss', 'Recall', '|', 'Delete']],
    ['m-team', { run_id: 11, stage_id: 21, output_id: 32 }, ['Send On', 'To Lab', 'Work Out Loss', '|', 'Delete']],
  ];
  await seed(started.console, 'LOT-M1', [
    ...cards.map(([id, link], n) => ({ id, type: 'single', x: n * 320, y: 200, data: { link } })),
    { id: 'm-multi', type: 'process', x: 0, y: 600, data: { status: 'open' } },
    { id: 'm-header', type: 'process', x: 320, y: 600, data: { access: 'header' } },
  ]);
  const { page, errors } = await openCanvas(started, lot);
  for (const [id, , expected] of cards) assert.deepEqual(await menuOf(page, id), expected, id);
  assert.deepEqual(await menuOf(page, 'm-multi'), ['Run Process', '|', 'Mark In Progress', 'Mark Done', '|', 'Duplicate', 'Delete']);
  assert.equal(await page.$(`${card('m-header')} .rr-menu-button`), null);
  assert.equal(await page.$(`${card('m-header')} .rf-card-status`), null);
  // The single-status card is never done; its step status reads "Not started".
  assert.equal(await page.$(`${card('m-free')} .rf-card.is-done`), null);
  assert.equal(await page.textContent(`${card('m-free')} .rr-field:last-child .rr-readonly`), 'Not started');
  // Marking sets the status; the card with the last status is done.
  await choose(page, 'm-multi', 'Mark Done');
  await page.waitForSelector(`${card('m-multi')} .rf-card.is-done`);
  // The card shows done at once; the service has it once the change set is answered.
  await until(async () => (await flowOf(started.console, 'LOT-M1')).nodes.find((node) => node.id === 'm-multi').data.status === 'done',
    'the status stored');
  // The console closing the pop-ups of the view left takes the canvas's menus, lists and dialogs
  // with them; a dialog closes as cancelled.
  const leave = () => page.evaluate(() => window.Dravenley.closeAllLayers());
  const drawn = () => page.$$eval('.rf-portal:not(.rf-toasts)', (all) => all.map((element) => element.className));
  await page.click(`${card('m-free')} .rr-menu-button`);
  await page.waitForSelector('.rf-portal.ra-menu');
  await leave();
  assert.deepEqual(await drawn(), []);
  await choose(page, 'm-free', 'Start Batch');
  await page.waitForSelector('.rf-dialog--form');
  await page.click('.rf-dialog #rf-field-controller');
  await page.waitForSelector('.rf-select-list');
  await leave();
  assert.deepEqual(await drawn(), []);
  assert.deepEqual(await acts(page), []);
  assert.deepEqual(errors, []);
  await page.close();
});

test('"Recall" on one of two cards with an output at the vault asks once however it is pressed: nothing is recalled, the focus stays with that card', async () => {
  const pending = (id, material) => ({ id, material, destination: 'VAULT', receipt_status: 'PENDING', quantity: 5, unit: 'kg' });
  const lot = lotOf('LOT-RC', {
    template: { card_types: STEP_TYPES },
    runs: [{ id: 11, code: 'B-11', status: 'OPEN', stages: [{ id: 21, label: 'Roast', status: 'DONE', outputs: [pending(31, 'Ingot'), pending(33, 'Bar')] }] }],
  });
  await seed(started.console, 'LOT-RC', [
    { id: 'r-ingot', type: 'single', x: 0, y: 200, data: { link: { run_id: 11, stage_id: 21, output_id: 31 } } },
    { id: 'r-bar', type: 'single', x: 320, y: 200, data: { link: { run_id: 11, stage_id: 21, output_id: 33 } } },
  ]);
  const { page, errors } = await openCanvas(started, lot);
  const item = '.rf-portal.ra-menu .ra-item:has-text("Recall")';
  const seen = () => page.evaluate(() => {
    const at = document.activeElement;
    const owner = at.closest('[data-card]');
    return {
      dialogs: [...document.querySelectorAll('.rf-dialog .rf-dialog-title')].map((title) => title.textContent),
      acts: window.acts.length,
      focus: owner ? `${at.getAttribute('aria-label')} of ${owner.dataset.card}` : at.textContent || at.tagName,
    };
  });
  for (const [way, press] of TWO_PRESSES) {
    await asOneGesture(way, async () => {
      await page.click(`${card('r-ingot')} .rr-menu-button`);
      await page.waitForSelector(item);
      const recall = await page.$eval('.rf-portal.ra-menu', (menu) => [...menu.querySelectorAll('.ra-item')].findIndex((entry) => entry.textContent === 'Recall'));
      const control = `.rf-portal.ra-menu .ra-item:nth-child(${recall + 1})`;
      await focusOn(page, control);
      const gap = await press(page, control);
      // The question, or the call its answer makes.
      await page.waitForFunction(() => document.querySelector('.rf-dialog') || window.acts.length);
      await settled(page);
      if (gap >= ONE_GESTURE_MS) {
        // Two gestures: the second may have answered the question. Whatever is still open is closed
        // as cancelled, and a recall it made is not counted (the lot stays as it was: its output is
        // still at the vault).
        await page.evaluate(() => window.Dravenley.closeAllLayers());
        await page.waitForSelector('.rf-dialog, .rf-portal.ra-menu', { state: 'detached' });
        await settled(page);
        await acts(page);
        return gap;
      }
      assert.deepEqual(await seen(), { dialogs: ['Recall Output'], acts: 0, focus: 'Recall' }, way);
      if (way === TWO_PRESSES[0][0]) await page.screenshot({ path: `${out}/canvas-refinery-recall-asked.png`, animations: 'disabled' });
      // Put aside: the menu's button of that same card has the focus again.
      await page.keyboard.press('Escape');
      await page.waitForSelector('.rf-dialog', { state: 'detached' });
      await settled(page);
      assert.deepEqual(await seen(), { dialogs: [], acts: 0, focus: 'Actions of r-ingot' }, way);
      return undefined;
    });
  }
  assert.deepEqual(errors, []);
  await page.close();
});

// The console's demo lot L-0101: its template laid out on opening, three cards in a row.
const GOLD_TEMPLATE = {
  id: 3, name: 'Gold refining',
  card_types: [
    { key: 'batch', label: 'Batch', colour: 'violet', statuses: [{ key: 'open', label: 'Open', tone: 'open' }, { key: 'started', label: 'Started', tone: 'running', step: true }, { key: 'done', label: 'Done', tone: 'done' }],
      menu_items: [{ key: 'start', label: 'Start Batch', action: 'start_batch', status: 'started' }] },
    { key: 'process', label: 'Process', colour: 'amber', statuses: [{ key: 'open', label: 'Open', tone: 'open' }, { key: 'running', label: 'Running', tone: 'running', step: true }, { key: 'done', label: 'Done', tone: 'done' }],
      menu_items: [{ key: 'run', label: 'Run Process', action: 'run_process', status: 'running' }] },
    { key: 'output', label: 'Output', colour: 'green',
      menu_items: [{ key: 'record', label: 'Record Output', action: 'record_output' }, { key: 'store', label: 'Send to Warehouse', action: 'send_to_warehouse' }] },
  ],
  cards: [
    { key: 'c-lot', type: 'lot', x: 0, y: 120 }, { key: 'c-batch', type: 'batch', label: 'Batch', x: 380, y: 120 },
    { key: 'c-melting', type: 'process', label: 'Melting', x: 760, y: 120 }, { key: 'c-bar', type: 'output', label: 'Gold bar', x: 1140, y: 120 },
  ],
  links: [{ source: 'c-lot', target: 'c-batch' }, { source: 'c-batch', target: 'c-melting' }, { source: 'c-melting', target: 'c-bar' }],
};

// A template without links whose cards have long menus: only the lot card is laid out; the rest
// are put on the board by hand.
const DUST_TYPES = [
  { key: 'dust', label: 'Dust', colour: 'slate', next: ['output'],
    statuses: ['Open', 'Sieved', 'Dried', 'Bagged'].map((label) => ({ key: label.toLowerCase(), label, tone: 'open' })),
    menu_items: ['Sieve', 'Dry', 'Bag', 'Weigh', 'Tag', 'Sample', 'Hold'].map((label) => ({ key: label.toLowerCase(), label })) },
  { key: 'output', label: 'Output', colour: 'green', next: ['dust'],
    statuses: ['Open', 'Weighed', 'Sealed', 'Stored', 'Shipped', 'Closed'].map((label) => ({ key: label.toLowerCase(), label, tone: 'open' })),
    menu_items: [{ key: 'rec', label: 'Record Output', action: 'record_output' }, { key: 'wh', label: 'Send to Warehouse', action: 'send_to_warehouse' },
      { key: 'vault', label: 'Move to Vault', action: 'move_to_vault' }, { key: 'loss', label: 'Record Loss', action: 'record_loss' },
      { key: 'note', label: 'Note It' }, { key: 'photo', label: 'Photograph' }] },
];

// Waits until the board's view has settled: the same for two frames running.
const viewSettled = (page) => page.evaluate(() => new Promise((resolve) => {
  const read = () => document.querySelector('#refinery-flow-root .react-flow__viewport').style.transform;
  let last = read();
  const tick = () => requestAnimationFrame(() => requestAnimationFrame(() => {
    const now = read();
    if (now === last) resolve();
    else {
      last = now;
      tick();
    }
  }));
  tick();
}));

// Every entry of the open menu or list `box`, each scrolled into the box's view when the box scrolls:
// whether the entry is where a person can press it (found at its centre) and the box still open.
const unreachable = (page, box, entry) => page.evaluate(([boxSel, entrySel]) => [...document.querySelectorAll(`${boxSel} ${entrySel}`)].filter((item) => {
  item.scrollIntoView({ block: 'nearest' });
  const r = item.getBoundingClientRect();
  const found = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  return !(found && item.contains(found) && document.querySelector(boxSel));
}).map((item) => item.textContent), [box, entry]);

test('at 900 × 620 every entry of a card menu can be reached: below its button, above it, or in the window scrolling inside', async () => {
  await seed(started.console, 'LOT-TALL', [
    { id: 't-dust', type: 'dust', label: 'Dust', x: 0, y: 420 },
    { id: 't-out', type: 'output', label: 'Output', x: 400, y: 40 },
  ]);
  const cases = [
    ['the Gold bar card of L-0101', lotOf('L-0101', { template: GOLD_TEMPLATE }), 'c-bar', 6],
    ['a tall Output card', lotOf('LOT-TALL', { template: { card_types: DUST_TYPES } }), 't-out', 16],
    ['a tall Dust card', lotOf('LOT-TALL', { template: { card_types: DUST_TYPES } }), 't-dust', 15],
  ];
  for (const [name, lot, id, entries] of cases) {
    const { page, errors } = await openCanvas(started, lot, { size: { width: 900, height: 620 }, top: 132 });
    await page.waitForSelector(card(id));
    await viewSettled(page);
    await page.click(`${card(id)} .rr-menu-button`);
    await page.waitForSelector('.rf-portal.ra-menu');
    assert.equal(await page.locator('.rf-portal.ra-menu .ra-item').count(), entries, name);
    const placed = await page.evaluate(() => {
      const menu = document.querySelector('.rf-portal.ra-menu').getBoundingClientRect();
      return { top: menu.top, bottom: menu.bottom, inside: menu.top >= 0 && menu.bottom <= innerHeight };
    });
    assert.equal(placed.inside, true, `${name}: the menu lies in the window (${placed.top} to ${placed.bottom})`);
    await page.screenshot({ path: `${out}/canvas-refinery-menu-900-${id}.png`, animations: 'disabled' });
    assert.deepEqual(await unreachable(page, '.rf-portal.ra-menu', '.ra-item'), [], name);
    // A wheel turn over a menu that scrolls scrolls it and leaves it open; one over the board closes it.
    const scrolls = await page.evaluate(() => {
      const menu = document.querySelector('.rf-portal.ra-menu');
      return menu.scrollHeight > menu.clientHeight;
    });
    if (scrolls) {
      const box = await page.locator('.rf-portal.ra-menu').boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.wheel(0, -200);
      assert.equal(await page.locator('.rf-portal.ra-menu').count(), 1, `${name}: the wheel scrolls the menu`);
    }
    await page.mouse.move(450, 600);
    await page.mouse.wheel(0, 100);
    await page.waitForSelector('.rf-portal.ra-menu', { state: 'detached' });
    assert.deepEqual(errors, []);
    await page.close();
  }
});

test('a console message opened over a canvas list or menu closes it: nothing of it can be pressed, Escape goes to the message', async () => {
  await seed(started.console, 'LOT-MSG', [{ id: 'g-plain', type: 'batch', x: 0, y: 200, data: {} }]);
  const { page, errors } = await openCanvas(started, lotOf('LOT-MSG', { template: { card_types: STEP_TYPES } }), { size: { width: 900, height: 620 } });
  const message = () => page.evaluate(() => window.showToast('Refused by the server: the lot is closed.', 'error'));
  const pressable = (sel) => page.evaluate((s) => [...document.querySelectorAll(s)].filter((item) => {
    const r = item.getBoundingClientRect();
    const found = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return found && item.contains(found);
  }).map((item) => item.textContent), sel);
  const state = () => page.evaluate(() => ({
    message: !document.getElementById('noticeModal').hidden,
    title: document.getElementById('noticeTitle').textContent,
    list: !!document.querySelector('.rf-select-list'),
    menu: !!document.querySelector('.rf-portal.ra-menu'),
    dialog: !!document.querySelector('.rf-dialog--form'),
  }));

  // The card menu.
  await page.click(`${card('g-plain')} .rr-menu-button`);
  await page.waitForSelector('.rf-portal.ra-menu');
  const menuItems = await page.$$eval('.rf-portal.ra-menu .ra-item', (items) => items.map((item) => {
    const r = item.getBoundingClientRect();
    return [r.left + r.width / 2, r.top + r.height / 2];
  }));
  await message();
  await page.waitForSelector('#noticeModal:not([hidden])');
  assert.deepEqual(await state(), { message: true, title: 'Not Done', list: false, menu: false, dialog: false });
  for (const [x, y] of menuItems) {
    assert.equal(await page.evaluate(([px, py]) => !!document.elementFromPoint(px, py)?.closest('.ra-menu'), [x, y]), false);
  }
  await page.keyboard.press('Escape');
  await page.waitForSelector('#noticeModal', { state: 'hidden' });
  // The focus is back on the button of the menu the message closed.
  assert.equal(await page.evaluate((sel) => document.activeElement === document.querySelector(`${sel} .rr-menu-button`), card('g-plain')), true);

  // The Supervisor list of the Start a Batch dialog.
  await choose(page, 'g-plain', 'Start Batch');
  await page.waitForSelector('.rf-dialog--form');
  await page.click('.rf-dialog #rf-field-controller');
  await page.waitForSelector('.rf-select-list');
  const entries = await page.$$eval('.rf-select-list .rf-select-option', (items) => items.map((item) => {
    const r = item.getBoundingClientRect();
    return [r.left + r.width / 2, r.top + r.height / 2];
  }));
  assert.ok(entries.length > 0);
  assert.ok((await pressable('.rf-select-list .rf-select-option')).length > 0);
  await message();
  await page.waitForSelector('#noticeModal:not([hidden])');
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  await page.screenshot({ path: `${out}/canvas-refinery-message-over-list-900.png`, animations: 'disabled' });
  assert.deepEqual(await state(), { message: true, title: 'Not Done', list: false, menu: false, dialog: true });
  for (const [x, y] of entries) {
    assert.equal(await page.evaluate(([px, py]) => !!document.elementFromPoint(px, py)?.closest('.rf-select-list'), [x, y]), false);
  }
  // Escape closes the message, and the dialog stays.
  await page.keyboard.press('Escape');
  await page.waitForSelector('#noticeModal', { state: 'hidden' });
  assert.deepEqual(await state(), { message: false, title: 'Not Done', list: false, menu: false, dialog: true });
  assert.equal(await page.evaluate(() => document.activeElement.id), 'rf-field-controller');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.rf-dialog--form', { state: 'detached' });
  assert.deepEqual(errors, []);
  await page.close();
});

test('starting a batch: the input chosen (inputs without ids told apart), the weights with their locks, and the card linked', async () => {
  const weighed = { gross: 52, tare: 2, gross_lock: { id: 'g-1' }, tare_lock: { id: 't-1' } };
  await seed(started.console, 'LOT-B1', [
    { id: 'b-plain', type: 'batch', x: 0, y: 200, data: {} },
    { id: 'b-weighed', type: 'batch', x: 400, y: 200, data: { fields: [{ key: 'w', type: 'weighing' }], values: { w: weighed } } },
    { id: 'b-typed', type: 'batch', x: 800, y: 200, data: { fields: [{ key: 'w', type: 'weighing' }], values: { w: { gross: 5 } } } },
  ]);
  const lot = lotOf('LOT-B1', { template: { card_types: STEP_TYPES } });
  const withRun = (base, run) => ({ ...base, runs: [...base.runs, run] });
  const first = withRun(lot, { id: 'ref:r1', client_ref: 'r1', code: '', status: 'OPEN', stages: [] });
  const second = withRun(first, { id: 12, code: 'B-12', status: 'OPEN', stages: [] });
  const { page, errors } = await openCanvas(started, lot, { fresh: [first, second] });

  // A double click on the menu item opens the dialog once and leaves it open; the rest of the
  // gesture never reaches the board under it (which zooms on a dblclick).
  await page.evaluate(() => {
    window.dblclicks = 0;
    window.addEventListener('dblclick', () => { window.dblclicks += 1; });
  });
  await page.click(`${card('b-plain')} .rr-menu-button`);
  await page.dblclick('.rf-portal.ra-menu .ra-item:has-text("Start Batch")');
  await page.waitForSelector('.rf-dialog--form');
  assert.deepEqual(await page.evaluate(() => [document.querySelectorAll('.rf-dialog--form').length, window.dblclicks]), [1, 0]);
  assert.equal(await page.textContent('.rf-dialog-title'), 'Start a Batch');
  assert.equal(await page.inputValue('#rf-field-quantity'), '40');
  // The Supervisor list shows its entries whole, padding and border in: 36 px an entry plus 10,
  // no scrolling below its limit. Escape closes the list alone.
  await page.click('.rf-dialog #rf-field-controller');
  const list = await page.evaluate(() => {
    const box = document.querySelector('.rf-select-list');
    const entries = box.querySelectorAll('.rf-select-option');
    const zoom = entries[0].getBoundingClientRect().height / 36;
    return { entries: entries.length, height: box.getBoundingClientRect().height / zoom, scrolls: box.scrollHeight > box.clientHeight };
  });
  assert.equal(list.scrolls, false);
  assert.ok(Math.abs(list.height - Math.min(220, 36 * list.entries + 10)) < 0.5, `the list is ${list.height} px for ${list.entries}`);
  await page.keyboard.press('Escape');
  assert.deepEqual(await page.evaluate(() => [!!document.querySelector('.rf-select-list'), !!document.querySelector('.rf-dialog--form')]), [false, true]);
  await fill(page, { input: 'Sweepings (80 kg left)', quantity: 25, controller: 'Bruno Keller' });
  await page.waitForFunction(() => window.notes.length > 0);
  assert.deepEqual(await acts(page), [{ code: 'LOT-B1', path: '/runs', body: { lot: 'Sweepings', controller_user_id: 'demo-bruno', quantity: 25, unit: 'kg' } }]);
  assert.deepEqual(await notes(page), [['success', 'Batch  started.']]);
  assert.deepEqual(nodeOf(await savedFlow(started.console, 'LOT-B1', (answer) => nodeOf(answer, 'b-plain')?.data.link), 'b-plain').data.link,
    { run_id: 'ref:r1', run_code: '' });

  await choose(page, 'b-weighed', 'Start Batch');
  await fill(page, {});
  await page.waitForFunction(() => window.notes.length > 0);
  assert.deepEqual(await acts(page), [{
    code: 'LOT-B1', path: '/runs',
    body: { lot: 'Anode slime', gross: 52, tare: 2, unit: 'kg', __weighed: [{ path: 'gross', unit: 'kg', lock: { id: 'g-1' } }, { path: 'tare', unit: 'kg', lock: { id: 't-1' } }] },
  }]);
  assert.deepEqual(await notes(page), [['success', 'Batch B-12 started.']]);
  await page.waitForFunction((sel) => document.querySelector(`${sel} .rf-card-title`).textContent === 'B-12', card('b-weighed'));
  // Started already: its menu no longer offers it.
  assert.equal((await menuOf(page, 'b-weighed')).includes('Start Batch'), false);

  // A gross typed but not locked can't start a batch on the console.
  await choose(page, 'b-typed', 'Start Batch');
  await page.waitForFunction(() => window.notes.length > 0);
  assert.deepEqual(await notes(page), [['error', 'Lock the gross weight from the scale on this card first.']]);
  assert.deepEqual(await acts(page), []);
  assert.deepEqual(errors, []);
  await page.close();
});

test('Start Batch chosen again while the first is on its way starts one batch', async () => {
  // Nothing to ask: one input, a locked weighing and a signed card.
  const weighed = { gross: 52, tare: 2, gross_lock: { id: 'g-1' }, tare_lock: { id: 't-1' } };
  const fields = [{ key: 'w', type: 'weighing' }, { key: 'sig', type: 'witness' }];
  await seed(started.console, 'LOT-B2', [{ id: 'b-twice', type: 'batch', x: 0, y: 200, data: { fields, values: { w: weighed } } }]);
  const base = lotOf('LOT-B2', { template: { card_types: STEP_TYPES }, signoffs: { 'b-twice': { done: true } } });
  const lot = { ...base, inputs: base.inputs.slice(0, 1) };
  const { page, errors } = await openCanvas(started, lot, { fresh: [{ ...lot, runs: [{ id: 14, code: 'B-14', status: 'OPEN', stages: [] }] }] });
  await holdActs(page);
  await choose(page, 'b-twice', 'Start Batch');
  await page.waitForFunction(() => window.heldActs.length === 1);
  // While it runs, the card's menu shows every entry unusable, and one chosen does nothing.
  await page.click(`${card('b-twice')} .rr-menu-button`);
  const entries = () => page.$$eval('.rf-portal.ra-menu .ra-item', (items) => items.map((item) => [item.textContent, item.disabled, getComputedStyle(item).opacity]));
  const unusable = await entries();
  assert.deepEqual(unusable.map(([label]) => label), ['Start Batch', 'Mark Open', 'Mark In Progress', 'Mark Done']);
  assert.deepEqual(unusable.filter(([, off, opacity]) => !off || opacity !== '0.45'), []);
  await page.screenshot({ path: `${out}/canvas-refinery-menu-while-running.png`, animations: 'disabled' });
  await page.click('.rf-portal.ra-menu .ra-item:has-text("Start Batch")', { force: true });
  await page.click('.rf-portal.ra-menu .ra-item:has-text("Mark Done")', { force: true });
  await page.keyboard.press('Escape');
  await page.evaluate(() => window.heldActs.splice(0).forEach((release) => release()));
  await page.waitForFunction((sel) => document.querySelector(`${sel} .rf-card-title`)?.textContent === 'B-14', card('b-twice'));
  await page.waitForFunction(() => window.notes.length > 0);
  assert.deepEqual(await notes(page), [['success', 'Batch B-14 started.']]);
  assert.equal((await acts(page)).length, 1);
  await settled(page);
  assert.notEqual(nodeOf(await flowOf(started.console, 'LOT-B2'), 'b-twice').data.status, 'done');
  // Once it has run, the menu opened again is usable.
  await page.click(`${card('b-twice')} .rr-menu-button`);
  assert.deepEqual((await entries()).filter(([, off]) => off), []);
  assert.deepEqual(errors, []);
  await page.close();
});

test('"Weigh Again" pressed twice at once (a double click, Enter twice, Enter held) puts the row back to weighing and takes no lock', async () => {
  const fields = [{ key: 'w', type: 'weighing', label: 'Weighing' }];
  // The 300 ms pair is left out here: "Weigh Again" makes no call to hold, so the second Enter
  // would be told from a new press by the time between them alone.
  const ways = TWO_PRESSES.filter(([way]) => way !== 'Enter twice, 300 ms apart');
  const lock = { id: 'lock-2', weight: 12.5, unit: 'kg' };
  // A board with a card for each way, its gross locked, and the host's locks counted.
  let boards = 0;
  const openBoard = async () => {
    const flow = boards === 0 ? 'LOT-WA' : `LOT-WA-${boards}`;
    boards += 1;
    await seed(started.console, flow, ways.map((_, n) => ({ id: `b-w${n}`, type: 'batch', x: 400 * n, y: 200, data: { fields, values: { w: { gross: 10, gross_lock: { id: 'g-0' } } } } })));
    const opened = await openCanvas(started, lotOf(flow, { template: { card_types: STEP_TYPES } }), { lock });
    await opened.page.evaluate(async () => {
      const host = await import('/refinery/canvas-host.js');
      const through = host.RF_HOST.lockWeight;
      window.locks = 0;
      host.RF_HOST.lockWeight = (...args) => { window.locks += 1; return through(...args); };
    });
    return opened;
  };
  let { page, errors } = await openBoard();
  const grossOf = (n) => `${card(`b-w${n}`)} [data-row="gross"]`;
  const row = (n) => page.evaluate((sel) => ({
    button: document.querySelector(`${sel} button`).textContent, value: document.querySelector(`${sel} .rr-weigh-value`).textContent, locks: window.locks,
    focused: document.activeElement === document.querySelector(`${sel} button`),
  }), grossOf(n));
  for (const [n, [way, press]] of ways.entries()) {
    const button = `${grossOf(n)} button`;
    await asOneGesture(way, async () => {
      await page.waitForSelector(`${button}:text-is("Weigh Again")`);
      await focusOn(page, button);
      const gap = await press(page, button);
      await settled(page);
      if (gap >= ONE_GESTURE_MS) {
        // Two gestures: the second press may have taken "Lock Gross" and locked. The next try has a
        // board of its own, the cards pressed before put back to weighing by a click each.
        assert.deepEqual(errors, []);
        await page.close();
        ({ page, errors } = await openBoard());
        for (let before = 0; before < n; before += 1) {
          await page.click(`${grossOf(before)} button`);
          await page.waitForSelector(`${grossOf(before)} button:text-is("Lock Gross")`);
        }
        return gap;
      }
      assert.deepEqual(await row(n), { button: 'Lock Gross', value: '10 kg', locks: 0, focused: true }, way);
      return undefined;
    });
  }
  // A press of its own locks.
  await page.click(`${grossOf(0)} button`);
  await page.waitForFunction((sel) => document.querySelector(`${sel} button`).textContent === 'Weigh Again', grossOf(0));
  assert.deepEqual(await row(0), { button: 'Weigh Again', value: '12.5 kg', locks: 1, focused: true });
  assert.deepEqual(errors, []);
  await page.close();
});

test('Lock Gross on one of two weighing cards takes one press however it comes: the lock goes into that card, the focus stays on its button', async () => {
  const fields = [{ key: 'w', type: 'weighing', label: 'Weighing' }];
  const types = { card_types: [...STEP_TYPES, { key: 'melt', label: 'Melt', colour: 'amber' }] };
  const lockButton = (id) => `${card(id)} [data-row="gross"] .rr-weigh-button`;
  const grossOf = (answer, id) => nodeOf(answer, id)?.data.values?.w || null;
  for (const [n, [way, press]] of TWO_PRESSES.entries()) {
    let tries = 0;
    await asOneGesture(way, async () => {
      tries += 1;
      const flow = `LOT-TWO-${n}-${tries}`;
      await seed(started.console, flow, [
        { id: 'b-w', type: 'batch', label: 'Batch', x: 0, y: 200, data: { fields } },
        { id: 'm-w', type: 'melt', label: 'Melt', x: 400, y: 200, data: { fields } },
      ]);
      const { page, errors } = await openCanvas(started, lotOf(flow, { template: types }));
      // Each lock waits until the test lets it go, and takes the next lock id.
      await page.evaluate(async () => {
        const host = await import('/refinery/canvas-host.js');
        window.locksAsked = 0;
        window.heldLocks = [];
        host.RF_HOST.lockWeight = () => {
          window.locksAsked += 1;
          const lock = { id: `lock-${window.locksAsked}`, weight: 12.5, unit: 'kg' };
          return new Promise((resolve) => window.heldLocks.push(() => resolve(lock)));
        };
      });
      await page.waitForSelector(lockButton('m-w'));
      // The Batch card first, then the other way round.
      for (const [pressed, other, asked] of [['b-w', 'm-w', 1], ['m-w', 'b-w', 2]]) {
        const what = `${way}, ${pressed}`;
        await focusOn(page, lockButton(pressed));
        const gap = await press(page, lockButton(pressed));
        await page.waitForFunction(() => window.heldLocks.length >= 1);
        await settled(page);
        if (gap >= ONE_GESTURE_MS) {
          // Two gestures: the lock asked for is let go, and the next try has a flow and a page of its own.
          await page.evaluate(() => window.heldLocks.splice(0).forEach((go) => go()));
          await page.waitForFunction((selector) => document.querySelector(selector).getAttribute('aria-busy') !== 'true', lockButton(pressed));
          await settled(page);
          assert.deepEqual(errors, []);
          await page.close();
          return gap;
        }
        // While the lock is asked for: both rows of the card held, the pressed one busy and focused.
        const held = await heldState(page, lockButton(pressed));
        const tare = await page.getAttribute(`${card(pressed)} [data-row="tare"] .rr-weigh-button`, 'aria-disabled');
        if (n === 0 && asked === 1) await page.screenshot({ path: `${out}/canvas-refinery-two-weighings-held.png`, animations: 'disabled' });
        await page.evaluate(() => window.heldLocks.splice(0).forEach((go) => go()));
        await page.waitForFunction((selector) => document.querySelector(selector).textContent === 'Weigh Again', lockButton(pressed));
        const saved = await savedFlow(started.console, flow, (answer) => grossOf(answer, pressed)?.gross_lock);
        await settled(page);
        assert.deepEqual({
          held, tare,
          ...await page.evaluate((selector) => ({
            asked: window.locksAsked, waiting: window.heldLocks.length,
            focus: document.activeElement === document.querySelector(selector) ? 'the pressed button' : document.activeElement.outerHTML.slice(0, 160),
          }), lockButton(pressed)),
        }, { held: HELD, tare: 'true', asked, waiting: 0, focus: 'the pressed button' }, what);
        assert.deepEqual(grossOf(saved, pressed), { gross: 12.5, gross_lock: { id: `lock-${asked}`, weight: 12.5, unit: 'kg' } }, what);
        if (asked === 1) assert.equal(grossOf(saved, other), null, what);
        assert.equal(await page.textContent(`${card(pressed)} [data-row="gross"] .rr-weigh-value`), '12.5 kg', what);
      }
      await page.screenshot({ path: `${out}/canvas-refinery-two-weighings-${n}.png`, animations: 'disabled' });
      assert.deepEqual(errors, []);
      await page.close();
      return undefined;
    });
  }
});

test('Refresh is held, busy and unusable, until the whole refresh is done, past its first answer', async () => {
  await seed(started.console, 'LOT-RF', []);
  const { page, errors } = await openCanvas(started, lotOf('LOT-RF', { template: { card_types: STEP_TYPES } }));
  await settled(page);
  // The lot's read waits until the test lets it go on; the canvas's own read is answered first.
  await page.evaluate(async () => {
    const host = await import('/refinery/canvas-host.js');
    const through = host.RF_HOST.lot;
    window.heldLots = [];
    host.RF_HOST.lot = (...args) => new Promise((resolve, reject) => window.heldLots.push(() => through(...args).then(resolve, reject)));
  });
  const refresh = '#refinery-flow-root button[title="Load the latest lot and canvas"]';
  const state = () => page.$eval(refresh, (button) => ({
    unusable: button.getAttribute('aria-disabled'), busy: button.getAttribute('aria-busy'), marked: button.classList.contains('is-busy'),
  }));
  await page.click(refresh);
  await page.waitForFunction(() => window.heldLots.length === 1);
  await settled(page);
  assert.deepEqual(await state(), { unusable: 'true', busy: 'true', marked: true });
  assert.deepEqual(await heldState(page, refresh), HELD);
  await page.screenshot({ path: `${out}/canvas-refinery-refreshing.png`, animations: 'disabled' });
  await page.evaluate(() => window.heldLots.shift()());
  await page.waitForFunction((sel) => !document.querySelector(sel).classList.contains('is-busy'), refresh);
  assert.deepEqual(await state(), { unusable: null, busy: 'false', marked: false });
  assert.deepEqual(errors, []);
  await page.close();
});

test("a step saved after its lot was left keeps the card's link and status; three automatic fields all fill; a double click opens one dialog", async () => {
  const types = [{
    key: 'batch', label: 'Batch', colour: 'violet', menu: { add_next: false, merge: false },
    statuses: [{ key: 'open', label: 'Open', tone: 'open' }, { key: 'started', label: 'Started', tone: 'running', step: true }, { key: 'done', label: 'Done', tone: 'done' }],
    menu_items: [{ key: 'start', label: 'Start Batch', action: 'start_batch', status: 'started' }],
  }];
  const fields = [
    { key: 'day', type: 'date', label: 'Day', auto_now: true }, { key: 'hour', type: 'time', label: 'Hour', auto_now: true },
    { key: 'at', type: 'datetime', label: 'At', auto_now: true },
  ];
  await seed(started.console, 'LOT-K1', [{ id: 'b-late', type: 'batch', x: 0, y: 200, data: { fields, status: 'open' } }]);
  await seed(started.console, 'LOT-K2', [{ id: 'b-spent', type: 'batch', x: 0, y: 200, data: { status: 'open' } }]);
  const lot = lotOf('LOT-K1', { template: { card_types: types } });
  const begun = { ...lot, runs: [{ id: 12, code: 'B-12', status: 'OPEN', stages: [] }] };
  const { page, errors } = await openCanvas(started, lot, { fresh: [begun] });
  const saved = (arrived) => savedFlow(started.console, 'LOT-K1', (answer) => arrived(nodeOf(answer, 'b-late').data));

  // Three fields filled in the same moment: each update starts from the one before it.
  const filled = await saved((data) => Object.keys(data.values || {}).length === 3);
  assert.deepEqual(Object.keys(filled.nodes.find((node) => node.id === 'b-late').data.values || {}).sort(), ['at', 'day', 'hour']);

  // A double click on Start Batch opens its dialog once, and it stays open.
  await page.click(`${card('b-late')} .rr-menu-button`);
  await page.dblclick('.rf-portal.ra-menu .ra-item:has-text("Start Batch")');
  await page.waitForSelector('.rf-dialog--form');
  assert.equal(await page.locator('.rf-dialog-backdrop').count(), 1);
  // Closed, it gives the focus back to the card's menu button.
  await page.keyboard.press('Escape');
  await page.waitForSelector('.rf-dialog-backdrop', { state: 'detached' });
  assert.equal(await page.evaluate(() => document.activeElement.matches('.rr-node[data-card="b-late"] .rr-menu-button')), true);

  // The step's saving is held while the person leaves for another lot; it ends after.
  await holdActs(page);
  await choose(page, 'b-late', 'Start Batch');
  await fill(page, {});
  await page.waitForFunction(() => window.heldActs.length === 1);
  const other = lotOf('LOT-K2', { template: { card_types: types }, inputs: [{ id: null, material: 'Anode slime', quantity: 40, unit: 'kg', remaining: 0 }] });
  await page.evaluate(async (given) => (await import('/refinery/canvas-host.js')).rfShowCanvas(given), other);
  await page.waitForFunction(() => document.querySelector('#refinery-flow-root .rr-lot-code')?.textContent === 'LOT-K2');
  await page.evaluate(() => window.heldActs.splice(0).forEach((release) => release()));
  await page.waitForFunction(() => window.notes.length > 0);
  assert.deepEqual(await notes(page), [['success', 'Batch B-12 started.']]);
  const kept = nodeOf(await saved((data) => data.step_status === 'started' && data.link), 'b-late');
  assert.deepEqual([kept.data.label, kept.data.link, kept.data.step_status], ['B-12', { run_id: 12, run_code: 'B-12' }, 'started']);
  assert.equal(Object.keys(kept.data.values || {}).length, 3);

  // A double click on a Start Batch that stops at once (nothing left to take): the second click
  // does not reach the board (it would zoom in), and the focus is back on the card's menu button.
  const zoom = () => page.evaluate(() => /scale\(([^)]+)\)/.exec(document.querySelector('#refinery-flow-root .react-flow__viewport').style.transform)[1]);
  const before = await zoom();
  await page.click(`${card('b-spent')} .rr-menu-button`);
  await page.dblclick('.rf-portal.ra-menu .ra-item:has-text("Start Batch")');
  await page.waitForFunction(() => window.notes.length > 0);
  assert.deepEqual(await notes(page), [['error', "All of this lot's input is already taken by batches."]]);
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  assert.equal(await zoom(), before);
  assert.equal(await page.evaluate(() => document.activeElement.matches('.rr-node[data-card="b-spent"] .rr-menu-button')), true);

  // Back on the lot the card is the batch's: no second Start Batch.
  await page.evaluate(async (given) => (await import('/refinery/canvas-host.js')).rfShowCanvas(given), begun);
  await page.waitForFunction((sel) => document.querySelector(`${sel} .rf-card-title`)?.textContent === 'B-12', card('b-late'));
  assert.equal((await menuOf(page, 'b-late')).includes('Start Batch'), false);
  assert.deepEqual(errors, []);
  await page.close();
});

test('running a process takes in the waiting outputs: the QR must match the trace code, read from a link or typed', async () => {
  const sealed = { id: 31, material: 'Roasted ore', destination: 'NEXT_STAGE', sealed: true, seal_no: 'S-9', trace_code: 'AB12CD', quantity: 50, unit: 'kg' };
  const cards = [
    { id: 'p-batch', type: 'batch', x: 0, y: 200, data: { link: { run_id: 11, run_code: 'B-11' } } },
    { id: 'p-leach', type: 'process', x: 400, y: 200, data: { fields: [{ key: 'proc', type: 'process' }, { key: 'eq', type: 'equipment' }], values: { proc: '3', eq: 'F1' } } },
  ];
  const arrows = [['p-batch', 'p-leach']];
  const cases = [
    { name: 'sealed without a QR yet', outputs: [{ ...sealed, trace_code: '' }], note: ['error', "Roasted ore's batch gets its QR once it reaches Dravenley; take it in after its label is on."] },
    { name: 'only output went to the warehouse', outputs: [{ ...sealed, destination: 'WAREHOUSE' }], note: ['error', 'Nothing on batch B-11 is waiting for a next stage.'] },
    { name: 'another QR', outputs: [sealed], qr: 'XYZ', note: ['error', 'The QR scanned is not AB12CD. Scan the label on Roasted ore.'] },
    { name: 'the label as a link', outputs: [sealed], qr: 'https://d.example/t/ab12cd/', note: ['success', 'Leach started on batch B-11.'] },
  ];
  for (const [n, { name, outputs, qr, note }] of cases.entries()) {
    const flow = `LOT-P${n}`;
    await seed(started.console, flow, cards, arrows);
    const lot = batchLot(flow, outputs);
    const fresh = { ...lot, runs: [{ ...lot.runs[0], stages: [...lot.runs[0].stages, { id: 22, label: 'Leach', status: 'IN_PROGRESS', outputs: [] }] }] };
    const { page, errors } = await openCanvas(started, lot, { fresh: [fresh] });
    await choose(page, 'p-leach', 'Run Process');
    await fill(page, { controller: 'Bruno Keller' });
    if (qr) {
      await page.waitForFunction(() => document.querySelector('.rf-dialog-title')?.textContent === 'Check the Seal on Roasted ore');
      assert.equal(await page.textContent('.rf-dialog-message'), "50 kg, seal S-9. Scan the batch's QR on it, then check the seal.");
      await fill(page, { qr, seal_no: 'S-9', intact: 'Yes, unbroken' });
    }
    await page.waitForFunction(() => window.notes.length > 0);
    assert.deepEqual(await notes(page), [note], name);
    const sent = await acts(page);
    if (note[0] === 'success') {
      assert.deepEqual(sent, [{
        code: flow, path: '/runs/11/stages',
        body: { seal_checks: [{ output_id: 31, code: qr, seal_no: 'S-9', intact: 'yes', reason: '' }], stage_id: '3', equipment: 'F1', controller_user_id: 'demo-bruno', sources: [31] },
      }], name);
      const leach = nodeOf(await savedFlow(started.console, flow, (answer) => nodeOf(answer, 'p-leach')?.data.link), 'p-leach');
      assert.deepEqual([leach.data.label, leach.data.link], ['Leach', { run_id: 11, stage_id: 22 }]);
    } else {
      assert.deepEqual(sent, [], name);
    }
    assert.deepEqual(errors, [], name);
    await page.close();
  }
});

test('a double click on the batch QR block\'s Print Label prints one label', async () => {
  const flow = 'LOT-QR1';
  await seed(started.console, flow, [{ id: 'q-stage', type: 'process', x: 0, y: 300, data: { link: { run_id: 11, stage_id: 21 } } }]);
  const lot = batchLot(flow, [], { trace_code: 'QR21', trace_url: 'https://d.example/t/QR21' });
  const { page, errors } = await openCanvas(started, lot);
  const print = `${card('q-stage')} .rr-qr .rr-qr-side button`;
  assert.equal(await page.textContent(print), 'Print Label');
  // The console's answer is held until the double click is over.
  const asked = [];
  let answer;
  const answered = new Promise((resolve) => { answer = resolve; });
  await page.route(/\/invoke\/print_trace_label/, async (route) => {
    asked.push(route.request().postDataJSON());
    await answered;
    await route.continue();
  });
  await page.dblclick(print);
  await page.waitForFunction((selector) => document.querySelector(selector).getAttribute('aria-busy') === 'true', print);
  await page.click(print, { force: true });
  answer();
  await page.waitForFunction((selector) => !document.querySelector(selector).hasAttribute('aria-busy'), print);
  assert.deepEqual(asked.map((args) => args.label.code), ['QR21']);
  assert.equal(await page.isDisabled(print), false);
  assert.deepEqual(errors, []);
  await page.close();
});

test("first-stage outputs: sealed unless never-sealed or off-gas; the weights travel under outputs.0", async () => {
  const lockedW = { gross: 12, tare: 1, gross_lock: { id: 'g-2' }, tare_lock: { id: 't-2' } };
  const outputCard = (id, x, values = {}) => ({
    id, type: 'output', x, y: 300,
    data: { fields: [{ key: 'name', type: 'text', label: 'Output Name', title: true }, { key: 'kind', type: 'text', label: 'Output type' }, { key: 'w', type: 'weighing' }], values: { name: 'Slag', w: lockedW, ...values } },
  });
  const cases = [
    { name: 'to the scrubber', card: outputCard('o-1', 400), item: 'Record Output', values: { form: 'Solid', kind: 'Product', destination: 'Scrubber' }, sealNo: null,
      note: ['success', 'Slag recorded.'] },
    { name: 'to the warehouse without a seal', card: outputCard('o-2', 800), item: 'Record Output', values: { form: 'Solid', kind: 'Product', destination: 'Warehouse' },
      note: ['error', "Enter the seal number on Slag: the first process's outputs are sealed."] },
    { name: 'off-gas sent to the warehouse', card: outputCard('o-3', 1200, { kind: 'off_gas' }), item: 'Send to Warehouse', values: { form: 'Gas', place: 'Main Store', bin: 'A-1' }, sealNo: null,
      note: ['success', 'Slag sent to the warehouse to be accepted.'] },
    { name: 'product sent to the warehouse, sealed', card: outputCard('o-4', 1600), item: 'Send to Warehouse', values: { form: 'Solid', place: 'Main Store', bin: 'A-1', seal_no: 'S-77' }, sealNo: 'S-77',
      note: ['success', "Slag sent to the warehouse to be accepted. Stick the batch's QR label on it."] },
    // Where it goes must be chosen: an output going nowhere is not recorded.
    { name: 'off-gas recorded without where it goes', card: outputCard('o-5', 2000, { kind: 'off_gas' }), item: 'Record Output', values: { form: 'Gas' },
      refused: 'Enter Goes to.' },
  ];
  for (const [n, { name, card: made, item, values, sealNo, note, refused }] of cases.entries()) {
    const flow = `LOT-O${n}`;
    await seed(started.console, flow, [{ id: 'o-stage', type: 'process', x: 0, y: 300, data: { link: { run_id: 11, stage_id: 21 } } }, made], [['o-stage', made.id]]);
    const lot = batchLot(flow, []);
    const fresh = batchLot(flow, [{ id: 41, material: 'Slag', destination: 'WAREHOUSE', quantity: 11, unit: 'kg' }]);
    const { page, errors } = await openCanvas(started, lot, { fresh: [fresh] });
    await choose(page, made.id, item);
    await fill(page, values);
    if (refused) {
      await page.waitForSelector('.rf-dialog .rf-dialog-error:not([hidden])');
      assert.equal(await page.textContent('.rf-dialog .rf-dialog-error'), refused, name);
      assert.match(await page.textContent('.rf-dialog label[for="rf-field-destination"]'), /Goes to \*/, name);
      await page.screenshot({ path: `${out}/canvas-refinery-goes-to-required.png`, animations: 'disabled' });
      assert.deepEqual([await notes(page), await acts(page)], [[], []], name);
      assert.deepEqual(errors, [], name);
      await page.close();
      continue;
    }
    await page.waitForFunction(() => window.notes.length > 0);
    assert.deepEqual(await notes(page), [note], name);
    const sent = await acts(page);
    if (note[0] === 'error') {
      assert.deepEqual(sent, [], name);
    } else {
      const [{ path, body }] = sent;
      assert.equal(path, '/runs/11/stages/21/outputs', name);
      assert.equal(body.card_key, made.id);
      assert.deepEqual(body.__weighed.map((entry) => entry.path), ['outputs.0.gross', 'outputs.0.tare'], name);
      const [output] = body.outputs;
      assert.deepEqual([output.gross, output.tare, output.unit], [12, 1, 'kg'], name);
      assert.equal(output.seal_no, sealNo ?? undefined, name);
      if (item === 'Send to Warehouse') assert.deepEqual([output.destination, output.warehouse_id, output.bin_id], ['WAREHOUSE', '5', '51'], name);
    }
    assert.deepEqual(errors, [], name);
    await page.close();
  }
});

test("a stage's loss: rounded to 3 decimals and never below 0; a unit that is not a weight is not counted as kilograms", async () => {
  const cases = [
    { name: 'a hair more out than in', outputs: [{ id: 31, quantity: 60, unit: 'KG' }, { id: 32, quantity: 39999.6, unit: 'g' }], note: ['info', 'Loss at Roast: 0 kg (100 kg in, 100 kg out).'], loss: 0 },
    { name: 'a real loss', outputs: [{ id: 31, quantity: 0.09, unit: 't' }, { id: 32, quantity: 1500, unit: 'g' }], note: ['info', 'Loss at Roast: 8.5 kg (100 kg in, 91.5 kg out).'], loss: 8.5 },
    { name: 'an output counted in pieces', outputs: [{ id: 31, quantity: 90, unit: 'kg' }, { id: 32, quantity: 4, unit: 'pcs' }], note: ['info', 'The loss can\'t be worked out: "pcs" is not a unit of weight.'], loss: undefined },
    { name: 'a stage still running', outputs: [], stage: { status: 'IN_PROGRESS' }, note: ['error', "Record the stage's outputs first; the loss is what's left over."], loss: undefined },
  ];
  for (const [n, { name, outputs, stage, note, loss }] of cases.entries()) {
    const flow = `LOT-X${n}`;
    await seed(started.console, flow, [{ id: 'x-roast', type: 'process', x: 0, y: 200, data: { link: { run_id: 11, stage_id: 21 } } }, { id: 'x-loss', type: 'single', x: 400, y: 200, data: {} }], [['x-roast', 'x-loss']]);
    const { page, errors } = await openCanvas(started, batchLot(flow, outputs, stage));
    await choose(page, 'x-loss', 'Work Out Loss');
    await page.waitForFunction(() => window.notes.length > 0);
    assert.deepEqual(await notes(page), [note], name);
    // A loss worked out is saved on the card; one that is not leaves the card as it was.
    await settled(page);
    const worked = loss === undefined ? await flowOf(started.console, flow)
      : await savedFlow(started.console, flow, (answer) => nodeOf(answer, 'x-loss')?.data.link?.loss_kg !== undefined);
    assert.equal(nodeOf(worked, 'x-loss').data.link?.loss_kg, loss, name);
    assert.deepEqual(await acts(page), [], name);
    assert.deepEqual(errors, [], name);
    await page.close();
  }
});

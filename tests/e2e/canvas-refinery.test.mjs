// Refinery cards and their steps on the lot canvas, in Chromium against the real console (its copy
// of the canvas service) paired with the test server. The Refinery screen is a stand-in that holds
// the test's lots; the host's step saving, weight locking and signing are recorded in the page.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { cardFaces, focusOn, HELD, heldState, startLinkedConsole, TWO_PRESSES } from './canvas-fixture.mjs';
import { call, out, settled, startBrowser, WAIT_MS, watchCommands } from './harness.mjs';
import { lotOf, OPTIONS, STEP_TYPES } from './fixtures/refinery-lots.mjs';

const started = { server: null, console: null, browser: null };
before(async () => {
  await startLinkedConsole(started);
  started.browser = await startBrowser();
});
after(async () => {
  await started.browser?.close();
  await started.console?.stop();
  await started.server?.stop();
});

const flowOf = (flow) => call(started.console, 'canvas_request', { method: 'GET', path: `/flows/${flow}` });

// The flow as the console keeps it once the page's change has arrived there: the page saves in the
// background, and the saved flow showing the change (`arrived`) is the sign. After WAIT_MS the flow
// is given as it is, for the assertion to show what is missing.
async function savedFlow(flow, arrived) {
  for (const end = Date.now() + WAIT_MS; ;) {
    const answer = await flowOf(flow);
    if (arrived(answer) || Date.now() > end) return answer;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}
const nodeOf = (answer, id) => answer.nodes.find((node) => node.id === id);

// Holds the host's act: each call waits in `window.heldActs` until the test lets it go on.
const holdActs = (page) => page.evaluate(async () => {
  const host = await import('/refinery/canvas-host.js');
  const through = host.RF_HOST.act;
  window.heldActs = [];
  host.RF_HOST.act = (...args) => new Promise((resolve) => window.heldActs.push(() => resolve(through(...args))));
});

// Puts cards (already laid out: the lot card carries its marker) and arrows on a flow.
async function seed(flow, cards, arrows = []) {
  const ops = [
    { kind: 'node.add', id: 'lot', type: 'lot', label: flow, x: 0, y: 0, data: { laid: 'seeded' } },
    ...cards.map(({ id, type, label, x = 0, y = 0, data }) => ({ kind: 'node.add', id, type, label: label || id, x, y, data })),
    ...arrows.map(([source, target], n) => ({ kind: 'edge.add', id: `e-${n}`, source, sourceHandle: 'out', target, targetHandle: 'in' })),
  ];
  const answer = await call(started.console, 'canvas_request', { method: 'POST', path: `/flows/${flow}/events`, body: { version: 0, ops } });
  assert.equal(answer.success, true, JSON.stringify(answer));
}

// The console's page with a stand-in Refinery screen holding `lots`; the host's act answers with
// the next of `fresh` (else the lot unchanged) and records each call in window.acts.
// `size`: the window's; `top`: where the canvas starts (the console's lot page starts it 132 px
// down at 900 × 620, under the page's title bar).
async function openCanvas(lot, { options = OPTIONS, theme, fresh = [], lock = null, size = null, top = 12 } = {}) {
  const page = await started.browser.context.newPage();
  if (size) await page.setViewportSize(size);
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  if (theme) await page.addInitScript((t) => localStorage.setItem('consoleTheme', t), theme);
  await watchCommands(page);
  await page.goto(started.console.url);
  await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
  await page.evaluate(async ({ lot: given, options: choices, fresh: answers, lock: locked, top: down }) => {
    for (const id of ['refinery-flow-root', 'refinery-flow-users']) document.getElementById(id)?.remove();
    const panel = document.createElement('div');
    panel.className = 'cui';
    panel.style.cssText = `position:fixed;inset:0;z-index:1000;display:flex;flex-direction:column;padding:${down}px 12px 12px;background:var(--white, #fff)`;
    panel.innerHTML = '<div id="refinery-flow-root" class="flow-canvas-root" data-can-write="true"></div>'
      + '<script type="application/json" id="refinery-flow-users">{}</script>';
    document.body.appendChild(panel);
    const host = await import('/refinery/canvas-host.js');
    const screen = { lots: [given] };
    host.connectCanvasHost({
      rf: { lotKey: null, keys: {} }, rfFetch: async () => {}, rfReloadOps: async () => {},
      rfFindLot: (key) => screen.lots.find((entry) => entry.key === key) || null, rfOptions: () => choices,
    });
    window.acts = [];
    window.notes = [];
    window.signing = [];
    host.RF_HOST.act = async (code, path, body) => {
      window.acts.push({ code, path, body });
      const next = answers.shift();
      if (next) screen.lots = [next];
      return host.rfCanvasLot(screen.lots[0]);
    };
    host.RF_HOST.lockWeight = async () => locked;
    host.RF_HOST.requestSigning = async (...args) => window.signing.push(args);
    await host.rfShowCanvas(given);
    window.FLOW_NOTIFY = (message, type) => window.notes.push([type, message]);
  }, { lot, options, fresh, lock, top });
  await page.waitForSelector('#refinery-flow-root .rr-node');
  return { page, errors };
}

const card = (id) => `#refinery-flow-root .rr-node[data-card="${id}"]`;

async function menuOf(page, id) {
  await page.click(`${card(id)} .rr-menu-button`);
  await page.waitForSelector('.rf-portal.ra-menu');
  const items = await page.$$eval('.rf-portal.ra-menu > *', (entries) => entries.map((entry) => (entry.classList.contains('ra-divider') ? '|' : entry.textContent)));
  await page.keyboard.press('Escape');
  return items;
}

async function choose(page, id, label) {
  await page.click(`${card(id)} .rr-menu-button`);
  await page.click(`.rf-portal.ra-menu .ra-item:has-text("${label}")`);
}

// Fills a form dialog: text and number fields by key, list selects by the entry's label.
async function fill(page, values) {
  await page.waitForSelector('.rf-dialog--form');
  for (const [key, value] of Object.entries(values)) {
    const field = `.rf-dialog #rf-field-${key}`;
    if (((await page.getAttribute(field, 'class')) || '').includes('rf-select-trigger')) {
      await page.click(field);
      await page.click(`.rf-select-list .rf-select-option:text-is("${value}")`);
    } else {
      await page.fill(field, String(value));
    }
  }
  await page.click('.rf-dialog .rf-dialog-actions .btn-primary');
}

const notes = (page) => page.evaluate(() => window.notes.splice(0));
const acts = (page) => page.evaluate(() => window.acts.splice(0));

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
    const { page, errors } = await openCanvas(lotOf(flow, { template }));
    await page.waitForFunction(() => document.querySelectorAll('#refinery-flow-root .rr-node').length === 3);
    const answer = await flowOf(flow);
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
  const before = (await flowOf('LOT-L1')).flow.version;
  const grown = { ...template, id: 8, links: [...template.links, { source: 'c-roast', target: 'c-stray' }] };
  const { page } = await openCanvas(lotOf('LOT-L1', { template: grown }));
  await settled(page);
  const again = await flowOf('LOT-L1');
  assert.equal(again.flow.version, before);
  assert.equal(again.nodes.length, 3);
  await page.close();
});

test('a lot without a template gets only its lot card, marked "none", showing the lot\'s facts', async () => {
  for (const theme of ['light', 'dark']) {
    const flow = `LOT-N-${theme}`;
    const { page, errors } = await openCanvas(lotOf(flow, { input_kg: 120, remaining_kg: 80.5 }), { theme });
    const answer = await savedFlow(flow, (saved) => saved.nodes.length > 0);
    assert.deepEqual(answer.nodes.map((node) => [node.id, node.type, node.data.laid, node.data.label]), [['lot', 'lot', 'none', flow]]);
    const facts = await page.$$eval(`${card('lot')} .rr-fact`, (rows) => rows.map((row) => row.innerText.replace(/\s+/g, ' ').trim()));
    assert.deepEqual(facts, ['Material Anode slime, Sweepings', 'Total In 120 kg', 'Remaining 80.5 kg', 'Status Open']);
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
    const { page, errors } = await openCanvas(lotOf(flow, { template }), { theme, lock });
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
    const saved = nodeOf(await savedFlow(flow, (answer) => nodeOf(answer, 'c-w')?.data.values?.w?.gross_lock), 'c-w');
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
  await seed('LOT-CS1', [{ id: 'c-mix', type: 'batch', x: 400, y: 0, data: { fields, values: { used: { items } } } }]);
  for (const theme of ['light', 'dark']) {
    const { page, errors } = await openCanvas(lotOf('LOT-CS1', { template: { card_types: STEP_TYPES } }), { options, theme });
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
  await seed('LOT-LS1', [{ id: 'c-list', type: 'check', x: 0, y: 200, data: { fields, values, owner: '3' } }]);
  const { page, errors } = await openCanvas(lotOf('LOT-LS1', { template: { card_types: STEP_TYPES } }), { options: { ...OPTIONS, output_units: ['kg', 'g'] } });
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
  const saved = nodeOf(await savedFlow('LOT-LS1', (answer) => Object.values(nodeOf(answer, 'c-list').data.values || {}).every((value) => value === null)), 'c-list');
  assert.deepEqual(saved.data.values, { grade: null, eq: null, pr: null, un: null });
  assert.equal(saved.data.owner, undefined);
  assert.deepEqual(errors, []);
  await page.close();
});

test('card faces: the chip with its icon, the head with the type\'s icon in a tinted square, handles marked while an arrow ends on them', async () => {
  await seed('LOT-F1', [
    { id: 'f-a', type: 'batch', label: 'Melt', x: 400, y: 0, data: { status: 'running' } },
    { id: 'f-b', type: 'process', label: 'Roast', x: 800, y: 0, data: { status: 'done' } },
  ], [['lot', 'f-a'], ['f-a', 'f-b']]);
  for (const theme of ['light', 'dark']) {
    const { page, errors } = await openCanvas(lotOf('LOT-F1', { template: { card_types: STEP_TYPES } }), { theme });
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

const witnessFields = [{ key: 'sig', type: 'witness' }, { key: 'ok', type: 'yes_no', label: 'Checked', required: true }];

test('"Send for Signing" shows only on a complete card with a witness field whose request is not out', async () => {
  const cards = [
    ['s-unticked', {}, false],
    ['s-ticked', { ok: true }, true],
    ['s-out', { ok: true }, false],
    ['s-back', { ok: true }, true],
  ];
  await seed('LOT-S1', cards.map(([id, values], n) => ({ id, type: 'check', x: n * 320, y: 200, data: { fields: witnessFields, values, status: 'open' } })));
  const signoffs = {
    's-out': { done: false, next: 'supervisor', next_label: 'Supervisor', steps: [{ at: '2026-12-01T08:00:00Z', name: 'Amara Okafor' }, {}, {}] },
    's-back': { done: false, rejected: { by: 'Ines Duarte', step: 'Supervisor', reason: 'Weights missing' }, steps: [] },
  };
  const { page, errors } = await openCanvas(lotOf('LOT-S1', { template: { card_types: STEP_TYPES }, signoffs }));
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
  await seed('LOT-M1', [
    ...cards.map(([id, link], n) => ({ id, type: 'single', x: n * 320, y: 200, data: { link } })),
    { id: 'm-multi', type: 'process', x: 0, y: 600, data: { status: 'open' } },
    { id: 'm-header', type: 'process', x: 320, y: 600, data: { access: 'header' } },
  ]);
  const { page, errors } = await openCanvas(lot);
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
  await until(async () => (await flowOf('LOT-M1')).nodes.find((node) => node.id === 'm-multi').data.status === 'done',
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
  await seed('LOT-RC', [
    { id: 'r-ingot', type: 'single', x: 0, y: 200, data: { link: { run_id: 11, stage_id: 21, output_id: 31 } } },
    { id: 'r-bar', type: 'single', x: 320, y: 200, data: { link: { run_id: 11, stage_id: 21, output_id: 33 } } },
  ]);
  const { page, errors } = await openCanvas(lot);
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
    await page.click(`${card('r-ingot')} .rr-menu-button`);
    await page.waitForSelector(item);
    const recall = await page.$eval('.rf-portal.ra-menu', (menu) => [...menu.querySelectorAll('.ra-item')].findIndex((entry) => entry.textContent === 'Recall'));
    const control = `.rf-portal.ra-menu .ra-item:nth-child(${recall + 1})`;
    await focusOn(page, control);
    await press(page, control);
    // The question, or the call its answer makes.
    await page.waitForFunction(() => document.querySelector('.rf-dialog') || window.acts.length);
    await settled(page);
    assert.deepEqual(await seen(), { dialogs: ['Recall Output'], acts: 0, focus: 'Recall' }, way);
    if (way === TWO_PRESSES[0][0]) await page.screenshot({ path: `${out}/canvas-refinery-recall-asked.png`, animations: 'disabled' });
    // Put aside: the menu's button of that same card has the focus again.
    await page.keyboard.press('Escape');
    await page.waitForSelector('.rf-dialog', { state: 'detached' });
    await settled(page);
    assert.deepEqual(await seen(), { dialogs: [], acts: 0, focus: 'Actions of r-ingot' }, way);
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
  await seed('LOT-TALL', [
    { id: 't-dust', type: 'dust', label: 'Dust', x: 0, y: 420 },
    { id: 't-out', type: 'output', label: 'Output', x: 400, y: 40 },
  ]);
  const cases = [
    ['the Gold bar card of L-0101', lotOf('L-0101', { template: GOLD_TEMPLATE }), 'c-bar', 6],
    ['a tall Output card', lotOf('LOT-TALL', { template: { card_types: DUST_TYPES } }), 't-out', 16],
    ['a tall Dust card', lotOf('LOT-TALL', { template: { card_types: DUST_TYPES } }), 't-dust', 15],
  ];
  for (const [name, lot, id, entries] of cases) {
    const { page, errors } = await openCanvas(lot, { size: { width: 900, height: 620 }, top: 132 });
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
  await seed('LOT-MSG', [{ id: 'g-plain', type: 'batch', x: 0, y: 200, data: {} }]);
  const { page, errors } = await openCanvas(lotOf('LOT-MSG', { template: { card_types: STEP_TYPES } }), { size: { width: 900, height: 620 } });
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
  await seed('LOT-B1', [
    { id: 'b-plain', type: 'batch', x: 0, y: 200, data: {} },
    { id: 'b-weighed', type: 'batch', x: 400, y: 200, data: { fields: [{ key: 'w', type: 'weighing' }], values: { w: weighed } } },
    { id: 'b-typed', type: 'batch', x: 800, y: 200, data: { fields: [{ key: 'w', type: 'weighing' }], values: { w: { gross: 5 } } } },
  ]);
  const lot = lotOf('LOT-B1', { template: { card_types: STEP_TYPES } });
  const withRun = (base, run) => ({ ...base, runs: [...base.runs, run] });
  const first = withRun(lot, { id: 'ref:r1', client_ref: 'r1', code: '', status: 'OPEN', stages: [] });
  const second = withRun(first, { id: 12, code: 'B-12', status: 'OPEN', stages: [] });
  const { page, errors } = await openCanvas(lot, { fresh: [first, second] });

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
  assert.deepEqual(nodeOf(await savedFlow('LOT-B1', (answer) => nodeOf(answer, 'b-plain')?.data.link), 'b-plain').data.link,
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
  await seed('LOT-B2', [{ id: 'b-twice', type: 'batch', x: 0, y: 200, data: { fields, values: { w: weighed } } }]);
  const base = lotOf('LOT-B2', { template: { card_types: STEP_TYPES }, signoffs: { 'b-twice': { done: true } } });
  const lot = { ...base, inputs: base.inputs.slice(0, 1) };
  const { page, errors } = await openCanvas(lot, { fresh: [{ ...lot, runs: [{ id: 14, code: 'B-14', status: 'OPEN', stages: [] }] }] });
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
  assert.notEqual(nodeOf(await flowOf('LOT-B2'), 'b-twice').data.status, 'done');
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
  await seed('LOT-WA', ways.map((_, n) => ({ id: `b-w${n}`, type: 'batch', x: 400 * n, y: 200, data: { fields, values: { w: { gross: 10, gross_lock: { id: 'g-0' } } } } })));
  const lock = { id: 'lock-2', weight: 12.5, unit: 'kg' };
  const { page, errors } = await openCanvas(lotOf('LOT-WA', { template: { card_types: STEP_TYPES } }), { lock });
  await page.evaluate(async () => {
    const host = await import('/refinery/canvas-host.js');
    const through = host.RF_HOST.lockWeight;
    window.locks = 0;
    host.RF_HOST.lockWeight = (...args) => { window.locks += 1; return through(...args); };
  });
  const grossOf = (n) => `${card(`b-w${n}`)} [data-row="gross"]`;
  const row = (n) => page.evaluate((sel) => ({
    button: document.querySelector(`${sel} button`).textContent, value: document.querySelector(`${sel} .rr-weigh-value`).textContent, locks: window.locks,
    focused: document.activeElement === document.querySelector(`${sel} button`),
  }), grossOf(n));
  for (const [n, [way, press]] of ways.entries()) {
    const button = `${grossOf(n)} button`;
    await page.waitForSelector(`${button}:text-is("Weigh Again")`);
    await focusOn(page, button);
    await press(page, button);
    await settled(page);
    assert.deepEqual(await row(n), { button: 'Lock Gross', value: '10 kg', locks: 0, focused: true }, way);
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
    const flow = `LOT-TWO-${n}`;
    await seed(flow, [
      { id: 'b-w', type: 'batch', label: 'Batch', x: 0, y: 200, data: { fields } },
      { id: 'm-w', type: 'melt', label: 'Melt', x: 400, y: 200, data: { fields } },
    ]);
    const { page, errors } = await openCanvas(lotOf(flow, { template: types }));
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
      await press(page, lockButton(pressed));
      await page.waitForFunction(() => window.heldLocks.length >= 1);
      await settled(page);
      // While the lock is asked for: both rows of the card held, the pressed one busy and focused.
      const held = await heldState(page, lockButton(pressed));
      const tare = await page.getAttribute(`${card(pressed)} [data-row="tare"] .rr-weigh-button`, 'aria-disabled');
      if (n === 0 && asked === 1) await page.screenshot({ path: `${out}/canvas-refinery-two-weighings-held.png`, animations: 'disabled' });
      await page.evaluate(() => window.heldLocks.splice(0).forEach((go) => go()));
      await page.waitForFunction((selector) => document.querySelector(selector).textContent === 'Weigh Again', lockButton(pressed));
      const saved = await savedFlow(flow, (answer) => grossOf(answer, pressed)?.gross_lock);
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
  }
});

test('Refresh is held, busy and unusable, until the whole refresh is done, past its first answer', async () => {
  await seed('LOT-RF', []);
  const { page, errors } = await openCanvas(lotOf('LOT-RF', { template: { card_types: STEP_TYPES } }));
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
  await seed('LOT-K1', [{ id: 'b-late', type: 'batch', x: 0, y: 200, data: { fields, status: 'open' } }]);
  await seed('LOT-K2', [{ id: 'b-spent', type: 'batch', x: 0, y: 200, data: { status: 'open' } }]);
  const lot = lotOf('LOT-K1', { template: { card_types: types } });
  const started = { ...lot, runs: [{ id: 12, code: 'B-12', status: 'OPEN', stages: [] }] };
  const { page, errors } = await openCanvas(lot, { fresh: [started] });
  const saved = (arrived) => savedFlow('LOT-K1', (answer) => arrived(nodeOf(answer, 'b-late').data));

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
  await page.evaluate(async (given) => (await import('/refinery/canvas-host.js')).rfShowCanvas(given), started);
  await page.waitForFunction((sel) => document.querySelector(`${sel} .rf-card-title`)?.textContent === 'B-12', card('b-late'));
  assert.equal((await menuOf(page, 'b-late')).includes('Start Batch'), false);
  assert.deepEqual(errors, []);
  await page.close();
});

// A batch whose first stage made `outputs`.
function batchLot(flow, outputs, stage = {}) {
  return lotOf(flow, {
    template: { card_types: STEP_TYPES },
    runs: [{ id: 11, code: 'B-11', status: 'OPEN', stages: [{ id: 21, label: 'Roast', status: 'DONE', input: { quantity: 100, unit: 'kg' }, outputs, ...stage }] }],
  });
}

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
    await seed(flow, cards, arrows);
    const lot = batchLot(flow, outputs);
    const fresh = { ...lot, runs: [{ ...lot.runs[0], stages: [...lot.runs[0].stages, { id: 22, label: 'Leach', status: 'IN_PROGRESS', outputs: [] }] }] };
    const { page, errors } = await openCanvas(lot, { fresh: [fresh] });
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
      const leach = nodeOf(await savedFlow(flow, (answer) => nodeOf(answer, 'p-leach')?.data.link), 'p-leach');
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
  await seed(flow, [{ id: 'q-stage', type: 'process', x: 0, y: 300, data: { link: { run_id: 11, stage_id: 21 } } }]);
  const lot = batchLot(flow, [], { trace_code: 'QR21', trace_url: 'https://d.example/t/QR21' });
  const { page, errors } = await openCanvas(lot);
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
    await seed(flow, [{ id: 'o-stage', type: 'process', x: 0, y: 300, data: { link: { run_id: 11, stage_id: 21 } } }, made], [['o-stage', made.id]]);
    const lot = batchLot(flow, []);
    const fresh = batchLot(flow, [{ id: 41, material: 'Slag', destination: 'WAREHOUSE', quantity: 11, unit: 'kg' }]);
    const { page, errors } = await openCanvas(lot, { fresh: [fresh] });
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
    await seed(flow, [{ id: 'x-roast', type: 'process', x: 0, y: 200, data: { link: { run_id: 11, stage_id: 21 } } }, { id: 'x-loss', type: 'single', x: 400, y: 200, data: {} }], [['x-roast', 'x-loss']]);
    const { page, errors } = await openCanvas(batchLot(flow, outputs, stage));
    await choose(page, 'x-loss', 'Work Out Loss');
    await page.waitForFunction(() => window.notes.length > 0);
    assert.deepEqual(await notes(page), [note], name);
    // A loss worked out is saved on the card; one that is not leaves the card as it was.
    await settled(page);
    const worked = loss === undefined ? await flowOf(flow)
      : await savedFlow(flow, (answer) => nodeOf(answer, 'x-loss')?.data.link?.loss_kg !== undefined);
    assert.equal(nodeOf(worked, 'x-loss').data.link?.loss_kg, loss, name);
    assert.deepEqual(await acts(page), [], name);
    assert.deepEqual(errors, [], name);
    await page.close();
  }
});

// ---- the lot board on the board editor ----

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
    const { page, errors } = await openCanvas(lotOf(flow, { template }), { theme });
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
  await seed('LOT-D1', [
    { id: 'd-signed', type: 'check', x: 400, y: 0, data: { fields: witnessFields, values: { ok: true }, status: 'open' } },
    { id: 'd-free', type: 'check', x: 400, y: 700, data: { status: 'open' } },
    { id: 'd-next', type: 'check', x: 800, y: 700, data: { status: 'open' } },
  ], [['lot', 'd-free'], ['d-free', 'd-next']]);
  const signoffs = { 'd-signed': { done: false, next: 'pic', next_label: 'PIC', steps: [] } };
  // No template: the cards draw with the plain card's look, and the rail adds plain cards.
  const { page, errors } = await openCanvas(lotOf('LOT-D1', { signoffs }));
  await page.waitForSelector(card('d-next'));

  // The lot card, a signed card and a free one picked: only the free one goes, with its arrows.
  await pick(page, 'lot');
  await pick(page, 'd-signed', true);
  await pick(page, 'd-free', true);
  await page.click(rail('Delete (Del)'));
  await page.waitForFunction(() => window.notes.length > 0);
  assert.deepEqual(await notes(page), [['error', "A signed card can't be deleted."]]);
  let answer = await savedFlow('LOT-D1', (saved) => !nodeOf(saved, 'd-free'));
  assert.deepEqual(answer.nodes.map((node) => node.id).sort(), ['d-next', 'd-signed', 'lot']);
  assert.deepEqual(answer.edges, []);
  assert.equal(await page.$(card('d-free')), null);

  // The Delete key leaves the lot card alone, and says why a signed card stays, as the rail does.
  await pick(page, 'lot');
  await page.keyboard.press('Delete');
  await settled(page);
  assert.equal((await flowOf('LOT-D1')).nodes.length, 3);
  assert.notEqual(await page.$(card('lot')), null);
  await page.evaluate(() => { window.notes.length = 0; });
  await pick(page, 'd-signed');
  await page.keyboard.press('Delete');
  await page.waitForFunction(() => window.notes.length > 0);
  assert.deepEqual(await notes(page), [['error', "A signed card can't be deleted."]]);
  await settled(page);
  assert.equal((await flowOf('LOT-D1')).nodes.length, 3);

  // Without card types of its own the add button adds a plain card, centred and selected.
  // The board's centre in the board's own units (the page may be zoomed as a whole).
  const centre = await boardCentre(page);
  await page.click(rail('Add card'));
  answer = await savedFlow('LOT-D1', (saved) => saved.nodes.some((node) => node.id.startsWith('n-')));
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
  await seed('LOT-C1', [
    { id: 'c-card', type: 'process', label: 'Roast', x: 400, y: 0, data: { fields, values: { note: 'hot' }, status: 'running', link: { run_id: 11 } } },
  ]);
  const { page, errors } = await openCanvas(lotOf('LOT-C1', { template: { card_types: STEP_TYPES } }));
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
  const copy = (await savedFlow('LOT-C1', (saved) => saved.nodes.some((node) => node.id.startsWith('n-'))))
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
  await seed('LOT-T1', [
    { id: 't-a', type: 'check', x: 37, y: 911, data: { status: 'open' } },
    { id: 't-b', type: 'check', x: -500, y: -300, data: { status: 'open' } },
  ], [['lot', 't-a'], ['t-a', 't-b']]);
  const { page, errors } = await openCanvas(lotOf('LOT-T1', { template: { card_types: STEP_TYPES } }));
  await page.waitForSelector(card('t-b'));
  const before = await flowOf('LOT-T1');
  await page.click(rail('Tidy layout'));
  await page.waitForFunction(() => Object.keys(localStorage).some((key) => key.startsWith('flow-layout:LOT-T1:')));
  await settled(page);
  const after_ = await flowOf('LOT-T1');
  assert.equal(after_.flow.version, before.flow.version);
  assert.deepEqual(after_.nodes.map((node) => node.position), before.nodes.map((node) => node.position));
  const stored = await page.evaluate(() => Object.entries(localStorage).filter(([key]) => key.startsWith('flow-layout:LOT-T1:')));
  assert.equal(stored.length, 1);
  const layout = JSON.parse(stored[0][1]);
  assert.ok(layout['t-a'] && layout['t-b'] && layout['t-b'].x > layout['t-a'].x, stored[0][1]);
  await page.close();

  const again = await openCanvas(lotOf('LOT-T1', { template: { card_types: STEP_TYPES } }));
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
  await seed('LOT-LAB', [
    { id: 'l-out', type: 'single', x: 0, y: 300, data: { link: { run_id: 11, stage_id: 21, output_id: 31 } } },
    { id: 'l-weigh', type: 'check', x: 400, y: 300, data: { status: 'open', fields: [{ key: 'w', type: 'weighing', unit: 'g' }], values: { w: { gross: 1500, tare: 100 } } } },
    { id: 'l-name', type: 'check', x: 800, y: 300, data: { status: 'open', fields: [{ key: 'n', type: 'text', label: 'Output Name', title: true }], values: { n: 'Dore' } } },
    { id: 'l-report', type: 'check', x: 1200, y: 300, data: { status: 'open' } },
    { id: 'l-none', type: 'check', x: 1600, y: 300, data: { status: 'open' } },
  ]);
  const rows = (page, id) => page.$$eval(`${card(id)} .rr-lab > .rr-fact`, (facts) => facts.map((fact) => fact.innerText.replace(/\s+/g, ' ').trim()));
  for (const theme of ['light', 'dark']) {
    const { page, errors } = await openCanvas(lot, { theme });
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
  await seed('LOT-V1', [
    { id: 'v-step', type: 'step', x: 400, y: 0, data: { status: 'open' } },
    { id: 'v-check', type: 'check', x: 400, y: 320, data: { fields: witnessFields, values: { ok: true }, status: 'open' } },
    { id: 'v-batch', type: 'batch', x: 800, y: 0, data: { fields: [{ key: 'w', type: 'weighing' }, { key: 'note', type: 'text', label: 'Note' }] } },
    { id: 'v-out', type: 'output', label: 'Bars', x: 800, y: 320, data: { status: 'open' } },
  ], [['lot', 'v-step']]);
  for (const theme of ['light', 'dark']) {
    const { page, errors } = await openCanvas(lotOf('LOT-V1', { template }), { theme });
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
    const version = (await flowOf('LOT-V1')).flow.version;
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
    assert.equal((await flowOf('LOT-V1')).flow.version, version);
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
      const saved = await savedFlow('LOT-V1', (answer) => answer.nodes.filter((node) => node.id.startsWith('n-')).length === 4);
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
  await seed('LOT-R1', [
    { id: 'r-a', type: 'check', x: 400, y: 0, data: { status: 'open' } },
    { id: 'r-b', type: 'check', x: 800, y: 0, data: { status: 'open' } },
    { id: 'r-c', type: 'check', x: 400, y: 420, data: { status: 'open', fields: [{ key: 'grade', type: 'dropdown', label: 'Grade', options: ['A', 'B'] }] } },
  ], [['r-a', 'r-b']]);
  const { page, errors } = await openCanvas(lotOf('LOT-R1', { template: { card_types: STEP_TYPES } }));
  await page.waitForSelector(card('r-b'));
  // A reload as the Refinery screen asks for one (every 10 s and after uploads); it has run once
  // the card another console added meanwhile shows.
  let added = 0;
  const reload = async () => {
    added += 1;
    const id = `r-more-${added}`;
    const { flow } = await flowOf('LOT-R1');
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
  await until(async () => (await flowOf('LOT-R1')).edges.length === 0, 'the connection removed');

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

async function until(check, what) {
  for (const end = Date.now() + WAIT_MS; Date.now() < end;) {
    if (await check()) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  assert.fail(`waited for ${what}`);
}

// A page of the organisation's server: no host, so the canvas reads the lot and runs its steps
// through the refinery service (answered here by the test) and names the canvas itself.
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
  await seed('LOT-H1', [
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
  assert.equal((await savedFlow('LOT-H1', (saved) => saved.flow.name === 'Lot H1 board')).flow.name, 'Lot H1 board');

  // The weighing takes typed weights; the batch goes to the service without the weighed list.
  await page.fill(`${card('h-batch')} #rr-w-gross`, '52');
  await page.keyboard.press('Enter');
  await page.fill(`${card('h-batch')} #rr-w-tare`, '2');
  await page.keyboard.press('Enter');
  await savedFlow('LOT-H1', (saved) => nodeOf(saved, 'h-batch')?.data.values?.w?.tare !== undefined);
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

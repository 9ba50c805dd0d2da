// Refinery cards and their steps on the lot canvas, in Chromium against the real console (its copy
// of the canvas service) paired with the test server. The Refinery screen is a stand-in that holds
// the test's lots; the host's step saving, weight locking and signing are recorded in the page.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { call, out, startBrowser, startConsole, startTestServer } from './harness.mjs';
import { lotOf, OPTIONS, STEP_TYPES } from './fixtures/refinery-lots.mjs';

const started = { server: null, console: null, browser: null };
before(async () => {
  started.server = await startTestServer({ seed: new URL('./fixtures/approvals-organization.json', import.meta.url).pathname });
  started.console = await startConsole();
  await call(started.console, 'set_server', { server: started.server.url });
  await call(started.console, 'connect_station', { authCode: 'DEMO-GATE-CONSOLE' });
  await call(started.console, 'operator_refresh');
  await call(started.console, 'operator_sign_in', { pin: '112233' });
  started.browser = await startBrowser();
});
after(async () => {
  await started.browser?.close();
  await started.console?.stop();
  await started.server?.stop();
});

const flowOf = (flow) => call(started.console, 'canvas_request', { method: 'GET', path: `/flows/${flow}` });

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
async function openCanvas(lot, { options = OPTIONS, theme, fresh = [], lock = null } = {}) {
  const page = await started.browser.context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  if (theme) await page.addInitScript((t) => localStorage.setItem('consoleTheme', t), theme);
  await page.goto(started.console.url);
  await page.waitForFunction(() => document.documentElement.dataset.ready === 'true', null, { timeout: 20000 });
  await page.evaluate(async ({ lot: given, options: choices, fresh: answers, lock: locked }) => {
    for (const id of ['refinery-flow-root', 'refinery-flow-users']) document.getElementById(id)?.remove();
    const panel = document.createElement('div');
    panel.className = 'cui';
    panel.style.cssText = 'position:fixed;inset:0;z-index:1000;display:flex;flex-direction:column;padding:12px;background:var(--white, #fff)';
    panel.innerHTML = '<div id="refinery-flow-root" class="flow-canvas-root" data-can-write="true"></div>'
      + '<script type="application/json" id="refinery-flow-users">{}</script>';
    document.body.appendChild(panel);
    const host = await import('/canvas-host.js');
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
  }, { lot, options, fresh, lock });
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
    links: [{ source: 'c-lot', target: 'c-batch' }, { source: 'c-batch', target: 'c-roast' }],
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
    assert.deepEqual(errors, []);
    await page.close();
  }

  // Opened again with a template that grew: the marker holds, nothing is added.
  const before = (await flowOf('LOT-L1')).flow.version;
  const grown = { ...template, id: 8, links: [...template.links, { source: 'c-roast', target: 'c-stray' }] };
  const { page } = await openCanvas(lotOf('LOT-L1', { template: grown }));
  await page.waitForTimeout(800);
  const again = await flowOf('LOT-L1');
  assert.equal(again.flow.version, before);
  assert.equal(again.nodes.length, 3);
  await page.close();
});

test('a lot without a template gets only its lot card, marked "none", showing the lot\'s facts', async () => {
  for (const theme of ['light', 'dark']) {
    const flow = `LOT-N-${theme}`;
    const { page, errors } = await openCanvas(lotOf(flow, { input_kg: 120, remaining_kg: 80.5 }), { theme });
    await page.waitForTimeout(500);
    const answer = await flowOf(flow);
    assert.deepEqual(answer.nodes.map((node) => [node.id, node.type, node.data.laid, node.data.label]), [['lot', 'lot', 'none', flow]]);
    const facts = await page.$$eval(`${card('lot')} .rr-fact`, (rows) => rows.map((row) => row.innerText.replace(/\s+/g, ' ').trim()));
    assert.deepEqual(facts, ['Material Anode slime, Sweepings', 'Total In 120 kg', 'Remaining 80.5 kg', 'Status Open']);
    assert.equal(await page.textContent(`${card('lot')} .rf-card-status`), 'Open');
    assert.equal(await page.$(`${card('lot')} .rr-menu-button`), null);
    await page.screenshot({ path: `${out}/canvas-refinery-lot-${theme}.png` });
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
    await page.waitForTimeout(300);
    const saved = (await flowOf(flow)).nodes.find((node) => node.id === 'c-w');
    assert.deepEqual(saved.data.values.w, { gross: 1234.5678, gross_lock: lock });
    await page.screenshot({ path: `${out}/canvas-refinery-weighing-${theme}.png` });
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
  await page.screenshot({ path: `${out}/canvas-refinery-signing.png` });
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
  assert.equal((await flowOf('LOT-M1')).nodes.find((node) => node.id === 'm-multi').data.status, 'done');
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

  await choose(page, 'b-plain', 'Start Batch');
  await page.waitForSelector('.rf-dialog--form');
  assert.equal(await page.textContent('.rf-dialog-title'), 'Start a Batch');
  assert.equal(await page.inputValue('#rf-field-quantity'), '40');
  await fill(page, { input: 'Sweepings (80 kg left)', quantity: 25, controller: 'Bruno Keller' });
  await page.waitForFunction(() => window.notes.length > 0);
  assert.deepEqual(await acts(page), [{ code: 'LOT-B1', path: '/runs', body: { lot: 'Sweepings', controller_user_id: 'demo-bruno', quantity: 25, unit: 'kg' } }]);
  assert.deepEqual(await notes(page), [['success', 'Batch  started.']]);
  await page.waitForTimeout(300);
  assert.deepEqual((await flowOf('LOT-B1')).nodes.find((node) => node.id === 'b-plain').data.link, { run_id: 'ref:r1', run_code: '' });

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
      await page.waitForTimeout(300);
      const leach = (await flowOf(flow)).nodes.find((node) => node.id === 'p-leach');
      assert.deepEqual([leach.data.label, leach.data.link], ['Leach', { run_id: 11, stage_id: 22 }]);
    } else {
      assert.deepEqual(sent, [], name);
    }
    assert.deepEqual(errors, [], name);
    await page.close();
  }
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
  ];
  for (const [n, { name, card: made, item, values, sealNo, note }] of cases.entries()) {
    const flow = `LOT-O${n}`;
    await seed(flow, [{ id: 'o-stage', type: 'process', x: 0, y: 300, data: { link: { run_id: 11, stage_id: 21 } } }, made], [['o-stage', made.id]]);
    const lot = batchLot(flow, []);
    const fresh = batchLot(flow, [{ id: 41, material: 'Slag', destination: 'WAREHOUSE', quantity: 11, unit: 'kg' }]);
    const { page, errors } = await openCanvas(lot, { fresh: [fresh] });
    await choose(page, made.id, item);
    await fill(page, values);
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
    await page.waitForTimeout(300);
    assert.equal((await flowOf(flow)).nodes.find((node) => node.id === 'x-loss').data.link?.loss_kg, loss, name);
    assert.deepEqual(await acts(page), [], name);
    assert.deepEqual(errors, [], name);
    await page.close();
  }
});

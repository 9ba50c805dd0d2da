// The lot canvas on the console's page in Chromium, against the real console paired with the test
// server: a lot's board through the canvas host, the bundle loaded once and chosen from the back
// end's answer, the users map, and the host's refusals of steps and weight locks.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { fakeCommands } from './backend-fake.mjs';
import { startLinkedConsole } from './canvas-fixture.mjs';
import { call, out, settled, startBrowser } from './harness.mjs';

const BUILT_IN = '/vendor/flow-canvas/flow-canvas.js';
const NOT_LOADED = "The lot's cards could not be loaded. Restart the console and try again.";
const CANT_RECORD = "The console can't record that step.";
const SIGNED_IN_DRAVENLEY =
  'Lots are completed and signed in Dravenley: the Supervisor and the HOD sign there with their own logins.';
const bundle = (file) => readFileSync(new URL(`../../ui/vendor/flow-canvas/${file}`, import.meta.url), 'utf8');

const started = { server: null, console: null, browser: null };
before(async () => {
  await startLinkedConsole(started);
  await seedFlow('LOT-7');
  started.browser = await startBrowser();
});
after(async () => {
  await started.browser?.close();
  await started.console?.stop();
  await started.server?.stop();
});

// A lot as the Refinery screen holds it: two inputs, the first used up; a batch with one stage
// whose output was made here and has no server id yet.
function lotNamed(key) {
  return {
    key, code: key, status: 'OPEN',
    inputs: [
      { id: null, material: 'Anode slime', quantity: 40, unit: 'kg', remaining: 0 },
      { id: null, material: 'Sweepings', quantity: 80, unit: 'kg', remaining: 80 },
    ],
    runs: [{ key: '11', id: 11, code: 'B-11', stages: [{ key: '21', id: 21, label: 'Roast', outputs: [{ key: 'abc:0', id: null }] }] }],
    template: { name: 'Standard', card_types: [{ key: 'batch', label: 'Batch', colour: 'violet' }, { key: 'process', label: 'Process', colour: 'amber' }] },
  };
}

async function seedFlow(flow) {
  const answer = await call(started.console, 'canvas_request', {
    method: 'POST', path: `/flows/${flow}/events`,
    body: {
      version: 0,
      ops: [
        { kind: 'node.add', id: 'n-lot', type: 'lot', label: flow, x: 0, y: 0, data: {} },
        { kind: 'node.add', id: 'n-batch', type: 'batch', label: 'Batch B-11', x: 380, y: 0, data: {} },
        { kind: 'node.add', id: 'n-roast', type: 'process', label: 'Roast', x: 760, y: 40, data: {} },
        { kind: 'edge.add', id: 'e-1', source: 'n-lot', sourceHandle: 'out', target: 'n-batch', targetHandle: 'in', quantity: 120, unit: 'kg' },
        { kind: 'edge.add', id: 'e-2', source: 'n-batch', sourceHandle: 'out', target: 'n-roast', targetHandle: 'in', unit: 'kg' },
      ],
    },
  });
  assert.equal(answer.success, true, JSON.stringify(answer));
}

// The console's page with a lot panel of the test's own and the canvas host connected to a
// stand-in of the Refinery screen (its lots, options and the calls it got).
async function openLotPage({ answers, lots = [], options = {} } = {}) {
  const page = await started.browser.context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  const calls = answers ? await fakeCommands(page, answers) : [];
  await page.goto(started.console.url);
  await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
  await page.evaluate(async ({ lots: given, options: choices }) => {
    for (const id of ['refinery-flow-root', 'refinery-flow-users']) document.getElementById(id)?.remove();
    const panel = document.createElement('div');
    panel.className = 'cui';
    panel.style.cssText = 'position:fixed;inset:0;z-index:1000;display:flex;flex-direction:column;padding:12px;background:var(--white, #fff)';
    panel.innerHTML = '<div id="refinery-flow-root" class="flow-canvas-root refinery-flow-root" data-can-write="true"></div>'
      + '<script type="application/json" id="refinery-flow-users">{}</script>';
    document.body.appendChild(panel);
    const host = await import('/refinery/canvas-host.js');
    const screen = { rf: { lotKey: null, keys: {}, saving: false, canvasLoading: null, fitWatcher: null }, lots: given, drawn: [], closed: 0 };
    host.connectCanvasHost({
      rf: screen.rf,
      rfFetch: async () => {},
      rfReloadOps: async () => {},
      rfFindLot: (key) => screen.lots.find((lot) => lot.key === key) || null,
      rfOptions: () => choices,
      renderRfLotHeader: (lot) => screen.drawn.push(lot.key),
      closeRfLot: () => (screen.closed += 1),
    });
    window.testHost = host;
    window.testScreen = screen;
    window.lotsSent = [];
    document.addEventListener('refinery:lot', (event) => window.lotsSent.push(event.detail.lot.code));
  }, { lots, options });
  return { page, errors, calls };
}

async function showLot(page, lot) {
  await page.evaluate((given) => window.testHost.rfShowCanvas(given), lot);
}

test("a lot's board: its cards and arrows, the users map, the person and the record", async () => {
  const lot = lotNamed('LOT-7');
  const options = { witnesses: { hod: [{ user_id: 'demo-chen', name: 'Witness Chen' }, { user_id: 'hod-9', name: 'Ines Duarte' }] } };
  const { page, errors } = await openLotPage({ lots: [lot], options });
  await showLot(page, lot);
  await page.waitForFunction(() => document.querySelectorAll('#refinery-flow-root .react-flow__node').length === 3);
  await page.waitForFunction(() => document.querySelectorAll('#refinery-flow-root .react-flow__edge').length === 2);
  const seen = await page.evaluate(() => {
    const root = document.getElementById('refinery-flow-root');
    return {
      users: JSON.parse(document.getElementById('refinery-flow-users').textContent),
      person: root.getAttribute('data-flow-user'),
      flow: root.getAttribute('data-flow-id'),
      record: JSON.parse(root.getAttribute('data-record')),
      scripts: [...document.scripts].filter((s) => s.src.includes('flow-canvas')).map((s) => new URL(s.src).pathname),
      tabs: [...root.querySelectorAll('.rf-card-kind')].map((t) => t.textContent).sort(),
      tones: [...root.querySelectorAll('.rf-card')].map((c) => c.className).sort(),
      label: root.querySelector('.rf-edge-label')?.textContent,
      close: root.querySelector('.rf-toolbar .action-buttons .btn.btn-danger')?.textContent,
    };
  });
  // Operators win over witnesses of the same id.
  assert.deepEqual(seen.users, {
    'demo-chen': 'Chen Wei', 'hod-9': 'Ines Duarte', 'demo-amara': 'Amara Okafor', 'demo-bruno': 'Bruno Keller', 'demo-dara': 'Dara Singh',
  });
  assert.equal(seen.person, 'demo-chen');
  assert.equal(seen.flow, 'LOT-7');
  assert.equal(seen.record.name, 'LOT-7');
  assert.equal(seen.record.template.name, 'Standard');
  assert.equal(seen.record.lot.runs[0].stages[0].outputs[0].id, 'ref:abc:0');
  assert.deepEqual(seen.scripts, [BUILT_IN]);
  assert.deepEqual(seen.tabs, ['Batch', 'Lot', 'Process']);
  assert.deepEqual(seen.tones, ['rf-card nokey rf-card--amber', 'rf-card nokey rf-card--teal', 'rf-card nokey rf-card--violet']);
  assert.match(seen.label, /^120 kg$/);
  assert.equal(seen.close, 'Close');
  await page.click('#refinery-flow-root .action-buttons .btn-danger');
  assert.equal(await page.evaluate(() => window.testScreen.closed), 1);
  // The board follows a theme switch at once: its scheme and the colour of its dots.
  const dots = {};
  for (const theme of ['light', 'dark']) {
    await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme);
    await page.waitForFunction((t) => document.querySelector('#refinery-flow-root .react-flow').classList.contains(t), theme);
    dots[theme] = await page.evaluate(() => {
      const board = document.querySelector('#refinery-flow-root .react-flow');
      const dot = board.querySelector('.react-flow__background-pattern');
      return [getComputedStyle(dot).fill, getComputedStyle(board).getPropertyValue('--xy-background-pattern-dots-color-default').trim()];
    });
    await page.screenshot({ path: `${out}/canvas-board-${theme}.png`, animations: 'disabled' });
  }
  assert.notEqual(dots.light[0], dots.dark[0]);
  assert.equal(await page.$eval('#refinery-flow-root .react-flow', (board) => board.classList.contains('light')), false);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the bundle runs once: a second copy mounts nothing; the same lot and person keep the canvas, another person rebuilds it', async () => {
  const lot = lotNamed('LOT-7');
  const { page, errors } = await openLotPage({ lots: [lot] });
  await showLot(page, lot);
  await page.waitForSelector('#refinery-flow-root .react-flow__node');
  // Mark the mounted canvas: a canvas built afresh would not carry the mark.
  await page.evaluate(() => document.querySelector('#refinery-flow-root .flow-canvas').setAttribute('data-mark', 'kept'));
  await page.addScriptTag({ url: BUILT_IN });
  await showLot(page, lot);
  await page.evaluate(() => document.dispatchEvent(new Event('soft-nav:loaded')));
  await settled(page);
  const seen = await page.evaluate(() => {
    const root = document.getElementById('refinery-flow-root');
    return {
      reactRoots: Object.keys(root).filter((key) => key.startsWith('__reactContainer$')).length,
      canvases: root.querySelectorAll('.flow-canvas').length,
      kept: root.querySelector('.flow-canvas').getAttribute('data-mark'),
      styles: document.querySelectorAll('#flow-canvas-style').length,
    };
  });
  assert.deepEqual(seen, { reactRoots: 1, canvases: 1, kept: 'kept', styles: 1 });
  // Another person: the canvas is built afresh.
  await page.evaluate(() => document.getElementById('refinery-flow-root').setAttribute('data-flow-user', 'demo-dara'));
  await page.evaluate(() => document.dispatchEvent(new Event('soft-nav:loaded')));
  await page.waitForFunction(() => !document.querySelector('#refinery-flow-root .flow-canvas[data-mark]'));
  // Someone signs in while the lot is open on the Refinery view: built afresh for them.
  await page.evaluate(async () => {
    (await import('/core/shell.js')).shell.currentView = 'refinery';
    window.testScreen.rf.lotKey = 'LOT-7';
    document.querySelector('#refinery-flow-root .flow-canvas').setAttribute('data-mark', 'kept');
    window.dispatchEvent(new CustomEvent('operator-session-changed', { detail: { signedIn: true, needsSignIn: true } }));
  });
  await page.waitForFunction(() => !document.querySelector('#refinery-flow-root .flow-canvas[data-mark]'));
  assert.equal(await page.getAttribute('#refinery-flow-root', 'data-flow-user'), 'demo-chen');
  assert.deepEqual(errors, []);
  await page.close();
});

test("the bundle choice: the back end's pair, the built-in copy, and a failed load tried again", async () => {
  const marker = 'window.canvasFrom = "server";';
  const cases = [
    { name: 'a whole pair', answer: { js: marker + bundle('flow-canvas.js'), css: bundle('flow-canvas.css'), saved_at: '2026-12-01T08:00:00Z', offline: true }, server: true },
    { name: 'js without css', answer: { js: marker + bundle('flow-canvas.js') }, server: false },
    { name: 'empty css', answer: { js: marker + bundle('flow-canvas.js'), css: '' }, server: false },
  ];
  const lot = lotNamed('LOT-7');
  for (const { name, answer, server } of cases) {
    const { page, errors } = await openLotPage({ lots: [lot], answers: { canvas_bundle: () => answer } });
    await showLot(page, lot);
    await page.waitForSelector('#refinery-flow-root .react-flow__node');
    const seen = await page.evaluate(() => ({
      from: window.canvasFrom || 'built-in',
      script: [...document.scripts].filter((s) => s.src.startsWith('blob:') || s.src.includes('flow-canvas')).map((s) => s.src.split(':')[0]),
      style: document.getElementById('flow-canvas-style').tagName,
    }));
    assert.deepEqual(seen, server ? { from: 'server', script: ['blob'], style: 'STYLE' } : { from: 'built-in', script: ['http'], style: 'LINK' }, name);
    assert.deepEqual(errors, [], name);
    await page.close();
  }

  const { page } = await openLotPage({ lots: [lot] });
  await page.route(`**${BUILT_IN}`, (route) => route.fulfill({ status: 404, body: '' }));
  await showLot(page, lot);
  await page.waitForFunction(() => document.querySelector('#refinery-flow-root .empty-state-text'));
  assert.equal(await page.textContent('#refinery-flow-root .empty-state-text'), NOT_LOADED);
  assert.equal(await page.evaluate(() => document.querySelectorAll(`script[src$="flow-canvas.js"]`).length), 0);
  await page.unroute(`**${BUILT_IN}`);
  await showLot(page, lot);
  await page.waitForSelector('#refinery-flow-root .react-flow__node');
  await page.close();
});

test("a server copy that throws as it starts: the built-in copy at once, the server's never again on the page", async () => {
  const css = '.flow-canvas { outline: 4px solid red; }';
  const cases = [
    { name: 'a throw as it runs', js: 'window.flowCanvasReady = true; throw new Error("The copy is broken.");', error: 'The copy is broken.' },
    { name: 'a throw while it mounts', js: 'window.flowCanvasReady = true; Promise.resolve().then(() => { throw new Error("The copy cannot mount."); });', error: 'The copy cannot mount.' },
    { name: 'a script that does not parse', js: 'window.flowCanvasReady = (', error: 'SyntaxError' },
  ];
  const [first, second] = [lotNamed('LOT-7'), lotNamed('LOT-8')];
  for (const { name, js, error } of cases) {
    const { page, errors, calls } = await openLotPage({ lots: [first, second], answers: { canvas_bundle: () => ({ js, css, offline: true }) } });
    await showLot(page, first);
    await page.waitForSelector('#refinery-flow-root .react-flow__node, #refinery-flow-root .empty-state-text');
    const seen = () => page.evaluate(() => ({
      scripts: [...document.scripts].filter((s) => s.src.startsWith('blob:') || s.src.includes('flow-canvas')).map((s) => s.src.split(':')[0]),
      style: [...document.querySelectorAll('#flow-canvas-style')].map((element) => element.tagName),
      nodes: document.querySelectorAll('#refinery-flow-root .react-flow__node').length > 0,
      back: !!document.querySelector('#refinery-flow-root .rf-rail-button[aria-label="Back"]'),
    }));
    assert.deepEqual(await seen(), { scripts: ['http'], style: ['LINK'], nodes: true, back: true }, name);
    // Another lot on the same page: the kept copy is not tried again.
    await showLot(page, second);
    await page.waitForFunction(() => document.getElementById('refinery-flow-root').getAttribute('data-flow-id') === 'LOT-8'
      && window.lotsSent.includes('LOT-8'));
    const { scripts, style } = await seen();
    assert.deepEqual({ scripts, style }, { scripts: ['http'], style: ['LINK'] }, name);
    assert.equal(calls.filter(([command]) => command === 'canvas_bundle').length, 1, name);
    assert.ok(errors.length > 0 && errors.every((text) => text.includes(error)), `${name}: ${errors}`);
    await page.close();
  }

  // The built-in copy cannot be loaded either: the sentence, and a way back to the list.
  const { page } = await openLotPage({ lots: [first], answers: { canvas_bundle: () => ({ js: cases[0].js, css }) } });
  await page.route(`**${BUILT_IN}`, (route) => route.fulfill({ status: 404, body: '' }));
  await showLot(page, first);
  await page.waitForSelector('#refinery-flow-root .empty-state-text');
  assert.equal(await page.textContent('#refinery-flow-root .empty-state-text'), NOT_LOADED);
  await page.screenshot({ path: `${out}/canvas-not-loaded-light.png`, animations: 'disabled' });
  await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'dark'));
  await page.screenshot({ path: `${out}/canvas-not-loaded-dark.png`, animations: 'disabled' });
  await page.click('#refinery-flow-root button:has-text("Close")');
  assert.equal(await page.evaluate(() => window.testScreen.closed), 1);
  await page.close();
});

test('two lots shown one after the other: only the second reaches the canvas', async () => {
  const first = lotNamed('LOT-7');
  const second = lotNamed('LOT-8');
  const { page, errors } = await openLotPage({ lots: [first, second] });
  // The person left the screen at once: the lot panel is hidden while the canvas loads.
  const panelShown = (shown) => page.evaluate((on) => {
    document.getElementById('refinery-flow-root').parentElement.style.display = on ? 'flex' : 'none';
  }, shown);
  await panelShown(false);
  await page.evaluate(([a, b]) => Promise.all([window.testHost.rfShowCanvas(a), window.testHost.rfShowCanvas(b)]), [first, second]);
  assert.deepEqual(await page.evaluate(() => window.lotsSent), ['LOT-8']);
  assert.equal(await page.getAttribute('#refinery-flow-root', 'data-flow-id'), 'LOT-8');
  await page.waitForSelector('#refinery-flow-root .react-flow__node', { state: 'attached' });
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  // Back on the screen, the lot opened again: the board is fitted to its panel, every card on
  // the board below the toolbar, not shrunk to the least zoom.
  await panelShown(true);
  await page.evaluate((lot) => window.testHost.rfShowCanvas(lot), second);
  const fitted = () => {
    const board = document.querySelector('#refinery-flow-root .react-flow').getBoundingClientRect();
    const bar = document.querySelector('#refinery-flow-root .rf-toolbar').getBoundingClientRect();
    const zoom = new DOMMatrix(getComputedStyle(document.querySelector('#refinery-flow-root .react-flow__viewport')).transform).a;
    const nodes = [...document.querySelectorAll('#refinery-flow-root .react-flow__node')].map((node) => node.getBoundingClientRect());
    return zoom > 0.5 && nodes.length > 0 && nodes.every((box) => box.width > 100 && box.left >= board.left && box.right <= board.right
      && box.top >= Math.max(board.top, bar.bottom) && box.bottom <= board.bottom);
  };
  await page.waitForFunction(fitted);
  await page.screenshot({ path: `${out}/canvas-board-shown-late.png`, animations: 'disabled' });
  assert.deepEqual(errors, []);
  await page.close();
});

test('steps the console refuses, and steps saved as refinery actions', async () => {
  const lot = lotNamed('LOT-7');
  const { page, calls } = await openLotPage({ lots: [lot], answers: { save_refinery_action: () => null } });
  const refused = [
    ['/runs', 'PUT', CANT_RECORD],
    ['/runs/11/stages/21/outputs/extra', 'POST', CANT_RECORD],
    ['/runs/11/stages/21', 'POST', CANT_RECORD],
    ['/runs/%2E%2E/stages', 'POST', CANT_RECORD],
    ['/runs//stages', 'POST', CANT_RECORD],
    ['/runs/%E0%A4%A/stages', 'POST', CANT_RECORD],
    ['/lots', 'POST', CANT_RECORD],
    ['/complete', 'POST', SIGNED_IN_DRAVENLEY],
    ['/runs/11/witness/pic', 'POST', SIGNED_IN_DRAVENLEY],
  ];
  for (const [path, method, sentence] of refused) {
    const failure = await page.evaluate(([p, m]) => window.testHost.RF_HOST.act('LOT-7', p, {}, m).then(() => 'saved', (e) => e.message), [path, method]);
    assert.equal(failure, sentence, `${method} ${path}`);
  }
  assert.equal(calls.length, 0);

  const weighed = [{ path: 'gross', unit: 'kg', lock: { id: 'lock-1' } }];
  const steps = [
    ['/runs', { quantity: 20, unit: 'kg', __weighed: weighed }, { kind: 'run', run: null, stage: null, payload: { quantity: 20, unit: 'kg', lot: 'Sweepings' }, weighed }],
    ['/runs', { input_id: null, lot: 'Anode slime' }, { kind: 'run', run: null, stage: null, payload: { lot: 'Anode slime' }, weighed: [] }],
    ['/runs', { input_id: 5 }, { kind: 'run', run: null, stage: null, payload: { input_id: 5 }, weighed: [] }],
    ['/runs/11/stages', { sources: ['31', 'ref:abc:0'] }, { kind: 'stage', run: '11', stage: null, payload: { sources: 'waiting' }, weighed: [] }],
    ['/runs/11/stages', { sources: ['31'] }, { kind: 'stage', run: '11', stage: null, payload: { sources: ['31'] }, weighed: [] }],
    ['/runs/B%2F11/stages/21/complete', {}, { kind: 'complete', run: 'B/11', stage: '21', payload: {}, weighed: [] }],
    ['/runs/11/stages/ref%3Aabc/outputs', { card_key: 'n-1' }, { kind: 'outputs', run: '11', stage: 'ref:abc', payload: { card_key: 'n-1' }, weighed: [] }],
    ['/runs/11/samples', { lab: 2 }, { kind: 'sample', run: '11', stage: null, payload: { lab: 2 }, weighed: [] }],
    ['/runs/11/outputs/ref%3Aabc%3A0/reroute', { recall: true }, { kind: 'reroute', run: '11', stage: 'ref:abc:0', payload: { recall: true }, weighed: [] }],
  ];
  for (const [path, body, expected] of steps) {
    const given = await page.evaluate(([p, b]) => window.testHost.RF_HOST.act('LOT-7', p, b), [path, body]);
    assert.equal(given.code, 'LOT-7', path);
    const [name, args] = calls.at(-1);
    assert.equal(name, 'save_refinery_action');
    assert.deepEqual(args, { lot: 'LOT-7', ...expected }, path);
  }
  assert.equal(await page.evaluate(() => window.testScreen.drawn.length), steps.length);
  assert.equal(await page.evaluate(() => window.testScreen.rf.saving), false);

  // A lot that is gone gives none; a refused save gives the back end's sentence.
  assert.equal(await page.evaluate(() => window.testHost.RF_HOST.act('LOT-GONE', '/runs', { input_id: 1 })), null);
  await page.close();
  const { page: refusing } = await openLotPage({ lots: [lot], answers: { save_refinery_action: () => { throw 'Sign in first.'; } } });
  assert.equal(await refusing.evaluate(() => window.testHost.RF_HOST.act('LOT-7', '/runs', { input_id: 1 }).catch((e) => e.message)), 'Sign in first.');
  assert.equal(await refusing.evaluate(() => window.testScreen.rf.saving), false);
  await refusing.close();
});

test('weight locks the host refuses; photos, labels and the bench readings it passes on', async () => {
  const answers = [
    [null, 'The weight was not locked.'],
    [{ weight: 0, stable: true }, 'Put it on the scale first.'],
    [{ weight: '-0.5' }, 'Put it on the scale first.'],
    [{ weight: 12.5, indicator_tare: 2.1 },
      'The indicator is holding a tare and showing the net. Clear its tare, then lock the gross and the tare here.'],
    [{ weight: 12.5, indicator_tare: '0.5' },
      'The indicator is holding a tare and showing the net. Clear its tare, then lock the gross and the tare here.'],
    [{ weight: 12.5, indicator_tare: 0 }, 'locked'],
  ];
  let next = null;
  const { page, calls } = await openLotPage({
    answers: { lock_scale_weight: () => next, print_trace_label: () => 'Label Printer' },
  });
  await page.evaluate(() => window.testHost.rfLoadCanvas());
  for (const [answer, sentence] of answers) {
    next = answer;
    assert.equal(await page.evaluate(() => window.testHost.RF_HOST.lockWeight().then(() => 'locked', (e) => e.message)), sentence, JSON.stringify(answer));
  }
  next = { id: 'lock-9', weight: 12.5, unit: 'kg' };
  assert.deepEqual(await page.evaluate(() => window.testHost.RF_HOST.lockWeight()), next);
  assert.deepEqual(calls.at(-1), ['lock_scale_weight', { pin: null, role: 'prep' }]);

  // Photos: the camera window's shot, none when it closed without one or failed.
  const photos = await page.evaluate(async () => {
    const host = window.testHost;
    const shots = [];
    const labels = [];
    for (const source of [async (label) => (labels.push(label), 'data:image/jpeg;base64,AAAA'), async () => null, async () => { throw new Error('busy'); }]) {
      host.setCanvasPhotoSource(source);
      shots.push(await window.FLOW_TAKE_PHOTO({ key: 'seal', label: 'Seal Photo' }));
    }
    host.setCanvasPhotoSource(async (label) => (labels.push(label), null));
    await window.FLOW_TAKE_PHOTO({ key: 'seal' });
    return { shots, labels };
  });
  assert.deepEqual(photos, { shots: ['data:image/jpeg;base64,AAAA', null, null], labels: ['Seal Photo', 'Photo'] });

  const readings = await page.evaluate(() => {
    const seen = [];
    window.addEventListener('refinery-scale-reading', (event) => seen.push(event.detail));
    window.testHost.rfSendReading({ weight: '4.25', stable: true });
    window.testHost.rfSendReading({ weight: 'x', stable: false });
    window.testHost.rfSendReading({ weight: 3, stable: true, silent: true });
    window.testHost.rfSendReading(null);
    return seen;
  });
  await page.evaluate(() => window.REFINERY_HOST.printLabel({ code: 'B-11', url: 'https://d.example/t/B-11', lot: 'LOT-7' }));
  assert.equal(await page.textContent('#noticeBody'), 'QR label B-11 printed on Label Printer.');
  assert.deepEqual(calls.at(-1), ['print_trace_label', { label: { code: 'B-11', url: 'https://d.example/t/B-11', lot: 'LOT-7' } }]);
  assert.deepEqual(readings, [{ weight: 4.25, stable: true, unit: 'kg' }, { weight: 0, stable: false, unit: 'kg' }, null, null]);
  await page.close();
});

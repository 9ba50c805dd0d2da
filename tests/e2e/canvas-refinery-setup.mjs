// The lot canvas's set-up, shared by canvas-refinery.test.mjs (the cards and their steps) and
// canvas-refinery-board.test.mjs (the board editor): the console linked to the test server, the
// console's page with a stand-in Refinery screen, the flow as the console keeps it, and the card
// menus and forms the tests press. `started` is the test file's own console, test server and browser.
import assert from 'node:assert/strict';
import { startLinkedConsole } from './canvas-fixture.mjs';
import { call, clickTimeOver, startBrowser, WAIT_MS, watchCommands } from './harness.mjs';
import { lotOf, OPTIONS, STEP_TYPES } from './fixtures/refinery-lots.mjs';

// The test server, a console linked to it with an operator signed in, and a browser: each test
// file's own, started before its first test and stopped after its last.
export async function startCanvas(started) {
  await startLinkedConsole(started);
  started.browser = await startBrowser();
}
export async function stopCanvas(started) {
  await started.browser?.close();
  await started.console?.stop();
  await started.server?.stop();
}

export const flowOf = (console, flow) => call(console, 'canvas_request', { method: 'GET', path: `/flows/${flow}` });

// The flow as the console keeps it once the page's change has arrived there: the page saves in the
// background, and the saved flow showing the change (`arrived`) is the sign. After WAIT_MS the flow
// is given as it is, for the assertion to show what is missing.
export async function savedFlow(console, flow, arrived) {
  for (const end = Date.now() + WAIT_MS; ;) {
    const answer = await flowOf(console, flow);
    if (arrived(answer) || Date.now() > end) return answer;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}
export const nodeOf = (answer, id) => answer.nodes.find((node) => node.id === id);

// Holds the host's act: each call waits in `window.heldActs` until the test lets it go on.
export const holdActs = (page) => page.evaluate(async () => {
  const host = await import('/refinery/canvas-host.js');
  const through = host.RF_HOST.act;
  window.heldActs = [];
  host.RF_HOST.act = (...args) => new Promise((resolve) => window.heldActs.push(() => resolve(through(...args))));
});

// Puts cards (already laid out: the lot card carries its marker) and arrows on a flow.
export async function seed(console, flow, cards, arrows = []) {
  const ops = [
    { kind: 'node.add', id: 'lot', type: 'lot', label: flow, x: 0, y: 0, data: { laid: 'seeded' } },
    ...cards.map(({ id, type, label, x = 0, y = 0, data }) => ({ kind: 'node.add', id, type, label: label || id, x, y, data })),
    ...arrows.map(([source, target], n) => ({ kind: 'edge.add', id: `e-${n}`, source, sourceHandle: 'out', target, targetHandle: 'in' })),
  ];
  const answer = await call(console, 'canvas_request', { method: 'POST', path: `/flows/${flow}/events`, body: { version: 0, ops } });
  assert.equal(answer.success, true, JSON.stringify(answer));
}

// The console's page with a stand-in Refinery screen holding `lots`; the host's act answers with
// the next of `fresh` (else the lot unchanged) and records each call in window.acts.
// `size`: the window's; `top`: where the canvas starts (the console's lot page starts it 132 px
// down at 900 × 620, under the page's title bar).
export async function openCanvas(started, lot, { options = OPTIONS, theme, fresh = [], lock = null, size = null, top = 12 } = {}) {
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

export const card = (id) => `#refinery-flow-root .rr-node[data-card="${id}"]`;

export async function menuOf(page, id) {
  await page.click(`${card(id)} .rr-menu-button`);
  await page.waitForSelector('.rf-portal.ra-menu');
  const items = await page.$$eval('.rf-portal.ra-menu > *', (entries) => entries.map((entry) => (entry.classList.contains('ra-divider') ? '|' : entry.textContent)));
  await page.keyboard.press('Escape');
  return items;
}

export async function choose(page, id, label) {
  await page.click(`${card(id)} .rr-menu-button`);
  await page.click(`.rf-portal.ra-menu .ra-item:has-text("${label}")`);
}

// Fills a form dialog: text and number fields by key, list selects by the entry's label.
export async function fill(page, values) {
  await page.waitForSelector('.rf-dialog--form');
  for (const [key, value] of Object.entries(values)) {
    const field = `.rf-dialog #rf-field-${key}`;
    if (((await page.getAttribute(field, 'class')) || '').includes('rf-select-trigger')) {
      // A press of its own: the list picked from just before may have lain over this trigger.
      await clickTimeOver(page);
      await page.click(field);
      await page.click(`.rf-select-list .rf-select-option:text-is("${value}")`);
    } else {
      await page.fill(field, String(value));
    }
  }
  await page.click('.rf-dialog .rf-dialog-actions .btn-primary');
}

export const notes = (page) => page.evaluate(() => window.notes.splice(0));
export const acts = (page) => page.evaluate(() => window.acts.splice(0));

// A witness field, and a required yes/no the card needs answered to be complete.
export const witnessFields = [{ key: 'sig', type: 'witness' }, { key: 'ok', type: 'yes_no', label: 'Checked', required: true }];

// A batch whose first stage made `outputs`.
export function batchLot(flow, outputs, stage = {}) {
  return lotOf(flow, {
    template: { card_types: STEP_TYPES },
    runs: [{ id: 11, code: 'B-11', status: 'OPEN', stages: [{ id: 21, label: 'Roast', status: 'DONE', input: { quantity: 100, unit: 'kg' }, outputs, ...stage }] }],
  });
}

// Waits until `check` holds; after WAIT_MS the test fails, naming `what` it waited for.
export async function until(check, what) {
  for (const end = Date.now() + WAIT_MS; Date.now() < end;) {
    if (await check()) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  assert.fail(`waited for ${what}`);
}

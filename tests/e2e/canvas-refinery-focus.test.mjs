// The lot canvas's fields by keyboard on a board holding two cards of one type: every field's id
// carries its card, a label names the field of its own card, and what is typed, then Tab, then
// typed again is saved into the card it was typed in, the focus moving on as Tab says. Also the
// weighing block's live line: the scale's state under its reading.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { focusOn } from './canvas-fixture.mjs';
import { out, settled } from './harness.mjs';
import { lotOf, STEP_TYPES } from './fixtures/refinery-lots.mjs';
import { card, choose, openCanvas, seed, startCanvas, stopCanvas, until } from './canvas-refinery-setup.mjs';

const started = { server: null, console: null, browser: null };
before(() => startCanvas(started));
after(() => stopCanvas(started));

const FIELDS = [
  { key: 'note', type: 'text', label: 'Note' },
  { key: 'count', type: 'number', label: 'Count' },
  { key: 'place', type: 'equipment', label: 'Furnace' },
];
const TYPES = { card_types: STEP_TYPES };

// Records, in the page, each card change the canvas sends: "node.update {card} {key}={value}" for
// every value that differs from what that card sent (or was opened with) before.
async function recordUpdates(page) {
  await page.evaluate(() => {
    window.cardUpdates = [];
    const known = {};
    const send = window.fetch;
    window.fetch = function (input, init, ...rest) {
      const address = String(typeof input === 'string' ? input : input.url);
      if (address.includes('/invoke/canvas_request') && init && typeof init.body === 'string') {
        let ops = [];
        try {
          const args = JSON.parse(init.body);
          ops = (args.body && args.body.ops) || (args.args && args.args.body && args.args.body.ops) || [];
        } catch {
          ops = [];
        }
        for (const op of ops) {
          if (op.kind !== 'node.update') continue;
          const values = (op.data && op.data.values) || {};
          const before = known[op.id] || {};
          for (const [key, value] of Object.entries(values)) {
            if (JSON.stringify(before[key]) !== JSON.stringify(value)) window.cardUpdates.push(`node.update ${op.id} ${key}=${JSON.stringify(value)}`);
          }
          known[op.id] = values;
        }
      }
      return send.call(window, input, init, ...rest);
    };
  });
}

// Where the focus is: "{card} {field}" for a card's field, else what the element is.
const focused = (page) => page.evaluate(() => {
  const at = document.activeElement;
  if (!at || at === document.body) return '<body>';
  const node = at.closest('.rr-node[data-card]');
  const field = at.closest('[data-field]');
  return node && field ? `${node.dataset.card} ${field.dataset.field}` : at.outerHTML.slice(0, 100);
});
const field = (id, key) => `${card(id)} [data-field="${key}"] .rf-input`;

// Ids twice in the document, and labels whose control is not in the label's own card.
const idProblems = (page) => page.evaluate(() => {
  const problems = [];
  const count = new Map();
  for (const element of document.querySelectorAll('[id]')) count.set(element.id, (count.get(element.id) || 0) + 1);
  for (const [id, n] of count) if (n > 1) problems.push(`id ${id} ×${n}`);
  for (const label of document.querySelectorAll('#refinery-flow-root label[for]')) {
    const control = document.getElementById(label.htmlFor);
    if (!control || control.closest('.react-flow__node') !== label.closest('.react-flow__node')) problems.push(`label for ${label.htmlFor}`);
  }
  return problems;
});

// Each place: the cards on the board, the steps (a click on a label, a focus put on a field as Tab
// puts it, keys typed, Tab), and after each step the card changes sent and where the focus is.
const PLACES = [
  {
    name: "two cards of one type: the second card's Note typed, Tab, the next field typed, Tab",
    cards: ['b-1', 'b-2'],
    steps: [
      ['focus', field('b-2', 'note')], ['type', 'first note'], ['press', 'Tab'],
      ['type', '7'], ['press', 'Tab'],
    ],
    after: [
      { updates: [], focus: 'b-2 note' },
      { updates: [], focus: 'b-2 note' },
      { updates: ['node.update b-2 note="first note"'], focus: 'b-2 count' },
      { updates: [], focus: 'b-2 count' },
      { updates: ['node.update b-2 count=7'], focus: 'b-2 place' },
    ],
  },
  {
    name: "two cards of one type: a click on the second card's Note label, typed, Tab",
    cards: ['b-1', 'b-2'],
    steps: [['click', `${card('b-2')} [data-field="note"] label`], ['type', 'by label'], ['press', 'Tab']],
    after: [
      { updates: [], focus: 'b-2 note' },
      { updates: [], focus: 'b-2 note' },
      { updates: ['node.update b-2 note="by label"'], focus: 'b-2 count' },
    ],
  },
  {
    name: 'one card: a changed Note, Tab moves on and stays there once saved; Enter saves and stays',
    cards: ['b-1'],
    steps: [
      ['focus', field('b-1', 'note')], ['type', 'only'], ['press', 'Tab'],
      ['focus', field('b-1', 'note')], ['type', ' more'], ['press', 'Enter'],
    ],
    after: [
      { updates: [], focus: 'b-1 note' },
      { updates: [], focus: 'b-1 note' },
      { updates: ['node.update b-1 note="only"'], focus: 'b-1 count' },
      { updates: [], focus: 'b-1 note' },
      { updates: [], focus: 'b-1 note' },
      { updates: ['node.update b-1 note="only more"'], focus: 'b-1 note' },
    ],
  },
];

test("fields by keyboard on two cards of one type: each change lands in the card it was typed in, the focus moves on as Tab says", async () => {
  for (const [n, place] of PLACES.entries()) {
    const flow = `LOT-FOCUS-${n}`;
    await seed(started.console, flow, place.cards.map((id, at) => ({ id, type: 'batch', label: 'Batch', x: at * 400, y: 200, data: { fields: FIELDS } })));
    const { page, errors } = await openCanvas(started, lotOf(flow, { template: TYPES }));
    await page.waitForSelector(field(place.cards.at(-1), 'note'));
    await settled(page);
    await recordUpdates(page);
    const seen = [];
    for (const [step, [how, what]] of place.steps.entries()) {
      if (how === 'focus') await focusOn(page, what);
      else if (how === 'click') await page.click(what);
      else if (how === 'type') await page.keyboard.type(what);
      else await page.keyboard.press(what);
      // A change waits for its call, and the redraw its answer brings.
      const sent = place.after[step].updates.length;
      await until(() => page.evaluate((k) => window.cardUpdates.length >= k, sent), `${sent} card changes`);
      await settled(page);
      seen.push({ updates: await page.evaluate(() => window.cardUpdates.splice(0)), focus: await focused(page) });
    }
    assert.deepEqual(seen, place.after, place.name);
    if (n === 0) await page.screenshot({ path: `${out}/canvas-refinery-two-of-one-type.png`, animations: 'disabled' });
    assert.deepEqual(await idProblems(page), [], place.name);
    assert.deepEqual(errors, []);
    await page.close();
  }
});

test("a card made by Duplicate: its fields' ids are its own; its Note's label, typed, Tab saves into it only", async () => {
  const flow = 'LOT-FOCUS-DUP';
  await seed(started.console, flow, [{ id: 'b-1', type: 'batch', label: 'Batch', x: 0, y: 200, data: { fields: FIELDS } }]);
  const { page, errors } = await openCanvas(started, lotOf(flow, { template: TYPES }));
  await page.waitForSelector(field('b-1', 'note'));
  await choose(page, 'b-1', 'Duplicate');
  await page.waitForFunction(() => document.querySelectorAll('#refinery-flow-root .rr-node[data-card^="n-"]').length === 1);
  await settled(page);
  const copy = await page.$eval('#refinery-flow-root .rr-node[data-card^="n-"]', (node) => node.dataset.card);
  assert.deepEqual(await idProblems(page), []);
  await recordUpdates(page);
  await page.click(`${card(copy)} [data-field="note"] label`);
  assert.equal(await focused(page), `${copy} note`);
  await page.keyboard.type('on the copy');
  await page.keyboard.press('Tab');
  await until(() => page.evaluate(() => window.cardUpdates.length >= 1), 'the copy\'s change');
  await settled(page);
  assert.deepEqual({ updates: await page.evaluate(() => window.cardUpdates.splice(0)), focus: await focused(page) },
    { updates: [`node.update ${copy} note="on the copy"`], focus: `${copy} count` });
  assert.equal(await page.inputValue(field('b-1', 'note')), '');
  assert.deepEqual(errors, []);
  await page.close();
});

test("the weighing block's live line: the scale's state under its reading, in each state", async () => {
  const flow = 'LOT-LIVE';
  const fields = [{ key: 'w', type: 'weighing', label: 'Weighing' }];
  await seed(started.console, flow, ['w-1', 'w-2'].map((id, at) => ({ id, type: 'batch', label: 'Batch', x: at * 400, y: 200, data: { fields } })));
  const { page, errors } = await openCanvas(started, lotOf(flow, { template: TYPES }), { lock: { id: 'lock-1', weight: 1, unit: 'kg' } });
  await page.waitForSelector(`${card('w-2')} .rr-live`);
  const line = () => page.$eval(`${card('w-1')} .rr-live`, (live) => {
    const weight = live.querySelector('.rr-live-weight').getBoundingClientRect();
    const state = live.querySelector('.rr-live-state').getBoundingClientRect();
    return {
      weight: live.querySelector('.rr-live-weight').textContent,
      state: live.querySelector('.rr-live-state').textContent,
      under: state.top >= weight.bottom - 0.5,
      aligned: Math.abs(state.left - weight.left) < 0.5,
      stable: live.classList.contains('is-stable'),
    };
  });
  assert.deepEqual(await line(), { weight: 'No reading', state: 'Scale', under: true, aligned: true, stable: false });
  for (const [reading, expected] of [
    [{ weight: 12.5, stable: false, unit: 'kg' }, { weight: '12.5 kg', state: 'Settling', under: true, aligned: true, stable: false }],
    [{ weight: 12.5, stable: true, unit: 'kg' }, { weight: '12.5 kg', state: 'Stable', under: true, aligned: true, stable: true }],
  ]) {
    await page.evaluate((detail) => window.dispatchEvent(new CustomEvent('refinery-scale-reading', { detail })), reading);
    await page.waitForFunction((text) => document.querySelector('.rr-live-state').textContent === text, expected.state);
    assert.deepEqual(await line(), expected, expected.state);
  }
  await page.screenshot({ path: `${out}/canvas-refinery-live-line.png`, animations: 'disabled' });
  assert.deepEqual(await idProblems(page), []);
  assert.deepEqual(errors, []);
  await page.close();
});

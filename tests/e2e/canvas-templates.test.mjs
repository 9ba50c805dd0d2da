// Templates and card types in Chromium on the console's page: the console's page mounts none of
// the server's canvas kinds; card type keys, the checks before a save and the saved bodies, to an
// in-page service that keeps what it got. The pieces are bundled by the test from the canvas
// sources (tests/e2e/fixtures/canvas-templates.js).
import assert from 'node:assert/strict';
import { before, test } from 'node:test';
import { bundleCanvasFixture } from './canvas-fixture.mjs';
import { consoleAndBrowser, openPage, settled } from './harness.mjs';

const started = consoleAndBrowser();
let pieces = '';

before(async () => {
  ({ script: pieces } = await bundleCanvasFixture('canvas-templates.js'));
});

// The console's page with the pieces and a canvas service that answers every request with
// `answer` and keeps the requests.
async function openPieces(answer = { success: true, template: { id: 7 } }) {
  const { page, errors } = await openPage(started.browser.context, started.console.url);
  await page.addScriptTag({ content: pieces });
  await page.evaluate((given) => {
    window.sent = [];
    window.savedEvents = [];
    window.FLOW_TRANSPORT = async (method, path, body) => {
      window.sent.push({ method, path, body: body ?? null });
      return given;
    };
    document.addEventListener('flow-template:saved', (event) => window.savedEvents.push(event.detail));
  }, answer);
  return { page, errors };
}

test("the console's page mounts none of the server's canvas kinds", async () => {
  const { page, errors } = await openPage(started.browser.context, started.console.url);
  await page.addScriptTag({ url: '/vendor/flow-canvas/flow-canvas.js' });
  await page.waitForFunction(() => window.flowCanvasReady === true);
  await settled(page);
  const seen = await page.evaluate(() => ({
    roots: ['flow-board-root', 'flow-example-root', 'refinery-template-kinds'].filter((id) => document.getElementById(id)),
    mounted: document.querySelectorAll('.flow-canvas, .rf-tpl-host, .rf-tpl').length,
    open: document.documentElement.classList.contains('rf-tpl-open') || document.body.classList.contains('rf-tpl-open'),
    query: new URLSearchParams(window.location.search).has('template'),
  }));
  assert.deepEqual(seen, { roots: [], mounted: 0, open: false, query: false });
  assert.deepEqual(errors, []);
  await page.close();
});

test('a template with two card types named Smelting is saved with the keys smelting and smelting_2', async () => {
  const { page, errors } = await openPieces();
  const seen = await page.evaluate(async () => {
    const t = window.canvasTemplates;
    const first = t.newCardType('Smelting', [], ['orange', 'teal']);
    const second = t.newCardType('Smelting', [first], ['orange', 'teal']);
    const spare = t.newCardType('  ', [first, second]);
    const template = {
      name: ' Smelting line ', is_active: true,
      cards: [
        { key: 'c1', type: 'card', x: 0, y: 0, label: 'Start here', fields: [] },
        { key: 'c2', type: first.key, x: 420, y: 0, label: 'Melt', fields: [{ ...t.newField('text'), label: 'Notes' }] },
        { key: 'c3', type: second.key, x: 840, y: 0, label: 'Pour', fields: [] },
      ],
      links: [{ source: 'c1', target: 'c2', extra: 1 }, { source: 'c2', target: 'c3' }],
    };
    const answer = await t.saveTemplate(template, 'board', [first, second, { ...spare, built_in: true }]);
    return { answer, keys: [first.key, second.key, spare.key], colour: first.colour, statuses: first.statuses.map((s) => [s.label, s.tone, /^status_[0-9a-z]{6}$/.test(s.key)]), sent: window.sent, events: window.savedEvents };
  });
  assert.deepEqual(seen.keys, ['smelting', 'smelting_2', 'card']);
  assert.equal(seen.colour, 'orange');
  assert.deepEqual(seen.statuses, [['Open', 'open', true], ['In Progress', 'running', true], ['Done', 'done', true]]);
  assert.deepEqual(seen.answer, { message: 'Template added.' });
  assert.equal(seen.sent.length, 1);
  const [{ method, path, body }] = seen.sent;
  assert.equal(`${method} ${path}`, 'POST /templates');
  assert.equal(body.name, 'Smelting line');
  assert.equal(body.kind, 'board');
  assert.deepEqual(body.card_types.map((type) => [type.key, 'built_in' in type]), [['smelting', false], ['smelting_2', false], ['card', false]]);
  assert.deepEqual(body.links, [{ source: 'c1', target: 'c2' }, { source: 'c2', target: 'c3' }]);
  assert.deepEqual(body.cards.map((card) => [card.key, card.type, card.label]), [['c1', 'card', 'Start here'], ['c2', 'smelting', 'Melt'], ['c3', 'smelting_2', 'Pour']]);
  assert.deepEqual(seen.events, [{ template: { id: 7 }, added: true }]);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the checks before a template is saved, and a save without card types', async () => {
  const { page } = await openPieces();
  const cases = [
    [{ name: '  ', cards: [] }, 'board', { problem: 'Name this template.' }],
    [{ name: 'A', cards: [{ key: 'c', type: 'task', label: 'Weigh', fields: [{ key: 'f', type: 'text', label: ' ' }] }] }, 'example',
      { problem: 'Every field in the Weigh card needs a name.' }],
    [{ name: 'A', cards: [{ key: 'c', type: 'task', label: 'Weigh', fields: [{ key: 'f', type: 'dropdown', label: 'Size', options: [] }] }] }, 'example',
      { problem: 'Add at least one choice to Size in the Weigh card.' }],
    [{ name: 'A', cards: [{ key: 'c', type: 'card', label: 'One', x: 1, y: 2 }], links: [] }, 'board', { message: 'Template added.' }],
  ];
  for (const [template, kind, expected] of cases) {
    assert.deepEqual(await page.evaluate(([tpl, k]) => window.canvasTemplates.saveTemplate(tpl, k), [template, kind]), expected, JSON.stringify(template));
  }
  const sent = await page.evaluate(() => window.sent);
  assert.deepEqual(sent, [{ method: 'POST', path: '/templates', body: {
    name: 'A', is_active: true, cards: [{ key: 'c', type: 'card', x: 1, y: 2, standard: [], fields: [], label: 'One' }], links: [], kind: 'board',
  } }]);
  const refused = await openPieces({ success: false, message: 'That isn\'t available on the console.', status: 404 });
  assert.deepEqual(await refused.page.evaluate(() => window.canvasTemplates.saveTemplate({ name: 'A', cards: [] }, 'board', [], 'T 1')),
    { problem: 'That isn\'t available on the console.' });
  assert.deepEqual(await refused.page.evaluate(() => window.sent.map((s) => `${s.method} ${s.path}`)), ['PUT /templates/T%201']);
  await refused.page.close();
  await page.close();
});

test('card types: keys, statuses, the checks, deleting and saving the list', async () => {
  const { page } = await openPieces({ success: true, types: [{ key: 'smelting' }] });
  const seen = await page.evaluate(async () => {
    const t = window.canvasTemplates;
    const base = t.newCardType('Smelting');
    const keys = ['Smelting', 'Smelting', 'Roast & Leach!!', '', 'A very long card type name that goes on'].reduce((taken, name) => [...taken, t.cardTypeKey(name, taken)], []);
    const eight = { ...base, statuses: Array.from({ length: 8 }, (_, i) => t.newStatus(`S${i}`)) };
    const problems = [
      { ...base, label: ' ' },
      { ...base, statuses: [...base.statuses, t.newStatus('')] },
      { ...base, menu_items: [{ key: 'm', label: '', action: 'x' }] },
      { ...base, menu_items: [{ key: 'm', label: 'Move to Vault' }] },
      { ...base, jobs: [{ when: 'added' }] },
      base,
    ].map(t.cardTypeProblem);
    const template = { cards: [{ type: 'smelting' }, { type: 'smelting' }, { type: 'roast' }] };
    const roast = { ...base, key: 'roast', label: 'Roast', next: 'smelting', merge_into: ['smelting', 'pour'] };
    const deleting = [t.deleteTypeProblem(base, template), t.deleteTypeProblem({ ...roast, label: 'Roast' }, template), t.deleteTypeProblem({ ...base, key: 'pour' }, template)];
    const left = t.withoutType([base, roast], 'smelting');
    const saved = await t.saveCardTypes('board', [{ ...base, built_in: true }, roast], base, true);
    return {
      keys, canAdd: [t.canAddStatus(base), t.canAddStatus(eight)], tones: t.withTones(eight.statuses).map((s) => s.tone).join(','),
      problems, deleting, left: left.map((type) => [type.key, type.next, type.merge_into]), saved, sent: window.sent,
      deletable: [t.canDeleteType(base), t.canDeleteType({ built_in: true })],
    };
  });
  assert.deepEqual(seen.keys, ['smelting', 'smelting_2', 'roast_leach', 'card', 'a_very_long_card_type_name']);
  assert.deepEqual(seen.canAdd, [true, false]);
  assert.equal(seen.tones, 'open,running,running,running,running,running,running,done');
  assert.deepEqual(seen.problems, ['Name this card type.', 'Every status needs a name.', 'Every menu item needs a name.',
    'Pick what each menu item does.', 'Pick what each job does.', '']);
  assert.deepEqual(seen.deleting, ['Take the 2 Smelting cards off this template first.', 'Take the 1 Roast card off this template first.', '']);
  assert.deepEqual(seen.left, [['roast', null, ['pour']]]);
  assert.deepEqual(seen.saved, { types: [{ key: 'smelting' }], message: 'Card type added.' });
  assert.equal(`${seen.sent[0].method} ${seen.sent[0].path}`, 'PUT /card-types/board');
  assert.deepEqual(seen.sent[0].body.types.map((type) => [type.key, 'built_in' in type]), [['smelting', false], ['roast', false]]);
  assert.deepEqual(seen.deletable, [true, false]);
  await page.close();
});

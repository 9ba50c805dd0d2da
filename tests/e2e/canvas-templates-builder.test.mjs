// The template builder and the card type editor in Chromium, driven through the screen: the
// built bundle is loaded on the console's page with a small in-page canvas service
// (tests/e2e/fixtures/canvas-templates-service.js) and opened by the event a server page sends.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import { focusOn, TWO_PRESSES } from './canvas-fixture.mjs';
import { asOneGesture, consoleAndBrowser, noteToasts, ONE_GESTURE_MS, openPage, out, shootThemes, toastShown } from './harness.mjs';

const started = consoleAndBrowser();
const serviceScript = readFileSync(new URL('./fixtures/canvas-templates-service.js', import.meta.url), 'utf8');

// The canvas bundle on the page, its kinds registered: the bundle registers them once its stylesheet
// has loaded (or failed to), from the stylesheet's own event. A listener of the capture phase hears that event
// first, and the registration has run by the time the page answers the next question.
async function loadBundle(page) {
  await noteToasts(page);
  await page.evaluate(() => {
    window.flowStyleLoaded = false;
    for (const ending of ['load', 'error']) {
      document.addEventListener(ending, (event) => {
        if (event.target.id === 'flow-canvas-style') window.flowStyleLoaded = true;
      }, true);
    }
  });
  await page.addScriptTag({ url: '/vendor/flow-canvas/flow-canvas.js' });
  await page.waitForFunction(() => window.flowCanvasReady === true
    && (window.flowStyleLoaded || document.getElementById('flow-canvas-style')?.tagName === 'STYLE'));
}

// The console's page with the in-page service and the canvas bundle, its kinds registered.
export async function openWithService(setup = null) {
  const { page, errors } = await openPage(started.browser.context, started.console.url);
  await page.addScriptTag({ content: serviceScript });
  if (setup) await page.evaluate(setup);
  await loadBundle(page);
  return { page, errors };
}

const builder = (page) => page.locator('.rf-tpl');
const tplCards = (page) => page.locator('.rf-tpl .react-flow__node');
const toastSays = (page, text) => toastShown(page, text);

// Waits until `locator`'s element, brought into view, stands still and is the element under its own
// centre (a fit's glide or a scroll over, their events dispatched).
async function untilReachable(locator) {
  await locator.evaluate((element) => new Promise((resolve) => {
    element.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    const reachable = () => {
      const box = element.getBoundingClientRect();
      const hit = document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2);
      return hit === element || element.contains(hit);
    };
    let last = '';
    const look = () => {
      const box = JSON.stringify(element.getBoundingClientRect());
      if (box === last && reachable()) resolve();
      else {
        last = box;
        requestAnimationFrame(look);
      }
    };
    requestAnimationFrame(look);
  }));
}

// Clicks the button `name` of `card` once the user can reach it. A new card goes to the right of the
// one before, often past the board's edge under the palette; as a user would, the rail's fit
// brings every card into view first.
async function clickOnCard(page, card, name) {
  await page.getByRole('button', { name: 'Fit everything on screen' }).click();
  const button = card.getByRole('button', { name });
  await untilReachable(button);
  await button.click();
}

async function openBuilder(page, detail) {
  await page.evaluate((d) => document.dispatchEvent(new CustomEvent('flow-template:open', { detail: d })), detail);
  await builder(page).waitFor();
  await page.waitForFunction(() => document.querySelectorAll('.rf-tpl .react-flow__node').length > 0);
}

// Chooses `entry` in the canvas's list select of the row labelled `label` within `scope`.
async function chooseIn(page, scope, label, entry) {
  const trigger = scope.locator('label, .rf-field', { hasText: label }).last().locator('.rf-select-trigger');
  await untilReachable(trigger);
  await trigger.click();
  await page.locator('.rf-portal.rf-select-list .rf-select-option', { hasText: entry }).first().click();
  await trigger.filter({ hasText: entry }).waitFor();
}

async function addCardType(page, name, { comesAfter } = {}) {
  await page.getByRole('button', { name: 'Add Card', exact: true }).click();
  const editor = page.locator('.rf-tpl-type-editor');
  await editor.getByPlaceholder('e.g. Smelting').fill(name);
  if (comesAfter) await chooseIn(page, editor, 'Comes after', comesAfter);
  await editor.getByRole('button', { name: 'Save' }).click();
  await editor.waitFor({ state: 'detached' });
}

const savedTypes = (page, kind = 'board') => page.evaluate((k) => window.templateService.state.types[k] || [], kind);

test('a template built and saved through the builder is shown again when it is opened', async () => {
  const { page, errors } = await openWithService();
  const saved = page.evaluate(() => new Promise((resolve) => document.addEventListener('flow-template:saved', (event) => resolve(event.detail), { once: true })));
  await openBuilder(page, { kind: 'board' });
  assert.equal(await tplCards(page).count(), 1, 'a new template starts with its root card');
  assert.equal(await page.evaluate(() => document.body.classList.contains('rf-tpl-open')), true);
  // Its tool rail draws the rail's own line icons, as the board's does.
  assert.deepEqual(await page.locator('.rf-tpl [aria-label="Template tools"] .rf-rail-button').evaluateAll((buttons) => buttons.map((b) => [
    b.getAttribute('aria-label'), [...b.querySelector('svg.rf-line-icon')?.classList || []].find((c) => c.startsWith('rf-line-icon--')) || null,
  ])), [['Add a card', 'rf-line-icon--plus'], ['Fit everything on screen', 'rf-line-icon--fit'], ['Delete the picked card', 'rf-line-icon--trash']]);

  await page.getByRole('button', { name: 'Save', exact: true }).click();
  await toastSays(page, 'Name this template.');

  await page.getByPlaceholder('Name this template').fill('Smelting line');
  await addCardType(page, 'Smelting');
  await toastSays(page, 'Card type added.');
  await addCardType(page, 'Smelting', { comesAfter: 'Smelting' });
  assert.deepEqual((await savedTypes(page)).map((type) => [type.key, type.label, type.next, 'built_in' in type]),
    [['card', 'Card', null, false], ['rakka', 'Rakka', null, false], ['smelting', 'Smelting', 'smelting_2', false], ['smelting_2', 'Smelting', null, false]]);

  // The root card's "+" adds the next card: with several types, from a menu.
  const root = tplCards(page).first();
  await root.getByPlaceholder('Name this card').fill('Intake');
  await clickOnCard(page, root, 'Add the next card');
  await page.locator('.ra-menu--open').getByRole('menuitem', { name: 'Smelting' }).first().click();
  await page.waitForFunction(() => document.querySelectorAll('.rf-tpl .react-flow__node').length === 2);
  const melt = tplCards(page).nth(1);
  await melt.getByPlaceholder('Name this smelting').fill('Melt');
  // The Smelting card is picked: a click on a custom field adds it there, picked for naming.
  await page.locator('.rf-tpl-palette').getByRole('button', { name: 'Text', exact: true }).click();
  await page.getByRole('button', { name: 'Save', exact: true }).click();
  await toastSays(page, 'Every field in the Melt card needs a name.');
  await melt.getByPlaceholder('Name this field').fill('Notes');
  await page.locator('.rf-tpl-palette').getByRole('button', { name: 'Dropdown', exact: true }).click();
  await melt.getByPlaceholder('Name this field').fill('Size');
  await page.getByRole('button', { name: 'Save', exact: true }).click();
  await toastSays(page, 'Add at least one choice to Size in the Melt card.');
  await melt.getByPlaceholder('Separate choices with commas, e.g. Small, Medium, Large').fill('Small, Large ,');
  // Smelting names its next type, so its "+" adds that one straight away.
  await clickOnCard(page, melt, 'Add Smelting');
  await page.waitForFunction(() => document.querySelectorAll('.rf-tpl .react-flow__node').length === 3);
  await tplCards(page).nth(2).getByPlaceholder('Name this smelting').fill('Pour');
  const melted = await melt.boundingBox();
  await shootThemes(page, 'canvas-templates-builder');

  await page.getByRole('button', { name: 'Save', exact: true }).click();
  await toastSays(page, 'Template added.');
  await builder(page).waitFor({ state: 'detached' });
  assert.equal(await page.evaluate(() => document.querySelectorAll('.rf-tpl-host').length), 0);
  const detail = await saved;
  assert.equal(detail.added, true);
  const body = await page.evaluate(() => window.templateService.state.calls.filter((c) => c.path === '/templates').map((c) => c.body)[0]);
  assert.equal(body.name, 'Smelting line');
  assert.equal(body.kind, 'board');
  assert.deepEqual(body.cards.map((card) => [card.type, card.label]), [['card', 'Intake'], ['smelting', 'Melt'], ['smelting_2', 'Pour']]);
  assert.deepEqual(body.cards[0].standard, ['added', 'by']);
  assert.deepEqual(body.cards[1].fields.map((field) => [field.type, field.label, field.options ?? null]),
    [['text', 'Notes', null], ['dropdown', 'Size', ['Small', 'Large']]]);
  assert.deepEqual({ x: body.cards[1].x, y: body.cards[1].y }, { x: body.cards[0].x + 420, y: body.cards[0].y });
  assert.deepEqual({ x: body.cards[2].x, y: body.cards[2].y }, { x: body.cards[1].x + 420, y: body.cards[1].y });
  assert.deepEqual(body.links, [{ source: body.cards[0].key, target: body.cards[1].key }, { source: body.cards[1].key, target: body.cards[2].key }]);
  assert.deepEqual(body.card_types.map((type) => [type.key, type.label]), [['card', 'Card'], ['smelting', 'Smelting'], ['smelting_2', 'Smelting']]);
  assert.ok(melted.width > 0);

  // Opened again by its id, the builder shows what was saved.
  await openBuilder(page, { kind: 'board', id: detail.template.id });
  await page.waitForFunction(() => document.querySelectorAll('.rf-tpl .react-flow__node').length === 3);
  assert.equal(await page.getByPlaceholder('Name this template').inputValue(), 'Smelting line');
  assert.equal(await tplCards(page).nth(0).getByPlaceholder('Name this card').inputValue(), 'Intake');
  assert.equal(await tplCards(page).nth(1).getByPlaceholder('Name this smelting').inputValue(), 'Melt');
  assert.deepEqual(await tplCards(page).nth(1).locator('.rf-tpl-field-name').allTextContents(), ['Notes', 'Size']);
  assert.equal(await tplCards(page).nth(2).getByPlaceholder('Name this smelting').inputValue(), 'Pour');
  assert.equal(await page.locator('.rf-tpl .react-flow__edge').count(), 2);
  await page.getByRole('button', { name: 'Cancel', exact: true }).click();
  await builder(page).waitFor({ state: 'detached' });
  assert.deepEqual(errors, []);
  await page.close();
});

test('card types are listed and edited: statuses up to 8, actions, and deleting', async () => {
  const { page, errors } = await openWithService(() => {
    window.templateService.state.types.board = [
      { key: 'smelting', label: 'Smelting', colour: 'orange', statuses: [{ key: 's1', label: 'Open', tone: 'open' }, { key: 's2', label: 'Done', tone: 'done' }],
        role: '', audience: [], next: null, merge_into: null, menu: { status: true }, menu_items: [], jobs: [] },
      { key: 'pour', label: 'Pour', colour: 'teal', statuses: [{ key: 'p1', label: 'Open', tone: 'open' }], role: '', audience: [], next: 'smelting',
        merge_into: 'smelting', menu: {}, menu_items: [], jobs: [] },
    ];
  });
  await openBuilder(page, { kind: 'board' });
  const listed = await page.locator('.rf-tpl-type-add').allTextContents();
  assert.deepEqual(listed, ['Card', 'Rakka', 'Smelting', 'Pour']);

  // Escape with the rail's "+" menu open closes that menu only: the builder stays, nothing asked.
  await page.getByRole('button', { name: 'Add a card' }).click();
  await page.locator('.ra-menu--open').waitFor();
  await shootThemes(page, 'canvas-templates-add-menu');
  await page.keyboard.press('Escape');
  await page.locator('.ra-menu--open').waitFor({ state: 'detached' });
  assert.deepEqual([await builder(page).count(), await page.locator('.rf-dialog').count()], [1, 0], 'Escape with the "+" menu open');

  await page.getByRole('button', { name: 'Change Smelting' }).click();
  const editor = page.locator('.rf-tpl-type-editor');
  for (let n = 3; n <= 8; n += 1) {
    await editor.getByRole('button', { name: 'Add Status' }).click();
    await editor.getByLabel(`Status ${n}`).fill(`Step ${n}`);
  }
  assert.equal(await editor.getByRole('button', { name: 'Add Status' }).count(), 0);
  await editor.getByText('A card type can have up to 8 statuses.').waitFor();
  await editor.getByRole('radio', { name: 'violet' }).click();
  await chooseIn(page, editor, 'What it does', 'Weighs material');
  await editor.getByRole('button', { name: 'Add Action' }).click();
  await editor.getByRole('button', { name: 'Save' }).click();
  await toastSays(page, 'Every menu item needs a name.');
  await editor.getByPlaceholder('e.g. Move to Vault').fill('Move to Vault');
  await editor.getByRole('button', { name: 'Save' }).click();
  await toastSays(page, 'Pick what each menu item does.');
  await chooseIn(page, editor, 'Then', 'Moves to Step 8');
  await shootThemes(page, 'canvas-templates-card-type');
  await editor.getByRole('button', { name: 'Save' }).click();
  await toastSays(page, 'Card type saved.');
  const smelting = (await savedTypes(page)).find((type) => type.key === 'smelting');
  assert.equal(smelting.colour, 'violet');
  assert.equal(smelting.role, 'weighs');
  assert.deepEqual(smelting.statuses.map((status) => status.tone), ['open', 'running', 'running', 'running', 'running', 'running', 'running', 'done']);
  const last = smelting.statuses[7];
  assert.deepEqual(smelting.menu_items.map((item) => [item.label, item.status]), [['Move to Vault', last.key]]);

  // A type in use on the template cannot be deleted; an unused one can, leaving no reference to it.
  await page.locator('.rf-tpl-type-add', { hasText: 'Smelting' }).click();
  await page.getByRole('button', { name: 'Change Smelting' }).click();
  await editor.getByRole('button', { name: 'Delete' }).click();
  await toastSays(page, 'Take the 1 Smelting card off this template first.');
  await editor.getByRole('button', { name: 'Cancel' }).click();
  const smeltingCard = page.locator('.rf-tpl .react-flow__node', { hasText: 'Smelting' });
  await smeltingCard.getByRole('button', { name: 'Card actions' }).click();
  await page.locator('.ra-menu--open').getByRole('menuitem', { name: 'Delete Smelting' }).click();
  await page.waitForFunction(() => document.querySelectorAll('.rf-tpl .react-flow__node').length === 1);
  await page.getByRole('button', { name: 'Change Smelting' }).click();
  await editor.getByRole('button', { name: 'Delete' }).click();
  const confirm = page.locator('.rf-dialog');
  assert.equal(await confirm.locator('.rf-dialog-message').textContent(), 'Delete the card type Smelting? Other card types stop adding it.');
  await confirm.getByRole('button', { name: 'Delete' }).click();
  await toastSays(page, 'Card type deleted.');
  assert.deepEqual((await savedTypes(page)).map((type) => [type.key, type.next, type.merge_into]),
    [['card', null, null], ['rakka', null, null], ['pour', null, null]]);
  assert.equal(await page.getByRole('button', { name: 'Change Card' }).count(), 1);
  await page.getByRole('button', { name: 'Change Card' }).click();
  assert.equal(await editor.getByRole('button', { name: 'Delete' }).count(), 0, 'a built-in type offers no Delete');
  assert.equal(await editor.getByPlaceholder('e.g. Smelting').isDisabled(), true, 'a built-in type keeps its name');
  assert.deepEqual(errors, []);
  await page.close();
});

test('drafts, leaving a changed builder, deleting followers and blocks of the example kind', async () => {
  const { page, errors } = await openWithService();
  await openBuilder(page, { kind: 'example' });
  const start = tplCards(page).first();
  assert.deepEqual(await start.locator('.rf-tpl-fact dt').allTextContents(), ['Name', 'Owner', 'Due']);
  await start.getByRole('button', { name: 'Remove Owner from this card' }).click();
  await start.click({ position: { x: 20, y: 10 } });
  await page.locator('.rf-tpl-palette').getByRole('button', { name: 'Owner' }).click();
  assert.deepEqual(await start.locator('.rf-tpl-fact dt').allTextContents(), ['Name', 'Owner', 'Due']);
  await clickOnCard(page, start, 'Add Task');
  await page.waitForFunction(() => document.querySelectorAll('.rf-tpl .react-flow__node').length === 2);
  const task = tplCards(page).nth(1);
  await clickOnCard(page, task, 'Add Task');
  await page.waitForFunction(() => document.querySelectorAll('.rf-tpl .react-flow__node').length === 3);
  await task.click({ position: { x: 20, y: 10 } });
  await page.locator('.rf-tpl-palette').getByRole('button', { name: 'Rating' }).click();
  await page.locator('.rf-tpl-palette').getByRole('button', { name: 'Rating' }).click();
  await toastSays(page, 'This task already has Rating.');
  await page.getByPlaceholder('Name this example template').fill('Checks');

  // The draft is kept on this PC under the page path, the noun and "new".
  const draft = await page.evaluate(() => JSON.parse(localStorage.getItem('rf-tpl-draft:/:example template:new')));
  assert.equal(draft.name, 'Checks');
  assert.equal(draft.cards.length, 3);

  // Deleting the first task asks about the task after it.
  await task.getByRole('button', { name: 'Card actions' }).click();
  await page.locator('.ra-menu--open').getByRole('menuitem', { name: 'Delete Task' }).click();
  const confirm = page.locator('.rf-dialog');
  assert.equal(await confirm.locator('.rf-dialog-title').textContent(), 'Delete Task');
  assert.equal(await confirm.locator('.rf-dialog-message').textContent(), 'Delete this task and the 1 card that come after it?');
  await confirm.getByRole('button', { name: 'Delete' }).click();
  await page.waitForFunction(() => document.querySelectorAll('.rf-tpl .react-flow__node').length === 1);

  // Escape with a card's "…" menu open closes that menu only: the changed builder asks nothing.
  await start.getByRole('button', { name: 'Card actions' }).click();
  await page.locator('.ra-menu--open').waitFor();
  await page.keyboard.press('Escape');
  await page.locator('.ra-menu--open').waitFor({ state: 'detached' });
  assert.deepEqual([await builder(page).count(), await page.locator('.rf-dialog').count()], [1, 0], 'Escape with the card menu open');

  // Leaving asks first; staying keeps the builder.
  await page.keyboard.press('Escape');
  await confirm.waitFor();
  assert.equal(await confirm.locator('.rf-dialog-message').textContent(), 'Close the builder and discard the changes to this example template?');
  await confirm.getByRole('button', { name: 'Cancel' }).click();
  assert.equal(await builder(page).count(), 1);

  // The browser warns before a changed builder's page unloads; a new page finds the draft and
  // offers it back.
  const asked = [];
  page.on('dialog', (dialog) => {
    asked.push(dialog.type());
    dialog.accept();
  });
  await page.reload();
  await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
  await page.addScriptTag({ content: serviceScript });
  await loadBundle(page);
  // Put aside by Escape or by a click beside it, the question chooses nothing: the builder stays
  // shut and the draft is kept, to be asked about again.
  const draftKept = () => page.evaluate(() => localStorage.getItem('rf-tpl-draft:/:example template:new') !== null);
  for (const putAside of ['Escape', 'a click beside it']) {
    await page.evaluate(() => document.dispatchEvent(new CustomEvent('flow-template:open', { detail: { kind: 'example' } })));
    await confirm.waitFor();
    assert.equal(await confirm.locator('.rf-dialog-title').textContent(), 'Unsaved Changes');
    if (putAside === 'Escape') {
      await shootThemes(page, 'canvas-templates-unsaved-changes');
      await page.keyboard.press('Escape');
    } else {
      await page.mouse.click(5, 5);
    }
    await confirm.waitFor({ state: 'detached' });
    await page.waitForFunction(() => !document.querySelector('.rf-tpl-host') && !document.body.classList.contains('rf-tpl-open'));
    assert.equal(await draftKept(), true, putAside);
  }
  await page.evaluate(() => document.dispatchEvent(new CustomEvent('flow-template:open', { detail: { kind: 'example' } })));
  await confirm.waitFor();
  assert.equal(await confirm.locator('.rf-dialog-title').textContent(), 'Unsaved Changes');
  assert.equal(await confirm.locator('.rf-dialog-message').textContent(), "This example template has changes that weren't saved. Restore them or discard them?");
  await confirm.getByRole('button', { name: 'Restore' }).click();
  await builder(page).waitFor();
  assert.equal(await page.getByPlaceholder('Name this example template').inputValue(), 'Checks');
  assert.deepEqual(asked, ['beforeunload']);
  await page.getByRole('button', { name: 'Cancel', exact: true }).click();
  await confirm.getByRole('button', { name: 'Discard' }).click();
  await builder(page).waitFor({ state: 'detached' });
  assert.equal(await page.evaluate(() => localStorage.getItem('rf-tpl-draft:/:example template:new')), null);
  assert.deepEqual(errors.filter((error) => !error.includes('beforeunload')), []);
  await page.close();
});

test('the builder stays shut when the template or the card types cannot be read', async () => {
  const { page } = await openWithService();
  await page.evaluate(() => document.dispatchEvent(new CustomEvent('flow-template:open', { detail: { kind: 'board', id: 99 } })));
  await toastSays(page, 'There is no such template.');
  assert.equal(await page.locator('.rf-tpl-host').count(), 0);
  await page.evaluate(() => {
    window.templateService.state.refuse = 'That isn\'t available on the console.';
    document.dispatchEvent(new CustomEvent('flow-template:open', { detail: { kind: 'example' } }));
  });
  await toastSays(page, 'That isn\'t available on the console.');
  await page.waitForFunction(() => !document.querySelector('.rf-tpl-host') && !document.body.classList.contains('rf-tpl-open'));
  await page.close();
});

test('the refinery builder: its kinds from the page, the address while it is open, and its own save', async () => {
  const { page, errors } = await openWithService(() => {
    const kinds = document.createElement('script');
    kinds.type = 'application/json';
    kinds.id = 'refinery-template-kinds';
    kinds.textContent = JSON.stringify({
      cards: [{ key: 'lot', label: 'Lot' }, { key: 'melt', label: 'Melting', tone: 'orange' }],
      blocks: [{ type: 'witness', label: 'Witness' }, { type: 'weighing', label: 'Weighing' }],
      weight_units: ['kg', 'g'], teams: [{ id: 3, name: 'Smelters' }],
      sources: [{ key: 'assays', label: 'Assays', columns: [{ key: 'purity', label: 'Purity' }] }],
    });
    document.head.appendChild(kinds);
    const meta = document.createElement('meta');
    meta.name = 'csrf-token';
    meta.content = 'tok-1';
    document.head.appendChild(meta);
  });
  const posted = [];
  await page.route('**/api/v1/production/refinery/templates', async (route) => {
    posted.push({ method: route.request().method(), token: route.request().headers()['x-csrftoken'], body: route.request().postDataJSON() });
    await route.fulfill({ contentType: 'application/json', body: JSON.stringify({ success: true, template: { id: 41, name: 'Gold run' } }) });
  });
  const saved = page.evaluate(() => new Promise((resolve) => document.addEventListener('refinery-template:saved', (event) => resolve(event.detail), { once: true })));
  await page.evaluate(() => document.dispatchEvent(new CustomEvent('refinery-template:open', { detail: {} })));
  await builder(page).waitFor();
  assert.equal(await page.evaluate(() => new URL(location.href).searchParams.get('template')), 'new');
  assert.equal(await page.locator('.rf-tpl-host.refinery-flow-root').count(), 1);
  const lot = tplCards(page).first();
  assert.equal(await lot.locator('.rf-card-kind').textContent(), 'Lot');
  assert.equal(await lot.getByRole('textbox').count(), 0, 'refinery cards carry no name');
  await lot.click({ position: { x: 20, y: 10 } });
  const palette = page.locator('.rf-tpl-palette');
  assert.deepEqual(await palette.locator('h4').allTextContents(), ['Card Types', 'Assays', 'Custom Fields', 'Dravenley Fields']);
  await palette.getByRole('button', { name: 'Purity' }).click();
  await palette.getByRole('button', { name: 'Purity' }).click();
  await toastSays(page, 'This lot already has Purity.');
  await palette.getByRole('button', { name: 'Witness' }).click();
  assert.equal(await lot.getByRole('checkbox', { name: 'Required' }).count(), 0, 'a witness is always required');
  await palette.getByRole('button', { name: 'Weighing' }).click();
  const unit = lot.locator('label', { hasText: 'Unit' }).locator('.rf-select-trigger');
  await untilReachable(unit);
  await unit.click();
  assert.deepEqual(await page.locator('.rf-portal.rf-select-list .rf-select-option').allTextContents(), ['kg', 'g']);
  await page.keyboard.press('Escape');
  await page.locator('.rf-portal.rf-select-list').waitFor({ state: 'detached' });
  await page.getByRole('button', { name: 'Add Card', exact: true }).click();
  const editor = page.locator('.rf-tpl-type-editor');
  // Chaining off keeps merging and adding the next card out of the card menu; what follows the type
  // and what it merges into are still set.
  const rows = () => editor.locator('.rf-field-label').allTextContents();
  assert.deepEqual(await rows(), ['Name', 'Colour', 'What it does', 'Who can add it', 'Statuses', 'Comes after', 'Merges into', 'Card menu', 'Card actions']);
  assert.deepEqual(await editor.locator('.rf-tpl-check input[type="checkbox"]').evaluateAll((boxes) => boxes.map((box) => box.parentElement.textContent)),
    ['Smelters', 'Change status', 'Duplicate', 'Delete']);
  await shootThemes(page, 'canvas-templates-refinery-card-type');
  await editor.getByRole('checkbox', { name: 'Smelters' }).check();
  await editor.getByText('Only these teams can add it.').waitFor();
  await editor.getByRole('button', { name: 'Cancel' }).click();
  await page.getByRole('button', { name: 'Change Melting' }).click();
  assert.deepEqual(await rows(), ['Name', 'Colour', 'What it does', 'Who can add it', 'Statuses', 'Next card', 'Merges into', 'Card menu', 'Card actions']);
  await editor.getByRole('button', { name: 'Cancel' }).click();
  await page.getByPlaceholder('Name this refinery template').fill('Gold run');
  await page.getByRole('button', { name: 'Save', exact: true }).click();
  await toastSays(page, 'Refinery template added.');
  await builder(page).waitFor({ state: 'detached' });
  assert.equal(await page.evaluate(() => new URL(location.href).searchParams.has('template')), false);
  assert.deepEqual((await saved).template, { id: 41, name: 'Gold run' });
  assert.equal(posted.length, 1);
  assert.equal(posted[0].method, 'POST');
  assert.equal(posted[0].token, 'tok-1');
  assert.equal('kind' in posted[0].body, false);
  assert.deepEqual(posted[0].body.cards.map((card) => [card.type, 'label' in card, card.fields.map((field) => [field.type, field.required])]),
    [['lot', false, [['data', false], ['witness', true], ['weighing', false]]]]);
  assert.deepEqual(errors, []);
  await page.close();
});

test('no browser select in the builder or the card type editor; Merge shows exactly when the picked card can merge', async () => {
  const { page, errors } = await openWithService(() => {
    // A new board template, not a draft an earlier test left on this PC.
    for (const key of Object.keys(localStorage)) if (key.startsWith('rf-tpl-draft:')) localStorage.removeItem(key);
    window.templateService.state.types.board = [
      { key: 'smelting', label: 'Smelting', colour: 'orange', statuses: [{ key: 's1', label: 'Open', tone: 'open' }, { key: 's2', label: 'Done', tone: 'done' }],
        role: '', audience: [], next: null, merge_into: null, menu: {}, menu_items: [], jobs: [] },
      { key: 'pour', label: 'Pour', colour: 'teal', statuses: [{ key: 'p1', label: 'Open', tone: 'open' }], role: '', audience: [], next: null,
        merge_into: 'smelting', menu: {}, menu_items: [], jobs: [] },
      { key: 'cast', label: 'Cast', colour: 'blue', statuses: [{ key: 'c1', label: 'Open', tone: 'open' }], role: '', audience: [], next: null,
        merge_into: 'smelting', menu: { merge: false }, menu_items: [], jobs: [] },
    ];
  });
  await openBuilder(page, { kind: 'board' });
  const tpl = builder(page);
  const merge = tpl.getByRole('button', { name: 'Merge', exact: true });
  // The cards added stand one under another, past the board's lower edge: as a user would, the rail's
  // fit brings each into view before its tab is clicked (a click aimed past the edge lands elsewhere
  // once the board has undone the scroll that showed it).
  const pickCard = async (n) => {
    await page.getByRole('button', { name: 'Fit everything on screen' }).click();
    const tab = tplCards(page).nth(n).locator('.rf-card-tab');
    await untilReachable(tab);
    await tab.click();
  };
  for (const type of ['Pour', 'Smelting', 'Cast']) await page.locator('.rf-tpl-type-add', { hasText: type }).click();
  await page.waitForFunction(() => document.querySelectorAll('.rf-tpl .react-flow__node').length === 4);
  // Cards: 0 the root Card, 1 Pour (merges into Smelting), 2 Smelting, 3 Cast (its menu leaves merging out).
  const cases = [[0, false], [1, true], [2, false], [3, false]];
  for (const [n, shown] of cases) {
    await pickCard(n);
    await page.waitForFunction((at) => document.querySelectorAll('.rf-tpl .react-flow__node')[at].classList.contains('selected'), n);
    assert.equal(await merge.count(), shown ? 1 : 0, `card ${n}`);
  }
  await pickCard(1);
  await merge.click();
  await page.waitForFunction(() => document.querySelectorAll('.rf-tpl .react-flow__edge').length === 1);
  assert.equal(await merge.count(), 0, 'merged once, the card can merge no more');

  // The picked Pour card: a weight field's Unit and a date field's Value are the canvas's list selects.
  const pour = tplCards(page).nth(1);
  await page.locator('.rf-tpl-palette').getByRole('button', { name: 'Weight', exact: true }).click();
  await pour.getByPlaceholder('Name this field').fill('Gross');
  await page.getByRole('button', { name: 'Fit everything on screen' }).click();
  await chooseIn(page, pour, 'Unit', 't');
  await page.locator('.rf-tpl-palette').getByRole('button', { name: 'Date', exact: true }).click();
  await pour.getByPlaceholder('Name this field').fill('Poured on');
  await page.getByRole('button', { name: 'Fit everything on screen' }).click();
  await chooseIn(page, pour, 'Value', "Current date (can't be changed)");
  assert.equal(await tpl.locator('select').count(), 0, 'no browser select on the board');
  await shootThemes(page, 'canvas-templates-builder-selects');

  // The card type editor: What it does, Comes after, Merges into, and each action's When, Do and Then.
  await page.getByRole('button', { name: 'Add Card', exact: true }).click();
  const editor = page.locator('.rf-tpl-type-editor');
  await editor.getByPlaceholder('e.g. Smelting').fill('Refine');
  await editor.getByRole('button', { name: 'Add Action' }).click();
  await editor.getByPlaceholder('e.g. Move to Vault').fill('Send on');
  assert.equal(await editor.locator('select').count(), 0, 'no browser select in the card type editor');
  assert.deepEqual(await editor.locator('.rf-select-trigger').evaluateAll((all) => all.map((trigger) => trigger.closest('label, .rf-field').querySelector('span').textContent)),
    ['What it does', 'Comes after', 'Merges into', 'When', 'Do', 'Then']);
  await chooseIn(page, editor, 'What it does', 'Weighs material');
  await chooseIn(page, editor, 'Comes after', 'Pour');
  await chooseIn(page, editor, 'Merges into', 'Smelting');
  await chooseIn(page, editor, 'Do', 'Move to vault');
  await chooseIn(page, editor, 'Then', 'Moves to Done');
  await shootThemes(page, 'canvas-templates-card-type-selects');
  await editor.getByRole('button', { name: 'Save' }).click();
  await toastSays(page, 'Card type added.');
  const types = await savedTypes(page);
  const refine = types.find((type) => type.key === 'refine');
  assert.deepEqual([refine.role, refine.merge_into, refine.menu_items.map((item) => [item.label, item.action, item.status])],
    ['weighs', 'smelting', [['Send on', 'move_to_vault', refine.statuses[2].key]]]);
  assert.equal(types.find((type) => type.key === 'pour').next, 'refine');
  // An action's When: a job when the card reaches a status; a job row has no Then.
  await page.getByRole('button', { name: 'Change Refine' }).click();
  await chooseIn(page, editor, 'When', 'It reaches In Progress');
  assert.equal(await editor.locator('label, .rf-field', { hasText: 'Then' }).locator('.rf-select-trigger').count(), 0);
  await chooseIn(page, editor, 'Do', 'Move to vault');
  await editor.getByRole('button', { name: 'Save' }).click();
  await toastSays(page, 'Card type saved.');
  const saved = (await savedTypes(page)).find((type) => type.key === 'refine');
  assert.deepEqual([saved.menu_items, saved.jobs], [[], [{ when: `status:${saved.statuses[1].key}`, action: 'move_to_vault' }]]);
  assert.deepEqual(errors, []);
  await page.close();
});

test('"Delete Task" in a card\'s menu asks once however it is pressed: the second press never answers, the focus stays with that card', async () => {
  const { page, errors } = await openWithService();
  await openBuilder(page, { kind: 'example' });
  // The start card, a task after it and a task after that: deleting the first task takes both.
  const start = tplCards(page).first();
  const task = tplCards(page).nth(1);
  const addTwoTasks = async () => {
    await clickOnCard(page, start, 'Add Task');
    await page.waitForFunction(() => document.querySelectorAll('.rf-tpl .react-flow__node').length === 2);
    await clickOnCard(page, task, 'Add Task');
    await page.waitForFunction(() => document.querySelectorAll('.rf-tpl .react-flow__node').length === 3);
    return task.getAttribute('data-id');
  };
  let taskId = await addTwoTasks();
  const item = '.ra-menu--open [role="menuitem"]';
  const seen = () => page.evaluate(() => {
    const at = document.activeElement;
    const card = at.closest('.react-flow__node');
    return {
      dialogs: [...document.querySelectorAll('.rf-dialog .rf-dialog-title')].map((title) => title.textContent),
      cards: document.querySelectorAll('.rf-tpl .react-flow__node').length,
      focus: card ? `${at.getAttribute('aria-label')} of ${card.dataset.id}` : at.textContent || at.tagName,
    };
  });
  for (const [way, press] of TWO_PRESSES) {
    await asOneGesture(way, async () => {
      await untilReachable(task.getByRole('button', { name: 'Card actions' }));
      await task.getByRole('button', { name: 'Card actions' }).click();
      assert.equal(await page.textContent(item), 'Delete Task', way);
      await focusOn(page, item);
      const gap = await press(page, item);
      // The question, or the cards gone by its answer.
      await page.waitForFunction(() => document.querySelector('.rf-dialog') || document.querySelectorAll('.rf-tpl .react-flow__node').length < 3);
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      if (gap >= ONE_GESTURE_MS) {
        // Two gestures: the second may have answered the question. A question still open is put
        // aside; tasks it deleted are added again.
        if ((await seen()).dialogs.length) {
          await page.keyboard.press('Escape');
          await page.locator('.rf-dialog').waitFor({ state: 'detached' });
        }
        if ((await seen()).cards < 3) taskId = await addTwoTasks();
        return gap;
      }
      assert.deepEqual(await seen(), { dialogs: ['Delete Task'], cards: 3, focus: 'Delete' }, way);
      if (way === TWO_PRESSES[0][0]) await page.screenshot({ path: `${out}/canvas-templates-delete-asked.png`, animations: 'disabled' });
      // Put aside: the menu's button of that same card has the focus again.
      await page.keyboard.press('Escape');
      await page.locator('.rf-dialog').waitFor({ state: 'detached' });
      assert.deepEqual(await seen(), { dialogs: [], cards: 3, focus: `Card actions of ${taskId}` }, way);
      return undefined;
    });
  }
  assert.deepEqual(errors, []);
  await page.close();
});

// Where the focus goes when the focused control leaves the page, is hidden or disabled, or a layer
// closes whose opener is gone: the kit's fixture page, driven by the keyboard, in Chromium.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openFixture as openKitFixture } from './fixture-page.mjs';
import { consoleAndBrowser } from './harness.mjs';

const started = consoleAndBrowser();
const openFixture = (options) => openKitFixture(started, 'kit', options);

const frame = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

// The focused element as a person reads it: its row's key, then its id, name or text.
const focused = (page) => page.evaluate(() => {
  const at = document.activeElement;
  if (!at || at === document.body) return 'BODY';
  const row = at.closest('[data-row-key]');
  const own = at.id || at.getAttribute('aria-label') || (at.matches('button, h1') ? at.textContent.trim() : '') || at.className || at.tagName;
  return `${row && row !== at ? `${row.dataset.rowKey} ` : ''}${own}`;
});

// A point of the page's background, beside the view.
const background = (page) => page.evaluate(() => {
  const r = document.querySelector('#lanes').getBoundingClientRect();
  return [r.right + 40, r.top + 4];
});

// A view of the fixture: a heading, and parts whose controls change the page when pressed.
// Enter on the focused opener, then Escape on the layer it opened.
async function openAndClose(page) {
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => Dravenley.layerOpen());
  await frame(page);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !Dravenley.layerOpen());
  await frame(page);
}

async function drawView(page) {
  await page.evaluate(() => {
    document.querySelector('.focus-view')?.remove();
    const view = document.createElement('div');
    view.className = 'focus-view';
    view.innerHTML = `<div class="page-header"><h1>Stock Lanes</h1></div>
      <section id="lanes"></section>
      <div id="unit-field"><button type="button" id="unit-list">Bag</button></div>
      <table id="units"><tbody>
        <tr data-row-key="u1"><td>U-1</td><td><button type="button" class="unit-remove">Remove</button></td></tr>
        <tr data-row-key="u2"><td>U-2</td><td><button type="button" class="unit-remove">Remove</button></td></tr>
      </tbody></table>
      <div class="photo-card"><span>Photo 2</span><button type="button" aria-label="Remove photo" id="photo-remove">×</button></div>
      <div id="notes-part"><button type="button" id="dismiss">Dismiss</button></div>
      <div id="save-part"><button type="button" id="save">Save</button><button type="button" id="hide">Hide</button><button type="button" id="print">Print</button></div>
      <table id="tickets"><tbody>
        <tr data-row-key="t1"><td>T-1</td><td><button type="button" class="ticket-open">Open</button></td></tr>
        <tr data-row-key="t2"><td>T-2</td><td><button type="button" class="ticket-open">Open</button></td></tr>
      </tbody></table>
      <div id="menu-rows"></div>`;
    document.getElementById('fixture').prepend(view);
    const lanes = view.querySelector('#lanes');
    window.drawLanes = (label) => {
      lanes.innerHTML = `<div class="lane" data-row-key="lane-1"><span>Lane 1</span><button type="button" class="lane-pick">${label}</button></div>`;
      lanes.querySelector('.lane-pick').addEventListener('click', () => window.drawLanes(label === 'Select all' ? 'Clear' : 'Select all'));
    };
    window.drawLanes('Select all');
    view.querySelector('#unit-list').addEventListener('click', () => {
      view.querySelector('#unit-field').innerHTML = '<input id="unit-name" aria-label="Unit name">';
    });
    view.querySelectorAll('.unit-remove').forEach((b) => b.addEventListener('click', () => b.closest('tr').remove()));
    view.querySelector('#photo-remove').addEventListener('click', (e) => e.currentTarget.remove());
    view.querySelector('#dismiss').addEventListener('click', () => view.querySelector('#notes-part').remove());
    view.querySelector('#save').addEventListener('click', (e) => { e.currentTarget.disabled = true; });
    view.querySelector('#hide').addEventListener('click', (e) => { e.currentTarget.hidden = true; });
    // Opens the modal; the row leaves the list while the modal is open.
    view.querySelectorAll('.ticket-open').forEach((b) => b.addEventListener('click', () => {
      showModal({ title: 'Ticket', buttons: ['cancel', 'ok'] });
      b.closest('tr').remove();
    }));
    // A row whose menu item draws the row again (with a new menu).
    const menus = view.querySelector('#menu-rows');
    window.drawMenuRow = () => {
      menus.innerHTML = '';
      const row = document.createElement('div');
      row.setAttribute('data-row-key', 'scale');
      row.innerHTML = '<span>Weigh Scale</span>';
      const item = document.createElement('button');
      item.type = 'button';
      item.textContent = 'Disconnect';
      item.addEventListener('click', () => setTimeout(window.drawMenuRow, 0));
      row.appendChild(rowActionsMenu(row, [item]));
      menus.appendChild(row);
    };
    window.drawMenuRow();
  });
}

test('the focus goes to what stands for a control gone, hidden or disabled, never to the page', async () => {
  const { page, errors } = await openFixture();
  await drawView(page);
  const cases = [
    // the control drawn in its place: relabelled, then drawn back
    { name: 'a relabelled button', focus: '#lanes .lane-pick', want: 'lane-1 Clear' },
    { name: 'relabelled back', focus: '#lanes .lane-pick', want: 'lane-1 Select all' },
    { name: 'a text box that replaced a list', focus: '#unit-list', want: 'unit-name' },
    // the next control of its part: the row leaves the table
    { name: 'a removed row', focus: '#units tr[data-row-key="u1"] button', want: 'u2 Remove' },
    // the part itself when nothing else in it takes the focus (the last row, the photo card)
    { name: 'the last row', focus: '#units tr[data-row-key="u2"] button', want: 'units' },
    { name: 'a card left with no control', focus: '#photo-remove', want: 'photo-card' },
    // the view's heading when the whole part is gone
    { name: 'a part taken off the page', focus: '#dismiss', want: 'Stock Lanes' },
    // hidden or disabled: the next control of its part
    { name: 'a control disabling itself', focus: '#save', want: 'hide' },
    { name: 'a control hiding itself', focus: '#hide', want: 'print' },
    // a row menu's item drawing its row again: the menu's trigger as drawn now
    { name: 'a menu item that draws its row again', focus: '#menu-rows .ra-trigger', item: true, want: 'scale Actions' },
  ];
  const seen = {};
  for (const c of cases) {
    await page.focus(c.focus);
    await page.keyboard.press('Enter');
    if (c.item) {
      await page.waitForSelector('.ra-menu--open');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => !document.querySelector('.ra-menu--open') && !document.activeElement.closest('.ra-menu'));
    }
    await frame(page);
    seen[c.name] = await focused(page);
  }
  assert.deepEqual(seen, Object.fromEntries(cases.map((c) => [c.name, c.want])));
  // The part given the focus can take it without being in the Tab order.
  assert.deepEqual(await page.evaluate(() => [document.getElementById('units').tabIndex, document.querySelector('.photo-card').tabIndex]), [-1, -1]);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the focus is never on the page in between: a control disabled, a menu closed by its item, a press on a backdrop', async () => {
  const { page, errors } = await openFixture();
  await drawView(page);
  // Every element the focus rested on, <body> included, from the next focus change on.
  const track = () => page.evaluate(() => {
    window.rests = [];
    const note = () => window.rests.push(document.activeElement === document.body ? 'BODY' : document.activeElement.id || document.activeElement.className);
    document.addEventListener('focusout', () => queueMicrotask(note), true);
    document.addEventListener('focusin', note, true);
  });
  await track();
  // A control disabled by its own press: the next control of its part takes the focus at once,
  // before the browser lets the disabled one go.
  assert.equal(await page.evaluate(async () => {
    const save = document.getElementById('save');
    save.focus();
    save.disabled = true;
    await Promise.resolve();
    return document.activeElement.id;
  }), 'hide');
  await page.evaluate(() => { document.getElementById('save').disabled = false; });
  await page.waitForFunction(() => document.activeElement.id === 'save');
  // A row menu's item pressed: once the menu closes, the focus is on its trigger, never on the page.
  await page.evaluate(() => {
    const row = document.createElement('div');
    row.id = 'print-row';
    row.setAttribute('data-row-key', 'printer');
    const item = document.createElement('button');
    item.type = 'button';
    item.textContent = 'Print';
    row.appendChild(rowActionsMenu(row, [item]));
    document.querySelector('.focus-view').appendChild(row);
  });
  await page.click('#print-row .ra-trigger');
  await page.waitForSelector('.ra-menu--open');
  await page.evaluate(() => { window.rests = []; });
  await page.click('.ra-menu--open .ra-item');
  await page.waitForFunction(() => !document.querySelector('.ra-menu--open') && document.activeElement !== document.body);
  assert.deepEqual(await page.evaluate(() => [window.rests.includes('BODY'), document.activeElement.closest('#print-row .ra-trigger') !== null]), [false, true]);
  // The same menu closed by a scroll of a box elsewhere, or by a resize, while the focus is on its
  // item: the focus goes to its trigger, never to the page.
  await page.evaluate(() => {
    const box = document.createElement('div');
    box.id = 'scroller';
    box.style.cssText = 'height:40px;overflow:auto';
    box.appendChild(Object.assign(document.createElement('div'), { style: 'height:400px' }));
    document.querySelector('.focus-view').appendChild(box);
  });
  const size = page.viewportSize();
  for (const close of ['scroll', 'resize']) {
    await page.focus('#print-row .ra-trigger');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.activeElement.closest('.ra-menu--open'));
    await page.evaluate(() => { window.rests = []; });
    if (close === 'scroll') await page.evaluate(() => { document.getElementById('scroller').scrollTop += 30; });
    else await page.setViewportSize({ width: size.width - 20, height: size.height });
    await page.waitForFunction(() => !document.querySelector('.ra-menu--open'));
    await frame(page);
    assert.deepEqual(await page.evaluate(() => [window.rests.includes('BODY'), document.activeElement.closest('#print-row .ra-trigger') !== null]),
      [false, true], close);
  }
  await page.setViewportSize(size);
  // A press on a message's backdrop: the focus stays on OK throughout.
  await page.evaluate(() => showToast('Printed.', 'success'));
  await page.waitForFunction(() => document.activeElement.id === 'noticeOk');
  await page.evaluate(() => { window.rests = []; });
  const box = await page.locator('#noticeModal .main-modal').boundingBox();
  await page.mouse.click(box.x + box.width / 2, Math.max(2, box.y - 20));
  await frame(page);
  assert.deepEqual(await page.evaluate(() => [document.activeElement.id, window.rests]), ['noticeOk', []]);
  await page.click('#noticeOk');
  assert.deepEqual(errors, []);
  await page.close();
});

test('a control disabled for a moment takes the focus back unless the person moved on', async () => {
  const { page, errors } = await openFixture();
  await drawView(page);
  const enable = () => page.evaluate(() => { document.getElementById('save').disabled = false; });
  await page.focus('#save');
  await page.keyboard.press('Enter');
  await frame(page);
  assert.equal(await focused(page), 'hide');
  await enable();
  await page.waitForFunction(() => document.activeElement.id === 'save');
  // Disabled again; a key pressed where the focus was put: the person has moved on, and the
  // control enabled again leaves the focus where it is.
  await page.keyboard.press('Enter');
  await frame(page);
  assert.equal(await focused(page), 'hide');
  await page.keyboard.press('Shift');
  await enable();
  await frame(page);
  assert.equal(await focused(page), 'hide');
  assert.deepEqual(errors, []);
  await page.close();
});

test('a layer whose opener is gone gives the focus to what stands for it; a click on the background is left alone', async () => {
  const { page, errors } = await openFixture();
  await drawView(page);
  await page.focus('#tickets tr[data-row-key="t1"] button');
  await openAndClose(page);
  assert.equal(await focused(page), 't2 Open');
  // The last row: its table.
  await openAndClose(page);
  assert.equal(await focused(page), 'tickets');
  // Layers closed in other ways: a click on the message's backdrop; a second modal over the first,
  // then Escape; a modal opened with the focus on the page itself.
  const layerCases = [
    { name: 'the message left open by a click on its backdrop, then OK', focus: '#print', open: () => showToast('Printed.', 'success'),
      close: async () => {
        await page.mouse.click(4, 4);
        await frame(page);
        seenBeside = await focused(page);
        await page.keyboard.press('Enter');
      },
      want: 'print' },
    { name: 'a second modal in place of the first', focus: '#print',
      open: () => { showModal({ title: 'Print', buttons: ['cancel', 'ok'] }); showModal({ title: 'Print again', buttons: ['cancel', 'ok'] }); },
      close: () => page.keyboard.press('Escape'), want: 'print' },
    { name: 'opened with the focus on the page', focus: null, open: () => showModal({ title: 'Note', buttons: ['ok'] }),
      close: () => page.keyboard.press('Escape'), want: 'Stock Lanes' },
    // Over a side panel, opened with the focus on the page: the panel keeps the focus.
    { name: 'opened over a side panel with the focus on the page', focus: '#print',
      open: () => openSlidePanel({ title: 'Edit', html: '<button type="button" id="panel-field">Field</button>' }),
      close: async () => {
        // A press on the panel's title takes the focus to the page; the modal opens from there.
        await page.click('#slidePanelTitle');
        assert.equal(await focused(page), 'BODY');
        await page.evaluate(() => showModal({ title: 'Discard changes?', buttons: ['cancel', 'ok'] }));
        await frame(page);
        await page.keyboard.press('Escape');
        await page.waitForSelector('#commonModal', { state: 'hidden' });
        await frame(page);
        seenUnder = await page.evaluate(() => document.getElementById('slidePanel').contains(document.activeElement));
        await page.keyboard.press('Escape');
      },
      want: 'print' },
  ];
  let seenBeside = null;
  let seenUnder = null;
  for (const c of layerCases) {
    if (c.focus) await page.focus(c.focus);
    else await page.mouse.click(...(await background(page)));
    await page.evaluate(c.open);
    await page.waitForFunction(() => Dravenley.layerOpen());
    await frame(page);
    await c.close();
    await page.waitForFunction(() => !Dravenley.layerOpen());
    await frame(page);
    assert.equal(await focused(page), c.want, c.name);
  }
  assert.equal(seenBeside, 'noticeOk', 'a click on the message\'s backdrop leaves the focus on its OK');
  assert.equal(seenUnder, true, 'the side panel under the modal takes the focus back');
  // A layer whose screen hides it and takes its focused control out a moment before its owner
  // closes it (a record drawer closed by its screen): the focus still goes back to its opener.
  await page.focus('#print');
  await page.evaluate(() => {
    const layer = Dravenley.el('div', { id: 'own-layer', style: 'position: fixed; left: 40px; top: 40px; z-index: 50; background: #fff' },
      Dravenley.el('button', { type: 'button', id: 'own-close' }, 'Close'));
    document.getElementById('fixture').appendChild(layer);
    openLayer(layer, { onEscape: () => {} });
  });
  await page.waitForFunction(() => document.activeElement.id === 'own-close');
  await page.evaluate(() => {
    document.getElementById('own-close').remove();
    document.getElementById('own-layer').hidden = true;
  });
  await frame(page);
  await page.evaluate(() => closeLayer(document.getElementById('own-layer')));
  assert.equal(await focused(page), 'print', 'a layer closed by its owner after its screen hid it');
  // A press on the page's background takes the focus off a control; the page then drawing that
  // control away moves nothing.
  await page.focus('#lanes .lane-pick');
  await page.mouse.click(...(await background(page)));
  assert.equal(await focused(page), 'BODY');
  await page.evaluate(() => window.drawLanes('Clear'));
  await frame(page);
  assert.equal(await focused(page), 'BODY');
  assert.deepEqual(errors, []);
  await page.close();
});

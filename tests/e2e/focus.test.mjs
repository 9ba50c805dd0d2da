// Where the focus goes when the focused control leaves the page or is hidden, or a layer closes
// whose opener is gone, and how a control disabled under the focus keeps it: the kit's fixture
// page, driven by the keyboard, in Chromium.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openFixture as openKitFixture } from './fixture-page.mjs';
import { join } from 'node:path';
import { asOneGesture, consoleAndBrowser, enterTwice, ONE_GESTURE_MS, out } from './harness.mjs';

const started = consoleAndBrowser();
const openFixture = (options) => openKitFixture(started, 'kit', options);

const frame = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
// The page's sign that a focus it moved takes presses again: the last press's double-click time is over.
const pressable = (page) => page.waitForFunction(() => !document.documentElement.hasAttribute('data-focus-guard'));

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
  await pressable(page);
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
      <div id="menu-rows"></div>
      <ul id="bays"><li data-row-key="b1" id="bay-1" tabindex="0">Bay 1</li><li data-row-key="b2" id="bay-2" tabindex="0">Bay 2</li></ul>`;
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
    // A row that takes the focus itself, taken off its list by Enter (as a card by its Delete key).
    view.querySelectorAll('#bays li').forEach((row) => row.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') row.remove();
    }));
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

test('the focus goes to what stands for a control gone or hidden, never to the page nor to a neighbouring control; a control disabled keeps it', async () => {
  const { page, errors } = await openFixture();
  await drawView(page);
  const cases = [
    // the control drawn in its place: relabelled, then drawn back
    { name: 'a relabelled button', focus: '#lanes .lane-pick', want: 'lane-1 Clear' },
    { name: 'relabelled back', focus: '#lanes .lane-pick', want: 'lane-1 Select all' },
    // a control of another kind drawn in its place is no stand-in: the part it sat in
    { name: 'a text box that replaced a list', focus: '#unit-list', want: 'unit-field' },
    // the same control of the row now in its place: the row leaves the table
    { name: 'a removed row', focus: '#units tr[data-row-key="u1"] button', want: 'u2 Remove' },
    // the part itself when nothing else in it takes the focus (the last row, the photo card)
    { name: 'the last row', focus: '#units tr[data-row-key="u2"] button', want: 'units' },
    { name: 'a card left with no control', focus: '#photo-remove', want: 'photo-card' },
    // a row with the focus itself: the row now in its place, then the list
    { name: 'a focused row removed', focus: '#bays li[data-row-key="b1"]', want: 'bay-2' },
    { name: 'the last focused row removed', focus: '#bays li[data-row-key="b2"]', want: 'bays' },
    // the view's heading when the whole part is gone
    { name: 'a part taken off the page', focus: '#dismiss', want: 'Stock Lanes' },
    // disabled: it keeps the focus; hidden: the part it sat in, never the next control (Print)
    { name: 'a control disabling itself', focus: '#save', want: 'save' },
    { name: 'a control hiding itself', focus: '#hide', want: 'save-part' },
    // a row menu's item drawing its row again: the menu's trigger as drawn now
    { name: 'a menu item that draws its row again', focus: '#menu-rows .ra-trigger', item: true, want: 'scale Actions' },
  ];
  const seen = {};
  for (const c of cases) {
    await pressable(page);
    await page.focus(c.focus);
    await page.keyboard.press('Enter');
    if (c.item) {
      await page.waitForSelector('.ra-menu--open');
      await pressable(page);
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => !document.querySelector('.ra-menu--open') && !document.activeElement.closest('.ra-menu'));
    }
    await frame(page);
    seen[c.name] = await focused(page);
  }
  assert.deepEqual(seen, Object.fromEntries(cases.map((c) => [c.name, c.want])));
  // The part given the focus can take it without being in the Tab order.
  assert.deepEqual(await page.evaluate(() => [document.getElementById('units').tabIndex, document.querySelector('.photo-card').tabIndex,
    document.getElementById('save-part').tabIndex]), [-1, -1, -1]);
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
  // A control disabled while it has the focus keeps it, marked unusable; the browser never lets it go.
  assert.deepEqual(await page.evaluate(async () => {
    const save = document.getElementById('save');
    save.focus();
    window.rests = [];
    save.disabled = true;
    await Promise.resolve();
    return [document.activeElement.id, save.disabled, save.getAttribute('aria-disabled')];
  }), ['save', true, 'true']);
  await frame(page);
  assert.deepEqual(await page.evaluate(() => [document.activeElement.id, window.rests]), ['save', []]);
  await page.evaluate(() => { document.getElementById('save').disabled = false; });
  assert.deepEqual(await page.evaluate(() => [document.activeElement.id, document.getElementById('save').hasAttribute('aria-disabled')]), ['save', false]);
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

// Disabled by its own press, by the property, the attribute or toggleAttribute (React sets the
// attribute): the control keeps the focus with the unusable mark and the disabled look, reads
// disabled to the page, and takes no Enter, Space or click; Tab goes on from it, and only then is it
// disabled natively. Enabled again while it has the focus, it works as before.
test('a control disabled under the focus keeps it, takes no press, and is disabled once the person moves on', async () => {
  const { page, errors } = await openFixture();
  await drawView(page);
  await page.evaluate(() => {
    window.saves = 0;
    document.getElementById('save').className = 'btn btn-secondary';
    document.getElementById('save').addEventListener('click', () => { window.saves += 1; });
  });
  const state = () => page.evaluate(() => {
    const save = document.getElementById('save');
    return {
      at: document.activeElement.id || document.activeElement.tagName, disabled: save.disabled, native: save.matches(':disabled'),
      mark: save.getAttribute('aria-disabled'), opacity: getComputedStyle(save).opacity, saves: window.saves,
    };
  });
  const ways = {
    'its own press': async () => { await page.focus('#save'); await page.keyboard.press('Enter'); },
    'the property': () => page.evaluate(() => { const b = document.getElementById('save'); b.focus(); b.disabled = true; window.saves += 1; }),
    'the attribute': () => page.evaluate(() => { const b = document.getElementById('save'); b.focus(); b.setAttribute('disabled', ''); window.saves += 1; }),
    'toggleAttribute': () => page.evaluate(() => { const b = document.getElementById('save'); b.focus(); b.toggleAttribute('disabled', true); window.saves += 1; }),
  };
  const seen = {};
  const want = {};
  for (const [way, run] of Object.entries(ways)) {
    await page.evaluate(() => {
      window.saves = 0;
      const b = document.getElementById('save');
      b.disabled = false;
      b.removeAttribute('aria-disabled');
    });
    await pressable(page);
    await run();
    await frame(page);
    const kept = await state();
    // Presses on it run nothing: Enter, Space, a click.
    await pressable(page);
    await page.keyboard.press('Enter');
    await page.keyboard.press('Space');
    // The mouse too (the marked control reads unusable to the test driver: pressed all the same).
    await page.click('#save', { force: true });
    await frame(page);
    const pressed = await state();
    await page.keyboard.press('Tab');
    await frame(page);
    const left = await state();
    seen[way] = { kept, pressed, left };
    want[way] = {
      kept: { at: 'save', disabled: true, native: false, mark: 'true', opacity: '0.55', saves: 1 },
      pressed: { at: 'save', disabled: true, native: false, mark: 'true', opacity: '0.55', saves: 1 },
      left: { at: 'hide', disabled: true, native: true, mark: null, opacity: '0.55', saves: 1 },
    };
  }
  assert.deepEqual(seen, want);
  // Enabled again while it has the focus: the mark goes and a press runs it.
  await page.evaluate(() => {
    window.saves = 0;
    const b = document.getElementById('save');
    b.disabled = false;
    b.focus();
    b.disabled = true;
  });
  await frame(page);
  await page.screenshot({ path: join(out, 'focus-disabled-kept.png'), animations: 'disabled' });
  await page.evaluate(() => { document.getElementById('save').removeAttribute('disabled'); });
  await pressable(page);
  await page.keyboard.press('Enter');
  await frame(page);
  assert.deepEqual(await state(), { at: 'save', disabled: true, native: false, mark: 'true', opacity: '0.55', saves: 1 });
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

// ---- a focus move is not a press ----

// Where the focus is, as a person reads it: the card or row it sits in, then the control.
const focusedIn = (page) => page.evaluate(() => {
  const at = document.activeElement;
  if (!at || at === document.body) return 'BODY';
  const part = at.closest('.react-flow__node, [data-row-key]');
  const own = at.id || at.getAttribute('aria-label') || (at.matches('button, h1') ? at.textContent.trim() : '') || at.className || at.tagName;
  return `${part && part !== at ? `${part.dataset.id || part.dataset.rowKey} ` : ''}${own}`;
});

// A board with two weighing cards, each locking a weight by a call that runs until the test ends
// it (its button disabled meanwhile), and a list whose rows each remove themselves. Every act is
// written to window.acts.
async function drawBoard(page) {
  await page.evaluate(() => {
    document.querySelector('.gate-view')?.remove();
    window.acts = [];
    window.calls = [];
    const view = document.createElement('div');
    view.className = 'gate-view';
    const card = (id, title) => `<div class="react-flow__node" data-id="${id}"><div class="rf-card"><b>${title}</b>
      <button type="button" class="rf-btn lock">Lock Gross</button><button type="button" class="rf-btn clear">Clear</button></div></div>`;
    view.innerHTML = `<div class="page-header"><h1>Lot Board</h1></div>
      <div class="react-flow" id="board" style="display: flex; gap: 12px">${card('n-batch', 'Batch')}${card('n-melt', 'Melt')}</div>
      <table id="gate-rows"><tbody>
        <tr data-row-key="r1"><td>R-1</td><td><button type="button" class="row-remove">Remove</button></td></tr>
        <tr data-row-key="r2"><td>R-2</td><td><button type="button" class="row-remove">Remove</button></td></tr>
      </tbody></table>
      <div id="note-part" style="width: 240px"><button type="button" id="note-dismiss">Dismiss note</button></div>
      <div style="height: 120px"></div>`;
    document.getElementById('fixture').prepend(view);
    const act = (what) => window.acts.push(what);
    view.querySelectorAll('.react-flow__node').forEach((node) => {
      const lock = node.querySelector('.lock');
      lock.addEventListener('click', () => {
        act(`lock ${node.dataset.id}`);
        lock.disabled = true;
        window.calls.push(() => { lock.disabled = false; });
      });
      node.querySelector('.clear').addEventListener('click', () => act(`clear ${node.dataset.id}`));
    });
    view.querySelectorAll('.row-remove').forEach((b) => b.addEventListener('click', () => {
      act(`remove ${b.closest('tr').dataset.rowKey}`);
      b.closest('tr').remove();
    }));
    view.querySelector('#note-dismiss').addEventListener('click', () => {
      act('dismiss');
      view.querySelector('#note-part').remove();
    });
  });
}

test('a press reaches only the control aimed at: a twin is of the same card, a stand-in takes no second press', async () => {
  const { page, errors } = await openFixture();
  const ways = {
    'Enter twice, 50 ms apart': () => enterTwice(page, 50),
    'Enter twice, 300 ms apart': () => enterTwice(page, 300),
    'Enter held': async () => {
      await page.keyboard.down('Enter');
      for (let i = 0; i < 8; i += 1) await page.keyboard.down('Enter'); // the key's repeats
      await page.keyboard.up('Enter');
    },
    'a double click': (control) => page.dblclick(control),
  };
  const places = [
    // held while its call runs: the focus stays on its card, and comes back to it once the call ends
    { name: "a card's Lock Gross", control: '[data-id="n-batch"] .lock', acts: ['lock n-batch'], card: 'n-batch', back: 'n-batch Lock Gross' },
    { name: "the other card's Lock Gross", control: '[data-id="n-melt"] .lock', acts: ['lock n-melt'], card: 'n-melt', back: 'n-melt Lock Gross' },
    // gone for good: the next row's button stands in, and takes no press of this gesture
    { name: 'a row removing itself', control: '#gate-rows [data-row-key="r1"] button', acts: ['remove r1'], focus: 'r2 Remove' },
    // a part gone with its only control: the view's heading stands in; a second press landing on
    // the page's background leaves it there
    { name: 'a part taken away by its button', control: '#note-dismiss', acts: ['dismiss'], focus: 'Lot Board' },
  ];
  const seen = [];
  const want = [];
  for (const place of places) {
    for (const [way, run] of Object.entries(ways)) {
      await asOneGesture(`${place.name}, ${way}`, async () => {
        await drawBoard(page);
        await frame(page);
        await pressable(page);
        if (way !== 'a double click') await page.focus(place.control);
        const gap = await run(place.control);
        await frame(page);
        if (gap >= ONE_GESTURE_MS) {
          // Two gestures: whatever the press left waiting is answered before the board is drawn again.
          await page.evaluate(() => window.calls.splice(0).forEach((end) => end()));
          return gap;
        }
        const at = await focusedIn(page);
        const row = { place: place.name, way, acts: await page.evaluate(() => window.acts), at };
        const wanted = { place: place.name, way, acts: place.acts, at: place.focus || at };
        // Held: anywhere on its own card, never another card's control and never the page.
        if (place.card) wanted.at = at.startsWith(`${place.card} `) || at === place.card ? at : `somewhere on ${place.card}`;
        if (place.back) {
          await page.evaluate(() => window.calls.splice(0).forEach((end) => end()));
          await frame(page);
          row.back = await focusedIn(page);
          wanted.back = place.back;
        }
        seen.push(row);
        want.push(wanted);
        return undefined;
      });
    }
  }
  assert.deepEqual(seen, want);
  // The person's next deliberate press works as usual: once the gesture's time is over, Enter on
  // the row that stood in removes it.
  await drawBoard(page);
  await page.focus('#gate-rows [data-row-key="r1"] button');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => !document.documentElement.hasAttribute('data-focus-guard'));
  assert.equal(await focusedIn(page), 'r2 Remove');
  await page.keyboard.press('Enter');
  assert.deepEqual(await page.evaluate(() => window.acts), ['remove r1', 'remove r2']);
  await page.screenshot({ path: join(out, 'focus-gate.png') });
  assert.deepEqual(errors, []);
  await page.close();
});

test('a layer opened under a message takes as its opener the control the person used, not one the message\'s layer closed', async () => {
  const { page, errors } = await openFixture();
  await page.evaluate(() => {
    document.querySelector('.gate-view')?.remove();
    const view = document.createElement('div');
    view.className = 'gate-view';
    view.innerHTML = `<table id="records"><tbody>
        <tr data-row-key="k1"><td>KA 01</td><td><button type="button" aria-label="More actions" class="more">⋯</button></td></tr>
        <tr data-row-key="k2"><td>KA 02</td><td><button type="button" aria-label="More actions" class="more">⋯</button></td></tr>
      </tbody></table>`;
    document.getElementById('fixture').prepend(view);
    const layer = (id, html) => {
      const box = Dravenley.el('div', { id, style: 'position: fixed; right: 0; top: 0; width: 320px; height: 90vh; z-index: 40; background: #fff' });
      box.innerHTML = html;
      box.hidden = true;
      document.getElementById('fixture').appendChild(box);
      return box;
    };
    const form = layer('move-form', '<h2>Mark Out</h2><button type="button" id="record-out">Record Out</button>');
    const record = layer('record', '<h2>KA 01</h2><button type="button" id="record-close">Close</button>');
    const closeRecord = () => { record.hidden = true; closeLayer(record); };
    record.querySelector('#record-close').addEventListener('click', closeRecord);
    view.querySelectorAll('.more').forEach((b) => b.addEventListener('click', () => {
      form.hidden = false;
      openLayer(form, { onEscape: () => { form.hidden = true; closeLayer(form); } });
    }));
    // Its save shows the record again in the form's place, and says so in a message.
    form.querySelector('#record-out').addEventListener('click', () => Promise.resolve().then(() => {
      form.hidden = true;
      record.hidden = false;
      showToast('Vehicle marked Out of Plant.', 'success');
      closeLayer(form);
      openLayer(record, { onEscape: closeRecord });
    }));
  });
  const seen = {};
  for (const close of ['Escape', 'Close']) {
    await page.focus('#records [data-row-key="k1"] .more');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.activeElement.id === 'record-out');
    await pressable(page);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.activeElement.id === 'noticeOk');
    await pressable(page);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('record').contains(document.activeElement));
    if (close === 'Escape') await page.keyboard.press('Escape');
    else await page.click('#record-close');
    await page.waitForFunction(() => !Dravenley.layerOpen());
    await frame(page);
    seen[close] = await focusedIn(page);
  }
  assert.deepEqual(seen, { Escape: 'k1 More actions', Close: 'k1 More actions' });
  assert.deepEqual(errors, []);
  await page.close();
});

// ---- one owner: a twin is of the same card or row ----

// Two cards of one type, drawn as a canvas draws them: the same field ids on both, each card's
// field saved on blur and the card then drawn anew; and a list whose rows each hold a name, a
// Lock and a ×, the whole list drawn anew by each ×. Every save and act is written to window.acts.
async function drawTwins(page) {
  await page.evaluate(() => {
    document.querySelector('.twin-view')?.remove();
    window.acts = [];
    const view = document.createElement('div');
    view.className = 'twin-view';
    view.innerHTML = `<div class="page-header"><h1>Twin Board</h1></div>
      <div class="react-flow" id="twin-board" style="display: flex; gap: 12px"></div>
      <div id="imp-part"><div id="imp-list"></div></div>`;
    document.getElementById('fixture').prepend(view);
    const board = view.querySelector('#twin-board');
    const values = { 'n-a': { note: '', qty: '' }, 'n-b': { note: '', qty: '' } };
    const drawCard = (id) => {
      let node = board.querySelector(`[data-id="${id}"]`);
      if (!node) {
        node = document.createElement('div');
        node.className = 'react-flow__node';
        node.dataset.id = id;
        board.appendChild(node);
      }
      node.innerHTML = `<div class="rf-card"><b>${id}</b>
        <label for="rr-note">Note</label><input id="rr-note" class="rf-input">
        <label for="rr-qty">Qty</label><input id="rr-qty" class="rf-input"></div>`;
      for (const key of ['note', 'qty']) {
        const input = node.querySelector(`#rr-${key}`);
        input.value = values[id][key];
        // Saved on blur; the card is drawn anew once the save has answered.
        input.addEventListener('change', () => {
          values[id][key] = input.value;
          window.acts.push(`update ${id} ${key}=${input.value}`);
          setTimeout(() => drawCard(id), 0);
        });
      }
    };
    drawCard('n-a');
    drawCard('n-b');
    const rows = ['Stones', 'Plastic', 'Glass'].map((what, i) => ({ key: `imp-${i + 1}`, what }));
    const list = view.querySelector('#imp-list');
    const drawRows = () => {
      list.innerHTML = rows.map((row) => `<div class="imp-row" data-row-key="${row.key}">
        <input class="imp-what" value="${row.what}"><button type="button" class="btn imp-lock">Lock</button>
        <button type="button" class="btn imp-remove" aria-label="Remove">×</button></div>`).join('');
      list.querySelectorAll('.imp-row').forEach((node, i) => {
        node.querySelector('.imp-lock').addEventListener('click', () => window.acts.push(`lock ${rows[i].what}`));
        node.querySelector('.imp-remove').addEventListener('click', () => {
          window.acts.push(`remove ${rows[i].what}`);
          rows.splice(i, 1);
          drawRows();
        });
      });
    };
    drawRows();
  });
}

test('a twin is the same control of the same card or row: a namesake id on another card is never one, and a removed row hands on to the same control of the row in its place, else the list', async () => {
  const { page, errors } = await openFixture();
  await drawTwins(page);
  // Where the focus is: the card or row it sits in, then the control.
  const at = () => page.evaluate(() => {
    const node = document.activeElement;
    if (!node || node === document.body) return 'BODY';
    const part = node.closest('.react-flow__node, [data-row-key]');
    const own = node.id || node.getAttribute('aria-label') || (node.matches('button') ? node.textContent.trim() : node.className);
    return `${part && part !== node ? `${part.dataset.id || node.closest('[data-row-key]').querySelector('.imp-what').value} ` : ''}${own}`;
  });
  const settle = async () => {
    await frame(page);
    await pressable(page);
  };
  const seen = [];
  const step = async (name, act) => {
    await act();
    await settle();
    seen.push([name, await at()]);
  };
  await step('the second card\'s Note', () => page.focus('[data-id="n-b"] #rr-note'));
  await step('"first note" typed, then Tab', async () => {
    await page.keyboard.type('first note');
    await page.keyboard.press('Tab');
  });
  await step('"7" typed, then Tab', async () => {
    await page.keyboard.type('7');
    await page.keyboard.press('Tab');
  });
  // The second card's "Note" label, by the mouse: its own card's field.
  await step('the second card\'s Note label clicked', () => page.click('[data-id="n-b"] label[for="rr-note"]'));
  await step('"!" typed, then Shift+Tab', async () => {
    await page.keyboard.type('!');
    await page.keyboard.press('Shift+Tab');
  });
  // The list: Tab to Stones' ×, Enter; then, a press later, Enter again; the last row's × too.
  await step('Tab to Stones\' ×', async () => {
    await page.focus('[data-row-key="imp-1"] .imp-what');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
  });
  await step('Enter on Stones\' ×', () => page.keyboard.press('Enter'));
  await step('Enter a press later', () => page.keyboard.press('Enter'));
  await step('Enter on the last row\'s ×', () => page.keyboard.press('Enter'));
  assert.deepEqual(seen, [
    ['the second card\'s Note', 'n-b rr-note'],
    ['"first note" typed, then Tab', 'n-b rr-qty'],
    ['"7" typed, then Tab', 'Stones imp-what'],
    ['the second card\'s Note label clicked', 'n-b rr-note'],
    ['"!" typed, then Shift+Tab', 'n-a rr-qty'],
    ['Tab to Stones\' ×', 'Stones Remove'],
    ['Enter on Stones\' ×', 'Plastic Remove'],
    ['Enter a press later', 'Glass Remove'],
    ['Enter on the last row\'s ×', 'imp-list'],
  ]);
  assert.deepEqual(await page.evaluate(() => window.acts), [
    'update n-b note=first note', 'update n-b qty=7', 'update n-b note=first note!',
    'remove Stones', 'remove Plastic', 'remove Glass',
  ]);
  assert.equal(await page.evaluate(() => document.getElementById('imp-list').tabIndex), -1);
  await page.screenshot({ path: join(out, 'focus-twins.png') });
  assert.deepEqual(errors, []);
  await page.close();
});

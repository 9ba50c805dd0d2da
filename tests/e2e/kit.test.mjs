// The UI kit on a fixture page of its own, in Chromium (fixture-page.mjs): dropdowns, dialogs,
// focus layers, pickers, paste cleaning, the zoom and the themes.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';
import { openFixture as openKitFixture } from './fixture-page.mjs';
import { consoleAndBrowser, out } from './harness.mjs';

const started = consoleAndBrowser();
const openFixture = (options) => openKitFixture(started, 'kit', options);

const frame = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
const focusedId = (page) => page.evaluate(() => document.activeElement && document.activeElement.id);

test('two messages in a row show one dialog with both lines; the same text twice shows once', async () => {
  const { page, errors } = await openFixture();
  const shown = await page.evaluate(() => {
    const read = () => ({
      open: !document.getElementById('noticeModal').hidden,
      title: document.getElementById('noticeTitle').textContent,
      body: document.getElementById('noticeBody').textContent,
      type: ['success', 'error', 'warning', 'info'].filter((t) =>
        document.querySelector('#noticeModal .main-modal').classList.contains(t)),
    });
    const steps = [];
    showToast('', 'error');
    steps.push(read());
    showToast('Lot saved.', 'success');
    steps.push(read());
    showToast('Lot saved.', 'success');
    steps.push(read());
    showToast('The scale is offline.', 'error');
    steps.push(read());
    document.getElementById('noticeOk').click();
    steps.push(read());
    showToast('Fresh text.', 'shouting');
    steps.push(read());
    return steps;
  });
  assert.deepEqual(shown, [
    { open: false, title: '', body: '', type: ['info'] },
    { open: true, title: 'Done', body: 'Lot saved.', type: ['success'] },
    { open: true, title: 'Done', body: 'Lot saved.', type: ['success'] },
    { open: true, title: 'Not Done', body: 'Lot saved.\nThe scale is offline.', type: ['error'] },
    { open: false, title: 'Not Done', body: 'Lot saved.\nThe scale is offline.', type: ['error'] },
    { open: true, title: 'Note', body: 'Fresh text.', type: ['info'] },
  ]);
  // Shown while a modal is open, the message is the one on top at the window's centre.
  await page.evaluate(() => showModal({ title: 'Lot details', message: 'Behind.' }));
  const onTop = await page.evaluate(() =>
    document.elementFromPoint(innerWidth / 2, innerHeight / 2).closest('.modal').id);
  assert.equal(onTop, 'noticeModal');
  assert.deepEqual(errors, []);
  await page.close();
});

test('the action button reads the title\'s first word and turns red on a destructive title', async () => {
  const { page } = await openFixture();
  const cases = [
    [{ title: 'Remove Item', buttons: ['cancel', 'ok'] }, [['Cancel', 'btn btn-ghost-dark'], ['Remove', 'btn btn-danger']]],
    [{ title: 'delete weighment', buttons: ['ok', 'cancel'] }, [['Cancel', 'btn btn-ghost-dark'], ['delete', 'btn btn-danger']]],
    [{ title: 'Save Changes', buttons: ['cancel', 'ok'] }, [['Cancel', 'btn btn-ghost-dark'], ['Save', 'btn btn-primary']]],
    [{ title: 'Revoke access' }, [['OK', 'btn btn-danger']]],
    [{ title: 'Archive lot', type: 'warning danger', buttons: ['cancel', 'ok'] }, [['Cancel', 'btn btn-ghost-dark'], ['Archive', 'btn btn-danger']]],
    [{ title: 'Go on', buttons: ['cancel', 'ok'] }, [['Cancel', 'btn btn-ghost-dark'], ['OK', 'btn btn-primary']]],
    [{ title: 'Cancel order', buttons: ['cancel', 'ok'] }, [['Cancel', 'btn btn-ghost-dark'], ['OK', 'btn btn-primary']]],
    [{ title: 'Lot 7: close', buttons: ['cancel', 'ok'] }, [['Cancel', 'btn btn-ghost-dark'], ['Lot', 'btn btn-primary']]],
    [{ title: 'Re-weigh lot', buttons: ['cancel', 'ok'] }, [['Cancel', 'btn btn-ghost-dark'], ['OK', 'btn btn-primary']]],
    [{ title: 'Print', danger: true, buttons: [{ text: 'Later', action: 'x' }, { text: 'cancel' }] }, [['cancel', 'btn btn-ghost-dark'], ['Later', 'btn btn-primary']]],
    [{ title: 'Quiet', buttons: false }, []],
  ];
  for (const [options, expected] of cases) {
    const buttons = await page.evaluate((o) => {
      showModal(o);
      return [...document.querySelectorAll('#commonModal .modal-actions button')].map((b) => [b.textContent, b.className]);
    }, options);
    assert.deepEqual(buttons, expected, JSON.stringify(options));
  }
  await page.evaluate(() => closeModal());
  await page.close();
});

test('a required select left empty names its label, keeps the modal open, then the payload goes to onConfirm', async () => {
  const { page } = await openFixture();
  await page.evaluate(() => {
    window.__confirmed = [];
    showModal({
      title: 'Hold lot', buttons: ['cancel', 'ok'],
      inputs: [
        { id: 'reason', label: 'Reason', type: 'select', required: true, options: ['Wet', { value: 'mixed', label: 'Mixed metals' }] },
        { id: 'note', label: 'Note', value: 'from the bench' },
      ],
      onConfirm: (payload) => { window.__confirmed.push(payload); },
    });
  });
  await page.click('#commonModal .btn-primary');
  const refused = await page.evaluate(() => ({
    notice: document.getElementById('noticeBody').textContent,
    title: document.getElementById('noticeTitle').textContent,
    modalOpen: !document.getElementById('commonModal').hidden,
    confirmed: window.__confirmed.length,
    placeholder: document.querySelector('#commonModal .select-trigger').textContent,
  }));
  assert.deepEqual(refused, {
    notice: 'Choose the Reason.', title: 'Not Done', modalOpen: true, confirmed: 0, placeholder: 'Select an option',
  });
  await page.click('#noticeOk');
  // Closing the message leaves the focus on the dropdown the sentence is about.
  await page.waitForSelector('#noticeModal', { state: 'hidden' });
  assert.equal(await page.evaluate(() => document.activeElement === document.querySelector('#commonModal .select-trigger')), true);
  await page.click('#commonModal .select-trigger');
  await page.click('.select-dropdown.is-open .select-option[data-value="mixed"]');
  await page.click('#commonModal .btn-primary');
  const done = await page.evaluate(() => ({ modalOpen: !document.getElementById('commonModal').hidden, confirmed: window.__confirmed }));
  assert.deepEqual(done, { modalOpen: false, confirmed: [{ reason: 'mixed', note: 'from the bench' }] });
  await page.close();
});

test('Escape closes the newest layer first: the dropdown, then the modal, then the side panel', async () => {
  const { page } = await openFixture();
  await page.focus('#opener');
  await page.evaluate(() => openSlidePanel({
    title: 'Details',
    html: '<button id="in-panel" type="button">Hold</button><div class="select-wrapper"><select id="panel-grade" aria-label="Grade"><option value="">Pick</option><option value="a">A</option></select></div>',
  }));
  await frame(page);
  await page.focus('#in-panel');
  await page.evaluate(() => showModal({ title: 'Hold lot', inputs: [{ id: 'why', label: 'Reason', type: 'select', options: ['Wet'] }], buttons: ['cancel', 'ok'] }));
  await frame(page);
  await page.click('#commonModal .select-trigger');
  // The dropdown opened inside the modal over the side panel is the one on top.
  const onTop = () => page.evaluate(() => {
    const list = document.querySelector('.select-dropdown.is-open');
    const r = list.getBoundingClientRect();
    return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2).closest('.select-dropdown') === list;
  });
  assert.equal(await onTop(), true);
  const state = () => page.evaluate(() => ({
    dropdown: !!document.querySelector('.select-wrapper.is-open'),
    modal: !document.getElementById('commonModal').hidden,
    panel: document.getElementById('slidePanel').classList.contains('is-open'),
  }));
  await page.keyboard.press('Escape');
  assert.deepEqual(await state(), { dropdown: false, modal: true, panel: true });
  await page.keyboard.press('Escape');
  assert.deepEqual(await state(), { dropdown: false, modal: false, panel: true });
  assert.equal(await focusedId(page), 'in-panel', 'the focus is back on what opened the modal');
  // A dropdown in the side panel: the first Escape closes only it, the second the panel.
  await page.click('#slidePanel .select-trigger');
  assert.equal(await onTop(), true);
  await page.keyboard.press('Escape');
  assert.deepEqual(await state(), { dropdown: false, modal: false, panel: true });
  await page.keyboard.press('Escape');
  assert.deepEqual(await state(), { dropdown: false, modal: false, panel: false });
  assert.equal(await focusedId(page), 'opener', 'the focus is back on what opened the panel');

  // A focused info tip in the side panel: Escape hides the tip alone, the typed form stays.
  const tipped = () => page.evaluate(() => ({
    tip: !!document.querySelector('.tooltip-content--lifted'),
    panel: document.getElementById('slidePanel').classList.contains('is-open'),
    typed: (document.getElementById('typed') || {}).value,
    focus: document.activeElement.id,
  }));
  await page.evaluate(() => openSlidePanel({
    title: 'Device',
    html: '<input id="typed"><span class="help-tooltip" id="panel-tip" tabindex="0"><span class="ui-icon ui-icon--info"></span>' +
      '<span class="tooltip-content">Every line the scale sends.</span></span>' +
      '<div id="live-log" style="height: 40px; overflow: auto">' + '<div>line</div>'.repeat(40) + '</div>',
  }));
  await frame(page);
  await page.fill('#typed', 'COM7');
  await page.focus('#panel-tip');
  await page.waitForSelector('.tooltip-content--lifted');
  await page.keyboard.press('Escape');
  assert.deepEqual(await tipped(), { tip: false, panel: true, typed: 'COM7', focus: 'panel-tip' });
  // A hovered tip stays open while a log elsewhere in the panel scrolls to its newest line.
  await page.hover('#panel-tip');
  await page.waitForSelector('.tooltip-content--lifted');
  await page.evaluate(() => new Promise((resolve) => {
    const log = document.getElementById('live-log');
    log.addEventListener('scroll', () => requestAnimationFrame(resolve), { once: true });
    log.scrollTop = log.scrollHeight;
  }));
  assert.equal((await tipped()).tip, true, 'a scroll elsewhere leaves the tip open');
  await page.keyboard.press('Escape');
  assert.deepEqual(await tipped(), { tip: false, panel: true, typed: 'COM7', focus: 'panel-tip' });
  // The next one asks before the typed form is lost; Discard closes it.
  await page.keyboard.press('Escape');
  await page.waitForSelector('#commonModal:not([hidden])');
  await page.click('#commonModal .modal-actions button:text-is("Discard")');
  assert.equal((await tipped()).panel, false);

  // A message shown before a window that opens after it stays on top: it keeps the focus and Tab,
  // the first Escape closes it, and only then the window under it takes the focus.
  await page.focus('#opener');
  await page.evaluate(() => {
    showToast('Scale saved.', 'success');
    openSlidePanel({ title: 'Diagnostics', html: '<button id="diag-first" type="button">Pause</button><button type="button">Clear</button>' });
  });
  await frame(page);
  const layered = () => page.evaluate(() => ({
    top: document.elementFromPoint(innerWidth / 2, innerHeight / 2).closest('.modal, .slide-panel').id,
    notice: !document.getElementById('noticeModal').hidden,
    panel: document.getElementById('slidePanel').classList.contains('is-open'),
    focus: document.activeElement.id,
  }));
  assert.deepEqual(await layered(), { top: 'noticeModal', notice: true, panel: true, focus: 'noticeOk' });
  await page.keyboard.press('Tab');
  assert.equal(await focusedId(page), 'noticeOk', 'Tab stays in the message on top');
  await page.keyboard.press('Escape');
  await frame(page);
  assert.deepEqual(await layered(), { top: 'slidePanel', notice: false, panel: true, focus: 'slidePanelClose' });
  await page.keyboard.press('Escape');
  assert.equal(await focusedId(page), 'opener', 'the window gives the focus back to what opened the message');
  await page.close();
});

test('Escape is left to the page while no layer is open, and to markup that handles it itself', async () => {
  const { page } = await openFixture();
  await page.evaluate(() => {
    window.__escapes = [];
    document.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') window.__escapes.push({ from: e.target.id || e.target.tagName, prevented: e.defaultPrevented });
    });
  });
  await page.focus('#paste-line');
  await page.keyboard.press('Escape');
  await page.evaluate(() => openSlidePanel({ title: 'Editor', html: '<div data-own-escape><input id="own-box"></div><input id="plain-box">' }));
  await frame(page);
  await page.focus('#own-box');
  await page.keyboard.press('Escape');
  const panelAfterOwn = await page.evaluate(() => document.getElementById('slidePanel').classList.contains('is-open'));
  await page.focus('#plain-box');
  await page.keyboard.press('Escape');
  const after = await page.evaluate(() => ({ escapes: window.__escapes, panel: document.getElementById('slidePanel').classList.contains('is-open') }));
  assert.equal(panelAfterOwn, true);
  assert.deepEqual(after, {
    escapes: [{ from: 'paste-line', prevented: false }, { from: 'own-box', prevented: false }],
    panel: false,
  });
  await page.close();
});

test('focus goes to the first usable element of a layer and returns to its opener; Tab is trapped', async () => {
  const { page } = await openFixture();
  await page.focus('#opener');
  await page.evaluate(() => showModal({ title: 'Weigh', type: 'custom', inputs: [{ id: 'first', label: 'First' }, { id: 'second', label: 'Second' }], buttons: ['cancel', 'ok'] }));
  await frame(page);
  // The close cross is marked to be skipped, so the first box takes the focus.
  assert.equal(await focusedId(page), 'first');
  const focused = () => page.evaluate(() => document.activeElement.id || document.activeElement.textContent.trim());
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focused(), '', 'the close cross, first in the layer');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focused(), 'Weigh', 'Shift+Tab on the first goes to the last');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.matches('[data-modal-close]')), true, 'Tab on the last goes to the first');
  await page.click('#commonModal [data-modal-close]');
  assert.equal(await focusedId(page), 'opener');
  // The message dialog: OK has the focus; OK gives it back.
  await page.focus('#paste-line');
  await page.evaluate(() => showToast('Saved.', 'success'));
  assert.equal(await focusedId(page), 'noticeOk');
  await page.keyboard.press('Enter');
  assert.equal(await focusedId(page), 'paste-line');
  // A side panel drawn again from a control inside it (a form redrawn for another kind) still gives
  // the focus back to what opened it first.
  await page.focus('#opener');
  await page.evaluate(() => openSlidePanel({ title: 'Edit', html: '<button type="button" id="redraw">Redraw</button>' }));
  await frame(page);
  await page.focus('#redraw');
  await page.evaluate(() => openSlidePanel({ title: 'Edit', html: '<button type="button" id="redraw">Redraw</button>' }));
  await frame(page);
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.getElementById('slidePanel').classList.contains('is-open')), false);
  assert.equal(await focusedId(page), 'opener');
  await page.close();
});

// A row of the fixture with a "⋯" menu holding one item, built as the screens build theirs.
const addMenuRow = (page) => page.evaluate(() => {
  const row = document.createElement('div');
  row.id = 'menu-row';
  const item = document.createElement('button');
  item.type = 'button';
  item.id = 'menu-edit';
  item.textContent = 'Edit';
  row.appendChild(rowActionsMenu(row, [item]));
  document.getElementById('fixture').appendChild(row);
});

test('a layer that takes the focus closes the list, menu or picker open under it and owns every key', async () => {
  const { page, errors } = await openFixture();
  await addMenuRow(page);
  await page.evaluate(() => {
    window.__keys = [];
    document.addEventListener('keydown', (e) => window.__keys.push(e.key));
  });
  const floats = {
    dropdown: { open: '#six-wrap .select-trigger', shown: '.select-wrapper.is-open', trigger: '#six-wrap .select-trigger' },
    'row menu': { open: '#menu-row .ra-trigger', shown: '.ra-menu--open', trigger: '#menu-row .ra-trigger' },
    'date picker': { open: '#due + .pk-trigger', shown: '.pk-pop', trigger: '#due + .pk-trigger' },
  };
  const layers = {
    message: ['() => showToast("The scale is offline.", "error")', '#noticeModal:not([hidden])'],
    modal: ['() => showModal({ title: "Hold lot", buttons: ["cancel", "ok"] })', '#commonModal:not([hidden])'],
    'side panel': ['() => openSlidePanel({ title: "Device", html: "<input id=\'panel-name\'>" })', '#slidePanel.is-open'],
  };
  for (const [floatName, float] of Object.entries(floats)) {
    for (const [layerName, [open, shown]] of Object.entries(layers)) {
      const name = `${layerName} over an open ${floatName}`;
      await page.click(float.open);
      await page.waitForSelector(float.shown);
      await page.evaluate((source) => (0, eval)(source)(), open);
      await page.waitForSelector(shown);
      await frame(page);
      const over = await page.evaluate((sel) => ({
        floating: !!document.querySelector(sel),
        layerOpen: Dravenley.layerOpen(),
        marked: document.documentElement.hasAttribute('data-layer-open'),
      }), float.shown);
      assert.deepEqual(over, { floating: false, layerOpen: true, marked: true }, name);
      // A key whose target lies under the layer reaches nothing there.
      await page.evaluate(() => { document.activeElement.blur(); window.__keys = []; });
      await page.keyboard.press('Delete');
      await page.keyboard.press('Control+V');
      assert.deepEqual(await page.evaluate(() => window.__keys), [], name);
      // One Escape closes the layer; the focus goes back to the trigger of what was open under it.
      await page.keyboard.press('Escape');
      await page.waitForSelector(shown, { state: 'detached' });
      const after = await page.evaluate((trigger) => ({
        focus: document.activeElement === document.querySelector(trigger),
        layerOpen: Dravenley.layerOpen(),
        marked: document.documentElement.hasAttribute('data-layer-open'),
      }), float.trigger);
      assert.deepEqual(after, { focus: true, layerOpen: false, marked: false }, name);
    }
  }
  assert.deepEqual(errors, []);
  await page.close();
});

test('at 900 × 620 every entry of a row menu, dropdown or picker can be reached: below, above, or in the window scrolling inside', async () => {
  const { page, errors } = await openFixture({ width: 900, height: 620 });
  // Puts `html` in a box of the kit fixed `top` pixels down the window and `left` pixels across.
  const holder = (id, top, html, left = 40) => page.evaluate(([boxId, y, inner, x]) => {
    const box = document.createElement('div');
    box.id = boxId;
    box.style.cssText = `position: fixed; left: ${x}px; top: ${y}px; width: 320px; z-index: 5`;
    box.innerHTML = inner;
    document.getElementById('fixture').appendChild(box);
    if (box.querySelector('.select-wrapper')) initCustomSelects(box);
  }, [id, top, html, left]);
  const menuRow = (id, top, count) => page.evaluate(([boxId, y, n]) => {
    const row = document.createElement('div');
    row.id = boxId;
    row.style.cssText = `position: fixed; left: 40px; top: ${y}px; z-index: 5`;
    const items = Array.from({ length: n }, (_, i) => {
      const item = document.createElement('button');
      item.type = 'button';
      item.textContent = `Step ${i + 1}`;
      return item;
    });
    row.appendChild(rowActionsMenu(row, items));
    document.getElementById('fixture').appendChild(row);
  }, [id, top, count]);
  const metals = (n) => `<div class="select-wrapper"><select aria-label="Metal">${Array.from({ length: n }, (_, i) => `<option value="m${i}">Metal ${i + 1}</option>`).join('')}</select></div>`;
  const cases = [
    ['a row menu of 18 items near the bottom', () => menuRow('low-long', 575, 18), '#low-long .ra-trigger', '.ra-menu--open', '.ra-item', 'inside'],
    ['a row menu of 5 items near the bottom', () => menuRow('low-short', 575, 5), '#low-short .ra-trigger', '.ra-menu--open', '.ra-item', 'above'],
    ['a dropdown of 20 options mid-window', () => holder('mid-drop', 280, metals(20)), '#mid-drop .select-trigger', '.select-dropdown.is-open', '.select-option', 'inside'],
    ['a dropdown of 20 options near the bottom', () => holder('low-drop', 560, metals(20)), '#low-drop .select-trigger', '.select-dropdown.is-open', '.select-option', 'above'],
    ['a dropdown whose field reaches past the right edge', () => holder('right-drop', 120, metals(4), 660), '#right-drop .select-trigger', '.select-dropdown.is-open', '.select-option', 'below'],
    ['a date picker mid-window', async () => {
      await holder('mid-date', 270, '<input type="date" id="mid-due" aria-label="Due">');
      await page.waitForSelector('#mid-due + .pk-trigger');
    }, '#mid-due + .pk-trigger', '.pk-pop', 'button:not([disabled])', 'inside'],
  ];
  for (const [name, make, trigger, box, entry, where] of cases) {
    await make();
    await page.click(trigger);
    await page.waitForSelector(box);
    const placed = await page.evaluate(([t, b]) => {
      const opener = document.querySelector(t).getBoundingClientRect();
      const shown = document.querySelector(b).getBoundingClientRect();
      return {
        inWindow: shown.top >= 0 && shown.bottom <= innerHeight && shown.left >= 0 && shown.right <= innerWidth,
        where: shown.bottom <= opener.top ? 'above' : shown.top >= opener.bottom ? 'below' : 'inside',
      };
    }, [trigger, box]);
    assert.deepEqual(placed, { inWindow: true, where }, name);
    if (name.startsWith('a row menu of 18')) await page.screenshot({ path: join(out, 'kit-row-menu-900.png'), animations: 'disabled' });
    if (name.startsWith('a dropdown of 20 options mid')) await page.screenshot({ path: join(out, 'kit-dropdown-900.png'), animations: 'disabled' });
    if (name.startsWith('a dropdown whose field')) await page.screenshot({ path: join(out, 'kit-dropdown-right-900.png'), animations: 'disabled' });
    // Each entry, scrolled into its box's view where the box scrolls, is found at its centre.
    const unreachable = await page.evaluate(([b, e]) => [...document.querySelectorAll(`${b} ${e}`)].filter((item) => {
      if (item.hidden || !item.getClientRects().length) return false;
      item.scrollIntoView({ block: 'nearest' });
      const r = item.getBoundingClientRect();
      const found = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return !(found && item.contains(found) && document.querySelector(b));
    }).map((item) => item.textContent || item.getAttribute('aria-label')), [box, entry]);
    assert.deepEqual(unreachable, [], name);
    if (where === 'inside') {
      // The wheel over it scrolls it, and it stays open.
      const shown = await page.locator(box).boundingBox();
      await page.mouse.move(shown.x + shown.width / 2, shown.y + shown.height / 2);
      await page.mouse.wheel(0, -150);
      await frame(page);
      assert.equal(await page.locator(box).count(), 1, `${name}: open after the wheel`);
    }
    await page.keyboard.press('Escape');
    await page.waitForFunction((b) => !document.querySelector(b), box);
  }
  assert.deepEqual(errors, []);
  await page.close();
});

test('a list or picker opened inside the top layer takes Escape first and closes with its layer', async () => {
  const { page } = await openFixture();
  const state = () => page.evaluate(() => ({
    grid: !!document.querySelector('.pk-pop'),
    list: !!document.querySelector('.select-wrapper.is-open'),
    panel: document.getElementById('slidePanel').classList.contains('is-open'),
  }));
  await page.focus('#opener');
  await page.evaluate(() => openSlidePanel({
    title: 'Batch',
    html: '<label for="made-on">Made on</label><input type="date" id="made-on"><div class="select-wrapper"><select id="shift" aria-label="Shift"><option value="">Pick</option><option value="a">A</option></select></div>',
  }));
  await page.waitForSelector('#made-on + .pk-trigger');
  // With the focus moved to the panel's close button, Escape still closes the open grid alone.
  await page.click('#made-on + .pk-trigger');
  await page.waitForSelector('.pk-pop');
  await page.focus('#slidePanelClose');
  await page.keyboard.press('Escape');
  assert.deepEqual(await state(), { grid: false, list: false, panel: true });
  await page.click('#slidePanel .select-wrapper .select-trigger');
  await page.focus('#slidePanelClose');
  await page.keyboard.press('Escape');
  assert.deepEqual(await state(), { grid: false, list: false, panel: true });
  // Closing the panel takes its field's grid with it.
  await page.click('#made-on + .pk-trigger');
  await page.waitForSelector('.pk-pop');
  await page.evaluate(() => closeSlidePanel());
  assert.deepEqual(await state(), { grid: false, list: false, panel: false });
  assert.equal(await focusedId(page), 'opener');
  await page.close();
});

test('the focus goes back to the opener as drawn now: redrawn, a menu item, disabled meanwhile', async () => {
  const { page, errors } = await openFixture();
  await addMenuRow(page);
  await page.evaluate(() => {
    const area = document.createElement('div');
    area.id = 'redraw-area';
    window.__draw = (label) => {
      area.innerHTML = '<button type="button" id="add-unit">Add Unit</button>' +
        '<table><tbody id="units"><tr data-row-key="u1"><td>U-1</td><td><button type="button">Weigh</button></td></tr>' +
        '<tr data-row-key="u2"><td>U-2</td><td><button type="button">Weigh</button></td></tr></tbody></table>' +
        '<button type="button" class="wall-toggle">' + label + '</button>';
    };
    window.__draw('Show passed units');
    document.getElementById('fixture').appendChild(area);
    document.getElementById('menu-edit').addEventListener('click', () => showModal({ title: 'Edit unit', buttons: ['cancel', 'ok'] }));
  });
  const focused = () => page.evaluate(() => {
    const at = document.activeElement;
    const row = at.closest('tr');
    return `${row ? `${row.dataset.rowKey} ` : ''}${at.id || at.getAttribute('aria-label') || at.textContent.trim() || at.tagName}`;
  });
  const cases = [
    // Closed, then the page under it is drawn anew (a reload with innerHTML).
    { name: 'opener drawn anew after the close', focus: '#add-unit', open: () => showModal({ title: 'Add Unit', buttons: ['cancel', 'ok'] }),
      close: 'Escape', then: () => window.__draw('Show passed units'), want: 'add-unit' },
    { name: 'a row\'s control drawn anew while the layer is open', focus: '#units tr[data-row-key="u2"] button',
      open: () => { showToast('Weighed.', 'success'); window.__draw('Show passed units'); }, close: 'Escape', want: 'u2 Weigh' },
    // A menu item, hidden once the menu closes, gives the focus back to its row's menu button.
    { name: 'a row menu item', focus: '#menu-row .ra-trigger', press: 'Enter', item: true, close: 'Escape', want: 'Actions' },
    // An opener disabled while its layer is open gets the focus once it is enabled again.
    { name: 'an opener disabled meanwhile', focus: '#add-unit',
      open: () => { document.getElementById('add-unit').disabled = true; showToast('Checked.', 'success'); },
      close: 'Enter', then: () => { document.getElementById('add-unit').disabled = false; }, want: 'add-unit' },
  ];
  for (const c of cases) {
    await page.focus(c.focus);
    if (c.item) {
      await page.keyboard.press(c.press);
      await page.waitForSelector('.ra-menu--open');
      assert.equal(await focusedId(page), 'menu-edit', c.name);
      // The item took the focus from the press that opened the menu: a press of its own follows.
      await page.waitForFunction(() => !document.documentElement.hasAttribute('data-focus-guard'));
      await page.keyboard.press('Enter');
    } else {
      await page.evaluate(c.open);
    }
    await page.waitForFunction(() => Dravenley.layerOpen());
    await frame(page);
    await page.keyboard.press(c.close);
    await page.waitForFunction(() => !Dravenley.layerOpen());
    if (c.then) await page.evaluate(c.then);
    await page.waitForFunction(() => document.activeElement !== document.body);
    assert.equal(await focused(), c.want, c.name);
  }
  // A focused control the screen draws again keeps the focus, in its row, with no layer at all.
  for (const [target, want] of [['#units tr[data-row-key="u1"] button', 'u1 Weigh'], ['.wall-toggle', 'Show passed units']]) {
    await page.focus(target);
    await page.evaluate(() => window.__draw('Show passed units'));
    await page.waitForFunction(() => document.activeElement !== document.body);
    assert.equal(await focused(), want);
  }
  assert.deepEqual(errors, []);
  await page.close();
});

test('leaving a view closes every layer and list but the message still to be read', async () => {
  const { page } = await openFixture();
  await page.click('#six-wrap .select-trigger');
  await page.evaluate(() => {
    openSlidePanel({ title: 'Device', html: '<input id="device-name" value="Scale 2">' });
    showModal({ title: 'Import Data', buttons: ['cancel', 'ok'] });
    showToast('Signed out after a while with no activity.', 'info');
    Dravenley.closeAllLayers();
  });
  const left = await page.evaluate(() => ({
    list: !!document.querySelector('.select-wrapper.is-open'),
    panel: document.getElementById('slidePanel').classList.contains('is-open'),
    modal: !document.getElementById('commonModal').hidden,
    message: !document.getElementById('noticeModal').hidden,
    focus: document.activeElement.id,
  }));
  assert.deepEqual(left, { list: false, panel: false, modal: false, message: true, focus: 'noticeOk' });
  await page.close();
});

test('the search box shows from 6 options, or always on a searchable or creatable wrapper', async () => {
  const { page } = await openFixture();
  const shown = await page.evaluate(() => Object.fromEntries(['five', 'six', 'searchable', 'creatable'].map((id) =>
    [id, !document.querySelector(`#${id}-wrap .select-search-wrap`).hidden])));
  assert.deepEqual(shown, { five: false, six: true, searchable: true, creatable: true });
  // Names: the label tied to the select, else the name with its runs of - and _ as blanks.
  const names = await page.evaluate(() => ({
    five: document.getElementById(document.querySelector('#five-wrap .select-trigger').getAttribute('aria-labelledby')).textContent,
    six: document.querySelector('#six-wrap .select-trigger').getAttribute('aria-label'),
  }));
  assert.deepEqual(names, { five: 'Five metals', six: 'Pick a metal' });
  // Filling the select from code redraws the dropdown: a sixth option brings the search box.
  await page.evaluate(() => document.getElementById('five').add(new Option('Zinc', 'zn')));
  await page.waitForFunction(() => !document.querySelector('#five-wrap .select-search-wrap').hidden);
  await page.close();
});

test('typeahead on a short list jumps to the next option starting with the letter, wrapping', async () => {
  const { page } = await openFixture();
  await page.focus('#five-wrap .select-trigger');
  const active = () => page.evaluate(() => document.querySelector('.select-dropdown.is-open .is-typeahead-active')?.textContent);
  await page.keyboard.press('b');
  assert.equal(await active(), 'Brass');
  await page.keyboard.press('b');
  assert.equal(await active(), 'Bronze');
  await page.keyboard.press('b');
  assert.equal(await active(), 'Brass', 'wraps to the top');
  await page.keyboard.press('ArrowUp');
  assert.equal(await active(), 'Copper');
  await page.keyboard.press('ArrowUp');
  assert.equal(await active(), 'Bronze', 'the placeholder is never active; moving wraps');
  await page.keyboard.press('Enter');
  const chosen = await page.evaluate(() => ({
    value: document.getElementById('five').value,
    label: document.querySelector('#five-wrap .select-label').textContent,
    open: document.getElementById('five-wrap').classList.contains('is-open'),
    focus: document.activeElement.classList.contains('select-trigger'),
    hasValue: document.getElementById('five-wrap').classList.contains('has-value'),
  }));
  assert.deepEqual(chosen, { value: 'bz', label: 'Bronze', open: false, focus: true, hasValue: true });
  // An Escape with the list shut is not the dropdown's: nothing is open to close.
  await page.keyboard.press('Escape');
  // On a list with a search box, a letter is typed into it and filters.
  await page.focus('#six-wrap .select-trigger');
  await page.keyboard.press('z');
  const searched = await page.evaluate(() => ({
    query: document.querySelector('.select-dropdown.is-open .select-search-input').value,
    shown: [...document.querySelectorAll('.select-dropdown.is-open .select-option:not([hidden])')].map((o) => o.textContent),
    focus: document.activeElement.classList.contains('select-search-input'),
  }));
  assert.deepEqual(searched, { query: 'z', shown: ['Bronze', 'Zinc'], focus: true });
  await page.keyboard.type('q');
  const none = await page.evaluate(() => !document.querySelector('.select-dropdown.is-open .select-empty').hidden);
  assert.equal(none, true, '"No results found" shows when nothing matches');
  await page.keyboard.press('Escape');
  const closed = await page.evaluate(() => ({
    open: document.getElementById('six-wrap').classList.contains('is-open'),
    query: document.querySelector('#six-wrap .select-search-input').value,
    focus: document.activeElement.classList.contains('select-trigger'),
    placeholder: document.querySelector('#six-wrap .select-trigger').classList.contains('is-placeholder'),
  }));
  assert.deepEqual(closed, { open: false, query: '', focus: true, placeholder: true });
  await page.close();
});

test('a creatable dropdown adds a typed choice once, and picks an existing one whatever its case', async () => {
  const { page } = await openFixture();
  const type = async (text) => {
    await page.click('#creatable-wrap .select-trigger');
    await page.keyboard.type(text);
    return page.evaluate(() => [...document.querySelectorAll('.select-dropdown.is-open .select-option:not([hidden])')].map((o) => o.textContent));
  };
  assert.equal(await page.evaluate(() => document.querySelector('#creatable-wrap .select-search-input').placeholder), 'Search or type to add');
  assert.equal(await page.evaluate(() => document.querySelector('#creatable-wrap .select-search-input').maxLength), 20);
  assert.deepEqual(await type('Zinc Co'), ['Add "Zinc Co"']);
  await page.keyboard.press('Enter');
  assert.deepEqual(await page.evaluate(() => {
    const s = document.getElementById('creatable');
    return { value: s.value, options: [...s.options].map((o) => o.text) };
  }), { value: 'Zinc Co', options: ['Choose a supplier', 'Copper works', 'Northern Metals', 'Zinc Co'] });
  // The same text in another case is an existing choice: no "Add" item.
  assert.deepEqual(await type('northern metals'), ['Northern Metals']);
  await page.keyboard.press('Escape');
  // A typed text equal to an option's value (not its text) offers "Add", and choosing picks that option.
  assert.deepEqual(await type('CU'), ['Add "CU"']);
  await page.keyboard.press('Enter');
  assert.deepEqual(await page.evaluate(() => {
    const s = document.getElementById('creatable');
    return { value: s.value, count: s.options.length };
  }), { value: 'cu', count: 4 });
  await page.close();
});

test('a list narrowed to nothing shows one row across every column; clearing removes it', async () => {
  const { page } = await openFixture();
  const read = () => page.evaluate(() => ({
    shown: [...document.querySelectorAll('#lots tr')].filter((r) => !r.className.match(/list-(filter|search)-off/)).map((r) => r.textContent.trim()),
    span: document.querySelector('#lots tr[data-list-search-empty] td')?.colSpan ?? null,
  }));
  const start = await page.evaluate(() => ({
    label: document.querySelector('#status-filter-wrap .select-label').textContent,
    hasValue: document.getElementById('status-filter-wrap').classList.contains('has-value'),
    allChosen: document.querySelector('#status-filter-wrap .select-option[data-value=""]').classList.contains('is-selected'),
    placeholder: document.querySelector('#status-filter-wrap .select-trigger').classList.contains('is-placeholder'),
  }));
  assert.deepEqual(start, { label: 'All statuses', hasValue: true, allChosen: true, placeholder: false });
  const choose = (value) => page.evaluate((v) => {
    const s = document.getElementById('status-filter');
    s.value = v;
    s.dispatchEvent(new Event('change', { bubbles: true }));
  }, value);
  await choose('held');
  await page.waitForFunction(() => document.querySelector('#lots tr[data-list-search-empty]'));
  assert.deepEqual(await read(), { shown: ['No records match the search or filters.'], span: 4 });
  await choose('');
  await page.waitForFunction(() => !document.querySelector('#lots tr[data-list-search-empty]'));
  assert.deepEqual((await read()).shown.length, 2);
  await page.fill('#lot-search', 'brass');
  assert.deepEqual(await read(), { shown: ['L-2Brass2019'], span: null });
  await choose('open');
  await page.waitForFunction(() => document.querySelector('#lots tr[data-list-search-empty]'));
  // A row added later is filtered as it comes.
  await page.fill('#lot-search', '');
  await page.evaluate(() => document.getElementById('lots').insertAdjacentHTML('beforeend',
    '<tr data-filter-status="held"><td>L-3</td><td>Zinc</td><td>5</td><td>4</td></tr>'));
  await frame(page);
  assert.deepEqual(await read(), { shown: ['L-1Copper109'], span: null });
  // An empty list that is not narrowed shows no such row, even with a search box bound to it.
  assert.equal(await page.evaluate(() => document.getElementById('empty-lots').rows.length), 0);
  await page.close();
});

test('a redraw of a narrowed list that takes its empty row away gets it back', async () => {
  const { page, errors } = await openFixture();
  const emptyRow = () => page.evaluate(() => [...document.querySelectorAll('#lots tr[data-list-search-empty]')].map((r) => r.textContent));
  await page.fill('#lot-search', 'zzz');
  await page.waitForFunction(() => document.querySelector('#lots tr[data-list-search-empty]'));
  // The screen's redraw keeps its own rows (nothing changed in them) and drops every other row.
  for (const redraw of [
    () => document.querySelector('#lots tr[data-list-search-empty]').remove(),
    () => {
      const body = document.getElementById('lots');
      const rows = [...body.rows].filter((r) => !r.hasAttribute('data-list-search-empty'));
      body.replaceChildren(...rows);
    },
  ]) {
    await page.evaluate(redraw);
    await page.waitForFunction(() => document.querySelector('#lots tr[data-list-search-empty]'));
    await frame(page);
    assert.deepEqual(await emptyRow(), ['No records match the search or filters.']);
  }
  await page.fill('#lot-search', '');
  await page.waitForFunction(() => !document.querySelector('#lots tr[data-list-search-empty]'));
  assert.deepEqual(errors, []);
  await page.close();
});

test('pasted text is cleaned as the box needs; password boxes keep it exactly', async () => {
  const { page } = await openFixture();
  const cases = [
    ['paste-line', 'Lot 12\n', 'Lot 12'],
    ['paste-line', 'Copper\u00a0scrap\r\n', 'Copper scrap'],
    ['paste-line', '  first line \r\n  second\rthird ', 'first line second third'],
    ['paste-line', 'ab\u200bc\ufeffd\u2060e', 'abcde'],
    ['paste-line', 'wide\u3000gap\u2009thin\u202fnarrow', 'wide gap thin narrow'],
    ['paste-line', 'already clean', 'already clean'],
    ['paste-area', 'one  \t\r\ntwo\t\n\nthree  ', 'one\ntwo\n\nthree'],
    ['paste-area', '\u00a0 note\u200d\n', 'note'],
    ['paste-password', ' s3cr\u200bet\u00a0 ', ' s3cr\u200bet\u00a0 '],
  ];
  for (const [id, pasted, expected] of cases) {
    const result = await page.evaluate(([boxId, text]) => {
      const box = document.getElementById(boxId);
      box.value = '';
      box.focus();
      let inputs = 0;
      const count = () => (inputs += 1);
      box.addEventListener('input', count);
      const data = new DataTransfer();
      data.setData('text/plain', text);
      const event = new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true });
      const notCancelled = box.dispatchEvent(event);
      // An uncancelled synthetic paste inserts nothing: the browser would, so do it here.
      if (notCancelled) box.value = text;
      box.removeEventListener('input', count);
      return { value: box.value, cancelled: !notCancelled, inputs: inputs > 0 };
    }, [id, pasted]);
    const cleaned = expected !== pasted;
    assert.deepEqual(result, { value: expected, cancelled: cleaned, inputs: cleaned }, JSON.stringify([id, pasted]));
  }
  await page.close();
});

test('date and colour inputs get the kit picker: days of the month, limits and codes', async () => {
  const { page } = await openFixture();
  const start = await page.evaluate(() => {
    const due = document.getElementById('due');
    const trigger = due.nextElementSibling;
    return {
      hidden: due.classList.contains('pk-source') && getComputedStyle(due).display === 'none',
      trigger: [trigger.className, trigger.textContent, trigger.getAttribute('aria-labelledby')],
      labelFor: document.querySelector('#pk-label-due, label[for="due"]').hasAttribute('for'),
      native: document.getElementById('native-date').classList.contains('pk-source'),
    };
  });
  assert.deepEqual(start, {
    hidden: true, trigger: ['select-trigger pk-trigger is-placeholder', 'Pick a date', 'pk-label-due'], labelFor: false, native: false,
  });
  await page.evaluate(() => {
    window.__events = [];
    const due = document.getElementById('due');
    due.addEventListener('input', () => window.__events.push('input'));
    due.addEventListener('change', () => window.__events.push('change'));
    due.value = '2026-03-05';
  });
  assert.equal(await page.evaluate(() => document.querySelector('#due + .pk-trigger').classList.contains('is-placeholder')), false);
  await page.click('#due + .pk-trigger');
  const pop = await page.evaluate(() => {
    const days = [...document.querySelectorAll('.pk-pop .pk-day')];
    return {
      count: days.length,
      first: days[0].dataset.date,
      heads: [...document.querySelectorAll('.pk-pop .pk-dow')].map((d) => d.textContent).join(' '),
      selected: days.filter((d) => d.classList.contains('is-selected')).map((d) => d.dataset.date),
      focused: document.activeElement.dataset.date,
      disabled: days.filter((d) => d.disabled).length,
      clear: !!document.querySelector('.pk-pop .pk-clear'),
      zIndex: getComputedStyle(document.querySelector('.pk-pop')).zIndex,
    };
  });
  // March 2026 begins on a Sunday; 3 days before the 4th and the 3 after the 28th of March, and
  // every day of April shown, are outside the limits.
  assert.deepEqual(pop, {
    count: 42, first: '2026-03-01', heads: 'Su Mo Tu We Th Fr Sa', selected: ['2026-03-05'], focused: '2026-03-05',
    disabled: 3 + 3 + 11, clear: false, zIndex: '1000000',
  });
  await page.click('.pk-pop .pk-day[data-date="2026-03-10"]');
  assert.deepEqual(await page.evaluate(() => ({
    value: document.getElementById('due').value, events: window.__events, open: !!document.querySelector('.pk-pop'),
  })), { value: '2026-03-10', events: ['input', 'change'], open: false });
  // The colour code: 3 or 6 digits with or without '#', kept as '#' and six lower-case digits.
  await page.click('#tone + .pk-trigger');
  assert.equal(await page.evaluate(() => document.querySelectorAll('.pk-pop .pk-swatch').length), 16);
  const codes = [['0A0', '#00aa00', false], ['#12AB9F', '#12ab9f', false], ['12345z', '#12ab9f', true]];
  for (const [typed, stored, invalid] of codes) {
    await page.fill('.pk-pop .pk-code', typed);
    assert.deepEqual(await page.evaluate(() => [document.getElementById('tone').value, document.querySelector('.pk-code').classList.contains('is-invalid')]), [stored, invalid], typed);
  }
  await page.keyboard.press('Escape');
  assert.deepEqual(await page.evaluate(() => [!!document.querySelector('.pk-pop'), document.querySelector('#tone + .pk-trigger').textContent]), [false, '#12AB9F']);
  await page.close();
});

test('a picker opened as its trigger scrolls into view stays open; a scroll after the opening closes it', async () => {
  const { page } = await openFixture();
  // The browser reports a scroll on the frame after it: a click that follows the scroll at once
  // opens the pop-up before that report comes in.
  const steps = await page.evaluate(() => new Promise((resolve) => {
    const open = () => !!document.querySelector('.pk-pop');
    const trigger = document.querySelector('#due + .pk-trigger');
    window.scrollTo(0, 0);
    requestAnimationFrame(() => requestAnimationFrame(() => {
      const before = trigger.getBoundingClientRect().top > innerHeight;
      trigger.scrollIntoView();
      trigger.click();
      requestAnimationFrame(() => requestAnimationFrame(() => {
        const afterReport = open();
        window.scrollBy(0, -40);
        requestAnimationFrame(() => requestAnimationFrame(() => resolve([before, afterReport, open()])));
      }));
    }));
  }));
  assert.deepEqual(steps, [true, true, false]);
  // The same for an info tooltip that opens as the focus scrolls it into view.
  const tip = await page.evaluate(() => new Promise((resolve) => {
    const lifted = () => !!document.querySelector('.tooltip-content--lifted');
    window.scrollTo(0, 0);
    requestAnimationFrame(() => requestAnimationFrame(() => {
      document.getElementById('tip').focus();
      requestAnimationFrame(() => requestAnimationFrame(() => {
        const afterReport = lifted();
        window.scrollBy(0, -40);
        requestAnimationFrame(() => requestAnimationFrame(() => resolve([afterReport, lifted()])));
      }));
    }));
  }));
  assert.deepEqual(tip, [true, false]);
  await page.close();
});

test('closing the side panel runs its onClose once; opening again without one leaves none behind', async () => {
  const { page } = await openFixture();
  const calls = await page.evaluate(() => {
    let count = 0;
    openSlidePanel({ title: 'One', subtitle: 'Sub', icon: 'scale', onClose: () => (count += 1) });
    const shown = {
      icon: !document.getElementById('slidePanelIcon').hidden,
      subtitle: document.getElementById('slidePanelSubtitle').textContent,
    };
    closeSlidePanel();
    closeSlidePanel();
    openSlidePanel({ title: 'Two' });
    const second = {
      icon: !document.getElementById('slidePanelIcon').hidden,
      subtitle: !document.getElementById('slidePanelSubtitle').hidden,
    };
    closeSlidePanel();
    return { count, shown, second };
  });
  assert.deepEqual(calls, { count: 1, shown: { icon: true, subtitle: 'Sub' }, second: { icon: false, subtitle: false } });
  await page.close();
});

test('Escape and the veil ask before a side panel loses what was changed; ×, nothing changed and off fields close at once', async () => {
  const { page, errors } = await openFixture();
  const form = '<div class="sp-body"><input id="sp-name"><div class="select-wrapper"><select id="sp-kind" aria-label="Kind">' +
    '<option value="">Kind</option><option value="scale">Scale</option></select></div>' +
    '<div data-record-dirty="off"><input id="sp-search"></div><div id="sp-locks" data-record-state=""></div></div>';
  const closers = {
    Escape: () => page.keyboard.press('Escape'),
    veil: () => page.mouse.click(20, 400),
    '×': () => page.click('#slidePanelClose'),
  };
  const cases = [
    { name: 'a typed field', change: () => page.fill('#sp-name', 'Bench'), close: 'Escape', asks: true, answer: 'Keep Editing' },
    { name: 'a typed field, discarded', change: () => page.fill('#sp-name', 'Bench'), close: 'Escape', asks: true, answer: 'Discard' },
    { name: 'a kit dropdown, from the veil', change: async () => {
      await page.click('#slidePanel .select-trigger');
      await page.click('.select-dropdown.is-open .select-option:text-is("Scale")');
    }, close: 'veil', asks: true, answer: 'Discard' },
    { name: 'a state a screen keeps', change: () => page.evaluate(() => document.getElementById('sp-locks').setAttribute('data-record-state', 'lock-1')),
      close: 'Escape', asks: true, answer: 'Discard' },
    // The screen draws the form again with what was typed: the change still counts.
    { name: 'typed, then drawn again', change: async (html) => {
      await page.fill('#sp-name', 'Bench');
      await page.evaluate((h) => { openSlidePanel({ title: 'Device', html: h }); document.getElementById('sp-name').value = 'Bench'; }, html);
    }, close: 'Escape', asks: true, answer: 'Discard' },
    { name: 'nothing changed', close: 'Escape', asks: false },
    { name: 'typed and undone', change: async () => { await page.fill('#sp-name', 'Bench'); await page.fill('#sp-name', ''); }, close: 'veil', asks: false },
    { name: 'the close button', change: () => page.fill('#sp-name', 'Bench'), close: '×', asks: false },
    { name: 'a field marked off', change: () => page.fill('#sp-search', 'Bench'), close: 'Escape', asks: false },
    // Fields the screen adds right after opening are part of the form as drawn.
    { name: 'filled after opening', fill: true, close: 'Escape', asks: false },
  ];
  const state = () => page.evaluate(() => ({
    panel: document.getElementById('slidePanel').classList.contains('is-open'),
    question: document.getElementById('commonModal').hidden ? null : [document.getElementById('modalTitle').textContent,
      document.getElementById('modalBody').textContent,
      [...document.querySelectorAll('#commonModal .modal-actions button')].map((b) => `${b.textContent}${b.classList.contains('btn-danger') ? ' (red)' : ''}`)],
  }));
  const question = ['Discard changes?', 'You have changes that are not saved. Close the form and lose them?', ['Keep Editing', 'Discard (red)']];
  for (const c of cases) {
    await page.evaluate(([h, fill]) => {
      openSlidePanel({ title: 'Device', html: fill ? '' : h });
      if (fill) document.getElementById('slidePanelBody').innerHTML = h.replace('<input id="sp-name">', '<input id="sp-name" value="Bench 2">');
    }, [form, !!c.fill]);
    await frame(page);
    if (c.change) await c.change(form);
    await closers[c.close]();
    if (!c.asks) {
      assert.deepEqual(await state(), { panel: false, question: null }, c.name);
      continue;
    }
    await page.waitForSelector('#commonModal:not([hidden])');
    assert.deepEqual(await state(), { panel: true, question }, c.name);
    await page.click(`#commonModal .modal-actions button:text-is("${c.answer}")`);
    assert.deepEqual(await state(), { panel: c.answer === 'Keep Editing', question: null }, c.name);
    if (c.answer === 'Keep Editing') {
      assert.equal(await page.inputValue('#sp-name'), 'Bench', c.name);
      await page.click('#slidePanelClose');
    }
  }
  assert.deepEqual(errors, []);
  await page.close();
});

test('the modal\'s onClose runs once however it closes; the control held for it has the focus back at once', async () => {
  const { page, errors } = await openFixture();
  await page.evaluate(() => {
    const kit = window.Dravenley;
    const opener = kit.el('button', { type: 'button', id: 'choose-file', class: 'btn btn-secondary' }, 'Choose File');
    document.getElementById('fixture').appendChild(opener);
    window.closes = [];
    // Like a file chooser: the press is held until the modal's answer.
    opener.addEventListener('click', () => kit.holdWhile(opener, () => new Promise((resolve) => {
      showModal({ title: 'Import', message: 'Pick one.', buttons: ['cancel', 'ok'], onClose: () => { window.closes.push('first'); resolve(); } });
      if (window.replace) showModal({ title: 'Import', message: 'Drawn again.', buttons: ['cancel', 'ok'], onClose: () => window.closes.push('second') });
    })));
  });
  const cases = [
    ['Cancel', () => page.click('#commonModal .modal-actions button:text-is("Cancel")')],
    ['Escape', () => page.keyboard.press('Escape')],
    ['the backdrop', () => page.mouse.click(5, 5)],
    ['closeModal', () => page.evaluate(() => closeModal())],
    // The view it stood on is left: the focus goes with it.
    ['a view switch', () => page.evaluate(() => Dravenley.closeAllLayers()), false, false],
    ['replaced, then Escape', () => page.keyboard.press('Escape'), true],
  ];
  for (const [how, close, replace, refocus = true] of cases) {
    await page.evaluate((r) => { window.closes = []; window.replace = r; }, !!replace);
    // A press of its own: the last case's press has had its double-click time.
    await page.waitForFunction(() => !document.documentElement.hasAttribute('data-focus-guard'));
    await page.focus('#choose-file');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#commonModal:not([hidden])');
    await frame(page);
    await close();
    // Read in the task after the close: no timer of the screen's own has run yet.
    const after = await page.evaluate(() => new Promise((resolve) => setTimeout(() => resolve({
      closes: window.closes, focus: document.activeElement.id === 'choose-file', held: document.getElementById('choose-file').disabled,
    }), 0)));
    const focus = refocus ? true : after.focus;
    assert.deepEqual(after, { closes: replace ? ['first', 'second'] : ['first'], focus, held: false }, how);
  }
  assert.deepEqual(errors, []);
  await page.close();
});

// A control of the fixture page that opens `kind` of layer: the kit's modal and side panel, a
// screen's own veil closed by a click on itself, and a row menu item that opens the modal.
async function layerOpener(page, kind) {
  await page.evaluate((k) => {
    const kit = window.Dravenley;
    document.querySelectorAll('.gesture-case').forEach((node) => node.remove());
    const host = kit.el('div', { class: 'gesture-case', style: 'position: fixed; left: 40px; top: 120px; z-index: 5' });
    document.getElementById('fixture').appendChild(host);
    const layers = {
      modal: () => showModal({ title: 'Remove Item', message: 'Give the reason.', buttons: ['cancel', 'ok'] }),
      'side panel': () => openSlidePanel({ title: 'Edit Device', html: '<p>Fields</p>' }),
      'own veil': () => {
        const veil = kit.el('div', { id: 'own-veil', style: 'position: fixed; inset: 0; z-index: 900; background: rgba(0,0,0,.3)' },
          kit.el('div', { style: 'margin: 200px auto; width: 200px; background: #fff' }, 'Camera'));
        veil.addEventListener('click', (event) => { if (event.target === veil) veil.remove(); });
        document.body.appendChild(veil);
      },
    };
    let opener;
    if (k === 'row menu item') {
      const menu = kit.rowActions.buildMenu('Actions');
      opener = kit.el('button', { type: 'button', id: 'gesture-opener' }, 'Edit');
      kit.rowActions.fill(menu.list, [opener]);
      host.appendChild(menu.holder);
      opener.addEventListener('click', layers.modal);
      menu.trigger.click();
    } else {
      opener = kit.el('button', { type: 'button', id: 'gesture-opener', class: 'btn btn-secondary' }, 'Open');
      opener.addEventListener('click', layers[k]);
      host.appendChild(opener);
    }
    // What lies under the layer zooms on a double click, like the lot board.
    window.reachedUnder = 0;
    document.ondblclick = () => { window.reachedUnder += 1; };
  }, kind);
}

test('a double click on what opens a layer opens it once and leaves it open; the dblclick stops there', async () => {
  const { page, errors } = await openFixture();
  const open = {
    modal: () => !document.getElementById('commonModal').hidden,
    'side panel': () => document.getElementById('slidePanel').classList.contains('is-open'),
    'own veil': () => !!document.getElementById('own-veil'),
    'row menu item': () => !document.getElementById('commonModal').hidden,
  };
  const seen = {};
  for (const [kind, isOpen] of Object.entries(open)) {
    await layerOpener(page, kind);
    await page.dblclick('#gesture-opener');
    await frame(page);
    seen[kind] = await page.evaluate((test) => ({ open: (0, eval)(`(${test})`)(), reachedUnder: window.reachedUnder }), String(isOpen));
    await page.evaluate(() => { closeModal(); closeSlidePanel(); document.getElementById('own-veil')?.remove(); });
  }
  const one = { open: true, reachedUnder: 0 };
  assert.deepEqual(seen, { modal: one, 'side panel': one, 'own veil': one, 'row menu item': one });
  // A click of a gesture of its own still closes the layer from its veil, and a double click where
  // nothing changed under the pointer is a double click.
  await layerOpener(page, 'modal');
  await page.click('#gesture-opener');
  await page.mouse.click(5, 5);
  assert.equal(await page.evaluate(() => document.getElementById('commonModal').hidden), true);
  await page.dblclick('#tip');
  assert.equal(await page.evaluate(() => window.reachedUnder), 1);
  assert.deepEqual(errors, []);
  await page.close();
});

// A back end that answers only when told (window.answers, oldest first), behind the bridge the
// screens import (window.bridge); window.calls lists the commands asked for.
const backEndOnCue = (page) => page.evaluate(async () => {
  window.calls = [];
  window.answers = [];
  window.__DRAVENLEY__ = {
    core: { invoke: (name) => new Promise((resolve) => { window.calls.push(name); window.answers.push(resolve); }) },
    event: { listen: () => () => {} },
  };
  window.bridge = await import('/core/bridge.js');
});

test('the control whose click calls the back end is held until the answer, without the screen asking', async () => {
  const { page, errors } = await openFixture();
  await backEndOnCue(page);
  await page.evaluate(() => { window.kit = window.Dravenley; });
  const cases = {
    // a plain button; a second command made with the first answer still holds it
    button: () => {
      const button = kit.el('button', { type: 'button', id: 'held', class: 'btn btn-primary' }, 'Print Label');
      button.addEventListener('click', async () => { await bridge.invoke('print'); await bridge.invoke('print_more'); });
      return { control: button, rerun: button };
    },
    // a control that cannot be disabled
    'role button': () => {
      const tile = kit.el('div', { role: 'button', tabindex: '0', id: 'held' }, 'Sign Out and Lock');
      tile.addEventListener('click', () => bridge.invoke('sign_out'));
      return { control: tile, rerun: tile };
    },
    // a menu item that closes its menu: the menu's trigger is held, so the item cannot be run again
    'menu item': () => {
      const menu = kit.rowActions.buildMenu('Actions');
      const item = kit.el('button', { type: 'button', id: 'held' }, 'Print Ticket');
      item.addEventListener('click', () => bridge.invoke('print_slip'));
      kit.rowActions.fill(menu.list, [item]);
      menu.trigger.id = 'held-trigger';
      return { control: menu.holder, rerun: menu.trigger };
    },
    // a reason dialog that closes at once: its opener is held
    'dialog button': () => {
      const opener = kit.el('button', { type: 'button', id: 'held-opener', class: 'btn btn-danger' }, 'Remove');
      opener.addEventListener('click', () => showModal({
        title: 'Remove Device', buttons: ['cancel', 'ok'], onConfirm: () => { bridge.invoke('remove'); },
      }));
      return { control: opener, rerun: opener, dialog: true };
    },
  };
  const seen = {};
  for (const [kind, make] of Object.entries(cases)) {
    const ids = await page.evaluate((source) => {
      window.calls = [];
      document.querySelectorAll('.gesture-case').forEach((node) => node.remove());
      const kit = window.Dravenley;
      const host = kit.el('div', { class: 'gesture-case', style: 'position: fixed; left: 40px; top: 120px; z-index: 5' });
      document.getElementById('fixture').appendChild(host);
      const made = (0, eval)(`(${source})`)();
      host.prepend(made.control);
      if (made.rerun.id === 'held-trigger') made.rerun.click();
      return { rerun: made.rerun.id, dialog: !!made.dialog };
    }, String(make));
    if (ids.dialog) {
      await page.click('#held-opener');
      await page.dblclick('#commonModal .modal-actions .btn-danger');
    } else {
      await page.dblclick('#held');
    }
    await page.waitForFunction(() => window.calls.length > 0);
    const rerun = `#${ids.rerun}`;
    const whileRunning = await page.evaluate((selector) => {
      const control = document.querySelector(selector);
      return {
        calls: window.calls.slice(), busy: control.getAttribute('aria-busy'), unusable: control.getAttribute('aria-disabled'), disabled: control.disabled === true,
      };
    }, rerun);
    // A click while the call runs is ignored too.
    await page.click(rerun, { force: true });
    while (await page.evaluate(() => window.answers.length)) {
      await page.evaluate(() => window.answers.shift()());
      await frame(page);
    }
    const after = await page.evaluate((selector) => {
      const control = document.querySelector(selector);
      return {
        calls: window.calls.slice(), busy: control.getAttribute('aria-busy'), unusable: control.getAttribute('aria-disabled'), disabled: control.disabled === true,
      };
    }, rerun);
    seen[kind] = { whileRunning, after };
    await page.evaluate(() => closeModal());
  }
  // Held with the kit's own marks: the control's own disabled is never the hold's.
  const held = { busy: 'true', unusable: 'true', disabled: false };
  const free = { busy: null, unusable: null, disabled: false };
  assert.deepEqual(seen, {
    button: { whileRunning: { calls: ['print'], ...held }, after: { calls: ['print', 'print_more'], ...free } },
    'role button': { whileRunning: { calls: ['sign_out'], ...held }, after: { calls: ['sign_out'], ...free } },
    'menu item': { whileRunning: { calls: ['print_slip'], ...held }, after: { calls: ['print_slip'], ...free } },
    'dialog button': { whileRunning: { calls: ['remove'], ...held }, after: { calls: ['remove'], ...free } },
  });
  // Once answered, the control runs again.
  await page.click('#held-opener');
  assert.equal(await page.evaluate(() => document.getElementById('commonModal').hidden), false);
  assert.deepEqual(errors, []);
  await page.close();
});

test('a held control keeps the disabled its screen sets, keeps the focus, and takes no key', async () => {
  const { page, errors } = await openFixture();
  await backEndOnCue(page);
  const cases = [
    // Disabled by its screen, as React sets it (the attribute), for longer than its first call.
    {
      name: 'disabled by its screen until its own work ends',
      make: (b) => b.addEventListener('click', async () => {
        b.setAttribute('disabled', '');
        await bridge.invoke('load');
        await new Promise((resolve) => { window.finish = resolve; });
        b.removeAttribute('disabled');
      }),
      press: 'click',
      // Once the call answered it is still disabled under the focus: it keeps the focus with the
      // unusable mark until its screen enables it again.
      held: { calls: ['load'], busy: 'true', unusable: 'true', disabled: true },
      answered: { calls: ['load'], busy: null, unusable: 'true', disabled: true },
      ended: { calls: ['load'], busy: null, unusable: null, disabled: false },
    },
    // Enabled again by its screen while the call runs: enabled it stays.
    {
      name: 'enabled by its screen while held',
      make: (b) => b.addEventListener('click', () => {
        b.setAttribute('disabled', '');
        window.enable = () => b.removeAttribute('disabled');
        return bridge.invoke('load');
      }),
      press: 'click', during: () => window.enable(),
      held: { calls: ['load'], busy: 'true', unusable: 'true', disabled: false },
      answered: { calls: ['load'], busy: null, unusable: null, disabled: false },
    },
    // Marked busy by its screen as well: the screen's mark is what stays.
    {
      name: 'marked busy by its screen too',
      make: (b) => b.addEventListener('click', () => {
        b.setAttribute('aria-busy', 'true');
        return bridge.invoke('load');
      }),
      press: 'click',
      held: { calls: ['load'], busy: 'true', unusable: 'true', disabled: false },
      answered: { calls: ['load'], busy: 'true', unusable: null, disabled: false },
    },
    // Focused and pressed twice by the mouse: held, and the focus stays on it.
    {
      name: 'a double click',
      make: (b) => b.addEventListener('click', () => bridge.invoke('print')),
      press: 'dblclick',
      held: { calls: ['print'], busy: 'true', unusable: 'true', disabled: false, focus: true, keys: 0 },
      answered: { calls: ['print'], busy: null, unusable: null, disabled: false, focus: true },
    },
    // Focused and pressed by the keyboard, then Enter and Space again while held: neither the
    // control nor the page hears them.
    {
      name: 'Enter, then Enter and Space while held',
      make: (b) => b.addEventListener('click', () => bridge.invoke('print')),
      press: 'keys',
      held: { calls: ['print'], busy: 'true', unusable: 'true', disabled: false, focus: true, keys: 0 },
      answered: { calls: ['print'], busy: null, unusable: null, disabled: false, focus: true },
    },
  ];
  const read = (keys) => page.evaluate((withKeys) => {
    const b = document.getElementById('held-own');
    return {
      calls: window.calls.slice(), busy: b.getAttribute('aria-busy'), unusable: b.getAttribute('aria-disabled'), disabled: b.disabled,
      ...(withKeys ? { focus: document.activeElement === b } : {}), ...(withKeys === 'keys' ? { keys: window.keysHeard } : {}),
    };
  }, keys);
  const seen = {};
  for (const c of cases) {
    await page.evaluate((make) => {
      window.calls = [];
      document.getElementById('held-own')?.remove();
      const b = Dravenley.el('button', { type: 'button', id: 'held-own', class: 'btn btn-primary' }, 'Refresh');
      document.getElementById('fixture').prepend(b);
      window.keysHeard = 0;
      window.onkeydown = (event) => { if (event.key === 'Enter' || event.key === ' ') window.keysHeard += 1; };
      (0, eval)(`(${make})`)(b);
    }, String(c.make));
    // The button drawn anew takes the focus the last one had: a move of the last case's press,
    // which takes no key until that press's double-click time is over.
    await page.waitForFunction(() => !document.documentElement.hasAttribute('data-focus-guard'));
    if (c.press === 'click') await page.click('#held-own');
    if (c.press === 'dblclick') await page.dblclick('#held-own');
    if (c.press === 'keys') {
      await page.focus('#held-own');
      await page.keyboard.press('Enter');
    }
    await page.waitForFunction(() => window.calls.length > 0);
    await page.evaluate(() => { window.keysHeard = 0; });
    if (c.press === 'keys') {
      await page.keyboard.press('Enter');
      await page.keyboard.press(' ');
    }
    if (c.during) await page.evaluate(c.during);
    const checks = 'focus' in c.held ? ('keys' in c.held ? 'keys' : true) : false;
    const entry = { held: await read(checks) };
    await page.evaluate(() => window.answers.shift()());
    await frame(page);
    entry.answered = await read('focus' in c.answered);
    if (c.ended) {
      await page.evaluate(() => window.finish());
      await frame(page);
      entry.ended = await read(false);
    }
    seen[c.name] = entry;
  }
  assert.deepEqual(seen, Object.fromEntries(cases.map((c) => [c.name,
    { held: c.held, answered: c.answered, ...(c.ended ? { ended: c.ended } : {}) }])));
  // The held look is the disabled look.
  const opacity = () => page.evaluate(() => getComputedStyle(document.getElementById('held-own')).opacity);
  await page.evaluate(() => {
    const b = document.getElementById('held-own').cloneNode(true);
    document.getElementById('held-own').replaceWith(b);
    b.addEventListener('click', () => bridge.invoke('print'));
    b.click();
  });
  const held = await opacity();
  await page.locator('#fixture').screenshot({ path: join(out, 'kit-held-button.png'), animations: 'disabled' });
  await page.evaluate(() => window.answers.shift()());
  await frame(page);
  assert.deepEqual([held, await opacity()], ['0.55', '1']);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the second click of a double click reaches only a control that still reads as it did', async () => {
  const { page, errors } = await openFixture();
  const cases = [
    // An icon button whose words are its title.
    {
      name: 'renames itself in its title', label: '', title: 'Show a map of all the wiring',
      run: (b) => { window.ran.push(b.title); b.title = b.title === 'Hide the map' ? 'Show a map of all the wiring' : 'Hide the map'; },
      ran: ['Show a map of all the wiring'], dblclicks: 0,
    },
    // The same control, still reading the same: each click runs it, as before.
    { name: 'reads the same', label: 'Zoom in', run: (b) => window.ran.push(b.textContent), ran: ['Zoom in', 'Zoom in'], dblclicks: 1 },
    // A tile picks on a click and opens on a double click: the second click, on a tile the first
    // one turned (picked), is the double click's and not the tile's; the dblclick reaches it.
    {
      name: 'a tile that is picked', label: 'Refinery', pressed: 'false',
      run: (b) => { window.ran.push(b.getAttribute('aria-pressed')); b.setAttribute('aria-pressed', 'true'); },
      ran: ['false'], dblclicks: 1,
    },
    // A toggle (a panel's button): the second click would turn it back; it stays as the first left it.
    {
      name: 'a toggle', label: 'History', pressed: 'false',
      run: (b) => { window.ran.push(b.getAttribute('aria-pressed')); b.setAttribute('aria-pressed', b.getAttribute('aria-pressed') === 'true' ? 'false' : 'true'); },
      ran: ['false'], dblclicks: 1,
    },
    // The first click turns it into another control: "Weigh Again" puts the row back to weighing.
    {
      name: 'relabels itself', label: 'Weigh Again',
      run: (b) => { window.ran.push(b.textContent); b.textContent = b.textContent === 'Weigh Again' ? 'Lock Gross' : 'Weigh Again'; },
      ran: ['Weigh Again'], dblclicks: 0,
    },
  ];
  const seen = {};
  for (const c of cases) {
    await page.evaluate(({ label, title, pressed, run }) => {
      document.getElementById('gesture-own')?.remove();
      const b = Dravenley.el('button', { type: 'button', id: 'gesture-own', class: 'btn btn-secondary', title, 'aria-pressed': pressed }, label || null);
      if (!label) b.style.cssText = 'width: 40px; height: 40px';
      document.getElementById('fixture').prepend(b);
      window.ran = [];
      window.dblclicks = 0;
      b.addEventListener('click', () => (0, eval)(`(${run})`)(b));
      b.addEventListener('dblclick', () => { window.dblclicks += 1; });
    }, { label: c.label, title: c.title, pressed: c.pressed, run: String(c.run) });
    await page.dblclick('#gesture-own');
    await frame(page);
    seen[c.name] = await page.evaluate(() => ({ ran: window.ran, dblclicks: window.dblclicks }));
  }
  assert.deepEqual(seen, Object.fromEntries(cases.map((c) => [c.name, { ran: c.ran, dblclicks: c.dblclicks }])));
  // A click of a gesture of its own runs what the control reads now.
  await page.click('#gesture-own');
  assert.deepEqual(await page.evaluate(() => window.ran), ['Weigh Again', 'Lock Gross']);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the page is zoomed to 0.9 only on windows wider than 1024 pixels, and screen-sized areas fill it', async () => {
  for (const [width, zoom] of [[1024, 1], [1025, 0.9]]) {
    const { page } = await openFixture({ width, height: 700 });
    const seen = await page.evaluate(() => {
      const fill = document.getElementById('screen-fill').getBoundingClientRect();
      const trigger = document.querySelector('#five-wrap .select-trigger');
      const rect = pageRect(trigger);
      const raw = trigger.getBoundingClientRect();
      return {
        zoom: pageZoom(),
        fill: [Math.round(fill.width), Math.round(fill.height)],
        viewport: pageViewport().width * pageZoom(),
        rectScaled: Math.abs(rect.width * pageZoom() - raw.width) < 0.01,
      };
    });
    assert.deepEqual(seen, { zoom, fill: [width, 700], viewport: width, rectScaled: true }, `width ${width}`);
    // A dropdown opened under the zoom lands on its field, 4 pixels under it.
    await page.click('#five-wrap .select-trigger');
    const gap = await page.evaluate(() => {
      const list = document.querySelector('.select-dropdown.is-open').getBoundingClientRect();
      const field = document.querySelector('#five-wrap .select-trigger').getBoundingClientRect();
      return [Math.round(list.left - field.left), Math.round((list.top - field.bottom) / pageZoom())];
    });
    assert.deepEqual(gap, [0, 4], `width ${width}`);
    await page.close();
  }
});

// The root tokens and their dark values.
const TOKENS = {
  '--primary': ['#005cfd', '#3d7eff'], '--primary-dark': ['#004ad1', '#2f6ae6'],
  '--primary-pale': ['#eef2ff', 'rgba(99, 102, 241, 0.18)'], '--ink': ['#111827', '#e6eaef'],
  '--ink-soft': ['#475467', '#c3cbd6'], '--muted': ['#6b7280', '#aab4c2'], '--border': ['#e5e8ee', '#384655'],
  '--input-border': ['#d8dae1', '#3f4e5f'], '--tint': ['#f6f8fc', '#1c252e'], '--page': ['#f2f4f8', '#1f2833'],
  '--white': ['#ffffff', '#222b37'], '--danger': ['#c92a2a', '#f87171'],
  '--danger-bg': ['#fff5f5', 'rgba(239, 68, 68, 0.14)'], '--info': ['#1c4ed8', '#60a5fa'],
  '--info-bg': ['#eef4ff', 'rgba(59, 130, 246, 0.16)'],
};

// Colours the styles name outright, with their dark values; the other names only need one.
const DARK_NAMED = {
  '--tx-111827': '#d8dde3', '--tx-16a34a': '#71f4a1', '--tx-c2410c': '#fe9367',
  '--bg-fff7ea': 'rgba(223, 160, 58, 0.18)',
  // the lot canvas's
  '--text-strong': '#e6eaef', '--text-muted': '#aab4c2', '--border-card': '#384655',
  '--shadow-card': '0 1px 2px rgba(0, 0, 0, 0.3), 0 4px 14px rgba(0, 0, 0, 0.25)',
  '--bg-ffffff': '#222b37', '--bg-f5f6f9': '#1f2933', '--bd-cbd5e1': '#415163', '--bd-edeef2': '#384655',
  '--bd-fecaca': 'rgba(220, 59, 59, 0.42)',
};
// The icon tones, each through the text name of its light colour.
const TONES = ['4b57d1', '22b378', '1c5bd9', 'd97706', 'fd9134', '1597a3', '2a74db', '3d6388', '7c4ddb', '0e7490', '16a34a', 'c2410c'];
const SCREEN_TOKENS = ['primary', 'primary-dark', 'primary-pale', 'ink', 'ink-soft', 'muted', 'border', 'input', 'tint', 'page', 'danger', 'danger-bg'];

test('the dark theme switches every token, and every colour named by its light value', async () => {
  const { page } = await openFixture();
  const read = () => page.evaluate(({ names, extra, screenNames }) => {
    const style = getComputedStyle(document.documentElement);
    const screen = getComputedStyle(document.getElementById('fixture'));
    const used = new Set();
    const wrongFallbacks = [];
    const darkBlock = new Set();
    for (const sheet of document.styleSheets) {
      for (const rule of sheet.cssRules) {
        for (const m of rule.cssText.matchAll(/var\((--(tx|bd|bg)-([0-9a-f]{6}))(?:,\s*([^)]*))?\)/g)) {
          used.add(m[1]);
          if (m[4] !== `#${m[3]}`) wrongFallbacks.push(m[0]);
        }
        if (rule.selectorText === ':root[data-theme="dark"]') {
          for (const property of rule.style) if (/^--(tx|bd|bg)-/.test(property)) darkBlock.add(property);
        }
      }
    }
    const all = [...new Set([...used, ...darkBlock, ...extra])].sort();
    return {
      theme: document.documentElement.dataset.theme,
      scheme: style.colorScheme,
      tokens: Object.fromEntries(names.map((n) => [n, style.getPropertyValue(n).trim()])),
      // each screen token against the root token of the same meaning
      screen: screenNames.filter((n) => screen.getPropertyValue(`--cui-${n}`).trim() !==
        style.getPropertyValue(n === 'input' ? '--input-border' : `--${n}`).trim() || screen.getPropertyValue(`--cui-${n}`).trim() === ''),
      named: Object.fromEntries(all.map((n) => [n, style.getPropertyValue(n).trim()])),
      used: used.size,
      darkBlock: darkBlock.size,
      wrongFallbacks,
      page: getComputedStyle(document.body).backgroundColor,
    };
  }, { names: Object.keys(TOKENS), extra: [...Object.keys(DARK_NAMED), ...TONES.map((t) => `--tx-${t}`)], screenNames: SCREEN_TOKENS });
  const light = await read();
  assert.equal(light.theme, 'light');
  assert.deepEqual(light.tokens, Object.fromEntries(Object.entries(TOKENS).map(([n, [l]]) => [n, l])));
  assert.ok(light.used >= 10, 'the sheets name their other colours by their light value');
  assert.deepEqual(light.wrongFallbacks, [], 'every named colour falls back to its own light value');
  assert.deepEqual(light.screen, [], 'the screen tokens take the root tokens');
  for (const [name, value] of Object.entries(light.named)) {
    if (!name.startsWith('--text-') && !name.startsWith('--border-') && !name.startsWith('--shadow-')) {
      assert.equal(value, '', `${name} is undefined in light`);
    }
  }
  await page.evaluate(() => window.consoleTheme.toggle());
  const dark = await read();
  assert.equal(dark.theme, 'dark');
  assert.equal(dark.scheme, 'dark');
  assert.deepEqual(dark.tokens, Object.fromEntries(Object.entries(TOKENS).map(([n, [, d]]) => [n, d])));
  for (const [name, value] of Object.entries(dark.named)) assert.notEqual(value, '', `${name} has a dark value`);
  for (const [name, value] of Object.entries(DARK_NAMED)) assert.equal(dark.named[name], value, name);
  assert.ok(dark.darkBlock >= 97, `the dark block names every colour the sheets may use (${dark.darkBlock})`);
  assert.deepEqual(dark.screen, [], 'the screen tokens take the dark root tokens');
  assert.equal(dark.page, 'rgb(31, 40, 51)');
  assert.equal(await page.evaluate(() => localStorage.getItem('consoleTheme')), 'dark');
  await page.close();
});

test('the kit in both themes: a modal with a dropdown open and a message over it', async () => {
  for (const theme of ['light', 'dark']) {
    const { page, errors } = await openFixture({ theme });
    await page.evaluate(() => {
      showModal({
        title: 'Remove lot', message: 'The lot <b>L-2</b> leaves the wall.', buttons: ['cancel', 'ok'],
        inputs: [{ id: 'why', label: 'Reason', type: 'select', required: true, options: ['Wet', 'Mixed'] }, { id: 'who', label: 'Operator', placeholder: 'Name' }],
      });
    });
    await frame(page);
    await page.click('#commonModal .select-trigger');
    await page.screenshot({ path: join(out, `kit-modal-${theme}.png`), animations: 'disabled' });
    await page.keyboard.press('Escape');
    await page.evaluate(() => showToast('The scale is offline.\nTry again once it is back.', 'warning'));
    await page.screenshot({ path: join(out, `kit-notice-${theme}.png`), animations: 'disabled' });
    await page.click('#noticeOk');
    await page.evaluate(() => closeModal());
    await page.hover('#tip');
    await page.evaluate(() => openSlidePanel({ title: 'Bench scale', subtitle: 'Serial /dev/ttyS0', icon: 'scale', html: '<div class="sp-body"><div class="sp-fields sp-fields--two"><label>Name<input value="Bench"></label><div class="select-wrapper"><select aria-label="Kind"><option value="">Kind</option><option>Scale</option></select></div></div></div>' }));
    await frame(page);
    await page.screenshot({ path: join(out, `kit-panel-${theme}.png`), animations: 'disabled' });
    assert.deepEqual(errors, []);
    await page.close();
  }
});

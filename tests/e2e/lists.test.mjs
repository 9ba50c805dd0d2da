// The UI kit's list tables, row menus and record drawer on a fixture page of their own, in Chromium
// (fixture-page.mjs). The test plays the screen: it renders plain rows and buttons and shows or hides
// the list, view and form containers; the kit does the rest.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';
import { openFixture } from './fixture-page.mjs';
import { clickTimeOver, consoleAndBrowser, out } from './harness.mjs';

const started = consoleAndBrowser();

const frames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(r)))));

// Renders `rows` ([lot, weight, created, status]) into the lots table with their action buttons,
// and wires the screen's own open and close logic.
async function render(page, rows, actions = ['View', 'Edit', 'Remove'], { opens = true } = {}) {
  await page.evaluate(([list, buttons, withOpen]) => {
    const body = document.getElementById('lots');
    body.innerHTML = '';
    for (const [lot, weight, created, status] of list) {
      const row = document.createElement('tr');
      row.dataset.filterStatus = status;
      row.innerHTML = `<td>${withOpen ? `<a href="#" data-row-open>${lot}</a>` : lot}</td><td>${weight}</td><td>${created}</td><td>${status}</td>` +
        `<td>note ${lot}</td><td class="actions-cell">${buttons.map((b) => `<button type="button" class="btn">${b}</button>`).join('')}</td>`;
      body.appendChild(row);
    }
    const show = (which) => {
      for (const part of ['list', 'view', 'form']) document.getElementById(`lots-${part}-container`).hidden = part !== which;
    };
    window.__opened = [];
    body.onclick = (event) => {
      const open = event.target.closest('[data-row-open]');
      if (!open) return;
      event.preventDefault();
      window.__opened.push(open.textContent);
      show('view');
    };
    document.getElementById('btn-close-lot').onclick = () => show('list');
    document.getElementById('btn-cancel-lot').onclick = () => show('list');
    document.getElementById('view-print').onclick = () => window.__opened.push('print');
    window.__show = show;
  }, [rows, actions, opens]);
  await frames(page);
}

const column = (page, index) => page.evaluate((i) =>
  [...document.querySelectorAll('#lots tr')].filter((r) => !r.classList.contains('tc-page-off'))
    .map((r) => r.querySelector(`[data-tc-col="${i}"]`).textContent.trim()), index);

test('sorting a weight column goes ascending, descending, then back to the order first seen; empty keys last', async () => {
  const { page, errors } = await openFixture(started, 'lists');
  await render(page, [
    ['L-1', '1,200 kg', '5 Mar 2026', 'open'], ['L-2', '950 kg', '12 Jan 2026', 'closed'],
    ['L-3', '-', '2026-02-01', 'open'], ['L-4', '10.5 kg', '\u2014', 'open'],
  ]);
  const header = '#lots-table th[data-tc-col="1"]';
  const states = [];
  for (let i = 0; i < 3; i += 1) {
    // Each press a person's own: a second click within the double-click time leaves the sort as
    // the first one turned it.
    await clickTimeOver(page);
    await page.click(header);
    states.push([await column(page, 1), await page.getAttribute(header, 'aria-sort'),
      await page.evaluate((h) => document.querySelector(h).className, header)]);
  }
  assert.deepEqual(states, [
    [['10.5 kg', '950 kg', '1,200 kg', '-'], 'ascending', 'tc-sortable tc-sorted-asc'],
    [['1,200 kg', '950 kg', '10.5 kg', '-'], 'descending', 'tc-sortable tc-sorted-desc'],
    [['1,200 kg', '950 kg', '-', '10.5 kg'], 'none', 'tc-sortable'],
  ]);
  // Dates in their written forms compare as times; the dash sorts last.
  await page.click('#lots-table th[data-tc-col="2"]');
  assert.deepEqual(await column(page, 2), ['12 Jan 2026', '2026-02-01', '5 Mar 2026', '\u2014']);
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('dravenley.table-columns.v1')).lots.sort),
    { name: 'created', dir: 'asc' });
  // Header icons by label, none on the first column; the chooser sits in the last shown column.
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#lots-table thead th')].map((th) => {
    const icon = th.querySelector('.tc-icon');
    return [icon ? icon.className.replace('tc-icon ui-icon ui-icon--', '') : null, th.classList.contains('tc-host')];
  })), [[null, false], ['scale', false], ['calendar', false], ['check-circle', true], ['notes', false], [null, false]]);
  assert.deepEqual(errors, []);
  await page.close();
});

// Plays a screen that keeps its rows across a redraw: a row whose record is unchanged is kept as it
// is, a new or changed record gets a new row, and every row is then put in the screen's order.
async function redraw(page, rows) {
  await page.evaluate((list) => {
    const body = document.getElementById('lots');
    const kept = new Map([...body.rows].map((tr) => [tr.dataset.lot, tr]));
    const wanted = list.map(([lot, weight, status]) => {
      const drawn = `<td>${lot}</td><td>${weight}</td><td>1 Mar 2026</td><td>${status}</td><td>note ${lot}</td>`;
      const old = kept.get(lot);
      if (old && old.dataset.drawn === drawn) return old;
      const row = document.createElement('tr');
      row.dataset.lot = lot;
      row.dataset.drawn = drawn;
      row.innerHTML = drawn;
      return row;
    });
    for (const tr of [...body.rows]) if (!wanted.includes(tr)) tr.remove();
    wanted.forEach((tr, i) => {
      if (body.rows[i] !== tr) body.insertBefore(tr, body.rows[i] || null);
    });
  }, rows);
  await frames(page);
}

test('a list keeps the order its screen draws: new and redrawn rows stand where the screen put them, sorted or not', async () => {
  const { page, errors } = await openFixture(started, 'lists');
  const lots = () => page.evaluate(() => [...document.querySelectorAll('#lots tr')].map((r) => r.dataset.lot));
  const weightHeader = '#lots-table th[data-tc-col="1"]';
  const sortBy = async (clicks) => {
    for (let i = 0; i < clicks; i += 1) {
      await clickTimeOver(page);
      await page.click(weightHeader);
    }
  };
  const start = [['L-2', '20 kg', 'open'], ['L-1', '10 kg', 'open']];
  const cases = [
    // before the redraw: header clicks (3 = ascending, descending, back to none); the screen's new
    // rows (newest first, L-1 changed in place); the order shown; the order after one more click cycle
    { name: 'never sorted', clicks: 0, wanted: ['L-3', 'L-2', 'L-1'], after: null },
    { name: 'sort cycled back to none', clicks: 3, wanted: ['L-3', 'L-2', 'L-1'], after: null },
    { name: 'sorted ascending', clicks: 1, wanted: ['L-3', 'L-1', 'L-2'], after: ['L-3', 'L-2', 'L-1'] },
  ];
  const seen = {};
  for (const c of cases) {
    await page.evaluate(() => localStorage.removeItem('dravenley.table-columns.v1'));
    await page.evaluate(() => { document.getElementById('lots').innerHTML = ''; });
    await redraw(page, start);
    await sortBy(c.clicks);
    await redraw(page, [['L-3', '5 kg', 'open'], ['L-2', '20 kg', 'open'], ['L-1', '10 kg', 'closed']]);
    seen[c.name] = { shown: await lots(), after: null };
    if (c.after) {
      await sortBy(2);
      seen[c.name].after = await lots();
    }
  }
  assert.deepEqual(seen, Object.fromEntries(cases.map((c) => [c.name, { shown: c.wanted, after: c.after }])));

  // Past one page: the newest row the screen puts first is on the first page.
  await page.evaluate(() => localStorage.removeItem('dravenley.table-columns.v1'));
  const many = Array.from({ length: 51 }, (_, i) => [`L-${100 - i}`, `${i} kg`, 'open']);
  await redraw(page, many.slice(1));
  await sortBy(3);
  await redraw(page, many);
  assert.deepEqual(await page.evaluate(() => {
    const shown = [...document.querySelectorAll('#lots tr')].filter((r) => !r.classList.contains('tc-page-off'));
    return [shown.length, shown[0].dataset.lot, document.querySelector('.tc-range').textContent];
  }), [50, 'L-100', '1-50']);
  assert.deepEqual(errors, []);
  await page.close();
});

test('sort keys: a number with its unit or currency apart; a code whose letters touch its digits is text; a minus sign after a letter is a code\'s hyphen', async () => {
  const { page, errors } = await openFixture(started, 'lists');
  // A number keeps its text and the words before and after it (blanks and points dropped).
  const num = (value, before = '', after = '') => ({ kind: 'number', value, before, after });
  const text = { kind: 'text' };
  const keys = [
    ['L-3000', text],
    ['AB-12', text],
    ['\u00c4-5', text],
    ['-5 kg', num(-5, '', 'kg')],
    ['Rs -500', num(-500, 'Rs')],
    ['$-5', num(-5, '$')],
    ['(-12.5', num(-12.5, '(')],
    ['1,200 kg', num(1200, '', 'kg')],
    ['950 kg', num(950, '', 'kg')],
    ['Lot 7', num(7, 'Lot')],
    ['-', { kind: 'empty' }],
    ['\u2014', { kind: 'empty' }],
    // Plates, lot codes and ids: letters touching the digits (or a hyphen or a slash between them).
    ['TN43578', text],
    ['KA01AB2310', text],
    ['L3000', text],
    ['L/3000', text],
    ['LOT-2026-0007', text],
    ['R12', text],
    ['12AB', text],
    ['12kg', text],
    ['US$5', text],
    ['COM3', text],
    ['1.2.0', text],
    // Amounts with their currency apart, or a sign before them.
    ['\u20b9 950', num(950, '\u20b9')],
    ['\u20b91,200.50', num(1200.5, '\u20b9')],
    ['Rs. 12', num(12, 'Rs')],
    ['Rs.12', num(12, 'Rs')],
    ['INR 950', num(950, 'INR')],
    ['12%', num(12, '', '%')],
    ['3.5', num(3.5)],
    // Times of day on either clock, as seconds since midnight: "12:55 PM" comes before "01:05 PM".
    ['12:55 PM', num(12 * 3600 + 55 * 60)],
    ['01:05 PM', num(13 * 3600 + 5 * 60)],
    ['12:05:09 AM', num(5 * 60 + 9)],
    ['11:59:59\u202fp.m.', num(86399)],
    ['13:05', num(13 * 3600 + 5 * 60)],
    ['13:05 PM', text],
    ['24:00', text],
  ];
  const read = await page.evaluate((list) => list.map((words) => {
    const cell = document.createElement('td');
    cell.textContent = words;
    return window.Dravenley.tableColumns.sortKey(cell);
  }), keys.map(([words]) => words));
  // A text key's value is its text; a number's text is the key's text, blanks collapsed.
  const want = (words, key) => (key.kind === 'text' ? { kind: 'text', value: words }
    : key.kind === 'number' ? { ...key, text: words.replace(/\s+/g, ' ') } : key);
  assert.deepEqual(Object.fromEntries(keys.map(([words], i) => [words, read[i]])),
    Object.fromEntries(keys.map(([words, key]) => [words, want(words, key)])));

  // Sorted as a person reads them, both ways, the empty ones last: codes in text order with their
  // digit runs by value, amounts of one currency or unit by value.
  const columns = [
    ['plates', ['TN43578', 'KA01AB2310', 'L3000', 'L-3000', 'KA01AB999', 'MH12C7', '-'],
      ['KA01AB999', 'KA01AB2310', 'L-3000', 'L3000', 'MH12C7', 'TN43578', '-']],
    ['codes with a hyphen', ['L-3000', 'L-1000', 'L-900', 'L-2000'], ['L-900', 'L-1000', 'L-2000', 'L-3000']],
    ['lot codes', ['LOT-2026-0010', 'LOT-2026-0009', 'L-900', 'LOT-2025-0100', 'R12', 'R3'],
      ['L-900', 'LOT-2025-0100', 'LOT-2026-0009', 'LOT-2026-0010', 'R3', 'R12']],
    ['weights', ['1,200 kg', '950 kg', '-', '18,000.5 kg', '10.25 kg'], ['10.25 kg', '950 kg', '1,200 kg', '18,000.5 kg', '-']],
    ['rupees', ['\u20b9 1,200', '\u20b9 950', '\u20b9 12.5', '-', '\u20b9 -40'], ['\u20b9 -40', '\u20b9 12.5', '\u20b9 950', '\u20b9 1,200', '-']],
    ['rupees written Rs.', ['Rs. 12', 'Rs. 1,200', 'Rs 950', 'Rs.3'], ['Rs.3', 'Rs. 12', 'Rs 950', 'Rs. 1,200']],
  ];
  const codes = () => page.evaluate(() => [...document.querySelectorAll('#lots [data-row-open]')].map((a) => a.textContent));
  for (const [what, values, ascending] of columns) {
    await render(page, values.map((v, i) => [v, `${i} kg`, '1 Mar 2026', 'open']));
    await clickTimeOver(page);
    await page.click('#lots-table th[data-tc-col="0"]');
    assert.deepEqual(await codes(), ascending, `${what} ascending`);
    await clickTimeOver(page);
    await page.click('#lots-table th[data-tc-col="0"]');
    const empty = ascending.filter((v) => v === '-');
    assert.deepEqual(await codes(), [...ascending.filter((v) => v !== '-').reverse(), ...empty], `${what} descending`);
    await clickTimeOver(page);
    await page.click('#lots-table th[data-tc-col="0"]');
    assert.deepEqual(await codes(), values, `${what} in its own order`);
  }
  assert.deepEqual(errors, []);
  await page.close();
});

test('the whole resize grip takes the press: on the column line and just right of it, it resizes and sorts nothing', async () => {
  const { page, errors } = await openFixture(started, 'lists');
  await render(page, [['L-1', '1,200 kg', '5 Mar 2026', 'open'], ['L-2', '950 kg', '12 Jan 2026', 'closed']]);
  // The grip of the first column stands across the line between it and the second column.
  const grip = await page.evaluate(() => {
    const box = document.querySelector('#lots-table th[data-tc-col="0"] .tc-resizer').getBoundingClientRect();
    const line = document.querySelector('#lots-table th[data-tc-col="1"]').getBoundingClientRect().left;
    return { left: box.left, right: box.right, y: box.top + box.height / 2, line };
  });
  assert.ok(grip.left < grip.line && grip.right > grip.line, `the grip spans the line (${JSON.stringify(grip)})`);
  const found = await page.evaluate((g) => [g.left + 1, g.line, g.right - 1].map((x) => {
    const hit = document.elementFromPoint(x, g.y);
    return hit && hit.classList.contains('tc-resizer') && hit.closest('th').dataset.tcCol;
  }), grip);
  assert.deepEqual(found, ['0', '0', '0']);
  // A drag from the grip's right half widens the first column and leaves the sort alone.
  const before = await page.evaluate(() => document.querySelector('#lots-table th[data-tc-col="0"]').getBoundingClientRect().width);
  await page.mouse.move(grip.right - 1, grip.y);
  await page.mouse.down();
  await page.mouse.move(grip.right + 60, grip.y, { steps: 4 });
  await page.mouse.up();
  await frames(page);
  const after = await page.evaluate(() => document.querySelector('#lots-table th[data-tc-col="0"]').getBoundingClientRect().width);
  assert.ok(after > before + 30, `the first column widened (${before} -> ${after})`);
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#lots-table th.tc-sortable')]
    .filter((th) => th.getAttribute('aria-sort') !== 'none').map((th) => th.textContent)), []);
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('dravenley.table-columns.v1') || '{}').lots || {});
  assert.ok(stored.shares && !stored.sort, `widths saved, no sort (${JSON.stringify(stored)})`);
  // Once the widths are set the header cells cut their text, and every grip between two shown
  // columns still stands whole across its line.
  const grips = await page.evaluate(() => [...document.querySelectorAll('#lots-table th .tc-resizer')]
    .filter((grip) => {
      const next = grip.closest('th').nextElementSibling;
      return grip.getClientRects().length > 0 && !!next && next.getClientRects().length > 0;
    }).map((grip) => {
      const box = grip.getBoundingClientRect();
      const y = box.top + box.height / 2;
      const cell = grip.closest('th');
      return [cell.dataset.tcCol, getComputedStyle(cell).textOverflow, ...[box.left + 1, (box.left + box.right) / 2, box.right - 1]
        .map((x) => document.elementFromPoint(x, y) === grip)];
    }));
  assert.deepEqual(grips, grips.map(([col]) => [col, 'ellipsis', true, true, true]));
  assert.equal(grips.length, 3);
  assert.deepEqual(errors, []);
  await page.close();
});

// The lines between the shown columns of the lots table (each header cell's right edge) and the
// middle of the first column's grip, in window coordinates.
const lines = (page) => page.evaluate(() => {
  const cells = [...document.querySelectorAll('#lots-table thead th')].filter((th) => th.getClientRects().length);
  const grip = cells[0].querySelector('.tc-resizer').getBoundingClientRect();
  return { lines: cells.map((th) => th.getBoundingClientRect().right), widths: cells.map((th) => th.getBoundingClientRect().width),
    grip: { x: (grip.left + grip.right) / 2, y: grip.top + grip.height / 2 }, box: document.querySelector('#lots-table').getBoundingClientRect().width,
    zoom: window.Dravenley.pageZoom() };
});

test('a dragged column follows the pointer to the pixel at zoom 1 and 0.9, with no jump at the first move', async () => {
  // 1,024 pixels wide the page is not zoomed; wider it is shown at 0.9.
  for (const width of [1024, 1400]) {
    const { page, errors } = await openFixture(started, 'lists', { width });
    await render(page, [['L-1', '1,200 kg', '5 Mar 2026', 'open'], ['L-2', '950 kg', '12 Jan 2026', 'closed']]);
    const start = await lines(page);
    assert.equal(start.zoom, width > 1024 ? 0.9 : 1);
    const { x, y } = start.grip;
    const moved = async (dx) => {
      await page.mouse.move(x + dx, y);
      await frames(page);
      return lines(page);
    };
    await page.mouse.move(x, y);
    await page.mouse.down();
    // One pixel: the dragged line goes one pixel, every other line stays within a pixel.
    const one = await moved(1);
    assert.deepEqual(await page.evaluate(() => [document.body.classList.contains('tc-resizing'),
      document.querySelector('#lots-table th[data-tc-col="0"] .tc-resizer').classList.contains('tc-resizer--active')]), [true, true]);
    const near = (a, b, within) => Math.abs(a - b) <= within;
    assert.ok(near(one.lines[0] - start.lines[0], 1, 0.3), `${width}: the first line moved ${one.lines[0] - start.lines[0]}`);
    assert.ok(one.lines.slice(1).every((line, i) => near(line, start.lines[i + 1], 1)),
      `${width}: no other line jumps (${start.lines.slice(1)} -> ${one.lines.slice(1)})`);
    // 150 pixels: the column is its start width plus the travel, its line and grip under the pointer.
    const far = await moved(150);
    assert.ok(near(far.widths[0], start.widths[0] + 150, 0.3), `${width}: ${start.widths[0]} + 150 -> ${far.widths[0]}`);
    assert.ok(near(far.grip.x, x + 150, 0.3), `${width}: the grip at ${far.grip.x}, the pointer at ${x + 150}`);
    assert.ok(near(far.box, start.box, 0.3), `${width}: the table keeps its box`);
    await page.screenshot({ path: join(out, `lists-drag-${width}.png`), animations: 'disabled' });
    // Back past the start: never under 100 pixels of the page.
    const narrow = await moved(-start.widths[0]);
    assert.ok(near(narrow.widths[0], 100 * start.zoom, 0.3), `${width}: the least width (${narrow.widths[0]})`);
    // Far to the right: every other column keeps 100 pixels, the dragged one still follows until then.
    const room = start.box - 100 * start.zoom * (start.widths.length - 1);
    const wide = await moved(room - start.widths[0] - 20);
    assert.ok(near(wide.widths[0], room - 20, 0.3), `${width}: ${wide.widths[0]} against ${room - 20}`);
    assert.ok(wide.widths.slice(1).every((w) => w >= 100 * start.zoom - 0.3), `${width}: the others at least 100 (${wide.widths})`);
    // Past the room: the column still grows by the travel, every other column stays at 100 pixels,
    // and the table grows past its box, which scrolls sideways.
    const widest = await moved(start.box);
    assert.ok(near(widest.widths[0], start.widths[0] + start.box, 0.3), `${width}: ${widest.widths[0]} against ${start.widths[0] + start.box}`);
    assert.ok(widest.widths.slice(1).every((w) => near(w, 100 * start.zoom, 0.3)), `${width}: the others at 100 (${widest.widths})`);
    assert.ok(await page.evaluate(() => {
      const box = document.querySelector('#lots-table').parentElement;
      return box.scrollWidth > box.clientWidth;
    }), `${width}: the box scrolls sideways`);
    await page.mouse.move(x + 150, y);
    await frames(page);
    await page.mouse.up();
    await frames(page);
    const dropped = await lines(page);
    assert.ok(near(dropped.widths[0], start.widths[0] + 150, 0.3), `${width}: kept on release (${dropped.widths[0]})`);
    // Stored as fractions of the table's box, one per shown column, adding up to the whole; a page
    // opened with them lays the columns out as they were left.
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('dravenley.table-columns.v1')).lots);
    assert.deepEqual(Object.keys(stored.shares), ['lot', 'net-weight', 'created', 'status']);
    assert.ok(near(Object.values(stored.shares).reduce((a, b) => a + b, 0), 1, 1e-9), JSON.stringify(stored.shares));
    assert.ok(near(stored.shares.lot * start.box, start.widths[0] + 150, 0.3), JSON.stringify(stored.shares));
    const again = await openFixture(started, 'lists', { width, store: { lots: stored } });
    await render(again.page, [['L-1', '1,200 kg', '5 Mar 2026', 'open'], ['L-2', '950 kg', '12 Jan 2026', 'closed']]);
    const restored = await lines(again.page);
    assert.ok(restored.widths.every((w, i) => near(w, dropped.widths[i], 0.3)), `${width}: restored ${restored.widths} as ${dropped.widths}`);
    // A double-click on a grip drops the widths: the columns are as they first were.
    await again.page.mouse.dblclick(restored.grip.x, restored.grip.y);
    await frames(again.page);
    assert.equal(await again.page.evaluate(() => JSON.parse(localStorage.getItem('dravenley.table-columns.v1')).lots.shares), undefined);
    const reset = await lines(again.page);
    assert.ok(reset.widths.every((w, i) => near(w, start.widths[i], 0.5)), `${width}: reset ${reset.widths} as ${start.widths}`);
    assert.equal(await page.evaluate(() => document.body.classList.contains('tc-resizing')), false);
    assert.deepEqual([errors, again.errors], [[], []]);
    await again.page.close();
    await page.close();
  }
});

test('a drag let go before the frame of its last move is laid out and saved as it was let go', async () => {
  const { page, errors } = await openFixture(started, 'lists', { width: 1024 });
  await render(page, [['L-1', '1,200 kg', '5 Mar 2026', 'open'], ['L-2', '950 kg', '12 Jan 2026', 'closed']]);
  const start = await lines(page);
  const { x, y } = start.grip;
  // The page's frames are held back while the pointer moves and is let go, and run after.
  await page.evaluate(() => {
    window.e2eFrames = [];
    window.e2eFrame = [window.requestAnimationFrame, window.cancelAnimationFrame];
    window.requestAnimationFrame = (run) => window.e2eFrames.push(run);
    window.cancelAnimationFrame = (id) => { window.e2eFrames[id - 1] = null; };
  });
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + 150, y);
  await page.mouse.up();
  await page.evaluate(() => {
    [window.requestAnimationFrame, window.cancelAnimationFrame] = window.e2eFrame;
    window.e2eFrames.forEach((run) => run && window.requestAnimationFrame(run));
  });
  await frames(page);
  const after = await lines(page);
  const shares = await page.evaluate(() => (JSON.parse(localStorage.getItem('dravenley.table-columns.v1') || '{}').lots || {}).shares || null);
  assert.ok(Math.abs(after.widths[0] - start.widths[0] - 150) <= 0.3, `${start.widths[0]} + 150 -> ${after.widths[0]}`);
  assert.ok(shares && Object.keys(shares).length === start.widths.length, JSON.stringify(shares));
  assert.deepEqual(errors, []);
  await page.close();
});

test('a stored page size of 30 reads as 50: 51 rows show "51-51" on the second page and "Total Count: 51"', async () => {
  const { page } = await openFixture(started, 'lists', { store: { lots: { pageSize: 30 } } });
  const rows = Array.from({ length: 51 }, (_, i) => [`L-${i + 1}`, `${i + 1} kg`, '1 Mar 2026', i === 50 ? 'closed' : 'open']);
  await render(page, rows);
  const pager = () => page.evaluate(() => ({
    size: document.querySelector('.tc-page-size').value,
    // The kit's dropdown over the size shows it too, though it was set in code.
    label: document.querySelector('.tc-pager .select-label').textContent,
    total: document.querySelector('.tc-total').textContent,
    range: document.querySelector('.tc-range').textContent,
    shown: [...document.querySelectorAll('#lots tr')].filter((r) => !r.classList.contains('tc-page-off') && !r.classList.contains('list-filter-off')).length,
    disabled: ['first', 'prev', 'next', 'last'].map((b) => document.querySelector(`.tc-${b}`).disabled),
    hidden: document.querySelector('.tc-pager').hidden,
  }));
  assert.deepEqual(await pager(), { size: '50', label: '50', total: 'Total Count: 51', range: '1-50', shown: 50, disabled: [true, true, false, false], hidden: false });
  await page.click('.tc-next');
  assert.deepEqual(await pager(), { size: '50', label: '50', total: 'Total Count: 51', range: '51-51', shown: 1, disabled: [false, false, true, true], hidden: false });
  await page.screenshot({ path: join(out, 'lists-pager.png'), animations: 'disabled' });
  // Choosing a size saves it and goes back to the first page.
  await page.evaluate(() => {
    const select = document.querySelector('.tc-page-size');
    select.value = '25';
    select.dispatchEvent(new Event('change', { bubbles: true }));
  });
  await frames(page);
  assert.deepEqual([(await pager()).range, (await pager()).label], ['1-25', '25']);
  assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('dravenley.table-columns.v1')).lots.pageSize), 25);
  // Filtering every row away keeps the pager with the range 0; an empty body hides it.
  await page.evaluate(() => {
    document.querySelectorAll('#lots tr').forEach((r) => r.classList.add('list-filter-off'));
  });
  await frames(page);
  assert.deepEqual(await page.evaluate(() => [document.querySelector('.tc-range').textContent, document.querySelector('.tc-total').textContent,
    document.querySelector('.tc-pager').hidden]), ['0', 'Total Count: 0', false]);
  // A row hidden by its own `hidden` (a row with no classes) leaves the count as well.
  await render(page, rows.slice(0, 3));
  await page.evaluate(() => document.querySelector('#lots tr').removeAttribute('class'));
  await page.waitForFunction(() => document.querySelector('.tc-total').textContent === 'Total Count: 3');
  await frames(page);
  await page.evaluate(() => { document.querySelector('#lots tr').hidden = true; });
  await page.waitForFunction(() => document.querySelector('.tc-total').textContent === 'Total Count: 2');
  await render(page, []);
  assert.deepEqual(await page.evaluate(() => [document.querySelector('#lots-list-container .tc-pager').hidden,
    document.querySelector('#lots-table').parentElement.classList.contains('tc-has-pager')]), [true, false]);
  assert.equal(await page.evaluate(() => document.querySelector('#empty-table').classList.contains('tc-table')), true);
  await page.close();
});

test('which tables are lists, and columns: a hidden-by-default column, a saved choice, a column added later', async () => {
  const { page } = await openFixture(started, 'lists', { store: { lots: { known: ['lot', 'net-weight', 'created', 'notes'], visible: ['lot', 'notes'] } } });
  await render(page, [['L-1', '1 kg', '1 Mar 2026', 'open']]);
  const tables = await page.evaluate(() => ['three', 'three-on'].map((id) => document.getElementById(id).classList.contains('tc-table')));
  assert.deepEqual(tables, [false, true]);
  const visible = () => page.evaluate(() => [...document.querySelectorAll('#lots-table thead th')]
    .filter((th) => getComputedStyle(th).display !== 'none').map((th) => th.textContent.trim()));
  // Saved: only Lot and Notes of the known columns; Status came later and takes its default (shown).
  assert.deepEqual(await visible(), ['Lot', 'Status', 'Notes']);
  assert.equal(await page.getAttribute('.tc-toggle', 'title'), 'Choose columns (2 hidden)');
  await page.click('.tc-toggle');
  await page.waitForSelector('#slidePanel.is-open');
  const chooser = await page.evaluate(() => [...document.querySelectorAll('.tc-chooser-item')].map((item) =>
    [item.querySelector('span').textContent, item.querySelector('input').checked, item.querySelector('input').disabled, !!item.querySelector('.tc-locked')]));
  assert.deepEqual(chooser, [
    ['Lot', true, true, true], ['Net weight', false, false, false], ['Created', false, false, false],
    ['Status', true, false, false], ['Notes', true, false, false],
  ]);
  await page.fill('.tc-chooser-search', 'zzz');
  assert.equal(await page.evaluate(() => document.querySelector('.tc-chooser-empty').hidden), false);
  await page.fill('.tc-chooser-search', '');
  await page.click('.tc-chooser-item:nth-child(2) input');
  await frames(page);
  assert.deepEqual(await visible(), ['Lot', 'Net weight', 'Status', 'Notes']);
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('dravenley.table-columns.v1')).lots),
    { known: ['lot', 'net-weight', 'created', 'status', 'notes'], visible: ['lot', 'net-weight', 'status', 'notes'] });
  await page.click('.tc-reset');
  await frames(page);
  assert.deepEqual(await visible(), ['Lot', 'Net weight', 'Created', 'Status']);
  assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('dravenley.table-columns.v1')).lots), undefined);
  // A column whose header holds no words (a column of tick boxes) is always shown; the chooser
  // names it "Selection" and does not let it be unticked.
  await page.evaluate(() => document.getElementById('screen').insertAdjacentHTML('beforeend', '<div class="table-card">' +
    '<table class="data-table" id="blank" data-columns-key="blank"><thead><tr><th>Lot</th><th> </th><th>Weight</th><th>Status</th></tr></thead>' +
    '<tbody><tr><td>L-1</td><td><input type="checkbox" aria-label="Pick"></td><td>1 kg</td><td>open</td></tr></tbody></table></div>'));
  await page.waitForSelector('#blank .tc-toggle', { state: 'attached' });
  await page.evaluate(() => document.querySelector('#blank .tc-toggle').click());
  await page.waitForFunction(() => document.querySelector('.tc-chooser-item span')?.textContent === 'Lot' &&
    document.querySelectorAll('.tc-chooser-item').length === 4);
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.tc-chooser-item')].map((item) =>
    [item.querySelector('span').textContent, item.querySelector('input').checked, item.querySelector('input').disabled, !!item.querySelector('.tc-locked')])), [
    ['Lot', true, true, true], ['Selection', true, true, true], ['Weight', true, false, false], ['Status', true, false, false],
  ]);
  await page.close();
});

test('row menus: danger items last behind a divider; a lone "Remove" is red with no divider; View Details opens the record', async () => {
  const { page } = await openFixture(started, 'lists');
  await render(page, [['L-1', '1 kg', '1 Mar 2026', 'open']], ['Remove', 'Print slip', 'Edit', 'Void']);
  const menu = () => page.evaluate(() => [...document.querySelector('#lots .ra-menu').children].map((n) =>
    n.classList.contains('ra-divider') ? '---' : `${n.textContent.trim()}${n.classList.contains('ra-item--danger') ? ' (danger)' : ''} ${/ui-icon--([\w-]+)/.exec(n.querySelector('.ra-item-icon').className)[1]}`));
  assert.deepEqual(await menu(), ['View Details eye', 'Print slip print', 'Edit pen', '---', 'Remove (danger) trash', 'Void (danger) x-circle']);
  assert.deepEqual(await page.evaluate(() => [
    document.querySelector('#lots td.actions-cell').classList.contains('ra-cell'),
    document.querySelector('#lots-table th.actions-header').classList.contains('ra-head'),
    document.querySelector('#lots tr td:first-child > .ra') !== null,
  ]), [true, true, true]);
  await page.click('#lots .ra-trigger');
  assert.deepEqual(await page.evaluate(() => [document.querySelector('#lots .ra-menu').classList.contains('ra-menu--open'),
    document.activeElement.textContent.trim()]), [true, 'View Details']);
  await page.screenshot({ path: join(out, 'lists-row-menu.png'), animations: 'disabled' });
  await page.keyboard.press('ArrowUp');
  assert.equal(await page.evaluate(() => document.activeElement.textContent.trim()), 'Void');
  await page.keyboard.press('Escape');
  assert.deepEqual(await page.evaluate(() => [document.querySelector('.ra-menu--open'), document.activeElement.className]), [null, 'ra-trigger']);

  // The screen draws its rows again by itself (a sync) while the menu is open: the menu stays open
  // until the person closes it, then the rows are drawn and the focus is back on the same row's menu.
  const redraw = (list) => page.evaluate((rows) => {
    const body = document.getElementById('lots');
    window.Dravenley.redrawList(body, () => {
      body.innerHTML = rows.map(([lot, weight]) => `<tr data-row-key="${lot}"><td><a href="#" data-row-open>${lot}</a></td>` +
        `<td>${weight}</td><td>1 Mar 2026</td><td>open</td><td>note</td><td class="actions-cell"><button type="button">Print slip</button></td></tr>`).join('');
    });
  }, list);
  const drawn = () => page.evaluate(() => ({
    open: document.querySelector('.ra-menu--open') !== null,
    held: document.getElementById('lots').hasAttribute('data-redraw-held'),
    weights: [...document.querySelectorAll('#lots tr')].map((tr) => tr.cells[1].textContent),
    focus: document.activeElement.closest('tr')?.dataset.rowKey,
    focusIsMenu: document.activeElement.matches('.ra-trigger, .ra-item'),
  }));
  await redraw([['L-1', '1 kg']]);
  await page.click('#lots .ra-trigger');
  await redraw([['L-0', '7 kg'], ['L-1', '5 kg']]);
  assert.deepEqual(await drawn(), { open: true, held: true, weights: ['1 kg'], focus: 'L-1', focusIsMenu: true });
  await page.keyboard.press('Escape');
  // The rows held back are drawn once the menu has closed: the list says so when it lets them go.
  await page.waitForFunction(() => !document.getElementById('lots').hasAttribute('data-redraw-held'));
  assert.deepEqual(await drawn(), { open: false, held: false, weights: ['7 kg', '5 kg'], focus: 'L-1', focusIsMenu: true });
  assert.equal(await page.evaluate(() => document.activeElement.className), 'ra-trigger');
  // Between a press and its click the control pressed stays: the click opens L-1's record.
  const link = await page.$('#lots tr[data-row-key="L-1"] a[data-row-open]');
  const box = await link.boundingBox();
  await page.mouse.move(box.x + 4, box.y + box.height / 2);
  await page.mouse.down();
  await redraw([['L-1', '6 kg']]);
  await page.mouse.up();
  await page.waitForFunction(() => !document.getElementById('lots').hasAttribute('data-redraw-held'));
  assert.deepEqual([await page.evaluate(() => window.__opened), (await drawn()).weights], [['L-1'], ['6 kg']]);
  await page.evaluate(() => window.__show('list'));

  // Without a control that opens the record, a lone "Remove" is the whole menu.
  await render(page, [['L-2', '1 kg', '1 Mar 2026', 'open']], ['Remove'], { opens: false });
  assert.deepEqual(await menu(), ['Remove (danger) trash']);
  await render(page, [['L-2', '1 kg', '1 Mar 2026', 'open']], ['Remove']);
  assert.deepEqual(await menu(), ['View Details eye', '---', 'Remove (danger) trash']);
  // A click on the row opens the record through its [data-row-open] control.
  await page.click('#lots tr td:nth-child(3)');
  assert.deepEqual(await page.evaluate(() => window.__opened), ['L-2']);
  await page.close();
});

// Every kind of control the screens fold into a row menu as a danger item: the outlined danger
// button (Hardware's and the profiles' Remove, the refinery's Discard), a button that is danger by
// its word, a link, a record row's Delete, a bare danger button in a menu built by hand (Settings'
// cameras), and the danger action a view's header moves into the drawer's menu.
const DANGER_ITEMS = [
  ['a danger button', '<button type="button" class="btn btn-danger">Remove</button>'],
  ['a secondary button named Delete', '<button type="button" class="btn btn-secondary">Delete</button>'],
  ['a plain dark button named Void', '<button type="button" class="btn btn-ghost-dark">Void</button>'],
  ['a button named Cancel', '<button type="button" class="btn">Cancel order</button>'],
  ['a link dressed as a button', '<a href="#" class="btn btn-secondary">Revoke access</a>'],
  ['a plain link', '<a href="#">Reject</a>'],
];
const DANGER = { light: ['rgb(201, 42, 42)', 'rgb(255, 245, 245)'], dark: ['rgb(248, 113, 113)', 'rgba(239, 68, 68, 0.14)'] };

test('every danger item of a row menu reads red, its label and its icon, with a pale red focus, in both themes', async () => {
  for (const theme of ['light', 'dark']) {
    const { page, errors } = await openFixture(started, 'lists', { theme });
    await page.evaluate((items) => {
      const body = document.getElementById('lots');
      body.innerHTML = items.map(([, control], i) => `<tr data-case="${i}"><td>L-${i}</td><td>1 kg</td><td>1 Mar 2026</td><td>open</td>` +
        `<td>note</td><td class="actions-cell"><button type="button" class="btn btn-secondary">Edit</button>${control}</td></tr>`).join('') +
        // A record row: its menu offers Delete because the record's view has it.
        '<tr data-row-delete="true"><td>L-9</td><td>1 kg</td><td>1 Mar 2026</td><td>open</td><td>note</td></tr>';
      const row = document.createElement('div');
      row.className = 'bench-row';
      document.getElementById('lots-list-container').appendChild(row);
      const remove = document.createElement('button');
      remove.className = 'btn-danger';
      remove.textContent = 'Remove Camera';
      row.appendChild(window.rowActionsMenu(row, [remove]));
    }, DANGER_ITEMS);
    await frames(page);
    // The drawer's menu over a record's view.
    await page.evaluate(() => {
      document.getElementById('lots-list-container').hidden = true;
      document.getElementById('lots-view-container').hidden = false;
    });
    await page.waitForSelector('#lots-view-container.rd-drawer');
    const looks = await page.evaluate(() => {
      const look = (item) => [item.textContent.trim(), item.classList.contains('ra-item--danger'), getComputedStyle(item).color,
        getComputedStyle(item.querySelector('.ra-item-icon')).color];
      const menus = [...document.querySelectorAll('#lots tr[data-case] .ra-menu'), document.querySelector('#lots tr[data-row-delete] .ra-menu'),
        document.querySelector('.bench-row .ra-menu'),
        document.querySelector('#lots-view-container .rd-menu')];
      return menus.map((menu) => [...menu.querySelectorAll('.ra-item')].map(look));
    });
    const [red, ink] = [DANGER[theme][0], await page.evaluate(() => getComputedStyle(document.getElementById('lot-title')).color)];
    const labels = [...DANGER_ITEMS.map(([, control]) => /<(?:a|button)[^>]*>([^<]+)</.exec(control)[1]), 'Delete', 'Remove Camera', 'Delete'];
    assert.deepEqual(looks.map((items) => items.filter(([, danger]) => danger)), labels.map((label) => [[label, true, red, red]]),
      `${theme}: every danger item's label and icon are red`);
    // The safe items beside them keep the ink.
    for (const items of looks.slice(0, DANGER_ITEMS.length)) assert.deepEqual(items[0].slice(0, 3), ['Edit', false, ink]);

    // A danger item with the focus (the keyboard's way through the menu) takes the pale red.
    await page.evaluate(() => {
      document.getElementById('lots-view-container').hidden = true;
      document.getElementById('lots-list-container').hidden = false;
    });
    await page.waitForSelector('#lots-view-container:not(.rd-drawer)', { state: 'attached' });
    await page.click('#lots tr[data-case="0"] .ra-trigger');
    await page.keyboard.press('ArrowUp');
    assert.deepEqual(await page.evaluate(() => [document.activeElement.textContent.trim(), getComputedStyle(document.activeElement).backgroundColor,
      getComputedStyle(document.activeElement).color]), ['Remove', DANGER[theme][1], red]);
    await page.screenshot({ path: join(out, `lists-danger-item-${theme}.png`), animations: 'disabled' });
    // A safe item under the pointer takes the tint, whatever control it was built from.
    await page.hover('.ra-menu--open .ra-item:text-is("Edit")');
    assert.deepEqual(await page.evaluate(() => {
      const tint = document.createElement('div');
      tint.style.background = 'var(--cui-tint)';
      document.getElementById('screen').appendChild(tint);
      const item = document.querySelector('.ra-menu--open .ra-item:not(.ra-item--danger)');
      return [getComputedStyle(item).backgroundColor, getComputedStyle(tint).backgroundColor];
    }).then(([item, tint]) => item === tint), true);
    await page.keyboard.press('Escape');
    assert.deepEqual(errors, []);
    await page.close();
  }
});

test('an actions header hides while no row has an action cell left unfolded: no rows, the empty row, folded rows', async () => {
  const { page } = await openFixture(started, 'lists');
  const header = () => page.evaluate(() => {
    const th = document.querySelector('#lots-table th.actions-header');
    return [th.classList.contains('ra-head'), getComputedStyle(th).display];
  });
  const hidden = [true, 'none'];
  // The table as the page starts it, without any row.
  await frames(page);
  assert.deepEqual(await header(), hidden);
  await page.evaluate(() => {
    document.getElementById('lots').innerHTML = window.Dravenley.tableEmptyRow('No lots yet.', 6);
  });
  await frames(page);
  assert.deepEqual(await header(), hidden);
  await render(page, [['L-1', '1 kg', '1 Mar 2026', 'open']]);
  assert.deepEqual(await header(), hidden);
  // Where rows keep their buttons, the header over them shows again.
  await page.evaluate(() => document.getElementById('lots-table').setAttribute('data-row-actions', 'off'));
  await render(page, [['L-2', '1 kg', '1 Mar 2026', 'open']]);
  assert.deepEqual(await header(), [false, 'table-cell']);
  await page.close();
});

test('a row menu inside the side panel opens in the UI layer above the panel and returns to its row', async () => {
  const { page } = await openFixture(started, 'lists');
  await page.evaluate(() => {
    openSlidePanel({ title: 'Bench', html: '<div class="sp-body"><div class="bench-row">Bench 1</div></div>' });
    const row = document.querySelector('.bench-row');
    const edit = document.createElement('button');
    edit.textContent = 'Edit';
    const remove = document.createElement('button');
    remove.textContent = 'Delete';
    row.appendChild(rowActionsMenu(row, [remove, edit]));
  });
  await page.click('.bench-row .ra-trigger');
  const lifted = await page.evaluate(() => {
    const menu = document.querySelector('.ra-menu--open');
    const box = menu.getBoundingClientRect();
    return [menu.parentElement.id, menu.classList.contains('ra-menu--lifted'), getComputedStyle(menu).zIndex,
      document.elementFromPoint(box.left + 10, box.top + 10).closest('.ra-menu') === menu];
  });
  assert.deepEqual(lifted, ['cui-layer', true, '10250', true]);
  await page.keyboard.press('Escape');
  assert.deepEqual(await page.evaluate(() => [document.querySelector('.bench-row .ra-menu') !== null, document.getElementById('slidePanel').classList.contains('is-open')]), [true, true]);
  await page.close();
});

test('the record drawer: a view over its list with its actions in the menu; a dirty form asks "Discard changes?"', async () => {
  const { page, errors } = await openFixture(started, 'lists');
  await render(page, [['L-1', '1 kg', '1 Mar 2026', 'open'], ['L-2', '2 kg', '2 Mar 2026', 'open']]);
  await page.click('#lots tr:first-child [data-row-open]');
  await frames(page);
  const view = await page.evaluate(() => {
    const container = document.getElementById('lots-view-container');
    return {
      drawer: container.classList.contains('rd-drawer'), role: container.getAttribute('role'), label: container.getAttribute('aria-labelledby'),
      chip: container.querySelector('.rd-chip').textContent, under: document.getElementById('lots-list-container').classList.contains('rd-under'),
      underShown: getComputedStyle(document.getElementById('lots-list-container')).display !== 'none',
      locked: document.body.classList.contains('rd-locked'), backdrop: document.querySelector('.rd-backdrop').classList.contains('rd-backdrop--open'),
      menu: [...container.querySelectorAll('.rd-menu > *')].map((n) => (n.classList.contains('ra-divider') ? '---' : n.textContent.trim())),
      nativeClose: getComputedStyle(document.getElementById('btn-close-lot')).display,
    };
  });
  assert.deepEqual(view, {
    drawer: true, role: 'dialog', label: 'lot-title', chip: 'Lots', under: true, underShown: true, locked: true, backdrop: true,
    menu: ['Print', '---', 'Delete'], nativeClose: 'none',
  });
  await page.screenshot({ path: join(out, 'lists-drawer-view.png'), animations: 'disabled' });
  // Closing runs the screen's own close control; the actions go back to their places.
  await page.click('.rd-close');
  await frames(page);
  assert.deepEqual(await page.evaluate(() => ({
    list: document.getElementById('lots-list-container').hidden,
    drawer: document.getElementById('lots-view-container').classList.contains('rd-drawer'),
    back: [...document.querySelectorAll('#lots-view-container .action-buttons > button')].map((b) => [b.id, b.classList.contains('ra-item')]),
    locked: document.body.classList.contains('rd-locked'),
  })), { list: false, drawer: false, back: [['view-print', false], ['view-delete', false], ['btn-close-lot', false]], locked: false });

  // A form: typing makes it dirty; Escape asks first; Keep Editing keeps it; Discard closes it.
  await page.evaluate(() => window.__show('form'));
  await frames(page);
  await page.fill('#lot-name', 'Copper');
  await page.keyboard.press('Escape');
  await page.waitForSelector('#commonModal:not([hidden])');
  const asked = await page.evaluate(() => ({
    title: document.getElementById('modalTitle').textContent,
    text: document.getElementById('modalBody').textContent,
    buttons: [...document.querySelectorAll('#commonModal .modal-actions button')].map((b) => [b.textContent, b.className]),
  }));
  assert.deepEqual(asked, {
    title: 'Discard changes?', text: 'You have changes that are not saved. Close the form and lose them?',
    buttons: [['Keep Editing', 'btn btn-ghost-dark'], ['Discard', 'btn btn-danger']],
  });
  await page.screenshot({ path: join(out, 'lists-drawer-discard.png'), animations: 'disabled' });
  await page.click('#commonModal button:has-text("Keep Editing")');
  assert.equal(await page.evaluate(() => document.getElementById('lots-form-container').hidden), false);
  await page.click('.rd-backdrop', { position: { x: 10, y: 300 } });
  await page.click('#commonModal button:has-text("Discard")');
  await frames(page);
  assert.deepEqual(await page.evaluate(() => [document.getElementById('lots-form-container').hidden,
    document.getElementById('lots-list-container').hidden]), [true, false]);
  // An untouched form closes at once.
  await page.evaluate(() => window.__show('form'));
  await frames(page);
  await page.keyboard.press('Escape');
  await frames(page);
  assert.deepEqual(await page.evaluate(() => [document.getElementById('lots-form-container').hidden, document.getElementById('commonModal').hidden]), [true, true]);
  // A view shown while its list stays shown is an ordinary page.
  await page.evaluate(() => { document.getElementById('lots-view-container').hidden = false; });
  await frames(page);
  assert.equal(await page.evaluate(() => document.getElementById('lots-view-container').classList.contains('rd-drawer')), false);
  assert.deepEqual(errors, []);
  await page.close();
});

test('list tables in both themes', async () => {
  for (const theme of ['light', 'dark']) {
    const { page, errors } = await openFixture(started, 'lists', { theme });
    await render(page, Array.from({ length: 8 }, (_, i) => [`L-${i + 1}`, `${(i + 1) * 125} kg`, `${i + 1} Mar 2026`, i % 3 ? 'open' : 'closed']));
    await page.click('#lots-table th[data-tc-col="1"]');
    await page.screenshot({ path: join(out, `lists-${theme}.png`), animations: 'disabled' });
    assert.deepEqual(errors, []);
    await page.close();
  }
});

// The lot canvas's shared pieces in Chromium on the console's page: the service client's answers
// and refusals, ids in paths, the form dialog's texts, the list select's free text, the
// confirmation dialog, toasts, photos and the records a step made. The pieces are bundled by the
// test from the canvas sources (tests/e2e/fixtures/canvas-shared.js).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { before, test } from 'node:test';
import { consoleAndBrowser, openPage, out } from './harness.mjs';

const repo = new URL('../../', import.meta.url).pathname;
const UNAVAILABLE = 'The canvas service is unavailable right now.';
const BAD_ID = "That id can't be used in a canvas address.";
const started = consoleAndBrowser();
let pieces = '';

before(async () => {
  execFileSync(`${repo}scripts/npm-ci`, [`${repo}canvas`], { stdio: ['ignore', 'ignore', 'inherit'] });
  const { build } = await import(`${repo}canvas/node_modules/esbuild/lib/main.js`);
  const built = await build({
    entryPoints: [`${repo}tests/e2e/fixtures/canvas-shared.js`], bundle: true, write: false, format: 'iife',
    jsx: 'automatic', define: { 'process.env.NODE_ENV': '"production"' }, logLevel: 'warning',
  });
  pieces = built.outputFiles[0].text;
});

async function openPieces({ theme } = {}) {
  const { page, errors } = await openPage(started.browser.context, started.console.url);
  if (theme) await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme);
  await page.addStyleTag({ url: '/vendor/flow-canvas/flow-canvas.css' });
  await page.addScriptTag({ content: pieces });
  return { page, errors };
}

test('the client through a transport: answers, refusals and rejections', async () => {
  const { page } = await openPieces();
  const cases = [
    ['resolve', { success: true, flow: { version: 3 } }, { answer: { success: true, flow: { version: 3 } } }],
    ['resolve', { success: false }, { message: UNAVAILABLE, status: 400 }],
    ['resolve', { success: false, message: 'This canvas is closed.', status: 409 }, { message: 'This canvas is closed.', status: 409 }],
    ['resolve', null, { message: UNAVAILABLE, status: 400 }],
    ['reject', 'No way.', { message: 'No way.', status: 0 }],
    ['reject-error', { message: 'Sign in first.', status: 503 }, { message: 'Sign in first.', status: 503 }],
    ['reject-error', { message: '' }, { message: UNAVAILABLE, status: 0 }],
    ['reject', undefined, { message: UNAVAILABLE, status: 0 }],
  ];
  for (const [how, value, expected] of cases) {
    const seen = await page.evaluate(([h, v]) => {
      window.FLOW_TRANSPORT = async () => {
        if (h === 'resolve') return v;
        if (h === 'reject') throw v;
        throw Object.assign(new Error(v.message), v.status ? { status: v.status } : {});
      };
      return window.canvasPieces.request('GET', '/flows/a').then((answer) => ({ answer }), (e) => ({ message: e.message, status: e.status }));
    }, [how, value]);
    assert.deepEqual(seen, expected, `${how} ${JSON.stringify(value)}`);
  }
  await page.close();
});

test('the client without a transport: HTTP statuses and an unreachable service', async () => {
  const { page } = await openPieces();
  const cases = [
    [{ status: 401, body: '{"success":false,"message":"Login required"}' }, { message: 'Your session has expired. Log in again to keep working.', status: 401 }],
    [{ status: 500, body: '{"message":"The store is busy."}' }, { message: 'The store is busy.', status: 500 }],
    [{ status: 502, body: '<html>bad gateway</html>' }, { message: UNAVAILABLE, status: 502 }],
    [{ status: 200, body: '{"success":false,"message":"Not on this board."}' }, { message: 'Not on this board.', status: 200 }],
    [{ status: 200, body: 'not json' }, { answer: {} }],
    ['abort', { message: "Can't reach the canvas service. Check your connection and try again.", status: 0 }],
  ];
  for (const [reply, expected] of cases) {
    await page.unroute('**/flow/api/v1/**');
    let sent = null;
    await page.route('**/flow/api/v1/**', (route) => {
      sent = { url: new URL(route.request().url()).pathname, method: route.request().method(), body: route.request().postData() };
      return reply === 'abort' ? route.abort() : route.fulfill({ ...reply, contentType: 'application/json' });
    });
    const seen = await page.evaluate(() => {
      delete window.FLOW_TRANSPORT;
      return window.canvasPieces.api.ensureFlow('LOT 1', 'refinery').then((answer) => ({ answer }), (e) => ({ message: e.message, status: e.status }));
    });
    assert.deepEqual(seen, expected, JSON.stringify(reply));
    assert.deepEqual(sent, { url: '/flow/api/v1/flows/LOT%201', method: 'PUT', body: '{"name":"LOT 1","kind":"refinery"}' });
  }
  await page.close();
});

test('ids go into paths as one segment each; "." and ".." are refused; cards send only what is set', async () => {
  const { page } = await openPieces();
  const seen = await page.evaluate(async () => {
    const sent = [];
    window.FLOW_TRANSPORT = async (...args) => {
      sent.push(args);
      return { success: true };
    };
    const { api } = window.canvasPieces;
    await api.readFlow('LOT 1/2');
    await api.readFlow('ref:0190a1b2');
    await api.flowAt('a?b', 7, 3);
    await api.nameVersion('a#b', 4, '');
    await api.setStatus('x', 5, 'closed');
    const refused = [];
    for (const id of ['.', '..', '']) refused.push(await api.readFlow(id).then(() => 'sent', (e) => `${e.message} ${e.status}`));
    return { sent, refused };
  });
  assert.deepEqual(seen.sent, [
    ['GET', '/flows/LOT%201%2F2'],
    ['GET', '/flows/ref%3A0190a1b2'],
    ['GET', '/flows/a%3Fb/at/7?since=3'],
    ['PUT', '/flows/a%23b/versions/4/name', { name: '' }],
    ['PUT', '/flows/x/status', { version: 5, status: 'closed' }],
  ]);
  assert.deepEqual(seen.refused, [`${BAD_ID} 400`, `${BAD_ID} 400`, `${BAD_ID} 400`]);
  const data = await page.evaluate(() => {
    const p = window.canvasPieces;
    return [
      p.savedRefineryData({ label: 'Batch', fields: [], values: {}, status: '', shared_with: [], link: {} }),
      p.savedRefineryData({ fields: [{ key: 'w' }], values: { w: 2 }, status: 'done', owner: '4', link: { run_id: 9 }, access: 'edit' }),
      p.savedBoardData({ done: false, values: {} }),
      p.savedExampleData({ status: 'open' }, 'open'),
      p.change.nodeMove({ id: 'n-1', x: 10.26, y: -3.04 }),
    ];
  });
  assert.deepEqual(data, [
    {},
    { fields: [{ key: 'w' }], values: { w: 2 }, status: 'done', link: { run_id: 9 }, owner: '4' },
    {},
    {},
    { kind: 'node.move', id: 'n-1', x: 10.3, y: -3 },
  ]);
  await page.close();
});

// The form dialog open on the page; resolves into window.formAnswer.
async function openForm(page, fields) {
  await page.evaluate((f) => {
    window.formAnswer = 'open';
    window.canvasPieces.formDialog({ title: 'Send to Warehouse', message: 'Output of Roast.', fields: f, confirmLabel: 'Send' })
      .then((values) => (window.formAnswer = values));
  }, fields);
  await page.waitForSelector('.rf-portal.rf-dialog-backdrop .rf-dialog--form');
}

const errorLine = (page) => page.evaluate(() => {
  const line = document.querySelector('.rf-dialog-error');
  return line.hidden ? null : line.textContent;
});

test('the form dialog: "Enter {label}." and "Take {label}.", a hidden dependent field, the values trimmed', async () => {
  for (const theme of ['light', 'dark']) {
    const { page, errors } = await openPieces({ theme });
    await page.evaluate(() => (window.FLOW_TAKE_PHOTO = async ({ label }) => `data:image/png;base64,${btoa(label)}`));
    await openForm(page, [
      { key: 'gross', label: 'Gross', type: 'number', required: true, hint: 'From the bench scale.' },
      { key: 'seal', label: 'Seal Photo', type: 'photo', required: true },
      { key: 'place', label: 'Warehouse', type: 'select', required: true, options: [{ value: '', label: '' }, { value: '1', label: 'Main Store' }, { value: '2', label: 'Yard' }] },
      { key: 'bin', label: 'Bin', type: 'select', required: true, dependsOn: { key: 'place', options: { 1: [{ value: '7', label: 'A-1' }] } } },
      { key: 'note', label: 'Note', placeholder: 'Anything to add' },
    ]);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'rf-field-gross');
    assert.equal(await page.isHidden('.rf-field:has(#rf-field-bin)'), true);
    await page.click('.rf-dialog button[type=submit]');
    assert.equal(await errorLine(page), 'Enter Gross.');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'rf-field-gross');
    await page.screenshot({ path: `${out}/canvas-form-${theme}.png`, animations: 'disabled' });
    await page.fill('#rf-field-gross', ' 12.5 ');
    await page.click('.rf-dialog button[type=submit]');
    assert.equal(await errorLine(page), 'Take Seal Photo.');
    await page.click('.rf-photo-take');
    await page.waitForFunction(() => document.querySelector('.rf-photo-take').textContent === 'Retake Photo');
    await page.click('.rf-dialog button[type=submit]');
    assert.equal(await errorLine(page), 'Enter Warehouse.');
    // A place with bins shows the bin; one without hides it again, and it is no longer needed.
    await page.click('#rf-field-place');
    await page.click('.rf-select-list .rf-select-option:has-text("Main Store")');
    assert.equal(await page.isVisible('#rf-field-bin'), true);
    await page.click('.rf-dialog button[type=submit]');
    assert.equal(await errorLine(page), 'Enter Bin.');
    await page.click('#rf-field-place');
    await page.click('.rf-select-list .rf-select-option:has-text("Yard")');
    assert.equal(await page.isHidden('.rf-field:has(#rf-field-bin)'), true);
    await page.fill('#rf-field-note', '  ok  ');
    await page.click('.rf-dialog button[type=submit]');
    await page.waitForFunction(() => window.formAnswer !== 'open');
    assert.deepEqual(await page.evaluate(() => window.formAnswer), {
      gross: '12.5', seal: `data:image/png;base64,${Buffer.from('Seal Photo').toString('base64')}`, place: '2', bin: '', note: 'ok',
    });
    assert.equal(await page.$('.rf-dialog-backdrop'), null);
    assert.deepEqual(errors, []);
    await page.close();
  }
});

test('the list select: Escape closes only the list, "others" turns to typing and back', async () => {
  const { page } = await openPieces();
  await openForm(page, [
    { key: 'destination', label: 'Destination', type: 'select', required: true, options: [{ value: 'vault', label: 'Vault' }, { value: 'x', label: 'others' }] },
  ]);
  await page.focus('#rf-field-destination');
  await page.keyboard.press('ArrowDown');
  await page.waitForSelector('.rf-portal.rf-select-list');
  await page.screenshot({ path: `${out}/canvas-select-open.png`, animations: 'disabled' });
  await page.keyboard.press('Escape');
  assert.equal(await page.$('.rf-select-list'), null);
  assert.notEqual(await page.$('.rf-dialog-backdrop'), null);

  await page.keyboard.press('Enter');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  const text = await page.waitForSelector('.rf-select-text:not([hidden])');
  assert.deepEqual(await text.evaluate((input) => [input.placeholder, input.maxLength, document.activeElement === input]),
    ['Type the destination', 60, true]);
  // Left empty, it goes back to the list with nothing chosen.
  await page.click('.rf-dialog-title');
  assert.equal(await page.isVisible('#rf-field-destination'), true);
  assert.equal(await page.textContent('#rf-field-destination .rf-select-label'), 'Choose');
  await page.click('.rf-dialog button[type=submit]');
  assert.equal(await errorLine(page), 'Enter Destination.');
  await page.click('#rf-field-destination');
  await page.click('.rf-select-list .rf-select-option:has-text("others")');
  await page.fill('.rf-select-text', 'Smelter 2');
  await page.click('.rf-dialog button[type=submit]');
  await page.waitForFunction(() => window.formAnswer !== 'open');
  assert.deepEqual(await page.evaluate(() => window.formAnswer), { destination: 'Smelter 2' });

  await openForm(page, [{ key: 'a', label: 'A' }]);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => window.formAnswer !== 'open');
  assert.equal(await page.evaluate(() => window.formAnswer), null);
  await page.close();
});

test('the confirmation dialog, menus, toasts, photos and the record a step made', async () => {
  const { page } = await openPieces();
  const confirm = (options) => page.evaluate((o) => {
    window.confirmAnswer = 'open';
    window.canvasPieces.confirmDialog(o).then((answer) => (window.confirmAnswer = answer));
  }, options);
  await confirm({ title: 'Delete this card?', message: 'Its arrows go too.', confirmLabel: 'Delete', danger: true });
  assert.deepEqual(await page.evaluate(() => [document.activeElement.textContent, document.activeElement.className,
    document.querySelector('.rf-dialog[role=alertdialog]').getAttribute('aria-labelledby') === document.querySelector('.rf-dialog-title').id,
    document.documentElement.classList.contains('rf-scroll-locked')]), ['Delete', 'btn btn-danger', true, true]);
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => window.confirmAnswer), false);
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('rf-scroll-locked')), false);
  await confirm({ title: 'Close?' });
  await page.click('.rf-dialog .btn-primary');
  assert.equal(await page.evaluate(() => window.confirmAnswer), true);

  const toasts = await page.evaluate(() => {
    const p = window.canvasPieces;
    const told = [];
    window.FLOW_NOTIFY = (message, type) => told.push([message, type]);
    p.toast('');
    p.toast('Batch B-11 started.', 'success');
    p.toast('Saved.');
    delete window.FLOW_NOTIFY;
    p.toast('The flow is closed.', 'error');
    const shown = document.querySelector('.rf-portal.rf-toasts[role=status] .rf-toast--error');
    return { told, shown: shown.firstChild.textContent, dismiss: shown.querySelector('button').getAttribute('aria-label') };
  });
  assert.deepEqual(toasts, { told: [['Batch B-11 started.', 'success'], ['Saved.', 'info']], shown: 'The flow is closed.', dismiss: 'Dismiss' });
  await page.click('.rf-toast--error button');
  assert.equal(await page.$('.rf-toast'), null);

  // A menu runs the chosen item after closing; Escape closes it; disabled items do nothing.
  const menu = () => page.evaluate(() => {
    window.chosen = [];
    window.canvasPieces.openMenu({ x: 40, y: 40, label: 'Card', items: [
      { label: 'Duplicate', icon: 'copy', onSelect: () => window.chosen.push(document.querySelectorAll('.rf-portal.ra-menu').length) },
      { divider: true },
      { label: 'Delete', icon: 'trash', danger: true, disabled: true, onSelect: () => window.chosen.push('deleted') },
    ] });
    return [...document.querySelectorAll('.rf-portal.ra-menu--open[role=menu] > *')].map((item) => item.className);
  });
  assert.deepEqual(await menu(), ['ra-item', 'ra-divider', 'ra-item ra-item--danger']);
  await page.click('.ra-item:has-text("Duplicate")');
  assert.deepEqual(await page.evaluate(() => window.chosen), [0]);
  await menu();
  await page.keyboard.press('Escape');
  assert.equal(await page.$('.rf-portal.ra-menu'), null);

  const photo = await page.evaluate(async () => {
    window.FLOW_TAKE_PHOTO = async () => {
      throw new Error('no camera');
    };
    const shot = await window.canvasPieces.takePhoto({ key: 'seal', label: 'Seal' });
    return { shot, toast: document.querySelector('.rf-toast--error').firstChild.textContent };
  });
  assert.deepEqual(photo, { shot: null, toast: 'The photo could not be taken.' });

  const records = await page.evaluate(() => {
    const { newRecord, matchesRef } = window.canvasPieces;
    const before = [{ id: 11, code: 'B-11' }, { id: null, client_ref: 'old' }];
    return [
      newRecord(before, [...before, { id: null, client_ref: 'new' }]),
      newRecord(before, before),
      newRecord([], [{ id: 4 }]),
      matchesRef({ id: 11 }, '11'),
      matchesRef({ id: null, client_ref: 'abc' }, 'ref:abc'),
      matchesRef({ id: 12, client_ref: 'abc' }, 'abc'),
    ];
  });
  assert.deepEqual(records, [{ id: null, client_ref: 'new' }, null, { id: 4 }, true, true, false]);

  const formats = await page.evaluate(() => {
    const p = window.canvasPieces;
    return [p.formatNumber(1234.5678, 'g'), p.formatNumber(2), p.formatNumber(null), p.formatTime(null), p.formatVersionTime(undefined),
      /^n-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/.test(p.newId('n'))];
  });
  assert.deepEqual(formats, ['1,234.568 g', '2', '—', '—', 'an earlier time', true]);
  await page.close();
});

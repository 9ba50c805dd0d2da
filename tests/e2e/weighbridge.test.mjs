// The Weighbridge against the real console linked to the test server (the demo organization), with
// the simulator weighbridge and the simulator printer: a truck drives on, the weight settles, the
// gross is locked and saved and its slip prints; later the tare gives the net and the invoice
// difference. The Lock button refuses while the platform moves.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  PRINTER_SIMULATOR_ID, connectAndSignIn, noticeSays, openPage, shootThemes, simulatorStationWithPrinter, startBrowser,
  startConsole, startTestServer,
} from './harness.mjs';

const SCALE_ID = '6f1c2a4e-0b7d-4c55-9a3e-2d8f5b6c7a10';
const OPERATOR_PIN = '135790'; // a Console Admin: the simulator's scenarios need one

const started = { server: null, console: null, browser: null };
before(async () => {
  started.server = await startTestServer();
  started.console = await startConsole({ station: simulatorStationWithPrinter() });
  started.browser = await startBrowser();
});
after(async () => {
  await started.browser?.close();
  await started.console?.stop();
  await started.server?.stop();
});

// ---- page helpers ----

function call(page, name, args) {
  return page.evaluate(([n, a]) => window.__DRAVENLEY__.core.invoke(n, a), [name, args || {}]);
}

function shoot(page, name) {
  return shootThemes(page, 'weighbridge', name);
}

const toastShown = noticeSays;

function signedIn(page) {
  return connectAndSignIn(page, started.server.url, OPERATOR_PIN);
}

// The list's rows as the texts of their first nine cells (the row menu left out).
function rows(page) {
  return page.evaluate(() => [...document.querySelectorAll('#wb-body tr')].map((tr) =>
    [...tr.children].slice(0, 9).map((td) => {
      const copy = td.cloneNode(true);
      for (const node of copy.querySelectorAll('.ra, button')) node.remove();
      return copy.textContent.replace(/\s+/g, ' ').trim();
    })));
}

// The printer simulator's window opens by itself for each job and lies over the page: it is looked
// at, then closed.
async function closePrinterWindow(page) {
  await page.waitForSelector('#paper-sim:not([hidden])', { timeout: 30000 });
  await page.click('#paper-sim .ps-close');
  await page.waitForSelector('#paper-sim', { state: 'hidden' });
}

async function rowOf(page, vehicle, step) {
  await page.waitForFunction(([v, s]) => [...document.querySelectorAll(`#wb-body tr[data-vehicle="${v}"]`)]
    .some((tr) => tr.children[1].textContent.trim() === s), [vehicle, step], { timeout: 30000 });
}

async function openRow(page, vehicle, step) {
  await page.click(`#wb-body tr[data-vehicle="${vehicle}"]${step ? `[data-filter-step="${step}"]` : ''} td:nth-child(3)`);
  await page.waitForSelector('#weighbridge-form-container:not([hidden]) #wb-form-title');
}

function lockState(page) {
  return page.evaluate(() => ({
    shown: !document.getElementById('wb-lock').hidden,
    enabled: !document.getElementById('wb-lock').disabled,
    line: document.getElementById('wb-lock-line').textContent,
  }));
}

async function tickAll(page) {
  for (const key of ['no_person', 'driver_out', 'fully_on', 'nothing_under']) {
    await page.check(`#weighbridge-form-container [data-check="${key}"]`);
  }
}

async function visit(page, weight) {
  await call(page, 'simulator_scenario', { id: SCALE_ID, scenario: { kind: 'visit', weight: String(weight) } });
}

// Waits until the platform moves (the reading settling), then until it is steady at `weight`.
async function untilSettling(page) {
  await page.waitForFunction(() => document.querySelector('#wb-weighing-card [data-scale-state]').textContent === 'Settling'
    && Number(document.querySelector('#wb-weighing-card [data-scale-value]').textContent.replace(/,/g, '')) > 0,
  null, { timeout: 30000, polling: 50 });
}

async function untilSteadyAt(page, weight) {
  await page.waitForFunction((w) => document.getElementById('wb-lock') && !document.getElementById('wb-lock').disabled
    && Number(document.querySelector('#wb-weighing-card [data-scale-value]').textContent.replace(/,/g, '')) === w,
  weight, { timeout: 30000, polling: 50 });
}

async function printedTickets(page) {
  const view = await call(page, 'printer_sim_view', { id: PRINTER_SIMULATOR_ID });
  return view.printed || [];
}

test('a simulator visit: lock and save the gross, the slip prints, the tare gives the net against the invoice', async () => {
  const { page, errors } = await openPage(started.browser.context, started.console.url);
  await signedIn(page);
  await page.dblclick('.tool-tile[data-tool="weighment"]');
  await rowOf(page, 'KA01AB1234', 'Waiting for Gross');
  await rowOf(page, 'KA05CD5678', 'Waiting for Tare');
  assert.deepEqual((await rows(page)).map((row) => [row[0], row[1], row[5], row[8]]), [
    ['KA05CD5678', 'Waiting for Tare', '28,450 kg', 'Uploaded'],
    ['KA01AB1234', 'Waiting for Gross', '-', '-'],
  ]);
  assert.equal(await page.evaluate(() => document.getElementById('wb-note').textContent),
    'Weigh a loaded vehicle for its gross, then weigh it empty for its tare');
  await page.waitForFunction(() => document.getElementById('wb-test-pill').textContent !== 'Checking');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('wb-test-pill').textContent,
    document.getElementById('wb-test-text').textContent]),
  ['Not Done', 'Not run today. Weighments are flagged for review until a check passes.']);
  await shoot(page, '1-list');

  // The gross step: nothing ticked, nothing locked.
  await openRow(page, 'KA01AB1234');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('wb-form-title').textContent,
    document.getElementById('wb-form-subtitle').textContent, document.getElementById('wb-save').disabled,
    !document.getElementById('wb-invoice-card').hidden]), ['Weigh Gross', 'KA01AB1234', true, true]);
  assert.deepEqual(await lockState(page), { shown: true, enabled: false, line: 'Tick the four checks above to lock.' });
  await tickAll(page);

  // The truck drives on: while the platform moves the button waits, and the back end refuses a lock.
  await visit(page, 24750);
  await untilSettling(page);
  assert.deepEqual(await lockState(page), { shown: true, enabled: false, line: 'Waiting for a steady weight.' });
  const refused = await call(page, 'lock_scale_weight', { pin: null }).then(() => '', (sentence) => String(sentence));
  assert.notEqual(refused, '', 'a lock while the platform moves is refused');
  await shoot(page, '2-settling');

  await untilSteadyAt(page, 24750);
  await page.click('#wb-lock');
  await page.waitForFunction(() => !document.getElementById('wb-save').disabled, null, { timeout: 30000 });
  const afterLock = await lockState(page);
  assert.deepEqual([afterLock.shown, afterLock.line], [false, 'Locked from the scale. Press Save Gross to record it.']);
  // The checks before saving: no test-weight check passed and no camera set are flagged.
  const flags = await page.evaluate(() => [...document.querySelectorAll('#wb-results li')].map((li) => li.textContent));
  assert.ok(flags.length > 0, 'the weighing checks show before saving');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('wb-images-note').textContent,
    [...document.querySelectorAll('#wb-weights .wb-weight-value')].map((node) => node.textContent),
    document.querySelector('#wb-checks [data-check="no_person"]').disabled]),
  ['No weighbridge camera is set. Add them in Settings.', ['24,750 kg', '-', '-'], true]);

  // The invoice weight: given, and a number above zero.
  await page.click('#wb-save');
  await toastShown(page, 'Enter the invoice weight from the supplier\'s invoice or challan.');
  await page.fill('#wb-invoice-weight', '0');
  await page.click('#wb-save');
  await toastShown(page, 'Enter the invoice weight as a number above zero.');
  await page.fill('#wb-invoice-weight', '24,500');
  await shoot(page, '3-locked');
  const before = (await printedTickets(page)).length;
  await page.click('#wb-save');
  await toastShown(page, 'Gross 24,750 kg saved for KA01AB1234. Weigh it again once it is empty.');
  await rowOf(page, 'KA01AB1234', 'Waiting for Tare');
  await page.waitForFunction(() => document.getElementById('weighbridge-form-container').hidden);
  const gross = await printedTickets(page);
  assert.equal(gross.length, before + 1, 'the gross slip went to the printer simulator');
  await closePrinterWindow(page);
  await shoot(page, '4-waiting-for-tare');

  // The tare: the empty truck comes back; the net and its difference from the invoice show.
  await openRow(page, 'KA01AB1234');
  assert.equal(await page.evaluate(() => document.getElementById('wb-form-title').textContent), 'Weigh Tare');
  await tickAll(page);
  await visit(page, 12000);
  await untilSteadyAt(page, 12000);
  await page.click('#wb-lock');
  await page.waitForFunction(() => !document.getElementById('wb-save').disabled, null, { timeout: 30000 });
  assert.deepEqual(await page.evaluate(() => [
    [...document.querySelectorAll('#wb-weights .wb-weight-value')].map((node) => node.textContent),
    document.getElementById('wb-invoice-line').textContent,
    document.getElementById('wb-invoice-line').classList.contains('is-off'),
  ]), [['24,750 kg', '12,000 kg', '12,750 kg'],
    'Invoice weight 24,500 kg. The net is 11,750 kg (47.96%) less than invoiced. Dravenley will ask for a reason and an approval.',
    true]);
  await shoot(page, '5-tare-locked');
  await page.click('#wb-save');
  await toastShown(page, 'KA01AB1234 weighed: net 12,750 kg.');
  await rowOf(page, 'KA01AB1234', 'Weighed');
  assert.equal((await printedTickets(page)).length, gross.length + 1, 'the final ticket went to the printer simulator');
  await closePrinterWindow(page);
  assert.deepEqual((await rows(page)).filter((row) => row[0] === 'KA01AB1234' && row[1] === 'Weighed').map((row) => row.slice(1, 8)),
    [['Weighed', 'Ravi Kumar', 'Sri Metals', 'PO-778', '24,750 kg', '12,000 kg', '12,750 kg']]);

  // A weighed row shows only its weights.
  await openRow(page, 'KA01AB1234', 'done');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('wb-form-title').textContent,
    document.getElementById('wb-checks').hidden, document.getElementById('wb-footer').hidden,
    document.getElementById('btn-cancel-weighment').textContent]), ['Weighment', true, true, 'Close']);
  await shoot(page, '6-weighed');
  await page.click('.rd-close');
  await page.waitForFunction(() => document.getElementById('weighbridge-form-container').hidden);
  assert.deepEqual(errors, []);
  await page.close();
});

test('Clear Weights asks for a reason, then sends the weighed vehicle back to Waiting for Gross', async () => {
  const { page, errors } = await openPage(started.browser.context, started.console.url);
  await page.dblclick('.tool-tile[data-tool="weighment"]');
  await rowOf(page, 'KA01AB1234', 'Weighed');
  const weighedRow = '#wb-body tr[data-vehicle="KA01AB1234"][data-filter-step="done"]';
  await page.waitForSelector(`${weighedRow} .ra-trigger`);
  await page.click(`${weighedRow} .ra-trigger`);
  await page.click('.ra-menu--open .ra-item:text-is("Clear Weights")');
  await page.waitForSelector('#commonModal:not([hidden])');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('modalTitle').textContent,
    document.getElementById('modalBody').textContent]),
  ['Clear Weights', 'Clear the weights of KA01AB1234? The vehicle entry stays; the vehicle goes back to Waiting for Gross. This is recorded in Dravenley\'s Activity log.']);
  await shoot(page, '7-clear');
  await page.click('#commonModal .btn-danger');
  await toastShown(page, 'Give the reason the weights are being cleared.');
  assert.equal(await page.evaluate(() => document.getElementById('commonModal').hidden), false, 'the dialog stays');
  await page.fill('#wb-clear-reason', '  Weighed the wrong vehicle ');
  await page.click('#commonModal .btn-danger');
  await toastShown(page, 'Weights cleared. KA01AB1234 is back to Waiting for Gross.');
  await rowOf(page, 'KA01AB1234', 'Waiting for Gross');
  assert.deepEqual(errors, []);
  await page.close();
});

test('what was seen: runs of space made one, no case-blind repeat, ten at most; frozen once locked', async () => {
  const { page, errors } = await openPage(started.browser.context, started.console.url);
  await page.dblclick('.tool-tile[data-tool="weighment"]');
  await rowOf(page, 'KA01AB1234', 'Waiting for Gross');
  await openRow(page, 'KA01AB1234');
  const add = async (text) => {
    await page.fill('#wb-seen-text', text);
    await page.press('#wb-seen-text', 'Enter');
  };
  await add('  Spare   tyre ');
  await add('SPARE TYRE');
  await add('   ');
  for (let n = 2; n <= 10; n += 1) await add(`Thing ${n}`);
  const tags = () => page.evaluate(() => [...document.querySelectorAll('#wb-seen-tags .wb-tag')]
    .map((tag) => tag.firstChild.textContent));
  assert.equal((await tags()).length, 10);
  assert.equal((await tags())[0], 'Spare tyre');
  await add('Thing 11');
  await toastShown(page, 'Add up to 10 things.');
  assert.equal((await tags()).length, 10);
  await page.click('#wb-seen-tags .wb-tag-remove');
  assert.deepEqual((await tags()).slice(0, 2), ['Thing 2', 'Thing 3']);
  await page.click('.rd-close');
  await page.waitForFunction(() => document.getElementById('weighbridge-form-container').hidden);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the invoice line, the invoice rule and typed camera positions', async () => {
  const { page } = await openPage(started.browser.context, started.console.url);
  const answers = await page.evaluate(async () => {
    const wbm = await import('/weighbridge.js');
    const slip = await import('/print-slip.js');
    const field = document.createElement('input');
    field.id = 'probe-invoice';
    document.body.appendChild(field);
    const problem = (text) => {
      field.value = text;
      return slip.invoiceWeightProblem('probe-invoice');
    };
    return {
      lines: [
        wbm.invoiceLine(24750, wbm.invoiceKg({ invoice_weight: 25, invoice_weight_unit: 'mt' })),
        wbm.invoiceLine(12500, wbm.invoiceKg({ invoice_weight: 12.5, invoice_weight_unit: 'MT' })),
        wbm.invoiceLine(1010, wbm.invoiceKg({ invoice_weight: 1000, invoice_weight_unit: 'KG' })),
      ],
      none: [wbm.invoiceKg({ invoice_weight: 0 }), wbm.invoiceKg({ invoice_weight: null }), wbm.invoiceKg({ invoice_weight: 'x' })],
      problems: ['1,250.5', '', '0', '-3', 'ten', '12abc'].map(problem),
      keys: ['Gate Side!', '  Left -- Gate  ', 'x'.repeat(50)].map(wbm.positionKey),
      labels: ['gate_side', 'under_deck', 'front'].map(wbm.positionLabel),
    };
  });
  const refusal = 'Enter the invoice weight as a number above zero.';
  assert.deepEqual(answers, {
    lines: [
      ['Invoice weight 25,000 kg. The net is 250 kg (1.00%) less than invoiced. Dravenley will ask for a reason and an approval.', true],
      ['Matches the invoice weight of 12,500 kg.', false],
      ['Invoice weight 1,000 kg. The net is 10 kg (1.00%) more than invoiced. Dravenley will ask for a reason and an approval.', true],
    ],
    none: [null, null, null],
    problems: ['', '', refusal, refusal, refusal, refusal],
    keys: ['gate_side', 'left_gate', 'x'.repeat(40)],
    labels: ['Gate side', 'Under the Deck', 'Front'],
  });
  await page.close();
});

test('the Live Weight card: stable, silent after three seconds, an indicator burst shows the net, overload as a word', async () => {
  const bare = await startConsole();
  const { page, errors } = await openPage(started.browser.context, bare.url);
  try {
    await page.evaluate(async () => {
      const shell = await import('/main.js');
      await shell.showView('weighment');
    });
    const card = '#weighment-view .wb-head [data-scale-card]';
    const shown = () => page.evaluate((selector) => {
      const node = document.querySelector(selector);
      const part = (name) => node.querySelector(`[data-scale-${name}]`);
      return {
        value: part('value').textContent, unit: part('unit').textContent, mode: part('mode').textContent,
        pill: part('state').hidden ? null : part('state').textContent, line: part('source').textContent,
        legal: part('legal').hidden ? null : part('legal').textContent, stable: node.classList.contains('is-stable'),
      };
    }, card);
    assert.deepEqual(await shown(), {
      value: '—', unit: 'kg', mode: '', pill: 'No Scale', legal: null, stable: false,
      line: 'No weighbridge is set up. Set it up in Settings › Hardware & Legal.',
    });
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 60000);
    const send = (reading) => page.evaluate(async (payload) => {
      const live = await import('/live-weight.js');
      live.showReading({ role: 'weighbridge', value_unit: 'kg', state: 'weight', simulator: true, legal_for_trade: false, ...payload });
    }, reading);
    await send({ weight: 1500, value: '1500', stable: true, mode: 'G' });
    assert.deepEqual(await shown(), {
      value: '1,500', unit: 'kg', mode: 'Gross', pill: 'Stable', legal: 'Simulator', stable: true, line: 'Reading the scale',
    });
    await page.clock.runFor(2999);
    assert.equal((await shown()).pill, 'Stable');
    await page.clock.runFor(1);
    assert.deepEqual(await shown(), {
      value: '—', unit: 'kg', mode: '', pill: 'No Signal', legal: null, stable: false,
      line: 'The scale stopped sending weights. Check its cable.',
    });

    // An indicator holding its tare sends gross, tare and net together: the net stands.
    await send({ weight: 800, value: '800', stable: true, mode: 'N' });
    await send({ weight: 1500, value: '1500', stable: true, mode: 'G' });
    await send({ weight: 700, value: '700', stable: true, mode: 'T' });
    assert.deepEqual([(await shown()).value, (await shown()).mode], ['800', 'Net']);
    await page.clock.runFor(2500);
    await send({ weight: 1500, value: '1500', stable: false, mode: 'G' });
    assert.deepEqual([(await shown()).value, (await shown()).mode, (await shown()).pill], ['1,500', 'Gross', 'Settling']);

    await send({ weight: 0, value: null, stable: false, mode: 'G', state: 'overload' });
    assert.deepEqual(await shown(), {
      value: 'Overload', unit: '', mode: '', pill: null, legal: 'Simulator', stable: false, line: 'Reading the scale',
    });
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
    await bare.stop();
  }
});

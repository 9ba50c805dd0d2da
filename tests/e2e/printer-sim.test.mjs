// The printer simulator's window against the hardware-test console's simulated ticket printer: a
// sample ticket fed out row by row on the page's clock (at once with reduced motion), its QR line,
// and a fault left on, turned off when the window opens so the ticket it held comes out.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';
import { consoleAndBrowser, invokeUntil, openPage, out, programs, simulatorStation } from './harness.mjs';

const PRINTER = '5b7e0c1d-2f3a-4b5c-8d9e-0a1b2c3d4e5f';

function stationWithPrinter() {
  const station = simulatorStation();
  station.devices.devices.push({
    id: PRINTER, name: 'Simulation - Ticket Printer', device_type: 'printer', enabled: true,
    connection: 'simulator', printer: { paper: '80', cutter: true },
  });
  return station;
}

const started = consoleAndBrowser({ station: stationWithPrinter(), program: programs.hardwareTest });

const call = (page, name, args) => page.evaluate(([n, a]) => window.__DRAVENLEY__.core.invoke(n, a), [name, args]);
const led = (page) => page.evaluate(() => ['is-ready', 'is-busy', 'is-alert'].find((c) => document.querySelector('#paper-sim .ps-led').classList.contains(c)));

async function printSample(page) {
  await call(page, 'printer_test', { id: PRINTER, sample: true });
}

test('a sample ticket is fed out row by row on the page clock, with its QR line', async (t) => {
  const { page, errors } = await openPage(started.browser.context, started.console.url);
  // The clock belongs to the browser's context: it runs again for the next pages whatever happens.
  t.after(() => started.browser.context.clock.resume());
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 1000);
  await printSample(page);
  await page.waitForFunction(() => document.querySelector('#paper-sim .ps-window.is-feeding .ps-sheet'));
  assert.equal(await page.evaluate(() => document.getElementById('paper-sim').hidden), false);
  assert.equal(await page.evaluate(() => document.querySelector('#paper-sim .ps-title').textContent), 'Simulation - Ticket Printer');
  const rows = await page.evaluate(() => document.querySelectorAll('#paper-sim .ps-row').length);
  assert.ok(rows >= 4);
  const steps = rows;
  const total = Math.min(steps * 70, 4200);
  const offset = () => page.evaluate(() => document.querySelector('#paper-sim .ps-sheet').style.transform);
  const shifted = async () => Number(/^translateY\((-?[\d.]+)%\)$/.exec(await offset())?.[1]);
  assert.equal(await offset(), 'translateY(-100%)');
  assert.equal(await led(page), 'is-busy');
  await page.clock.runFor(total / steps);
  assert.ok(Math.abs(await shifted() - (-100 * (steps - 1)) / steps) < 0.01);
  await page.clock.runFor(total / steps);
  assert.ok(Math.abs(await shifted() - (-100 * (steps - 2)) / steps) < 0.01);
  assert.equal(await page.evaluate(() => document.querySelector('#paper-sim .ps-paper').classList.contains('is-done')), false);
  await page.clock.runFor(total);
  assert.deepEqual(await page.evaluate(() => {
    const paper = document.querySelector('#paper-sim .ps-paper');
    return [document.querySelector('#paper-sim .ps-sheet').style.transform, paper.classList.contains('is-done'),
      paper.classList.contains('is-80'), paper.classList.contains('is-attached'),
      document.querySelector('#paper-sim .ps-window').classList.contains('is-feeding')];
  }), ['', true, true, false, false]);
  assert.equal(await led(page), 'is-ready');
  assert.equal(await page.evaluate(() => document.querySelector('#paper-sim .ps-qr-text').textContent), 'QR: SAMPLE-0001');
  for (const theme of ['light', 'dark']) {
    await page.evaluate((t) => { document.documentElement.dataset.theme = t; }, theme);
    await page.screenshot({ path: join(out, `printer-sim-sample-${theme}.png`), animations: 'disabled' });
  }
  // Escape hides the window.
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.getElementById('paper-sim').hidden), true);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the QR stand-in keeps its finder squares and gives the same picture for the same data', async () => {
  const { page } = await openPage(started.browser.context, started.console.url);
  const look = await page.evaluate(async () => {
    const sim = await import('/printer-sim.js');
    const a = sim.qrModules('SAMPLE-0001');
    return {
      size: [a.length, a[0].length],
      finders: [a[0][0], a[1][1], a[2][2], a[3][3], a[1][15], a[15][1], a[3][17], a[5][5]],
      same: sim.qrPath('SAMPLE-0001') === sim.qrPath('SAMPLE-0001'),
      differs: sim.qrPath('SAMPLE-0001') !== sim.qrPath('SAMPLE-0002'),
      // The hash reads the first UTF-16 unit of each character: a character beyond the basic plane
      // counts by its lead unit alone.
      wide: sim.qrPath('A\u{1F600}B') === sim.qrPath('A\uD83DB') && sim.qrPath('A\u{1F600}B') !== sim.qrPath('A\uD83D\uDE00\uDE00B'),
      plans: [sim.feedPlan(2), sim.feedPlan(80)],
    };
  });
  assert.deepEqual(look.size, [21, 21]);
  assert.deepEqual(look.finders, [true, false, true, true, false, false, true, false]);
  assert.equal(look.same, true);
  assert.equal(look.differs, true);
  assert.equal(look.wide, true);
  assert.deepEqual(look.plans, [{ steps: 4, ms: 280 }, { steps: 80, ms: 4200 }]);
  await page.close();
});

test('with reduced motion a new ticket shows at once and the light never blinks', async () => {
  const { page, errors } = await openPage(started.browser.context, started.console.url);
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.evaluate(async (id) => (await import('/printer-sim.js')).openPrinterSimulator(id, 'Simulation - Ticket Printer'), PRINTER);
  await page.evaluate(() => {
    window.__ledSeen = [];
    const light = document.querySelector('#paper-sim .ps-led');
    new MutationObserver(() => window.__ledSeen.push(light.className)).observe(light, { attributes: true });
  });
  const before = (await call(page, 'printer_sim_view', { id: PRINTER })).printed.length;
  await printSample(page);
  await invokeUntil(page, 'printer_sim_view', { id: PRINTER }, (view) => view.printed.length === before + 1);
  await page.waitForFunction(() => document.querySelector('#paper-sim .ps-paper.is-done .ps-qr-text'));
  assert.equal(await page.evaluate(() => document.querySelector('#paper-sim .ps-window').classList.contains('is-feeding')), false);
  assert.equal(await page.evaluate(() => window.__ledSeen.some((c) => c.includes('is-busy'))), false);

  // Its stage is 60% of the window's height, padding in, whatever the page's zoom.
  for (const [width, height] of [[1200, 900], [900, 620]]) {
    await page.setViewportSize({ width, height });
    const stage = await page.evaluate(() => document.querySelector('#paper-sim .ps-stage').getBoundingClientRect().height);
    assert.ok(Math.abs(stage - Math.max(300, height * 0.6)) < 1, `the stage is ${stage} px high in a ${height} px window`);
  }
  await page.setViewportSize({ width: 1200, height: 760 });
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.getElementById('paper-sim').hidden), true);

  // Printed from the Hardware list: the message comes first and the window opens under it. The
  // message on top keeps the focus and Tab; the first Escape closes it alone, the window then
  // takes the focus, and the next Escape closes the window.
  for (const [action, said] of [['Print Sample Ticket', 'Sample ticket sent to the printer.'], ['Test Print', 'Test page sent to the printer.']]) {
    const row = `#hw-device-body tr[data-device-id="${PRINTER}"]`;
    await page.waitForSelector(`${row} .ra-trigger`);
    await page.click(`${row} .ra-trigger`);
    await page.click(`.ra-menu--open .ra-item:text-is("${action}")`);
    await page.waitForFunction((text) => !document.getElementById('paper-sim').hidden
      && document.getElementById('noticeBody').textContent.includes(text), said);
    const layers = () => page.evaluate(() => ({
      top: document.elementFromPoint(innerWidth / 2, innerHeight / 2).closest('.modal, .paper-sim').id,
      notice: !document.getElementById('noticeModal').hidden,
      window: !document.getElementById('paper-sim').hidden,
      focus: document.activeElement.id || document.activeElement.className,
    }));
    assert.deepEqual(await layers(), { top: 'noticeModal', notice: true, window: true, focus: 'noticeOk' }, action);
    await page.keyboard.press('Tab');
    assert.equal((await layers()).focus, 'noticeOk', `${action}: Tab stays on the message's OK`);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.getElementById('paper-sim').contains(document.activeElement));
    assert.deepEqual(await layers(), { top: 'paper-sim', notice: false, window: true, focus: 'ps-close' }, action);
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => document.getElementById('paper-sim').hidden), true, action);
    // The menu item that opened them is hidden by now: the focus goes back to the row's "⋯".
    await page.waitForFunction((r) => document.activeElement === document.querySelector(`${r} .ra-trigger`), row);
  }
  // Opened while a row menu is open, the window closes the menu: one Escape closes the window.
  const row = `#hw-device-body tr[data-device-id="${PRINTER}"]`;
  await page.click(`${row} .ra-trigger`);
  await page.waitForSelector('.ra-menu--open');
  await page.evaluate(async (id) => (await import('/printer-sim.js')).openPrinterSimulator(id, 'Simulation - Ticket Printer'), PRINTER);
  assert.deepEqual(await page.evaluate(() => [!!document.querySelector('.ra-menu--open'), document.getElementById('paper-sim').hidden]),
    [false, false]);
  await page.waitForFunction(() => document.getElementById('paper-sim').contains(document.activeElement));
  await page.keyboard.press('Escape');
  assert.deepEqual(await page.evaluate(() => [!!document.querySelector('.ra-menu--open'), document.getElementById('paper-sim').hidden]),
    [false, true]);
  await page.waitForFunction((r) => document.activeElement === document.querySelector(`${r} .ra-trigger`), row);
  assert.deepEqual(errors, []);
  await page.close();
});

test('a fault left on is cleared when the window opens, and the ticket it held comes out', async () => {
  const { page, errors } = await openPage(started.browser.context, started.console.url);
  await page.emulateMedia({ reducedMotion: 'reduce' });
  const covered = { cover_open: true, paper_out: false, offline: false, paper_low: false };
  await call(page, 'printer_sim_set', { id: PRINTER, switches: covered });
  const before = (await call(page, 'printer_sim_view', { id: PRINTER })).printed.length;
  await printSample(page).catch(() => {});
  // The job is held behind the cover; the window opens by itself for it, turns the fault off, and
  // the held ticket prints and shows.
  await invokeUntil(page, 'printer_sim_view', { id: PRINTER }, (view) => view.printed.length === before + 1);
  await page.waitForFunction(() => document.querySelector('#paper-sim .ps-qr-text')?.textContent === 'QR: SAMPLE-0001'
    && document.querySelector('#paper-sim .ps-led').classList.contains('is-ready')
    && document.querySelector('#paper-sim .ps-state').textContent === '');
  const released = await call(page, 'printer_sim_view', { id: PRINTER });
  assert.deepEqual(released.switches, { ...covered, cover_open: false });
  assert.equal(released.waiting, 0);
  assert.equal(await page.evaluate(() => document.querySelector('#paper-sim .ps-state').textContent), '');
  assert.equal(await page.evaluate(() => document.querySelectorAll('#paper-sim input').length), 0, 'the window has no switches');
  await page.keyboard.press('Escape');

  // Opened from the Hardware list with a fault left on and nothing held: the fault is turned off.
  await call(page, 'printer_sim_set', { id: PRINTER, switches: { ...covered, cover_open: false, paper_out: true, paper_low: true } });
  const asked = [];
  await page.route(/\/invoke\/[^/?]+/, (route) => {
    // Only the simulator's own commands: the bell's ten-second refresh may call in between.
    const name = new URL(route.request().url()).pathname.slice('/invoke/'.length);
    if (name.startsWith('printer_sim_')) asked.push(name);
    return route.continue();
  });
  await page.evaluate(async (id) => (await import('/printer-sim.js')).openPrinterSimulator(id, 'Simulation - Ticket Printer'), PRINTER);
  // The opening reads the printer, turns its faults off once and reads it again; the page's own
  // background refresh may read it once more meanwhile.
  assert.deepEqual(asked.filter((name, i) => name !== 'printer_sim_view' || asked[i - 1] !== 'printer_sim_view'),
    ['printer_sim_view', 'printer_sim_set', 'printer_sim_view']);
  assert.deepEqual((await call(page, 'printer_sim_view', { id: PRINTER })).switches,
    { cover_open: false, paper_out: false, offline: false, paper_low: false });
  assert.equal(await led(page), 'is-ready');
  await page.screenshot({ path: join(out, 'printer-sim-fault-cleared.png'), animations: 'disabled' });

  // With nothing on, opening only reads.
  asked.length = 0;
  await page.evaluate(async (id) => (await import('/printer-sim.js')).openPrinterSimulator(id, 'Simulation - Ticket Printer'), PRINTER);
  assert.deepEqual(asked, ['printer_sim_view', 'printer_sim_view']);
  assert.deepEqual(errors, []);
  await page.close();
});

test('when the first read fails the opening still reads the switches again and turns a fault off', async () => {
  const { page, errors } = await openPage(started.browser.context, started.console.url);
  await page.emulateMedia({ reducedMotion: 'reduce' });
  const off = { cover_open: false, paper_out: false, offline: false, paper_low: false };
  await call(page, 'printer_sim_set', { id: PRINTER, switches: { ...off, offline: true } });
  let reads = 0;
  await page.route(/\/invoke\/printer_sim_view$/, (route) => {
    reads += 1;
    if (reads === 1) return route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify('The printer could not be read.') });
    return route.continue();
  });
  const current = await page.evaluate(async (id) => (await import('/printer-sim.js')).openPrinterSimulator(id, 'Simulation - Ticket Printer'), PRINTER);
  assert.equal(current, true);
  await page.unroute(/\/invoke\/printer_sim_view$/);
  assert.deepEqual((await call(page, 'printer_sim_view', { id: PRINTER })).switches, off);
  assert.equal(await led(page), 'is-ready');
  assert.deepEqual(errors, []);
  await page.close();
});

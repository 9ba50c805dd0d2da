// The diagnostics panel against the hardware-test console's simulators: the indicator's display
// plays the problems it is told to, the live lines pause and resume without repeating a line, keep
// only the newest 800 and show what a device sends as text, and the simulator's words follow the
// kind of device.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';
import { fakeCommands } from './backend-fake.mjs';
import { consoleAndBrowser, invokeIn, invokeUntil, openPage, out, programs, simulatorStation } from './harness.mjs';

const WEIGHBRIDGE = '6f1c2a4e-0b7d-4c55-9a3e-2d8f5b6c7a10';
const WEIGH_SCALE = '0c9e8d7b-6a5f-4e3d-8c2b-1a0f9e8d7c6b';

const started = consoleAndBrowser({ station: simulatorStation(), program: programs.hardwareTest });

async function openPanel(page, id) {
  await page.evaluate(async (deviceId) => (await import('/hardware/diagnostics.js')).openDiagnostics(deviceId), id);
  await page.waitForFunction(() => document.querySelector('#slidePanelBody .hw-diag'));
}

const text = (page, selector) => page.evaluate((s) => document.querySelector(s)?.textContent ?? null, selector);
const buttonByText = (page, label) => page.locator('#slidePanelBody .hw-sim-btn', { hasText: new RegExp(`^${label}$`) });

test('the simulator card plays Silent and Overload on its display', async () => {
  const { page, errors } = await openPage(started.browser.context, started.console.url);
  await openPanel(page, WEIGHBRIDGE);
  assert.equal(await text(page, '#slidePanelTitle'), 'Diagnostics');
  assert.equal(await text(page, '#slidePanelSubtitle'), 'Simulation - Weighbridge');
  // The simulator runs: the display leaves "Not connected" once its live state says so.
  await page.waitForFunction(() => !document.querySelector('.hw-sim-display').classList.contains('is-off'));

  await buttonByText(page, 'Silent').click();
  // The fault first settles on the loaded weight, then the indicator falls silent.
  await page.waitForFunction(() => document.querySelector('.hw-sim-value').textContent === '- - - - -');
  assert.equal(await text(page, '.hw-sim-state'), 'Sending nothing');
  assert.match(await text(page, '.hw-sim-scenario'), /^Now: /);
  assert.equal(await page.evaluate(() => document.querySelector('.hw-sim-display').classList.contains('is-alert')), true);

  await buttonByText(page, 'Overload').click();
  await page.waitForFunction(() => document.querySelector('.hw-sim-value').textContent === 'OVERLOAD');
  assert.equal(await page.evaluate(() => document.querySelector('.hw-sim-display').classList.contains('is-alert')), true);
  for (const theme of ['light', 'dark']) {
    await page.evaluate((t) => { document.documentElement.dataset.theme = t; }, theme);
    await page.screenshot({ path: join(out, `diagnostics-overload-${theme}.png`), animations: 'disabled' });
  }

  // Enter without an empty weight says so and sends nothing.
  const calls = await fakeCommands(page, { simulator_preset_tare: () => 'should not be asked' });
  await page.fill('#slidePanelBody input[name="sim-second"]', '  ');
  await buttonByText(page, 'Enter').click();
  await page.waitForFunction(() => document.getElementById('noticeBody')?.textContent === "Enter the empty vehicle's weight first.");
  assert.deepEqual(calls, []);
  await page.click('#noticeOk');

  // A double click on a button that calls the console sends its command once.
  const gates = [];
  const held = await fakeCommands(page, {
    monitor_export: () => new Promise((resolve) => gates.push(() => resolve('/exports/monitor.txt'))),
    simulator_key: () => new Promise((resolve) => gates.push(() => resolve('Tare taken.'))),
  });
  await page.click('#slidePanelBody .hw-details summary');
  const exportLog = page.locator('#slidePanelBody .hw-export');
  for (const [button, name] of [[exportLog, 'monitor_export'], [buttonByText(page, 'Tare'), 'simulator_key']]) {
    await button.dblclick();
    while (gates.length === 0) await new Promise((resolve) => setTimeout(resolve, 20));
    // A round trip after the clicks: a second command sent by them has reached the fake by now.
    await invokeIn(page, 'app_info');
    gates.splice(0).forEach((open) => open());
    assert.deepEqual(held.map(([called]) => called), [name]);
    held.length = 0;
    if (name === 'monitor_export') {
      await page.waitForFunction(() => document.getElementById('noticeBody').textContent === 'Saved to /exports/monitor.txt');
      await page.click('#noticeOk');
    }
  }
  assert.deepEqual(errors, []);
  await page.close();
});

test('live lines pause and resume without repeating a line, then clear', async () => {
  const { page, errors } = await openPage(started.browser.context, started.console.url);
  await openPanel(page, WEIGHBRIDGE);
  await page.waitForFunction(() => document.querySelectorAll('.hw-log .hw-line').length >= 3);
  await page.click('#slidePanelBody .hw-pause');
  assert.equal(await text(page, '#slidePanelBody .hw-pause'), 'Resume');
  const shownWhilePaused = await page.evaluate(() => document.querySelectorAll('.hw-log .hw-line').length);
  const lastSeen = await page.evaluate(() => Number(document.querySelector('.hw-log .hw-line:last-child').dataset.seq));
  // Lines keep arriving at the back end while the box stands still.
  await invokeUntil(page, 'device_monitor', { id: WEIGHBRIDGE, since: lastSeen }, (lines) => lines.length >= 3, { every: 200 });
  assert.equal(await page.evaluate(() => document.querySelectorAll('.hw-log .hw-line').length), shownWhilePaused);

  await page.click('#slidePanelBody .hw-pause');
  // Three lines sent after the pause are shown. (Counted by their numbers: the box keeps the newest
  // 800, and on a slow machine the lines sent while the file's earlier tests ran may already fill it.)
  await page.waitForFunction((last) => Number(document.querySelector('.hw-log .hw-line:last-child')?.dataset.seq) >= last + 3, lastSeen);
  const seqs = await page.evaluate(() => [...document.querySelectorAll('.hw-log .hw-line')].map((l) => Number(l.dataset.seq)));
  assert.equal(new Set(seqs).size, seqs.length, 'no line shown twice');
  assert.ok(seqs.includes(lastSeen + 1), 'the line after the pause is shown');
  assert.deepEqual([...seqs].sort((a, b) => a - b), seqs, 'in order');
  const line = await page.evaluate(() => document.querySelector('.hw-log .hw-line .hw-line-time').textContent);
  assert.match(line, /^\d\d:\d\d:\d\d\.\d{3}$/);

  // Clear empties the box of every line it showed. The simulator keeps sending, so the box may hold
  // new lines by the time Clear has run (as many as a slow machine draws): each of them is newer.
  const lastBeforeClear = await page.evaluate(() => {
    const shown = Number(document.querySelector('.hw-log .hw-line:last-child').dataset.seq);
    document.querySelector('#slidePanelBody .hw-clear').click();
    return shown;
  });
  await page.waitForFunction(() => !document.querySelector('#slidePanelBody .hw-clear').hasAttribute('aria-busy'));
  const afterClear = await page.evaluate(() => [...document.querySelectorAll('.hw-log .hw-line')].map((l) => Number(l.dataset.seq)));
  assert.ok(afterClear.every((seq) => seq > lastBeforeClear), `only lines after ${lastBeforeClear}: ${afterClear}`);
  await page.waitForFunction((last) => Number(document.querySelector('.hw-log .hw-line')?.dataset.seq) > last, lastBeforeClear);

  // An answer on its way when Pause is pressed is not drawn; its lines come after Resume.
  const asking = /\/invoke\/device_monitor(\?|$)/;
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  let asked;
  const waiting = new Promise((resolve) => { asked = resolve; });
  await page.route(asking, async (route) => {
    const { since } = JSON.parse(route.request().postData() || '{}');
    asked();
    await held;
    await route.fulfill({ status: 200, contentType: 'application/json',
      body: JSON.stringify([{ seq: since + 1, at_ms: Date.now(), direction: 'rx', ascii: 'HELD', hex: '48 45 4C 44' }]) });
  });
  await waiting;
  await page.click('#slidePanelBody .hw-pause');
  const shownAtPause = await page.evaluate(() => document.querySelectorAll('.hw-log .hw-line').length);
  const answered = page.waitForResponse(asking);
  release();
  await answered;
  await page.unroute(asking);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  assert.equal(await page.evaluate(() => document.querySelectorAll('.hw-log .hw-line').length), shownAtPause);
  await page.click('#slidePanelBody .hw-pause');
  await page.waitForFunction((n) => document.querySelectorAll('.hw-log .hw-line').length > n, shownAtPause);
  assert.equal(await page.evaluate(() => document.querySelector('.hw-log').textContent.includes('HELD')), false);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the live lines keep the newest 800 and show what a device sends as text', async () => {
  const { page, errors } = await openPage(started.browser.context, started.console.url);
  let next = 1;
  const hostile = '<img src=x onerror="window.__owned=1">';
  await fakeCommands(page, {
    device_monitor: ({ since }) => {
      if (next > 900) return [];
      assert.equal(since, next - 1);
      const batch = [];
      for (const end = next + 450; next < end; next++) {
        batch.push({ seq: next, at_ms: 1765721000250, direction: 'rx', ascii: next === 900 ? hostile : `ST,GS,${next}`, hex: '53 54' });
      }
      return batch;
    },
  });
  await openPanel(page, WEIGH_SCALE);
  await page.waitForFunction(() => document.querySelector('.hw-log .hw-line:last-child')?.dataset.seq === '900');
  const kept = await page.evaluate(() => {
    const lines = [...document.querySelectorAll('.hw-log .hw-line')];
    return { count: lines.length, first: lines[0].dataset.seq, last: lines.at(-1).querySelector('.hw-line-text').textContent };
  });
  assert.deepEqual(kept, { count: 800, first: '101', last: hostile });
  assert.equal(await page.evaluate(() => document.querySelector('.hw-log img') === null && window.__owned === undefined), true);
  assert.deepEqual(errors, []);
  await page.close();
});

test('each kind of device gets its own simulator words; a device with no status reads "—"', async () => {
  const { page, errors } = await openPage(started.browser.context, started.console.url);
  await openPanel(page, WEIGH_SCALE);
  const labels = () => page.evaluate(() => [...document.querySelectorAll('#slidePanelBody .hw-sim-btn')].map((b) => b.textContent));
  const scale = await labels();
  for (const word of ['Whole Unit', 'Hand On', 'Object Under', 'Filled On']) assert.ok(scale.includes(word), word);

  await fakeCommands(page, {
    device_list: () => ({
      devices: [{
        config: { id: 'generic-1', name: 'Bench serial', device_type: 'generic', connection: 'simulator' },
        status: null, seal: {}, legal_label: '', location: '',
      }],
    }),
    simulator_live: () => ({ running: false }),
    simulator_controls: () => ({ send_gross_tare_net: false }),
    simulator_set: () => {
      throw 'The simulator is not running.';
    },
    device_monitor: () => [],
  });
  await openPanel(page, 'generic-1');
  // A tick the simulator refused is taken back, so it never shows what the simulator does not do.
  await page.check('#slidePanelBody input[name="sim-send-gtn"]');
  await page.waitForSelector('#noticeModal:not([hidden])');
  assert.equal(await page.textContent('#noticeBody'), 'The simulator is not running.');
  await page.click('#noticeOk');
  await page.waitForFunction(() => !document.querySelector('#slidePanelBody input[name="sim-send-gtn"]').checked);
  const generic = await labels();
  for (const word of ['Loaded On', 'Person Off', 'Bolt']) assert.ok(generic.includes(word), word);
  assert.ok(!generic.includes('Whole Unit'));
  const pairs = await page.evaluate(() => Object.fromEntries([...document.querySelectorAll('#slidePanelBody dt')]
    .map((dt) => [dt.textContent, dt.nextElementSibling.textContent])));
  assert.equal(pairs.Port, '—');
  assert.equal(pairs.Counters, 'Connect first');
  assert.equal(await text(page, '.hw-sim-state'), 'Not connected');
  // A device the page does not list opens nothing.
  await page.evaluate(async () => (await import('/hardware/diagnostics.js')).openDiagnostics('nobody'));
  assert.equal(await text(page, '#slidePanelSubtitle'), 'Bench serial');
  assert.deepEqual(errors, []);
  await page.close();
});

test('"View Diagnostics" on a device row of Hardware & Legal opens the panel for that device', async () => {
  const { page, errors } = await openPage(started.browser.context, started.console.url);
  const row = `#hw-device-body tr[data-device-id="${WEIGH_SCALE}"]`;
  await page.waitForSelector(`${row} .ra-trigger`);
  await page.click(`${row} .ra-trigger`);
  await page.locator(`${row} .ra-item`, { hasText: 'View Diagnostics' }).click();
  await page.waitForFunction(() => document.querySelector('#slidePanelBody .hw-diag'));
  assert.equal(await text(page, '#slidePanelSubtitle'), 'Simulation - Weigh Scale');
  assert.equal(await page.locator('#slidePanelBody .hw-sim-btn', { hasText: 'Whole Unit' }).count(), 1);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the steps and problems send their scenario; the live state reads as the indicator shows it', async () => {
  const { page } = await openPage(started.browser.context, started.console.url);
  const seen = await page.evaluate(async () => {
    const sim = await import('/hardware/simulator-controls.js');
    const diag = await import('/hardware/diagnostics.js');
    const bridge = sim.simulatorWords('scale');
    const bench = sim.simulatorWords('weigh_scale');
    return {
      loaded: sim.scenarioFor(bridge, 'loaded_on', ' 50000 ', '15000'),
      empty: sim.scenarioFor(bench, 'empty_on', '402.5', ''),
      bolt: sim.scenarioFor(bench, 'bolt', '', '2.5'),
      looks: [
        sim.liveLook({ running: false, state: 'weight' }),
        sim.liveLook({ running: true, state: 'underload', shown: '-5', places: 0, stable: true, net: false, zero: false }),
        sim.liveLook({ running: true, state: 'weight', shown: '1234.5', places: 2, stable: false, net: true, zero: false }),
      ].map((l) => [l.value.replace(/[^\d.—A-Z-]/g, ''), l.off, l.alert, l.stable, l.net, l.line]),
      byte: diag.statusByte(0x41),
      kept: diag.keepEntries([1, 2, 3], [4, 5], 4),
    };
  });
  assert.deepEqual(seen.loaded, { kind: 'visit', weight: '50000', person: '70', bolt: '25', wait_ms: 8000, empty: '15000' });
  assert.deepEqual(seen.empty, { kind: 'visit', weight: '0', person: '2', bolt: '0.25', wait_ms: 8000, empty: '0' });
  assert.deepEqual(seen.bolt, { kind: 'bolt', weight: '0', person: '2', bolt: '0.25', wait_ms: 8000, empty: '2.5' });
  assert.deepEqual(seen.looks, [
    ['—', true, false, false, false, 'Not connected'],
    ['UNDERLOAD', false, true, false, false, 'Gross · steady'],
    ['1234.50', false, false, false, true, 'Net · moving'],
  ]);
  assert.equal(seen.byte, 'A 0x41');
  assert.deepEqual(seen.kept, [2, 3, 4, 5]);
  await page.close();
});

test('the cards\' and groups\' tooltips are the kit\'s info tooltips, lifted over the panel when hovered', async () => {
  const { page, errors } = await openPage(started.browser.context, started.console.url);
  await openPanel(page, WEIGHBRIDGE);
  const tips = await page.evaluate(() => [...document.querySelectorAll('#slidePanelBody .help-tooltip')].map((tip) => [
    tip.parentElement.firstChild.nodeType === Node.TEXT_NODE ? tip.parentElement.firstChild.textContent
      : tip.parentElement.textContent.replace(tip.textContent, '').trim(),
    tip.querySelector('.tooltip-content').textContent, tip.hasAttribute('title')]));
  assert.deepEqual(tips, [
    ['Simulator', 'A pretend indicator for testing and training. Never legal for trade.', false],
    ['Weigh', 'The Weighbridge screen locks the gross at step 1 and the tare at step 3, then shows the net.', false],
    ['Problems', 'Each plays out an anomaly or fault. The weighing screen flags it at the lock.', false],
    ['Tare', 'Enter Tare uses the Empty Vehicle weight; Tare the Load takes whatever is on the platform now. Weighbridge records don\'t use these: the console weighs the vehicle twice.', false],
    ['Live Lines', 'Every line the scale sends, as it arrives.', false],
  ]);
  // Hovered, each bubble shows in the UI layer above the side panel and stays while the scale sends:
  // the live log scrolls to its newest line each time, and the simulator's display is redrawn.
  await page.waitForFunction(() => document.querySelectorAll('.hw-log .hw-line').length >= 1);
  const count = () => page.evaluate(() => document.querySelectorAll('.hw-log .hw-line').length);
  const tipsEl = page.locator('#slidePanelBody .help-tooltip');
  for (let i = tips.length - 1; i >= 0; i--) {
    const [title, said] = tips[i];
    await tipsEl.nth(i).hover();
    await page.waitForSelector('#cui-layer .tooltip-content--lifted');
    // Three more lines arrive, each scrolling the log to its end.
    const lines = await count();
    await page.waitForFunction((n) => document.querySelectorAll('.hw-log .hw-line').length >= Math.min(n + 3, 800), lines);
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    assert.equal(await text(page, '#cui-layer .tooltip-content--lifted'), said, `${title}: open while lines arrive`);
    if (title === 'Live Lines') await page.screenshot({ path: join(out, 'diagnostics-tooltip.png'), animations: 'disabled' });
  }
  // Escape closes the bubble alone; the panel stays.
  await page.keyboard.press('Escape');
  assert.deepEqual(await page.evaluate(() => [!!document.querySelector('.tooltip-content--lifted'),
    document.getElementById('slidePanel').classList.contains('is-open')]), [false, true]);
  assert.deepEqual(errors, []);
  await page.close();
});

test('a device disconnected on one page shows disconnected on another page, and its open Diagnostics follow', async () => {
  const one = await openPage(started.browser.context, started.console.url);
  const two = await openPage(started.browser.context, started.console.url);
  const row = `#hw-device-body tr[data-device-id="${WEIGHBRIDGE}"]`;
  const stateOf = (page) => page.evaluate((s) => document.querySelector(s)?.cells[5].textContent ?? null, row);
  const actionsOf = (page) => page.evaluate((s) => [...document.querySelectorAll(`${s} .ra-item`)].map((item) => item.textContent.trim()), row);
  for (const { page } of [one, two]) {
    await page.waitForFunction((s) => document.querySelector(s)?.cells[5].textContent === 'Receiving'
      && document.getElementById('hw-sum-receiving').textContent === '2 of 2', row);
  }
  // The second page keeps the device statuses it is sent, and shows the device's Diagnostics.
  await two.page.evaluate(async (id) => {
    window.__statuses = [];
    (await import('/core/bridge.js')).listen('device-status', (status) => {
      if (status && status.device_id === id) window.__statuses.push(status);
    });
  }, WEIGHBRIDGE);
  await two.page.click(`${row} .ra-trigger`);
  await two.page.locator(`${row} .ra-item`, { hasText: 'View Diagnostics' }).click();
  await two.page.waitForFunction(() => document.querySelector('#slidePanelBody .hw-diag'));

  await one.page.click(`${row} .ra-trigger`);
  await one.page.click('.ra-menu--open .ra-item:text-is("Disconnect")');
  await one.page.waitForFunction((s) => document.querySelector(s)?.cells[5].textContent === 'Disconnected', row);

  // The other page: the row, the summary and the row's actions follow the stop.
  await two.page.waitForFunction((s) => document.querySelector(s)?.cells[5].textContent === 'Disconnected', row);
  assert.equal(await two.page.evaluate(() => document.getElementById('hw-sum-receiving').textContent), '1 of 2');
  const actions = await actionsOf(two.page);
  assert.ok(actions.includes('Connect') && !actions.includes('Disconnect'), actions.join(', '));
  // Its Diagnostics show the device's last status: the counts it stopped with.
  const last = await two.page.evaluate(() => window.__statuses.at(-1));
  assert.equal(last.state, 'disconnected');
  assert.equal(last.message, null);
  const pair = (label) => two.page.evaluate((wanted) => {
    const term = [...document.querySelectorAll('#slidePanelBody .hw-pairs dt')].find((dt) => dt.textContent === wanted);
    return term ? term.nextElementSibling.textContent : null;
  }, label);
  assert.equal(await pair('Bytes In / Out'), `${last.counters.rx_bytes} / ${last.counters.tx_bytes}`);
  await two.page.screenshot({ path: join(out, 'diagnostics-stopped-elsewhere.png'), animations: 'disabled' });
  await two.page.keyboard.press('Escape');
  await two.page.waitForFunction(() => !document.getElementById('slidePanel').classList.contains('is-open'));
  await two.page.screenshot({ path: join(out, 'hardware-stopped-elsewhere.png'), fullPage: true, animations: 'disabled' });
  assert.equal(await stateOf(one.page), 'Disconnected');

  // Connected again from the first page, both follow.
  await one.page.click(`${row} .ra-trigger`);
  await one.page.click('.ra-menu--open .ra-item:text-is("Connect")');
  for (const { page } of [one, two]) {
    await page.waitForFunction((s) => document.querySelector(s)?.cells[5].textContent === 'Receiving', row);
  }
  assert.deepEqual([...one.errors, ...two.errors], []);
  await one.page.close();
  await two.page.close();
});

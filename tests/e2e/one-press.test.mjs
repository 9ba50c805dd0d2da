// One press, one act, on the real screens: each place pressed with Enter twice (50 ms and 300 ms
// apart), with Enter held down (its repeats) and with a mouse double click runs what one press runs
// (the commands the page sends, counted on their way to the console), and leaves the focus on a
// control of the same part: never on the page's body, never on another row's control. The console
// is linked to the test server's demo organization, with the simulators and the simulator printer.
// Its desktop opener is a stand-in that notes what it was asked to show and fails, as on a PC with
// no desktop (Export's "show it in its folder" is then refused, and the page goes on without it).
import assert from 'node:assert/strict';
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import {
  call, enterTwice, ONE_GESTURE_MS, openPage, out, simulatorStationWithPrinter, startBrowser, startConsole, WAIT_MS,
} from './harness.mjs';
import { settleCalls, trackCalls } from './calls.mjs';
import { startPrepServer } from './prep-organization.mjs';

const PIN = '135790'; // a Console Admin: Settings needs one
const started = { server: null, console: null, browser: null, opener: null };
before(async () => {
  started.opener = mkdtempSync(join(tmpdir(), 'e2e-opener-'));
  const script = join(started.opener, 'xdg-open');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${join(started.opener, 'opened')}'\nexit 1\n`);
  chmodSync(script, 0o755);
  started.server = await startPrepServer();
  started.console = await startConsole({
    station: simulatorStationWithPrinter(), env: { PATH: `${started.opener}:${process.env.PATH}` },
  });
  started.browser = await startBrowser();
  await call(started.console, 'set_server', { server: started.server.url });
});
after(async () => {
  await started.browser?.close();
  await started.console?.stop();
  await started.server?.stop();
  if (started.opener) rmSync(started.opener, { recursive: true, force: true });
});

// What the desktop opener was asked to show, one line each.
const opened = () => {
  try {
    return readFileSync(join(started.opener, 'opened'), 'utf8').split('\n').filter(Boolean);
  } catch {
    return [];
  }
};

// The commands that act (not the reads, polls and reloads).
const ACTS = /^(print_|printer_test|save_|lock_|clear_|delete_|remove_|send_|start_batch|finish_|accept_|return_|retry_|discard_|acknowledge_|import_|export_|add_|set_|connect_|upload_|operator_sign)/;

// The page at rest: no command on its way, two frames without a new one, and the focus a press
// moved taking keys again.
async function settle(page, tracker) {
  if (!(await settleCalls(page, tracker))) {
    throw new Error(`still on their way after 30 s: ${[...tracker.inflight].map((r) => r.url()).join(', ')}`);
  }
  await page.waitForFunction(() => !document.documentElement.hasAttribute('data-focus-guard'));
}

// Where the focus is, as a person reads it: the row it sits in, then the control.
const focusedIn = (page) => page.evaluate(() => {
  const at = document.activeElement;
  if (!at || at === document.body || at === document.documentElement) return 'BODY';
  const row = at.closest('tr[data-ref], tr[data-lot], tr[data-row-key], tr[data-id]');
  const key = row ? row.dataset.ref || row.dataset.lot || row.dataset.rowKey || row.dataset.id : '';
  const own = at.id || at.getAttribute('aria-label') || (at.matches('button, h1, h2') ? at.textContent.trim() : '') || at.className || at.tagName;
  return `${key && row !== at ? `[${key}] ` : ''}${own}`;
});

async function showView(page, name) {
  await page.evaluate(async (view) => (await import('/core/shell.js')).showView(view), name);
  await page.waitForFunction((view) => !document.getElementById(`${view}-view`).hidden, name);
}

const WAYS = {
  'Enter twice, 50 ms apart': (page) => enterTwice(page, 50),
  'Enter twice, 300 ms apart': (page) => enterTwice(page, 300),
  'Enter held': async (page) => {
    await page.keyboard.down('Enter');
    for (let i = 0; i < 8; i += 1) await page.keyboard.down('Enter'); // the key's repeats
    await page.keyboard.up('Enter');
  },
  'a double click': (page, control) => page.dblclick(control),
};

// Each place: how to reach it (`reach`, run before every way), the control pressed, the commands
// one press sends, the message it brings (if any), and where the focus may rest afterwards (`at`).
const LOT = 'L-1000';
const PLACES = [
  {
    name: "the connect screen's Connect (a code not accepted)", control: '#submit', calls: { connect_station: 1 }, at: /^(submit|auth-code)$/,
    async reach(page) {
      await page.waitForSelector('#connect-screen:not([hidden])');
      await page.waitForSelector('#submit:not([disabled])');
      await page.fill('#auth-code', 'NOT-A-CODE');
    },
  },
  {
    name: "Settings' Export", control: '#data-export', calls: { export_console_data: 1 }, at: /^data-export$/,
    async reach(page) {
      await showView(page, 'settings');
      await page.waitForSelector('#data-export:not([disabled])');
    },
  },
  {
    name: "Settings' Save Stage", control: '#prep-settings-save', calls: { save_station_stage: 1 }, at: /^prep-settings-save$/,
    async reach(page) {
      await showView(page, 'settings');
      await page.waitForSelector('#prep-settings-save:not([aria-busy="true"])');
    },
  },
  {
    name: "Material Preparation's lot row", control: `#prep-lots tr[data-lot="${LOT}"]`, calls: {}, at: /^(?!\[|BODY$)/,
    async reach(page) {
      await showView(page, 'prep');
      if (await page.isVisible('#prep-lot-close')) await page.click('#prep-lot-close');
      await page.waitForSelector(`#prep-lots tr[data-lot="${LOT}"]`);
    },
    opened: (page) => page.waitForSelector('#prep-wall .prep-lane'),
  },
  {
    name: 'Add Vehicle', control: '#prep-add-vehicle', calls: {}, at: /^(?!\[|BODY$)/,
    async reach(page) {
      await showView(page, 'prep');
      if (await page.isVisible('#prep-picker-cancel')) await page.click('#prep-picker-cancel');
      if (!(await page.isVisible('#prep-add-vehicle'))) await page.click(`#prep-lots tr[data-lot="${LOT}"]`);
      await page.waitForSelector('#prep-add-vehicle');
    },
    opened: (page) => page.waitForSelector('#prep-picker-cancel'),
  },
  {
    name: "the vehicle picker's Cancel", control: '#prep-picker-cancel', calls: {}, at: /^prep-add-vehicle$/,
    async reach(page) {
      await showView(page, 'prep');
      if (!(await page.isVisible('#prep-picker-cancel'))) {
        if (!(await page.isVisible('#prep-add-vehicle'))) await page.click(`#prep-lots tr[data-lot="${LOT}"]`);
        await page.click('#prep-add-vehicle');
      }
      await page.waitForSelector('#prep-picker-cancel');
    },
    opened: (page) => page.waitForSelector('#prep-add-vehicle'),
  },
  {
    name: "the pick bar's Clear", control: '#prep-pick-clear', calls: {}, at: /^(?!\[|BODY$)/,
    async reach(page) {
      await showView(page, 'prep');
      if (await page.isVisible('#prep-picker-cancel')) await page.click('#prep-picker-cancel');
      if (!(await page.isVisible('#prep-wall'))) await page.click(`#prep-lots tr[data-lot="${LOT}"]`);
      await page.waitForSelector('#prep-wall .prep-select-all');
      if (!(await page.isVisible('#prep-pick-clear'))) await page.click('#prep-wall .prep-select-all');
      await page.waitForSelector('#prep-pick-clear');
    },
    opened: (page) => page.waitForSelector('#prep-pick-bar', { state: 'hidden' }),
  },
  {
    name: "the pager's Next page reaching the last page", control: '#vehicle-list-container .tc-pager .tc-next', calls: {}, at: /^(?!\[|BODY$)/,
    async reach(page) {
      await showView(page, 'vehicle');
      await page.waitForSelector('#vehicle-body tr[data-ref]', { state: 'attached' });
      // 25 rows a page: the 31 entries take two.
      await page.evaluate(() => {
        const size = document.querySelector('#vehicle-list-container .tc-pager .tc-page-size');
        if (size.value === '25') return;
        size.value = '25';
        size.dispatchEvent(new Event('change', { bubbles: true }));
      });
      const first = '#vehicle-list-container .tc-pager .tc-first';
      if (await page.isEnabled(first)) await page.click(first);
      await page.waitForSelector('#vehicle-list-container .tc-pager .tc-next:not([disabled])');
    },
    // Disabled by the pager under the focus, it keeps the focus and reads disabled.
    opened: (page) => page.waitForFunction(() => document.querySelector('#vehicle-list-container .tc-pager .tc-next').disabled),
  },
  {
    // Its row: the first of the list's first page, read when the place is reached.
    name: 'the printer simulator opened from a row menu', control: '.ra-menu--open .ra-item:text-is("Print Gate Pass")',
    calls: { print_slip: 1 }, message: 'Sent to Simulation - Printer.',
    at: { test(at) { return at !== 'BODY' && (!at.startsWith('[') || at.startsWith(`[${this.row}] `)); }, toString() { return `not BODY, in no row but [${this.row}]`; } },
    async reach(page) {
      await showView(page, 'vehicle');
      if (await page.isVisible('#paper-sim .ps-close')) await page.click('#paper-sim .ps-close');
      await page.waitForSelector('#paper-sim', { state: 'hidden' });
      const first = '#vehicle-list-container .tc-pager .tc-first';
      if (await page.isEnabled(first)) await page.click(first);
      const row = '#vehicle-body tr[data-ref]:not(.tc-page-off)';
      this.at.row = await page.getAttribute(row, 'data-ref');
      await page.click(`${row} .ra-trigger`);
      await page.waitForSelector(this.control);
    },
    opened: (page) => page.waitForSelector('#paper-sim:not([hidden])'),
  },
];

test('one press, one act: Enter twice, a held Enter and a double click run what one press runs and leave the focus on its own part', async () => {
  const { page, errors } = await openPage(started.browser.context, started.console.url);
  await page.setViewportSize({ width: 1400, height: 900 });
  // Only what acts is waited for: a read may wait on the server as long as it likes.
  const tracker = trackCalls(page, (name) => ACTS.test(name));
  // Every request refused, with its answer, and every resource the browser says it failed to load,
  // with its address.
  const refusals = [];
  page.on('response', (response) => {
    if (response.status() >= 400) {
      refusals.push(response.text().then((body) => `${new URL(response.url()).pathname} ${response.status()} ${body}`));
    }
  });
  const failedLoads = [];
  page.on('console', (message) => {
    if (message.type() === 'error' && message.text().startsWith('Failed to load resource:')) {
      failedLoads.push(`${new URL(message.location().url).pathname} ${message.text()}`);
    }
  });
  // Export asks for its file to be shown in its folder and goes on without waiting for the answer.
  let reveals = 0;
  page.on('response', (response) => {
    if (new URL(response.url()).pathname === '/reveal') reveals += 1;
  });
  const seen = [];
  const want = [];
  const drive = async (place) => {
    for (const [way, run] of Object.entries(WAYS)) {
      let from;
      // Two presses the machine kept further apart than one gesture allows are pressed again.
      for (let tries = 1; ; tries += 1) {
        await place.reach(page);
        await settle(page, tracker);
        if (way !== 'a double click') await page.focus(place.control);
        from = tracker.calls.length;
        const span = await run(page, place.control);
        const oneGesture = typeof span !== 'number' || span < ONE_GESTURE_MS;
        // Two gestures: the second press may have undone what the first opened.
        if (place.opened && oneGesture) await place.opened(page);
        await settle(page, tracker);
        if (oneGesture) break;
        if (tries === 8) throw new Error(`${place.name}, ${way}: the two presses were never within ${ONE_GESTURE_MS} ms of each other`);
        const message = await page.evaluate(() => !document.getElementById('noticeModal').hidden);
        if (message) {
          await page.click('#noticeOk');
          await page.waitForSelector('#noticeModal', { state: 'hidden' });
        }
      }
      const calls = {};
      for (const name of tracker.calls.slice(from)) if (ACTS.test(name)) calls[name] = (calls[name] || 0) + 1;
      const at = await focusedIn(page);
      // A message the press brought, read and closed.
      const message = await page.evaluate(() => (document.getElementById('noticeModal').hidden ? null : document.getElementById('noticeBody').textContent));
      if (message !== null) {
        await page.click('#noticeOk');
        await page.waitForSelector('#noticeModal', { state: 'hidden' });
      }
      seen.push({ place: place.name, way, calls, at, message });
      want.push({ place: place.name, way, calls: place.calls, at: place.at.test(at) ? at : `${place.at}`, message: place.message || null });
    }
    await page.screenshot({ path: join(out, `one-press-${place.name.replace(/\W+/g, '-').slice(0, 60)}.png`), animations: 'disabled' });
  };
  await drive(PLACES[0]);
  // Linked for real, with an admin signed in and 30 entries of the console's own (two pages of 25).
  await call(started.console, 'connect_station', { authCode: 'DEMO-GATE-CONSOLE' });
  await call(started.console, 'operator_refresh');
  await call(started.console, 'operator_sign_in', { pin: PIN });
  await call(started.console, 'save_station_stage', { stage: 'unloading' });
  const photos = ['front', 'back', 'side', 'bed_level', 'chassis'].map((slot) => ({ slot, data_url: `data:image/jpeg;base64,${Buffer.from(`\xff\xd8\xff${slot}`, 'latin1').toString('base64')}` }));
  for (let i = 0; i < 30; i += 1) {
    await call(started.console, 'save_vehicle_entry', {
      fields: { vehicle_number: `KA 03 OP ${100 + i}`, transport_name: 'Coastline Logistics', vehicle_direction: 'out', load_status: 'empty' }, photos,
    });
  }
  await page.reload();
  await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
  for (const place of PLACES.slice(1)) await drive(place);
  assert.deepEqual(seen, want);
  // Refused, and nothing else: the code not accepted, to each Connect the page sent (one a way, and
  // one more for each pair pressed again), and the folder this PC cannot show, to the reveal each
  // Export asked for once its file was saved (which the page goes on without).
  const connects = tracker.calls.filter((name) => name === 'connect_station').length;
  const exports = tracker.calls.filter((name) => name === 'export_console_data').length;
  assert.ok(connects >= Object.keys(WAYS).length);
  assert.ok(exports >= Object.keys(WAYS).length);
  for (const end = Date.now() + WAIT_MS; reveals < exports || failedLoads.length < connects + exports;) {
    if (Date.now() > end) {
      throw new Error(`${reveals} of ${exports} reveals answered; ${connects} connects; refused: ${JSON.stringify(await Promise.all(refusals))}; `
        + `failed loads: ${JSON.stringify(failedLoads)}; opener asked: ${JSON.stringify(opened())}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  const refusedLoad = (path) => `${path} Failed to load resource: the server responded with a status of 400 (Bad Request)`;
  assert.deepEqual(await Promise.all(refusals), [
    ...Array(connects).fill('/invoke/connect_station 400 "This auth code was not accepted."'),
    ...Array(exports).fill('/reveal 400 "This PC could not open the folder."'),
  ]);
  assert.deepEqual(failedLoads, [...Array(connects).fill(refusedLoad('/invoke/connect_station')), ...Array(exports).fill(refusedLoad('/reveal'))]);
  assert.equal(opened().length, exports);
  assert.ok(opened().every((folder) => folder.endsWith('Dravenley Console Exports')), opened().join('\n'));
  assert.deepEqual(errors.filter((error) => !error.startsWith('Failed to load resource:')), []);
  await page.close();
});

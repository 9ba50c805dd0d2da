// Hardware & Legal and the device editor against the hardware-test console (devices without anyone
// signed in) and a scale indicator on a pseudo-terminal: the list, the protocol profiles, the
// editor's fields as kind and connection change, Find Settings, saving, seals and the simulators.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, beforeEach, test } from 'node:test';
import { openPage, out, programs, reopenIfLeftOpen, sectionAtRest, settled, startBrowser, startConsole } from './harness.mjs';

const fixtures = new URL('./fixtures/', import.meta.url).pathname;
const PYTHON = existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
const BENCH_ID = '5d2f8a61-3c4b-4e7a-9f10-2b3c4d5e6f70';
const TYPED_PORT = '/dev/ttyBench-typed';

// The indicator: a python script holding a pseudo-terminal; its device end's path is its first line.
async function startIndicator() {
  const child = spawn(PYTHON, [join(fixtures, 'pty-scale.py')], { stdio: ['pipe', 'pipe', 'inherit'] });
  const path = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once('line', resolve);
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`the indicator ended (${code})`)));
  });
  return {
    path,
    async stop() {
      if (child.exitCode !== null) return;
      const ended = new Promise((resolve) => child.once('exit', resolve));
      child.stdin.end();
      await ended;
    },
  };
}

const started = { indicator: null, console: null, browser: null, home: null };
before(async () => {
  started.indicator = await startIndicator();
  started.home = mkdtempSync(join(tmpdir(), 'e2e-home-'));
  mkdirSync(join(started.home, 'Documents'));
  started.console = await startConsole({
    program: programs.hardwareTest,
    env: {
      HOME: started.home, XDG_CONFIG_HOME: join(started.home, '.config'),
      DRAVENLEY_PICK_FILE: join(fixtures, 'acme-x1-profile.json'),
    },
    station: {
      devices: {
        schema_version: 1,
        manual_ports: [started.indicator.path],
        devices: [{
          id: BENCH_ID, name: 'Bench monitor', device_type: 'generic', enabled: false, connection: 'serial',
          serial: { port: TYPED_PORT, baud: 14400 },
        }],
      },
    },
  });
  started.browser = await startBrowser();
});
after(async () => {
  await started.browser?.close();
  await started.console?.stop();
  await started.indicator?.stop();
  if (started.home) rmSync(started.home, { recursive: true, force: true });
});

// ---- page helpers ----

// The message dialog's title and text; it is closed.
async function notice(page) {
  await page.waitForSelector('#noticeModal:not([hidden])');
  const shown = await page.evaluate(() => [
    document.getElementById('noticeTitle').textContent, document.getElementById('noticeBody').textContent,
  ]);
  await page.click('#noticeOk');
  await page.waitForSelector('#noticeModal', { state: 'hidden' });
  return shown;
}

// Answers the reason dialog with `reason`; gives the sentence it asked with.
async function giveReason(page, reason) {
  await page.waitForSelector('#commonModal:not([hidden]) #hw-reason');
  const asked = await page.evaluate(() => [
    document.getElementById('modalTitle').textContent, document.getElementById('modalBody').textContent,
  ]);
  await page.fill('#hw-reason', reason);
  await page.click('#commonModal .modal-actions .btn-primary');
  await page.waitForSelector('#commonModal', { state: 'hidden' });
  return asked;
}

async function rowAction(page, row, text) {
  await page.waitForSelector(`${row} .ra-trigger`);
  await page.click(`${row} .ra-trigger`);
  await page.click(`.ra-menu--open .ra-item:text-is("${text}")`);
}

async function rowActions(page, row) {
  await page.waitForSelector(`${row} .ra-trigger`);
  return page.evaluate((selector) => [...document.querySelectorAll(`${selector} .ra-item`)].map((item) => item.textContent.trim()), row);
}

async function choose(page, id, value) {
  await page.evaluate(([selectId, chosen]) => {
    const select = document.getElementById(selectId);
    select.value = chosen;
    select.dispatchEvent(new Event('change', { bubbles: true }));
  }, [id, value]);
}

// The ids of the editor's parts and fields that are shown.
async function shownFields(page, ids) {
  return page.evaluate((list) => list.filter((id) => {
    const node = document.getElementById(id);
    return !!node && node.getClientRects().length > 0;
  }), ids);
}

// A row's cell texts, without its row menu.
async function cellTexts(page, row) {
  return page.evaluate((selector) => [...document.querySelector(selector).cells].map((cell) => {
    const copy = cell.cloneNode(true);
    for (const menu of copy.querySelectorAll('.ra')) menu.remove();
    return copy.textContent.trim();
  }), row);
}

async function listedDevice(page, name) {
  return page.evaluate((wanted) => window.__DRAVENLEY__.core.invoke('device_list', {})
    .then((answer) => answer.devices.find((row) => row.config.name === wanted)), name);
}

let page;
let errors;
// The saving and file commands the tests below look for, in the order the page sent them. Only
// these are kept: the page also reads on its own timers and reports the person's activity on any
// click, whenever a loaded machine lets those fall.
const sent = [];
const RECORDED = new Set(['device_save', 'device_import', 'device_export', 'export_files', 'weigh_profile_import']);

// Each test starts from a page with nothing left open by the one before.
beforeEach(async (t) => {
  const left = await reopenIfLeftOpen(page);
  if (left.length) t.diagnostic(`the page was loaded again: the test before left ${left.join(', ')} open`);
});

test('the page opens on Hardware & Legal with the saved device, its legal wording and the summary', async () => {
  ({ page, errors } = await openPage(started.browser.context, started.console.url));
  page.on('request', (request) => {
    const match = /\/invoke\/([a-z_]+)/.exec(request.url());
    if (match && RECORDED.has(match[1])) sent.push(match[1]);
  });
  await page.waitForSelector(`#hw-device-body tr[data-device-id="${BENCH_ID}"]`);
  assert.equal(await page.evaluate(() => document.getElementById('hardware-view').hidden), false);
  assert.deepEqual(await cellTexts(page, `tr[data-device-id="${BENCH_ID}"]`),
    ['Bench monitor', '—', 'Generic Serial', TYPED_PORT, '—', 'Disconnected', 'Not legal for trade', 'Changed since verification', '']);
  assert.deepEqual(await page.evaluate(() => ['hw-sum-devices', 'hw-sum-receiving', 'hw-sum-profiles']
    .map((id) => document.getElementById(id).textContent)), ['1', '0 of 1', '0']);
  assert.equal(await page.textContent('#hw-profile-body'), 'No protocol profiles yet. Use Import Profile to add one.');
  // Without a profile there is no row menu, and no "Actions" header over nothing.
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('#hw-profile-table th.actions-header')).display), 'none');
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#hw-nav .hw-nav-link')].map((a) => a.textContent)),
    ['Hardware', 'Protocol Profiles', 'Operators', 'Sign-In and Approval Rules', 'About / Legal', 'Hardware Seals', 'Audit Log']);
  // The header's secondary buttons sit in one menu before the main one.
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#hw-head-buttons .ra--header .ra-item')]
    .map((item) => item.id)), ['hw-add-sim', 'hw-import', 'hw-export']);
});

test('the section list holds all seven sections; openHardware scrolls to one and the highlight follows', async () => {
  const links = () => page.evaluate(() => [...document.querySelectorAll('#hw-nav .hw-nav-link')]
    .map((a) => [a.textContent, a.dataset.section, a.classList.contains('is-active')]));
  const names = [['Hardware', 'devices'], ['Protocol Profiles', 'profiles'], ['Operators', 'operators'],
    ['Sign-In and Approval Rules', 'rules'], ['About / Legal', 'about'], ['Hardware Seals', 'seals'], ['Audit Log', 'audit']];
  assert.deepEqual((await links()).map(([text, id]) => [text, id]), names.map(([text, key]) => [text, `hw-sec-${key}`]));
  for (const key of ['operators', 'about', 'devices']) {
    await page.evaluate(async (k) => (await import('/hardware/hardware.js')).openHardware(k), key);
    // Only the sections column scrolls: the section starts at its top, and it is the one marked.
    assert.deepEqual(await sectionAtRest(page, '#hw-main', `hw-sec-${key}`), [`hw-sec-${key}`]);
    const top = await page.evaluate((k) => document.getElementById(`hw-sec-${k}`).getBoundingClientRect().top
      - document.getElementById('hw-main').getBoundingClientRect().top, key);
    assert.ok(Math.abs(top) < 2, `${key} starts at the top of the sections column (${top})`);
    assert.deepEqual((await links()).filter(([, , active]) => active).map(([, id]) => id), [`hw-sec-${key}`]);
    if (key === 'operators') await page.screenshot({ path: join(out, 'hardware-sections-operators.png'), animations: 'disabled' });
  }
  // A click on each link scrolls its section to the top, or as far as the column goes for the last ones,
  // and that link stays the one marked once the column is at rest.
  const marked = [];
  for (const [, key] of names) {
    await page.click(`#hw-nav .hw-nav-link[data-section="hw-sec-${key}"]`);
    marked.push(await sectionAtRest(page, '#hw-main', `hw-sec-${key}`));
  }
  assert.deepEqual(marked, names.map(([, key]) => [`hw-sec-${key}`]));
  assert.equal(await page.evaluate(() => {
    const column = document.getElementById('hw-main');
    return column.scrollHeight - column.clientHeight - column.scrollTop < 2;
  }), true);
  // Each section holds its card.
  assert.deepEqual(await page.evaluate(() => ['operators', 'rules', 'about', 'audit']
    .map((key) => !!document.querySelector(`#hw-sec-${key} > #hw-${key}`))), [true, true, true, true]);
});

test('a link of the section list glides to its section, as on Settings, and marks it', async () => {
  await page.evaluate(async () => (await import('/hardware/hardware.js')).openHardware('devices'));
  const [start, atOnce] = await page.evaluate(() => {
    const section = document.getElementById('hw-sec-operators');
    const first = section.getBoundingClientRect().top;
    document.querySelector('#hw-nav .hw-nav-link[data-section="hw-sec-operators"]').click();
    return [first, section.getBoundingClientRect().top];
  });
  // A smooth scroll starts with the next frame: nothing has moved when the click returns.
  assert.equal(atOnce, start);
  await page.waitForFunction(() => {
    const top = document.getElementById('hw-sec-operators').getBoundingClientRect().top
      - document.getElementById('hw-main').getBoundingClientRect().top;
    return Math.abs(top) < 2 && document.querySelector('#hw-nav .hw-nav-link.is-active')?.dataset.section === 'hw-sec-operators';
  });
});

test('a profile is imported as a draft, reads "9600 8N1", and is confirmed with a reason', async () => {
  // A double click imports once.
  await page.dblclick('#hw-profile-import');
  assert.deepEqual(await notice(page), ['Done', 'Acme X1 indicator was imported as a draft.']);
  assert.deepEqual(sent.filter((name) => name === 'weigh_profile_import'), ['weigh_profile_import']);
  const row = '#hw-profile-body tr[data-profile-id="acme-x1"]';
  await page.waitForSelector(row);
  assert.deepEqual((await cellTexts(page, row)).slice(0, 5), ['Acme X1 indicator', 'acme-x1', '2', '9600 8N1', 'Draft']);
  assert.deepEqual(await rowActions(page, row), ['Confirm', 'Remove']);
  await rowAction(page, row, 'Confirm');
  assert.deepEqual(await giveReason(page, 'Weighed 500 kg on the bench'), ['Reason for the Change',
    'Protocol profile Acme X1 indicator will be confirmed, so Find Settings can choose it. Say how it was checked on the scale. The reason goes into the audit log.']);
  assert.deepEqual(await notice(page), ['Done', 'Acme X1 indicator was confirmed.']);
  await page.waitForFunction((selector) => document.querySelector(selector)?.dataset.filterStatus === 'confirmed', row);
  assert.deepEqual(await rowActions(page, row), ['Remove']);
  // A row whose only action is Remove: that item, red, with no divider.
  assert.deepEqual(await page.evaluate((selector) => [...document.querySelector(`${selector} .ra-menu`).children].map((item) =>
    [item.className, getComputedStyle(item).color]), row), [['btn btn-danger ra-item ra-item--danger', 'rgb(201, 42, 42)']]);
});

const FIELDS = ['hwe-serial', 'hwe-scale-net', 'hwe-printer-net', 'hwe-usb-part', 'hwe-os-part', 'hwe-profile-field',
  'hwe-sim-profile-field', 'hwe-stability', 'hwe-legal-field', 'hwe-find'];

test('the editor follows the type and the connection; "Used for trade" only for a scale on a serial port', async () => {
  await page.click('#hw-add');
  await page.waitForSelector('#hw-editor');
  assert.deepEqual(await page.evaluate(() => [
    document.getElementById('slidePanelTitle').textContent, document.getElementById('slidePanelSubtitle').hidden,
    document.getElementById('hwe-baud').value, document.getElementById('hwe-parity').value,
  ]), ['Add Hardware', true, '9600', 'none']);
  await page.screenshot({ path: join(out, 'hardware-editor-new.png'), animations: 'disabled' });
  const cases = [
    { type: 'scale', connection: 'serial', shown: ['hwe-serial', 'hwe-profile-field', 'hwe-stability', 'hwe-legal-field', 'hwe-find'] },
    { type: 'scale', connection: 'tcp', shown: ['hwe-scale-net', 'hwe-profile-field', 'hwe-stability'] },
    // Changing the type keeps a connection the new kind offers.
    { type: 'printer', shown: ['hwe-printer-net'], connection: undefined, keeps: 'tcp' },
    { type: 'printer', connection: 'os_printer', shown: ['hwe-os-part'] },
    // ...and falls back to the serial port when it does not.
    { type: 'scale', shown: ['hwe-serial', 'hwe-profile-field', 'hwe-stability', 'hwe-legal-field', 'hwe-find'], keeps: 'serial' },
    { type: 'scale', connection: 'simulator', shown: ['hwe-sim-profile-field'] },
    { type: 'weigh_scale', connection: 'serial', shown: ['hwe-serial', 'hwe-profile-field', 'hwe-stability', 'hwe-legal-field', 'hwe-find'] },
    { type: 'generic', connection: 'serial', shown: ['hwe-serial', 'hwe-profile-field', 'hwe-stability', 'hwe-find'] },
    { type: 'printer', connection: 'usb_printer', shown: ['hwe-usb-part'] },
  ];
  for (const step of cases) {
    if ((await page.inputValue('#hwe-type')) !== step.type) {
      await choose(page, 'hwe-type', step.type);
      await page.waitForFunction((kind) => document.getElementById('hwe-type')?.value === kind, step.type);
    }
    if (step.keeps) assert.equal(await page.inputValue('#hwe-connection'), step.keeps, JSON.stringify(step));
    // A new printer starts with the printer's defaults: 80 mm paper, the cutter on, 3000 ms.
    if (step.type === 'printer' && step.keeps) {
      assert.deepEqual([await page.inputValue('#hwe-paper'), await page.inputValue('#hwe-cutter'), await page.inputValue('#hwe-p-timeout')],
        ['80', 'true', '3000']);
    }
    if (step.connection) await choose(page, 'hwe-connection', step.connection);
    assert.deepEqual(await shownFields(page, FIELDS), step.shown, JSON.stringify(step));
  }
  // A type chosen from the keyboard draws the form anew, and the keyboard stays on Type.
  const typeTrigger = '.select-wrapper:has(#hwe-type) .select-trigger';
  await page.focus(typeTrigger);
  await page.keyboard.press('Enter');
  await page.waitForSelector('.select-dropdown.is-open');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('hwe-type').value !== 'printer');
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  assert.equal(await page.evaluate((trigger) => document.activeElement === document.querySelector(trigger), typeTrigger), true);
  // Escape on a focused info icon closes its bubble alone: the editor and what was typed stay.
  await page.fill('#hwe-name', 'Yard printer');
  await page.locator('#hw-editor .help-tooltip').first().focus();
  await page.waitForSelector('#cui-layer .tooltip-content--lifted');
  await page.keyboard.press('Escape');
  assert.deepEqual(await page.evaluate(() => ({
    tip: !!document.querySelector('.tooltip-content--lifted'),
    editor: document.getElementById('slidePanel').classList.contains('is-open') && !!document.getElementById('hw-editor'),
    name: document.getElementById('hwe-name').value,
  })), { tip: false, editor: true, name: 'Yard printer' });
  // The next Escape asks before the typed name is lost; Keep Editing leaves the editor as it was.
  await page.keyboard.press('Escape');
  await page.waitForSelector('#commonModal:not([hidden])');
  assert.equal(await page.textContent('#modalTitle'), 'Discard changes?');
  await page.screenshot({ path: join(out, 'hardware-editor-discard.png'), animations: 'disabled' });
  await page.click('#commonModal .modal-actions button:text-is("Keep Editing")');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('slidePanel').classList.contains('is-open'),
    document.getElementById('hwe-name').value]), [true, 'Yard printer']);
  await page.click('#hwe-cancel');
});

test('a scale without a profile is refused before anything is sent; Find Settings fills the line and the profile', async () => {
  await page.click('#hw-add');
  await page.waitForSelector('#hw-editor');
  await page.fill('#hwe-name', 'Gate scale');
  assert.equal(await page.inputValue('#hwe-port'), started.indicator.path);
  assert.equal(await page.textContent('#hwe-port-hint'), 'virtual');
  sent.length = 0;
  await page.click('#hwe-save');
  assert.deepEqual(await notice(page), ['Not Done', 'Choose the protocol profile the scale talks with, or use Find Settings.']);
  assert.equal(sent.includes('device_save'), false);
  assert.equal(await page.isVisible('#hw-editor'), true);

  // A line the indicator does not use; Find Settings puts the one it found in its place.
  await page.click('#hwe-advanced summary');
  await choose(page, 'hwe-baud', '4800');
  await choose(page, 'hwe-data-bits', '7');
  await choose(page, 'hwe-parity', 'even');
  await page.click('#hwe-find');
  await page.waitForFunction(() => document.getElementById('hwe-find-text')?.textContent === 'Find Settings');
  assert.deepEqual(await page.evaluate(() => ({
    out: [...document.querySelectorAll('#hwe-find-out .sp-note')].map((n) => n.textContent),
    line: ['hwe-baud', 'hwe-data-bits', 'hwe-parity', 'hwe-stop-bits'].map((id) => document.getElementById(id).value),
    profile: document.getElementById('hwe-profile').value,
    judge: document.getElementById('hwe-stab-enabled').value,
    advanced: document.getElementById('hwe-advanced').open,
    name: document.getElementById('hwe-name').value,
  })), {
    out: ['Found: Acme X1 indicator at 9600.', 'Example reading: 1234.5 kg (not stable)'],
    line: ['9600', '8', 'none', '1'], profile: 'acme-x1', judge: 'true', advanced: true, name: 'Gate scale',
  });
  await page.screenshot({ path: join(out, 'hardware-editor-found.png'), animations: 'disabled' });

  await choose(page, 'hwe-legal', 'true');
  await page.click('#hwe-save');
  assert.deepEqual(await giveReason(page, 'New gate indicator'),
    ['Reason for the Change', 'Settings of Gate scale are changing. The reason goes into the audit log.']);
  assert.deepEqual(await notice(page), ['Done', 'Gate scale was saved.']);
  const saved = await listedDevice(page, 'Gate scale');
  assert.deepEqual([saved.config.serial.port, saved.config.serial.baud, saved.config.weigh_profile, saved.config.legal.legal_for_trade,
    saved.config.normalize.stability.enabled, saved.legal_label], [started.indicator.path, 9600, 'acme-x1', true, true, 'Legal for trade']);
  const row = `#hw-device-body tr[data-device-id="${saved.config.id}"]`;
  await page.waitForSelector(row);
  assert.deepEqual(await cellTexts(page, row),
    ['Gate scale', 'Weighbridge', 'Weighbridge', started.indicator.path, 'Acme X1 indicator', 'Disconnected', 'Legal for trade', 'Changed since verification', '']);
});

test('a typed port the PC does not list is passed on, and the back end refuses to listen on it', async () => {
  await page.click('#hw-add');
  await page.waitForSelector('#hw-editor');
  await choose(page, 'hwe-port', '__other__');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'hwe-port-text');
  await page.fill('#hwe-port-text', '  /dev/ttyNowhere9  ');
  await page.click('#hwe-find');
  assert.deepEqual(await notice(page), ['Not Done', '/dev/ttyNowhere9 is not a serial port of this PC. Choose the port from the list.']);
  // The × goes back to the listed port, and by keyboard the focus goes to that list.
  await page.focus('#hwe-port-field .hw-other-back');
  await page.keyboard.press('Enter');
  assert.equal(await page.inputValue('#hwe-port'), started.indicator.path);
  assert.equal(await page.evaluate(() => document.activeElement === document.querySelector('#hwe-port-field .hw-other-list .select-trigger')), true);
  await page.click('#hwe-cancel');
});

test('closing the editor while Find Settings listens leaves no editor behind when the answer comes', async () => {
  await page.click('#hw-add');
  await page.waitForSelector('#hw-editor');
  // Find Settings listens for as long as the test holds its call: the editor is closed meanwhile,
  // and the answer comes only after that.
  const held = [];
  let reached = null;
  const asked = new Promise((resolve) => { reached = resolve; });
  await page.route('**/invoke/find_settings', (route) => {
    held.push(route);
    reached();
  });
  try {
    const answered = page.waitForResponse((response) => response.url().includes('/invoke/find_settings'));
    answered.catch(() => {}); // awaited below; a failure before then leaves it unread
    await page.click('#hwe-find');
    await asked;
    assert.equal(await page.textContent('#hwe-find-text'), 'Finding Settings…');
    await page.click('#hwe-cancel');
    await page.waitForFunction(() => !document.getElementById('slidePanel').classList.contains('is-open'));
    await held.shift().continue();
    await answered;
  } finally {
    for (const route of held.splice(0)) await route.continue().catch(() => {});
    await page.unroute('**/invoke/find_settings');
  }
  await settled(page);
  assert.equal(await page.evaluate(() => document.getElementById('slidePanel').classList.contains('is-open')), false);
  assert.equal(await page.isVisible('#noticeModal'), false);
});

test('a network scale is never sent as legal for trade', async () => {
  await page.click('#hw-add');
  await page.waitForSelector('#hw-editor');
  await choose(page, 'hwe-legal', 'true');
  await page.fill('#hwe-name', 'Yard scale');
  await choose(page, 'hwe-connection', 'tcp');
  await page.fill('#hwe-host', ' 192.0.2.40 ');
  await choose(page, 'hwe-profile', 'acme-x1');
  await page.click('#hwe-save');
  await giveReason(page, 'Yard indicator on the serial server');
  assert.deepEqual(await notice(page), ['Done', 'Yard scale was saved.']);
  const saved = await listedDevice(page, 'Yard scale');
  assert.deepEqual([saved.config.tcp.host, saved.config.tcp.port, saved.config.legal.legal_for_trade, saved.legal_label],
    ['192.0.2.40', 4001, false, 'NOT legal for trade']);
  // Hardware Seals follows the save as the list does.
  await page.waitForFunction((id) => document.querySelector(`#hw-seal-body tr[data-seal-id="${id}"]`)?.cells[0].textContent === 'Yard scale',
    saved.config.id);
});

test('a saved 14400 baud is offered as its own choice and kept when saved', async () => {
  const row = `#hw-device-body tr[data-device-id="${BENCH_ID}"]`;
  await rowAction(page, row, 'Edit');
  await page.waitForSelector('#hw-editor');
  assert.deepEqual(await page.evaluate(() => ({
    title: document.getElementById('slidePanelTitle').textContent,
    subtitle: document.getElementById('slidePanelSubtitle').textContent,
    baud: document.getElementById('hwe-baud').value,
    choices: [...document.getElementById('hwe-baud').options].map((o) => o.value),
    typed: document.getElementById('hwe-port-field').classList.contains('is-typing'),
    port: document.getElementById('hwe-port-text').value,
  })), {
    title: 'Edit Hardware', subtitle: 'Bench monitor', baud: '14400',
    choices: ['1200', '2400', '4800', '9600', '19200', '38400', '57600', '115200', '14400'], typed: true, port: TYPED_PORT,
  });
  await page.screenshot({ path: join(out, 'hardware-editor-edit.png'), animations: 'disabled' });
  await page.click('#hwe-save');
  await giveReason(page, 'Checked the bench line');
  assert.deepEqual(await notice(page), ['Done', 'Bench monitor was saved.']);
  const saved = await listedDevice(page, 'Bench monitor');
  assert.deepEqual([saved.config.serial.baud, saved.config.serial.port], [14400, TYPED_PORT]);
});

test('a seal is acknowledged with a reason and then reads Verified', async () => {
  const saved = await listedDevice(page, 'Gate scale');
  const row = `#hw-device-body tr[data-device-id="${saved.config.id}"]`;
  await rowAction(page, row, 'Acknowledge Seal');
  assert.deepEqual(await giveReason(page, 'Checked against the stamped indicator'), ['Reason for the Change',
    'Acknowledge the current settings of Gate scale as verified. The reason goes into the audit log.']);
  assert.deepEqual(await notice(page), ['Done', 'Seal acknowledged.']);
  await page.waitForFunction((selector) => document.querySelector(selector)?.cells[7].textContent.trim() === 'Verified', row);
  assert.equal((await rowActions(page, row)).includes('Acknowledge Seal'), false);
  assert.deepEqual(await cellTexts(page, `#hw-seal-body tr[data-seal-id="${saved.config.id}"]`).then((cells) => [cells[0], cells[1], cells[4]]),
    ['Gate scale', 'Yes', 'Verified']);
});

test('the simulation hardware is added in one click, and a second click says it is already here', async () => {
  await page.click('#hw-head-buttons .ra--header .ra-trigger');
  await page.click('#hw-add-sim');
  assert.deepEqual(await giveReason(page, 'Training'), ['Reason for the Change',
    'Adding the simulation weighbridge, weigh scale and printer (simulators, not legal for trade). The reason goes into the audit log.']);
  assert.deepEqual(await notice(page), ['Done',
    'Added "Simulation - Weighbridge", "Simulation - Weigh Scale", "Simulation - Printer". Open Diagnostics on Simulation - Weighbridge to start.']);
  await page.waitForFunction(() => document.querySelectorAll('#hw-device-body tr[data-device-id]').length === 6);
  const ids = await page.evaluate(() => [...document.querySelectorAll('#hw-device-body tr[data-device-id]')].map((tr) => tr.dataset.deviceId));
  const rows = [];
  for (const id of ids) rows.push(await cellTexts(page, `#hw-device-body tr[data-device-id="${id}"]`));
  const byName = Object.fromEntries(rows.map((cells) => [cells[0], cells]));
  assert.deepEqual([...byName['Simulation - Weigh Scale'].slice(1, 5), ...byName['Simulation - Weigh Scale'].slice(6, 8)],
    ['Material Preparation', 'Weigh Scale', 'Simulator', 'Simulator', 'Simulator', 'Changed since verification']);
  assert.deepEqual(byName['Simulation - Printer'].slice(1, 8),
    ['Tickets (operator prints)', 'Printer', 'Printer simulator (on screen)', 'ESC/POS, 80 mm', 'Used when printing', '—', '—']);
  // The simulators start by themselves; their status events redraw the list.
  const simulator = await listedDevice(page, 'Simulation - Weighbridge');
  const simulatorRow = `#hw-device-body tr[data-device-id="${simulator.config.id}"]`;
  await page.waitForFunction((selector) => document.querySelector(selector)?.cells[5].textContent === 'Receiving', simulatorRow);
  // The Weighbridge already weighs with the gate scale: the simulator offers to take over.
  assert.deepEqual((await rowActions(page, simulatorRow)).slice(0, 4), ['View Diagnostics', 'Edit', 'Disconnect', 'Use for Weighbridge']);
  const printer = await listedDevice(page, 'Simulation - Printer');
  assert.deepEqual(await rowActions(page, `#hw-device-body tr[data-device-id="${printer.config.id}"]`),
    ['Test Print', 'Print Sample Ticket', 'Check Status', 'Open Printer Simulator', 'Edit', 'Print by Itself', 'Remove']);
  await page.screenshot({ path: join(out, 'hardware-page-light.png'), fullPage: true, animations: 'disabled' });

  // The simulator starts while its row menu is open: the menu stays open with the focus in it, and
  // once it is closed the row shows the new state with the focus back on its menu button.
  await rowAction(page, simulatorRow, 'Disconnect');
  await page.waitForFunction((selector) => document.querySelector(selector)?.cells[5].textContent === 'Disconnected', simulatorRow);
  await page.click(`${simulatorRow} .ra-trigger`);
  await page.waitForSelector('.ra-menu--open');
  await page.evaluate((id) => window.__DRAVENLEY__.core.invoke('device_connect', { id }), simulator.config.id);
  await page.waitForFunction(() => document.getElementById('hw-device-body').hasAttribute('data-redraw-held') || !document.querySelector('.ra-menu--open'));
  await page.screenshot({ path: join(out, 'hardware-menu-held.png'), animations: 'disabled' });
  assert.deepEqual(await page.evaluate(() => [document.querySelector('.ra-menu--open')?.contains(document.activeElement),
    document.activeElement.textContent.trim()]), [true, 'View Diagnostics']);
  await page.keyboard.press('Escape');
  await page.waitForFunction((selector) => document.querySelector(selector).cells[5].textContent !== 'Disconnected', simulatorRow);
  assert.equal(await page.evaluate((selector) => document.activeElement === document.querySelector(`${selector} .ra-trigger`), simulatorRow), true);
  assert.deepEqual((await rowActions(page, simulatorRow)).slice(0, 3), ['View Diagnostics', 'Edit', 'Disconnect']);
  await page.waitForFunction((selector) => document.querySelector(selector)?.cells[5].textContent === 'Receiving', simulatorRow);
  // Disconnect by the keyboard: the row is drawn again with a new menu, and the focus is on its
  // menu button as drawn now.
  await page.focus(`${simulatorRow} .ra-trigger`);
  await page.keyboard.press('Enter');
  await page.waitForSelector('.ra-menu--open');
  while (await page.evaluate(() => document.activeElement.textContent.trim()) !== 'Disconnect') await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await page.waitForFunction((selector) => document.querySelector(selector)?.cells[5].textContent === 'Disconnected', simulatorRow);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  assert.equal(await page.evaluate((selector) => document.activeElement === document.querySelector(`${selector} .ra-trigger`), simulatorRow), true);
  await page.evaluate((id) => window.__DRAVENLEY__.core.invoke('device_connect', { id }), simulator.config.id);
  await page.waitForFunction((selector) => document.querySelector(selector)?.cells[5].textContent === 'Receiving', simulatorRow);

  await page.click('#hw-head-buttons .ra--header .ra-trigger');
  await page.click('#hw-add-sim');
  await giveReason(page, 'Training again');
  assert.deepEqual(await notice(page), ['Note', 'The simulation hardware is already here.']);

  // Save and Test: "… was saved." shows over the Diagnostics that opens after it. The message keeps
  // the focus; the first Escape closes it alone, the next one Diagnostics.
  await rowAction(page, simulatorRow, 'Edit');
  await page.waitForSelector('#hw-editor');
  await page.click('#hwe-save-test');
  await giveReason(page, 'Testing the simulator');
  await page.waitForFunction(() => !document.getElementById('noticeModal').hidden && document.querySelector('#slidePanelBody .hw-diag'));
  const layers = () => page.evaluate(() => ({
    notice: document.getElementById('noticeModal').hidden ? null : document.getElementById('noticeBody').textContent,
    diagnostics: document.getElementById('slidePanel').classList.contains('is-open') && !!document.querySelector('#slidePanelBody .hw-diag'),
    focus: document.activeElement.id,
  }));
  assert.deepEqual(await layers(), { notice: 'Simulation - Weighbridge was saved.', diagnostics: true, focus: 'noticeOk' });
  await page.keyboard.press('Escape');
  assert.deepEqual({ ...(await layers()), focus: undefined }, { notice: null, diagnostics: true, focus: undefined });
  await page.keyboard.press('Escape');
  assert.equal((await layers()).diagnostics, false);
});

test('Import Hardware needs a file in the exports folder first; Export Hardware writes one there', async () => {
  const before = sent.length;
  await page.click('#hw-head-buttons .ra--header .ra-trigger');
  await page.click('#hw-import');
  assert.deepEqual(await notice(page), ['Not Done', 'Put the .json file in Documents › Dravenley Console Exports first.']);
  assert.deepEqual(sent.slice(before), ['export_files']);

  await page.click('#hw-head-buttons .ra--header .ra-trigger');
  await page.click('#hw-export');
  const [title, text] = await notice(page);
  const folder = join(started.home, 'Documents', 'Dravenley Console Exports');
  assert.equal(title, 'Done');
  assert.ok(text.startsWith(`Saved to ${folder}/`) && text.endsWith('.json'), text);
  const file = text.slice(`Saved to ${folder}/`.length);

  await page.click('#hw-head-buttons .ra--header .ra-trigger');
  await page.click('#hw-import');
  await page.waitForSelector('#commonModal:not([hidden]) #hw-file', { state: 'attached' });
  assert.deepEqual(await page.evaluate(() => [
    document.getElementById('modalTitle').textContent, document.getElementById('modalBody').textContent,
    [...document.getElementById('hw-file').options].map((o) => o.value),
  ]), ['Import Hardware', 'Files in Documents › Dravenley Console Exports.', ['', file]]);
  await page.click('#commonModal .modal-actions .btn-ghost-dark');
  await page.waitForSelector('#commonModal', { state: 'hidden' });
});

// Each load of the page that fails on opening: the page tells it, its section keeps its place under
// its title (its link scrolls to it) and the summary's figures it fills show "-".
const FAILED_LOADS = [
  {
    command: 'about_legal', section: 'hw-sec-about', title: '#hw-about .card-title', words: 'About / Legal',
    empty: '#hw-sec-about .about-tile', dashes: ['hw-sum-version'],
  },
  {
    command: 'device_list', section: 'hw-sec-devices', title: '#hw-sec-devices .up-section-title', words: 'Hardware',
    empty: '#hw-device-body tr[data-device-id]', dashes: ['hw-sum-devices', 'hw-sum-receiving'],
  },
];

test('a load that fails on opening is told; its section stays on the page under its title, empty, and its figures read "-"', async () => {
  for (const load of FAILED_LOADS) {
    const failing = await started.browser.context.newPage();
    const pageErrors = [];
    failing.on('pageerror', (error) => pageErrors.push(String(error)));
    await failing.route(`**/invoke/${load.command}`, (route) =>
      route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify('The console is busy.') }));
    await failing.goto(started.console.url);
    await failing.waitForFunction(() => document.documentElement.dataset.ready === 'true');
    assert.deepEqual(await notice(failing), ['Not Done', 'The console is busy.'], load.command);
    assert.deepEqual(await failing.evaluate((l) => {
      const section = document.getElementById(l.section);
      return [section.getClientRects().length > 0, document.querySelector(l.title)?.textContent.trim(),
        document.querySelectorAll(l.empty).length, l.dashes.map((id) => document.getElementById(id).textContent)];
    }, load), [true, load.words, 0, load.dashes.map(() => '-')], load.command);
    // Its link scrolls to it and marks it, as for every other section.
    if (load.section !== 'hw-sec-devices') await failing.click(`#hw-nav .hw-nav-link[data-section="${load.section}"]`);
    assert.deepEqual(await sectionAtRest(failing, '#hw-main', load.section), [load.section], load.command);
    const top = await failing.evaluate((id) => document.getElementById(id).getBoundingClientRect().top
      - document.getElementById('hw-main').getBoundingClientRect().top, load.section);
    assert.ok(Math.abs(top) < 2, `${load.section} starts at the top of the sections column (${top})`);
    assert.deepEqual(pageErrors, [], load.command);
    await failing.close();
  }
});

// Every danger item of the page's row menus: [list, label, label colour, icon colour].
const dangerItems = (page) => page.evaluate(() => [...document.querySelectorAll('#hw-main tbody .ra-item--danger')]
  .map((item) => [item.closest('tbody').id, item.textContent.trim(), getComputedStyle(item).color,
    getComputedStyle(item.querySelector('.ra-item-icon')).color]));

test('the screen in the dark theme, and no page errors', async () => {
  // The danger items are red in both themes, their labels as well as their icons.
  const red = { light: 'rgb(201, 42, 42)', dark: 'rgb(248, 113, 113)' };
  const devices = await page.evaluate(() => document.querySelectorAll('#hw-device-body tr[data-device-id]').length);
  const allRed = async (colour) => {
    const items = await dangerItems(page);
    assert.equal(items.filter(([list]) => list === 'hw-device-body').length, devices);
    assert.deepEqual(items, items.map(([list]) => [list, 'Remove', colour, colour]));
  };
  await allRed(red.light);
  await page.click('#theme-btn');
  await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
  await allRed(red.dark);
  await page.screenshot({ path: join(out, 'hardware-page-dark.png'), fullPage: true, animations: 'disabled' });
  const saved = await listedDevice(page, 'Gate scale');
  await rowAction(page, `#hw-device-body tr[data-device-id="${saved.config.id}"]`, 'Edit');
  await page.waitForSelector('#hw-editor');
  await page.screenshot({ path: join(out, 'hardware-editor-dark.png'), animations: 'disabled' });
  await page.evaluate(() => document.getElementById('hwe-part-legal').scrollIntoView({ block: 'start' }));
  await page.screenshot({ path: join(out, 'hardware-editor-legal-dark.png'), animations: 'disabled' });
  await page.click('#hwe-cancel');
  await page.click('#theme-btn');
  assert.deepEqual(errors, []);
  await page.close();
});

// People, approvals and the log in Chromium against the real console and the test server: the PIN
// dialog (typed and pasted), the operator chip, sign-in and sign-out, the Console Admin gate, the
// guarded flow with a second Console Admin's approval, its attempt cap and the no-approver
// sentence, the Hardware & Legal sections (operators, rules, About with the module checksum, the
// audit log with its pages and chain check), and the tamper warning after a rolled-back database.
import assert from 'node:assert/strict';
import { copyFileSync, mkdtempSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { call, openPage, out, startBrowser, startConsole, startTestServer } from './harness.mjs';

const fixture = (name) => new URL(`./fixtures/${name}`, import.meta.url).pathname;
const AMARA = { pin: '135790', name: 'Amara Okafor' };
const BRUNO = { pin: '246802', name: 'Bruno Keller' };
const CHEN = { pin: '112233', name: 'Chen Wei' };

// A test server seeded from `seed` and a console paired with it, its people synced.
async function pairedConsole(seed, data) {
  const server = await startTestServer({ seed: fixture(seed) });
  const console = await startConsole({ data });
  await call(console, 'set_server', { server: server.url });
  await call(console, 'connect_station', { authCode: 'DEMO-GATE-CONSOLE' });
  await call(console, 'operator_refresh');
  return {
    server,
    console,
    async stop() {
      await console.stop();
      await server.stop();
    },
  };
}

const started = { paired: null, browser: null };
before(async () => {
  started.paired = await pairedConsole('approvals-organization.json');
  started.browser = await startBrowser();
});
after(async () => {
  await started.browser?.close();
  await started.paired?.stop();
});

// A page of the console, with no one signed in.
async function openConsole(console = started.paired.console, { theme } = {}) {
  await call(console, 'operator_sign_out');
  const page = await started.browser.context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  if (theme) await page.addInitScript((t) => localStorage.setItem('consoleTheme', t), theme);
  await page.goto(console.url);
  await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
  return { page, errors };
}

// The PIN dialog once its first box has the focus.
async function pinDialog(page) {
  await page.waitForSelector('#commonModal:not([hidden]) .pin-box');
  await page.waitForFunction(() => document.activeElement && document.activeElement.classList.contains('pin-box'));
  return page.evaluate(() => ({
    title: document.getElementById('modalTitle').textContent,
    note: document.querySelector('#commonModal .pin-note').textContent,
    action: [...document.querySelectorAll('#commonModal .modal-actions button')].map((b) => b.textContent),
  }));
}

const boxes = (page) => page.$$eval('#commonModal .pin-box', (all) => all.map((b) => b.value));
const focusedBox = (page) => page.evaluate(() => [...document.querySelectorAll('#commonModal .pin-box')]
  .indexOf(document.activeElement));
const modalOpen = (page) => page.evaluate(() => !document.getElementById('commonModal').hidden);

async function pastePin(page, text, box = 0) {
  await page.evaluate(([pasted, at]) => {
    const data = new DataTransfer();
    data.setData('text', pasted);
    document.querySelectorAll('#commonModal .pin-box')[at].dispatchEvent(
      new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, [text, box]);
}

// The message dialog's title and text; OK closes it. Given the message a flow ends with, it waits
// until the dialog shows that one (a flow may show another message first).
async function notice(page, expected = null) {
  await page.waitForSelector('#noticeModal:not([hidden])');
  if (expected) {
    await page.waitForFunction(({ title, text }) => document.getElementById('noticeTitle').textContent === title
      && document.getElementById('noticeBody').textContent === text, expected).catch(() => null);
  }
  const shown = await page.evaluate(() => ({
    title: document.getElementById('noticeTitle').textContent,
    text: document.getElementById('noticeBody').textContent,
  }));
  await page.click('#noticeOk');
  return shown;
}

async function noticeIs(page, expected) {
  assert.deepEqual(await notice(page, expected), expected);
}

const chip = (page) => page.evaluate(() => {
  const node = document.getElementById('operator-chip');
  return {
    hidden: node.hidden,
    name: document.getElementById('operator-chip-name').textContent,
    role: document.getElementById('operator-chip-role').textContent,
    signedIn: node.classList.contains('is-signed-in'),
  };
});

async function signInFromChip(page, person) {
  await page.click('#operator-chip');
  await pinDialog(page);
  await page.keyboard.type(person.pin);
  await noticeIs(page, { title: 'Done', text: `Signed in as ${person.name}.` });
}

// Starts the guarded flow in the page over a real command; `dropApproval` leaves the approval out
// of the command, as a screen that forgot it would.
async function startGuarded(page, { reason = 'Say why the demo hardware is added.', dropApproval = false } = {}) {
  await page.evaluate(([sentence, drop]) => {
    window.__asked = [];
    const invoke = window.__DRAVENLEY__.core.invoke;
    window.__flow = import('/operators/guarded.js').then(({ guarded }) => guarded(({ reason: why, approval }) => {
      window.__asked.push(approval);
      return invoke('demo_hardware_add', drop ? { reason: why } : { reason: why, approval });
    }, { reason: sentence }));
  }, [reason, dropApproval]);
}

async function giveReason(page, reason) {
  await page.waitForSelector('#commonModal:not([hidden]) #hw-reason');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('modalTitle').textContent,
    document.getElementById('modalBody').textContent]),
  ['Reason for the Change', 'Say why the demo hardware is added. The reason goes into the audit log.']);
  await page.fill('#hw-reason', reason);
  await page.click('#commonModal .modal-actions .btn-primary');
}

test('a double click on Sign Out and Lock signs out once; signed out, the chip and Settings open one PIN dialog each', async () => {
  const { page, errors } = await openConsole();
  await page.click('#settings-btn');
  await pinDialog(page);
  await page.keyboard.type(AMARA.pin);
  await noticeIs(page, { title: 'Done', text: `Signed in as ${AMARA.name}.` });
  await page.waitForFunction(() => !document.getElementById('settings-view').hidden);
  // A double click on Sign Out and Lock signs out once.
  const signOuts = [];
  page.on('request', (request) => { if (request.url().includes('/invoke/operator_sign_out')) signOuts.push(request.url()); });
  await page.dblclick('#settings-lock');
  await noticeIs(page, { title: 'Note', text: 'Signed out.' });
  await page.waitForFunction(() => !document.getElementById('home-view').hidden);
  assert.equal(signOuts.length, 1);
  // Signed out, a double click on the chip or on Settings opens one PIN dialog and leaves it open.
  for (const opener of ['#operator-chip', '#settings-btn']) {
    await page.dblclick(opener);
    await pinDialog(page);
    assert.equal(await modalOpen(page), true, opener);
    await page.click('#commonModal .modal-actions .btn-ghost-dark');
    assert.equal(await modalOpen(page), false, opener);
  }
  assert.deepEqual(errors, []);
  await page.close();
});

const audited = async (console, prefix) => call(console, 'audit_list', { prefix, limit: 500 });

test('the PIN boxes: typing, Backspace, a short PIN, a paste without digits, then a pasted PIN signs in', async () => {
  const { page, errors } = await openConsole();
  assert.deepEqual(await chip(page), { hidden: false, name: 'Sign In', role: '', signedIn: false });
  await page.click('#operator-chip');
  assert.deepEqual(await pinDialog(page), { title: 'Sign In', note: 'Enter your PIN.', action: ['Cancel', 'Sign In'] });
  assert.equal(await page.$eval('#commonModal .pin-box', (b) =>
    [b.inputMode, b.autocomplete, b.spellcheck, b.placeholder, b.getAttribute('aria-label')].join('|')),
  'numeric|off|false| |PIN digit');

  // Letters are dropped; a digit moves on; a click on a later empty box goes back to the first empty one.
  await page.keyboard.type('1x2');
  assert.deepEqual(await boxes(page), ['1', '2', '', '', '', '']);
  await page.click('#commonModal .pin-box:nth-child(5)');
  assert.equal(await focusedBox(page), 2);
  // Backspace in an empty box clears the one before it.
  await page.keyboard.press('Backspace');
  assert.deepEqual(await boxes(page), ['1', '', '', '', '', '']);
  assert.equal(await focusedBox(page), 1);
  // A letter typed into a full box keeps its digit and the focus there.
  await page.click('#commonModal .pin-box:nth-child(1)');
  await page.keyboard.type('x');
  assert.deepEqual([await boxes(page), await focusedBox(page)], [['1', '', '', '', '', ''], 0]);
  await page.click('#commonModal .modal-actions .btn-primary');
  await noticeIs(page, { title: 'Not Done', text: 'Enter all 6 digits of the PIN.' });
  assert.equal(await modalOpen(page), true);
  // The PIN card's look: 400 pixels wide, a 22px title, six 40 by 56 boxes 12 apart drawn as a bottom line
  // (ink once filled, primary when focused), 36px digits, and its two buttons side by side at 44 pixels.
  assert.deepEqual(await page.evaluate(() => {
    const card = document.querySelector('#commonModal .main-modal');
    const boxes = [...card.querySelectorAll('.pin-box')];
    const look = (box) => { const s = getComputedStyle(box); return [s.borderTopWidth === '0px', parseFloat(s.borderBottomWidth) > 1, s.borderBottomColor]; };
    const buttons = [...card.querySelectorAll('.modal-actions .btn')].map((b) => b.getBoundingClientRect());
    return {
      width: Math.round(card.getBoundingClientRect().width / pageZoom()),
      title: getComputedStyle(document.getElementById('modalTitle')).fontSize,
      box: [Math.round(boxes[0].getBoundingClientRect().width / pageZoom()), Math.round(boxes[0].getBoundingClientRect().height / pageZoom())],
      gap: Math.round((boxes[1].getBoundingClientRect().left - boxes[0].getBoundingClientRect().right) / pageZoom()),
      digits: getComputedStyle(boxes[0]).fontSize,
      // the filled first box draws its line in another colour than an empty one
      lineColours: new Set([look(boxes[0])[2], look(boxes[3])[2]]).size,
      lines: [look(boxes[0]).slice(0, 2), look(boxes[2]).slice(0, 2)],
      buttons: [buttons.length, Math.round(buttons[0].top) === Math.round(buttons[1].top), Math.round(buttons[1].height / pageZoom())],
    };
  }), {
    width: 400, title: '22px', box: [40, 56], gap: 12, digits: '36px', lineColours: 2,
    lines: [[true, true], [true, true]], buttons: [2, true, 44],
  });
  await page.screenshot({ path: join(out, 'operators-pin-dialog.png'), animations: 'disabled' });

  await pastePin(page, 'no digits here', 3);
  assert.deepEqual(await boxes(page), ['1', '', '', '', '', '']);
  assert.equal(await modalOpen(page), true);
  // Six digits among blanks fill every box from the first and complete the dialog at once.
  await pastePin(page, ` ${AMARA.pin.split('').join(' ')} `, 3);
  await noticeIs(page, { title: 'Done', text: `Signed in as ${AMARA.name}.` });
  assert.equal(await modalOpen(page), false);
  assert.deepEqual(await chip(page), { hidden: false, name: AMARA.name, role: 'Console Admin', signedIn: true });
  assert.equal((await call(started.paired.console, 'operator_current')).name, AMARA.name);
  await page.screenshot({ path: join(out, 'operators-chip-signed-in.png'), animations: 'disabled' });

  // The chip of a signed-in person offers Sign Out.
  await page.click('#operator-chip');
  await page.waitForSelector('#commonModal:not([hidden])');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('modalTitle').textContent,
    document.getElementById('modalBody').textContent,
    [...document.querySelectorAll('#commonModal .modal-actions button')].map((b) => b.textContent)]),
  [AMARA.name, 'Signed in on this console as Console Admin. Signing out ends the session; the next person signs in with their own PIN.',
    ['Close', 'Sign Out']]);
  await page.click('#commonModal .modal-actions .btn-primary');
  await noticeIs(page, { title: 'Note', text: 'Signed out.' });
  assert.deepEqual(await chip(page), { hidden: false, name: 'Sign In', role: '', signedIn: false });
  assert.equal(await call(started.paired.console, 'operator_current'), null);
  assert.deepEqual(errors, []);
  await page.close();
});

test('a wrong PIN shows the back end\'s sentence; a cancelled dialog signs no one in', async () => {
  const { page } = await openConsole();
  await page.click('#operator-chip');
  await pinDialog(page);
  await page.keyboard.type('000000');
  await page.waitForFunction(() => document.getElementById('noticeTitle').textContent === 'Not Done');
  const refused = await notice(page);
  assert.equal(refused.title, 'Not Done');
  assert.notEqual(refused.text, '');
  assert.deepEqual(await chip(page), { hidden: false, name: 'Sign In', role: '', signedIn: false });
  await page.click('#operator-chip');
  await pinDialog(page);
  await page.click('#commonModal .modal-actions .btn-ghost-dark');
  assert.equal(await modalOpen(page), false);
  assert.equal(await call(started.paired.console, 'operator_current'), null);

  // The sixth digit completes the dialog and the focus goes back to the chip; an Enter pressed while
  // the PIN is still being checked opens no second sign-in (the check is held here until let go).
  const asked = [];
  let letGo;
  const letGoSignal = new Promise((resolve) => { letGo = resolve; });
  let signInAsked;
  const signInSeen = new Promise((resolve) => { signInAsked = resolve; });
  await page.route('**/invoke/**', async (route) => {
    const name = new URL(route.request().url()).pathname.split('/').pop();
    asked.push(name);
    if (name === 'operator_sign_in') {
      signInAsked();
      await letGoSignal;
    }
    await route.continue();
  });
  await page.click('#operator-chip');
  await pinDialog(page);
  await page.keyboard.type(CHEN.pin);
  await signInSeen;
  await page.waitForFunction(() => document.activeElement === document.getElementById('operator-chip'));
  asked.length = 0;
  await page.keyboard.press('Enter');
  // A second sign-in would start by reading the people again.
  await page.evaluate(() => window.__DRAVENLEY__.core.invoke('app_info', {}));
  assert.deepEqual([asked.includes('app_info'), asked.includes('operator_refresh'), await modalOpen(page)], [true, false, false]);
  letGo();
  await noticeIs(page, { title: 'Done', text: `Signed in as ${CHEN.name}.` });
  assert.equal(await modalOpen(page), false);
  await page.unroute('**/invoke/**');

  // The chip's dialog about Chen Wei, left open while the console changed hands behind the page:
  // its Sign Out signs no one else out, and the chip shows who is signed in.
  const paired = started.paired.console;
  await page.click('#operator-chip');
  await page.waitForSelector('#commonModal:not([hidden])');
  assert.equal(await page.textContent('#modalTitle'), CHEN.name);
  await call(paired, 'operator_sign_out');
  await call(paired, 'operator_sign_in', { pin: BRUNO.pin });
  await page.click('#commonModal .modal-actions .btn-primary');
  await page.waitForFunction((name) => document.getElementById('operator-chip-name').textContent === name, BRUNO.name);
  assert.equal((await call(paired, 'operator_current')).name, BRUNO.name);
  assert.equal(await modalOpen(page), false);
  // A dialog about Bruno closes once the page learns that he was signed out.
  await page.click('#operator-chip');
  await page.waitForSelector('#commonModal:not([hidden])');
  assert.equal(await page.textContent('#modalTitle'), BRUNO.name);
  await call(paired, 'operator_sign_out');
  await page.evaluate(() => import('/operators/operators.js').then((module) => module.loadPeople()));
  assert.deepEqual([await modalOpen(page), (await chip(page)).name], [false, 'Sign In']);
  await page.close();
});

test('the Console Admin gate: an operator who signs in there is signed in, told so, and Settings stays closed', async () => {
  const { page, errors } = await openConsole();
  await page.click('#settings-btn');
  assert.deepEqual(await pinDialog(page), {
    title: 'Console Admin Sign-In', note: 'Settings open only for a Console Admin. Enter your PIN.', action: ['Cancel', 'Sign In'],
  });
  await page.keyboard.type(CHEN.pin);
  await noticeIs(page, {
    title: 'Not Done', text: `Signed in as ${CHEN.name}.\nSettings open only for a Console Admin.`,
  });
  assert.equal(await page.evaluate(() => document.getElementById('settings-view').hidden), true);
  assert.deepEqual(await chip(page), { hidden: false, name: CHEN.name, role: 'Operator', signedIn: true });
  await call(started.paired.console, 'operator_sign_out');
  assert.deepEqual(errors, []);
  await page.close();
});

test('a hardware change asks for a reason and a second Console Admin\'s approval, then is made with both', async () => {
  const { page, errors } = await openConsole();
  await signInFromChip(page, AMARA);
  const before = (await audited(started.paired.console, 'approval.')).length;
  await startGuarded(page);
  await giveReason(page, 'Demo scales for the training day');
  assert.deepEqual(await pinDialog(page), {
    title: 'Console Admin Approval',
    note: 'Hardware change needs a second person. Another Console Admin enters their PIN.',
    action: ['Cancel', 'Approve'],
  });
  await page.keyboard.type(BRUNO.pin);
  const done = await page.evaluate(() => window.__flow);
  assert.ok(done && Array.isArray(done.result) && done.result.length > 0, JSON.stringify(done));
  const asked = await page.evaluate(() => window.__asked);
  assert.equal(asked.length, 2);
  assert.equal(asked[0], null);
  assert.match(asked[1], /^[0-9a-f-]{36}$/);
  const granted = await audited(started.paired.console, 'approval.');
  assert.equal(granted.length, before + 1);
  const changes = await audited(started.paired.console, 'device.');
  assert.ok(changes.length > 0);
  assert.deepEqual([changes[0].approver_id, changes[0].reason], ['demo-bruno', 'Demo scales for the training day']);
  await call(started.paired.console, 'operator_sign_out');
  assert.deepEqual(errors, []);
  await page.close();
});

test('the attempt cap: after the third refusal the flow says the change was not made and asks for no more PINs', async () => {
  const { page, errors } = await openConsole();
  await signInFromChip(page, AMARA);
  const before = (await audited(started.paired.console, 'approval.')).length;
  await startGuarded(page, { dropApproval: true });
  await giveReason(page, 'A screen that loses the approval');
  for (let round = 0; round < 2; round += 1) {
    await pinDialog(page);
    await page.keyboard.type(BRUNO.pin);
  }
  await noticeIs(page, {
    title: 'Not Done', text: 'The change was not made: it was still refused after 3 tries. Try it again.',
  });
  assert.equal(await page.evaluate(() => window.__flow), null);
  assert.equal(await modalOpen(page), false);
  assert.equal((await page.evaluate(() => window.__asked)).length, 3);
  // Two approvals for the two calls that followed them; none for a fourth call that never comes.
  assert.equal((await audited(started.paired.console, 'approval.')).length, before + 2);
  await call(started.paired.console, 'operator_sign_out');
  assert.deepEqual(errors, []);
  await page.close();
});

test('a change still refused with "Sign in first." after two sign-ins ends on the third call without a third PIN', async () => {
  const { page, errors } = await openConsole();
  await page.evaluate(() => {
    window.__calls = 0;
    window.__flow = import('/operators/guarded.js').then(({ guarded }) => guarded(() => {
      window.__calls += 1;
      return Promise.reject('Sign in first.');
    }));
  });
  await pinDialog(page);
  await page.keyboard.type(AMARA.pin);
  await noticeIs(page, { title: 'Done', text: `Signed in as ${AMARA.name}.` });
  // The next PIN dialog opened under the message; a click on its row puts the focus in a box.
  await page.click('#commonModal .pin-row');
  await page.keyboard.type(CHEN.pin);
  await noticeIs(page, {
    title: 'Not Done',
    text: `Signed in as ${CHEN.name}.\nThe change was not made: it was still refused after 3 tries. Try it again.`,
  });
  assert.deepEqual(await page.evaluate(async () => [await window.__flow, window.__calls]), [null, 3]);
  assert.equal(await modalOpen(page), false);
  assert.deepEqual(errors, []);
  await page.close();
});

test('with no other Console Admin the flow says who can help and asks for no PIN', async () => {
  const other = await pairedConsole('one-admin-organization.json');
  try {
    const { page, errors } = await openConsole(other.console);
    await signInFromChip(page, AMARA);
    await startGuarded(page);
    await giveReason(page, 'Demo scales');
    await noticeIs(page, {
      title: 'Not Done', text: 'No other Console Admin can approve this here. Your org admin adds one in Dravenley.',
    });
    assert.equal(await page.evaluate(() => window.__flow), null);
    assert.equal(await modalOpen(page), false);
    assert.equal((await page.evaluate(() => window.__asked)).length, 1);
    assert.deepEqual(await audited(other.console, 'approval.'), []);
    assert.deepEqual(errors, []);
    await page.close();
  } finally {
    await other.stop();
  }
});

test('a console paired moments ago shows the Sign In chip as soon as the page says it is ready', async () => {
  // Dravenley takes its time over the first list of people; the page waits for it before it is ready.
  // The console pairs at its start from the auth code in its settings, as ./run.sh starts it.
  const server = await startTestServer({ seed: fixture('approvals-organization.json') });
  await fetch(`${server.url}/_test/script`, {
    method: 'POST',
    body: JSON.stringify({ method: 'GET', path: '/api/v1/native/operators', answer: { organization: true, delay_ms: 1500 }, times: 20 }),
  });
  const fresh = await startConsole({ station: { server: server.url, auth_code: 'DEMO-GATE-CONSOLE' } });
  try {
    const page = await started.browser.context.newPage();
    await page.goto(fresh.url);
    await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
    assert.deepEqual(await chip(page), { hidden: false, name: 'Sign In', role: '', signedIn: false });
    await page.close();
  } finally {
    await fresh.stop();
    await server.stop();
  }
});

test('a console with no one to sign in hides the chip and opens the operator screens without a PIN', async () => {
  const bare = await startConsole();
  try {
    const { page, errors } = await openConsole(bare);
    assert.equal((await chip(page)).hidden, true);
    await page.evaluate(() => { document.getElementById('app-screen').hidden = false; });
    await page.dblclick('.tool-tile[data-tool="vehicle"]');
    await page.waitForFunction(() => !document.getElementById('vehicle-view').hidden);
    assert.equal(await modalOpen(page), false);
    assert.deepEqual(errors, []);
    await page.close();
  } finally {
    await bare.stop();
  }
});

// Signs in at the Console Admin gate and opens Hardware & Legal from Settings.
async function openHardware(page, { person = AMARA, about = true } = {}) {
  await page.click('#settings-btn');
  await pinDialog(page);
  await page.keyboard.type(person.pin);
  await noticeIs(page, { title: 'Done', text: `Signed in as ${person.name}.` });
  await page.waitForFunction(() => !document.getElementById('settings-view').hidden);
  await page.click('#settings-view [data-view="hardware"]');
  await page.waitForFunction((tiles) => document.querySelectorAll('#audit-rows tr').length > 0
    && (!tiles || document.querySelectorAll('#hw-about .about-tile').length > 0), about);
}

// Picks a value in one of the page's dressed dropdowns, as a person does.
async function choose(page, id, value) {
  await page.click(`#${id} ~ .select-trigger`);
  await page.click(`.select-dropdown.is-open .select-option[data-value="${value}"]`);
}

// The rules section's info tooltip, opened from the keyboard: its bubble must read one of `texts`.
async function rulesTip(page, texts) {
  const title = '#hw-rules .card-title';
  assert.deepEqual(await page.evaluate((selector) => {
    const heading = document.querySelector(selector);
    const tooltip = heading.querySelector('.help-tooltip');
    return [heading.hasAttribute('title'), !!tooltip && tooltip.tabIndex === 0 && !!tooltip.querySelector('.help-icon.ui-icon--info')];
  }, title), [false, true]);
  // Tab from the Operators section's last control: the next stop is the tooltip.
  await page.focus('#operators-refresh');
  await page.keyboard.press('Tab');
  await page.waitForSelector('#cui-layer > .tooltip-content--lifted');
  const [focused, bubble] = await page.evaluate((selector) => [document.activeElement === document.querySelector(`${selector} .help-tooltip`),
    document.querySelector('#cui-layer > .tooltip-content--lifted').textContent], title);
  assert.ok(focused, 'the tooltip holds the focus');
  assert.ok(texts.includes(bubble), `${bubble} is one of ${texts.join(' | ')}`);
  await page.screenshot({ path: join(out, 'operators-rules-tooltip.png'), animations: 'disabled' });
  await page.keyboard.press('Escape');
  await page.waitForSelector('#cui-layer > .tooltip-content--lifted', { state: 'detached' });
}

// A time as this screen writes every time: the locale's form with numeric day, short month, numeric
// year and two-digit hour, minute and second, worked out in the page's own locale.
const screenTime = (page, value) => page.evaluate((v) => new Date(v).toLocaleString(undefined, {
  day: 'numeric', month: 'short', year: 'numeric', hour: '2-digit', minute: '2-digit', second: '2-digit',
}), value);

const frames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

const tableRows = (page, body) => page.$$eval(`#${body} tr`, (rows) => rows.map((row) =>
  [...row.cells].map((cell) => cell.textContent)));

test('Hardware & Legal: operators, rules, About with the module checksum, the audit log in pages and its chain check', async () => {
  const { console } = started.paired;
  // More than a page of entries: each sign-in and sign-out is recorded.
  for (let i = 0; i < 52; i += 1) {
    await call(console, 'operator_sign_in', { pin: CHEN.pin });
    await call(console, 'operator_sign_out');
  }
  const { synced_at: openedAfter } = await call(console, 'operator_settings');
  const { page, errors } = await openConsole();
  await openHardware(page);

  assert.deepEqual(await tableRows(page, 'operators-rows'), [
    ['Amara Okafor', 'Console Admin', 'Active'], ['Bruno Keller', 'Console Admin', 'Active'],
    ['Chen Wei', 'Operator', 'Active'], ['Dara Singh', 'Operator', 'Active'],
  ].sort());
  await choose(page, 'operators-role-filter', 'operator');
  assert.deepEqual(await page.$$eval('#operators-rows tr:not([hidden]) td:first-child', (c) => c.map((n) => n.textContent)),
    ['Chen Wei', 'Dara Singh']);
  await choose(page, 'operators-role-filter', 'all');
  await page.fill('#operators-search', 'bru');
  assert.deepEqual(await page.$$eval('#operators-rows tr:not([hidden]) td:first-child', (c) => c.map((n) => n.textContent)),
    ['Bruno Keller']);

  assert.deepEqual(await tableRows(page, 'rules-rows'), [
    ['Idle sign-out', '15 min'], ['Shift ends', 'None'], ['Free PIN tries', '5'], ['Longest wait', '15 min'],
    ['PIN on lock', 'No'], ['Manual weight', 'Not allowed'],
    ['Second admin approval', 'Manual weight, Tare change, Weighing again, Void, Correction, Reprint, Out-of-range weight, Hardware change'],
  ]);
  // The section title's tooltip is the kit's: an info icon reached with Tab whose bubble tells when
  // the rules came; the browser's own title is not used. The rules are taken again from Dravenley
  // while the page is open, so the page may show any taking between its opening and now: every
  // second of that span is a right answer.
  const { synced_at: synced } = await call(console, 'operator_settings');
  assert.ok(synced, 'the rules came with the people');
  const seconds = [];
  for (let at = Date.parse(openedAfter ?? synced) - 1000; at <= Date.parse(synced) + 1000; at += 1000) {
    seconds.push(`Set in Dravenley · updated ${await screenTime(page, new Date(at).toISOString())}`);
  }
  await rulesTip(page, seconds);

  const facts = await call(console, 'about_legal');
  const tiles = Object.fromEntries(await page.$$eval('#hw-about .about-tile', (all) => all.map((t) =>
    [t.querySelector('.about-label').textContent, t.querySelector('.about-value').textContent])));
  assert.equal(tiles['Serial Module Checksum'], facts.serial_module_checksum);
  assert.match(facts.serial_module_checksum, /\S/);
  assert.equal(tiles['Serial Module'], `v${facts.serial_module_version}`);
  assert.equal(tiles['Saved Data'], facts.database);
  assert.equal(tiles['Console ID'], facts.binding.console_id ?? '—');

  // The newest hundred, then the next page asked from the last row's seq.
  const all = await call(console, 'audit_list', { limit: 500 });
  assert.ok(all.length > 100);
  let rows = await page.$$eval('#audit-rows tr', (r) => r.map((row) => Number(row.dataset.seq)));
  assert.deepEqual(rows, all.slice(0, 100).map((e) => e.seq));
  assert.equal(await page.isVisible('#audit-more'), true);
  const signedIn = all.slice(0, 100).find((e) => e.action === 'operator.signed_in' && e.actor_id === 'demo-chen');
  assert.deepEqual(await page.$$eval(`#audit-rows tr[data-seq="${signedIn.seq}"] td`, (c) => c.map((n) => n.textContent)).then(
    (cells) => [cells[0], cells[1], cells[2], cells[6]]), [await screenTime(page, signedIn.at), 'Operator: signed in', 'Chen Wei', 'Local']);
  await page.screenshot({ path: join(out, 'operators-hardware-light.png'), fullPage: true, animations: 'disabled' });
  // A double click on Load More adds the next page once.
  const asked = { sent: 0, done: 0 };
  const isAudit = (request) => request.url().includes('/invoke/audit_list');
  page.on('request', (request) => { if (isAudit(request)) asked.sent += 1; });
  page.on('requestfinished', (request) => { if (isAudit(request)) asked.done += 1; });
  await page.dblclick('#audit-more');
  await page.waitForFunction((n) => document.querySelectorAll('#audit-rows tr').length >= n, Math.min(all.length, 200));
  while (asked.done < asked.sent) await frames(page);
  await frames(page);
  rows = await page.$$eval('#audit-rows tr', (r) => r.map((row) => Number(row.dataset.seq)));
  assert.deepEqual([asked.sent, rows], [1, all.slice(0, 200).map((e) => e.seq)]);

  // Two quick filter changes: the answer for the first filter, coming last, is dropped.
  let release;
  const late = new Promise((resolve) => (release = resolve));
  await page.route('**/invoke/audit_list', async (route) => {
    if (JSON.parse(route.request().postData() || '{}').prefix === 'operator') await late;
    await route.continue();
  });
  await choose(page, 'audit-filter', 'operator');
  await choose(page, 'audit-filter', 'approval.');
  await page.waitForFunction(() => document.querySelectorAll('#audit-rows tr').length > 0 && [...document.querySelectorAll('#audit-rows tr')]
    .every((row) => row.cells[1] && row.cells[1].textContent.startsWith('Approval')));
  const oldAnswer = page.waitForEvent('requestfinished', (request) => isAudit(request) && JSON.parse(request.postData()).prefix === 'operator');
  release();
  await oldAnswer;
  await frames(page);
  assert.deepEqual(await page.$$eval('#audit-rows tr', (r) => r.filter((row) => !row.cells[1].textContent.startsWith('Approval')).length), 0);
  await page.unroute('**/invoke/audit_list');
  assert.equal(await page.isVisible('#audit-more'), false);

  // A person added in Dravenley: "Refresh from Dravenley" lists them, and the summary counts them.
  const { server } = started.paired;
  const operators = `${server.url}/api/v1/native/operators`;
  const { data: listed } = await (await fetch(operators, { headers: { 'X-Device-Token': 'DEMO-GATE-CONSOLE' } })).json();
  assert.equal(await page.textContent('#hw-sum-people'), String(listed.length));
  // The console's own periodic sync may take this answer first; the person is then kept all the same.
  const added = { ...listed[listed.length - 1], operator_id: 'demo-esme', name: 'Esme Laurent', is_active: false };
  await fetch(`${server.url}/_test/script`, {
    method: 'POST',
    body: JSON.stringify({ method: 'GET', path: '/api/v1/native/operators', answer: { body: { success: true, data: [...listed, added] } } }),
  });
  await page.fill('#operators-search', '');
  // A double click fetches the people once.
  const refreshing = [];
  page.on('request', (request) => { if (request.url().includes('/invoke/operator_refresh')) refreshing.push(request.url()); });
  await page.dblclick('#operators-refresh');
  await page.waitForFunction((n) => document.querySelectorAll('#operators-rows tr').length === n, listed.length + 1);
  await page.waitForFunction(() => !document.getElementById('operators-refresh').hasAttribute('aria-busy'));
  assert.equal(refreshing.length, 1);
  assert.equal(await page.textContent('#hw-sum-people'), String(listed.length + 1));

  // A double click checks the chain once.
  const verifying = [];
  page.on('request', (request) => { if (request.url().includes('/invoke/audit_verify')) verifying.push(request.url()); });
  await page.dblclick('#audit-verify');
  const { entries } = await call(console, 'audit_verify');
  await noticeIs(page, { title: 'Done', text: `All ${entries} entries check out.` });
  await page.waitForFunction(() => !document.getElementById('audit-verify').hasAttribute('aria-busy'));
  assert.equal(verifying.length, 1);

  assert.deepEqual(errors, []);
  await page.close();

  const dark = await openConsole(console, { theme: 'dark' });
  await openHardware(dark.page);
  await dark.page.screenshot({ path: join(out, 'operators-hardware-dark.png'), fullPage: true, animations: 'disabled' });
  await call(console, 'operator_sign_out');
  await dark.page.close();
});

test('Hardware & Legal opening while the rules cannot be read: the others are filled and the failure is told', async () => {
  const { page, errors } = await openConsole();
  await page.route('**/invoke/operator_settings', (route) =>
    route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify('The rules could not be read.') }));
  await openHardware(page);
  await noticeIs(page, { title: 'Not Done', text: 'The rules could not be read.' });
  assert.deepEqual(await page.evaluate(() => ['#operators-rows tr', '#rules-rows tr', '#hw-about .about-tile', '#audit-rows tr']
    .map((rows) => document.querySelectorAll(rows).length > 0)), [true, false, true, true]);
  await call(started.paired.console, 'operator_sign_out');
  assert.deepEqual(errors, []);
  await page.close();
});

test('an About / Legal answer that fails shows that the log could not be checked, never an all-clear', async () => {
  const { page, errors } = await openConsole();
  await page.route('**/invoke/about_legal', (route) =>
    route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify('The console is busy.') }));
  // An entry without a time shows "—" in When; one with a time shows it as the screen writes times.
  const at = '2026-12-15T17:47:52Z';
  await page.route('**/invoke/audit_list', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify([
    { seq: 9, at: null, action: 'operator.signed_in', actor_id: 'demo-chen', synced: false },
    { seq: 8, at, action: 'operator.signed_out', actor_id: 'demo-chen', synced: true },
  ]) }));
  await openHardware(page, { about: false });
  assert.deepEqual(await page.$$eval('#audit-rows tr', (r) => r.map((row) => row.cells[0].textContent)), ['—', await screenTime(page, at)]);
  assert.match(await screenTime(page, at), /^[A-Z][a-z]{2} \d{1,2}, \d{4}, \d{2}:\d{2}:\d{2}/);
  await page.waitForFunction(() => !document.getElementById('hw-tamper').hidden);
  assert.deepEqual(await page.evaluate(() => [document.getElementById('hw-tamper-text').textContent,
    document.getElementById('hw-tamper-ack').hidden]),
  ['The audit log could not be checked for changes made outside the console. Open this page again to retry.', true]);
  await call(started.paired.console, 'operator_sign_out');
  assert.deepEqual(errors, []);
  await page.close();
});

test('Disconnect on Hardware & Legal after a sign-out behind the page asks for a PIN, then disconnects', async () => {
  const { console } = started.paired;
  // The simulators, added as a Console Admin with a second one's approval; they start by themselves.
  await call(console, 'operator_sign_in', { pin: AMARA.pin });
  const approval = await call(console, 'approval_request', { action: 'settings_change', pin: BRUNO.pin });
  await call(console, 'demo_hardware_add', { reason: 'Simulators for the sign-in test', approval });
  const { devices } = await call(console, 'device_list');
  const simulator = devices.find((row) => row.config.name === 'Simulation - Weighbridge');
  await call(console, 'device_connect', { id: simulator.config.id });

  const { page, errors } = await openConsole();
  await openHardware(page);
  const row = `#hw-device-body tr[data-device-id="${simulator.config.id}"]`;
  const state = () => page.evaluate((selector) => document.querySelector(selector)?.cells[5].textContent, row);
  await page.waitForFunction((selector) => !['Disconnected', undefined].includes(document.querySelector(selector)?.cells[5].textContent), row);
  await call(console, 'operator_sign_out');

  await page.click(`${row} .ra-trigger`);
  await page.click('.ra-menu--open .ra-item:text-is("Disconnect")');
  // The guarded flow's sign-in, not the back end's sentence as an error.
  await page.waitForSelector('#commonModal:not([hidden]) .pin-box, #noticeModal:not([hidden])');
  assert.deepEqual(await page.evaluate(() => document.getElementById('noticeModal').hidden
    ? null : document.getElementById('noticeBody').textContent), null);
  assert.deepEqual(await pinDialog(page), { title: 'Sign In', note: 'Enter your PIN.', action: ['Cancel', 'Sign In'] });
  await page.keyboard.type(AMARA.pin);
  await noticeIs(page, { title: 'Done', text: `Signed in as ${AMARA.name}.` });
  // The flow goes on: the same command again, now made.
  await page.waitForFunction((selector) => document.querySelector(selector)?.cells[5].textContent === 'Disconnected', row);
  assert.equal(await state(), 'Disconnected');
  assert.equal(await modalOpen(page), false);
  const [disconnected] = await call(console, 'device_list').then((answer) => answer.devices.filter((d) => d.config.id === simulator.config.id));
  assert.equal(disconnected.status ? disconnected.status.state : 'disconnected', 'disconnected');
  await call(console, 'operator_sign_out');
  assert.deepEqual(errors, []);
  await page.close();
});

function databaseFiles(folder) {
  const found = [];
  for (const name of readdirSync(folder)) {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) found.push(...databaseFiles(path));
    else if (/\.sqlite(-wal|-shm)?$/.test(name)) found.push(path);
  }
  return found;
}

test('a database put back to an older copy shows the tamper banner; acknowledging it with a note clears it', async () => {
  const data = mkdtempSync(join(tmpdir(), 'e2e-rollback-'));
  const saved = mkdtempSync(join(tmpdir(), 'e2e-rollback-copy-'));
  let paired = null;
  let again = null;
  try {
    paired = await pairedConsole('approvals-organization.json', data);
    await call(paired.console, 'operator_sign_in', { pin: CHEN.pin });
    await paired.console.stop();
    const files = databaseFiles(data);
    assert.ok(files.some((f) => f.endsWith('.sqlite')), files.join(', '));
    for (const file of files) copyFileSync(file, join(saved, file.replaceAll('/', '_')));

    // Newer entries, then the older copy back in place.
    again = await startConsole({ data });
    await call(again, 'operator_sign_in', { pin: CHEN.pin });
    await call(again, 'operator_sign_out');
    await again.stop();
    for (const file of databaseFiles(data)) rmSync(file);
    for (const file of files) copyFileSync(join(saved, file.replaceAll('/', '_')), file);

    again = await startConsole({ data });
    const { page, errors } = await openConsole(again);
    await page.waitForFunction(() => !document.getElementById('console-alert').hidden);
    const banner = await page.textContent('#console-alert-text');
    assert.match(banner, /\S/);
    await page.screenshot({ path: join(out, 'operators-tamper-banner.png'), animations: 'disabled' });

    await openHardware(page);
    await page.waitForFunction(() => !document.getElementById('hw-tamper').hidden);
    const { tamper } = await call(again, 'about_legal');
    assert.ok(tamper);
    assert.equal(await page.textContent('#hw-tamper-text'),
      `The audit log was changed or put back to an older copy outside the console (found ${await screenTime(page, tamper.at)}).`);
    await page.screenshot({ path: join(out, 'operators-tamper-card.png'), animations: 'disabled' });

    // An empty note stops without asking the back end.
    await page.click('#hw-tamper-ack');
    await page.waitForSelector('#commonModal:not([hidden]) #hw-reason');
    assert.equal(await page.textContent('#modalBody'),
      'Say what you found when you looked into the tamper warning. The reason goes into the audit log.');
    await page.click('#commonModal .modal-actions .btn-primary');
    assert.equal(await modalOpen(page), false);
    assert.equal(await page.isVisible('#hw-tamper'), true);

    await page.click('#hw-tamper-ack');
    await page.fill('#hw-reason', 'Restored from the nightly copy after a disk fault');
    await page.click('#commonModal .modal-actions .btn-primary');
    await noticeIs(page, {
      title: 'Done', text: 'Acknowledged. The warning and your note stay in the audit log.',
    });
    await page.waitForFunction(() => document.getElementById('hw-tamper').hidden);
    const [acknowledged] = await audited(again, 'audit.tamper_acknowledged');
    assert.deepEqual([acknowledged.reason, acknowledged.actor_id], ['Restored from the nightly copy after a disk fault', 'demo-amara']);
    await choose(page, 'audit-filter', 'audit.');
    await page.waitForSelector(`#audit-rows tr[data-seq="${acknowledged.seq}"]`);
    assert.deepEqual(await page.$$eval(`#audit-rows tr[data-seq="${acknowledged.seq}"] td`, (c) => c.map((n) => n.textContent))
      .then((cells) => [cells[1], cells[2], cells[5]]),
    ['Audit: tamper acknowledged', AMARA.name, 'Restored from the nightly copy after a disk fault']);
    assert.deepEqual(errors, []);
    await page.close();
  } finally {
    // The console on the older copy first; the paired one has stopped unless the test failed early.
    await again?.stop();
    await paired?.stop();
    rmSync(data, { recursive: true, force: true });
    rmSync(saved, { recursive: true, force: true });
  }
});

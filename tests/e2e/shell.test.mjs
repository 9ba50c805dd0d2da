// The shell in Chromium against --serve: the start-up's choice between the connect screen and the
// console, connecting with a code, the link badge, the sync chip following the upload events, the
// bell with its tone, the views, Disconnect, and screenshots of the shell in both themes. The
// station, sync and notification commands and events are answered in the browser
// (backend-fake.mjs) where the test needs a state the console cannot reach on its own.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';
import { SIGNED_IN_ADMIN, fakeCommands, fakeEvents, syncStatus } from './backend-fake.mjs';
import { clickTimeOver, consoleAndBrowser, ONE_GESTURE_MS, out, settled, typePin, WAIT_MS, watchCommands } from './harness.mjs';
import { settleCalls, trackCalls } from './calls.mjs';

const started = consoleAndBrowser();

const DEVICE = { name: 'Gate 2 console', device_id: 'dev-7', organization: 'Northfield <Metals>', site: 'North yard' };
const LAST_UPLOAD = '2026-12-15T04:48:39Z';
const SETTLED = syncStatus({ total: 4, last_synced_at: LAST_UPLOAD });

async function openShell({ commands = {}, theme, width = 1200, height = 760, before } = {}) {
  const page = await started.browser.context.newPage();
  await page.setViewportSize({ width, height });
  await watchCommands(page);
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  if (theme) await page.addInitScript((t) => localStorage.setItem('consoleTheme', t), theme);
  // Counts the tone's playbacks; a headless browser may refuse to play, which the page ignores.
  await page.addInitScript(() => {
    window.__played = [];
    HTMLMediaElement.prototype.play = function play() {
      window.__played.push(new URL(this.src).pathname);
      return Promise.resolve();
    };
  });
  const calls = await fakeCommands(page, {
    station_state: () => ({ server: 'https://dravenley.example.com:8443/', device: DEVICE, offline: false }),
    vehicle_sync_status: () => SETTLED,
    operator_current: () => null,
    ...commands,
  });
  const events = await fakeEvents(page);
  if (before) await before(page);
  await page.goto(started.console.url);
  await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
  return { page, errors, calls, events };
}

// The time of an RFC 3339 text as the page writes it: day, short month, hours and minutes.
const shortTimeOf = (page, text) => page.evaluate((t) => new Date(Date.parse(t))
  .toLocaleString(undefined, { day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' }), text);

const shown = (page, id) => page.evaluate((i) => {
  const node = document.getElementById(i);
  return !!node && !node.hidden && !!node.getClientRects().length;
}, id);

test('without a pairing the connect screen shows; a refused code keeps it, an accepted one shows the console "Connected"', async () => {
  const codes = [];
  const { page, errors, calls } = await openShell({
    commands: {
      station_state: () => ({ server: 'not a url', device: null, message: 'This console is not connected yet.' }),
      connect_station: ({ authCode }) => {
        codes.push(authCode);
        if (authCode !== 'ABCD-EFGH-JKLM-NPQR') throw 'The auth code is not valid.';
        return DEVICE;
      },
    },
  });
  assert.deepEqual(await page.evaluate(() => ({
    server: document.getElementById('server-label').textContent,
    message: document.getElementById('message').textContent,
    messageClass: document.getElementById('message').className,
  })), { server: 'not a url', message: 'This console is not connected yet.', messageClass: 'message is-error' });
  assert.equal(await shown(page, 'connect-screen'), true);
  assert.equal(await shown(page, 'app-screen'), false);

  // An empty field still goes to the back end, which answers with its sentence.
  await page.click('#submit');
  await page.waitForFunction(() => document.getElementById('message').textContent === 'The auth code is not valid.');
  assert.equal(await page.getAttribute('#auth-code', 'aria-invalid'), 'true');

  await page.fill('#auth-code', 'ABCD-EFGH-JKLM-NPQR');
  await page.press('#auth-code', 'Enter');
  await page.waitForFunction(() => !document.getElementById('app-screen').hidden);
  assert.deepEqual(codes, ['', 'ABCD-EFGH-JKLM-NPQR']);
  assert.deepEqual(await page.evaluate(() => ({
    badge: document.getElementById('connected-text').textContent,
    offline: document.getElementById('connected-badge').classList.contains('is-offline'),
    field: document.getElementById('auth-code').value,
    invalid: document.getElementById('auth-code').hasAttribute('aria-invalid'),
    connect: document.getElementById('connect-screen').hidden,
    button: [document.getElementById('submit').textContent, document.getElementById('submit').disabled],
  })), { badge: 'Connected', offline: false, field: '', invalid: false, connect: true, button: ['Connect', false] });
  assert.ok(calls.some(([name]) => name === 'vehicle_sync_status'), 'the console reads the upload state once shown');
  assert.deepEqual(errors, []);
  await page.close();
});

test('the start shows the console for a paired station, offline when the answer says so, with the alert banner', async () => {
  const { page, errors } = await openShell({
    commands: {
      station_state: () => ({
        server: 'https://dravenley.example.com:8443/', device: DEVICE, offline: true,
        storage_problem: 'The data folder could not be written.', tamper_warning: 'ignored beside a storage problem',
      }),
    },
  });
  assert.deepEqual(await page.evaluate(() => ({
    badge: document.getElementById('connected-text').textContent,
    offline: document.getElementById('connected-badge').classList.contains('is-offline'),
    alert: document.getElementById('console-alert').hidden ? null : document.getElementById('console-alert-text').textContent,
    server: document.getElementById('server-label').textContent,
    version: document.querySelector('#app-screen .version').textContent,
    stage: [document.querySelector('#app-screen .stage-pill').textContent, document.querySelector('#app-screen .stage-pill').className],
    home: !document.getElementById('home-view').hidden,
  })), {
    badge: 'Server unreachable', offline: true, alert: 'The data folder could not be written.',
    server: 'dravenley.example.com:8443', version: 'v0.0.4', stage: ['ALPHA', 'stage-pill is-alpha'], home: true,
  });
  assert.deepEqual(errors, []);
  await page.close();
});

test('the link badge and the connect screen follow the station events', async () => {
  const { page, events } = await openShell({ commands: SIGNED_IN_ADMIN });
  events.send('station-unreachable');
  await page.waitForFunction(() => document.getElementById('connected-text').textContent === 'Server unreachable');
  events.send('station-online');
  await page.waitForFunction(() => document.getElementById('connected-text').textContent === 'Connected');
  assert.equal(await page.evaluate(() => document.getElementById('connected-badge').classList.contains('is-offline')), false);
  await page.click('#settings-btn');
  await page.waitForFunction(() => !document.getElementById('settings-view').hidden);
  // A console dialog open when the console is removed goes with the console's screen.
  await page.click('#disconnect');
  await page.waitForSelector('#commonModal:not([hidden])');
  events.send('station-revoked', 'This console was removed by an admin.');
  await page.waitForFunction(() => !document.getElementById('connect-screen').hidden);
  assert.deepEqual(await page.evaluate(() => [
    document.getElementById('message').textContent, document.getElementById('message').className,
    document.getElementById('app-screen').hidden, document.getElementById('commonModal').hidden, Dravenley.layerOpen(),
  ]), ['This console was removed by an admin.', 'message is-error', true, true, false]);
  await page.close();
});

test('the idle sign-out going Home closes the list open in Settings; its message is on top and takes Escape', async () => {
  const { page, events } = await openShell({ commands: SIGNED_IN_ADMIN });
  await page.click('#settings-btn');
  await page.waitForSelector('#settings-view .select-wrapper .select-trigger');
  // Settings reads its cards as it opens, and the cards above the Stage list grow as their reads
  // are drawn: the list is opened once the Cameras card has drawn its rows, the Stage list has its
  // choices and no read is waiting.
  await page.waitForFunction(() => document.querySelector('#cams-rows tr')
    && document.getElementById('prep-settings-stage').options.length > 0);
  await settled(page);
  await page.click('#settings-view .select-wrapper .select-trigger');
  await page.waitForSelector('.select-dropdown.is-open').catch(async (failure) => {
    const seen = await page.evaluate(() => {
      const wrapper = document.querySelector('#settings-view .select-wrapper');
      return {
        wrapper: wrapper.className, options: wrapper.querySelector('select').options.length,
        focus: `${document.activeElement.tagName}#${document.activeElement.id}.${document.activeElement.className}`,
        lists: [...document.querySelectorAll('.select-dropdown')].map((list) => list.className),
      };
    });
    throw new Error(`the Stage list did not open: ${JSON.stringify(seen)}`, { cause: failure });
  });
  events.send('operator-signed-out', { reason: 'idle' });
  await page.waitForSelector('#noticeModal:not([hidden])');
  await page.waitForFunction(() => !document.getElementById('home-view').hidden);
  const state = () => page.evaluate(() => ({
    list: !!document.querySelector('.select-dropdown.is-open, .select-wrapper.is-open'),
    message: document.getElementById('noticeModal').hidden ? null : document.getElementById('noticeBody').textContent,
    focus: document.activeElement.id,
    home: !document.getElementById('home-view').hidden,
  }));
  assert.deepEqual(await state(), {
    list: false, message: 'Signed out after a while with no activity.', focus: 'noticeOk', home: true,
  });
  await page.keyboard.press('Escape');
  const after = await state();
  assert.deepEqual({ ...after, focus: null }, { list: false, message: null, focus: null, home: true });
  await page.close();
});

test('the sync chip follows sync-started and vehicle-sync, holds "Syncing" two seconds and "Saved" for 2.5', async (t) => {
  // The clock belongs to the browser's context: it runs again for the next pages whatever happens.
  t.after(() => started.browser.context.clock.resume());
  let status = syncStatus({ total: 5, pending: 2 });
  const { page, events } = await openShell({ commands: { vehicle_sync_status: () => status } });
  await page.waitForFunction(() => !document.getElementById('sync-chip').hidden);
  const chip = () => page.evaluate(() => {
    const node = document.getElementById('sync-chip');
    return [node.className, document.getElementById('sync-chip-text').textContent, node.title, node.getAttribute('aria-label')];
  });
  assert.deepEqual(await chip(), ['sync-chip is-waiting', 'Waiting for Dravenley', 'Click to sync now.', 'Waiting for Dravenley']);

  // The page's clock stands still from here; a mark sent after the run's end tells when it has come.
  await page.evaluate(() => {
    window.__marked = false;
    window.__DRAVENLEY__.event.listen('test-mark', () => { window.__marked = true; });
  });
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 1000);
  events.send('sync-started');
  await page.waitForFunction(() => document.getElementById('sync-chip').classList.contains('is-syncing'));
  assert.deepEqual(await chip(), ['sync-chip is-syncing', 'Syncing to Dravenley…', 'Syncing to Dravenley…', 'Syncing to Dravenley…']);
  // The run ends at once; the chip still says it is syncing until two seconds have passed.
  status = syncStatus({ total: 5, last_synced_at: LAST_UPLOAD });
  events.send('vehicle-sync', status);
  events.send('test-mark');
  await page.waitForFunction(() => window.__marked);
  await page.clock.runFor(1999);
  assert.equal((await chip())[0], 'sync-chip is-syncing', 'syncing shows for two seconds');
  await page.clock.runFor(1);
  await page.waitForFunction(() => document.getElementById('sync-chip').classList.contains('is-done'));
  const saved = await chip();
  assert.deepEqual(saved.slice(0, 2), ['sync-chip is-done', 'Saved to Dravenley']);
  assert.equal(saved[2], `Everything is in Dravenley. Last upload ${await shortTimeOf(page, LAST_UPLOAD)}. Click to sync now.`);
  await page.clock.runFor(2499);
  assert.equal((await chip())[1], 'Saved to Dravenley', '"Saved" shows for 2.5 seconds');
  await page.clock.runFor(1);
  await page.waitForFunction(() => document.getElementById('sync-chip-text').textContent === '');
  assert.equal((await chip())[3], 'Everything is in Dravenley');
  await page.clock.resume();

  // Failed records come first; pending ones while offline say the data is kept here.
  const looks = await page.evaluate(async () => {
    const { syncLook } = await import('/core/sync-chip.js');
    return [
      syncLook({ failed: 3, pending: 2, online: true }, false, false),
      syncLook({ failed: 0, pending: 2, online: false }, false, false),
      syncLook({ failed: 0, pending: 0, online: true }, false, false),
      syncLook({ failed: 0, pending: 0, online: true, last_synced_at: '2026-12-15T23:05:00+01:00' }, false, true),
      syncLook({ failed: 0, pending: 0, online: true, last_synced_at: 'not a time' }, false, false),
    ].map((l) => [l.kind, l.text, l.tip]);
  });
  assert.deepEqual(looks, [
    ['is-failed', '3 not accepted', 'Dravenley did not accept some records. Open them to see why. Click to sync the rest.'],
    ['is-offline', 'Server unreachable, data saved on this PC', "Dravenley can't be reached. Everything is saved on this PC and syncs by itself once it is back. Click to try now."],
    ['is-done', '', 'Everything is in Dravenley. Click to sync now.'],
    ['is-done', 'Saved to Dravenley',
      `Everything is in Dravenley. Last upload ${await shortTimeOf(page, '2026-12-15T22:05:00Z')}. Click to sync now.`],
    ['is-done', '', 'Everything is in Dravenley. Click to sync now.'],
  ]);
  await page.close();
});

test('two quick clicks on the sync chip run one sync', async () => {
  let runs = 0;
  const { page } = await openShell({
    commands: { sync_vehicle_entries: () => { runs += 1; return SETTLED; } },
  });
  await page.waitForFunction(() => !document.getElementById('sync-chip').hidden);
  await page.click('#sync-chip');
  await page.click('#sync-chip');
  await page.waitForFunction(() => document.getElementById('sync-chip-text').textContent === 'Saved to Dravenley');
  assert.equal(runs, 1);
  await page.close();
});

test('two runs ending inside one "Syncing" window: the chip ends on the newer status, in either order', async (t) => {
  // The clock belongs to the browser's context: it runs again for the next pages whatever happens.
  t.after(() => started.browser.context.clock.resume());
  const waiting = syncStatus({ total: 5, pending: 1, last_synced_at: LAST_UPLOAD });
  const settled = syncStatus({ total: 5, last_synced_at: '2026-12-15T04:50:02Z' });
  const cases = [
    { name: 'settled, then an entry left waiting', older: settled, newer: waiting,
      drawn: [['sync-chip is-waiting', 'Waiting for Dravenley', 'Click to sync now.']] },
    { name: 'an entry left waiting, then settled', older: waiting, newer: settled,
      drawn: [
        ['sync-chip is-done', 'Saved to Dravenley', 'Everything is in Dravenley. Last upload {time}. Click to sync now.'],
        ['sync-chip is-done', '', 'Everything is in Dravenley. Last upload {time}. Click to sync now.'],
      ] },
  ];
  for (const c of cases) {
    let status = syncStatus({ total: 5, pending: 1 });
    const { page, events, errors } = await openShell({ commands: { vehicle_sync_status: () => status } });
    await page.waitForFunction(() => !document.getElementById('sync-chip').hidden);
    // Every look the chip takes from here on, in order.
    await page.evaluate(() => {
      window.__chipLooks = [];
      const chip = document.getElementById('sync-chip');
      const note = () => {
        const look = [chip.className, document.getElementById('sync-chip-text').textContent, chip.title];
        const last = window.__chipLooks.at(-1);
        if (!last || last.some((part, i) => part !== look[i])) window.__chipLooks.push(look);
      };
      new MutationObserver(note).observe(chip, { attributes: true, childList: true, subtree: true, characterData: true });
    });
    const time = await shortTimeOf(page, c.newer.last_synced_at);
    const expected = [['sync-chip is-syncing', 'Syncing to Dravenley…', 'Syncing to Dravenley…'],
      ...c.drawn.map((look) => look.map((part) => part.replace('{time}', time)))];
    const looks = (count) => page.waitForFunction((n) => window.__chipLooks.length >= n && window.__chipLooks.slice(0, n),
      count).then((handle) => handle.jsonValue());

    // Two runs, each saying it started and how it ended, both inside the chip's two seconds of
    // "Syncing" (the page's clock stands still until both have come); the console's status is the
    // newer run's. A mark sent after them tells when the page has had all four events.
    await page.evaluate(() => {
      window.__marked = false;
      window.__DRAVENLEY__.event.listen('test-mark', () => { window.__marked = true; });
    });
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1000);
    status = c.newer;
    events.send('sync-started');
    events.send('vehicle-sync', c.older);
    events.send('sync-started');
    events.send('vehicle-sync', c.newer);
    events.send('test-mark');
    await page.waitForFunction(() => window.__marked && document.getElementById('sync-chip').classList.contains('is-syncing'));
    if (c.older === settled) {
      await page.locator('#sync-chip').screenshot({ path: join(out, 'sync-chip-syncing.png'), animations: 'disabled' });
    }
    await page.clock.runFor(1999);
    assert.deepEqual(await page.evaluate(() => window.__chipLooks), expected.slice(0, 1), 'still syncing');
    await page.clock.runFor(1);
    assert.deepEqual(await looks(2), expected.slice(0, 2), c.name);
    await page.locator('#sync-chip').screenshot({
      path: join(out, `sync-chip-${c.older === settled ? 'waiting' : 'saved'}.png`), animations: 'disabled' });
    await page.clock.runFor(2500);
    assert.deepEqual(await looks(expected.length), expected, c.name);
    if (c.older === waiting) {
      await page.locator('#sync-chip').screenshot({ path: join(out, 'sync-chip-done.png'), animations: 'disabled' });
    }
    await page.clock.resume();
    assert.deepEqual(errors, []);
    await page.close();
  }
});

test('a notification shows and plays its tone once; 150 unread read "99+"; opening the list marks them read', async () => {
  let list = { unread: 3, entries: [] };
  let reads = 0;
  const entry = (n, read, event = 'witness_requested') => ({
    event, title: `Witness lot L-${n}`, message: n === 5 ? '' : `<b>Bench ${n}</b>`, created_at: 1765000000 + n, is_read: read,
  });
  const { page } = await openShell({
    commands: {
      operator_current: () => ({ operator_id: 'op-1', name: 'Dana' }),
      notifications_list: () => list,
      // As the server does: read entries stay read, so the ten-second refresh announces nothing again.
      notifications_read: () => {
        reads += 1;
        list = { unread: 0, entries: list.entries.map((e) => ({ ...e, is_read: true })) };
        return null;
      },
    },
  });
  await page.waitForFunction(() => document.getElementById('bell-count').textContent === '3');
  assert.deepEqual(await page.evaluate(() => window.__played), [], 'the first count after a sign-in plays nothing');

  list = { unread: 5, entries: [entry(5, false, 'lot_sent'), entry(4, false, 'rejected'), entry(3, false), entry(2, true, 'witnessed')] };
  await page.evaluate(() => window.dispatchEvent(new CustomEvent('operator-session-changed', { detail: { signedIn: true, needsSignIn: true } })));
  await page.waitForSelector('#commonModal:not([hidden])');
  const announced = await page.evaluate(() => ({
    played: window.__played,
    title: document.getElementById('modalTitle').textContent,
    titles: [...document.querySelectorAll('#modalBody .bell-entry-title')].map((n) => n.textContent),
    buttons: [...document.querySelectorAll('#commonModal .modal-actions button')].map((b) => b.textContent),
    badge: document.getElementById('bell-count').textContent,
  }));
  assert.deepEqual(announced, {
    played: ['/assets/audio/notification-tone.mp3'], title: '2 New Notifications',
    titles: ['Witness lot L-5', 'Witness lot L-4'], buttons: ['Close', 'View All'], badge: '5',
  });
  await page.screenshot({ path: join(out, 'shell-notification.png'), animations: 'disabled' });

  // View All opens the list, which marks the entries read and hides the badge.
  await page.click('#commonModal .modal-actions button:has-text("View All")');
  await page.waitForFunction(() => document.querySelectorAll('#bell-dropdown-body .bell-entry').length === 4);
  const opened = await page.evaluate(() => ({
    expanded: document.getElementById('bell-btn').getAttribute('aria-expanded'),
    badge: document.getElementById('bell-count').hidden,
    unread: [...document.querySelectorAll('#bell-dropdown-body .bell-entry')].map((n) => n.classList.contains('is-unread')),
    tones: [...document.querySelectorAll('#bell-dropdown-body .bell-entry')].map((n) => [...n.classList].find((c) => c.startsWith('tone-'))),
    markup: document.querySelectorAll('#bell-dropdown-body b').length,
    message: document.querySelector('#bell-dropdown-body .bell-entry-message').textContent,
  }));
  assert.deepEqual(opened, {
    expanded: 'true', badge: true, unread: [true, true, true, false],
    tones: ['tone-info', 'tone-danger', 'tone-warning', 'tone-success'], markup: 0, message: '<b>Bench 4</b>',
  });
  // The page sends the read once the list is drawn; it reaches the fake a moment later.
  for (const end = Date.now() + WAIT_MS; reads === 0 && Date.now() < end;) await new Promise((r) => setTimeout(r, 50));
  assert.equal(reads, 1);
  await page.screenshot({ path: join(out, 'shell-bell.png'), animations: 'disabled' });
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.getElementById('bell-dropdown').hidden), true);

  list = { unread: 150, entries: [entry(9, false)] };
  await page.evaluate(() => window.dispatchEvent(new CustomEvent('operator-session-changed', { detail: {} })));
  await page.waitForFunction(() => document.getElementById('bell-count').textContent === '99+');
  assert.equal((await page.evaluate(() => window.__played)).length, 2);

  // A notification that comes while the person types into a dialog waits for that dialog to close.
  await page.evaluate(() => window.Dravenley.showModal({
    title: 'Reason for the Change', inputs: [{ id: 'typed', label: 'Reason' }], buttons: ['cancel', 'ok'],
  }));
  await page.fill('#typed', 'Indicator replaced');
  list = { unread: 151, entries: [entry(10, false), entry(9, false)] };
  await page.evaluate(() => window.dispatchEvent(new CustomEvent('operator-session-changed', { detail: {} })));
  await page.waitForFunction(() => window.__played.length === 3);
  assert.deepEqual(await page.evaluate(() => [document.getElementById('modalTitle').textContent,
    document.getElementById('typed')?.value]), ['Reason for the Change', 'Indicator replaced']);
  await page.click('#commonModal .modal-actions button:has-text("Cancel")');
  await page.waitForFunction(() => document.getElementById('modalTitle').textContent === 'New Notification'
    && !document.getElementById('commonModal').hidden);
  assert.deepEqual(await page.$$eval('#modalBody .bell-entry-title', (nodes) => nodes.map((n) => n.textContent)),
    ['Witness lot L-10']);
  await page.close();
});

test('Disconnect asks in a danger dialog naming the organization as text; refused, the console stays', async () => {
  let refuse = true;
  const { page } = await openShell({
    commands: {
      disconnect_station: () => {
        if (refuse) throw 'Only a Console Admin may disconnect this console.';
        return null;
      },
    },
  });
  await page.click('#disconnect');
  await page.waitForSelector('#commonModal:not([hidden])');
  assert.deepEqual(await page.evaluate(() => ({
    title: document.getElementById('modalTitle').textContent,
    text: document.getElementById('modalBody').textContent,
    buttons: [...document.querySelectorAll('#commonModal .modal-actions button')].map((b) => [b.textContent, b.className]),
  })), {
    title: 'Disconnect This Console',
    text: 'Unlink this PC from Northfield <Metals>? Sync any waiting entries first. To connect it again you need a new auth code from your admin.',
    buttons: [['Cancel', 'btn btn-ghost-dark'], ['Disconnect', 'btn btn-danger']],
  });
  await page.click('#commonModal .btn-danger');
  await page.waitForSelector('#noticeModal:not([hidden])');
  assert.deepEqual(await page.evaluate(() => [
    document.getElementById('noticeTitle').textContent, document.getElementById('noticeBody').textContent,
    document.getElementById('app-screen').hidden, document.getElementById('loader').classList.contains('is-visible'),
  ]), ['Not Done', 'Only a Console Admin may disconnect this console.', false, false]);
  await page.click('#noticeOk');

  refuse = false;
  await page.click('#disconnect');
  await page.click('#commonModal .btn-danger');
  await page.waitForFunction(() => !document.getElementById('connect-screen').hidden);
  assert.deepEqual(await page.evaluate(() => [
    document.getElementById('message').textContent, document.getElementById('message').className,
  ]), ['This console is disconnected. Enter an auth code to connect it again.', 'message is-info']);
  await page.close();
});

test('views switch one at a time; Settings toggles from its button and Escape goes back', async () => {
  const { page } = await openShell({ commands: SIGNED_IN_ADMIN });
  // Opening a guarded view first reads the people on the console, so each switch is waited for.
  const showing = (id) => page.waitForFunction((i) =>
    [...document.querySelectorAll('.views > section')].filter((v) => !v.hidden).map((v) => v.id).join() === i, id);
  await showing('home-view');
  await page.click('#settings-btn');
  await showing('settings-view');
  assert.equal(await page.evaluate(() => document.getElementById('settings-btn').classList.contains('is-active')), true);
  await page.click('#settings-view [data-view="hardware"]');
  await showing('hardware-view');
  await page.click('#settings-btn');
  await showing('settings-view');
  // The bell's list open over Settings: the first Escape closes the list alone, the next Settings.
  await page.waitForSelector('#bell-btn:not([hidden])');
  await page.click('#bell-btn');
  await page.waitForSelector('#bell-dropdown:not([hidden])');
  await page.keyboard.press('Escape');
  assert.deepEqual(await page.evaluate(() => ({
    list: !document.getElementById('bell-dropdown').hidden,
    expanded: document.getElementById('bell-btn').getAttribute('aria-expanded'),
    settings: !document.getElementById('settings-view').hidden,
  })), { list: false, expanded: 'false', settings: true });
  // A tip shown in Settings: Escape hides the tip and leaves Settings.
  for (const tip of ['#settings-hardware', '#settings-backup']) {
    await page.focus(`${tip} .help-tooltip`);
    await page.waitForSelector('.tooltip-content--lifted');
    await page.keyboard.press('Escape');
    assert.deepEqual(await page.evaluate(() => ({
      tip: !!document.querySelector('.tooltip-content--lifted'),
      settings: !document.getElementById('settings-view').hidden,
    })), { tip: false, settings: true }, tip);
  }
  await page.keyboard.press('Escape');
  await showing('home-view');
  assert.equal(await page.evaluate(() => document.getElementById('settings-btn').classList.contains('is-active')), false);
  await page.close();
});

// The Enter a person adds after a PIN, which the PIN box has already taken on its sixth digit:
// pressed 0, 50, 150 and 300 ms after that digit on the person's clock, it runs nothing. The
// settings button asked for Settings with an operator signed in: Settings opens every time; the
// operator chip's Sign In with nobody signed in: the person's dialog does not open. Each place is
// pressed again from a fresh page when the machine kept the digit and the Enter further apart than
// one gesture.
test('an Enter right after the PIN\'s last digit runs nothing: Settings asked for still opens, Sign In does not open the person\'s dialog', async () => {
  const ADMIN = { id: 'op-admin', operator_id: 'op-admin', name: 'Dana Admin', role: 'console_admin', active: true };
  const OPERATOR = { id: 'op-chen', operator_id: 'op-chen', name: 'Chen Wei', role: 'operator', active: true };
  const PINS = { '135790': ADMIN, '112233': OPERATOR };
  let session = null;
  const { page, errors } = await openShell({
    commands: {
      operator_list: () => [ADMIN, OPERATOR],
      operator_refresh: () => [ADMIN, OPERATOR],
      operator_current: () => session,
      operator_sign_in: async ({ pin }) => {
        if (release) await new Promise((resolve) => { release = resolve; });
        if (!PINS[pin]) throw 'That PIN is not right.';
        session = PINS[pin];
        return { session };
      },
      audit_list: () => [],
    },
    // When each key reached the page, before any listener of the page's own.
    before: (p) => p.addInitScript(() => {
      window.e2eKeys = [];
      window.addEventListener('keydown', (event) => {
        if (event.isTrusted && !event.repeat) window.e2eKeys.push([event.key, performance.now()]);
      }, true);
    }),
  });
  // The commands that act (not the reads the views make as they show); only they are waited for.
  const ACTS = /^(print_|printer_test|save_|lock_|clear_|delete_|remove_|send_|start_batch|finish_|accept_|return_|retry_|discard_|acknowledge_|import_|export_|add_|set_|connect_|upload_|operator_sign)/;
  const tracker = trackCalls(page, (name) => ACTS.test(name));
  // The sign-in's answer, held until the Enter has been pressed (the console checking the PIN
  // takes a moment), or given at once.
  let release = null;
  const places = [
    { name: 'the settings button, an operator signed in', control: '#settings-btn', before: OPERATOR, pin: '135790',
      view: 'settings-view', message: 'Signed in as Dana Admin.' },
    { name: "the operator chip's Sign In", control: '#operator-chip', before: null, pin: '112233',
      view: 'home-view', message: 'Signed in as Chen Wei.' },
  ];
  const seen = [];
  const want = [];
  for (const place of places) {
    for (const [ms, answer] of [0, 50, 150, 300].flatMap((m) => [[m, 'at once'], [m, 'after the Enter']])) {
      for (let tries = 1; ; tries += 1) {
        release = answer === 'after the Enter' ? () => {} : null;
        session = place.before;
        await page.reload();
        await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
        await page.waitForSelector(`${place.control}:not([hidden])`);
        await page.focus(place.control);
        await page.keyboard.press('Enter');
        await typePin(page, place.pin.slice(0, 5));
        const from = tracker.calls.length;
        await page.evaluate(() => { window.e2eKeys = []; });
        const made = Date.now();
        await page.keyboard.press(place.pin[5]);
        const left = ms - (Date.now() - made);
        if (left > 0) await new Promise((resolve) => setTimeout(resolve, left));
        await page.keyboard.press('Enter');
        if (release) {
          // The PIN is on its way to be checked, the focus back on the control that asked.
          await page.waitForFunction(() => document.getElementById('commonModal').hidden);
          while (tracker.inflight.size === 0) await new Promise((resolve) => setTimeout(resolve, 20));
          release();
          release = null;
        }
        const keys = await page.evaluate(() => window.e2eKeys);
        const gap = keys.length === 2 ? keys[1][1] - keys[0][1] : Infinity;
        await settleCalls(page, tracker);
        await page.waitForFunction(() => !document.documentElement.hasAttribute('data-focus-guard'));
        if (gap >= ONE_GESTURE_MS) {
          if (tries === 8) throw new Error(`${place.name}, ${ms} ms, answered ${answer}: the digit and the Enter never reached the page within ${ONE_GESTURE_MS} ms`);
          continue;
        }
        // The message the sign-in brings, still open; then OK.
        const message = await page.evaluate(() => (document.getElementById('noticeModal').hidden ? null : document.getElementById('noticeBody').textContent));
        const atMessage = await page.evaluate(() => document.activeElement.id);
        if (message !== null) {
          await page.click('#noticeOk');
          await page.waitForSelector('#noticeModal', { state: 'hidden' });
        }
        // The view the sign-in asked for shows before its message does.
        await settleCalls(page, tracker);
        const calls = tracker.calls.slice(from).filter((name) => ACTS.test(name));
        seen.push({
          place: place.name, ms, answer, message, atMessage, calls,
          views: await page.evaluate(() => [...document.querySelectorAll('.views > section')].filter((v) => !v.hidden).map((v) => v.id)),
          dialog: await page.evaluate(() => !document.getElementById('commonModal').hidden),
          chip: await page.evaluate(() => document.getElementById('operator-chip-name').textContent),
        });
        want.push({
          place: place.name, ms, answer, message: place.message, atMessage: 'noticeOk', calls: ['operator_sign_in'],
          views: [place.view], dialog: false, chip: PINS[place.pin].name,
        });
        if (ms === 300 && answer === 'after the Enter') await page.screenshot({ path: join(out, `shell-pin-enter-${place.view}.png`), animations: 'disabled' });
        break;
      }
    }
  }
  assert.deepEqual(seen, want);
  assert.deepEqual(errors, []);
  await page.close();
});

test("each operator screen's Back button leads Home; Hardware & Legal's leads back to Settings", async () => {
  const { page } = await openShell({ commands: SIGNED_IN_ADMIN });
  const showing = (id) => page.waitForFunction((i) =>
    [...document.querySelectorAll('.views > section')].filter((v) => !v.hidden).map((v) => v.id).join() === i, id);
  await showing('home-view');
  for (const tool of ['vehicle', 'weighment', 'prep', 'refinery']) {
    await page.dblclick(`.tool-tile[data-tool="${tool}"]`);
    await showing(`${tool}-view`);
    assert.deepEqual(await page.evaluate((t) => [...document.querySelectorAll(`#${t}-view .page-back`)]
      .map((b) => [b.textContent, b.dataset.view, b.getClientRects().length > 0]), tool), [['Back', 'home', true]]);
    if (tool === 'weighment') await page.screenshot({ path: join(out, 'shell-back-weighbridge.png'), animations: 'disabled' });
    await page.click(`#${tool}-view .page-back`);
    await showing('home-view');
  }
  await page.click('#settings-btn');
  await showing('settings-view');
  await page.click('#settings-view [data-view="hardware"]');
  await showing('hardware-view');
  await page.click('#hardware-view .page-back');
  await showing('settings-view');
  // Settings' Back lies where Hardware & Legal's was: a press of its own.
  await clickTimeOver(page);
  await page.click('#settings-back');
  await showing('home-view');
  await page.close();
});

test('a view switch puts the focus on the heading the new view shows, by click and by Enter', async () => {
  const { page, errors } = await openShell({ commands: SIGNED_IN_ADMIN });
  const showing = (id) => page.waitForFunction((i) =>
    [...document.querySelectorAll('.views > section')].filter((v) => !v.hidden).map((v) => v.id).join() === i, id);
  // The focused element once it is shown: the view that holds it, and its tag and text.
  const focused = async () => {
    await page.waitForFunction(() => document.activeElement !== document.body && document.activeElement.getClientRects().length > 0);
    return page.evaluate(() => {
      const at = document.activeElement;
      const view = at.closest('.views > section');
      return `${view ? view.id : '-'} ${at.tagName} ${at.textContent.trim().slice(0, 40)}`;
    });
  };
  await showing('home-view');
  // Each press, the view it shows and where the focus is then: the new view's heading, or the
  // bar's own button that stays shown.
  const steps = [
    ['#home-view [data-home-for="vehicle"]', 'vehicle-view', /^vehicle-view H1 Vehicle Entry/],
    ['#vehicle-view .page-back', 'home-view', /^home-view H2 Tools/],
    ['#settings-btn', 'settings-view', /^- BUTTON $/],
    ['#hw-open', 'hardware-view', /^hardware-view H1 Hardware & Legal/],
    ['#hardware-view .page-back', 'settings-view', /^settings-view H[1-3] /],
    ['#settings-back', 'home-view', /^home-view H2 Tools/],
  ];
  for (const how of ['click', 'Enter']) {
    for (const [selector, view, heading] of steps) {
      // Home shows a tool's opener once its tile is picked.
      if (view === 'vehicle-view') await page.click('#home-view .tool-tile[data-tool="vehicle"]');
      await page.waitForSelector(`${selector}:not([disabled])`);
      if (how === 'click') {
        // Each press a person's own: one screen's Back may lie where the last press was.
        await clickTimeOver(page);
        await page.click(selector);
      } else {
        // A press of its own: the last Enter's double-click time is over.
        await page.waitForFunction(() => !document.documentElement.hasAttribute('data-focus-guard'));
        await page.focus(selector);
        await page.keyboard.press('Enter');
      }
      await showing(view);
      assert.match(await focused(), heading, `${how} ${selector}`);
    }
  }
  assert.deepEqual(errors, []);
  await page.close();
});

test("the Weighbridge's scale picker is the kit's dropdown", async () => {
  const choices = [{ id: 'wb-a', name: 'Bridge A', range: '60 t', chosen: true }, { id: 'wb-b', name: 'Bridge B', chosen: false }];
  const { page } = await openShell({ commands: { ...SIGNED_IN_ADMIN, scale_choices: () => choices } });
  await page.dblclick('.tool-tile[data-tool="weighment"]');
  await page.waitForSelector('#weighment-view:not([hidden]) [data-scale-card="weighbridge"] .scale-picker .select-trigger');
  assert.deepEqual(await page.evaluate(() => {
    const picker = document.querySelector('#weighment-view [data-scale-card="weighbridge"] .scale-picker');
    return [picker.querySelector('select').classList.contains('select-native'), picker.querySelector('.select-label').textContent,
      [...picker.querySelectorAll('.select-option')].map((option) => option.textContent)];
  }), [true, 'Bridge A (60 t)', ['Bridge A (60 t)', 'Bridge B']]);
  await page.screenshot({ path: join(out, 'shell-scale-picker.png'), animations: 'disabled' });
  await page.close();
});

test('Ctrl with the wheel, "+" or "0" leaves the page size unchanged', async () => {
  const { page } = await openShell();
  const cancelled = await page.evaluate(() => {
    const wheel = new WheelEvent('wheel', { ctrlKey: true, deltaY: -100, bubbles: true, cancelable: true });
    const keys = ['+', '=', '-', '_', '0', 'a'].map((key) =>
      !document.body.dispatchEvent(new KeyboardEvent('keydown', { key, ctrlKey: true, bubbles: true, cancelable: true })));
    const plain = !document.body.dispatchEvent(new KeyboardEvent('keydown', { key: '+', bubbles: true, cancelable: true }));
    return { wheel: !document.body.dispatchEvent(wheel), keys, plain };
  });
  assert.deepEqual(cancelled, { wheel: true, keys: [true, true, true, true, true, false], plain: false });
  await page.close();
});

test('screenshots of the shell and the connect screen, light and dark', async () => {
  for (const theme of ['light', 'dark']) {
    const { page, errors } = await openShell({
      theme,
      commands: {
        operator_current: () => ({ operator_id: 'op-1' }),
        notifications_list: () => ({ unread: 2, entries: [] }),
        vehicle_sync_status: () => ({ total: 3, pending: 1, failed: 0, online: false }),
      },
    });
    await page.waitForFunction(() => !document.getElementById('sync-chip').hidden && document.getElementById('bell-count').textContent === '2');
    assert.deepEqual(await page.evaluate(() => [
      document.documentElement.dataset.theme, document.getElementById('theme-btn').title,
    ]), [theme, theme === 'dark' ? 'Switch to light mode' : 'Switch to dark mode']);
    await page.screenshot({ path: join(out, `shell-${theme}.png`), animations: 'disabled' });
    await page.close();
    const connect = await openShell({ theme, commands: { station_state: () => ({ server: 'https://dravenley.example.com', device: null }) } });
    await connect.page.screenshot({ path: join(out, `connect-${theme}.png`), animations: 'disabled' });
    assert.deepEqual([...errors, ...connect.errors], []);
    await connect.page.close();
  }
  // At the window's smallest size, offline with its longest chip text and a person signed in,
  // every part of the top bar fits.
  const small = await openShell({
    width: 900, height: 620,
    commands: {
      ...SIGNED_IN_ADMIN,
      station_state: () => ({ server: 'https://dravenley.example.com', device: DEVICE, offline: true }),
      notifications_list: () => ({ unread: 2, entries: [] }),
      vehicle_sync_status: () => ({ total: 3, pending: 1, failed: 0, online: false }),
    },
  });
  await small.page.waitForFunction(() => document.getElementById('sync-chip-text').textContent === 'Server unreachable, data saved on this PC'
    && !document.getElementById('bell-btn').hidden && document.getElementById('operator-chip').classList.contains('is-signed-in'));
  const fits = await small.page.evaluate(() => {
    const bar = document.querySelector('.top-bar');
    const parts = ['sync-chip', 'operator-chip', 'bell-btn', 'connected-badge', 'theme-btn', 'settings-btn', 'disconnect']
      .map((id) => document.getElementById(id))
      .filter((node) => {
        const r = node.getBoundingClientRect();
        return r.left < 0 || r.right > document.documentElement.clientWidth;
      }).map((node) => node.id);
    return { bar: bar.getBoundingClientRect().width, page: document.documentElement.scrollWidth, cut: parts };
  });
  await small.page.screenshot({ path: join(out, 'shell-smallest.png'), animations: 'disabled' });
  assert.deepEqual(fits, { bar: 900, page: 900, cut: [] });
  await small.page.close();
});

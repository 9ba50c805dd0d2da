// Settings in Chromium against --serve. First the console's own records end to end: the server
// address set and the console connected to the test server, a Console Admin signed in through the
// back end, a vehicle entry and its move counted on Home, the tools chosen and saved, and the
// console's data exported and imported again with the result sentences. Then the page's own
// words with answers given in the browser (backend-fake.mjs): the summary, sizes, sentences and
// refusals.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { SIGNED_IN_ADMIN, fakeCommands, fakeEvents } from './backend-fake.mjs';
import {
  openPage, out, sectionAtRest, settled, startBrowser, startConsole, startTestServer, WAIT_MS, watchCommands,
} from './harness.mjs';

const home = mkdtempSync(join(tmpdir(), 'e2e-home-'));
const started = { server: null, console: null, browser: null };
before(async () => {
  started.server = await startTestServer();
  started.console = await startConsole({ env: { HOME: home, XDG_CONFIG_HOME: join(home, '.config') } });
  started.browser = await startBrowser();
});
after(async () => {
  await started.browser?.close();
  await started.console?.stop();
  await started.server?.stop();
  rmSync(home, { recursive: true, force: true });
});

const EXPORTS = join(home, 'Dravenley Console Exports');
const photo = (slot) => [slot, `data:image/jpeg;base64,${Buffer.from(`\xff\xd8\xff${slot}`, 'latin1').toString('base64')}`];
const PHOTOS = ['front', 'back', 'side', 'bed_level', 'chassis'].map(photo);

// Each path the page asked the door to show in its folder.
async function watchReveals(page) {
  const revealed = [];
  await page.route(/\/reveal$/, async (route) => {
    revealed.push(JSON.parse(route.request().postData()).path);
    await route.fulfill({ status: 200, contentType: 'application/json', body: 'null' });
  });
  return revealed;
}

function statsOf(page) {
  return page.evaluate(() => Object.fromEntries([...document.querySelectorAll('#home-stats .home-stat')].map((s) =>
    [s.querySelector('.home-stat-label').textContent, Number(s.querySelector('.home-stat-number').textContent)])));
}

const progressOf = (page, row) => page.evaluate((r) => {
  const block = document.getElementById(`${r}-progress`);
  return [block.hidden, block.className, block.querySelector('.settings-progress-text').textContent];
}, row);

test('the console\'s own records: Today counts, tools saved, data exported and imported again', async () => {
  const page = await started.browser.context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  const revealed = await watchReveals(page);
  await page.goto(started.console.url);
  await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');

  // The server address, then the code.
  await page.click('#server-edit');
  await page.fill('#server-url', started.server.url);
  await page.click('#server-save');
  await page.waitForFunction((host) => document.getElementById('server-label').textContent === host, new URL(started.server.url).host);
  await page.fill('#auth-code', 'DEMO-GATE-CONSOLE');
  await page.click('#submit');
  await page.waitForFunction(() => !document.getElementById('app-screen').hidden);

  // A Console Admin signs in; a vehicle comes in and goes out again.
  const saved = await page.evaluate(async (photos) => {
    const invoke = window.__DRAVENLEY__.core.invoke;
    await invoke('operator_sign_in', { pin: '135790' });
    const ref = await invoke('save_vehicle_entry', {
      fields: { vehicle_direction: 'in', vehicle_number: 'KA01 AB 1234', load_status: 'empty', vendor_name: 'Ridge Scrap' },
      photos,
    });
    await invoke('save_vehicle_movement', { entryRef: ref, fields: { direction: 'out', purpose: 'weighing_only' }, photos });
    return ref;
  }, PHOTOS);
  assert.equal(typeof saved, 'string');
  await page.click('.app-tile[data-tool="weighment"]');
  await page.waitForFunction(() => document.querySelector('#home-stats .home-stat-label')?.textContent === 'Gross weighed today');
  await page.click('.app-tile[data-tool="vehicle"]');
  await page.waitForFunction(() => document.querySelectorAll('#home-recent tbody tr').length === 2);
  const stats = await statsOf(page);
  assert.deepEqual({ ...stats, 'Waiting for Dravenley': undefined }, {
    'In the plant now': 0, 'Came in today': 1, 'Went out today': 1, 'Waiting for Dravenley': undefined,
  });
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#home-recent tbody tr')].map((tr) =>
    [...tr.cells].slice(0, 3).map((td) => td.textContent))), [['Out', 'KA01 AB 1234', 'Weighing only'], ['In', 'KA01 AB 1234', 'Vehicle Entry']]);

  // Settings: the summary and the tools.
  await page.click('#settings-btn');
  await page.waitForFunction(() => document.getElementById('summary-tools').textContent === '4 of 4');
  assert.deepEqual(await page.evaluate(() => ['summary-name', 'summary-server', 'tools-count'].map((id) =>
    document.getElementById(id).textContent)), ['Gate console', new URL(started.server.url).host, '4 of 4 tools enabled']);
  for (const tool of ['prep', 'refinery']) await page.uncheck(`#tool-choices input[value="${tool}"]`);
  assert.equal(await page.textContent('#tools-count'), '2 of 4 tools enabled');
  assert.equal(await page.textContent('#summary-tools'), '4 of 4');
  await page.click('#tools-save');
  await page.waitForFunction(() => !document.getElementById('tools-message').hidden);
  assert.deepEqual(await page.evaluate(() => [
    document.getElementById('tools-message').textContent, document.getElementById('tools-message').className,
    document.getElementById('summary-tools').textContent,
    [...document.querySelectorAll('.app-tile')].filter((t) => !t.hidden).map((t) => t.dataset.tool),
  ]), ['Tools saved. Home now shows only these.', 'message is-info', '2 of 4', ['vehicle', 'weighment']]);
  for (const tool of ['vehicle', 'weighment']) await page.uncheck(`#tool-choices input[value="${tool}"]`);
  await page.click('#tools-save');
  await page.waitForFunction(() => document.getElementById('tools-message').classList.contains('is-error'));
  assert.deepEqual(await page.evaluate(() => [
    document.getElementById('tools-message').textContent,
    [...document.querySelectorAll('.app-tile')].filter((t) => !t.hidden).map((t) => t.dataset.tool),
  ]), ['Choose at least one tool for this console.', ['vehicle', 'weighment']]);

  // The saved data and its paths.
  await page.waitForFunction(() => document.getElementById('data-database-path').textContent !== '—');
  assert.match(await page.textContent('#data-database-path'), /console\.sqlite$/);
  assert.equal(await page.textContent('#data-total'), '1');

  // Export: the sentence, the ZIP in the exports folder, shown in its folder.
  await page.click('#data-export');
  await page.waitForFunction(() => document.getElementById('export-progress').classList.contains('is-done')
    || document.getElementById('export-progress').classList.contains('is-error'));
  const [, exportClass, exported] = await progressOf(page, 'export');
  assert.equal(exportClass, 'settings-progress is-done', exported);
  // This PC has no Documents folder: the ZIP is in the home folder, and the sentence says so.
  const match = /^Saved (.+\.zip) \((\d+ KB|\d+\.\d MB)\) in Home › Dravenley Console Exports\.$/.exec(exported);
  assert.ok(match, exported);
  assert.ok(existsSync(join(EXPORTS, match[1])));
  await page.waitForFunction(() => document.getElementById('data-export').getAttribute('aria-busy') !== 'true');
  assert.deepEqual(revealed, [join(EXPORTS, match[1])]);
  await page.screenshot({ path: join(out, 'settings-exported.png'), animations: 'disabled' });

  // Import the same ZIP: chosen from the exports folder, a reason given, everything already here.
  await page.click('#data-import-choose');
  await page.waitForSelector('#commonModal:not([hidden]) #hw-file', { state: 'attached' });
  await page.evaluate((name) => {
    const select = document.getElementById('hw-file');
    select.value = name;
  }, match[1]);
  await page.click('#commonModal .btn-primary');
  await page.waitForFunction(() => !document.getElementById('data-import').hidden);
  assert.deepEqual(await page.evaluate(() => [
    document.getElementById('data-import-file').textContent, document.getElementById('data-import-hint').hidden,
    document.querySelector('#data-import-choose .btn-label').textContent,
  ]), [match[1], true, 'Change']);
  await page.click('#data-import');
  await page.waitForSelector('#commonModal:not([hidden]) #hw-reason');
  assert.equal(await page.textContent('#modalBody'), `Importing ${match[1]} into this console. The reason goes into the audit log.`);
  await page.fill('#hw-reason', 'Moving the records back');
  await page.click('#commonModal .btn-primary');
  await page.waitForFunction(() => /is-(done|error)/.test(document.getElementById('import-progress').className));
  const [, importClass, imported] = await progressOf(page, 'import');
  assert.equal(importClass, 'settings-progress is-done', imported);
  assert.match(imported, /^Added 0 records and 0 files from .+\. \d+ were already here\.$/);
  assert.deepEqual(await page.evaluate(() => [
    document.getElementById('data-import').hidden, document.getElementById('data-import-file').hidden,
    document.getElementById('data-import-hint').hidden, document.querySelector('#data-import-choose .btn-label').textContent,
  ]), [true, true, false, 'Choose ZIP']);
  await page.screenshot({ path: join(out, 'settings-imported.png'), animations: 'disabled' });

  // Opened again, Settings shows the saved tools and none of the last opening's messages or
  // progress lines.
  await page.click('#settings-back');
  await page.waitForFunction(() => document.getElementById('settings-view').hidden);
  await page.click('#settings-btn');
  await page.waitForFunction(() => document.querySelector('#tool-choices input[value="vehicle"]').checked);
  assert.deepEqual(await page.evaluate(() => [
    [...document.querySelectorAll('#tool-choices input')].filter((b) => b.checked).map((b) => b.value),
    document.getElementById('tools-count').textContent, document.getElementById('tools-message').hidden,
    document.getElementById('export-progress').hidden, document.getElementById('import-progress').hidden,
  ]), [['vehicle', 'weighment'], '2 of 4 tools enabled', true, true, true]);
  await page.screenshot({ path: join(out, 'settings-reopened.png'), animations: 'disabled' });
  assert.deepEqual(errors, []);
  await page.close();
});

test('a door without the folder reveal still exports; the sentence is the same', async () => {
  const page = await started.browser.context.newPage();
  await page.route(/bridge-shim\.js/, async (route) => {
    const answer = await route.fetch();
    const body = (await answer.text()).replace('opener: Object.freeze({ revealItemInDir: revealItemInDir }),', '');
    await route.fulfill({ response: answer, body });
  });
  const revealed = await watchReveals(page);
  await page.goto(started.console.url);
  await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
  assert.equal(await page.evaluate(() => window.__DRAVENLEY__.opener), undefined);
  await page.evaluate(() => window.__DRAVENLEY__.core.invoke('operator_sign_in', { pin: '135790' }));
  await page.click('#settings-btn');
  await page.click('#data-export');
  await page.waitForFunction(() => /is-(done|error)/.test(document.getElementById('export-progress').className));
  const [, className, text] = await progressOf(page, 'export');
  assert.equal(className, 'settings-progress is-done', text);
  assert.match(text, /^Saved .+\.zip \(\d+ KB\) in Home › Dravenley Console Exports\.$/);
  assert.deepEqual(revealed, []);
  await page.close();
});

// ---- the page's words, with answers given in the browser ----

const DEVICE = { name: 'Gate 2 console', device_id: 'dev-7', organization: 'Northfield Metals' };

async function openSettings(commands, { theme, clipboard } = {}) {
  const { page, errors } = await openFaked(commands, { theme, clipboard });
  await page.click('#settings-btn');
  // The opening has drawn the tools, the saved data, the hardware and the cameras.
  await page.waitForFunction(() => document.getElementById('summary-tools').textContent !== '-'
    && document.getElementById('hw-summary-body').textContent !== ''
    && document.getElementById('data-database-path').textContent !== '—'
    && document.getElementById('cams-count')?.textContent !== '');
  return { page, errors };
}

async function openFaked(commands, { theme, clipboard } = {}) {
  const page = await started.browser.context.newPage();
  await watchCommands(page);
  // The console behind uploads the records the first test saved, and its upload events carry its
  // own counts: a page of faked answers hears none of them, or they would redraw what it shows.
  await fakeEvents(page);
  if (theme) await page.addInitScript((t) => localStorage.setItem('consoleTheme', t), theme);
  if (clipboard === 'refuses') {
    await page.addInitScript(() => {
      navigator.clipboard.writeText = () => Promise.reject(new Error('denied'));
    });
  }
  await fakeCommands(page, {
    station_state: () => ({ server: 'https://dravenley.example.com:8443/', device: DEVICE }),
    console_tools: () => ['vehicle', 'weighment'],
    vehicle_sync_status: () => ({ total: 12, pending: 3, failed: 0, last_synced_at: '2026-12-15T04:48:39Z' }),
    storage_paths: () => ({ database: '/data/console.sqlite', files: '/data/storage/org-1' }),
    device_list: () => ({ devices: [] }),
    ...commands,
  });
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.goto(started.console.url);
  await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
  return { page, errors };
}

test('the summary: "Code Expires Soon" within 30 days or passed, "No expiry" without one', async () => {
  const day = 86400;
  const nowSeconds = Math.floor(Date.now() / 1000);
  const cases = [
    [nowSeconds + 10 * day, 'Code Expires Soon'],
    [nowSeconds - day, 'Code Expires Soon'],
    [nowSeconds + 90 * day, 'Code Expires'],
    [undefined, 'Code Expires'],
  ];
  for (const [expires, label] of cases) {
    const { page } = await openSettings({
      station_state: () => ({ server: 'https://dravenley.example.com:8443/', device: { ...DEVICE, expires_at: expires } }),
    });
    const shown = await page.evaluate(() => ['summary-expiry-label', 'summary-expiry', 'summary-server', 'summary-tools', 'summary-org']
      .map((id) => document.getElementById(id).textContent));
    assert.equal(shown[0], label, String(expires));
    if (expires === undefined) assert.equal(shown[1], 'No expiry');
    else assert.notEqual(shown[1], 'No expiry');
    assert.deepEqual(shown.slice(2), ['dravenley.example.com:8443', '2 of 4', 'Northfield Metals']);
    await page.close();
  }
});

test('the saved data: counts, the pill, the paths and a refused open; a refusing clipboard says so', async () => {
  const { page } = await openSettings({
    vehicle_sync_status: () => ({ total: 12, pending: 3, failed: 2, last_synced_at: null }),
    open_storage_folder: () => { throw 'This PC could not open the folder.'; },
  }, { clipboard: 'refuses' });
  await page.waitForFunction(() => document.getElementById('data-files-path').textContent === '/data/storage/org-1');
  assert.deepEqual(await page.evaluate(() => [
    ...['data-total', 'data-pending', 'data-failed', 'data-last', 'summary-last', 'data-status-pill'].map((id) =>
      document.getElementById(id).textContent), document.getElementById('data-status-pill').className,
  ]), ['12', '3', '2', '—', '—', '2 Not Accepted', 'status-pill status-inactive']);
  await page.click('#data-open-files');
  await page.waitForFunction(() => !document.getElementById('data-message').hidden);
  assert.equal(await page.textContent('#data-message'), 'This PC could not open the folder.');
  await page.click('[data-copy-from="data-files-path"]');
  await page.waitForSelector('#noticeModal:not([hidden])');
  assert.equal(await page.textContent('#noticeBody'), 'The path could not be copied. Select it and copy it instead.');
  assert.deepEqual(await page.evaluate(() => document.getElementById('hw-summary-body').textContent),
    'No hardware yet. Add it in Hardware & Legal.');
  // The hardware table is a summary: no columns menu, no sorting, no pager.
  assert.equal(await page.evaluate(() => document.querySelectorAll('#settings-hardware .tc-host, #settings-hardware .tc-sortable').length), 0);
  await page.close();
});

test('ticks changed before the tools are read are kept; opening Settings again shows the saved tools', async () => {
  // The read of Settings' opening is held until the person has changed a tick.
  let hold = null;
  const { page } = await openFaked({
    console_tools: () => (hold ? hold.then(() => ['vehicle', 'weighment']) : ['vehicle', 'weighment']),
  });
  // Home's own read has ticked the boxes.
  await page.waitForFunction(() => document.getElementById('tools-count').textContent === '2 of 4 tools enabled');
  await settled(page);
  let release;
  hold = new Promise((resolve) => {
    release = resolve;
  });
  const asked = page.waitForRequest(/\/invoke\/console_tools/);
  await page.click('#settings-btn');
  await asked;
  await page.uncheck('#tool-choices input[value="vehicle"]');
  assert.equal(await page.textContent('#tools-count'), '1 of 4 tools enabled');
  release();
  hold = null;
  await settled(page);
  assert.deepEqual(await page.evaluate(() => [
    [...document.querySelectorAll('#tool-choices input')].filter((box) => box.checked).map((box) => box.value),
    document.getElementById('tools-count').textContent, document.getElementById('summary-tools').textContent,
  ]), [['weighment'], '1 of 4 tools enabled', '2 of 4']);
  await page.evaluate(async () => (await import('/core/shell.js')).showView('home'));
  await page.click('#settings-btn');
  await page.waitForFunction(() => document.getElementById('tools-count').textContent === '2 of 4 tools enabled');
  assert.equal(await page.isChecked('#tool-choices input[value="vehicle"]'), true);
  await page.close();
});

test('export sizes: 512 bytes read 1 KB, 3,500,000 read 3.3 MB; a refusal shows its sentence', async () => {
  const answers = [{ name: 'a.zip', folder: 'C:\\Users\\x\\Documents\\Dravenley Console Exports', size: 512 },
    { name: 'b.zip', folder: '/home/x/Dravenley Console Exports', size: 3500000 }, 'The export folder could not be created in Documents.'];
  const { page } = await openSettings({
    export_console_data: () => {
      const next = answers.shift();
      if (typeof next === 'string') throw next;
      return next;
    },
  });
  const revealed = await watchReveals(page);
  const expected = [
    ['settings-progress is-done', 'Saved a.zip (1 KB) in Documents › Dravenley Console Exports.'],
    ['settings-progress is-done', 'Saved b.zip (3.3 MB) in Documents › Dravenley Console Exports.'],
    ['settings-progress is-error', 'The export folder could not be created in Documents.'],
  ];
  for (const [className, text] of expected) {
    await page.click('#data-export');
    await page.waitForFunction((t) => document.querySelector('#export-progress .settings-progress-text').textContent === t, text);
    assert.deepEqual((await progressOf(page, 'export')).slice(1), [className, text]);
  }
  assert.deepEqual(revealed, ['C:\\Users\\x\\Documents\\Dravenley Console Exports\\a.zip', '/home/x/Dravenley Console Exports/b.zip']);
  await page.close();
});

test('on a PC without a Documents folder every text that names the exports folder names the home folder', async () => {
  const { page } = await openSettings({
    storage_paths: () => ({ database: '/data/console.sqlite', files: '/data/storage/org-1', exports: 'Home › Dravenley Console Exports' }),
    export_console_data: () => ({ name: 'a.zip', folder: '/home/x/Dravenley Console Exports', size: 512 }),
    export_files: () => [],
  });
  const texts = () => page.evaluate(() => [
    document.querySelector('#settings-backup .settings-backup-words .muted').textContent,
    document.querySelector('#settings-backup .help-tooltip .tooltip-content').textContent]);
  assert.deepEqual(await texts(), ['Saves the ZIP in Home › Dravenley Console Exports. Keep it somewhere safe.',
    'Only a ZIP exported by a console of this organization, unchanged since. Put it in Home › Dravenley Console Exports '
    + 'first. Weighments from another console that never reached Dravenley are marked for review there.']);
  await page.click('#data-export');
  await page.waitForFunction(() => document.getElementById('export-progress').classList.contains('is-done'));
  assert.equal((await progressOf(page, 'export'))[2], 'Saved a.zip (1 KB) in Home › Dravenley Console Exports.');
  await page.click('#data-import-choose');
  await page.waitForSelector('#noticeModal:not([hidden])');
  assert.equal(await page.textContent('#noticeBody'), 'Put the .zip file in Home › Dravenley Console Exports first.');
  await page.close();
});

test('import: no ZIP there leaves the card; one record and no file is one sentence; a refusal keeps the file', async () => {
  const lists = [[], [{ name: 'North Export.zip', modified: '2026-01-01T10:00:00' }]];
  const outcomes = [
    'Sign in first.',
    { added: 1, files: 0, source: 'North Gate', already_here: 0, flagged: 0 },
  ];
  const { page } = await openSettings({
    export_files: () => lists.shift() || [],
    import_console_data: () => {
      const next = outcomes.shift();
      if (typeof next === 'string') throw next;
      return next;
    },
  });
  await page.click('#data-import-choose');
  await page.waitForSelector('#noticeModal:not([hidden])');
  await page.click('#noticeOk');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('data-import').hidden, document.getElementById('data-import-file').hidden]),
    [true, true]);

  await page.click('#data-import-choose');
  await page.waitForSelector('#commonModal:not([hidden]) #hw-file', { state: 'attached' });
  await page.evaluate(() => {
    document.getElementById('hw-file').value = 'North Export.zip';
  });
  await page.click('#commonModal .btn-primary');
  await page.waitForFunction(() => !document.getElementById('data-import').hidden);

  // Cancelled at the reason: nothing tried, the progress stays hidden, the file stays chosen.
  await page.click('#data-import');
  await page.waitForSelector('#commonModal:not([hidden]) #hw-reason');
  await page.click('#commonModal .btn-ghost-dark');
  await page.waitForFunction(() => !document.getElementById('data-import').hasAttribute('aria-busy'));
  // The reason dialog gives the focus back to Import, which it holds while the import runs.
  assert.equal(await page.evaluate(() => document.activeElement.id), 'data-import');
  assert.deepEqual(await progressOf(page, 'import'), [true, 'settings-progress', '']);

  // Refused with "Sign in first.": the sign-in is asked for; cancelled, the progress line shows the
  // refusal and the file is kept.
  await page.click('#data-import');
  await page.fill('#hw-reason', 'Records from the north gate');
  await page.click('#commonModal .btn-primary');
  await page.waitForSelector('#commonModal:not([hidden]) .pin-box');
  assert.equal(await page.textContent('#modalTitle'), 'Sign In');
  await page.click('#commonModal .btn-ghost-dark');
  await page.waitForFunction(() => document.getElementById('import-progress').classList.contains('is-error'));
  assert.deepEqual((await progressOf(page, 'import')).slice(1), ['settings-progress is-error', 'Sign in first.']);
  assert.equal(await page.evaluate(() => document.getElementById('data-import').hidden), false);

  await page.click('#data-import');
  await page.fill('#hw-reason', 'Records from the north gate');
  await page.click('#commonModal .btn-primary');
  await page.waitForFunction(() => document.getElementById('import-progress').classList.contains('is-done'));
  assert.equal((await progressOf(page, 'import'))[2], 'Added 1 record and 0 files from North Gate.');
  await page.close();
});

test('the import sentences: some already here, weighments flagged; a double click asks the back end once', async () => {
  // The answers wait until the test lets them go, so each second click comes while the first runs.
  const asked = {};
  let release;
  const held = new Promise((resolve) => (release = resolve));
  const counted = (name, answer) => async () => {
    asked[name] = (asked[name] || 0) + 1;
    await held;
    return answer;
  };
  const { page } = await openSettings({
    save_console_tools: counted('save_console_tools', null),
    open_storage_folder: counted('open_storage_folder', null),
    export_files: counted('export_files', []),
    save_station_stage: counted('save_station_stage', null),
  });
  for (const button of ['#tools-save', '#data-open-files', '#data-import-choose', '#prep-settings-save']) await page.dblclick(button);
  while (Object.keys(asked).length < 4) await page.evaluate(() => new Promise((r) => requestAnimationFrame(r)));
  release();
  await page.waitForSelector('#noticeModal:not([hidden])');
  await page.waitForFunction(() => !document.getElementById('tools-message').hidden
    && !document.getElementById('prep-settings-message').hidden
    && ['tools-save', 'data-open-files', 'data-import-choose', 'prep-settings-save'].every((id) => !document.getElementById(id).hasAttribute('aria-busy')));
  await page.click('#noticeOk');
  assert.deepEqual(asked, { save_console_tools: 1, open_storage_folder: 1, export_files: 1, save_station_stage: 1 });

  const sentences = await page.evaluate(async () => {
    const { importSentences } = await import('/settings/settings.js');
    return [
      importSentences({ added: 3, files: 1, source: 'A', already_here: 1, flagged: 1 }),
      importSentences({ added: 0, files: 2, source: 'B', already_here: 4, flagged: 2 }),
    ];
  });
  assert.deepEqual(sentences, [
    'Added 3 records and 1 file from A. 1 was already here. 1 weighment will be reviewed in Dravenley.',
    'Added 0 records and 2 files from B. 4 were already here. 2 weighments will be reviewed in Dravenley.',
  ]);
  await page.close();
});

// Controls held while their own call runs, pressed by keyboard: Enter, then Enter again 50 ms and a
// second later. The call waits until the test lets it go, so what the second press finds does not
// depend on how fast the machine is: the control has the focus, reads busy and unusable, and the
// second press runs nothing and opens nothing (not the server form, not the Port list). Once the
// answer is in the control is usable again, still with the focus.
// The connect screen with a code typed, whose Connect is refused once the test lets it answer.
const CONNECT = {
  command: 'connect_station',
  answer: () => {
    throw 'The auth code is not valid.';
  },
  commands: { station_state: () => ({ server: 'https://dravenley.example.com:8443/', device: null }) },
  async reach(page) {
    await page.waitForSelector('#connect-screen:not([hidden])');
    await page.fill('#auth-code', 'NOT-A-CODE');
  },
  answered: (page) => page.waitForFunction(() => document.getElementById('message').textContent === 'The auth code is not valid.'
    && document.getElementById('submit').textContent === 'Connect'),
};

const HELD_PLACES = [
  { ...CONNECT, name: "the connect screen's Connect", control: '#submit' },
  // The same form sent from its field: Enter there submits it.
  { ...CONNECT, name: "the auth code field's Enter", control: '#auth-code', held: '#submit' },
  {
    name: "the device editor's Find Settings", control: '#hwe-find', command: 'find_settings',
    answer: () => ({ found: false, message: 'No scale answered on /dev/ttyS9.' }),
    commands: {
      ...SIGNED_IN_ADMIN,
      ports_list: () => [{ path: '/dev/ttyS9', product: 'Bench adapter' }],
      weigh_profile_list: () => [],
      validate_serial: () => [],
    },
    async reach(page) {
      await page.click('#settings-btn');
      await page.click('#settings-view [data-view="hardware"]');
      await page.waitForSelector('#hw-add');
      await page.click('#hw-add');
      await page.waitForSelector('#hw-editor #hwe-find');
    },
    answered: (page) => page.waitForFunction(() => document.getElementById('hwe-find-text').textContent === 'Find Settings'
      && document.getElementById('hwe-find-out').textContent === 'No scale answered on /dev/ttyS9.'),
  },
  {
    name: "Settings' Save Cameras", control: '#cams-save', command: 'save_weighbridge_settings', answer: () => null,
    commands: { ...SIGNED_IN_ADMIN },
    async reach(page) {
      await page.click('#settings-btn');
      await page.waitForSelector('#cams-save');
    },
    answered: (page) => page.waitForFunction(() => document.getElementById('cams-message').textContent === 'Weighbridge settings saved.'),
  },
];

// Waits until the faked command has been asked `count` times in all.
async function askedFor(page, asked, count) {
  for (const end = Date.now() + WAIT_MS; asked() < count;) {
    if (Date.now() > end) throw new Error(`asked ${asked()} times, not ${count}`);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(r)));
  }
}

// The control no longer held, nothing on its way, and the double-click time of the last press over
// (until then a press is the rest of that gesture, which the page ignores on purpose).
async function atRest(page, button) {
  await page.waitForFunction((b) => !document.querySelector(b).hasAttribute('aria-busy'), button);
  await settled(page);
  await page.waitForFunction(() => !document.documentElement.hasAttribute('data-focus-guard'));
}

for (const place of HELD_PLACES) {
  test(`held while its call runs, by keyboard: ${place.name}`, async () => {
    let asked = 0;
    let release;
    let gate = new Promise((resolve) => (release = resolve));
    const { page, errors } = await openFaked({
      ...place.commands,
      [place.command]: async () => {
        asked += 1;
        await gate;
        return place.answer();
      },
    });
    await place.reach(page);
    const held = place.held || place.control;
    // What the page shows around the pressed control: the focus, its marks, and whatever a press
    // that went elsewhere would have opened.
    const state = () => page.evaluate(([control, button]) => {
      const node = document.querySelector(button);
      return {
        focus: document.activeElement === document.querySelector(control),
        busy: node.getAttribute('aria-busy'),
        unusable: node.getAttribute('aria-disabled'),
        disabled: node.disabled,
        look: getComputedStyle(node).opacity,
        opened: [
          !document.getElementById('server-form').hidden && 'the server form',
          !!document.querySelector('.select-dropdown.is-open') && 'a list',
          !document.getElementById('noticeModal').hidden && 'a message',
          !document.getElementById('commonModal').hidden && 'a dialog',
        ].filter(Boolean),
      };
    }, [place.control, held]);
    // The control's look at rest and when it is disabled.
    const [idleLook, disabledLook] = await page.evaluate((button) => {
      const node = document.querySelector(button);
      const idle = getComputedStyle(node).opacity;
      node.disabled = true;
      const off = getComputedStyle(node).opacity;
      node.disabled = false;
      return [idle, off];
    }, held);
    assert.notEqual(idleLook, disabledLook);
    for (const gap of [50, 1000]) {
      await page.focus(place.control);
      await page.keyboard.press('Enter');
      await askedFor(page, () => asked, 1);
      await new Promise((resolve) => setTimeout(resolve, gap));
      await page.keyboard.press('Enter');
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const during = await state();
      assert.deepEqual(during, {
        focus: true, busy: 'true', unusable: 'true', disabled: false, look: disabledLook, opened: [],
      }, `${gap} ms`);
      release();
      await place.answered(page);
      await atRest(page, held);
      assert.equal(asked, 1, `${gap} ms: one call`);
      assert.deepEqual(await state(), {
        focus: true, busy: null, unusable: null, disabled: false, look: idleLook, opened: [],
      }, `${gap} ms, answered`);
      asked = 0;
      gate = new Promise((resolve) => (release = resolve));
    }
    // Usable again: one more press makes one more call.
    await page.keyboard.press('Enter');
    await askedFor(page, () => asked, 1);
    release();
    await place.answered(page);
    await atRest(page, held);
    assert.equal(asked, 1);
    await page.screenshot({ path: join(out, `settings-held-${place.control.slice(1)}.png`), animations: 'disabled' });
    assert.deepEqual(errors, []);
    await page.close();
  });
}

test('the section list marks the link clicked and follows the scrolling; screenshots light and dark', async () => {
  for (const theme of ['light', 'dark']) {
    const { page, errors } = await openSettings({}, { theme });
    // The head and the section list, each with its icon: Back an arrow, Sign Out and Lock a lock.
    const iconOf = (node) => (node?.querySelector('[class*="icon--"]')?.className.match(/icon--([\w-]+)/) || [])[1] || null;
    assert.deepEqual(await page.evaluate((source) => {
      const named = new Function(`return ${source}`)();
      return [['#settings-back', '#settings-lock'].map((id) => [document.querySelector(id).textContent.trim(), named(document.querySelector(id))]),
        [...document.querySelectorAll('#settings-nav .settings-link')].map((link) => [link.textContent.trim(), named(link)])];
    }, iconOf.toString()), [
      [['Back', 'arrow-left'], ['Sign Out and Lock', 'lock']],
      [['Tools', 'apps'], ['Hardware', 'setup-configurations'], ['Cameras', 'camera'], ['Material Preparation', 'layers'],
        ['Saved Data', 'database'], ['Export & Import', 'download']],
    ]);
    // The Hardware card and the Import Data row carry their tips as info tooltips.
    assert.deepEqual(await page.evaluate(() => ['#settings-hardware', '#settings-backup'].map((card) =>
      [...document.querySelectorAll(`${card} .help-tooltip`)].map((tip) => [
        tip.parentElement.firstChild.textContent.trim(), !!tip.querySelector('.ui-icon--info'), tip.querySelector('.tooltip-content').textContent]))), [
      [['Hardware', true, 'Every scale, printer and simulator set up on this PC. Change them in Hardware & Legal.']],
      [['Import Data', true, 'Only a ZIP exported by a console of this organization, unchanged since. Put it in Documents › Dravenley '
        + 'Console Exports first. Weighments from another console that never reached Dravenley are marked for review there.']],
    ]);
    // Each link, in turn, scrolls its card to the top of the column, or as far as the column goes for the
    // last cards, and is the one link marked once the column is at rest.
    const cards = ['settings-tools', 'settings-hardware', 'settings-cameras', 'settings-prep', 'settings-data', 'settings-backup'];
    const marked = [];
    for (const id of cards) {
      await page.click(`[data-settings-link="${id}"]`);
      marked.push(await sectionAtRest(page, '#settings-sections', id));
    }
    assert.deepEqual(marked, cards.map((id) => [id]));
    // The last card cannot reach the top: the column has stopped at its end with 24 pixels under that card.
    assert.deepEqual(await page.evaluate(() => {
      const column = document.getElementById('settings-sections');
      const last = document.getElementById('settings-backup');
      return [column.scrollHeight - column.clientHeight - column.scrollTop < 2, getComputedStyle(column).paddingBottom,
        Math.abs((column.getBoundingClientRect().bottom - last.getBoundingClientRect().bottom) / pageZoom() - 24) < 1.5];
    }), [true, '24px', true]);
    await page.screenshot({ path: join(out, `settings-backup-${theme}.png`), animations: 'disabled' });
    // Once the person scrolls, the mark follows the cards again: a small wheel turn that moves no
    // card into or out of the upper third marks the first card crossing it.
    const column = await page.locator('#settings-sections').boundingBox();
    await page.mouse.move(column.x + column.width / 2, column.y + column.height / 2);
    const firstCrossing = () => page.evaluate((ids) => {
      const box = document.getElementById('settings-sections').getBoundingClientRect();
      const third = box.top + box.height * 0.34;
      return ids.find((id) => {
        const card = document.getElementById(id).getBoundingClientRect();
        return card.bottom > box.top && card.top < third;
      });
    }, cards);
    const scrolled = await page.evaluate(() => document.getElementById('settings-sections').scrollTop);
    await page.mouse.wheel(0, -4);
    await page.waitForFunction((top) => document.getElementById('settings-sections').scrollTop !== top, scrolled);
    const crossing = await firstCrossing();
    assert.notEqual(crossing, 'settings-backup');
    await page.waitForFunction((id) => document.querySelector('.settings-link.is-active').dataset.settingsLink === id, crossing);
    await page.mouse.wheel(0, -20000);
    await page.waitForFunction(() => document.querySelector('.settings-link.is-active').dataset.settingsLink === 'settings-tools');
    await page.screenshot({ path: join(out, `settings-${theme}.png`), animations: 'disabled' });
    assert.deepEqual(errors, []);
    await page.close();
  }
});

// The shell against the real back end: the console behind --serve links to the test server (the
// demo organization) through the connect screen, shows "Connected", and asks for a sign-in before
// Disconnect when nobody is signed in; the sync chip follows upload runs that overlap its "Syncing" window.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { invokeIn, openPage, out, startBrowser, startConsole, startTestServer } from './harness.mjs';

const started = { server: null, console: null, browser: null };
before(async () => {
  started.server = await startTestServer();
  started.console = await startConsole();
  started.browser = await startBrowser();
});
after(async () => {
  await started.browser?.close();
  await started.console?.stop();
  await started.server?.stop();
});

test('connecting with a code from the connect screen shows the console "Connected"; Disconnect asks for a person first', async (t) => {
  const { page, errors } = await openPage(started.browser.context, started.console.url);
  // The station commands land with the back end's server link; a console without them has nothing to test here.
  const missing = await page.evaluate(() => window.__DRAVENLEY__.core.invoke('station_state', {}).then(() => false,
    (sentence) => sentence === 'Command station_state not found'));
  if (missing) {
    await page.close();
    t.skip('this console has no station commands yet');
    return;
  }
  assert.equal(await page.evaluate(() => !document.getElementById('connect-screen').hidden), true);
  // The server address, through the server line's form.
  await page.click('#server-edit');
  await page.fill('#server-url', started.server.url);
  await page.click('#server-save');
  await page.waitForFunction((host) => document.getElementById('server-label').textContent === host,
    new URL(started.server.url).host);
  assert.equal(await page.evaluate(() => document.getElementById('server-form').hidden), true);

  // A code the organization does not know is refused with the back end's sentence.
  await page.fill('#auth-code', 'NOT-A-CODE');
  await page.click('#submit');
  await page.waitForFunction(() => !document.getElementById('message').hidden && document.getElementById('submit').textContent === 'Connect');
  const refused = await page.evaluate(() => document.getElementById('message').textContent);
  assert.notEqual(refused, '');
  assert.equal(await page.evaluate(() => document.getElementById('app-screen').hidden), true);

  await page.fill('#auth-code', 'DEMO-GATE-CONSOLE');
  await page.click('#submit');
  await page.waitForFunction(() => !document.getElementById('app-screen').hidden);
  assert.deepEqual(await page.evaluate(() => [
    document.getElementById('connected-text').textContent,
    document.getElementById('connected-badge').classList.contains('is-offline'),
    document.getElementById('connect-screen').hidden,
  ]), ['Connected', false, true]);
  await page.screenshot({ path: join(out, 'shell-connected.png'), animations: 'disabled' });

  // The organization has people and nobody is signed in: the back end asks for a person, so the
  // page asks for a PIN (anyone at the console may disconnect it). Cancelled, the console stays.
  const pinAsked = async () => {
    await page.waitForSelector('#commonModal:not([hidden]) .pin-box, #noticeModal:not([hidden])');
    return page.evaluate(() => [document.getElementById('noticeModal').hidden, document.getElementById('modalTitle').textContent]);
  };
  await page.click('#disconnect');
  await page.click('#commonModal .btn-danger');
  assert.deepEqual(await pinAsked(), [true, 'Sign In']);
  await page.click('#commonModal .modal-actions .btn-ghost-dark');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('commonModal').hidden,
    document.getElementById('noticeModal').hidden, document.getElementById('app-screen').hidden]), [true, true, false]);
  // Signed in there, the console is disconnected.
  await page.click('#disconnect');
  await page.click('#commonModal .btn-danger');
  assert.deepEqual(await pinAsked(), [true, 'Sign In']);
  await page.waitForFunction(() => document.activeElement && document.activeElement.classList.contains('pin-box'));
  await page.keyboard.type('112233');
  await page.waitForFunction(() => !document.getElementById('connect-screen').hidden);
  assert.deepEqual(await page.evaluate(() => [document.getElementById('noticeBody').textContent,
    document.getElementById('message').textContent]),
  ['Signed in as Chen Wei.', 'This console is disconnected. Enter an auth code to connect it again.']);
  assert.equal((await invokeIn(page, 'station_state')).device, null);
  // Connected again with the code, as the message says (the server pairs the code once more).
  await page.click('#noticeOk');
  await page.fill('#auth-code', 'DEMO-GATE-CONSOLE');
  await page.click('#submit');
  await page.waitForFunction(() => !document.getElementById('app-screen').hidden);
  assert.deepEqual(errors, []);
  await page.close();
});

// Scripts the test server's next `times` answers to `method` `path` (0: every one from now on).
async function scriptServer(server, method, path, answer, times = 1) {
  const response = await fetch(`${server.url}/_test/script`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ method, path, times, answer }),
  });
  assert.equal(response.status, 200, await response.text());
}

test('a run that starts inside another\'s "Syncing" window and ends after it is drawn when it ends', async (t) => {
  // The clock belongs to the browser's context: it runs again for the next pages whatever happens.
  t.after(() => started.browser.context.clock.resume());
  const paired = await startConsole({ station: { server: started.server.url, auth_code: 'DEMO-GATE-CONSOLE' } });
  t.after(() => paired.stop());
  const { page, errors } = await openPage(started.browser.context, paired.url);
  await page.waitForFunction(() => !document.getElementById('app-screen').hidden && !document.getElementById('sync-chip').hidden);
  // No run but the test's own: the console kicks an upload after every accepted heartbeat, which
  // comes whenever the machine is slow enough; a heartbeat the server does not answer changes nothing.
  await scriptServer(started.server, 'GET', '/api/v1/native/me',
    { status: 503, body: '<html><body>Service Unavailable</body></html>', content_type: 'text/html' }, 0);
  t.after(() => fetch(`${started.server.url}/_test/reset`, { method: 'POST' }));
  // The page notes each run's start and end after the chip has taken it (listeners run in the order
  // they were added, the chip's first).
  await page.evaluate(() => {
    window.runsSeen = [];
    window.__DRAVENLEY__.event.listen('sync-started', () => window.runsSeen.push('started'));
    window.__DRAVENLEY__.event.listen('vehicle-sync', (status) => window.runsSeen.push(status));
  });
  const seen = (count) => page.waitForFunction((n) => window.runsSeen.length >= n, count);
  const chip = () => page.evaluate(() => [document.getElementById('sync-chip').className,
    document.getElementById('sync-chip-text').textContent]);
  const lot = { kind: 'lot', lot: '', payload: { material: 'Copper cathode' } };
  // Nothing has run yet: the chip has drawn the status it read at the start, and no timer of its
  // was set on the real clock.
  await page.waitForFunction(() => document.getElementById('sync-chip').className === 'sync-chip is-done'
    && document.getElementById('sync-chip-text').textContent === '');
  assert.deepEqual(await page.evaluate(() => window.runsSeen), []);

  // The page's clock stands still from here: the chip's two seconds pass only when the test says.
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 1000);
  // The counts the chip reads when a run starts come back only when the test lets them.
  const reads = [];
  await page.route('**/invoke/vehicle_sync_status', (route) => reads.push(route));
  // Save A: accepted at once; the chip shows "Syncing" from the start and keeps it for its two
  // seconds, its read of the counts still on its way.
  await invokeIn(page, 'save_unit_wall_action', lot);
  await seen(2);
  const runA = await page.evaluate(() => window.runsSeen.slice());
  assert.equal(runA[0], 'started');
  assert.equal(runA[1].pending, 0, JSON.stringify(runA[1]));
  assert.deepEqual(await chip(), ['sync-chip is-syncing', 'Syncing to Dravenley…']);
  for (const route of reads) await route.continue();
  await page.unroute('**/invoke/vehicle_sync_status');
  await page.waitForFunction(() => !window.commandsOut);

  // 1.5 s later, save B; the server answers its upload 503 after 1.5 s.
  await page.clock.runFor(1500);
  await scriptServer(started.server, 'POST', '/api/v1/native/unit-wall/lots',
    { status: 503, body: '<html><body>Service Unavailable</body></html>', content_type: 'text/html', delay_ms: 1500 });
  await invokeIn(page, 'save_unit_wall_action', lot);
  await seen(3);
  assert.equal(await page.evaluate(() => window.runsSeen[2]), 'started');

  // A's window ends while B is still on its way: A's status is drawn, "Saved".
  await page.clock.runFor(500);
  await page.waitForFunction(() => window.runsSeen.length >= 4
    || document.getElementById('sync-chip-text').textContent === 'Saved to Dravenley');
  if (await page.evaluate(() => window.runsSeen.length < 4)) {
    assert.deepEqual(await chip(), ['sync-chip is-done', 'Saved to Dravenley']);
  }

  // B ends after the window: its status is newer than the one drawn, so the chip shows it, and A's
  // "Saved" does not come back when its 2.5 seconds are over.
  await seen(4);
  const runB = await page.evaluate(() => window.runsSeen[3]);
  assert.equal(runB.pending, 1, JSON.stringify(runB));
  assert.deepEqual(await chip(), ['sync-chip is-waiting', 'Waiting for Dravenley']);
  await page.clock.runFor(2500);
  assert.deepEqual(await chip(), ['sync-chip is-waiting', 'Waiting for Dravenley']);
  await page.locator('#sync-chip').screenshot({ path: join(out, 'sync-chip-late-run.png'), animations: 'disabled' });
  await page.screenshot({ path: join(out, 'sync-chip-late-run-page.png'), animations: 'disabled' });
  await page.clock.resume();
  assert.deepEqual(errors, []);
  await page.close();
});

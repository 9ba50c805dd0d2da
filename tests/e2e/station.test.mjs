// The shell against the real back end: the console behind --serve links to the test server (the
// demo organization) through the connect screen, shows "Connected", and refuses Disconnect to
// nobody signed in, saying so.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { openPage, out, startBrowser, startConsole, startTestServer } from './harness.mjs';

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

test('connecting with a code from the connect screen shows the console "Connected"; Disconnect needs a person', async (t) => {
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
  await page.waitForFunction(() => !document.getElementById('app-screen').hidden, null, { timeout: 30000 });
  assert.deepEqual(await page.evaluate(() => [
    document.getElementById('connected-text').textContent,
    document.getElementById('connected-badge').classList.contains('is-offline'),
    document.getElementById('connect-screen').hidden,
  ]), ['Connected', false, true]);
  await page.screenshot({ path: join(out, 'shell-connected.png'), animations: 'disabled' });

  // The organization has people and nobody is signed in: the back end refuses, the page says so.
  await page.click('#disconnect');
  await page.click('#commonModal .btn-danger');
  await page.waitForSelector('#noticeModal:not([hidden])', { timeout: 30000 });
  assert.deepEqual(await page.evaluate(() => [
    document.getElementById('noticeTitle').textContent, document.getElementById('noticeBody').textContent,
    document.getElementById('app-screen').hidden,
  ]), ['Not Done', 'Sign in first.', false]);
  assert.deepEqual(errors, []);
  await page.close();
});

// Text from outside the page (a device's name from the station settings, a notification from the
// server, a refused command's sentence) is put into the page as text, never as HTML: an
// `<img onerror>` in it shows as those characters and runs nothing.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { join } from 'node:path';
import { consoleAndBrowser, openPage, out, simulatorStation } from './harness.mjs';

const HOSTILE = '<img src=x onerror="window.__hostile=(window.__hostile||0)+1">';

const started = consoleAndBrowser({
  station: simulatorStation({ enabled: false, names: [HOSTILE, `Bench ${HOSTILE} scale`] }),
});

test('a device name with an <img onerror> shows as text', async () => {
  const { page, errors } = await openPage(started.browser.context, started.console.url);
  // Settings' hardware list, as it is filled when Settings opens.
  await page.evaluate(async () => (await import('/hardware/hardware.js')).loadHardwareSummary());
  const shown = await page.evaluate(() => ({
    names: [...document.querySelectorAll('#hw-summary-body td:first-child')].map((n) => n.textContent),
    images: document.querySelectorAll('#hw-summary-body img').length,
    hostile: window.__hostile,
  }));
  assert.deepEqual(shown, { names: [HOSTILE, `Bench ${HOSTILE} scale`], images: 0, hostile: undefined });
  assert.deepEqual(errors, []);
  await page.close();
});

test('a notification with an <img onerror> in its title and message shows as text', async () => {
  const page = await started.browser.context.newPage();
  // A paired console with someone signed in, whose notifications the bell shows.
  await page.route('**/invoke/station_state', (route) =>
    route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ server: 'https://dravenley.example.com', device: { name: 'Gate', organization: 'Org' } }) }));
  await page.route('**/invoke/operator_current', (route) =>
    route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ operator_id: 'op-1' }) }));
  // The server's notifications, as the console would pass them on.
  await page.route('**/invoke/notifications_list', (route) =>
    route.fulfill({
      status: 200,
      contentType: 'application/json',
      body: JSON.stringify({
        unread: 120,
        entries: [{ event: 'note', title: HOSTILE, message: `Weighment ${HOSTILE} done`, created_at: 1765000000, is_read: false }],
      }),
    }));
  await page.route('**/invoke/notifications_read', (route) =>
    route.fulfill({ status: 200, contentType: 'application/json', body: 'null' }));
  await page.goto(started.console.url);
  await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
  await page.waitForFunction(() => document.getElementById('bell-count').textContent !== '');
  await page.click('#bell-btn');
  await page.waitForSelector('#bell-dropdown-body .bell-entry-title');
  const shown = await page.evaluate(() => ({
    badge: document.getElementById('bell-count').textContent,
    title: document.querySelector('.bell-entry-title').textContent,
    message: document.querySelector('.bell-entry-message').textContent,
    images: document.querySelectorAll('#bell-dropdown-body img').length,
    hostile: window.__hostile,
  }));
  assert.deepEqual(shown, {
    badge: '99+', title: HOSTILE, message: `Weighment ${HOSTILE} done`, images: 0, hostile: undefined,
  });
  await page.screenshot({ path: join(out, 'bell-with-hostile-text.png'), animations: 'disabled' });
  await page.close();
});

test("a refused command's sentence shows in the notice as text", async () => {
  const { page } = await openPage(started.browser.context, started.console.url);
  await page.evaluate((hostile) => {
    window.__DRAVENLEY__.core.invoke(hostile, {}).catch((sentence) => window.Dravenley.showToast(sentence, 'error'));
  }, HOSTILE);
  await page.waitForSelector('#noticeModal:not([hidden])');
  const shown = await page.evaluate(() => ({
    title: document.getElementById('noticeTitle').textContent,
    text: document.getElementById('noticeBody').textContent,
    images: document.querySelectorAll('#cui-layer img').length,
    hostile: window.__hostile,
  }));
  assert.deepEqual(shown, { title: 'Not Done', text: `Command ${HOSTILE} not found`, images: 0, hostile: undefined });
  await page.close();
});

// The page's API over the bridge's shim: a command's answer, a refusal's sentence, and an event
// that a command causes, received through `listen`.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { consoleAndBrowser, openPage, programs, simulatorStation } from './harness.mjs';

// The simulators are saved switched off: nothing moves until a command starts one. The
// hardware-test build connects a device without anyone signed in.
const started = consoleAndBrowser({ station: simulatorStation({ enabled: false }), program: programs.hardwareTest });

test('invoke answers, a refusal rejects with the sentence, and listen receives the event a command causes', async () => {
  const { page, errors } = await openPage(started.browser.context, started.console.url);
  const result = await page.evaluate(async () => {
    const api = window.__DRAVENLEY__;
    const info = await api.core.invoke('app_info', {});
    let refused = null;
    try {
      await api.core.invoke('no_such_command', {});
    } catch (sentence) {
      refused = sentence;
    }
    let badArgs = null;
    try {
      await api.core.invoke('qr_image', {});
    } catch (sentence) {
      badArgs = sentence;
    }
    const events = [];
    const got = new Promise((resolve) => {
      api.event.listen('scale-reading', (payload) => {
        events.push(payload);
        resolve();
      });
    });
    // listen's promise is kept once the stream is open: nothing sent after it is missed.
    const unlisten = await api.event.listen('device-status', () => {});
    const connected = await api.core.invoke('device_connect', { id: '6f1c2a4e-0b7d-4c55-9a3e-2d8f5b6c7a10' });
    const timedOut = await Promise.race([got.then(() => false), new Promise((r) => setTimeout(() => r(true), 90000))]);
    unlisten();
    return { info, refused, badArgs, connected, timedOut, unit: events[0] && events[0].unit };
  });
  assert.equal(result.info.name, 'Dravenley Control Console');
  assert.equal(result.refused, 'Command no_such_command not found');
  assert.equal(result.badArgs, 'The console was not given "text", which this needs.');
  assert.equal(result.connected, null);
  assert.equal(result.timedOut, false);
  assert.equal(result.unit, 'kg');
  // The page itself shows the reading: the Weighbridge's Live Weight card draws it.
  await page.evaluate(async () => (await import('/core/shell.js')).showView('weighment'));
  await page.waitForFunction(() => /\d/.test(document.querySelector('[data-scale-card="weighbridge"] [data-scale-value]').textContent));
  assert.deepEqual(errors, []);
  await page.close();
});

test('without the token the page is served but no command runs', async () => {
  const page = await started.browser.context.newPage();
  await page.goto(`${started.console.origin}/`);
  const refused = await page.evaluate(() =>
    window.__DRAVENLEY__.core.invoke('app_info', {}).then(() => null, (sentence) => sentence));
  assert.equal(refused, "This request is not from the console's page.");
  await page.close();
});

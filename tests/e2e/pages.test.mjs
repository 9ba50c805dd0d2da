// The real page from the bridge in Chromium: every file it asks for comes from the compiled-in
// table with its type, no content policy is sent, the page starts over the shim's API, and it
// renders (a screenshot is saved to look at).
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';
import { consoleAndBrowser, openPage, out, simulatorStation } from './harness.mjs';

const started = consoleAndBrowser({ station: simulatorStation() });

test('the page starts, loads every file from the table and shows the product', async () => {
  const { page, errors } = await openPage(started.browser.context, started.console.url);
  assert.deepEqual(errors, []);
  const footer = await page.evaluate(() => ({
    name: document.querySelector('.product-name').textContent,
    version: document.querySelector('.version').textContent,
    stage: document.querySelector('.stage-pill').textContent,
    loaderShown: document.getElementById('loader').classList.contains('is-visible'),
    tools: [...document.querySelectorAll('#home-view .app-tile:not([hidden]) .app-tile-name')].map((n) => n.textContent),
    sora: document.fonts.check('16px Sora'),
    workSans: document.fonts.check('16px "Work Sans"'),
    csp: document.querySelectorAll('meta[http-equiv="Content-Security-Policy" i]').length,
  }));
  assert.deepEqual(footer, {
    name: 'Dravenley Control Console', version: 'v0.0.4', stage: 'ALPHA', loaderShown: false,
    tools: ['Vehicle Entry', 'Weighbridge', 'Material Preparation', 'Refinery'], sora: true, workSans: true, csp: 0,
  });
  // The console's devices, as Settings' hardware list shows them.
  await page.evaluate(async () => (await import('/hardware/hardware.js')).loadHardwareSummary());
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#hw-summary-body td:first-child')].map((n) => n.textContent)),
    ['Simulation - Weighbridge', 'Simulation - Weigh Scale']);
  await page.screenshot({ path: join(out, 'home.png'), animations: 'disabled' });
  await page.close();
});

test('every file the page asks for is served with its type and no content policy', async () => {
  const page = await started.browser.context.newPage();
  const expected = {
    '/': 'text/html',
    '/.console/bridge-shim.js': 'text/javascript',
    '/main.js': 'text/javascript',
    '/printer-sim.js': 'text/javascript',
    '/notifications.js': 'text/javascript',
    '/theme.js': 'text/javascript',
    '/dravenley/core.js': 'text/javascript',
    '/dravenley/tabs.js': 'text/javascript',
    '/styles.css': 'text/css',
    '/console-ui.css': 'text/css',
    '/assets/logo.svg': 'image/svg+xml',
    '/assets/icons/server.svg': 'image/svg+xml',
    '/assets/fonts/sora.woff2': 'font/woff2',
  };
  const seen = new Map();
  const failed = [];
  page.on('response', (response) => seen.set(new URL(response.url()).pathname, response));
  page.on('requestfailed', (request) => failed.push(request.url()));
  // The images and fonts a style sheet names are asked for when a page draws them, which may come
  // well after the page is ready on a loaded machine: each expected answer is waited for.
  const answered = Object.keys(expected).map((path) => page.waitForResponse((response) => new URL(response.url()).pathname === path)
    .catch(() => null));
  await page.goto(started.console.url);
  await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
  await page.evaluate(() => document.fonts.ready);
  await Promise.all(answered);
  assert.deepEqual(failed, []);
  for (const [path, type] of Object.entries(expected)) {
    const response = seen.get(path);
    assert.ok(response, `the page did not ask for ${path}`);
    assert.equal(response.status(), 200, path);
    const headers = await response.allHeaders();
    assert.equal(headers['content-type'], type, path);
    assert.equal(headers['content-security-policy'], undefined, path);
  }
  for (const [path, response] of seen) {
    if (path.startsWith('/invoke/') || path === '/events') continue;
    assert.equal(response.status(), 200, path);
  }
  await page.close();
});

test('a path that names no file answers the page, and the page still reaches the console', async () => {
  const page = await started.browser.context.newPage();
  // The token came with the first address of this tab and is kept for its later pages.
  await page.goto(started.console.url);
  await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
  await page.goto(`${started.console.origin}/settings`);
  await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
  const version = await page.evaluate(() => window.__DRAVENLEY__.core.invoke('app_info', {}).then((a) => a.version));
  assert.equal(version, '0.0.4');
  await page.close();
});

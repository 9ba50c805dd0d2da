// Opens a fixture page of the UI kit's tests: the fixture (a file of tests/e2e/fixtures, never a
// file of the product) is served by the test at a path of the console's origin, loads the console's
// real style sheets and kit scripts from --serve, and gets the console page's own UI layer markup
// (the modal, the side panel and the message dialog) where it holds the LAYER_SLOT comment.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

const LAYER_SLOT = "<!-- the console page's own UI layer (#cui-layer) is put here by the test -->";

export async function openFixture(started, name, { width = 1200, height = 760, theme, store } = {}) {
  const fixture = readFileSync(new URL(`./fixtures/${name}.html`, import.meta.url), 'utf8');
  const page = await started.browser.context.newPage();
  await page.setViewportSize({ width, height });
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  const home = await (await fetch(started.console.url)).text();
  const layer = /<div id="cui-layer"[\s\S]*<\/div>\s*(?=<\/body>)/.exec(home);
  assert.ok(layer, 'the console page has its UI layer');
  await page.route(`${started.console.origin}/${name}-fixture`, (route) =>
    route.fulfill({ status: 200, contentType: 'text/html', body: fixture.replace(LAYER_SLOT, layer[0]) }));
  if (theme) await page.addInitScript((t) => localStorage.setItem('consoleTheme', t), theme);
  // The list tables' choices start as given, or empty: pages of one browser share their storage.
  await page.addInitScript((s) => {
    if (s === null) localStorage.removeItem('dravenley.table-columns.v1');
    else localStorage.setItem('dravenley.table-columns.v1', s);
  }, store ? JSON.stringify(store) : null);
  // A page of the console's origin: its style sheets and scripts come from --serve (the fixture
  // itself asks nothing of the bridge, so the console's own page is not loaded first).
  await page.goto(`${started.console.origin}/${name}-fixture`);
  await page.waitForFunction(() => typeof window.showModal === 'function' && document.readyState === 'complete');
  return { page, errors };
}

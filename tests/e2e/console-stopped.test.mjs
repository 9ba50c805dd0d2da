// The page when the console stops under it: the console (paired with the test server, on the
// simulators) is ended while a Console Admin has the page open. The link badge and one banner say
// the console is not running, Diagnostics drops its reading and asks no more, and Settings, Home
// and the Refinery keep what they showed instead of drawing empty lists and zeros from the calls
// that failed. The console started again on the same data, its printed address opened, gives a
// working page.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import {
  noticeSays, openPage, out, shootThemes, startBrowser, startConsole, startTestServer, typePin,
} from './harness.mjs';

const WEIGHBRIDGE = '6f1c2a4e-0b7d-4c55-9a3e-2d8f5b6c7a10';
const ADMIN_PIN = '135790'; // Amara Okafor, a Console Admin of the demo organization
const NOT_RUNNING = 'The console is not running. Start it and open the address it prints.';

const started = { server: null, console: null, browser: null, data: null };
before(async () => {
  started.server = await startTestServer();
  const station = JSON.parse(readFileSync(new URL('../../scripts/simulator-station.json', import.meta.url), 'utf8'));
  station.server = started.server.url;
  station.auth_code = 'DEMO-GATE-CONSOLE';
  started.data = mkdtempSync(join(tmpdir(), 'e2e-console-stopped-'));
  writeFileSync(join(started.data, 'station.json'), JSON.stringify(station));
  started.console = await startConsole({ data: started.data });
  started.browser = await startBrowser();
});
after(async () => {
  await started.browser?.close();
  await started.console?.stop();
  await started.server?.stop();
  if (started.data) rmSync(started.data, { recursive: true, force: true });
});

function shoot(page, name) {
  return page.screenshot({ path: join(out, `console-stopped-${name}.png`), animations: 'disabled' });
}

async function shown(page, view) {
  await page.waitForFunction((v) => !document.getElementById(`${v}-view`).hidden, view);
}

const text = (page, selector) => page.evaluate((s) => document.querySelector(s)?.textContent.trim() ?? null, selector);

// The Diagnostics panel's pairs as { label: value }.
function readings(page) {
  return page.evaluate(() => {
    const list = [...document.querySelectorAll('#slidePanelBody .hw-pairs dt')];
    return Object.fromEntries(list.map((dt) => [dt.textContent, dt.nextElementSibling.textContent]));
  });
}

// What the Refinery's list page shows: its note, its notice, its lists' words and their icons
// (not the markup, which styles of a closed dropdown may touch).
function refineryShows(page) {
  return page.evaluate(() => {
    const shownText = (node) => node.textContent.replace(/\s+/g, ' ').trim();
    const list = document.getElementById('rf-list-container');
    const notice = document.getElementById('rf-notice');
    return {
      note: document.getElementById('refinery-page-note').textContent,
      notice: notice.hidden ? null : shownText(notice),
      list: shownText(list),
      rows: [...list.querySelectorAll('tbody tr')].map((row) => row.dataset.lot || shownText(row)),
      icons: [...list.querySelectorAll('.ui-icon')].map((icon) => icon.className),
    };
  });
}

function openDiagnostics(page) {
  return page.evaluate(async (id) => {
    const { hw } = await import('/hardware/hardware.js');
    (await import('/hardware/diagnostics.js')).openDiagnostics(id, hw.devices);
  }, WEIGHBRIDGE);
}

async function closePanel(page) {
  await page.click('#slidePanelClose');
  await page.waitForFunction(() => !document.getElementById('slidePanel').classList.contains('is-open'));
}

// Home's Today panel as the operator sees it: the counts, the list's title and what it holds.
function homePanel(page) {
  return page.evaluate(() => ({
    picked: document.querySelector('#home-view .app-tile.is-selected')?.dataset.tool ?? null,
    counts: [...document.querySelectorAll('#home-stats .home-stat')].map((stat) => stat.textContent),
    title: document.getElementById('home-recent-title').textContent,
    recent: document.getElementById('home-recent').innerHTML,
  }));
}

test('the console stopped under the open page: the page says so and draws nothing from the failed calls', async () => {
  const { page } = await openPage(started.browser.context, started.console.url);
  const uncaught = [];
  page.on('pageerror', (error) => uncaught.push(String(error)));
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await shown(page, 'home');
  assert.equal(await text(page, '#connected-text'), 'Connected');
  assert.equal(await page.evaluate(() => document.getElementById('console-gone').hidden), true);

  await page.click('#operator-chip');
  await typePin(page, ADMIN_PIN);
  await noticeSays(page, 'Signed in as Amara Okafor.');

  // What the admin looked at while the console ran: Hardware & Legal, Settings' hardware list,
  // the Refinery, and Home's Today panel of the Refinery.
  await page.click('#settings-btn');
  await shown(page, 'settings');
  await page.waitForFunction(() => document.getElementById('hw-summary-count').textContent === '3 pieces of hardware');
  await page.click('#hw-open');
  await shown(page, 'hardware');
  await page.waitForSelector(`#hw-device-body tr[data-device-id="${WEIGHBRIDGE}"]`);
  await page.click('#settings-btn');
  await shown(page, 'settings');
  await page.keyboard.press('Escape');
  await shown(page, 'home');
  await page.dblclick('.tool-tile[data-tool="refinery"]');
  await shown(page, 'refinery');
  await page.waitForFunction(() => document.getElementById('refinery-page-note')?.textContent !== '');
  const refineryBefore = await refineryShows(page);
  await page.click('#refinery-view .page-back');
  await shown(page, 'home');
  await page.click('.tool-tile[data-tool="refinery"]');
  await page.waitForFunction(() => document.getElementById('home-recent-title').textContent === 'Recent Activity'
    && document.querySelector('#home-view .app-tile.is-selected')?.dataset.tool === 'refinery');
  const homeBefore = await homePanel(page);

  // Diagnostics of the weighbridge simulator, reading and sending lines.
  await openDiagnostics(page);
  await page.waitForFunction(() => document.querySelectorAll('#slidePanelBody .hw-log .hw-line').length >= 3);
  await page.waitForFunction(() => / · (stable|moving)$/.test(
    [...document.querySelectorAll('#slidePanelBody .hw-pairs dt')].find((dt) => dt.textContent === 'Read As')?.nextElementSibling.textContent ?? ''));
  await shoot(page, '1-diagnostics-running');

  await started.console.stop();

  // The page's own sign: the banner.
  await page.waitForSelector('#console-gone:not([hidden])');
  assert.equal(await text(page, '#console-gone'), NOT_RUNNING);
  assert.equal(await text(page, '#connected-text'), 'Console not running');
  assert.equal(await page.evaluate(() => document.getElementById('connected-badge').classList.contains('is-offline')), true);
  // The panel holds no reading of a console that is gone, and its simulator display is dark.
  await page.waitForFunction(() => document.querySelector('#slidePanelBody .hw-sim-display')?.classList.contains('is-off'));
  const gone = await readings(page);
  assert.equal(gone['Read As'], '—');
  assert.equal(gone['Last Line'], '—');
  assert.equal(await text(page, '#slidePanelBody .hw-head'), NOT_RUNNING);
  await shoot(page, '2-diagnostics-stopped');

  // Opened again from the rows the page still holds: no last reading either.
  await closePanel(page);
  await openDiagnostics(page);
  await page.waitForFunction(() => [...document.querySelectorAll('#slidePanel.is-open #slidePanelBody .hw-pairs dt')]
    .some((dt) => dt.textContent === 'Read As'));
  assert.equal((await readings(page))['Read As'], '—');
  await closePanel(page);

  // Home: picking another tool draws no empty list or zero counts from the calls that failed; the
  // panel and its tool stay as they were.
  await page.click('.tool-tile[data-tool="vehicle"]');
  await page.waitForFunction(() => document.querySelector('#home-view .app-tile.is-selected')?.dataset.tool === 'refinery');
  assert.deepEqual(await homePanel(page), homeBefore);
  await shootThemes(page, 'console-stopped', '3-home');

  // Settings keeps the hardware it listed; the Refinery the lots it showed.
  await page.click('#settings-btn');
  await shown(page, 'settings');
  await page.evaluate(async () => (await import('/hardware/hardware.js')).loadHardwareSummary());
  assert.equal(await text(page, '#hw-summary-count'), '3 pieces of hardware');
  assert.equal(await page.evaluate(() => document.getElementById('hw-summary-body').rows.length), 3);
  await shoot(page, '4-settings');
  await page.keyboard.press('Escape');
  await shown(page, 'home');
  await page.dblclick('.tool-tile[data-tool="refinery"]');
  await shown(page, 'refinery');
  await page.evaluate(async () => (await import('/refinery/refinery.js')).loadRefinery());
  assert.deepEqual(await refineryShows(page), refineryBefore);
  await shoot(page, '5-refinery');

  // One notice: no message dialog repeats the banner.
  assert.equal(await page.evaluate(() => document.getElementById('noticeModal').hidden), true);
  assert.deepEqual(uncaught, []);

  // Started again on the same data, the address it prints gives a working page.
  started.console = await startConsole({ data: started.data });
  await page.goto(started.console.url);
  await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
  await shown(page, 'home');
  assert.equal(await page.evaluate(() => document.getElementById('console-gone').hidden), true);
  assert.equal(await text(page, '#connected-text'), 'Connected');
  await page.close();
});

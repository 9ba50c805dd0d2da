// A damaged station.json in the browser: the real console started on a data folder whose settings
// file is a named pipe keeps it aside unopened and tells the operator on the connect screen; a
// paired console tells it in the alert banner beside the storage problem.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { lstatSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { fakeCommands } from './backend-fake.mjs';
import { openPage, out, startBrowser, startConsole } from './harness.mjs';

const cleanups = [];
after(async () => {
  for (const cleanup of cleanups.reverse()) await cleanup();
});

test('a settings file that is a named pipe is kept aside unread and told on the connect screen', async () => {
  const data = mkdtempSync(join(tmpdir(), 'e2e-damaged-settings-'));
  cleanups.push(() => rmSync(data, { recursive: true, force: true }));
  execFileSync('mkfifo', [join(data, 'station.json')]);
  const console_ = await startConsole({ data });
  cleanups.push(() => console_.stop());
  const browser = await startBrowser();
  cleanups.push(() => browser.close());

  const { page, errors } = await openPage(browser.context, console_.url);
  await page.waitForFunction(() => !document.getElementById('message').hidden);
  const message = await page.textContent('#message');
  const told = /^The station settings file (.+) could not be used because it is a named pipe, not a file, so the console started with its built-in settings; the file was kept as (.+station\.json\.damaged-\d{4}-\d\d-\d\dT\d{6}Z)\./.exec(message);
  assert.ok(told, message);
  assert.equal(told[1], join(data, 'station.json'));
  assert.ok(lstatSync(told[2]).isFIFO(), 'the pipe itself was moved aside');
  assert.deepEqual(readdirSync(data).filter((name) => name.startsWith('station.json.damaged-')).length, 1);
  await page.screenshot({ path: join(out, 'settings-damaged-connect.png'), animations: 'disabled' });
  assert.deepEqual(errors, []);
  await page.close();
});

test('a paired console shows the kept settings file in its alert banner beside the storage problem', async () => {
  const console_ = await startConsole();
  cleanups.push(() => console_.stop());
  const browser = await startBrowser();
  cleanups.push(() => browser.close());
  const page = await browser.context.newPage();
  const kept = 'The station settings file /home/gate/.config/station.json could not be used because it is not a valid '
    + 'settings document, so the console started with its built-in settings; the file was kept as '
    + '/home/gate/.config/station.json.damaged-2026-12-14T081530Z.';
  await fakeCommands(page, {
    station_state: () => ({
      server: 'https://dravenley.example.com/', offline: false,
      device: { name: 'Gate 2 console', device_id: 'dev-7', organization: 'Northfield Metals' },
      storage_problem: 'The console\'s saved data can\'t be opened because console.sqlite is damaged.',
      settings_problem: kept,
    }),
    vehicle_sync_status: () => ({ total: 0, pending: 0, failed: 0, online: true, last_synced_at: null }),
    operator_current: () => null,
  });
  await page.goto(console_.url);
  await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
  assert.equal(await page.evaluate(() => document.getElementById('console-alert').hidden), false);
  assert.equal(await page.textContent('#console-alert-text'),
    `The console's saved data can't be opened because console.sqlite is damaged. ${kept}`);
  await page.screenshot({ path: join(out, 'settings-damaged-banner.png'), animations: 'disabled' });
  await page.close();
});

// The Weighbridge when the console's rules ask for the PIN on every lock: Lock Gross opens the PIN
// dialog, another person's PIN is refused with the back end's sentence, and the signed-in person's
// own PIN locks the weight. The real console is linked to the test server, whose demo organization
// is started here with `pin_to_lock` on, over the simulator weighbridge.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import {
  connectAndSignIn, invokeIn, invokeUntil, noticeSays, openPage, shootThemes, simulatorStationWithPrinter, startBrowser, startConsole,
  startTestServer,
} from './harness.mjs';

const SCALE_ID = '6f1c2a4e-0b7d-4c55-9a3e-2d8f5b6c7a10';
const OPERATOR_PIN = '135790'; // a Console Admin: the simulator's scenarios need one
const OTHER_PIN = '112233';    // another person of the organization

const started = { server: null, console: null, browser: null, seed: null };
before(async () => {
  started.seed = mkdtempSync(join(tmpdir(), 'e2e-pin-lock-'));
  const organization = JSON.parse(readFileSync(new URL('../server/demo-organization.json', import.meta.url), 'utf8'));
  organization.console_rules.pin_to_lock = true;
  const seed = join(started.seed, 'organization.json');
  writeFileSync(seed, JSON.stringify(organization));
  started.server = await startTestServer({ seed });
  started.console = await startConsole({ station: simulatorStationWithPrinter() });
  started.browser = await startBrowser();
});
after(async () => {
  await started.browser?.close();
  await started.console?.stop();
  await started.server?.stop();
  if (started.seed) rmSync(started.seed, { recursive: true, force: true });
});

const call = invokeIn;

// The PIN dialog once its first box has the focus: its title and note.
async function pinDialog(page) {
  await page.waitForSelector('#commonModal:not([hidden]) .pin-box');
  await page.waitForFunction(() => document.activeElement && document.activeElement.classList.contains('pin-box'));
  return page.evaluate(() => [document.getElementById('modalTitle').textContent,
    document.querySelector('#commonModal .pin-note').textContent]);
}

async function untilSteadyAt(page, weight) {
  await page.waitForFunction((w) => document.getElementById('wb-lock') && !document.getElementById('wb-lock').disabled
    && Number(document.querySelector('#wb-weighing-card [data-scale-value]').textContent.replace(/,/g, '')) === w,
  weight, { polling: 50 });
}

test('with the PIN on lock, Lock Gross asks for the PIN and locks only with the signed-in person\'s own', async () => {
  const { page, errors } = await openPage(started.browser.context, started.console.url);
  await connectAndSignIn(page, started.server.url, OPERATOR_PIN);
  await invokeUntil(page, 'operator_settings', {}, (settings) => settings.pin_to_lock === true);
  // The back end refuses a lock without the PIN.
  const refused = await call(page, 'lock_scale_weight', { pin: null }).then(() => '', (sentence) => String(sentence));
  assert.match(refused, /Enter your PIN to lock this weight\.$/);

  await page.dblclick('.tool-tile[data-tool="weighment"]');
  await page.waitForSelector('#wb-body tr[data-vehicle="KA01AB1234"]');
  await page.click('#wb-body tr[data-vehicle="KA01AB1234"] td:nth-child(3)');
  await page.waitForSelector('#weighbridge-form-container:not([hidden]) #wb-form-title');
  for (const key of ['no_person', 'driver_out', 'fully_on', 'nothing_under']) {
    await page.check(`#weighbridge-form-container [data-check="${key}"]`);
  }
  await call(page, 'simulator_scenario', { id: SCALE_ID, scenario: { kind: 'visit', weight: '24750' } });
  await untilSteadyAt(page, 24750);

  // Another person's PIN: the dialog closes and the back end's sentence is shown; nothing locked.
  await page.click('#wb-lock');
  assert.deepEqual(await pinDialog(page), ['Confirm It\'s You', 'This site asks for your PIN on every lock.']);
  await shootThemes(page, 'weighbridge-pin', '1-dialog');
  await page.keyboard.type(OTHER_PIN);
  await noticeSays(page, 'Enter your own PIN, the one you signed in with.');
  assert.equal(await page.evaluate(() => document.getElementById('wb-save').disabled), true);

  // The signed-in person's own PIN locks the weight.
  await untilSteadyAt(page, 24750);
  await page.click('#wb-lock');
  await pinDialog(page);
  await page.keyboard.type(OPERATOR_PIN);
  await page.waitForFunction(() => !document.getElementById('wb-save').disabled);
  assert.deepEqual(await page.evaluate(() => [document.getElementById('wb-lock').hidden,
    document.getElementById('wb-lock-line').textContent,
    [...document.querySelectorAll('#wb-weights .wb-weight-value')].map((node) => node.textContent)[0]]),
  [true, 'Locked from the scale. Press Save Gross to record it.', '24,750 kg']);
  await shootThemes(page, 'weighbridge-pin', '2-locked');
  assert.deepEqual(errors, []);
});

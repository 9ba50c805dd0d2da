// `./run.sh` started again keeps the day: the test server keeps what it took in the run's data folder
// and starts from it, so after a restart Material Preparation shows the lot made before it and the
// truck no longer waits to unload, as the console's own screens remember. A fresh folder starts
// from the demo organization's seed.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { invokeIn, invokeUntil, noticeSays, openPage, out, startAsRunSh, startBrowser, typePin } from './harness.mjs';

const ADMIN_PIN = '135790'; // Amara Okafor in the README
const TRUCK = 'KA05CD5678'; // the demo's truck waiting for its tare

let data = null;
let run = null;
let browser = null;

before(async () => {
  data = mkdtempSync(join(tmpdir(), 'e2e-run-data-'));
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
  await run?.stop();
  if (data) rmSync(data, { recursive: true, force: true });
});

function shoot(page, name) {
  return page.screenshot({ path: join(out, `first-day-restart-${name}.png`), animations: 'disabled' });
}

// The cells the operator sees of each row.
const cells = (page, selector) => page.evaluate((s) => [...document.querySelectorAll(s)].map((row) =>
  [...row.cells].filter((cell) => cell.checkVisibility()).map((cell) => cell.textContent.trim())), selector);

// Opens the console's page at Material Preparation, signing in when told, and waits for the lots to load.
async function openPrep({ signIn }) {
  const { page, errors } = await openPage(browser.context, run.console.url);
  await page.setViewportSize({ width: 1366, height: 768 });
  await page.emulateMedia({ reducedMotion: 'reduce' });
  if (signIn) {
    await page.click('#operator-chip');
    await typePin(page, ADMIN_PIN);
    await noticeSays(page, 'Signed in as Amara Okafor.');
  }
  await page.dblclick('.tool-tile[data-tool="prep"]');
  await page.waitForFunction(() => !document.getElementById('prep-view').hidden);
  await page.waitForFunction(() => document.getElementById('prep-title').textContent === 'Unloading');
  await page.waitForSelector('#prep-lots tbody tr');
  return { page, errors };
}

test('./run.sh started again shows the lot made before it, and a fresh folder the seed', async () => {
  run = await startAsRunSh(data);
  let { page, errors } = await openPage(browser.context, run.console.url);
  await invokeIn(page, 'save_station_stage', { stage: 'unloading' });
  await page.close();

  // A fresh folder: the seed's truck waits to unload and no lot is open.
  ({ page, errors } = await openPrep({ signIn: true }));
  assert.deepEqual(await cells(page, '#prep-lots tbody tr'), [['No open lots. Make one with New Lot from the weighed vehicles below.']]);
  assert.deepEqual((await cells(page, '#prep-queue tbody tr')).map((row) => row[0]), [TRUCK]);

  // A lot of the truck, uploaded: the server gives it its code.
  await invokeIn(page, 'save_unit_wall_action', { kind: 'lot', lot: '', payload: { weighbridge_ids: ['88'], template_id: '1', material: null } });
  const setup = await invokeUntil(page, 'unit_wall_setup', {}, (answer) => answer.ops.length === 0
    && (answer.data.lots || []).length === 1 && !!answer.data.lots[0].code);
  const code = setup.data.lots[0].code;
  await page.click('#prep-view .page-back');
  await page.dblclick('.tool-tile[data-tool="prep"]');
  await page.waitForSelector(`#prep-lots tr[data-lot="${code}"]`);
  await shoot(page, '1-before');
  assert.deepEqual(errors, []);
  await page.close();

  // ./run.sh again, on the same folder.
  await run.stop();
  assert.ok(existsSync(join(data, 'test-server-state.json')), 'the test server kept its state in the run\'s folder');
  run = await startAsRunSh(data);
  // The console keeps its own sign-in across the restart.
  ({ page, errors } = await openPrep({ signIn: false }));
  assert.match(await page.textContent('#operator-chip'), /Amara Okafor/);
  await page.waitForSelector(`#prep-lots tr[data-lot="${code}"]`);
  const [row] = await cells(page, '#prep-lots tbody tr');
  assert.deepEqual([row[0], row[1], row[2], row[6]], [code, 'Brass turnings', 'PO-781', 'Uploaded']);
  assert.deepEqual(await cells(page, '#prep-queue tbody tr'),
    [['No weighed vehicles are waiting. Vehicles show here once their gross is weighed.']]);
  await shoot(page, '2-after-restart');
  assert.equal(run.server.stderr(), '');
  assert.deepEqual(errors, []);
  await page.close();
});

// The Refinery against the real console linked to the test server (fixtures/refinery-organization.json):
// the server's lots with this console's refinery actions laid over them (a new lot still waiting, a
// batch and a stage the server refused), a refused action tried again and another discarded, an
// incoming output accepted and another returned, and a lot's page with its waiting actions. The
// overlay's edge cases run on the page's own module.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, beforeEach, test } from 'node:test';
import {
  clickTimeOver, connectAndSignIn, invokeIn, openPage, out, reopenIfLeftOpen, settled, shootThemes, startBrowser, startConsole, startTestServer, WAIT_MS,
} from './harness.mjs';
import { settleCalls, trackCalls } from './calls.mjs';

const OPERATOR_PIN = '112233';
const API = '/api/v1/native/refinery';

const SEED = new URL('./fixtures/refinery-organization.json', import.meta.url).pathname;
const seed = JSON.parse(readFileSync(SEED, 'utf8'));

const started = { server: null, console: null, browser: null, page: null, errors: null };
before(async () => {
  started.server = await startTestServer({ seed: SEED });
  started.console = await startConsole();
  started.browser = await startBrowser();
});
after(async () => {
  await started.browser?.close();
  await started.console?.stop();
  await started.server?.stop();
});

// Each test starts from a page with nothing left open by the one before.
beforeEach(async (t) => {
  const left = await reopenIfLeftOpen(started.page);
  if (!left.length) return;
  t.diagnostic(`the page was loaded again: the test before left ${left.join(', ')} open`);
  // The tests go on from the Refinery screen, where the one before left the page.
  await started.page.evaluate(async () => (await import('/core/shell.js')).showView('refinery'));
  await started.page.waitForSelector('#rf-lot-body tr[data-lot]');
});

// ---- helpers ----

async function server(method, path, body) {
  const answer = await fetch(`${started.server.url}${path}`, {
    method, headers: { 'Content-Type': 'application/json' }, body: body === undefined ? undefined : JSON.stringify(body),
  });
  return answer.json();
}

function script(method, path, answer, times = 1, replace = false) {
  return server('POST', '/_test/script', { method, path, answer, times, replace });
}

async function posts(path) {
  return (await server('GET', '/_test/requests')).filter((r) => r.method === 'POST' && r.path === path);
}

const call = invokeIn;
const shoot = (page, name) => shootThemes(page, `refinery-${name}`);

// The message dialog reads `text`; the wait is long, as steps that go to the server take their time
// on a loaded machine.
async function notice(page, text) {
  await page.waitForSelector('#noticeModal:not([hidden])', { timeout: 120000 });
  const body = await page.evaluate(() => document.getElementById('noticeBody').textContent);
  assert.equal(body, text);
  await page.click('#noticeOk');
  await page.waitForSelector('#noticeModal', { state: 'hidden' });
}

// The texts of a table body's rows, the buttons left out.
function rows(page, body) {
  return page.evaluate((id) => [...document.querySelectorAll(`#${id} tr`)].map((tr) =>
    [...tr.children].filter((td) => !td.classList.contains('actions-cell')).map((td) => {
      const copy = td.cloneNode(true);
      for (const node of copy.querySelectorAll('.ra, button')) node.remove();
      return copy.textContent.replace(/\s+/g, ' ').trim();
    })), body);
}

async function actionStates(page) {
  const list = await call(page, 'refinery_actions');
  return Object.fromEntries(list.map((a) => [a.kind, a.state]));
}

async function until(check, what) {
  for (const end = Date.now() + WAIT_MS; Date.now() < end;) {
    if (await check()) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.fail(`waited for ${what}`);
}

// Two of the page's own frames: what a resize sets in motion (the canvas's size watcher) has run.
function nextFrames(page) {
  return page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
}

// Whether each element (by id) fills the content width of its parent, in the page's own pixels.
function widths(page, ids) {
  return page.evaluate((given) => Object.fromEntries(given.map((id) => {
    const element = document.getElementById(id);
    const parent = getComputedStyle(element.parentElement);
    const room = element.parentElement.clientWidth - parseFloat(parent.paddingLeft) - parseFloat(parent.paddingRight);
    return [id, Math.abs(element.offsetWidth - room) <= 1];
  })), ids);
}

// Elements that carry `hidden` and are displayed all the same.
function hiddenYetShown(page) {
  return page.evaluate(() => [...document.querySelectorAll('[hidden]')]
    .filter((element) => getComputedStyle(element).display !== 'none')
    .map((element) => element.id || `${element.tagName.toLowerCase()}.${[...element.classList].join('.')}`));
}

// Whether the lot's canvas can be seen (and used) anywhere on the page.
function canvasSeen(page) {
  return page.evaluate(() => {
    const board = document.querySelector('#refinery-flow-root .flow-canvas');
    return {
      board: !!board && board.checkVisibility(),
      view: getComputedStyle(document.getElementById('refinery-view')).display !== 'none',
    };
  });
}

function reloadScreen(page) {
  return page.evaluate(async () => (await import('/refinery/refinery.js')).loadRefinery());
}

// ---- the screen ----

test('lots with the outbox laid over, refused actions tried again and discarded, incoming accepted and returned', async () => {
  const { page, errors } = await openPage(started.browser.context, started.console.url);
  await page.setViewportSize({ width: 1280, height: 860 });
  await connectAndSignIn(page, started.server.url, OPERATOR_PIN);
  // The tests after this one go on from this page, signed in, even where this one fails.
  started.page = page;

  // The server refuses the batch once and the stage for good, then cannot take the new lot yet. A
  // failure holds the queue behind it, so the lot waits last: nothing after it would be sent.
  await script('POST', `${API}/lots/L-0101/runs`, { status: 400, body: { success: false, message: 'The batch takes more than the lot has left.' } });
  await script('POST', `${API}/lots/L-0101/runs/7/stages`, { status: 400, body: { success: false, message: 'That batch is closed.' } }, 0);
  await call(page, 'save_refinery_action', {
    kind: 'run', lot: 'L-0101', payload: { input_id: 11, gross: 30.5, tare: 0.5, unit: 'kg' },
  });
  await until(async () => (await actionStates(page)).run === 'failed', 'the batch refused');
  await call(page, 'save_refinery_action', {
    kind: 'stage', lot: 'L-0101', run: '7', payload: { stage: 'Refining', process: 'Refining', sources: 'waiting' },
  });
  await until(async () => (await actionStates(page)).stage === 'failed', 'the stage refused');
  await script('POST', `${API}/lots`, { status: 503, body: { success: false, message: 'Busy.' } }, 0);
  await call(page, 'save_refinery_action', {
    kind: 'lot', lot: 'new', payload: { materials: [{ material: 'Gold Scrap', quantity: 2000, unit: 'g' }], template_id: 4 },
  });
  await until(async () => (await posts(`${API}/lots`)).length > 0, 'the new lot tried');

  await page.dblclick('.tool-tile[data-tool="refinery"]');
  await page.waitForSelector('#rf-lot-body tr[data-lot]');
  assert.equal(await page.textContent('#refinery-page-note'),
    'Open a lot to work its cards: start batches, run each stage and weigh what it gives. The Supervisor and the HOD sign in Dravenley, and lots are completed there.');
  assert.deepEqual((await rows(page, 'rf-lot-body')).map((r) => r.slice(0, 7)), [
    ['Not uploaded yet', '2 kg', '2 kg', '0', 'Waiting for a batch', '0', 'Waiting'],
    ['L-0101', '50 kg', '10 kg', '2', 'Melting', '2', 'Not Accepted'],
    ['L-0102', '120 kg', '120 kg', '0', 'Waiting for a batch', '0', 'Uploaded'],
  ]);
  assert.deepEqual((await rows(page, 'rf-failed-body')).map((r) => r.slice(0, 3)), [
    ['Start Batch', 'L-0101', 'The batch takes more than the lot has left.'],
    ['Start Stage', 'L-0101', 'That batch is closed.'],
  ]);
  await page.waitForSelector('#rf-incoming-card:not([hidden])');
  assert.deepEqual((await rows(page, 'rf-incoming-body')).map((r) => r.slice(0, 5)), [
    ['Silver Grain', 'Grain', '12.5 kg', 'Main Store · B-05', 'L-0101'],
    ['Gold Bar', 'Bar', '1 kg', 'Strong Room', 'L-0102'],
  ]);
  await shoot(page, 'lots');

  // A lot's page: the canvas with the lot's waiting actions under it, the header and footer gone.
  // The screen reloads between the press on the lot's row and its release: the click still opens it.
  // The row as shown: the screen's own reload may be drawing the list again as it is looked for.
  let lotRow = null;
  await page.waitForFunction(() => document.querySelector('#rf-lot-body tr[data-lot="L-0101"]')?.getClientRects().length > 0);
  for (let tries = 0; !lotRow && tries < 50; tries += 1) lotRow = await page.locator('#rf-lot-body tr[data-lot="L-0101"]').boundingBox();
  assert.ok(lotRow, 'the lot L-0101 is shown in the list');
  await page.mouse.move(lotRow.x + 40, lotRow.y + lotRow.height / 2);
  await page.mouse.down();
  await reloadScreen(page);
  await page.mouse.up();
  await page.waitForSelector('#rf-lot-container:not([hidden])');
  assert.deepEqual((await rows(page, 'rf-lot-pending-body')).map((r) => r.slice(0, 2)), [
    ['Start Batch', 'Not Accepted'], ['Start Stage', 'Not Accepted'],
  ]);
  assert.deepEqual(await page.evaluate(() => ({
    header: getComputedStyle(document.querySelector('#refinery-view .page-header')).display,
    footer: getComputedStyle(document.querySelector('#app-screen > .app-footer')).display,
    list: document.getElementById('rf-list-container').hidden,
    refused: getComputedStyle(document.getElementById('rf-failed-card')).display,
    flow: document.getElementById('refinery-flow-root').offsetHeight >= 360,
  })), { header: 'none', footer: 'none', list: true, refused: 'none', flow: true });
  // The canvas's own card look stays on the canvas: the screen's waiting card is as wide as its panel.
  await page.waitForSelector('#refinery-flow-root .react-flow__node');
  assert.deepEqual(await widths(page, ['rf-lot-pending-card']), { 'rf-lot-pending-card': true });
  await shoot(page, 'lot');
  // The board fills the lot panel down to the waiting card, at the usual window sizes.
  await page.waitForSelector('#refinery-flow-root .rf-board-area');
  for (const [width, height] of [[1366, 768], [1920, 1080]]) {
    await page.setViewportSize({ width, height });
    await nextFrames(page);
    const box = await page.evaluate(() => {
      const bottom = (element) => element.getBoundingClientRect().bottom;
      const root = document.getElementById('refinery-flow-root');
      const waiting = document.getElementById('rf-lot-pending-card');
      const gap = parseFloat(getComputedStyle(root.parentElement).rowGap) * (root.getBoundingClientRect().width / root.offsetWidth);
      return {
        root: bottom(root),
        board: bottom(root.querySelector('.rf-board-area')),
        room: waiting.hidden ? bottom(root.parentElement) : waiting.getBoundingClientRect().top - gap,
        height: root.querySelector('.rf-board-area').getBoundingClientRect().height,
        // Every tool of the rail lies on the board, none over the waiting card.
        rail: [...root.querySelectorAll('.rf-rail .rf-rail-button')].every((button) => {
          const [tool, board] = [button.getBoundingClientRect(), root.querySelector('.rf-board-area').getBoundingClientRect()];
          return tool.top >= board.top && tool.bottom <= board.bottom && tool.left >= board.left && tool.right <= board.right;
        }),
      };
    });
    assert.ok(Math.abs(box.board - box.root) <= 2, `${width}x${height}: the board ends at ${box.board}, its panel at ${box.root}`);
    assert.ok(Math.abs(box.root - box.room) <= 2, `${width}x${height}: the canvas ends at ${box.root}, the room at ${box.room}`);
    assert.ok(box.height >= 300, `${width}x${height}: the board is ${box.height} px high`);
    assert.ok(box.rail, `${width}x${height}: a tool of the rail lies off the board`);
    await shoot(page, `lot-${width}x${height}`);
  }
  await page.setViewportSize({ width: 1280, height: 860 });
  // A step saved for this lot while another lot opens: the lot then open keeps its own waiting
  // actions (L-0102 has none).
  assert.equal(await page.evaluate(async () => {
    const host = await import('/refinery/canvas-host.js');
    const screen = await import('/refinery/refinery.js');
    const step = host.RF_HOST.act('L-0101', '/runs/7/samples', {
      material: 'Gold Bar', quantity: 1, unit: 'g', sample_type: 'Assay', taken_by: '', card_key: 'n-1', remarks: '',
    });
    const opening = screen.openRfLot('L-0102');
    await step;
    await opening;
    return `${screen.rf.lotKey}: ${document.getElementById('rf-lot-pending-card').hidden ? 'none' : document.getElementById('rf-lot-pending-body').textContent}`;
  }), 'L-0102: none');
  await page.evaluate(async () => (await import('/refinery/refinery.js')).closeRfLot());
  await page.waitForSelector('#rf-list-container:not([hidden])');
  // A lot has been opened: the list's cards still fill the screen's width.
  assert.deepEqual(await widths(page, ['rf-failed-card', 'rf-incoming-card']), { 'rf-failed-card': true, 'rf-incoming-card': true });
  await shoot(page, 'lots-after-lot');

  // Tried again while the console can't be reached: the screen is read again all the same. Its
  // own reloads wait meanwhile (as while a step is saved), so the read is the button's.
  const holdReloads = (on) => page.evaluate(async (saving) => { (await import('/refinery/refinery.js')).rf.saving = saving; }, on);
  await page.route('**/invoke/retry_vehicle_upload', (route) => route.abort());
  await holdReloads(true);
  const reread = page.waitForRequest('**/invoke/refinery_setup');
  await page.click('#rf-failed-body tr:nth-child(1) [data-retry]');
  await reread;
  await page.waitForSelector('#rf-failed-body tr:nth-child(1) [data-retry]:not([aria-busy="true"])');
  await holdReloads(false);
  await page.unroute('**/invoke/retry_vehicle_upload');

  // Tried again (a double click tries once), the batch is taken; the stage is discarded after the
  // question. The double click is a gesture of its own, not the second press of the click above.
  await clickTimeOver(page);
  await page.dblclick('#rf-failed-body tr:nth-child(1) [data-retry]');
  await until(async () => (await actionStates(page)).run === 'synced', 'the batch taken');
  assert.equal((await posts(`${API}/lots/L-0101/runs`)).length, 2);
  await reloadScreen(page);
  assert.deepEqual((await rows(page, 'rf-failed-body')).map((r) => r[0]), ['Start Stage']);
  await page.click('#rf-failed-body tr:nth-child(1) [data-discard]');
  await page.waitForSelector('#commonModal:not([hidden])');
  assert.equal(await page.textContent('#modalTitle'), 'Discard');
  assert.equal(await page.textContent('#modalBody'), 'Discard this start stage? Dravenley didn\'t accept it, and it is removed from this PC.');
  await page.click('#commonModal .modal-actions .btn-danger');
  await page.waitForSelector('#rf-failed-card', { state: 'hidden' });
  assert.equal((await call(page, 'refinery_actions')).some((a) => a.kind === 'stage'), false);

  // Accepting an incoming output: a double click on Accept takes it once, with no second step
  // refused.
  await page.click('#rf-incoming-body tr[data-output="501"] [data-accept]');
  await page.waitForSelector('#commonModal:not([hidden])');
  assert.equal(await page.textContent('#modalBody'), 'Take Silver Grain (12.5 kg) into Main Store · B-05?');
  await page.dblclick('#commonModal .modal-actions button:has-text("Accept")');
  await notice(page, 'Silver Grain accepted.');
  await page.waitForSelector('#rf-incoming-body tr[data-output="501"]', { state: 'detached' });
  // The row left the list: the focus is on the next row as drawn now, never on the page.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  assert.deepEqual(await page.evaluate(() => [document.activeElement.closest('tr')?.dataset.output, document.activeElement.textContent]), ['502', 'Accept']);

  // Returning one: a reason of spaces sends nothing; a reason sends it back.
  await page.click('#rf-incoming-body tr[data-output="502"] [data-return]');
  await page.waitForSelector('#commonModal:not([hidden])');
  assert.equal(await page.textContent('#modalBody'), 'Gold Bar goes back to the team that sent it.');
  await page.fill('#rf-return-reason', '   ');
  await page.click('#commonModal .modal-actions button:has-text("Return")');
  await notice(page, 'Give the reason it is sent back.');
  assert.equal((await posts(`${API}/incoming/VAULT/502/return`)).length, 0);
  await page.fill('#rf-return-reason', 'Seal broken');
  await page.dblclick('#commonModal .modal-actions button:has-text("Return")');
  await notice(page, 'Gold Bar sent back.');
  await page.waitForSelector('#rf-incoming-card', { state: 'hidden' });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  // The last row gone, the card hides: the focus is on the screen's heading.
  assert.equal(await page.evaluate(() => document.activeElement.matches('.page-header h1')), true);
  const returned = await posts(`${API}/incoming/VAULT/502/return`);
  assert.equal(returned.length, 1);
  assert.equal(await page.locator('#noticeModal:not([hidden])').count(), 0, 'no second step, no refusal');
  assert.equal(JSON.parse(returned[0].body).reason, 'Seal broken');
  assert.equal((await posts(`${API}/incoming/WAREHOUSE/501/accept`)).length, 1);
  await shoot(page, 'after');
  assert.deepEqual(errors, []);
});

test("a lot's canvas leaves with its screen: the rail's Back, Vehicle Entry from Home, signing out", async () => {
  const page = started.page;
  const openLot = async () => {
    await page.evaluate(async () => (await import('/core/shell.js')).showView('refinery'));
    await page.waitForSelector('#rf-lot-body tr[data-lot="L-0101"]');
    await page.click('#rf-lot-body tr[data-lot="L-0101"]');
    await page.waitForSelector('#refinery-flow-root .react-flow__node');
    assert.deepEqual(await canvasSeen(page), { board: true, view: true });
  };
  const gone = { board: false, view: false };

  await openLot();
  await page.click('#refinery-flow-root .rf-rail-button[aria-label="Back"]');
  await page.waitForSelector('#home-view:not([hidden])');
  assert.deepEqual(await canvasSeen(page), gone, "after the rail's Back");
  assert.deepEqual(await hiddenYetShown(page), []);
  await shoot(page, 'left-by-back');
  await page.dblclick('.tool-tile[data-tool="vehicle"]');
  await page.waitForSelector('#vehicle-view:not([hidden])');
  assert.deepEqual(await canvasSeen(page), gone, 'under Vehicle Entry');
  assert.deepEqual(await hiddenYetShown(page), []);
  await shoot(page, 'left-for-vehicle-entry');

  await openLot();
  await page.click('#operator-chip');
  await page.waitForSelector('#commonModal:not([hidden])');
  await page.click('#commonModal .modal-actions .btn-primary');
  await notice(page, 'Signed out.');
  await page.waitForSelector('#home-view:not([hidden])');
  assert.deepEqual(await canvasSeen(page), gone, 'signed out');
  assert.deepEqual(await hiddenYetShown(page), []);
  await shoot(page, 'left-signed-out');

  await call(page, 'operator_sign_in', { pin: OPERATOR_PIN });
  await page.evaluate(async () => (await import('/core/shell.js')).showView('refinery'));
  await page.waitForSelector('#rf-lot-body tr[data-lot="L-0101"]');

  // Its Close gives the focus to the lot's row, where Enter opens it again; with the row gone, to
  // the list.
  const close = '#rf-lot-container .action-buttons button:text-is("Close")';
  const focused = () => page.evaluate(() => [document.activeElement.closest('#rf-list-container') !== null, document.activeElement.dataset.lot]);
  await page.click('#rf-lot-body tr[data-lot="L-0101"]');
  await page.focus(close);
  await page.keyboard.press('Enter');
  await page.waitForSelector('#rf-list-container:not([hidden])');
  assert.deepEqual(await focused(), [true, 'L-0101']);
  await shoot(page, 'closed-by-keyboard');
  // A press of its own: the focus the Close's Enter gave the row takes keys again.
  await page.waitForFunction(() => !document.documentElement.hasAttribute('data-focus-guard'));
  await page.keyboard.press('Enter');
  await page.waitForSelector('#rf-lot-container:not([hidden]) #refinery-flow-root .react-flow__node');
  await page.evaluate(() => document.querySelector('#rf-lot-body tr[data-lot="L-0101"]').remove());
  await page.click(close);
  await page.waitForSelector('#rf-list-container:not([hidden])');
  assert.deepEqual((await focused())[0], true);
  await reloadScreen(page);
  await page.waitForSelector('#rf-lot-body tr[data-lot="L-0101"]');
});

test('the automatic reload reads once at a time, and draws nothing once a step started saving', async () => {
  const page = started.page;
  // The page notes when each read of the lots starts and when it is answered. Its own reloads (the
  // 10 s timer, an upload's end) keep coming: the test starts when a call of its own reads, so none
  // is under way then, and asks again before that read can be answered.
  await page.evaluate(() => {
    const reads = { log: [], fetch: window.fetch };
    window.reads = reads;
    window.fetch = function (input, init) {
      if (!String(input).includes('/invoke/refinery_setup')) return reads.fetch.call(window, input, init);
      reads.log.push('read');
      return reads.fetch.call(window, input, init).finally(() => reads.log.push('answered'));
    };
  });
  // A reload asked while one reads (an upload ended) settles once it has read once more after it;
  // `saving` set meanwhile: neither draws, and nothing reads again.
  const twice = (saving) => page.evaluate(async (on) => {
    const screen = await import('/refinery/refinery.js');
    const { reads } = window;
    screen.rf.saving = false;
    let first;
    for (;;) {
      reads.log = [];
      window.row = document.querySelector('#rf-lot-body tr[data-lot="L-0101"]');
      first = screen.rfSyncOpenLot();
      if (reads.log.length > 0) break;
      // It met a reload of the page's own: that one and the read after it go first.
      await first;
    }
    const second = screen.rfSyncOpenLot();
    const third = screen.rfSyncOpenLot();
    screen.rf.saving = on;
    const asked = reads.log.slice();
    const seen = await Promise.all([second.then(() => reads.log.slice()), third.then(() => reads.log.slice()), first]);
    return [asked, ...seen.slice(0, 2), window.row.isConnected];
  }, saving);
  // While a step is saved, nothing else reads: the log is whole.
  assert.deepEqual(await twice(true), [['read'], ['read', 'answered'], ['read', 'answered'], true]);
  // Both asked during the same read settle at once, after the one read that follows it. Later reads
  // of the page's own may follow the two, never come between them or overlap them.
  const [asked, second, third, shown] = await twice(false);
  assert.deepEqual([asked, second.slice(0, 4), shown], [['read'], ['read', 'answered', 'read', 'answered'], false]);
  assert.deepEqual(third, second);
  assert.ok(second.every((entry, at) => entry === (at % 2 ? 'answered' : 'read')), second.join());
  await page.evaluate(async () => {
    (await import('/refinery/refinery.js')).rf.saving = false;
    window.fetch = window.reads.fetch;
  });
});

test('a lot made here stays open under the code the server gives it', async () => {
  const page = started.page;
  await page.click('#rf-lot-body tr:nth-child(1)');
  const local = await page.evaluate(async () => (await import('/refinery/refinery.js')).rf.lotKey);
  assert.match(local, /^ref:/);
  const canvasCode = () => page.evaluate(() => [
    document.getElementById('refinery-flow-root').getAttribute('data-flow-id'),
    document.querySelector('#refinery-flow-root .rr-lot-code')?.textContent,
  ]);
  await page.waitForFunction((c) => document.getElementById('refinery-flow-root').getAttribute('data-flow-id') === c
    && document.querySelector('#refinery-flow-root .rr-lot-code')?.textContent === c, local);
  await page.evaluate(() => {
    window.canvasChanged = [];
    document.addEventListener('refinery:canvas-changed', (event) => window.canvasChanged.push(event.detail.code));
  });
  // The server takes the lot as L-0900 and lists it from then on.
  const code = 'L-0900';
  const setup = structuredClone(seed.setups.refinery);
  setup.lots.unshift({ code, status: 'OPEN', inputs: [], input_kg: 2, remaining_kg: 2, runs: [], current_stage: 'Waiting for a batch' });
  // In place of the refusing script at once: an upload run in between must not meet the server's
  // own answer.
  await script('GET', `${API}/setup`, { status: 200, body: { success: true, data: setup } }, 0, true);
  await script('POST', `${API}/lots`, { status: 200, body: { success: true, data: { id: 900, code } } }, 1, true);
  await call(page, 'sync_vehicle_entries');
  assert.equal((await call(page, 'canvas_lot_keys'))[local], code);
  // The finished upload reads the lots again by itself.
  await page.waitForFunction((c) => window.canvasChanged.includes(c), code);
  assert.deepEqual(await page.evaluate(async () => {
    const { rf } = await import('/refinery/refinery.js');
    return { key: rf.lotKey, open: !document.getElementById('rf-lot-container').hidden };
  }), { key: code, open: true });
  // Its canvas follows it to the code, and so hears the reloads sent for the code.
  await page.waitForFunction((c) => document.getElementById('refinery-flow-root').getAttribute('data-flow-id') === c
    && document.querySelector('#refinery-flow-root .rr-lot-code')?.textContent === c, code).catch(() => null);
  assert.deepEqual(await canvasCode(), [code, code]);
  assert.equal((await rows(page, 'rf-lot-body'))[0][0], code);
});

test("a lot's version history on the real screen: who changed it, when and what, from the server's history", async () => {
  const page = started.page;
  await page.evaluate(async () => (await import('/refinery/refinery.js')).closeRfLot());
  await server('POST', '/_test/reset');
  await reloadScreen(page);
  // Opening L-0101 laid its template out; the change set reaches the server with an upload.
  await until(async () => {
    await call(page, 'sync_vehicle_entries');
    try {
      const answer = await call(page, 'canvas_request', { method: 'GET', path: '/flows/L-0101/versions' });
      return answer.versions.length > 0;
    } catch {
      return false;
    }
  }, 'the lot card uploaded');
  await page.click('#rf-lot-body tr[data-lot="L-0101"]');
  // The board of L-0101 itself: the lot shown before (the last test's) stays on the board until the
  // canvas is built afresh for this one, and a History pressed on that board goes with it.
  await page.waitForFunction(() => document.querySelector('#refinery-flow-root .rr-lot-code')?.textContent === 'L-0101'
    && document.querySelector('#refinery-flow-root .rr-node'));
  const row = '#refinery-flow-root .rf-versions-list li.rf-version';
  // The rows are read as the panel draws them, in the wait that finds them. The board may take a
  // newer version of the lot while the panel is open: the panel reads the list again, and what it
  // showed stays on screen until then.
  await page.evaluate(() => {
    [window.historyShown, window.historyBlanked] = [false, false];
    new MutationObserver(() => {
      const panel = document.querySelector('#refinery-flow-root .rf-versions-panel');
      if (window.historyShown && !(panel && panel.querySelector('.rf-versions-list'))) window.historyBlanked = true;
      if (panel && panel.querySelector('.rf-versions-list')) window.historyShown = true;
    }).observe(document.getElementById('refinery-flow-root'), { childList: true, subtree: true });
  });
  // History by the keyboard, with the focus put without scrolling: a click's press and release can
  // land on two places while the board's box is scrolled under it (React Flow scrolls it back).
  await settled(page);
  await page.waitForFunction(() => {
    const button = [...document.querySelectorAll('#refinery-flow-root .rf-toolbar .btn')].find((b) => /History/.test(b.textContent));
    if (!button || button.disabled) return false;
    button.focus({ preventScroll: true });
    return document.activeElement === button;
  });
  await page.keyboard.press('Enter');
  const told = await (await page.waitForFunction((selector) => {
    const rows = [...document.querySelectorAll(selector)];
    return rows.length ? rows.map((entry) => entry.textContent.replace(/\s+/g, ' ').trim()) : null;
  }, row, { timeout: 60000 }).catch(async (failure) => {
    // What the panel and the board showed instead, for the report.
    const shown = await page.evaluate(() => ({
      panel: document.querySelector('#refinery-flow-root .rf-versions-panel')?.innerText ?? null,
      focus: document.activeElement?.outerHTML.slice(0, 160),
      toolbar: [...document.querySelectorAll('#refinery-flow-root .rf-toolbar .btn')].map((b) => b.textContent),
      flow: document.getElementById('refinery-flow-root').getAttribute('data-flow-id'),
    }));
    await shoot(page, 'history-not-shown');
    throw new Error(`${failure.message}: ${JSON.stringify(shown)}`);
  })).jsonValue();
  assert.equal(told.length, 1, JSON.stringify(told));
  assert.match(told[0], /Current Version/);
  assert.match(told[0], /Chen Wei via Control Console/);
  assert.match(told[0], /1 change/);
  assert.doesNotMatch(told[0], /an earlier time|Unknown person/);
  await page.click(`${row} .rf-version-toggle`);
  await page.waitForSelector('#refinery-flow-root .rf-version-lines');
  assert.deepEqual(await page.$$eval('#refinery-flow-root .rf-version-lines li', (lines) => lines.map((line) => line.textContent)),
    ['Laid out the template']);
  await shoot(page, 'history');
  assert.equal(await page.evaluate(() => window.historyBlanked), false, 'the list stays while the panel reads it again');
  await page.click('#refinery-flow-root .rf-toolbar .btn:has-text("History")');

  // A card sent for signing gains its signing record on the server: the lot's next read has it.
  await call(page, 'refinery_card_signing', { lot: 'L-0101', card: 'lot', label: 'L-0101' });
  const setup = await call(page, 'refinery_setup');
  const lot = setup.data.lots.find((entry) => entry.code === 'L-0101');
  assert.deepEqual([lot.signoffs.lot.next, lot.signoffs.lot.next_label, lot.signoffs.lot.done], ['pic', 'PIC', false]);
  await page.evaluate(async () => (await import('/refinery/refinery.js')).closeRfLot());
  await page.waitForSelector('#rf-list-container:not([hidden])');
});

test('refused card changes are discarded; the server-recorded mode and an unreachable server', async () => {
  const page = started.page;
  await page.evaluate(async () => (await import('/refinery/refinery.js')).closeRfLot());
  // The back end answers with one refused change set until it is dropped; every read of the screen,
  // the background ones too, sees the same answer.
  const dropped = [];
  const refused = [{ id: 5, flow: 'ref:abc', changes: 3, message: 'The card was changed in Dravenley.', created_at: '2026-12-14T05:00:00Z' }];
  await page.route('**/invoke/canvas_failed_changes', (route) =>
    route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(dropped.includes(5) ? [] : refused) }));
  await page.route('**/invoke/drop_canvas_change', (route) => {
    dropped.push(JSON.parse(route.request().postData()).id);
    return route.fulfill({ status: 200, contentType: 'application/json', body: 'null' });
  });
  await page.evaluate(async () => (await import('/refinery/refinery.js')).loadRefinery());
  assert.deepEqual((await rows(page, 'rf-failed-body')).map((r) => r.slice(0, 3)),
    [['Card Changes (3)', 'Not uploaded yet', 'The card was changed in Dravenley.']]);
  await page.click('#rf-failed-body tr[data-change="5"] [data-discard]');
  assert.equal(await page.textContent('#modalBody'),
    'Discard these card changes? Dravenley didn\'t accept them, and they are removed from this PC. The lot\'s cards show what Dravenley has.');
  await page.click('#commonModal .modal-actions .btn-danger');
  await page.waitForSelector('#rf-failed-card', { state: 'hidden' });
  assert.deepEqual(dropped, [5]);
  await page.unroute('**/invoke/canvas_failed_changes');
  await page.unroute('**/invoke/drop_canvas_change');

  await server('POST', '/_test/reset');
  await script('GET', `${API}/setup`, { status: 200, body: { success: true, data: { mode: 'server', lots: [] } } }, 0);
  await reloadScreen(page);
  assert.deepEqual(await page.evaluate(() => ({
    notice: document.getElementById('rf-notice').hidden ? null : document.getElementById('rf-notice-text').textContent,
    list: document.getElementById('rf-list-container').hidden,
    lot: document.getElementById('rf-lot-container').hidden,
  })), {
    notice: 'The refinery is recorded in Dravenley for this organization. To record it here, set Settings → Production → Refinery Templates → Recorded On to Control Console in Dravenley.',
    list: true, lot: true,
  });
  await shoot(page, 'server-mode');

  // Unreachable, the screen shows the lots of the last answer.
  await server('POST', '/_test/reset');
  await reloadScreen(page);
  await script('GET', `${API}/setup`, { close: true }, 0);
  await reloadScreen(page);
  assert.deepEqual(await page.evaluate(() => ({
    note: document.getElementById('refinery-page-note').textContent,
    notice: document.getElementById('rf-notice').hidden,
  })), {
    note: 'Dravenley can\'t be reached. Showing the lots from the last update; what you record is saved on this PC and uploads by itself.',
    notice: true,
  });
  assert.deepEqual((await rows(page, 'rf-lot-body')).map((r) => r[0]), ['L-0101', 'L-0102']);

  // No copy to show either (another person signed in, say): the lots read before are not shown.
  const sentence = 'Couldn\'t connect to the server.';
  await page.route('**/invoke/refinery_setup', (route) =>
    route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify(sentence) }));
  await reloadScreen(page);
  assert.deepEqual(await page.evaluate(() => document.getElementById('refinery-page-note').textContent), sentence);
  assert.deepEqual(await rows(page, 'rf-lot-body'), [['The lots could not be loaded.']]);
  await page.unroute('**/invoke/refinery_setup');
  await server('POST', '/_test/reset');
  await reloadScreen(page);
});

// ---- the overlay's edge cases ----

test('the overlay: known references, finished stages, units and rounding', async () => {
  const page = started.page || (await openPage(started.browser.context, started.console.url)).page;
  const result = await page.evaluate(async () => {
    const { rfBuildLots, visibleActions } = await import('/refinery/refinery-lots.js');
    const op = (client_ref, kind, lot, payload, extra = {}) => ({
      client_ref, kind, lot, payload, state: 'pending', message: null, created_at: '2026-12-14T05:00:00Z', ...extra,
    });
    const data = {
      options: { kinds: [{ key: 'PRODUCT', label: 'Product' }], warehouses: [{ id: 1, name: 'Main Store', bins: [{ id: 5, code: 'B-05' }] }] },
      lots: [{
        code: 'L-1', inputs: [{ id: 11, material: 'Dore', quantity: 40000, unit: 'g', remaining: 40000 }],
        input_kg: 40, remaining_kg: 40,
        runs: [{ id: 7, client_ref: 'r-known', stages: [{ id: 21, client_ref: 's-known', status: 'DONE', outputs: [] }, { id: 22, status: 'IN_PROGRESS', outputs: [] }] }],
      }],
    };
    const keys = { 'ref:lot-made': 'L-1' };
    const lots = rfBuildLots(data, [
      op('lot-made', 'lot', 'x', { materials: [{ material: 'Dore', quantity: 1, unit: 'kg' }] }),
      op('r-known', 'run', 'L-1', { quantity: 5, unit: 'kg' }),
      op('s-known', 'stage', 'ref:lot-made', { stage: 'Melting' }, { run: '7' }),
      op('r-new', 'run', 'ref:lot-made', { input_id: 11, quantity: 30, unit: 'kg' }),
      op('c-done', 'complete', 'L-1', { outputs: [{ material: 'Bar', gross: 3 }] }, { run: '7', stage: '21' }),
      op('c-open', 'complete', 'L-1', { outputs: [{ material: 'Bar', kind: 'PRODUCT', gross: 12.3456789, tare: 2, warehouse_id: 1, bin_id: 5, destination: 'WAREHOUSE' }] }, { run: '7', stage: '22', state: 'failed' }),
    ], keys);
    const [floored] = rfBuildLots(data, [op('r-big', 'run', 'L-1', { input_id: 11, gross: 50, unit: 'kg' })], keys);
    const lot = lots[0];
    const [first, second] = lot.runs[0].stages;
    const out = second.outputs[0];
    return {
      count: lots.length,
      runs: lot.runs.map((run) => run.key),
      stages: lot.runs[0].stages.map((stage) => stage.key),
      waiting: lot.opsWaiting.map((action) => action.client_ref),
      done: [first.status, first.outputs.length, first.doneUpload ?? null],
      completed: [second.status, second.doneUpload, second.outputs.length],
      output: [out.quantity, out.kind_label, out.warehouse, out.bin, out.id, out.unit],
      remaining: [lot.inputs[0].remaining, lot.remaining_kg, floored.inputs[0].remaining, floored.remaining_kg],
      upload: lot.upload,
      visible: visibleActions([op('a', 'run', 'L-1', {}, { state: 'synced' }), op('b', 'run', 'L-9', {}, { state: 'synced' }),
        op('c', 'run', 'ref:lot-made', {}, { state: 'synced' }), op('d', 'run', 'L-9', {})], data, keys).map((a) => a.client_ref),
      // Uploaded steps' outputs are paired in order with the stage's outputs of the same material
      // and destination; a step still laid over from this PC is not paired.
      paired: (() => {
        const listed = structuredClone(data);
        listed.lots[0].runs[0].stages[1].outputs = [
          { id: 300, material: 'Slag', destination: 'SCRUBBER' }, { id: 301, material: 'Bar', destination: 'WAREHOUSE' },
          { id: 302, material: 'Bar', destination: 'WAREHOUSE' }, { id: 303, material: 'Bar', destination: 'VAULT' },
        ];
        const sent = (ref, outputs) => op(ref, 'outputs', 'L-1', { outputs }, { run: '7', stage: '22', state: 'synced' });
        const bar = (destination) => ({ material: 'Bar', destination, quantity: 1 });
        const uploaded = [sent('o-1', [bar('VAULT'), bar('WAREHOUSE')]), sent('o-2', [bar('WAREHOUSE')]), sent('o-3', [bar('WAREHOUSE')])];
        const [built] = rfBuildLots(listed, [uploaded[2]], keys, uploaded);
        return built.runs[0].stages[1].outputs.map((output) => [output.id, output.client_ref ?? null]);
      })(),
    };
  });
  assert.deepEqual(result, {
    count: 1,
    runs: ['7', 'ref:r-new'],
    stages: ['21', '22'],
    waiting: ['r-known', 's-known', 'r-new', 'c-done', 'c-open'],
    done: ['DONE', 0, null],
    completed: ['DONE', 'failed', 1],
    output: [10.345679, 'Product', 'Main Store', 'B-05', 'ref:c-open:0', 'kg'],
    remaining: [10000, 10, 0, 0],
    upload: 'failed',
    visible: ['a', 'c', 'd'],
    paired: [[300, null], [301, 'o-1:1'], [302, 'o-2:0'], [303, 'o-1:0'], ['ref:o-3:0', null]],
  });
});

// ---- an output recorded on a card, uploaded, and found again ----

test("a card's output recorded here is found once uploaded: the card takes its server id and can recall it", async () => {
  const page = started.page;
  await server('POST', '/_test/reset');
  // Batch B-7's Melting card and, after it, a Bar card that sends what it gives to the warehouse.
  const flow = await call(page, 'canvas_request', { method: 'GET', path: '/flows/L-0101' });
  const ops = [
    { kind: 'node.add', id: 'melt', type: 'process', label: 'Melting', x: 0, y: 300, data: { link: { run_id: 7, stage_id: 21 } } },
    { kind: 'node.add', id: 'bar', type: 'bar', label: 'Fine Gold', x: 400, y: 300, data: {} },
    { kind: 'edge.add', id: 'e-melt-bar', source: 'melt', sourceHandle: 'out', target: 'bar', targetHandle: 'in' },
  ];
  const seeded = await call(page, 'canvas_request', { method: 'POST', path: '/flows/L-0101/events', body: { version: flow.flow.version, ops } });
  assert.equal(seeded.success, true, JSON.stringify(seeded));
  const barLink = async () => (await call(page, 'canvas_request', { method: 'GET', path: '/flows/L-0101' }))
    .nodes.find((node) => node.id === 'bar').data.link || {};
  const openL0101 = async () => {
    await page.evaluate(async () => (await import('/refinery/refinery.js')).closeRfLot());
    await reloadScreen(page);
    await page.click('#rf-lot-body tr[data-lot="L-0101"]');
    await page.waitForSelector('#refinery-flow-root .rr-node[data-card="bar"]');
  };
  // The Bar card's menu, the board fitted first: the waiting card under the board may have taken
  // some of its height. The fit waits until the page has drawn what its last reads brought (the
  // waiting card among it). The menu is opened from the keyboard, on the button as the fitted
  // board shows it: a pointer press on it under load could find the board scrolled by its own
  // overflow, which the board undoes on the next frame, and release on the board, opening nothing.
  const barButton = '#refinery-flow-root .rr-node[data-card="bar"] .rr-menu-button';
  const openBarMenu = async () => {
    await settled(page);
    await page.click('#refinery-flow-root .rf-rail-button[aria-label="Fit everything on screen"]');
    await page.waitForFunction((selector) => {
      const button = document.querySelector(selector);
      if (!button || button.disabled) return false;
      button.focus({ preventScroll: true });
      return document.activeElement === button;
    }, barButton);
    await page.keyboard.press('Enter');
  };
  const menuOfBar = async () => {
    await openBarMenu();
    await page.waitForSelector('.rf-portal.ra-menu');
    const items = await page.$$eval('.rf-portal.ra-menu .ra-item', (entries) => entries.map((entry) => entry.textContent));
    await page.keyboard.press('Escape');
    await page.waitForSelector('.rf-portal.ra-menu', { state: 'detached' });
    return items;
  };
  await openL0101();

  // The server cannot take the output yet: it waits on this PC under the console's own reference.
  const outputsPath = `${API}/lots/L-0101/runs/7/stages/21/outputs`;
  await script('POST', outputsPath, { status: 503, body: { success: false, message: 'Busy.' } }, 0);
  await openBarMenu();
  await page.click('.rf-portal.ra-menu .ra-item:has-text("Send to Warehouse")');
  await page.waitForSelector('.rf-dialog--form');
  await page.fill('.rf-dialog #rf-field-form', 'Bar');
  await page.fill('.rf-dialog #rf-field-quantity', '2');
  for (const [key, entry] of [['place', 'Main Store'], ['bin', 'B-05']]) {
    // The next list is a press of its own, not the second of the pick just made at its spot.
    await clickTimeOver(page);
    await page.click(`.rf-dialog #rf-field-${key}`);
    await page.click(`.rf-select-list .rf-select-option:text-is("${entry}")`);
  }
  await page.fill('.rf-dialog #rf-field-seal_no', 'S-9');
  await page.click('.rf-dialog .rf-dialog-actions .btn-primary');
  await notice(page, "Fine Gold sent to the warehouse to be accepted. Stick the batch's QR label on it.");
  await until(async () => /^ref:.+:0$/.test(String((await barLink()).output_id)), 'the card linked to the output recorded here');
  assert.ok(!(await menuOfBar()).includes('Recall'), 'not offered before the server has it');

  // Uploaded, the server lists the output by its own id only.
  await server('POST', '/_test/reset');
  await until(async () => {
    await call(page, 'sync_vehicle_entries');
    return (await call(page, 'refinery_actions')).some((action) => action.kind === 'outputs' && action.state === 'synced');
  }, 'the output uploaded');
  const setup = await call(page, 'refinery_setup');
  const stage = setup.data.lots.find((lot) => lot.code === 'L-0101').runs.find((run) => run.id === 7).stages.find((entry) => entry.id === 21);
  const output = stage.outputs.find((entry) => entry.material === 'Fine Gold');
  assert.deepEqual([output.receipt_status, 'client_ref' in output], ['PENDING', false]);

  // The card finds it: it waits at the warehouse, so it can be recalled, and the card keeps its id.
  await openL0101();
  await until(async () => (await barLink()).output_id === output.id, 'the card linked to the uploaded output');
  assert.ok((await menuOfBar()).includes('Recall'), 'Recall is offered');
  await openBarMenu();
  await page.waitForSelector('.rf-portal.ra-menu');
  await page.screenshot({ path: `${out}/refinery-output-uploaded-menu.png`, animations: 'disabled' });
  await page.click('.rf-portal.ra-menu .ra-item:has-text("Recall")');
  await page.waitForSelector('.rf-dialog');
  assert.equal(await page.textContent('.rf-dialog .rf-dialog-message'), 'Take Fine Gold back from the warehouse? It stays with your team.');
  await page.click('.rf-dialog .rf-dialog-actions .btn-primary');
  await notice(page, 'Fine Gold is back with your team.');
  await until(async () => {
    await call(page, 'sync_vehicle_entries');
    return (await posts(`${API}/lots/L-0101/runs/7/outputs/${output.id}/reroute`)).length === 1;
  }, 'the recall sent for the server output');
  const [recall] = await posts(`${API}/lots/L-0101/runs/7/outputs/${output.id}/reroute`);
  assert.deepEqual([JSON.parse(recall.body).destination, JSON.parse(recall.body).recall], ['NEXT_STAGE', true]);
});

test("the focus on a lot's page: a lot opened from its row by the keyboard, its last waiting action discarded", async () => {
  const page = started.page;
  await page.evaluate(async () => (await import('/refinery/refinery.js')).closeRfLot());
  await server('POST', '/_test/reset');
  await reloadScreen(page);
  const focused = () => page.evaluate(() => (document.activeElement === document.body ? 'body' : document.activeElement.id));
  // L-0102 has nothing waiting: the row hides with the list, and its page shows no waiting card.
  await page.focus('#rf-lot-body tr[data-lot="L-0102"]');
  await page.keyboard.press('Enter');
  // L-0102's own board, its lot card drawn (the lot shown before stays until the canvas is built afresh).
  await page.waitForFunction(() => !document.getElementById('rf-lot-container').hidden
    && document.querySelector('#refinery-flow-root .rr-lot-code')?.textContent === 'L-0102'
    && [...document.querySelectorAll('#refinery-flow-root .rr-node')].some((node) => node.textContent.includes('L-0102')));
  await nextFrames(page);
  assert.equal(await focused(), 'refinery-flow-root');
  await shoot(page, 'lot-opened-by-keyboard');
  // Opened from Home, the focus on the screen's heading as the screen showed.
  await page.evaluate(async () => {
    const screen = await import('/refinery/refinery.js');
    screen.closeRfLot();
    const heading = document.querySelector('#refinery-view .page-header h1');
    heading.setAttribute('tabindex', '-1');
    heading.focus();
    await screen.openRfLot('L-0102');
  });
  await nextFrames(page);
  assert.equal(await focused(), 'refinery-flow-root');

  // A batch the server refuses waits on the lot's page; discarded by the keyboard, its card hides.
  await script('POST', `${API}/lots/L-0102/runs`, { status: 400, body: { success: false, message: 'The batch takes more than the lot has left.' } }, 0);
  await call(page, 'save_refinery_action', { kind: 'run', lot: 'L-0102', payload: { gross: 3, tare: 0, unit: 'kg' } });
  await until(async () => (await call(page, 'refinery_actions')).some((a) => a.lot === 'L-0102' && a.state === 'failed'), 'the batch refused');
  await reloadScreen(page);
  await page.focus('#rf-lot-pending-body [data-discard]');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#commonModal:not([hidden])');
  // A press of its own: the focus the discard's Enter moved into the dialog takes keys again.
  await page.waitForFunction(() => !document.documentElement.hasAttribute('data-focus-guard'));
  await page.focus('#commonModal .modal-actions .btn-danger');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#rf-lot-pending-card', { state: 'hidden' });
  await nextFrames(page);
  assert.equal(await focused(), 'refinery-flow-root');
  await server('POST', '/_test/reset');
});

test("two refused actions on a lot's page, each discarded by the keyboard: the focus goes on, and an Enter a second later sends nothing", async () => {
  const page = started.page;
  const tracker = trackCalls(page);
  await page.evaluate(async () => (await import('/refinery/refinery.js')).closeRfLot());
  await server('POST', '/_test/reset');
  await reloadScreen(page);
  await page.evaluate(async () => (await import('/refinery/refinery.js')).openRfLot('L-0102'));
  await script('POST', `${API}/lots/L-0102/runs`, { status: 400, body: { success: false, message: 'The batch takes more than the lot has left.' } }, 0);
  for (const gross of [3, 4]) await call(page, 'save_refinery_action', { kind: 'run', lot: 'L-0102', payload: { gross, tare: 0, unit: 'kg' } });
  await until(async () => (await call(page, 'refinery_actions')).filter((a) => a.lot === 'L-0102' && a.state === 'failed').length === 2, 'both batches refused');
  await reloadScreen(page);
  const refs = await page.$$eval('#rf-lot-pending-body tr', (all) => all.map((tr) => tr.dataset.ref));
  assert.equal(refs.length, 2);
  const at = () => page.evaluate(() => {
    const node = document.activeElement;
    return node === document.body ? 'body' : node.id || `${node.textContent.trim()} in ${node.closest('tr')?.dataset.ref}`;
  });
  // Discard (the question answered by the keyboard too) on one row at a time.
  const discard = async (selector) => {
    await page.waitForFunction(() => !document.documentElement.hasAttribute('data-focus-guard'));
    await page.focus(selector);
    await page.keyboard.press('Enter');
    await page.waitForSelector('#commonModal:not([hidden])');
    await page.waitForFunction(() => !document.documentElement.hasAttribute('data-focus-guard'));
    await page.focus('#commonModal .modal-actions .btn-danger');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#commonModal', { state: 'hidden' });
  };
  // The first row gone, the Discard of the row now in its place has the focus.
  await discard(`#rf-lot-pending-body tr[data-ref="${refs[0]}"] [data-discard]`);
  await page.waitForFunction((ref) => !document.querySelector(`#rf-lot-pending-body tr[data-ref="${ref}"]`), refs[0]);
  await nextFrames(page);
  assert.equal(await at(), `Discard in ${refs[1]}`);
  // The last one gone, the card hides and the lot's canvas holds the focus.
  await discard(`#rf-lot-pending-body tr[data-ref="${refs[1]}"] [data-discard]`);
  await page.waitForSelector('#rf-lot-pending-card', { state: 'hidden' });
  await nextFrames(page);
  assert.equal(await at(), 'refinery-flow-root');
  // Enter a second later there sends nothing and leaves the focus where it is.
  await settleCalls(page, tracker);
  const sent = tracker.calls.length;
  await page.waitForTimeout(1000);
  await page.keyboard.press('Enter');
  await settleCalls(page, tracker);
  assert.deepEqual(tracker.calls.slice(sent).filter((name) => !/^(refinery_setup|refinery_actions|refinery_lots|operator_activity|.*status.*)$/.test(name)), []);
  assert.equal(await at(), 'refinery-flow-root');
  await server('POST', '/_test/reset');
});

// The Refinery: the organisation's open refinery lots with this console's actions that the server
// does not have yet laid over them, what the teams sent to a warehouse or vault (to accept or send
// back), and what the server refused. Opening a lot shows its canvas, hosted by the canvas host
// module, with the lot's waiting actions beneath it.
import { invoke, isConsoleUnreachable, listen } from '../core/bridge.js';
import { onViewShown, shell } from '../core/shell.js';
import { toast } from '../core/messages.js';
import { momentSort, numberSort } from '../core/sort-values.js';
import { cardTitle } from '../hardware/hardware.js';
import { homeLinks } from '../core/home-links.js';
import { guarded } from '../operators/guarded.js';
import { renderScale, renderScalePickers } from '../hardware/live-weight.js';
import { UPLOAD_STATES, kg } from '../prep/prep-lots.js';
import { errorText, pill } from '../prep/prep.js';
import {
  LOCAL_PREFIX, RF_PILLS, RF_REFRESH_MS, actionName, rfBuildLots, titleCase, visibleActions,
} from './refinery-lots.js';

export { RF_PILLS };

const kit = window.Dravenley;
const esc = (text) => kit.escapeHtml(text);
const byId = (id) => document.getElementById(id);

// The screen's one state object; the canvas host reads and keeps its own members here too.
export const rf = {
  data: null,
  ops: [],
  offline: false,
  savedAt: null,
  failure: '',
  lots: [],
  lotKey: null,
  panel: null,
  saving: false,
  keys: {},
  // This console's uploaded steps that made outputs, oldest first, that the lots as read hold: the
  // server's outputs are known by them (see rfBuildLots). `pendingAtRead`: the client references
  // still waiting when the lots were read (their outputs are not in those lots).
  uploaded: [],
  pendingAtRead: new Set(),
  canvasFailed: [],
  canvasLoading: null,
  fitWatcher: null,
};

const HINT_UNREACHABLE = 'Dravenley can\'t be reached.';
const HINT_OFFLINE = 'Dravenley can\'t be reached. Showing the lots from the last update; what you record is saved on this PC and uploads by itself.';
const HINT_ONLINE = 'Open a lot to work its cards: start batches, run each stage and weigh what it gives. The Supervisor and the HOD sign in Dravenley, and lots are completed there.';
const SERVER_MODE = 'The refinery is recorded in Dravenley for this organization. To record it here, set Settings → Production → Refinery Templates → Recorded On to Control Console in Dravenley.';
const NO_CANVAS = 'The lot\'s cards could not be loaded. Restart the console and try again.';
const INCOMING_TIP = 'What the teams sent to a warehouse or vault. Accept it to put it into stock, or send it back with a reason.';
const PENDING_TIP = 'What this console recorded for the lot that Dravenley doesn\'t have yet. It uploads by itself, oldest first.';

// A read whose refusal only leaves something out; a console that cannot be reached gave no
// answer at all, and nothing is drawn from it.
async function quietly(name, args, fallback) {
  try {
    return await invoke(name, args);
  } catch (failure) {
    if (isConsoleUnreachable(failure)) throw failure;
    return fallback;
  }
}

// Runs a reload; when the console cannot be reached the screen keeps what it shows.
async function unlessGone(reload) {
  try {
    return await reload();
  } catch (failure) {
    if (isConsoleUnreachable(failure)) return undefined;
    throw failure;
  }
}

function uploadPill(state) {
  const [words, tone] = UPLOAD_STATES[state] || ['-', 'status-idle'];
  return pill(words, tone);
}

// A time given as epoch seconds, milliseconds or text, in milliseconds; NaN when there is none.
function momentOf(value) {
  if (value === null || value === undefined || value === '') return NaN;
  if (typeof value === 'number') return value < 1e12 ? value * 1000 : value;
  return Date.parse(String(value));
}

// A date and its clock: the locale's date (numeric year, two-digit month and day) and time (two-digit
// hour, minute and second); "-" when there is none.
export function dateClock(value) {
  const moment = momentOf(value);
  if (!Number.isFinite(moment)) return '-';
  const when = new Date(moment);
  const day = when.toLocaleDateString(undefined, { year: 'numeric', month: '2-digit', day: '2-digit' });
  const clock = when.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit', second: '2-digit' });
  return `${day} ${clock}`;
}

// ---- the canvas host ----

// The canvas host module plugs in here: it is handed the screen's pieces (`connectCanvasHost`) and
// shows a lot on the canvas (`rfShowCanvas`). Until one is plugged the lot page says the cards could
// not be loaded.
const canvasHost = { showCanvas: null };
export function plugCanvasHost({ connectCanvasHost, rfShowCanvas }) {
  connectCanvasHost({ rf, rfFetch, rfReloadOps, rfFindLot, rfOptions, renderRfLotHeader, closeRfLot });
  canvasHost.showCanvas = rfShowCanvas;
}

async function showLotCanvas(lot) {
  if (canvasHost.showCanvas) {
    await canvasHost.showCanvas(lot);
    return;
  }
  const root = byId('refinery-flow-root');
  if (!root) return;
  root.innerHTML = `<div class="card rf-canvas-missing">${kit.emptyStateHtml({ icon: 'flame', text: NO_CANVAS })}
    <button type="button" class="btn btn-secondary" id="rf-canvas-close">Close</button></div>`;
  byId('rf-canvas-close').addEventListener('click', closeRfLot);
}

// ---- reading ----

export function rfOptions() {
  return (rf.data && rf.data.options) || {};
}

export function rfFindLot(key) {
  if (key === null || key === undefined) return null;
  return rf.lots.find((lot) => lot.key === key)
    || (rf.keys[key] ? rf.lots.find((lot) => lot.key === rf.keys[key]) : null) || null;
}

function notSynced(rows) {
  return (Array.isArray(rows) ? rows : []).filter((row) => row.state !== 'synced').reverse();
}

function buildLots() {
  rf.lots = rf.data ? rfBuildLots(rf.data, rf.ops, rf.keys, rf.uploaded) : [];
}

function keepUploaded(rows) {
  // Lots from the cached copy may be older than an upload: nothing is paired on them.
  if (rf.offline) rf.uploaded = [];
  if (rf.offline || !Array.isArray(rows)) return;
  rf.uploaded = rows.filter((row) => row.state === 'synced' && (row.kind === 'complete' || row.kind === 'outputs')
    && !rf.pendingAtRead.has(row.client_ref)).reverse();
}

// Rejects with the console's absence, changing nothing, when it cannot be reached.
export async function rfFetch() {
  try {
    const setup = await invoke('refinery_setup');
    rf.data = (setup && setup.data) || {};
    rf.ops = (setup && Array.isArray(setup.ops)) ? setup.ops : [];
    rf.pendingAtRead = new Set(rf.ops.map((action) => action.client_ref));
    rf.offline = !!(setup && setup.offline);
    rf.savedAt = setup ? setup.saved_at ?? null : null;
    rf.failure = '';
  } catch (failure) {
    if (isConsoleUnreachable(failure)) throw failure;
    // No copy of the setup for this person either: the lots read before (perhaps for someone
    // else) are not shown as theirs.
    rf.data = null;
    rf.offline = true;
    rf.failure = errorText(failure);
    try {
      const rows = await invoke('refinery_actions');
      rf.ops = notSynced(rows);
      keepUploaded(rows);
    } catch {
      // the previous actions stay
    }
  }
  const [keys, failed, history] = await Promise.all([
    quietly('canvas_lot_keys', {}, undefined), quietly('canvas_failed_changes', {}, undefined),
    rf.failure ? undefined : quietly('refinery_actions', {}, undefined),
  ]);
  if (keys && typeof keys === 'object' && !Array.isArray(keys)) rf.keys = keys;
  keepUploaded(history);
  if (Array.isArray(failed)) rf.canvasFailed = failed;
  buildLots();
  if (rf.lotKey && rf.lotKey.startsWith(LOCAL_PREFIX) && rf.keys[rf.lotKey]
      && rf.lots.some((lot) => lot.key === rf.keys[rf.lotKey])) {
    rf.lotKey = rf.keys[rf.lotKey];
  }
}

// Lays this console's actions over the lots again after a step, without asking the server.
export async function rfReloadOps() {
  let rows;
  try {
    rows = await invoke('refinery_actions');
  } catch {
    return;
  }
  const since = momentOf(rf.savedAt);
  keepUploaded(rows);
  rf.ops = (Array.isArray(rows) ? rows : []).filter((row) => row.state !== 'synced'
    || (Number.isFinite(since) && momentOf(row.created_at) >= since)).reverse();
  buildLots();
}

export async function loadRefinery() {
  await unlessGone(async () => {
    await rfFetch();
    await renderRefinery();
  });
}

// ---- the page ----

function frameHtml() {
  const hidden = (label) => `<th data-col-default="hidden">${esc(label)}</th>`;
  return `
    <div class="page-header rf-header"><button type="button" class="btn btn-ghost-dark page-back" data-view="home"><span class="ui-icon ui-icon--chevron-left" aria-hidden="true"></span>Back</button><h1>Refinery<span class="help-tooltip" tabindex="0" id="refinery-page-hint"><span class="ui-icon ui-icon--info help-icon" aria-hidden="true"></span><span class="tooltip-content" id="refinery-page-note"></span></span></h1></div>
    <div class="card rf-notice" id="rf-notice" hidden><p id="rf-notice-text"></p></div>
    <div class="card rf-card rf-failed" id="rf-failed-card" hidden>
      ${cardTitle('alert-triangle', 'Not Accepted by Dravenley')}
      <div class="table-card"><table class="data-table rf-card-table" data-columns="off"><thead><tr><th>Action</th><th>Lot</th><th>Reason</th><th>Recorded At</th><th class="actions-header">Actions</th></tr></thead>
        <tbody id="rf-failed-body"></tbody></table></div>
    </div>
    <div id="rf-list-container" class="ve-page" data-record-drawer="off">
      <div class="table-card"><table class="data-table" id="rf-lot-table" data-columns-key="console-refinery-lots">
        <thead><tr><th>Lot</th><th class="num">Total In</th><th class="num">Left</th><th class="num">Batches</th><th>Current Stage</th>
          <th class="num">Signatures Waiting</th><th>Upload Status</th>${hidden('Template')}${hidden('Started On')}</tr></thead>
        <tbody id="rf-lot-body"></tbody></table></div>
      <div class="card rf-card" id="rf-incoming-card" hidden>
        ${cardTitle('inbox', 'Incoming', INCOMING_TIP)}
        <div class="table-card"><table class="data-table rf-card-table" data-columns="off"><thead><tr><th>Material</th><th>Form</th><th class="num">Quantity</th><th>Sent To</th><th>Lot</th><th>Sent On</th><th class="actions-header">Actions</th></tr></thead>
          <tbody id="rf-incoming-body"></tbody></table></div>
      </div>
    </div>
    <div id="rf-lot-container" class="ve-page rf-lot-page" hidden>
      <div id="refinery-flow-root" class="flow-canvas-root refinery-flow-root" data-can-write="true"></div>
      <script type="application/json" id="refinery-flow-users">{}</script>
      <div class="card rf-card rf-lot-pending" id="rf-lot-pending-card" hidden>
        ${cardTitle('clock', 'Waiting for Dravenley', PENDING_TIP)}
        <div class="table-card"><table class="data-table rf-card-table" data-columns="off"><thead><tr><th>Action</th><th>Upload Status</th><th>Reason</th><th>Recorded At</th><th class="actions-header">Actions</th></tr></thead>
          <tbody id="rf-lot-pending-body"></tbody></table></div>
      </div>
    </div>`;
}

function ensureFrame() {
  const view = byId('refinery-view');
  if (!view || byId('rf-list-container')) return;
  view.innerHTML = frameHtml();
}

function pageHint() {
  if (!rf.data) return rf.failure || HINT_UNREACHABLE;
  return rf.offline ? HINT_OFFLINE : HINT_ONLINE;
}

function setPageHint(text) {
  const note = byId('refinery-page-note');
  kit.setText(note, text);
  byId('refinery-page-hint').hidden = !text;
}

let drawing = 0;

export async function renderRefinery() {
  ensureFrame();
  if (!byId('rf-list-container')) return;
  const turn = ++drawing;
  setPageHint(pageHint());
  const notice = byId('rf-notice');
  if (rf.data && rf.data.mode !== 'console') {
    kit.setText(byId('rf-notice-text'), SERVER_MODE);
    notice.classList.add('empty-state');
    notice.hidden = false;
    drawFailed();
    byId('rf-list-container').hidden = true;
    byId('rf-lot-container').hidden = true;
    showLotPage(false);
    return;
  }
  notice.hidden = true;
  drawFailed();
  drawList();
  if (rf.lotKey && !rfFindLot(rf.lotKey)) rf.lotKey = null;
  if (rf.lotKey) {
    const lot = rfFindLot(rf.lotKey);
    renderRfLotHeader(lot);
    showLotPage(true);
    // A lot made here that now has its code from the server: its canvas, still on the local key,
    // follows it to the code (else the canvas keeps the local key and hears no reload of the code).
    const shown = byId('refinery-flow-root')?.getAttribute('data-flow-id');
    if (shown && shown !== rf.lotKey && rf.keys[shown] === rf.lotKey) showLotCanvas(lot);
  } else {
    showLotPage(false);
  }
  await rfLoadIncoming(turn);
}

function showLotPage(open) {
  byId('rf-list-container').hidden = open || (rf.data && rf.data.mode !== 'console');
  byId('rf-lot-container').hidden = !open;
}

// ---- the refused card ----

function failedLotText(action) {
  if (action.kind === 'lot') {
    const first = ((action.payload || {}).materials || [])[0];
    return first && first.material ? `New lot: ${first.material}` : 'New lot';
  }
  const lot = String(action.lot || '');
  if (lot.startsWith(LOCAL_PREFIX)) return rf.keys[lot] || 'Not uploaded yet';
  return lot;
}

function retryButton(clientRef) {
  const button = kit.el('button', { type: 'button', class: 'btn btn-secondary', 'data-retry': '' }, 'Try Upload Again');
  button.addEventListener('click', () => kit.holdWhile(button, async () => {
    // Whether or not the console took it, the screen is read again.
    await quietly('retry_vehicle_upload', { clientRef }, null).catch(() => null);
    await loadRefinery();
  }));
  return button;
}

function discardButton(ask) {
  const button = kit.el('button', { type: 'button', class: 'btn btn-danger', 'data-discard': '' }, 'Discard');
  button.addEventListener('click', ask);
  return button;
}

function askDiscard(sentence, drop) {
  kit.showModal({
    type: 'warning',
    title: 'Discard',
    message: `<p>${esc(sentence)}</p>`,
    buttons: ['cancel', {
      text: 'Discard',
      class: 'btn btn-danger',
      onClick: async () => {
        await drop().catch(() => null);
        kit.closeModal();
        await loadRefinery();
      },
    }],
  });
}

function discardAction(action) {
  const name = Object.hasOwn(RF_PILLS, action.kind) ? actionName(action.kind).toLowerCase() : 'action';
  askDiscard(`Discard this ${name}? Dravenley didn't accept it, and it is removed from this PC.`,
    () => invoke('drop_refinery_action', { clientRef: action.client_ref }));
}

function discardChanges(change) {
  askDiscard('Discard these card changes? Dravenley didn\'t accept them, and they are removed from this PC. The lot\'s cards show what Dravenley has.',
    () => invoke('drop_canvas_change', { id: change.id }));
}

// Each cell: its markup, its class, and the value it sorts by.
function tableRow(cells, attributes) {
  const tr = kit.el('tr', attributes || {});
  for (const [html, cls, sortValue] of cells) {
    const td = kit.el('td', { class: cls || null, 'data-sort-value': sortValue || null });
    td.innerHTML = html;
    tr.appendChild(td);
  }
  return tr;
}

// Puts `rows` into `body` through the kit's list redraw: a reload between a press on a row or a
// button and its click waits for the click.
function fillRows(body, rows) {
  kit.redrawList(body, () => body.replaceChildren(...rows));
}

function actionsCell(tr, buttons) {
  const td = kit.el('td', { class: 'actions-cell' });
  td.append(...buttons);
  tr.appendChild(td);
}

function drawFailed() {
  const card = byId('rf-failed-card');
  const body = byId('rf-failed-body');
  const failed = rf.ops.filter((action) => action.state === 'failed');
  const changes = Array.isArray(rf.canvasFailed) ? rf.canvasFailed : [];
  const rows = [];
  card.hidden = failed.length === 0 && changes.length === 0;
  for (const action of failed) {
    const tr = tableRow([
      [esc(actionName(action.kind))], [esc(failedLotText(action))], [esc(action.message || '')],
      [esc(dateClock(action.created_at))],
    ], { 'data-ref': action.client_ref });
    actionsCell(tr, [retryButton(action.client_ref), discardButton(() => discardAction(action))]);
    rows.push(tr);
  }
  for (const change of changes) {
    const flow = String(change.flow || '');
    const tr = tableRow([
      [esc(`Card Changes (${change.changes})`)], [esc(flow.startsWith(LOCAL_PREFIX) ? 'Not uploaded yet' : flow)],
      [esc(change.message || '')], [esc(dateClock(change.created_at))],
    ], { 'data-change': String(change.id) });
    actionsCell(tr, [discardButton(() => discardChanges(change))]);
    rows.push(tr);
  }
  fillRows(body, rows);
}

// ---- the lot list ----

function drawList() {
  const body = byId('rf-lot-body');
  if (!rf.lots.length) {
    kit.redrawList(body, () => {
      kit.clear(body);
      kit.showTableEmpty(body, rf.data ? 'No open lots. Make one with New Lot.' : 'The lots could not be loaded.');
    });
    return;
  }
  const rows = [];
  for (const lot of rf.lots) {
    const tr = tableRow([
      [`<strong>${esc(lot.code || 'Not uploaded yet')}</strong>`], [esc(kg(lot.input_kg)), 'num', numberSort(lot.input_kg)],
      [esc(kg(lot.remaining_kg)), 'num', numberSort(lot.remaining_kg)], [esc(String((lot.runs || []).length)), 'num'],
      [esc(lot.current_stage || '-')], [esc(String(lot.waiting_signatures ?? 0)), 'num'], [uploadPill(lot.upload)],
      [esc((lot.template && lot.template.name) || '-')], [esc(dateClock(lot.created_at)), null, momentSort(momentOf(lot.created_at))],
    ], { 'data-lot': lot.key, class: 'rf-lot-row', tabindex: '0' });
    if (lot.message) tr.title = lot.message;
    tr.addEventListener('click', () => openRfLot(lot.key));
    // The row takes the focus, and Enter opens its lot as a click does.
    tr.addEventListener('keydown', (event) => {
      if (event.key !== 'Enter' || event.target !== tr) return;
      event.preventDefault();
      openRfLot(lot.key);
    });
    rows.push(tr);
  }
  fillRows(body, rows);
}

// ---- incoming outputs ----

function sentTo(item) {
  return [item.place, item.bin].filter((part) => part !== null && part !== undefined && part !== '').join(' · ');
}

function quantityText(item) {
  return `${item.quantity ?? ''} ${item.unit ?? ''}`.trim();
}

export async function rfLoadIncoming(turn = drawing) {
  let items = [];
  if (!rf.offline) {
    let answer;
    try {
      answer = await quietly('refinery_incoming', {}, []);
    } catch {
      return;
    }
    items = Array.isArray(answer) ? answer : [];
  }
  if (turn !== drawing) return;
  const card = byId('rf-incoming-card');
  const body = byId('rf-incoming-body');
  const rows = [];
  card.hidden = items.length === 0;
  for (const item of items) {
    const tr = tableRow([
      [esc(item.material ?? '')], [esc(item.form_label ?? '')], [esc(quantityText(item)), 'num'], [esc(sentTo(item))],
      [esc(item.lot ?? '')], [esc(dateClock(item.sent_on))],
    ], { 'data-output': String(item.id) });
    const accept = kit.el('button', { type: 'button', class: 'btn btn-primary', 'data-accept': '' }, 'Accept');
    accept.addEventListener('click', () => askAccept(item));
    const back = kit.el('button', { type: 'button', class: 'btn btn-secondary', 'data-return': '' }, 'Return');
    back.addEventListener('click', () => askReturn(item));
    actionsCell(tr, [accept, back]);
    rows.push(tr);
  }
  fillRows(body, rows);
}

async function incomingStep(item, step, reason, done) {
  const made = await guarded(() => invoke('refinery_incoming_step', {
    store: item.store, output: String(item.id), step, reason,
  }));
  if (!made) return;
  kit.closeModal();
  toast(done, 'success');
  await rfLoadIncoming();
}

function askAccept(item) {
  kit.showModal({
    type: 'info',
    title: 'Accept Output',
    message: `<p>${esc(`Take ${item.material} (${quantityText(item)}) into ${sentTo(item) || 'this place'}?`)}</p>`,
    buttons: ['cancel', {
      text: 'Accept',
      onClick: () => incomingStep(item, 'accept', null, `${item.material} accepted.`),
    }],
  });
}

function askReturn(item) {
  kit.showModal({
    type: 'warning',
    title: 'Return Output',
    message: `<p>${esc(`${item.material} goes back to the team that sent it.`)}</p>`,
    inputs: [{ id: 'rf-return-reason', label: 'Reason', required: true, placeholder: 'e.g. Wrong bag, seal broken' }],
    buttons: ['cancel', {
      text: 'Return',
      class: 'btn btn-danger',
      onClick: (fields) => {
        const reason = String(fields['rf-return-reason'] || '').trim();
        if (!reason) {
          toast('Give the reason it is sent back.', 'error');
          return undefined;
        }
        return incomingStep(item, 'return', reason, `${item.material} sent back.`);
      },
    }],
  });
}

// ---- one lot ----

// The lot's actions still waiting for the server, with its own `lot` action while that waits.
function waitingOf(lot) {
  const own = rf.ops.filter((action) => action.kind === 'lot' && `${LOCAL_PREFIX}${action.client_ref}` === lot.key);
  return own.concat(lot.opsWaiting || []).filter((action) => action.state !== 'synced');
}

export function renderRfLotHeader(lot) {
  const card = byId('rf-lot-pending-card');
  const body = byId('rf-lot-pending-body');
  if (!card || !body) return;
  const rows = [];
  const waiting = lot ? waitingOf(lot) : [];
  const held = card.contains(document.activeElement);
  card.hidden = waiting.length === 0;
  for (const action of waiting) {
    const tr = tableRow([
      [esc(actionName(action.kind))], [uploadPill(action.state)], [esc(action.message || '')],
      [esc(dateClock(action.created_at))],
    ], { 'data-ref': action.client_ref });
    actionsCell(tr, action.state === 'failed'
      ? [retryButton(action.client_ref), discardButton(() => discardAction(action))] : []);
    rows.push(tr);
  }
  fillRows(body, rows);
  // Its last action gone (discarded, uploaded): the focus it held goes to the lot's canvas.
  if (held && card.hidden && !byId('rf-lot-container').hidden) focusLotPage();
}

// The lot page's own place for the focus: its canvas, which holds the page's controls. The page
// has no heading of its own to take it.
function focusLotPage() {
  const root = byId('refinery-flow-root');
  if (!root) return;
  if (!root.hasAttribute('tabindex')) root.setAttribute('tabindex', '-1');
  root.focus({ preventScroll: true });
}

export async function openRfLot(key) {
  const lot = rfFindLot(key);
  if (!lot) return;
  // The list, the screen's header and its refused card go while a lot shows: a focus held there (the
  // lot's row, by a click or Enter; the heading, when Home opened the lot) goes to the lot's page.
  const at = document.activeElement;
  const fromList = !at || at === document.body
    || (!!byId('refinery-view')?.contains(at) && !byId('rf-lot-container')?.contains(at));
  rf.lotKey = lot.key;
  renderRfLotHeader(lot);
  showLotPage(true);
  if (fromList) focusLotPage();
  await showLotCanvas(lot);
}

export function closeRfLot() {
  const key = rf.lotKey;
  rf.lotKey = null;
  if (!byId('rf-list-container')) return;
  const page = byId('rf-lot-container');
  const focused = page.contains(document.activeElement);
  showLotPage(false);
  if (key !== null && (focused || document.activeElement === document.body)) focusListAt(key);
}

// Gives the focus to the row of lot `key` as the list is drawn now (the lot's code when its key
// moved to one), else to the list's first control that can take it.
function focusListAt(key) {
  const list = byId('rf-list-container');
  const lot = rfFindLot(key);
  const keys = [key, lot && lot.key].filter((entry) => entry !== null && entry !== undefined);
  const rows = [...byId('rf-lot-body').querySelectorAll('tr[data-lot]')];
  const row = keys.map((entry) => rows.find((tr) => tr.getAttribute('data-lot') === entry)).find(Boolean);
  const shown = (element) => element.getClientRects().length > 0 && !element.disabled;
  const target = row || [...list.querySelectorAll(LIST_FOCUSABLE)].find(shown);
  if (target) target.focus();
}

const LIST_FOCUSABLE = 'a[href], button, input, select, textarea, [tabindex]:not([tabindex="-1"])';

// ---- reloading by itself ----

// Whether a reload may draw now: the view shown, no panel open, no step being saved, the page seen.
const maySync = () => shell.currentView === 'refinery' && !rf.panel && !rf.saving && document.visibilityState === 'visible';
// The timer's own calls; an event (an upload ended, the setup read again) is any other cause.
const SYNC_TICK = Symbol('tick');
// The reload under way, settled once it has drawn; and the one asked for by an event meanwhile.
let reading = null;
let readAgain = null;

async function syncOnce() {
  if (!maySync()) return;
  try {
    await rfFetch();
  } catch (failure) {
    if (isConsoleUnreachable(failure)) return;
    throw failure;
  }
  if (!maySync()) return;
  await renderRefinery();
  if (rf.lotKey) document.dispatchEvent(new CustomEvent('refinery:canvas-changed', { detail: { code: rf.lotKey } }));
}

// Reads the lots and draws the screen, then tells an open lot's canvas. One read at a time: a tick
// while one runs is skipped; an event then reads once more after it, one read for all the events
// that came meanwhile, and its promise settles once that read has drawn. An answer that finds the
// person moved on (a step being saved, a panel opened, the view left) draws nothing.
export function rfSyncOpenLot(cause) {
  if (!reading) {
    reading = syncOnce().finally(() => { reading = null; });
    return reading;
  }
  if (cause === SYNC_TICK) return reading;
  if (!readAgain) {
    const again = () => {
      readAgain = null;
      return rfSyncOpenLot();
    };
    readAgain = reading.then(again, again);
  }
  return readAgain;
}

// ---- Home ----

export async function rfVisibleActions() {
  const [actions, setup, keys] = await Promise.all([
    quietly('refinery_actions', {}, null), quietly('refinery_setup', {}, null), quietly('canvas_lot_keys', {}, null),
  ]);
  const list = Array.isArray(actions) ? actions : [];
  const data = setup && setup.data ? setup.data : null;
  return visibleActions(list, data, keys && typeof keys === 'object' ? keys : {});
}

async function openActionLot(action) {
  const key = action.kind === 'lot' ? `${LOCAL_PREFIX}${action.client_ref}` : action.lot;
  await openRfLot(key);
}

// ---- entering ----

export async function openRefinery() {
  ensureFrame();
  rf.lotKey = null;
  showLotPage(false);
  renderScale();
  await renderScalePickers(byId('refinery-view'));
  await loadRefinery();
}

export function bindRefinery() {
  onViewShown('refinery', openRefinery);
  listen('vehicle-sync', rfSyncOpenLot);
  listen('setup-refreshed', rfSyncOpenLot);
  setInterval(() => rfSyncOpenLot(SYNC_TICK), RF_REFRESH_MS);
  homeLinks.refineryActions = rfVisibleActions;
  homeLinks.openRefineryLot = openActionLot;
}

// The Weighbridge: vehicles weighed loaded for the gross and empty for the tare, the net between
// them. A weight is never typed: the back end locks it from the scale when the reading is stable
// and fresh, and the lock is saved with the weighing checks and the photos taken at that moment.
// The screen also runs the daily test-weight check, shows the net against the invoice weight,
// prints the slips and clears a weighment that was wrong.
import { invoke, listen } from '../core/bridge.js';
import { onViewShown, shell } from '../core/shell.js';
import { focusRowMenu, homeLinks } from '../core/home-links.js';
import { toast } from '../core/messages.js';
import { cardTitle } from '../hardware/hardware.js';
import { liveWeightCardHtml, renderScale, renderScalePickers, scaleReady, setLockRedraw } from '../hardware/live-weight.js';
import { fineKg, invoiceWeightProblem, kg, printSlip } from '../vehicle/print-slip.js';
import { formatClock, formatDate } from '../vehicle/vehicle-shared.js';
import { momentSort, numberSort } from '../core/sort-values.js';
import { openImageViewer } from '../pictures/image-viewer.js';
import { lockWithOperator } from '../operators/operators.js';
import { loadImage, siteText, stampDate, stampLines } from '../pictures/photo-stamp.js';

const kit = window.Dravenley;
const esc = (text) => kit.escapeHtml(text);

// The screen's one state object.
export const wb = {
  items: [],
  current: null,
  locked: null,
  offline: false,
  photos: [],
  failed: [],
  capturing: false,
  seen: [],
  testWeights: [],
  note: '',
  opening: 0, // counts the openings, so a lock answered after its weighment was left is dropped
};

export const WB_POSITIONS = [
  ['front', 'Front'], ['rear', 'Rear'], ['left', 'Left Side'], ['right', 'Right Side'],
  ['platform', 'Platform'], ['under_deck', 'Under the Deck'],
];
const CHECKS = [
  ['no_person', 'No person on the platform'],
  ['driver_out', 'Driver out of the cabin'],
  ['fully_on', 'Vehicle fully on the platform'],
  ['nothing_under', 'Nothing under the deck'],
];
const SEEN_MAX = 10;
const STEPS = {
  gross: ['Waiting for Gross', 'status-info'],
  tare: ['Waiting for Tare', 'status-pending'],
  done: ['Weighed', 'status-active'],
};
const UPLOADS = { synced: ['Uploaded', 'status-active'], pending: ['Waiting', 'status-pending'], failed: ['Not Accepted', 'status-inactive'] };
const OFFLINE_NOTE = 'Dravenley can\'t be reached. Showing the vehicles from the last update; weights are saved on this PC and upload by themselves.';
const ONLINE_NOTE = 'Weigh a loaded vehicle for its gross, then weigh it empty for its tare';

function byId(id) {
  return document.getElementById(id);
}

function errorText(failure) {
  return String(failure && failure.message !== undefined ? failure.message : failure);
}

async function quietly(name, args, fallback) {
  try {
    return await invoke(name, args);
  } catch {
    return fallback;
  }
}

// A moment as the operator screens write it: the date, then the time ("-" for none).
export function dateTimeText(value) {
  const date = formatDate(value);
  return date === '-' ? '-' : `${date} ${formatClock(value)}`;
}

function pill(words, tone) {
  return `<span class="status-pill ${tone}">${esc(words)}</span>`;
}

// "Gate side" from the key "gate_side"; the listed positions by their labels.
export function positionLabel(key) {
  const listed = WB_POSITIONS.find(([value]) => value === key);
  if (listed) return listed[1];
  const text = String(key || '').replace(/_/g, ' ');
  return text.charAt(0).toUpperCase() + text.slice(1);
}

// The key of a typed position: lower case, runs of anything but a-z and 0-9 made "_", trimmed of
// "_", at most 40 characters.
export function positionKey(text) {
  return String(text || '').toLowerCase().replace(/[^a-z0-9]+/g, '_').replace(/^_+|_+$/g, '').slice(0, 40);
}

// ---- the rows ----

function uploadState(w) {
  const states = [w.gross_state, w.tare_state];
  if (states.includes('failed')) return 'failed';
  if (states.includes('pending')) return 'pending';
  return 'synced';
}

function detail(w, key) {
  const details = w.details && typeof w.details === 'object' ? w.details : {};
  return details[key] ?? null;
}

function weighmentRow(w, step) {
  return {
    step,
    source: w,
    vehicle_number: w.vehicle_number || '',
    entry: detail(w, 'formatted_vehicle_entry_id') || w.formatted_vehicle_entry_id || '',
    driver_name: detail(w, 'driver_name'),
    vendor_name: detail(w, 'vendor_name'),
    po_reference: detail(w, 'po_reference'),
    invoice_number: detail(w, 'invoice_number'),
    invoice_weight: detail(w, 'invoice_weight'),
    invoice_weight_unit: detail(w, 'invoice_weight_unit'),
    waybill_number: detail(w, 'waybill_number'),
    entered_at: detail(w, 'entered_at'),
    gross: w.gross ?? null,
    gross_at: w.gross_at ?? null,
    tare: step === 'done' ? w.tare : null,
    tare_at: step === 'done' ? w.tare_at : null,
    upload: uploadState(w),
    message: w.message || '',
    sealHeld: false,
  };
}

function vehicleRow(v) {
  return {
    step: 'gross',
    source: v,
    vehicle_number: v.vehicle_number || '',
    entry: v.formatted_vehicle_entry_id || 'Not uploaded yet',
    driver_name: v.driver_name ?? null,
    vendor_name: v.vendor_name ?? null,
    po_reference: v.po_reference ?? null,
    invoice_number: v.invoice_number ?? null,
    invoice_weight: v.invoice_weight ?? null,
    invoice_weight_unit: v.invoice_weight_unit ?? null,
    waybill_number: null,
    entered_at: v.entered_at ?? null,
    gross: null, gross_at: null, tare: null, tare_at: null,
    upload: null,
    message: v.message || '',
    sealHeld: v.seal_status === 'held',
  };
}

export function buildRows(setup, weighments) {
  const rows = [];
  if (setup) {
    for (const w of setup.waiting_for_tare || []) rows.push(weighmentRow(w, 'tare'));
    for (const v of setup.vehicles || []) rows.push(vehicleRow(v));
  }
  for (const w of weighments || []) {
    if (w.tare === null || w.tare === undefined || w.cleared_at) continue;
    rows.push(weighmentRow(w, 'done'));
  }
  return rows;
}

function netOf(row) {
  return row.gross !== null && row.tare !== null && row.tare !== undefined ? Number(row.gross) - Number(row.tare) : null;
}

// ---- the page frame ----

function frameHtml() {
  const option = (value, text) => `<option value="${value}">${esc(text)}</option>`;
  const hidden = (label) => `<th data-col-default="hidden">${esc(label)}</th>`;
  return `
    <div class="page-header"><button type="button" class="btn btn-ghost-dark page-back" data-view="home"><span class="ui-icon ui-icon--chevron-left" aria-hidden="true"></span>Back</button><h1>Weighbridge<span class="help-tooltip" tabindex="0" id="wb-note-holder"><span class="ui-icon ui-icon--info help-icon" aria-hidden="true"></span><span class="tooltip-content" id="wb-note"></span></span></h1></div>
    <div class="wb-head">
      ${liveWeightCardHtml('weighbridge', 'Live Weight')}
      <div class="card wb-test" id="wb-test-card">
        <div class="live-weight-head">${cardTitle('check-circle', 'Test-Weight Check')}<span class="status-pill status-pending" id="wb-test-pill">Checking</span></div>
        <p class="wb-test-text" id="wb-test-text">Checking today's test-weight check…</p>
        <button type="button" class="btn btn-secondary" id="wb-test-run">Run Test-Weight Check</button>
      </div>
    </div>
    <div id="weighbridge-list-container" class="ve-page">
      <div class="list-header">
        <div class="select-wrapper"><select id="wb-step-filter" data-list-filter="#wb-body" data-filter-key="step" aria-label="All Vehicles">
          ${option('', 'All Vehicles')}${option('gross', 'Waiting for Gross')}${option('tare', 'Waiting for Tare')}${option('done', 'Weighed')}</select></div>
        <input type="search" class="list-search" placeholder="Search vehicles" aria-label="Search vehicles" data-list-search="#wb-body">
      </div>
      <div class="table-card"><table class="data-table" id="wb-table" data-columns-key="console-weighbridge">
        <thead><tr><th>Vehicle No</th><th>Step</th><th>Driver</th><th>Vendor</th><th>Purchase Order</th>
          <th class="num">Gross</th><th class="num">Tare</th><th class="num">Net</th><th>Upload Status</th>
          ${hidden('Vehicle Entry')}${hidden('Invoice Number')}${hidden('Entered At')}${hidden('Gross Weighed At')}${hidden('Tare Weighed At')}
          <th class="actions-header">Actions</th></tr></thead>
        <tbody id="wb-body"></tbody></table></div>
    </div>
    <div id="weighbridge-form-container" class="ve-page" hidden></div>`;
}

function ensureFrame() {
  const view = byId('weighment-view');
  if (!view || byId('weighbridge-list-container')) return;
  view.innerHTML = frameHtml();
  kit.initCustomSelects(view);
  kit.initListFilters(view);
  kit.initListSearch(view);
  byId('wb-test-run').addEventListener('click', runTestCheck);
}

function setNote(text) {
  wb.note = text;
  kit.setText(byId('wb-note'), text);
}

// ---- the list ----

function listRow(row, index) {
  const tr = kit.el('tr', { 'data-filter-step': row.step, 'data-vehicle': row.vehicle_number, 'data-item': String(index) });
  if (row.message) tr.title = row.message;
  const cell = (html, cls, sortValue = '') => {
    const td = kit.el('td', { class: cls || null, 'data-sort-value': sortValue || null });
    td.innerHTML = html;
    tr.appendChild(td);
  };
  const [stepWords, stepTone] = row.sealHeld ? ['Seal Held', 'status-high'] : STEPS[row.step];
  cell(`<strong>${esc(row.vehicle_number || '-')}</strong><button type="button" class="wb-open" data-row-open hidden aria-label="Open"></button>`);
  tr.querySelector('[data-row-open]').addEventListener('click', () => openWeighment(index));
  cell(pill(stepWords, stepTone));
  cell(esc(row.driver_name || '-'));
  cell(esc(row.vendor_name || '-'));
  cell(esc(row.po_reference || '-'));
  cell(esc(kg(row.gross)), 'num', numberSort(row.gross));
  cell(esc(kg(row.tare)), 'num', numberSort(row.tare));
  cell(esc(row.step === 'done' ? kg(netOf(row)) : '-'), 'num', row.step === 'done' ? numberSort(netOf(row)) : '');
  cell(row.step === 'gross' ? '-' : pill(...UPLOADS[row.upload]));
  cell(esc(row.entry || '-'));
  cell(esc(row.invoice_number || '-'));
  cell(esc(dateTimeText(row.entered_at)), null, momentSort(row.entered_at));
  cell(esc(dateTimeText(row.gross_at)), null, momentSort(row.gross_at));
  cell(esc(dateTimeText(row.tare_at)), null, momentSort(row.tare_at));
  const actions = kit.el('td', { class: 'actions-cell' });
  if (row.step !== 'gross') {
    const print = kit.el('button', { type: 'button', class: 'btn btn-secondary' }, row.step === 'tare' ? 'Print Gross Slip' : 'Print Ticket');
    print.addEventListener('click', () => printSlip('weighment', row.source.client_ref, false, row.source));
    const clear = kit.el('button', { type: 'button', class: 'btn btn-danger' }, 'Clear Weights');
    clear.addEventListener('click', () => askClear(row));
    actions.append(print, clear);
  }
  tr.appendChild(actions);
  return tr;
}

// Through the kit's list redraw, which waits while a row menu is open or a press has not had its
// click; the rows and the list they open from change together.
function drawList(rows) {
  const body = byId('wb-body');
  if (!body) {
    wb.items = rows;
    return;
  }
  kit.redrawList(body, () => {
    wb.items = rows;
    kit.clear(body);
    if (!wb.items.length) {
      body.innerHTML = kit.tableEmptyRow('No vehicles to weigh. Vehicles entered at the gate show here.', 15);
      return;
    }
    wb.items.forEach((row, index) => body.appendChild(listRow(row, index)));
  });
}

// The setup (or why it failed) and this console's weighments as the back end gives them now.
async function readList() {
  let setup = null;
  let failure = null;
  try {
    setup = await invoke('weighbridge_setup');
  } catch (refusal) {
    failure = errorText(refusal);
  }
  const weighments = await quietly('weighments', {}, []);
  return { setup, failure, weighments: Array.isArray(weighments) ? weighments : [] };
}

// Loads overlap (a sync event, then the reload after a save or a clear): only the newest one is
// drawn, so an answer that comes late never puts back a row as it was before. A load overtaken by
// a newer one settles with it.
let loads = 0;
let newestLoad = null;

export function loadWeighbridge() {
  const asked = ++loads;
  const load = readList().then(({ setup, failure, weighments }) => {
    if (asked !== loads) return newestLoad;
    wb.offline = failure !== null || !!(setup && setup.offline);
    setNote(failure !== null ? failure : (wb.offline ? OFFLINE_NOTE : ONLINE_NOTE));
    drawList(buildRows(setup, weighments));
    return undefined;
  });
  newestLoad = load;
  return load;
}

// ---- the test-weight card ----

function testCard(pillWords, tone, text) {
  const badge = byId('wb-test-pill');
  if (!badge) return;
  kit.setText(badge, pillWords);
  badge.className = `status-pill ${tone}`;
  kit.setText(byId('wb-test-text'), text);
}

function clockText(value) {
  const date = new Date(typeof value === 'number' ? value : String(value || ''));
  return Number.isFinite(date.getTime()) ? date.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' }) : '-';
}

export async function refreshTestCard() {
  testCard('Checking', 'status-pending', 'Checking today\'s test-weight check…');
  const status = await quietly('test_weight_status', {}, null);
  wb.testWeights = status && Array.isArray(status.test_weights) ? status.test_weights : [];
  const today = status ? status.today : null;
  if (!today) testCard('Not Done', 'status-pending', 'Not run today. Weighments are flagged for review until a check passes.');
  else if (today.passed) testCard('Passed', 'status-active', `Passed at ${clockText(today.checked_at)}: ${today.test_weight_name} read ${kg(today.read)}.`);
  else testCard('Failed', 'status-inactive', `${today.test_weight_name} read ${kg(today.read)} against ${kg(today.expected)}. Weighments are flagged until a check passes.`);
}

// Locks the weighbridge's weight, asking for the sign-in or the PIN when the console's rules want
// them; a refusal rejects with the back end's sentence.
function lockWeight() {
  return lockWithOperator((pin) => invoke('lock_scale_weight', { pin }));
}

async function checkWith(testWeight) {
  let answer;
  try {
    const locked = await lockWeight();
    answer = await invoke('save_test_check', { testWeight, locked });
  } catch (failure) {
    toast(errorText(failure), 'error');
    return;
  }
  if (answer.passed) toast(`Passed: ${testWeight.name} read ${kg(answer.read)}.`, 'success');
  else toast(`Failed: ${testWeight.name} read ${kg(answer.read)} against ${kg(answer.expected)} (allowed ±${kg(answer.allowed)}). Call the weighbridge technician.`, 'error');
  await refreshTestCard();
}

async function runTestCheck() {
  // Pressed before the card has read today's check (the screen still loading): read it now.
  if (!wb.testWeights.length) await refreshTestCard();
  if (!wb.testWeights.length) {
    toast('No test weight is set up. Add one in Dravenley: Settings → Receiving → Test Weights.', 'error');
    return;
  }
  kit.showModal({
    type: 'info',
    title: 'Test-Weight Check',
    message: `<p>${esc('Put the test load on the empty platform. When the live weight is steady, press Lock and Check.')}</p>`,
    inputs: [{
      id: 'wb-test-weight', label: 'Test Weight', type: 'select', required: true, placeholder: 'Choose the test load',
      options: wb.testWeights.map((t) => ({ value: String(t.id), label: `${t.name} (${kg(t.weight_kg)})` })),
    }],
    // The modal's own check asks for the test weight when none is chosen.
    buttons: ['cancel', { text: 'Lock and Check' }],
    onConfirm: (fields) => {
      const chosen = wb.testWeights.find((t) => String(t.id) === String(fields['wb-test-weight']));
      if (!chosen) return false;
      kit.closeModal();
      checkWith(chosen);
      return false;
    },
  });
}

// ---- one weighment ----

function stepTitle(row) {
  if (row.step === 'gross') return 'Weigh Gross';
  if (row.step === 'tare') return 'Weigh Tare';
  return 'Weighment';
}

function invoiceWeightText(row) {
  const number = Number(row.invoice_weight);
  if (row.invoice_weight === null || row.invoice_weight === undefined || row.invoice_weight === '' || !Number.isFinite(number)) return '-';
  const mt = String(row.invoice_weight_unit || '').toUpperCase() === 'MT';
  return `${number.toLocaleString()} ${mt ? 'MT' : 'kg'}`;
}

function detailsHtml(row) {
  const line = (label, value) => `<div class="wb-detail"><span class="wb-detail-label">${esc(label)}</span><span class="wb-detail-value">${esc(value || '-')}</span></div>`;
  let html = line('Vehicle Number', row.vehicle_number) + line('Vehicle Entry', row.entry) + line('Driver', row.driver_name) +
    line('Vendor Name', row.vendor_name) + line('Purchase Order', row.po_reference) + line('Invoice Number', row.invoice_number);
  if (row.step !== 'gross') html += line('Invoice Weight', invoiceWeightText(row)) + line('Waybill No', row.waybill_number);
  if (row.gross_at) html += line('Gross Weighed On', dateTimeText(row.gross_at));
  if (row.tare_at) html += line('Tare Weighed On', dateTimeText(row.tare_at));
  return html;
}

function formHtml(row) {
  const done = row.step === 'done';
  const saveText = row.step === 'gross' ? 'Save Gross' : 'Save Tare';
  const lockText = row.step === 'gross' ? 'Lock Gross' : 'Lock Tare';
  const ticks = CHECKS.map(([key, text]) => `<label class="wb-tick"><input type="checkbox" data-check="${key}"> ${esc(text)}</label>`).join('');
  const invoice = row.step !== 'gross' ? '' : `
    <section class="card wb-card" id="wb-invoice-card">${cardTitle('file', 'Invoice')}
      <div class="wb-fields">
        <label class="form-field"><span>Invoice Weight <span class="required">*</span></span>
          <input type="text" id="wb-invoice-weight" inputmode="decimal" maxlength="20" placeholder="Weight on the invoice or challan"></label>
        <div class="form-field"><label for="wb-invoice-unit">Weight Unit</label>
          <div class="select-wrapper"><select id="wb-invoice-unit"><option value="KG">kg</option><option value="MT">Tonnes (MT)</option></select></div></div>
        <label class="form-field"><span>Waybill No</span>
          <input type="text" id="wb-waybill" maxlength="100" placeholder="Waybill number"></label>
      </div>
    </section>`;
  return `
    <div class="wb-form-head"><h2 id="wb-form-title">${esc(stepTitle(row))}</h2><p id="wb-form-subtitle">${esc(row.vehicle_number || 'Vehicle')}</p></div>
    <section class="card wb-card">${cardTitle('truck', 'Vehicle Details')}<div class="wb-details">${detailsHtml(row)}</div></section>
    ${invoice}
    <section class="card wb-card" id="wb-weighing-card">
      ${cardTitle('scale', done ? 'Weights' : 'Weighing')}
      <div id="wb-live-holder" ${done ? 'hidden' : ''}>${done ? '' : liveWeightCardHtml('weighbridge', 'Live Weight')}</div>
      <div class="wb-checks" id="wb-checks" ${done ? 'hidden' : ''}>
        <div class="wb-ticks">${ticks}</div>
        <div class="wb-seen">
          <label class="form-field"><span>Seen on the vehicle</span>
            <span class="wb-seen-row"><input type="text" id="wb-seen-text" maxlength="150" placeholder="e.g. Spare tyre, water in tank, stones">
            <button type="button" class="btn btn-secondary" id="wb-seen-add">Add</button></span></label>
          <div class="wb-tags" id="wb-seen-tags"></div>
        </div>
        <div class="wb-lock-row">
          <button type="button" class="btn btn-primary" id="wb-lock" ${done ? 'hidden' : ''}>${esc(lockText)}</button>
          <p class="wb-lock-line" id="wb-lock-line"></p>
        </div>
        <div class="wb-results" id="wb-results"></div>
      </div>
      <div class="wb-weights" id="wb-weights"></div>
      <p class="wb-invoice-line" id="wb-invoice-line" hidden></p>
    </section>
    <section class="card wb-card" id="wb-images" hidden>
      ${cardTitle('camera', 'Images', 'Taken by the weighbridge cameras when the weight was locked. Click a photo to see it full size.')}
      <p class="wb-images-note" id="wb-images-note"></p>
      <div class="wb-photos" id="wb-photos"></div>
    </section>
    <div class="form-actions" id="wb-footer">
      <button type="button" class="btn btn-secondary" id="btn-cancel-weighment">${done ? 'Close' : 'Cancel'}</button>
      <button type="button" class="btn btn-primary" id="wb-save" ${done ? 'hidden' : ''} disabled>${esc(saveText)}</button>
    </div>`;
}

function checklist() {
  const list = {};
  for (const [key] of CHECKS) {
    const box = document.querySelector(`#weighbridge-form-container [data-check="${key}"]`);
    list[key] = !!(box && box.checked);
  }
  list.seen = wb.seen.slice();
  return list;
}

function allTicked() {
  const list = checklist();
  return CHECKS.every(([key]) => list[key]);
}

// The Lock button and the line under it, redrawn on every reading, tick and change of the weights.
export function drawLock() {
  const button = byId('wb-lock');
  const line = byId('wb-lock-line');
  const row = wb.current;
  if (!button || !line) return;
  button.hidden = !row || row.step === 'done' || !!wb.locked;
  const ready = !!row && scaleReady('weighbridge') && allTicked() && !row.sealHeld;
  button.disabled = !ready;
  let text = '';
  if (row && wb.locked) text = `Locked from the scale. Press ${row.step === 'gross' ? 'Save Gross' : 'Save Tare'} to record it.`;
  else if (row && row.sealHeld) text = 'The seal is held. Someone approves it in Dravenley before this vehicle is weighed.';
  else if (row && !allTicked()) text = 'Tick the four checks above to lock.';
  else if (row && !scaleReady('weighbridge')) text = 'Waiting for a steady weight.';
  kit.setText(line, text);
}

function freezeChecks() {
  const frozen = !!wb.locked;
  for (const control of document.querySelectorAll('#wb-checks [data-check], #wb-seen-text, #wb-seen-add, #wb-seen-tags button')) {
    control.disabled = frozen;
  }
}

function drawSeen() {
  const tags = byId('wb-seen-tags');
  if (!tags) return;
  kit.clear(tags);
  // The things noted, for the form's check for changes (they show as tags, not fields).
  tags.dataset.recordState = JSON.stringify(wb.seen);
  wb.seen.forEach((text, index) => {
    const tag = kit.el('span', { class: 'wb-tag' }, text);
    const remove = kit.el('button', { type: 'button', class: 'wb-tag-remove', 'aria-label': `Remove ${text}` }, '×');
    remove.addEventListener('click', () => {
      wb.seen.splice(index, 1);
      drawSeen();
    });
    tag.appendChild(remove);
    tags.appendChild(tag);
  });
  freezeChecks();
}

function addSeen() {
  const field = byId('wb-seen-text');
  const text = String(field.value || '').replace(/\s+/g, ' ').trim();
  if (!text) return;
  if (wb.seen.some((item) => item.toLowerCase() === text.toLowerCase())) {
    field.value = '';
    return;
  }
  if (wb.seen.length >= SEEN_MAX) {
    toast('Add up to 10 things.', 'error');
    return;
  }
  wb.seen.push(text);
  field.value = '';
  drawSeen();
}

function lockedKg() {
  return wb.locked ? Number(wb.locked.weight_kg ?? wb.locked.weight ?? wb.locked.kg) : null;
}

// The invoice weight in kilograms, or null when the row has none above zero.
export function invoiceKg(row) {
  const number = Number(row.invoice_weight);
  if (row.invoice_weight === null || row.invoice_weight === undefined || row.invoice_weight === '' || !(number > 0)) return null;
  return String(row.invoice_weight_unit || '').toUpperCase() === 'MT' ? number * 1000 : number;
}

// The line comparing the net with the invoice weight: [text, off].
// Both are taken to a milligram first, so floating-point noise (1.005 MT is 1004.9999999999999 kg)
// is never reported as a difference.
export function invoiceLine(rawNet, rawInvoice) {
  const net = fineKg(rawNet);
  const invoice = fineKg(rawInvoice);
  if (net === invoice) return [`Matches the invoice weight of ${kg(invoice)}.`, false];
  const difference = fineKg(net - invoice);
  const percent = ((Math.abs(difference) / invoice) * 100).toFixed(2);
  return [`Invoice weight ${kg(invoice)}. The net is ${kg(Math.abs(difference))} (${percent}%) ${difference < 0 ? 'less than' : 'more than'} invoiced. Dravenley will ask for a reason and an approval.`, true];
}

function drawWeights() {
  const row = wb.current;
  const holder = byId('wb-weights');
  if (!row || !holder) return;
  const locked = lockedKg();
  const gross = row.step === 'gross' && wb.locked ? locked : row.gross;
  const tare = row.step === 'tare' && wb.locked ? locked : row.tare;
  const known = (value) => value !== null && value !== undefined;
  const net = known(gross) && known(tare) ? Number(gross) - Number(tare) : null;
  const tile = (label, value, taking) => `<div class="wb-weight${taking ? ' is-taking' : ''}"><span class="wb-weight-label">${esc(label)}</span><strong class="wb-weight-value">${esc(known(value) ? kg(value) : '-')}</strong></div>`;
  holder.innerHTML = tile('Gross', gross, row.step === 'gross') + tile('Tare', tare, row.step === 'tare') + tile('Net', net, false);
  const line = byId('wb-invoice-line');
  const invoice = invoiceKg(row);
  if (net === null || invoice === null) {
    line.hidden = true;
  } else {
    const [text, off] = invoiceLine(net, invoice);
    kit.setText(line, text);
    line.classList.toggle('is-off', off);
    line.hidden = false;
  }
  drawLock();
}

// Once a held press is over (the kit gives the button back as it found it), the screen's own rule
// for the button applies again.
function settled(held, redraw) {
  Promise.resolve(held).then(redraw, redraw);
}

function drawSave() {
  const save = byId('wb-save');
  if (save) save.disabled = !wb.locked || wb.capturing;
}

function forgetLock() {
  wb.locked = null;
  wb.photos = [];
  wb.failed = [];
  wb.capturing = false;
}

export function openWeighment(index) {
  const row = wb.items[index];
  if (!row) return;
  wb.opening += 1;
  wb.current = row;
  forgetLock();
  wb.seen = [];
  const form = byId('weighbridge-form-container');
  form.innerHTML = formHtml(row);
  kit.initCustomSelects(form);
  byId('btn-cancel-weighment').addEventListener('click', closeWeighment);
  const save = byId('wb-save');
  save.addEventListener('click', () => settled(kit.holdWhile(save, saveWeighment), drawSave));
  const lock = byId('wb-lock');
  lock.addEventListener('click', () => settled(kit.holdWhile(lock, lockCurrent), drawLock));
  for (const box of form.querySelectorAll('[data-check]')) box.addEventListener('change', drawLock);
  byId('wb-seen-add').addEventListener('click', addSeen);
  byId('wb-seen-text').addEventListener('keydown', (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      addSeen();
    }
  });
  if (row.step === 'done') {
    save.hidden = true;
    byId('wb-footer').hidden = true;
  }
  byId('weighbridge-list-container').hidden = true;
  form.hidden = false;
  drawSeen();
  drawWeights();
  renderScale();
  renderScalePickers(form);
}

export function closeWeighment() {
  wb.opening += 1;
  wb.current = null;
  forgetLock();
  wb.seen = [];
  const form = byId('weighbridge-form-container');
  if (form) {
    form.hidden = true;
    kit.clear(form);
  }
  const list = byId('weighbridge-list-container');
  if (list) list.hidden = false;
}

function showResults(preview) {
  const holder = byId('wb-results');
  if (!holder) return;
  const zero = preview && preview.zero;
  const flags = preview && Array.isArray(preview.flags) ? preview.flags : [];
  let html = '';
  if (zero && Number(zero.weight) === 0 && zero.weight !== null) html += `<p class="wb-zero">${esc('The empty platform read 0 kg before this vehicle came on.')}</p>`;
  if (flags.length) html += `<ul class="wb-flags">${flags.map((flag) => `<li>${esc(flag.message)}</li>`).join('')}</ul>`;
  holder.innerHTML = html;
}

async function lockCurrent() {
  const row = wb.current;
  const opening = wb.opening;
  if (!row || wb.locked) return;
  let locked;
  try {
    locked = await lockWeight();
  } catch (failure) {
    toast(errorText(failure), 'error');
    return;
  }
  if (wb.current !== row || wb.opening !== opening) return;
  forgetLock();
  wb.locked = locked;
  wb.capturing = true;
  freezeChecks();
  drawWeights();
  drawSave();
  byId('wb-results').innerHTML = '';
  let preview;
  try {
    preview = await invoke('preview_weighing_checks', { locked, checklist: checklist() });
  } catch (failure) {
    if (wb.locked !== locked) return;
    wb.capturing = false;
    drawSave();
    toast(errorText(failure), 'error');
    return;
  }
  // The results belong to this lock only: a weighment closed or locked again meanwhile drops them.
  if (wb.locked !== locked) return;
  showResults(preview);
  takePhotos(locked, row);
}

// ---- the lock photos ----

// The photo with its stamp: eight lines of who, what and where.
async function stampPhoto(shot, row, locked) {
  const image = await loadImage(shot.data_url);
  const device = shell.consoleDevice || {};
  return stampLines(image, [
    ['Company Name', device.organization_name || device.organization || ''],
    ['Vehicle', row.vehicle_number || ''],
    ['Weighing', row.step === 'gross' ? 'Gross' : 'Tare'],
    ['Weight', `${Number(locked.weight_kg ?? locked.weight).toLocaleString()} kg`],
    ['Camera', positionLabel(shot.position)],
    ['Date', stampDate()],
    ['Console', device.name || ''],
    ['Location', siteText(device)],
  ]);
}

function drawPhotos() {
  const holder = byId('wb-photos');
  if (!holder) return;
  kit.clear(holder);
  for (const photo of wb.photos) {
    const tile = kit.el('button', { type: 'button', class: 'wb-photo' });
    tile.appendChild(kit.el('img', { src: photo.data_url, alt: positionLabel(photo.position) }));
    tile.insertAdjacentHTML('beforeend', pill(positionLabel(photo.position), 'status-info'));
    tile.addEventListener('click', () => openImageViewer(
      wb.photos.map((item) => ({ src: item.data_url, label: positionLabel(item.position) })), wb.photos.indexOf(photo)));
    holder.appendChild(tile);
  }
  for (const text of wb.failed) holder.appendChild(kit.el('div', { class: 'wb-photo is-failed' }, text));
}

async function takePhotos(locked, row) {
  wb.capturing = true;
  byId('wb-images').hidden = false;
  kit.setText(byId('wb-images-note'), 'Taking photos from the weighbridge cameras…');
  drawSave();
  const shots = await quietly('capture_weighbridge_photos', {}, []);
  const photos = [];
  const failed = [];
  for (const shot of Array.isArray(shots) ? shots : []) {
    if (!shot || !shot.data_url) {
      failed.push(`${positionLabel(shot && shot.position)}: ${(shot && shot.error) || ''}`);
      continue;
    }
    try {
      photos.push({ position: shot.position, data_url: await stampPhoto(shot, row, locked) });
    } catch (failure) {
      failed.push(`${positionLabel(shot.position)}: ${errorText(failure)}`);
    }
  }
  if (wb.locked !== locked) return;
  wb.photos = photos;
  wb.failed = failed;
  wb.capturing = false;
  kit.setText(byId('wb-images-note'), photos.length || failed.length ? '' : 'No weighbridge camera is set. Add them in Settings.');
  drawPhotos();
  drawSave();
}

// ---- saving ----

async function saveWeighment() {
  const row = wb.current;
  if (!row || !wb.locked || wb.capturing) return;
  const save = byId('wb-save');
  let invoice = null;
  if (row.step === 'gross') {
    const field = byId('wb-invoice-weight');
    const typed = String(field.value || '').trim();
    const problem = typed === '' ? 'Enter the invoice weight from the supplier\'s invoice or challan.' : invoiceWeightProblem('wb-invoice-weight');
    if (problem) {
      field.focus();
      toast(problem, 'error');
      return;
    }
    invoice = { weight: typed, unit: byId('wb-invoice-unit').value, waybill: byId('wb-waybill').value };
  }
  save.disabled = true;
  const opening = wb.opening;
  const common = { locked: wb.locked, checklist: checklist(), photos: wb.photos, failed: wb.failed };
  // The words of the answer are those of this weighing, also when the person has moved on meanwhile.
  const vehicle = row.vehicle_number;
  const gross = lockedKg();
  try {
    if (row.step === 'gross') {
      const clientRef = await invoke('save_gross_weight', { vehicle: row.source, ...common, invoice });
      toast(`Gross ${kg(gross)} saved for ${vehicle}. Weigh it again once it is empty.`, 'success');
      printSlip('weighment', clientRef, true);
    } else {
      const net = await invoke('save_tare_weight', { weighment: row.source, ...common });
      toast(`${vehicle} weighed: net ${kg(net)}.`, 'success');
      printSlip('weighment', row.source.client_ref, true);
    }
  } catch (failure) {
    toast(errorText(failure), 'error');
    drawSave();
    return;
  }
  // Saved after the person left this weighment: another one opened meanwhile (with a lock of its
  // own) stays as it is; the list, when it shows, is read again.
  if (wb.opening !== opening) {
    if (!wb.current) await loadWeighbridge();
    return;
  }
  closeWeighment();
  await loadWeighbridge();
}

// ---- clearing weights ----

function askClear(row) {
  const name = row.vehicle_number || 'this vehicle';
  kit.showModal({
    type: 'warning',
    title: 'Clear Weights',
    message: `<p>${esc(`Clear the weights of ${name}? The vehicle entry stays; the vehicle goes back to Waiting for Gross. This is recorded in Dravenley's Activity log.`)}</p>`,
    inputs: [{ id: 'wb-clear-reason', label: 'Reason', required: true, placeholder: 'e.g. Weighed the wrong vehicle' }],
    buttons: ['cancel', {
      text: 'Clear Weights',
      class: 'btn btn-danger',
      onClick: async (fields) => {
        const reason = String(fields['wb-clear-reason'] || '').trim();
        if (!reason) {
          toast('Give the reason the weights are being cleared.', 'error');
          return;
        }
        // The dialog may be closed meanwhile and another opened in its place (its fields are made anew):
        // only this one closes when the answer comes.
        const asked = document.getElementById('wb-clear-reason');
        try {
          await invoke('clear_weighment', { weighment: row.source, reason });
        } catch (failure) {
          toast(errorText(failure), 'error');
          return;
        }
        if (asked && asked.isConnected) kit.closeModal();
        toast(`Weights cleared. ${row.vehicle_number || 'The vehicle'} is back to Waiting for Gross.`, 'success');
        await loadWeighbridge();
      },
    }],
  });
}

// ---- opening ----

export async function openWeighbridge() {
  ensureFrame();
  closeWeighment();
  renderScale();
  await renderScalePickers(byId('weighment-view'));
  await loadWeighbridge();
  await refreshTestCard();
}

// Reads the list again and opens the weighing `clientRef` when it is still listed; the list stays
// otherwise. Only weighments carry a weighing's reference (a vehicle waiting for its gross does not).
export async function openWeighmentByRef(clientRef) {
  await loadWeighbridge();
  const index = wb.items.findIndex((row) => row.step !== 'gross' && row.source && row.source.client_ref === clientRef);
  if (index < 0) return;
  // Home opens a weighing from its own row, which is gone once this screen shows: the "⋯" of the
  // weighing's row here stands for it, so the focus comes back there when the form closes.
  focusRowMenu(byId('wb-body'), (tr) => tr.dataset.item === String(index));
  openWeighment(index);
}

function reloadQuietly() {
  if (shell.currentView === 'weighment' && !wb.current) loadWeighbridge();
}

export function bindWeighbridge() {
  onViewShown('weighment', openWeighbridge);
  setLockRedraw('weighbridge', drawLock);
  listen('vehicle-sync', reloadQuietly);
  listen('setup-refreshed', reloadQuietly);
  homeLinks.openWeighment = openWeighmentByRef;
}


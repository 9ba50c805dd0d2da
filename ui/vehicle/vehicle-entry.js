// Vehicle Entry, the gate screen: the list of vehicle entries recorded on this PC, one entry's
// record with its movements, photos and documents, the new-entry form and the Mark In / Mark Out
// form. Records are saved here first and uploaded in the background; the screen only reads the
// setup, so it keeps working while Dravenley cannot be reached.
import { focusRowMenu, homeLinks } from '../core/home-links.js';
import { invoke, listen } from '../core/bridge.js';
import { onViewShown, shell } from '../core/shell.js';
import { toast } from '../core/messages.js';
import { renderSync } from '../core/sync-chip.js';
import { clockSort, daySort } from '../core/sort-values.js';
import {
  attachmentsHtml, bindAttachments, missingPhotoMessage, photoImages, placeImageCards, renderAttachments, renderImageCard,
  savedPhotos, setCardRules,
} from './photo-card.js';
import { printSlip } from './print-slip.js';
import { FORM_CARD, bindEntryForm, entryFormHtml, fillOrders, isSealed, resetEntryForm, setFormAfterSave } from './vehicle-form.js';
import {
  consoleMode, currentDirection, digitsOnly, entryContacts, entryDriver, entryRecords, errorText, fillSelect, formatClock, formatDate,
  imageLimit, loadPill, locationPill, pill, purposeLabel, refuse, rolePill, rowUploadState, setupPurposeLabel, setPageHint, setSelect, textOrDash,
  titleCase, uploadPill, ve, vehicleTypeLabel,
} from './vehicle-shared.js';

export { currentDirection, entryContacts, entryDriver, purposeLabel } from './vehicle-shared.js';
export { fineKg, invoiceWeightProblem, kg, printSlip } from './print-slip.js';

const kit = window.Dravenley;
const esc = (text) => kit.escapeHtml(text);
const VIEW_CARD = 'vehicle-view-images';
const MOVE_CARD = 'vehicle-movement-images';
const PANELS = ['vehicle-list-container', 'vehicle-view-container', 'vehicle-form-container', 'vehicle-movement-form-container'];
const NOT_CONSOLE_NOTE = 'Your organization records vehicle entries in Dravenley. To record them here, an admin can switch Vehicle Entry to Control Console in Module Settings.';
const OFFLINE_NOTE = 'Dravenley can\'t be reached. Entries are saved on this PC and upload by themselves once it is back.';
const OTHER_VENDOR = '__other__';
// Counts the records opened (and left): photos fetched for an earlier one are dropped.
let viewRound = 0;
// The documents the record's popover lists now.
let drawnDocuments = '';

function byId(id) {
  return document.getElementById(id);
}

function value(id) {
  const field = byId(id);
  return field ? String(field.value || '').trim() : '';
}

// ---- the page frame ----

function listHtml() {
  const hidden = (label) => `<th data-col-default="hidden">${esc(label)}</th>`;
  const option = (v, text) => `<option value="${v}">${esc(text)}</option>`;
  return `
    <div class="list-header">
      <div class="select-wrapper"><select id="vehicle-location-filter" data-list-filter="#vehicle-body" data-filter-key="location" aria-label="All Vehicles">
        ${option('', 'All Vehicles')}${option('in', 'In Plant')}${option('out', 'Out of Plant')}</select></div>
      <div class="select-wrapper"><select id="vehicle-upload-filter" data-list-filter="#vehicle-body" data-filter-key="upload" aria-label="All Uploads">
        ${option('', 'All Uploads')}${option('pending', 'Waiting')}${option('synced', 'Uploaded')}${option('failed', 'Not Accepted')}</select></div>
      <input type="search" class="list-search" placeholder="Search vehicle entries" aria-label="Search vehicle entries" data-list-search="#vehicle-body">
    </div>
    <div class="table-card"><table class="data-table" id="vehicle-table" data-columns-key="console-vehicle-entries">
      <thead><tr><th>Vehicle No</th><th>Driver Details</th><th>Location</th><th>Entry Date</th><th>Entry Time</th><th>Upload Status</th>
        ${hidden('Transport Name')}${hidden('Entry Type')}${hidden('Vehicle Type')}${hidden('Purchase Order')}${hidden('Vendor')}
        ${hidden('Invoice Number')}${hidden('Waybill No')}${hidden('Delay Reason')}${hidden('Movements')}
        <th class="actions-header">Actions</th></tr></thead>
      <tbody id="vehicle-body"></tbody></table></div>`;
}

function recordHtml() {
  return `
    <div class="profile-card ve-record">
      <div class="profile-card-header ve-head">
        <div><h2 class="ve-title"><span id="vehicle-view-title"></span> ${attachmentsHtml('vehicle-view', false)}</h2><p class="ve-subtitle" id="vehicle-view-subtitle"></p></div>
        <div class="action-buttons">
          <button type="button" class="btn btn-primary" id="btn-vehicle-mark"></button>
          <button type="button" class="btn btn-secondary" id="btn-vehicle-retry">Try Upload Again</button>
          <button type="button" class="btn btn-secondary" id="btn-vehicle-print">Print Gate Pass</button>
          <button type="button" class="btn btn-secondary" id="btn-close-vehicle-entry-view">Close</button>
        </div>
      </div>
      <section class="card ve-card"><div class="ve-details" id="vehicle-view-details"></div></section>
      <div data-vehicle-images-card="${VIEW_CARD}" data-readonly></div>
      <div id="vehicle-view-movement-photos"></div>
      <section class="card ve-card">
        <h2 class="up-section-title"><span class="up-title-icon"><span class="ui-icon ui-icon--history" aria-hidden="true"></span></span>Movement History</h2>
        <div class="table-card"><table class="data-table" id="vehicle-history-table" data-columns-key="console-vehicle-movements">
          <thead><tr><th>Direction</th><th>Purpose</th><th>Date</th><th>Time</th><th>Load Status</th>
            <th data-col-default="hidden">Driver</th><th data-col-default="hidden">Purchase Order</th><th data-col-default="hidden">Invoice Number</th>
            <th data-col-default="hidden">Vendor Name</th><th data-col-default="hidden">Waybill No</th><th data-col-default="hidden">Reason</th></tr></thead>
          <tbody id="vehicle-history-body"></tbody></table></div>
      </section>
    </div>`;
}

function movementHtml() {
  const row = (label, id, control, extra = '') =>
    `<div class="form-field ve-field" id="${id}-row" ${extra}><label for="${id}">${esc(label)}<span class="required" data-required-mark>*</span></label>${control}</div>`;
  return `
    <div class="profile-card ve-form">
      <div class="profile-card-header ve-head"><div><h2 class="ve-title" id="vehicle-movement-title"></h2><p class="ve-subtitle" id="vehicle-movement-subtitle"></p></div></div>
      <section class="card ve-card"><div class="ve-grid">
        ${row('Purpose', 'movement_purpose', '<div class="select-wrapper"><select id="movement_purpose"></select></div>')}
        ${row('Load Status', 'movement_load_status', '<div class="select-wrapper"><select id="movement_load_status"></select></div>')}
        ${row('Purchase Order', 'movement_po', '<div class="select-wrapper" data-searchable="true"><select id="movement_po"></select></div>', 'data-for="delivery"')}
        ${row('Driver Name', 'movement_driver_name', '<input type="text" id="movement_driver_name" maxlength="150" placeholder="Driver for this delivery">', 'data-for="delivery"')}
        <div class="form-field ve-field" id="movement_driver_phone-row" data-for="delivery"><label for="movement_driver_phone">Driver Phone</label>
          <span class="ve-phone"><span class="ve-phone-prefix">+91</span><input type="text" id="movement_driver_phone" maxlength="10" inputmode="numeric" placeholder="10-digit mobile number"></span></div>
        ${row('Invoice Number', 'movement_invoice', '<input type="text" id="movement_invoice" maxlength="100" placeholder="Vendor invoice number">', 'data-for="invoice"')}
        ${row('Vendor Name', 'movement_vendor', `<div id="movement_vendor-pick"><div class="select-wrapper" data-searchable="true"><select id="movement_vendor"></select></div></div>
          <input type="text" id="movement_vendor_other" maxlength="255" placeholder="Type the vendor name" hidden>`, 'data-for="invoice"')}
        ${row('Reason', 'movement_reason', '<input type="text" id="movement_reason" maxlength="500" placeholder="Why the vehicle is moving">', 'data-for="reason"')}
      </div></section>
      <div data-vehicle-images-card="${MOVE_CARD}"></div>
      <div class="form-actions">
        <button type="button" class="btn btn-secondary" id="btn-cancel-vehicle-movement">Cancel</button>
        <button type="button" class="btn btn-primary" id="btn-save-vehicle-movement"></button>
      </div>
    </div>`;
}

function frameHtml() {
  return `
    <div class="page-header ve-page-header"><button type="button" class="btn btn-ghost-dark page-back" data-view="home"><span class="ui-icon ui-icon--chevron-left" aria-hidden="true"></span>Back</button><h1>Vehicle Entry<span class="help-tooltip" tabindex="0" data-page-hint hidden><span class="ui-icon ui-icon--info help-icon" aria-hidden="true"></span><span class="tooltip-content"></span></span></h1>
      <button type="button" class="btn btn-primary" id="btn-new-vehicle-entry" hidden>New Vehicle Entry</button></div>
    <div id="vehicle-page" class="ve-pages">
      <div id="vehicle-list-container" class="ve-page">${listHtml()}</div>
      <div id="vehicle-view-container" class="ve-page" hidden>${recordHtml()}</div>
      <div id="vehicle-form-container" class="ve-page" hidden>${entryFormHtml()}</div>
      <div id="vehicle-movement-form-container" class="ve-page" hidden>${movementHtml()}</div>
    </div>`;
}

function ensureFrame() {
  const view = byId('vehicle-view');
  if (!view || byId('vehicle-page')) return;
  view.innerHTML = frameHtml();
  placeImageCards(view);
  kit.initCustomSelects(view);
  kit.initListFilters(view);
  kit.initListSearch(view);
  bindEntryForm();
  bindAttachments('vehicle-view', null);
  byId('btn-new-vehicle-entry').addEventListener('click', openEntryForm);
  byId('btn-cancel-vehicle-entry').addEventListener('click', () => showPanel('vehicle-list-container'));
  byId('btn-close-vehicle-entry-view').addEventListener('click', () => showPanel('vehicle-list-container'));
  byId('btn-cancel-vehicle-movement').addEventListener('click', () => showPanel('vehicle-view-container'));
  byId('btn-vehicle-mark').addEventListener('click', () => ve.current && openMovementForm());
  held('btn-vehicle-retry', retryUpload);
  held('btn-vehicle-print', () => ve.current && printSlip('vehicle', ve.current.client_ref, false));
  held('btn-save-vehicle-movement', saveMovement);
  byId('movement_purpose').addEventListener('change', drawMovementRows);
  byId('movement_po').addEventListener('change', drawMovementRows);
  byId('movement_vendor').addEventListener('change', drawMovementRows);
  digitsOnly(byId('movement_driver_phone'));
}

// A button that calls the back end runs once at a time: a second press while it runs is ignored.
function held(id, work) {
  const button = byId(id);
  button.addEventListener('click', () => kit.holdWhile(button, work));
}

function showPanel(id) {
  for (const panel of PANELS) {
    const element = byId(panel);
    if (element) element.hidden = panel !== id;
  }
  if (id !== 'vehicle-movement-form-container') ve.movementDirection = null;
  // Leaving the record (for the list or a new entry) drops the photos still coming for it.
  if (id === 'vehicle-list-container' || id === 'vehicle-form-container') viewRound += 1;
}

function panelShown(id) {
  const element = byId(id);
  return !!element && !element.hidden;
}

// ---- the setup ----

async function loadSetup() {
  try {
    const answer = await invoke('vehicle_setup');
    ve.setup = answer && answer.data ? answer.data : null;
    ve.offline = !!(answer && answer.offline);
    if (!ve.setup) throw new Error('');
  } catch (failure) {
    ve.setup = null;
    ve.offline = false;
    setPageHint('vehicle-view', errorText(failure));
    byId('btn-new-vehicle-entry').hidden = true;
    return;
  }
  byId('btn-new-vehicle-entry').hidden = !consoleMode();
  if (!consoleMode()) setPageHint('vehicle-view', NOT_CONSOLE_NOTE);
  else setPageHint('vehicle-view', ve.offline ? OFFLINE_NOTE : '');
}

// ---- the list ----

function listRow(entry) {
  const fields = entry.fields || {};
  const direction = currentDirection(entry);
  const upload = rowUploadState(entry);
  const tr = kit.el('tr', { 'data-filter-location': direction, 'data-filter-upload': upload, 'data-ref': entry.client_ref });
  const failed = entryRecords(entry).find((record) => record.state === 'failed');
  if (failed && failed.message) tr.title = failed.message;
  const cell = (html, sortValue = '') => {
    const td = kit.el('td', { 'data-sort-value': sortValue || null });
    td.innerHTML = html;
    tr.appendChild(td);
  };
  cell(`<strong>${esc(textOrDash(fields.vehicle_number))}</strong><button type="button" data-row-open hidden aria-label="Open"></button>`);
  tr.querySelector('[data-row-open]').addEventListener('click', () => openVehicleView(entry.client_ref));
  cell(esc(textOrDash(entryDriver(entry))));
  cell(locationPill(direction));
  cell(esc(formatDate(entry.recorded_at)), daySort(entry.recorded_at));
  cell(esc(formatClock(entry.recorded_at)), clockSort(entry.recorded_at));
  cell(uploadPill(upload));
  cell(esc(textOrDash(fields.transport_name)));
  cell(esc(titleCase(fields.entry_type)));
  cell(esc(textOrDash(vehicleTypeLabel(fields.vehicle_type))));
  cell(esc(textOrDash(fields.expected_po)));
  cell(esc(textOrDash(fields.vendor_name)));
  cell(esc(textOrDash(fields.invoice_number)));
  cell(esc(textOrDash(fields.vendor_gate_pass_referance)));
  cell(esc(textOrDash(fields.delay_reason)));
  cell(esc(String(((entry.movements || []).length) + 1)));
  const actions = kit.el('td', { class: 'actions-cell' });
  if (consoleMode() && entry.state !== 'failed') {
    const mark = kit.el('button', { type: 'button', class: 'btn btn-secondary' }, direction === 'in' ? 'Mark Out' : 'Mark In');
    // The record opens with its movement form over it at once; the record's photos come meanwhile.
    mark.addEventListener('click', () => {
      if (openVehicleView(entry.client_ref)) openMovementForm();
    });
    actions.appendChild(mark);
  }
  const print = kit.el('button', { type: 'button', class: 'btn btn-secondary' }, 'Print Gate Pass');
  print.addEventListener('click', () => kit.holdWhile(print, () => printSlip('vehicle', entry.client_ref, false)));
  actions.appendChild(print);
  tr.appendChild(actions);
  return tr;
}

// What a row shows, to tell whether it must be drawn again.
const rowDrawn = new WeakMap();
function rowSignature(entry) {
  const fields = entry.fields || {};
  return JSON.stringify([consoleMode(), vehicleTypeLabel(fields.vehicle_type), entry]);
}

// Brings the list up to date: a row whose entry has not changed is kept as it is (with a menu the
// person has open on it), and only new or changed rows are made, so a reload after every upload
// run takes nothing from under the person's hand. While a row's menu is open, or a press on a row
// has not had its click, the draw waits until it is let go.
function drawList() {
  const body = byId('vehicle-body');
  if (body) kit.redrawList(body, () => drawRows(body));
}

function drawRows(body) {
  if (!ve.entries.length) {
    kit.clear(body);
    body.innerHTML = kit.tableEmptyRow('No vehicle entries on this console yet.', 16);
    return;
  }
  const shown = new Map([...body.rows].filter((tr) => rowDrawn.has(tr)).map((tr) => [tr.dataset.ref, tr]));
  const rows = ve.entries.map((entry) => {
    const signature = rowSignature(entry);
    const kept = shown.get(entry.client_ref);
    if (kept && rowDrawn.get(kept) === signature) return kept;
    const tr = listRow(entry);
    rowDrawn.set(tr, signature);
    return tr;
  });
  // Nothing new: the rows stay where they are, in the order a sort of the table may have given them.
  if (rows.length === body.rows.length && rows.every((tr) => tr.isConnected)) return;
  const wanted = new Set(rows);
  for (const tr of [...body.rows]) if (!wanted.has(tr)) tr.remove();
  rows.forEach((tr, index) => {
    const there = body.rows[index] || null;
    if (there !== tr) body.insertBefore(tr, there);
  });
}

async function fetchEntries() {
  try {
    const answer = await invoke('vehicle_entries');
    return Array.isArray(answer) ? answer : [];
  } catch {
    return [];
  }
}

// Loads may run side by side (a save, an upload's event, the screen opening): only the one started
// last is drawn, so an older answer arriving late never puts back an older list, and every caller
// resumes once the list drawn is at least as new as the one it asked for.
let newestLoad = null;

export function loadVehicleList() {
  ensureFrame();
  const load = fetchEntries().then((entries) => {
    if (newestLoad !== load) return newestLoad;
    ve.entries = entries;
    drawList();
    followOpenEntry();
    return undefined;
  });
  newestLoad = load;
  return load;
}

// ---- the record ----

function failedSubtitle(entry) {
  const failed = entryRecords(entry).find((record) => record.state === 'failed');
  if (failed) return `Dravenley did not accept this: ${failed.message || 'check the details'}`;
  if (entry.gate_pass) return String(entry.gate_pass);
  if (entry.state === 'pending') return 'Not uploaded yet';
  return 'Vehicle Entry';
}

function detailRow(label, html, wide) {
  return `<div class="ve-detail${wide ? ' is-wide' : ''}"><span class="ve-detail-label">${esc(label)}</span><span class="ve-detail-value">${html}</span></div>`;
}

function siteName() {
  const site = shell.consoleDevice && shell.consoleDevice.site;
  if (!site) return '';
  return typeof site === 'object' ? String(site.name || site.address || '') : String(site);
}

function detailsHtml(entry) {
  const fields = entry.fields || {};
  const text = (v) => esc(textOrDash(v));
  const direction = fields.vehicle_direction;
  const contacts = entryContacts(entry);
  const contactHtml = contacts.length
    ? contacts.map((c) => `<span class="ve-contact-line"><strong>${esc(c.name || '')}</strong> ${rolePill(c.role)} ${esc(`+91 ${String(c.phone || '').replace(/^\+91/, '')}`)}</span>`).join('')
    : esc('No contacts added.');
  const site = siteName();
  return detailRow('Transport Name', text(fields.transport_name)) +
    detailRow('Vehicle Number', text(fields.vehicle_number)) +
    detailRow('Vehicle Type', text(vehicleTypeLabel(fields.vehicle_type))) +
    detailRow('Vehicle Direction', direction === 'in' ? pill('In', 'status-active') : direction === 'out' ? pill('Out', 'status-inactive') : '-') +
    detailRow('Current Location', locationPill(currentDirection(entry))) +
    detailRow('Load Status', fields.load_status ? loadPill(fields.load_status) : '-') +
    detailRow('Purchase Order', text(fields.expected_po)) +
    detailRow('Invoice Number', text(fields.invoice_number)) +
    detailRow('Vendor Name', text(fields.vendor_name)) +
    detailRow('Entry Date', esc(formatDate(entry.recorded_at))) +
    detailRow('Entry Time', esc(formatClock(entry.recorded_at))) +
    detailRow('Location', esc(site ? `${site} · Console site` : 'Site not set in Dravenley')) +
    detailRow('Recorded On', text(shell.consoleDevice && shell.consoleDevice.name)) +
    detailRow('Contacts', contactHtml, true) +
    detailRow('Delay Reason', text(fields.delay_reason));
}

function historyRow(record, isEntry) {
  const fields = record.fields || {};
  const direction = isEntry ? fields.vehicle_direction : fields.direction;
  const tr = kit.el('tr');
  if (record.state === 'failed' && record.message) tr.title = record.message;
  const cells = [
    direction === 'in' ? pill('In', 'status-active') : pill('Out', 'status-medium'),
    esc(isEntry ? 'Vehicle Entry' : purposeLabel(fields.purpose)),
    [esc(formatDate(record.recorded_at)), daySort(record.recorded_at)],
    [esc(formatClock(record.recorded_at)), clockSort(record.recorded_at)],
    fields.load_status ? loadPill(fields.load_status) : '-',
    esc(textOrDash(isEntry ? entryDriverOf(record) : fields.driver_name)),
    esc(textOrDash(isEntry ? fields.expected_po : fields.po_reference)),
    esc(textOrDash(fields.invoice_number)),
    esc(textOrDash(fields.vendor_name)),
    esc(textOrDash(fields.vendor_gate_pass_referance)),
    esc(textOrDash(fields.reason)),
  ];
  for (const cell of cells) {
    const [html, sortValue] = Array.isArray(cell) ? cell : [cell, ''];
    const td = kit.el('td', { 'data-sort-value': sortValue || null });
    td.innerHTML = html;
    tr.appendChild(td);
  }
  return tr;
}

function entryDriverOf(entry) {
  return entryDriver(entry);
}

// The record's photos, then one group per movement that has photos, fetched one by one; what comes
// after the person opened another record or left this one is dropped.
async function loadRecordPhotos(entry) {
  const round = ++viewRound;
  const wanted = () => round === viewRound;
  const holder = byId('vehicle-view-movement-photos');
  renderImageCard(VIEW_CARD, [], false);
  kit.clear(holder);
  const images = await photoImages(entry.photos, wanted);
  if (!wanted()) return;
  renderImageCard(VIEW_CARD, images, false);
  let index = 0;
  for (const movement of entry.movements || []) {
    if (!(movement.photos || []).length) continue;
    const moved = await photoImages(movement.photos, wanted);
    if (!wanted()) return;
    const id = `vehicle-movement-photos-${index++}`;
    const fields = movement.fields || {};
    const group = kit.el('div', { class: 've-move-photos' });
    group.innerHTML = `<p class="ve-move-head">${fields.direction === 'in' ? pill('In', 'status-active') : pill('Out', 'status-medium')}
      ${esc(`${purposeLabel(fields.purpose)} · ${formatDate(movement.recorded_at)} · ${formatClock(movement.recorded_at)}`)}</p>
      <div data-vehicle-images-card="${id}" data-readonly></div>`;
    holder.appendChild(group);
    placeImageCards(group);
    renderImageCard(id, moved, false);
  }
}

// The stored photos of an entry and its movements, to tell whether they changed.
function photoFiles(entry) {
  return JSON.stringify(entryRecords(entry).map((record) => (record.photos || []).map((photo) => [photo.slot, photo.file])));
}

function drawRecordButtons(entry) {
  const direction = currentDirection(entry);
  const mark = byId('btn-vehicle-mark');
  kit.setText(mark, direction === 'in' ? 'Mark Out' : 'Mark In');
  mark.hidden = !consoleMode() || entry.state === 'failed';
  byId('btn-vehicle-retry').hidden = !entryRecords(entry).some((record) => record.state === 'failed');
}

// Everything the record shows but its photos.
function drawRecord(entry) {
  const fields = entry.fields || {};
  kit.setText(byId('vehicle-view-title'), fields.vehicle_number || 'Vehicle Entry Details');
  kit.setText(byId('vehicle-view-subtitle'), failedSubtitle(entry));
  byId('vehicle-view-details').innerHTML = detailsHtml(entry);
  drawRecordButtons(entry);
  const history = byId('vehicle-history-body');
  kit.clear(history);
  history.appendChild(historyRow(entry, true));
  for (const movement of entry.movements || []) history.appendChild(historyRow(movement, false));
  // The documents' list is made again only when they changed, so a name pressed while an upload
  // run redraws the record still opens.
  const documents = JSON.stringify([entry.client_ref, entry.documents || []]);
  if (documents === drawnDocuments) return;
  drawnDocuments = documents;
  renderAttachments('vehicle-view', entry.documents || [], (file) => {
    invoke('open_vehicle_document', { file: file.file }).catch((failure) => toast(errorText(failure), 'error'));
  }, null);
}

// Shows an entry's record at once (its photos follow as they are fetched); answers whether the
// entry was found.
export function openVehicleView(clientRef) {
  ensureFrame();
  const entry = ve.entries.find((item) => item.client_ref === clientRef);
  if (!entry) return false;
  ve.current = entry;
  drawRecord(entry);
  showPanel('vehicle-view-container');
  loadRecordPhotos(entry);
  return true;
}

function recordOpen(clientRef) {
  return !!ve.current && ve.current.client_ref === clientRef
    && (panelShown('vehicle-view-container') || panelShown('vehicle-movement-form-container'));
}

// A new list (an upload that ended, a save, a retry) reaches the open record too: its subtitle,
// buttons, rows and history follow, and its photos when they changed. A movement form left open on
// an entry that is now refused goes back to the record, which tells why: a refused entry is not
// marked in or out until it is accepted.
function followOpenEntry() {
  const open = ve.current;
  if (!open || !recordOpen(open.client_ref)) return;
  const fresh = ve.entries.find((item) => item.client_ref === open.client_ref);
  if (!fresh) return;
  ve.current = fresh;
  if (fresh.state === 'failed' && panelShown('vehicle-movement-form-container')) showPanel('vehicle-view-container');
  if (JSON.stringify(fresh) === JSON.stringify(open)) return;
  drawRecord(fresh);
  if (photoFiles(fresh) !== photoFiles(open)) loadRecordPhotos(fresh);
}

// Sends every refused record of the entry again (the entry first, then its movements); the list and
// the record, if it is still open, then show them waiting.
async function retryUpload() {
  const entry = ve.current;
  if (!entry) return;
  try {
    for (const record of entryRecords(entry)) {
      if (record.state === 'failed') await invoke('retry_vehicle_upload', { clientRef: record.client_ref });
    }
  } catch (failure) {
    toast(errorText(failure), 'error');
    return;
  }
  toast('Uploading again.', 'info');
  await loadVehicleList();
}

// ---- the new-entry form ----

function openEntryForm() {
  if (!consoleMode()) return;
  ve.current = null;
  resetEntryForm();
  showPanel('vehicle-form-container');
}

// After a save the new record opens, unless the person has left the form meanwhile.
setFormAfterSave(async (clientRef, sameForm) => {
  await loadVehicleList();
  if (sameForm && panelShown('vehicle-form-container')) openVehicleView(clientRef);
});

// ---- the movement form ----

function orders() {
  return (ve.setup && ve.setup.purchase_orders) || [];
}

function movementOrder() {
  const id = value('movement_po');
  return id ? orders().find((order) => String(order.id) === id) || null : null;
}

function movementPurpose() {
  const purposes = (ve.setup && ve.setup.movement_purposes) || [];
  return purposes.find((purpose) => purpose.value === value('movement_purpose')) || null;
}

function drawMovementRows() {
  const purpose = movementPurpose();
  const delivery = !!purpose && purpose.value === 'delivery';
  const invoice = !!purpose && !!purpose.invoice;
  const reason = !!purpose && !!purpose.reason;
  const order = movementOrder();
  for (const row of document.querySelectorAll('#vehicle-movement-form-container [data-for]')) {
    const kind = row.dataset.for;
    row.hidden = !(kind === 'delivery' ? delivery : kind === 'invoice' ? invoice : reason);
  }
  byId('movement_vendor-row').hidden = !invoice || (delivery && !!order && !!order.vendor_name);
  const other = value('movement_vendor') === OTHER_VENDOR;
  byId('movement_vendor_other').hidden = !other;
}

function openMovementForm() {
  const entry = ve.current;
  if (!entry || !consoleMode() || entry.state === 'failed') return;
  const direction = currentDirection(entry) === 'in' ? 'out' : 'in';
  ve.movementDirection = direction;
  const word = direction === 'in' ? 'In' : 'Out';
  kit.setText(byId('vehicle-movement-title'), `Mark ${word}`);
  kit.setText(byId('vehicle-movement-subtitle'), (entry.fields && entry.fields.vehicle_number) || '');
  kit.setText(byId('btn-save-vehicle-movement'), `Record ${word}`);
  const purposes = ((ve.setup && ve.setup.movement_purposes) || []).filter((p) => !p.direction || p.direction === direction);
  fillSelect(byId('movement_purpose'), [['', 'Select Purpose', true]].concat(purposes.map((p) => [p.value, p.label])));
  byId('movement_purpose').value = '';
  fillSelect(byId('movement_load_status'), [['', 'Select Load Status', true], ['loaded', 'Loaded'], ['empty', 'Empty']]);
  byId('movement_load_status').value = '';
  fillSelect(byId('movement_po'), [['', 'Select Purchase Order', true]].concat(orders().map((order) => [String(order.id),
    order.vendor_name ? `${order.title} (${order.vendor_name})` : String(order.title)])));
  byId('movement_po').value = '';
  const vendors = [...new Set(orders().map((order) => order.vendor_name).filter(Boolean))].sort();
  fillSelect(byId('movement_vendor'), [['', 'Select Vendor', true]].concat(vendors.map((name) => [name, name]), [[OTHER_VENDOR, 'Other']]));
  byId('movement_vendor').value = '';
  for (const id of ['movement_driver_name', 'movement_driver_phone', 'movement_invoice', 'movement_vendor_other', 'movement_reason']) byId(id).value = '';
  renderImageCard(MOVE_CARD, [], true);
  setSelect(byId('movement_purpose'), '');
  showPanel('vehicle-movement-form-container');
}

function movementVendor() {
  const order = movementOrder();
  const purpose = movementPurpose();
  if (purpose && purpose.value === 'delivery' && order && order.vendor_name) return order.vendor_name;
  const chosen = value('movement_vendor');
  return chosen === OTHER_VENDOR ? value('movement_vendor_other') : chosen;
}

function checkMovement() {
  const purpose = movementPurpose();
  if (!purpose) return refuse('Choose the purpose of this movement.', 'movement_purpose');
  if (!value('movement_load_status')) return refuse('Choose whether the vehicle is loaded or empty.', 'movement_load_status');
  if (purpose.value === 'delivery') {
    if (!movementOrder()) return refuse('Choose the purchase order this delivery brings material for.', 'movement_po');
    if (!value('movement_driver_name')) return refuse('Enter the driver name for this delivery.', 'movement_driver_name');
    const phone = value('movement_driver_phone');
    if (phone && !/^\d{10}$/.test(phone)) return refuse('Enter the driver phone as 10 digits.', 'movement_driver_phone');
  }
  if (purpose.invoice) {
    if (!value('movement_invoice')) return refuse('Enter the invoice number.', 'movement_invoice');
    if (!movementVendor()) {
      return value('movement_vendor') === OTHER_VENDOR
        ? refuse('Type the vendor name.', 'movement_vendor_other')
        : refuse('Choose the vendor, or Other to type the name.', 'movement_vendor');
    }
  }
  if (purpose.reason && !value('movement_reason')) return refuse('Enter the reason for this movement.', 'movement_reason');
  const missing = missingPhotoMessage(MOVE_CARD);
  if (missing) return refuse(missing);
  return true;
}

function movementFields() {
  const purpose = movementPurpose();
  const delivery = purpose.value === 'delivery';
  const order = delivery ? movementOrder() : null;
  return {
    direction: ve.movementDirection,
    purpose: purpose.value,
    load_status: value('movement_load_status'),
    invoice_number: purpose.invoice ? value('movement_invoice') : '',
    vendor_name: purpose.invoice ? movementVendor() : '',
    expected_po_id: order ? String(order.id) : '',
    po_reference: order ? String(order.reference || '') : '',
    driver_name: delivery ? value('movement_driver_name') : '',
    driver_phone: delivery ? value('movement_driver_phone') : '',
    reason: purpose.reason ? value('movement_reason') : '',
  };
}

async function saveMovement() {
  const entry = ve.current;
  if (!entry || entry.state === 'failed' || !ve.movementDirection || !checkMovement()) return;
  const direction = ve.movementDirection;
  try {
    await invoke('save_vehicle_movement', { entryRef: entry.client_ref, fields: movementFields(), photos: savedPhotos(MOVE_CARD) });
  } catch (failure) {
    toast(errorText(failure), 'error');
    return;
  }
  await loadVehicleList();
  // The record shows again with the movement, unless the person has moved on to another.
  if (recordOpen(entry.client_ref)) openVehicleView(entry.client_ref);
  toast(`Vehicle marked ${direction === 'in' ? 'In Plant' : 'Out of Plant'}.`, 'success');
}

// ---- opening and following ----

export async function openVehicleHome() {
  ensureFrame();
  showPanel('vehicle-list-container');
  await loadSetup();
  await loadVehicleList();
  invoke('vehicle_sync_status').then(renderSync, () => null);
}

// On `setup-refreshed`: the setup again, and an open entry form's orders refilled.
export async function refreshVehicleChoices() {
  if (shell.currentView !== 'vehicle') return;
  const kept = value('expected_po');
  await loadSetup();
  if (panelShown('vehicle-form-container')) fillOrders(kept);
  // Mark In and Mark Out follow the setup's mode on the rows and on an open record.
  drawList();
  if (ve.current && recordOpen(ve.current.client_ref)) drawRecordButtons(ve.current);
}

export function bindVehicleEntry() {
  ensureFrame();
  setCardRules({
    limit: imageLimit,
    sealShown: (cardId) => cardId === FORM_CARD && isSealed(),
  });
  onViewShown('vehicle', openVehicleHome);
  // The list follows every upload while the screen shows, a record or a form open over it
  // included, so it is current whenever it is seen.
  listen('vehicle-sync', () => {
    if (shell.currentView === 'vehicle') loadVehicleList();
  });
  listen('setup-refreshed', refreshVehicleChoices);
  homeLinks.purposeLabel = setupPurposeLabel;
  // Home opens an entry from its own row, which is gone once this screen shows: the "⋯" of the
  // entry's row here stands for it, so the focus comes back there when the record closes.
  homeLinks.openVehicleEntry = async (clientRef) => {
    await loadVehicleList();
    focusRowMenu(byId('vehicle-body'), (tr) => tr.dataset.ref === clientRef);
    openVehicleView(clientRef);
  };
}

// Material Preparation: the lots of this console's stage, the queue of weighed vehicles, new lots,
// finishing unloading and quality checks. Every action is saved on this PC as a unit-wall action
// and uploaded by the back end; until then the page lays it over the server's copy of the lots.
import { takeHookedPhoto } from '../pictures/camera-window.js';
import { guarded } from '../operators/guarded.js';
import { invoke, listen } from '../core/bridge.js';
import { onViewShown } from '../core/shell.js';
import { toast } from '../core/messages.js';
import { printSlip } from '../vehicle/print-slip.js';
import { momentSort, numberSort, sortAttr } from '../core/sort-values.js';
import {
  PREP_ACTIONS, UNLOADING, UPLOAD_STATES, answersTo, buildLots, capitalised, isUnloaded, kg, netOf, notReadyToSign,
  offeredStages, signedKg, stageName, unitsHere, unloadedNet, vehicleFits, waitsForTare,
} from './prep-lots.js';

export { PREP_ACTIONS };

// The unit wall and the weighing panel build on this screen: the page plugs them in before
// `bindPrep`, and the screen calls them through these names.
const parts = { unitWall: null, weighingPanel: null };
export function plugPrepParts(given) {
  Object.assign(parts, given);
}
const fromPart = (part, name) => (...args) => parts[part][name](...args);
const clearPicks = fromPart('unitWall', 'clearPicks');
const prepSelectedUnits = fromPart('unitWall', 'prepSelectedUnits');
const renderPrepWall = fromPart('unitWall', 'renderPrepWall');
const setWallHooks = fromPart('unitWall', 'setWallHooks');
const hideUnitCard = fromPart('unitWall', 'hideUnitCard');
const followPrepScale = fromPart('weighingPanel', 'followPrepScale');
const openPrepRunPanel = fromPart('weighingPanel', 'openPrepRunPanel');
const openPrepUnitPanel = fromPart('weighingPanel', 'openPrepUnitPanel');

const kit = window.Dravenley;
const esc = (text) => kit.escapeHtml(text);
const byId = (id) => document.getElementById(id);

// The page's one state object; the wall and the weighing panel read it.
export const prep = {
  stage: null,
  data: null,
  ops: [],
  offline: false,
  failure: '',
  lots: [],
  queue: [],
  openKey: null,
  picker: null,
  panelOpen: false,
  lastLabel: null,
};

export function errorText(failure) {
  return String(failure && failure.message !== undefined ? failure.message : failure);
}

export function isConsoleMode() {
  return !!prep.data && prep.data.mode === 'console';
}

// The open lot; a lot made on this console keeps answering to its "ref:" key once the server has it.
export function openLot() {
  if (!prep.openKey) return null;
  return prep.lots.find((lot) => answersTo(lot, prep.openKey)) || null;
}

export function pill(words, tone) {
  return `<span class="status-pill ${tone}">${esc(words)}</span>`;
}

function uploadPill(state) {
  const [words, tone] = UPLOAD_STATES[state] || ['-', 'status-idle'];
  return pill(words, tone);
}

// Saves one unit-wall action through the guarded flow (a sign-in when the back end asks for one);
// gives its client_ref, or nothing after a refusal (shown).
export async function savePrepAction(kind, lot, payload) {
  const done = await guarded(() => invoke('save_unit_wall_action', { kind, lot, payload }));
  return done ? done.result : undefined;
}

// ---- labels ----

// The label of a saved unit or run becomes the lot's last label and prints at once when the
// console prints by itself. `stage` is the run's next stage; a unit's is the station stage's.
export function keepLabel(lot, kind, clientRef, stage, unitTypes) {
  const context = {
    lot_code: lot.code || 'Not uploaded yet',
    material: lot.material && lot.material !== '-' ? lot.material : '',
    stage: stage || stageName(lot, prep.stage),
    unit_types: unitTypes,
  };
  prep.lastLabel = { lot: lot.key, kind, clientRef, context };
  printSlip(kind, clientRef, true, context);
}

function lastLabelOf(lot) {
  const label = prep.lastLabel;
  return label && answersTo(lot, label.lot) ? label : null;
}

// ---- loading ----

// The station stage and the setup as the back end gives them now.
async function readPrep() {
  let stage = null;
  try {
    const given = await invoke('station_stage', {});
    stage = given ? String(given) : null;
  } catch {
    stage = null;
  }
  try {
    return { stage, setup: await invoke('unit_wall_setup', {}) };
  } catch (failure) {
    return { stage, failure: errorText(failure) };
  }
}

// Loads overlap (a sync event, then an action's reload): only the newest one is drawn, so an
// answer that comes late never puts back what an action has just changed. A load overtaken by a
// newer one settles with it.
let loads = 0;
let newestLoad = null;

export function loadPrep() {
  const asked = ++loads;
  const load = readPrep().then((read) => {
    if (asked !== loads) return newestLoad;
    prep.stage = read.stage;
    if (read.failure === undefined) {
      const { setup } = read;
      prep.data = (setup && setup.data) || {};
      prep.ops = (setup && setup.ops) || [];
      prep.offline = !!(setup && setup.offline);
      prep.failure = '';
    } else {
      prep.offline = true;
      prep.failure = read.failure;
    }
    const built = buildLots(prep.data, prep.ops);
    prep.lots = built.lots;
    prep.queue = built.queue;
    drawPrep();
    return undefined;
  });
  newestLoad = load;
  return load;
}

export async function openPrep() {
  prep.picker = null;
  prep.openKey = null;
  clearPicks();
  await loadPrep();
}

// ---- the page ----

function frameHtml() {
  return `
    <div class="page-header prep-header">
      <button type="button" class="btn btn-ghost-dark page-back" data-view="home"><span class="ui-icon ui-icon--chevron-left" aria-hidden="true"></span>Back</button>
      <h1 id="prep-title">Material Preparation</h1>
      <span class="help-tooltip" id="prep-hint" tabindex="0" hidden><span class="ui-icon ui-icon--info help-icon" aria-hidden="true"></span><span class="tooltip-content" id="prep-note"></span></span>
      <div class="prep-head-buttons">
        <button type="button" class="btn btn-primary" id="prep-new-lot" hidden>New Lot</button>
      </div>
    </div>
    <div class="card prep-notice" id="prep-notice" hidden></div>
    <div class="card prep-refused" id="prep-refused" hidden></div>
    <div id="prep-list-container"></div>
    <div id="prep-vehicles-container" hidden></div>
    <div id="prep-lot-container" hidden></div>`;
}

function stageTitle() {
  if (!prep.stage) return 'Material Preparation';
  const found = offeredStages(prep.data).find((stage) => stage.key === prep.stage);
  return capitalised(found ? found.name : prep.stage);
}

function pageNote() {
  if (!prep.data) return prep.failure || 'Dravenley can\'t be reached.';
  if (prep.offline) {
    return 'Dravenley can\'t be reached. Showing the lots from the last update; what you record is saved on this PC and uploads by itself.';
  }
  if (prep.stage === UNLOADING) return 'Unload weighed vehicles into lots, weigh each unit and check its quality';
  if (prep.stage) return 'Take in the units waiting here, weigh what comes out and save the run';
  return '';
}

function drawNotice() {
  const notice = byId('prep-notice');
  if (!prep.stage) {
    const options = offeredStages(prep.data)
      .map((stage) => `<option value="${esc(stage.key)}">${esc(capitalised(stage.name))}</option>`).join('');
    // A reload while the card shows keeps its dropdown, its open list and the stage chosen in it;
    // only the stages offered follow the new data.
    const shown = byId('prep-stage-select');
    if (shown && notice.contains(shown)) {
      fillStageChoice(shown, options);
      notice.hidden = false;
      return;
    }
    notice.innerHTML = `
      <p>Choose the stage this console works at. It can be changed later in Settings → Material Preparation.</p>
      <div class="prep-stage-choice">
        <div class="select-wrapper"><select id="prep-stage-select"><option value="">Choose the stage</option>${options}</select></div>
        <button type="button" class="btn btn-primary" id="prep-stage-use">Use This Stage</button>
      </div>`;
    notice.hidden = false;
    kit.initCustomSelects(notice);
    const use = byId('prep-stage-use');
    use.addEventListener('click', () => kit.holdWhile(use, useStage));
  } else if (prep.data && prep.data.mode !== 'console') {
    notice.innerHTML = '<p>Material Preparation is recorded in Dravenley for this organization, so this console only shows the lots.</p>';
    notice.hidden = false;
  } else {
    notice.hidden = true;
    notice.innerHTML = '';
  }
}

function fillStageChoice(select, options) {
  const html = `<option value="">Choose the stage</option>${options}`;
  const chosen = select.value;
  const probe = document.createElement('select');
  probe.innerHTML = html;
  if (probe.innerHTML === select.innerHTML) return;
  select.innerHTML = html;
  select.value = [...select.options].some((option) => option.value === chosen) ? chosen : '';
}

async function useStage() {
  const chosen = byId('prep-stage-select').value;
  if (!chosen) {
    toast('Choose the stage this console works at.', 'error');
    return;
  }
  try {
    await invoke('save_station_stage', { stage: chosen });
    prep.stage = chosen;
  } catch (failure) {
    toast(errorText(failure), 'error');
    return;
  }
  drawPrep();
}

export function drawPrep() {
  const view = byId('prep-view');
  if (!view || !byId('prep-title')) return;
  kit.setText(byId('prep-title'), stageTitle());
  const note = pageNote();
  const hint = byId('prep-hint');
  hint.hidden = !note;
  kit.setText(byId('prep-note'), note);
  byId('prep-new-lot').hidden = !(prep.stage === UNLOADING && isConsoleMode());
  drawNotice();
  drawRefused();
  if (prep.openKey) prep.openKey = openLot() ? openLot().key : null;
  if (prep.picker || !prep.openKey) hideUnitCard();
  if (prep.picker) return;
  if (prep.openKey) drawLot();
  else drawList();
}

// ---- refused actions ----

// Through the kit's list redraw: a reload between the press on Try Upload Again or Discard and
// its click waits for the click.
function drawRefused() {
  kit.redrawList(byId('prep-refused'), drawRefusedNow);
}

function drawRefusedNow() {
  const card = byId('prep-refused');
  const failed = prep.ops.filter((action) => action.state === 'failed');
  card.hidden = failed.length === 0;
  if (!failed.length) {
    card.innerHTML = '';
    return;
  }
  const rows = failed.map((action) => {
    const lot = prep.lots.find((l) => l.key === action.lot || l.refs.includes(action.lot));
    const code = lot && lot.code ? lot.code : (action.kind === 'lot' ? '-' : 'Not uploaded');
    return `<tr data-ref="${esc(action.client_ref)}">
      <td>${esc(PREP_ACTIONS[action.kind] || action.kind)}</td><td>${esc(code)}</td>
      <td>${esc(action.message || '')}</td><td>${esc(formatTime(action.created_at))}</td>
      <td class="prep-row-buttons"><button type="button" class="btn btn-ghost-dark" data-retry>Try Upload Again</button>
      <button type="button" class="btn btn-ghost-dark" data-discard>Discard</button></td></tr>`;
  }).join('');
  card.innerHTML = `<h3>Not Accepted by Dravenley</h3><table class="data-table prep-table"><tbody>${rows}</tbody></table>`;
  for (const row of card.querySelectorAll('tr[data-ref]')) {
    const ref = row.dataset.ref;
    const action = failed.find((a) => a.client_ref === ref);
    const retry = row.querySelector('[data-retry]');
    retry.addEventListener('click', () => kit.holdWhile(retry, async () => {
      await invoke('retry_vehicle_upload', { clientRef: ref }).catch(() => null);
      await loadPrep();
    }));
    row.querySelector('[data-discard]').addEventListener('click', () => {
      const label = PREP_ACTIONS[action.kind] ? PREP_ACTIONS[action.kind].toLowerCase() : 'action';
      kit.showModal({
        type: 'warning', title: 'Discard',
        message: `<p>${esc(`Discard this ${label}? Dravenley refused it, and it is removed from this PC.`)}</p>`,
        buttons: ['cancel', {
          text: 'Discard', class: 'btn btn-danger',
          onClick: async () => {
            await invoke('drop_unit_wall_action', { clientRef: ref }).catch(() => null);
            kit.closeModal();
            await loadPrep();
          },
        }],
      });
    });
  }
}

// A moment the back end gives (seconds or milliseconds since the epoch, or a text a Date reads), or
// null for none.
function momentOf(at) {
  if (!at) return null;
  const when = typeof at === 'number' ? new Date(at < 1e12 ? at * 1000 : at) : new Date(at);
  return Number.isNaN(when.getTime()) ? null : when;
}

export function formatTime(at) {
  const when = momentOf(at);
  if (!when) return '—';
  return when.toLocaleString(undefined, { day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' });
}

// A weight cell's value to sort by, as an attribute; none for no weight.
function weightSort(value) {
  return sortAttr(value === null || value === undefined ? '' : numberSort(value));
}

// ---- the lot list and the queue ----

function listedLots() {
  if (!prep.stage) return [];
  return prep.lots.filter((lot) => lot.route.some((stage) => stage.key === prep.stage));
}

function listEmpty() {
  if (!prep.data) return 'The lots could not be loaded.';
  if (!prep.stage) return 'Choose this console\'s stage in Settings.';
  if (prep.stage === UNLOADING) return 'No open lots. Make one with New Lot from the weighed vehicles below.';
  return 'No open lot goes through this stage.';
}

function vehicleNet(vehicle) {
  return vehicle.net === null || vehicle.net === undefined ? pill('Waiting for Tare', 'status-pending') : esc(kg(vehicle.net));
}

function drawList() {
  byId('prep-vehicles-container').hidden = true;
  byId('prep-lot-container').hidden = true;
  const box = byId('prep-list-container');
  box.hidden = false;
  const lots = listedLots();
  const rows = lots.map((lot) => {
    const here = unitsHere(lot, prep.stage);
    const hereKg = here.reduce((s, u) => s + (netOf(u) || 0), 0);
    return `<tr data-lot="${esc(lot.key)}" tabindex="0" title="${esc(lot.message || '')}">
      <td>${esc(lot.code || 'Not uploaded yet')}</td><td>${esc(lot.material || '-')}</td>
      <td>${esc(lot.po_reference || '-')}</td><td class="num"${weightSort(lot.qty)}>${esc(kg(lot.qty))}</td>
      <td class="num">${here.length}</td><td class="num"${weightSort(hereKg)}>${esc(kg(hereKg))}</td>
      <td>${uploadPill(lot.upload)}</td><td>${esc(lot.template_name || '-')}</td>
      <td>${esc((lot.vehicles || []).map((v) => v.vehicle_number).filter(Boolean).join(', ') || '-')}</td>
      <td${sortAttr(momentSort(momentOf(lot.created_at)))}>${esc(formatTime(lot.created_at))}</td></tr>`;
  }).join('') || `<tr class="prep-empty"><td colspan="10">${esc(listEmpty())}</td></tr>`;
  let html = `<div class="card"><table class="data-table prep-table" id="prep-lots" data-columns-key="console-prep-lots"><thead><tr><th>Lot</th><th>Material</th>
    <th>Purchase Order</th><th class="num">Lot Quantity</th><th class="num">Units Here</th><th class="num">Weight Here</th>
    <th>Upload Status</th><th data-col-default="hidden">Template</th><th data-col-default="hidden">Vehicles</th>
    <th data-col-default="hidden">Made At</th></tr></thead><tbody>${rows}</tbody></table></div>`;
  if (prep.stage === UNLOADING) {
    const queue = prep.queue.map((vehicle) => `<tr><td>${esc(vehicle.vehicle_number || '-')}</td>
      <td>${esc(vehicle.vendor_name || '-')}</td><td>${esc(vehicle.po_reference || '-')}</td>
      <td>${esc(vehicle.material || '-')}</td><td class="num"${weightSort(vehicle.gross)}>${esc(kg(vehicle.gross))}</td>
      <td class="num"${weightSort(vehicle.net)}>${vehicleNet(vehicle)}</td></tr>`).join('')
      || '<tr class="prep-empty"><td colspan="6">No weighed vehicles are waiting. Vehicles show here once their gross is weighed.</td></tr>';
    html += `<div class="card"><h3>Weighed Vehicles Waiting to Unload</h3><table class="data-table prep-table" id="prep-queue">
      <thead><tr><th>Vehicle No</th><th>Vendor</th><th>Purchase Order</th><th>Material</th><th class="num">Gross</th>
      <th class="num">Net</th></tr></thead><tbody>${queue}</tbody></table></div>`;
  }
  // Through the kit's list redraw: while a dropdown of the lists (rows per page) is open or a press
  // on a row has not had its click, the new rows wait, so what the person chose still applies.
  kit.redrawList(box, () => {
    box.innerHTML = html;
    for (const row of box.querySelectorAll('tr[data-lot]')) {
      row.addEventListener('click', () => showLot(row.dataset.lot));
      // The row takes the focus, and Enter opens its lot as a click does.
      row.addEventListener('keydown', (event) => {
        if (event.key !== 'Enter' || event.target !== row) return;
        event.preventDefault();
        showLot(row.dataset.lot);
      });
    }
  });
}

export function showLot(key) {
  prep.openKey = key;
  prep.picker = null;
  clearPicks();
  drawPrep();
}

// Back to the list; the focus that was on the lot's page goes to the lot's row as drawn now.
function closeLot() {
  const lot = openLot();
  const focused = byId('prep-lot-container').contains(document.activeElement) || document.activeElement === document.body;
  prep.openKey = null;
  clearPicks();
  drawPrep();
  const row = lot && [...byId('prep-list-container').querySelectorAll('tr[data-lot]')].find((tr) => answersTo(lot, tr.dataset.lot));
  if (focused && row) row.focus();
}

// ---- the order strip ----

function orderStrip(reference, po) {
  if (!po) return '';
  const lines = (po.lines || []).map((line) => `${line.quantity} ${line.unit}`).join(', ');
  const ordered = po.ordered_kg !== null && po.ordered_kg !== undefined ? kg(po.ordered_kg) : (lines || '-');
  const count = Number(po.vehicles) || 0;
  const arrivedNote = po.waiting_for_tare ? `${po.waiting_for_tare} waiting for tare` : `${count} ${count === 1 ? 'vehicle' : 'vehicles'}`;
  const cell = (title, value, below) => `<div class="prep-strip-cell"><span>${esc(title)}</span><b>${esc(value)}</b>${below ? `<small>${esc(below)}</small>` : ''}</div>`;
  return `<div class="card prep-strip"><h3>${esc(`Order ${reference || po.reference || ''}`)}</h3><div class="prep-strip-cells">
    ${cell('Ordered', ordered)}${cell('Arrived', kg(po.arrived_kg), arrivedNote)}${cell('Returned', kg(po.returned_kg))}
    ${cell('Received', kg(po.received_kg))}
    ${cell('Still to Receive', po.still_to_receive_kg === null || po.still_to_receive_kg === undefined ? '-' : kg(po.still_to_receive_kg), po.fully_received ? 'Fully received' : '')}
  </div></div>`;
}

// ---- one lot ----

function sealsHtml(lot) {
  if (prep.stage !== UNLOADING) return '';
  const lines = lot.vehicles.filter((vehicle) => vehicle.sealed).map((vehicle) => {
    const opening = vehicle.seal_opening;
    if (opening) {
      const detail = opening.waiting ? ', uploading' : (opening.by ? ` by ${opening.by}` : '');
      return `<p>${esc(`${vehicle.vehicle_number}: seal opened${detail}.`)}</p>`;
    }
    const button = isConsoleMode()
      ? `<button type="button" class="btn btn-primary prep-seal-photo" data-vehicle="${esc(String(vehicle.weighbridge_id))}">Seal Opening Photo</button>`
      : '';
    return `<div class="prep-seal-line"><p>${esc(`${vehicle.vehicle_number} is a sealed container. Take the photo of its seal being cut and the doors open before unloading it.`)}</p>${button}</div>`;
  });
  return lines.length ? `<div class="card prep-seals">${lines.join('')}</div>` : '';
}

function drawLot() {
  byId('prep-list-container').hidden = true;
  byId('prep-vehicles-container').hidden = true;
  const box = byId('prep-lot-container');
  box.hidden = false;
  // Through the kit's list redraw: a reload that comes between the press on a square and its
  // click waits for the click, so the pick is not lost; the lot is then drawn as it is by then.
  kit.redrawList(box, drawLotNow);
}

function drawLotNow() {
  const lot = openLot();
  if (!lot || prep.picker) return;
  const box = byId('prep-lot-container');
  const recording = prep.stage === UNLOADING && isConsoleMode() && !isUnloaded(lot);
  box.innerHTML = `
    <div class="prep-lot-head">
      <div><h2 id="prep-lot-title">${esc(`Lot ${lot.code || 'Not uploaded yet'}`)}</h2><p class="prep-sub">${esc(lot.material || '')}</p></div>
      <div class="prep-lot-buttons">
        ${lastLabelOf(lot) ? '<button type="button" class="btn btn-ghost-dark" id="prep-print-label">Print Last Label</button>' : ''}
        ${recording ? '<button type="button" class="btn btn-ghost-dark" id="prep-add-vehicle">Add Vehicle</button><button type="button" class="btn btn-primary" id="prep-finish">Finish Unloading</button>' : ''}
        <button type="button" class="btn btn-ghost-dark" id="prep-lot-details">Lot Details</button>
        <button type="button" class="btn btn-ghost-dark" id="prep-lot-close">Close</button>
      </div>
    </div>
    ${orderStrip(lot.po_reference, lot.po)}
    ${sealsHtml(lot)}
    <div class="card prep-wall-card"><div id="prep-wall"></div><div id="prep-legend"></div><div id="prep-pick-bar" hidden></div></div>`;
  byId('prep-lot-close').addEventListener('click', closeLot);
  byId('prep-lot-details').addEventListener('click', () => openLotDetails(lot));
  if (byId('prep-print-label')) {
    const print = byId('prep-print-label');
    print.addEventListener('click', () => kit.holdWhile(print, async () => {
      const label = lastLabelOf(lot);
      if (label) await printSlip(label.kind, label.clientRef, false, label.context);
    }));
  }
  for (const button of box.querySelectorAll('.prep-seal-photo')) {
    button.addEventListener('click', () => takeSealPhoto(lot, button.dataset.vehicle));
  }
  if (recording) {
    byId('prep-finish').addEventListener('click', () => finishUnloading(lot));
    byId('prep-add-vehicle').addEventListener('click', () => openPicker(lot));
  }
  renderPrepWall();
}

// The photo of a sealed container's seal being cut, from the camera window; saved as the lot's
// seal opening.
async function takeSealPhoto(lot, weighbridgeId) {
  const vehicle = lot.vehicles.find((v) => String(v.weighbridge_id) === weighbridgeId);
  if (!vehicle) return;
  // Hooked before the window lists its cameras, so a shot used at once is not missed.
  const photo = await takeHookedPhoto('Seal opening');
  if (!photo) return;
  const ref = await savePrepAction('seal_open', lot.key, { weighbridge_id: vehicle.weighbridge_id, photo });
  if (ref === undefined) return;
  toast(`Seal opening of ${vehicle.vehicle_number} recorded. Its units can be unloaded.`, 'success');
  await loadPrep();
}

function unloadingFact(lot) {
  if (lot.finishWaiting) return 'Unloading finished, waiting for Dravenley\'s weight check';
  if (!lot.unloaded_at) return '';
  const check = lot.unloading_check;
  const known = check !== null && check !== undefined && check !== '';
  const diff = known ? ` (${Number(check) > 0 ? '+' : ''}${kg(check)})` : '';
  const signed = lot.weights_verified_at ? 'every unit signed' : 'units waiting to be signed in Dravenley';
  if (lot.unloading_check_status === 'held') return `Held in Quarantine: weight differs from the weighbridge${diff} · ${signed}`;
  if (lot.unloading_check_status === 'settled') return `Weight difference settled${diff} · ${signed}`;
  return `Unloading finished${diff} · ${signed}`;
}

function openLotDetails(lot) {
  const facts = [
    ['Material', lot.material], ['Stage Template', lot.template_name],
    ['Lot Quantity', lot.qty === null || lot.qty === undefined ? '' : kg(lot.qty)],
    ['Vehicles', lot.vehicles.map((vehicle) => vehicle.vehicle_number).filter(Boolean).join(', ')],
    ['Started By', lot.started_by], ['Started On', lot.started_at ? formatTime(lot.started_at) : ''],
    ['Unloading', unloadingFact(lot)], ['Kept In', lot.kept_warehouse], ['Area', lot.kept_area],
    ['In Charge', lot.kept_in_charge], ['Visual Inspection', lot.iqc_remarks],
  ].filter(([, value]) => value !== null && value !== undefined && value !== '');
  prep.panelOpen = true;
  kit.openSlidePanel({
    title: 'Lot Details', subtitle: `Lot ${lot.code || 'Not uploaded yet'}`,
    html: `<div class="prep-panel-body" id="prep-details">${facts.map(([name, value]) =>
      `<div class="prep-card-row"><span>${esc(name)}</span><b>${esc(value)}</b></div>`).join('')}</div>
      <div class="prep-panel-footer"><button type="button" class="btn btn-ghost-dark" id="prep-details-close">Close</button></div>`,
    onClose: () => {
      prep.panelOpen = false;
      loadPrep();
    },
  });
  byId('prep-details-close').addEventListener('click', () => kit.closeSlidePanel());
}

// ---- New Lot and Add Vehicles ----

function pickerRows(lot) {
  if (!lot) return prep.queue;
  if (lot.po_reference) return prep.queue.filter((vehicle) => vehicle.po_reference === lot.po_reference);
  return prep.queue.filter((vehicle) => !vehicle.po_reference && (!vehicle.material || vehicle.material === lot.material));
}

export function openPicker(lot) {
  const templates = (prep.data && prep.data.templates) || [];
  const chosen = templates.find((t) => t.is_default) || templates[0];
  // The button that opened the picker takes the focus back when it is left with Cancel.
  const opener = document.activeElement && document.activeElement.id ? document.activeElement.id : null;
  prep.picker = { lot: lot ? lot.key : null, picked: [], template: chosen ? String(chosen.id) : '', opener };
  // The picker keeps what is typed across its own redraws only: a new one starts empty.
  kit.clear(byId('prep-vehicles-container'));
  byId('prep-list-container').hidden = true;
  byId('prep-lot-container').hidden = true;
  drawPicker();
}

function drawPicker() {
  const picker = prep.picker;
  const lot = picker.lot ? prep.lots.find((l) => l.key === picker.lot) : null;
  const box = byId('prep-vehicles-container');
  box.hidden = false;
  const rows = pickerRows(lot);
  const first = rows.find((vehicle) => picker.picked.includes(String(vehicle.weighbridge_id)));
  const body = rows.map((vehicle) => {
    const id = String(vehicle.weighbridge_id);
    const fits = vehicleFits(first, vehicle);
    const why = fits ? '' : 'This vehicle is for a different order, so it can\'t join the same lot.';
    return `<tr data-id="${esc(id)}" class="${fits ? '' : 'is-greyed'}" title="${esc(why)}">
      <td><input type="checkbox" ${picker.picked.includes(id) ? 'checked' : ''} ${fits ? '' : 'disabled'} aria-label="${esc(vehicle.vehicle_number || '')}"></td>
      <td>${esc(vehicle.vehicle_number || '-')}</td><td>${esc(vehicle.vendor_name || '-')}</td>
      <td>${esc(vehicle.po_reference || '-')}</td><td>${esc(vehicle.material || '-')}</td>
      <td class="num"${weightSort(vehicle.gross)}>${esc(kg(vehicle.gross))}</td><td class="num"${weightSort(vehicle.net)}>${vehicleNet(vehicle)}</td></tr>`;
  }).join('') || '<tr class="prep-empty"><td colspan="7">No weighed vehicles are waiting to unload.</td></tr>';
  const templates = (prep.data && prep.data.templates) || [];
  const templateOptions = templates.length
    ? templates.map((t) => `<option value="${esc(String(t.id))}" ${String(t.id) === picker.template ? 'selected' : ''}>${esc(t.name)}</option>`).join('')
    : '<option value="">Unloading Only</option>';
  const placeholder = first && first.material ? `${first.material} (from the purchase order)` : 'Type the material';
  const typed = byId('prep-lot-material') ? byId('prep-lot-material').value : '';
  box.innerHTML = `<div class="card">
    <h2 id="prep-picker-title">${esc(lot ? `Add Vehicles to Lot ${lot.code || 'Not uploaded yet'}` : 'New Lot')}</h2>
    <p class="prep-sub">${esc(lot ? 'Pick vehicles from the same order.' : 'Pick vehicles from the same order. More can join later.')}</p>
    <table class="data-table prep-table" id="prep-picker"><thead><tr><th></th><th>Vehicle No</th><th>Vendor</th><th>Purchase Order</th>
      <th>Material</th><th class="num">Gross</th><th class="num">Net</th></tr></thead><tbody>${body}</tbody></table>
    ${first && !lot ? orderStrip(first.po_reference, first.po) : ''}
    ${lot ? '' : `<h3>Lot Details</h3><div class="prep-fields">
      <label for="prep-lot-template">Stage Template<div class="select-wrapper"><select id="prep-lot-template">${templateOptions}</select></div></label>
      <label>Material<input id="prep-lot-material" maxlength="120" placeholder="${esc(placeholder)}" value="${esc(typed)}"></label></div>`}
    <div class="prep-picker-buttons"><button type="button" class="btn btn-ghost-dark" id="prep-picker-cancel">Cancel</button>
      <button type="button" class="btn btn-primary" id="prep-picker-save" ${picker.picked.length ? '' : 'disabled'}>${lot ? 'Add Vehicles' : 'Make Lot'}</button></div>
  </div>`;
  for (const box_ of box.querySelectorAll('#prep-picker tr[data-id] input')) {
    box_.addEventListener('change', () => togglePick(box_.closest('tr').dataset.id, rows));
  }
  kit.initCustomSelects(box);
  if (byId('prep-lot-template')) {
    byId('prep-lot-template').addEventListener('change', (event) => { picker.template = event.target.value; });
  }
  // Cancel goes back to the lot vehicles were being added to, or from New Lot to the list (also
  // when New Lot was opened on a lot's page).
  byId('prep-picker-cancel').addEventListener('click', () => {
    prep.picker = null;
    if (lot) drawPrep();
    else closeLot();
    const opener = picker.opener ? byId(picker.opener) : null;
    if (opener && opener.getClientRects().length) opener.focus();
  });
  const save = byId('prep-picker-save');
  save.addEventListener('click', () => kit.holdWhile(save, () => (lot ? addVehicles(lot) : makeLot(rows))));
}

function togglePick(id, rows) {
  const picker = prep.picker;
  const wasEmpty = picker.picked.length === 0;
  picker.picked = picker.picked.includes(id) ? picker.picked.filter((p) => p !== id) : [...picker.picked, id];
  if (!picker.lot && wasEmpty && picker.picked.length) {
    const vehicle = rows.find((v) => String(v.weighbridge_id) === id);
    const templates = (prep.data && prep.data.templates) || [];
    if (vehicle && templates.some((t) => String(t.id) === String(vehicle.route_template_id))) {
      picker.template = String(vehicle.route_template_id);
    }
  }
  drawPicker();
}

async function makeLot(rows) {
  const picker = prep.picker;
  const first = rows.find((vehicle) => picker.picked.includes(String(vehicle.weighbridge_id)));
  const material = byId('prep-lot-material').value.trim();
  if (!material && !(first && first.material)) {
    toast('Type the lot\'s material.', 'error');
    return;
  }
  const ref = await savePrepAction('lot', '', {
    weighbridge_ids: picker.picked, template_id: picker.template || null, material: material || null,
  });
  if (ref === undefined) return;
  toast('Lot made. Weigh its units as they come off.', 'success');
  const firstId = first ? String(first.weighbridge_id) : null;
  // A lot whose page New Lot was opened from is left: the new lot opens, else the list.
  prep.picker = null;
  prep.openKey = null;
  await loadPrep();
  const holding = (lot) => lot.vehicles.some((v) => String(v.weighbridge_id) === firstId);
  const made = prep.lots.find((lot) => lot.key === `ref:${ref}` && holding(lot)) || prep.lots.find(holding);
  if (made) showLot(made.key);
}

async function addVehicles(lot) {
  const picked = prep.picker.picked;
  const ref = await savePrepAction('vehicles', lot.key, { weighbridge_ids: picked });
  if (ref === undefined) return;
  toast(`${picked.length} ${picked.length === 1 ? 'vehicle' : 'vehicles'} added to lot ${lot.code || 'Not uploaded yet'}.`, 'success');
  prep.picker = null;
  await loadPrep();
  showLot(lot.key);
}

// ---- Finish Unloading ----

export function finishUnloading(lot) {
  if (waitsForTare(lot)) {
    toast('A vehicle in this lot is still waiting for its tare, so its weight isn\'t known yet.', 'error');
    return;
  }
  if (!lot.units.some((unit) => !unit.passed)) {
    toast('Weigh the units unloaded before finishing unloading.', 'error');
    return;
  }
  const unloaded = unloadedNet(lot);
  const tolerance = lot.route[0] ? lot.route[0].tolerance : 0;
  let figures = '';
  let beyond = false;
  if (lot.qty !== null && lot.qty !== undefined && lot.qty !== '') {
    const difference = Math.round((unloaded - Number(lot.qty)) * 1000) / 1000;
    beyond = Math.abs(difference) > tolerance;
    figures = `Unloaded ${kg(unloaded)} · Weighbridge ${kg(lot.qty)} · Difference ${signedKg(difference).replace('\u2212', '-')}. `;
  }
  const after = beyond
    ? `That is beyond the ${kg(tolerance)} tolerance, so every unit goes to Quarantine until the vendor decision is recorded in Dravenley.`
    : 'No more units can be added to this lot after this.';
  const places = (prep.data && prep.data.storage) || [];
  const inputs = [{ id: 'prep-iqc', label: 'Visual Inspection (IQC) Remarks', required: true, placeholder: 'e.g. Clean and dry, or Wet load, rusted bags' }];
  if (places.length) {
    inputs.push({
      id: 'prep-kept', label: 'Kept At', type: 'select', required: true, placeholder: 'Choose where the units are kept',
      options: places.map((place) => ({
        value: place.value,
        label: `${place.warehouse}, ${place.area}${place.in_charge ? ` (in charge: ${place.in_charge})` : ''}`,
      })),
    });
  }
  kit.showModal({
    type: beyond ? 'warning' : 'info', title: 'Finish Unloading',
    message: `<p id="prep-finish-text">${esc(figures + after)}</p>`,
    inputs,
    buttons: ['cancel', {
      text: 'Finish Unloading',
      onClick: async (fields) => {
        const remarks = String(fields['prep-iqc'] || '').trim();
        if (!remarks) return toast('Write what the visual inspection found.', 'error');
        if (places.length && !fields['prep-kept']) return toast('Choose where the lot\'s units are kept.', 'error');
        const ref = await savePrepAction('finish', lot.key, { kept_at: fields['prep-kept'] || null, iqc_remarks: remarks });
        if (ref === undefined) return undefined;
        kit.closeModal();
        toast(beyond ? 'Unloading finished. Dravenley holds the units in Quarantine.' : 'Unloading finished.', 'success');
        return loadPrep();
      },
    }],
  });
}

// ---- Check Quality ----

export function checkQuality() {
  const lot = openLot();
  const picked = prepSelectedUnits();
  if (!lot || !picked.length) return;
  if (!isUnloaded(lot)) {
    toast(`Finish unloading lot ${lot.code || 'Not uploaded yet'} first: its weight is checked against the weighbridge before units move on.`, 'error');
    return;
  }
  const problem = picked.map(notReadyToSign).find(Boolean);
  if (problem) {
    toast(problem, 'error');
    return;
  }
  const next = lot.route.slice(1);
  const total = picked.reduce((sum, unit) => sum + (netOf(unit) || 0), 0);
  kit.showModal({
    type: 'info', title: 'Check Quality',
    message: `<p>${esc(`${picked.length} ${picked.length === 1 ? 'unit' : 'units'}, ${kg(total)}. A witness approves this in Dravenley before the units move.`)}</p>`,
    inputs: [
      { id: 'prep-qc-result', label: 'Result', type: 'select', required: true,
        options: [{ value: 'pass', label: 'Pass' }, { value: 'reject', label: 'Reject (to Quarantine)' }] },
      { id: 'prep-qc-stage', label: 'Next Stage (when passed)', type: 'select',
        placeholder: next.length ? 'Choose the stage' : 'This lot has no stage after Unloading',
        options: next.map((stage) => ({ value: stage.key, label: capitalised(stage.name) })) },
      { id: 'prep-qc-reason', label: 'Reason (when rejected)', placeholder: 'e.g. Wet material, wrong grade' },
    ],
    buttons: ['cancel', {
      text: 'Submit for Approval',
      onClick: async (fields) => {
        const result = fields['prep-qc-result'];
        const reason = String(fields['prep-qc-reason'] || '').trim();
        if (!result) return toast('Choose pass or reject.', 'error');
        if (result === 'pass' && !fields['prep-qc-stage']) return toast('Choose the stage the units go to.', 'error');
        if (result === 'reject' && !reason) return toast('Give the reason the units are rejected.', 'error');
        const ref = await savePrepAction('quality', lot.key, {
          units: picked.map((unit) => unit.key), result,
          to_stage: result === 'pass' ? fields['prep-qc-stage'] : null, reason,
        });
        if (ref === undefined) return undefined;
        kit.closeModal();
        toast('Quality check submitted. The units move once a witness approves it.', 'success');
        clearPicks();
        return loadPrep();
      },
    }],
  });
}

// ---- the add square and the pick bar ----

function addSquare() {
  if (prep.stage === UNLOADING) {
    openPrepUnitPanel();
  } else if (prepSelectedUnits().length) {
    openPrepRunPanel();
  } else {
    toast('Choose the units that go in first: tap their squares in this lane.', 'info');
  }
}

let bound = false;
export function bindPrep() {
  const view = byId('prep-view');
  if (bound || !view) return;
  bound = true;
  view.innerHTML = frameHtml();
  byId('prep-new-lot').addEventListener('click', () => openPicker(null));
  setWallHooks({ addSquare, checkQuality, recordRun: openPrepRunPanel });
  onViewShown('prep', openPrep);
  followPrepScale();
  const reload = () => {
    if (!view.hidden && !prep.picker && !prep.panelOpen) loadPrep();
  };
  listen('vehicle-sync', reload);
  listen('setup-refreshed', reload);
}

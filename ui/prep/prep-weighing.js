// The weighing panel of Material Preparation: "Add Unit" weighs one unit at a time at Unloading,
// "Record Run" weighs a run's outputs elsewhere. Both weights come off the bench scale (role
// `prep`) as locks, are handed back to the back end with the save, and are used once.
import { invoke } from '../core/bridge.js';
import { toast } from '../core/messages.js';
import {
  liveReading, renderScale, renderScalePickers, scaleReady, setLockRedraw, setPrepHooks as followPrepReadings,
} from '../hardware/live-weight.js';
import { lockWithOperator } from '../operators/operators.js';
import {
  PREP_UNIT_TYPES, UNLOADING, capitalised, fineKg, handoffsOf, isUnloaded, kg, netOf, notReadyToSign, signedKg, stageName,
  unitTypeName, unloadedNet, waitsForTare,
} from './prep-lots.js';
import { errorText, keepLabel, loadPrep, openLot, prep, savePrepAction } from './prep.js';
import { clearPicks, prepSelectedUnits, unitTypeIcon } from './unit-wall.js';

const kit = window.Dravenley;
const esc = (text) => kit.escapeHtml(text);
const byId = (id) => document.getElementById(id);

export { PREP_UNIT_TYPES };
const MAX_IMPURITIES = 10;

// The panel's state; the type and the order last for the next unit.
const weighing = {
  kind: null, // 'unit' or 'run'
  type: 'BAG',
  otherName: '',
  order: 'gross',
  gross: null, // { weight, lock, part, fromIndicator }
  tare: null,
  impurities: [],
  outputs: [],
  kept: null, // { key, id }: the weighed entry kept for the locks shown, for a save tried again
  saving: false,
  zeroSeen: false,
  round: 0, // counts the units begun, so a lock answered after its unit was left is dropped
  panel: 0, // counts the panels opened and closed, so a run saved from one never acts on the next
};

// Each impurity and output row is known by a key of its own while the panel lives, so the focus
// follows the row itself (not its place) when the list is drawn again.
const rowKeys = new WeakMap();
let rowsMade = 0;
function rowKeyOf(item) {
  if (!rowKeys.has(item)) rowKeys.set(item, `prep-row-${(rowsMade += 1)}`);
  return rowKeys.get(item);
}

// How a weight is locked from the bench scale: with the signed-in person, asking for the PIN when
// the console wants one on every lock.
const hooks = {
  lockScale: () => lockWithOperator((pin) => invoke('lock_scale_weight', { pin, role: 'prep' })),
};

// Follows the bench scale through the Live Weight card: a stable reading of exactly 0 kg is the
// zero a unit needs first, and every reading redraws the Lock button.
export function followPrepScale() {
  followPrepReadings({ zero: () => { weighing.zeroSeen = true; } });
  setLockRedraw('prep', drawLockButton);
}

// Once a held press is over (the kit gives the button back as it found it), the screen's own rule
// for the button applies again.
function settled(held, redraw) {
  Promise.resolve(held).then(redraw, redraw);
}

// A saving button ("Save Unit", "Add to Run", "Save Run") usable or not. While a save runs it is
// held with the kit's marks (busy, unusable, the disabled look) and never disabled, so the button
// pressed keeps the focus and a second press runs nothing.
function setSaveUsable(button, usable) {
  if (!button) return;
  button.disabled = !usable && !weighing.saving;
  for (const name of ['aria-busy', 'aria-disabled']) {
    if (weighing.saving) button.setAttribute(name, 'true');
    else button.removeAttribute(name);
  }
}

function saveMarks(usable) {
  if (weighing.saving) return 'aria-busy="true" aria-disabled="true"';
  return usable ? '' : 'disabled';
}

// ---- the figures ----

function typeName() {
  return unitTypeName(weighing.type, weighing.otherName);
}

function impurityKg() {
  return weighing.impurities.reduce((sum, row) => sum + (Number(row.kg) > 0 ? Number(row.kg) : 0), 0);
}

function unitNet() {
  if (!weighing.gross || !weighing.tare) return null;
  return fineKg(weighing.gross.weight - weighing.tare.weight - (weighing.kind === 'unit' ? impurityKg() : 0));
}

function nextWeight() {
  const order = weighing.order === 'gross' ? ['gross', 'tare'] : ['tare', 'gross'];
  return order.find((which) => !weighing[which]) || null;
}

function nothingLocked() {
  return !weighing.gross && !weighing.tare;
}

function readingIsNet() {
  const reading = liveReading('prep');
  return !!reading && reading.mode === 'N';
}

function canLock() {
  const reading = liveReading('prep');
  if (!nextWeight() || !reading || !scaleReady('prep') || !(Number(reading.weight) > 0)) return false;
  return !nothingLocked() || weighing.zeroSeen;
}

function lockLabel() {
  if (!nextWeight()) return 'Weights Locked';
  if (readingIsNet() && nothingLocked()) return 'Lock Net';
  return nextWeight() === 'gross' ? 'Lock Gross' : 'Lock Tare';
}

function lockHint() {
  if (!nextWeight()) return 'Both locked. Take the unit off.';
  if (readingIsNet() && nothingLocked()) return 'The indicator holds the tare. Fill and lock the net.';
  if (!nothingLocked()) return nextWeight() === 'tare' ? 'Now empty it and lock the tare.' : 'Now fill it and lock the gross.';
  if (weighing.zeroSeen) return weighing.order === 'gross' ? 'Put the full unit on.' : 'Put the empty container on.';
  return 'Clear the scale to 0 first.';
}

function canSave() {
  const net = unitNet();
  return !weighing.saving && !!weighing.gross && !!weighing.tare && weighing.tare.weight < weighing.gross.weight
    && net !== null && net > 0 && !(weighing.type === 'OTHER' && !weighing.otherName.trim());
}

// ---- locking ----

// Locks the bench scale's weight; gives the lock, or nothing after a refusal or a weight not above 0 (shown).
async function takeLock(emptySentence) {
  let lock;
  try {
    lock = await hooks.lockScale();
  } catch (failure) {
    toast(errorText(failure), 'error');
    return null;
  }
  if (!lock || !(Number(lock.weight) > 0)) {
    toast(emptySentence, 'error');
    return null;
  }
  return lock;
}

async function lockWeight() {
  const next = nextWeight();
  if (!next) return;
  if (nothingLocked() && !weighing.zeroSeen) {
    toast('Clear the scale until it reads exactly 0, then put the unit on.', 'error');
    return;
  }
  const round = weighing.round;
  const lock = await takeLock('Put the unit on the scale first.');
  if (!lock || round !== weighing.round) return;
  const fromIndicator = lock.indicator_tare !== null && lock.indicator_tare !== undefined
    && lock.indicator_gross !== null && lock.indicator_gross !== undefined;
  if (fromIndicator) {
    if (!nothingLocked()) {
      toast(`The indicator is showing a net weight. Clear its tare to lock the ${next} here.`, 'error');
      return;
    }
    weighing.gross = { weight: Number(lock.indicator_gross), lock, part: 'indicator_gross', fromIndicator: true };
    weighing.tare = { weight: Number(lock.indicator_tare), lock, part: 'indicator_tare', fromIndicator: true };
  } else {
    const weight = Number(lock.weight);
    if (next === 'tare' && weighing.gross && !(weight < weighing.gross.weight)) {
      toast(`The tare must be lower than the gross (${kg(weighing.gross.weight)}). Empty the container first.`, 'error');
      return;
    }
    if (next === 'gross' && weighing.tare && !(weight > weighing.tare.weight)) {
      toast(`The gross must be higher than the tare (${kg(weighing.tare.weight)}). Fill the container first.`, 'error');
      return;
    }
    weighing[next] = { weight, lock, part: 'weight', fromIndicator: false };
  }
  weighing.zeroSeen = false;
  drawWeighing();
}

async function lockImpurity(index) {
  const row = weighing.impurities[index];
  const lock = await takeLock('Put it on the scale first.');
  if (!lock || !weighing.impurities.includes(row)) return;
  Object.assign(row, { kg: Number(lock.weight), lock });
  drawWeighing();
}

function clearUnit() {
  weighing.round += 1;
  weighing.gross = null;
  weighing.tare = null;
  weighing.impurities = [];
  weighing.kept = null;
}

const prepLock = (weight) => ({ lock: weight.lock, part: weight.part });

// Hands the locks back; gives the weighed id, or nothing after a refusal (shown; the weights are dropped).
// The locks are used up once kept, so a save refused after that (or its sign-in cancelled) is tried
// again with the weighed id already answered for the same locks; another lock needs keeping anew.
async function keepWeights() {
  const locks = {
    gross: prepLock(weighing.gross), tare: prepLock(weighing.tare),
    deductions: weighing.impurities.filter((row) => row.lock).map((row) => ({ lock: row.lock, part: 'weight' })),
  };
  const key = JSON.stringify(locks);
  if (weighing.kept && weighing.kept.key === key) return weighing.kept.id;
  try {
    const id = await invoke('keep_prep_weights', locks);
    weighing.kept = { key, id };
    return id;
  } catch (failure) {
    toast(errorText(failure), 'error');
    clearUnit();
    drawWeighing();
    return undefined;
  }
}

// ---- saving ----

function checkedImpurities() {
  const rows = [];
  for (const row of weighing.impurities) {
    const what = String(row.what || '').trim();
    const given = row.kg !== null && row.kg !== undefined && row.kg !== '';
    if (!what && !given) continue;
    if (!what) return { problem: 'Say what each impurity is, for example stones or plastic.' };
    if (!(Number(row.kg) > 0)) return { problem: `Enter the weight of the ${what.toLowerCase()}, or lock it from the scale.` };
    rows.push({ what, kg: Number(row.kg), source: row.lock ? 'scale' : 'typed' });
  }
  return { rows };
}

// How far this unit takes the lot above what the weighbridge received (0 when it does not).
function excessOf(lot, net) {
  if (lot.qty === null || lot.qty === undefined || lot.qty === '' || waitsForTare(lot)) return 0;
  return fineKg(net - (Number(lot.qty) - unloadedNet(lot)));
}

function askExcessReason(lot, excess) {
  return new Promise((resolve) => {
    let given;
    kit.showModal({
      type: 'warning', title: 'More Than the Weighbridge Received',
      message: `<p>${esc(`This unit takes lot ${lot.code || 'Not uploaded yet'} ${kg(excess)} above what the weighbridge received. Say why before it is saved.`)}</p>`,
      inputs: [{ id: 'prep-excess-reason', label: 'Reason', required: true, placeholder: 'e.g. Weighbridge read low, two lots mixed' }],
      buttons: ['cancel', { text: 'Save Unit', onClick: (fields) => {
        const reason = String(fields['prep-excess-reason'] || '').trim();
        if (!reason) {
          byId('prep-excess-reason').reportValidity();
          return;
        }
        given = reason;
        kit.closeModal();
      } }],
      onClose: () => resolve(given),
    });
  });
}

async function saveUnit() {
  const lot = openLot();
  if (!lot || !weighing.gross || !weighing.tare || !canSave()) return;
  const run = weighing.kind === 'run';
  const checked = run ? { rows: [] } : checkedImpurities();
  if (checked.problem) {
    toast(checked.problem, 'error');
    return;
  }
  const iqc = run ? null : (document.querySelector('input[name="prep-iqc"]:checked') || {}).value || 'ACCEPT';
  const remarks = run ? '' : byId('prep-iqc-remarks').value.trim();
  if (!run && iqc === 'REJECT' && !remarks) {
    toast('Write why the unit is rejected.', 'error');
    return;
  }
  const net = unitNet();
  // The reason is asked before the locks are used up, so a cancel leaves the weights usable.
  let reason;
  if (!run) {
    const excess = excessOf(lot, net);
    if (excess > 0) {
      reason = await askExcessReason(lot, excess);
      if (reason === undefined) return;
    }
  }
  // The unit as it stands when saved. The panel may be closed (and another unit begun) while the
  // weights are kept or the action saved: what answers then belongs to this unit alone.
  const round = weighing.round;
  const unit = {
    type: weighing.type, typeName: weighing.type === 'OTHER' ? weighing.otherName.trim() : null, name: typeName(),
    gross: weighing.gross, tare: weighing.tare, order: weighing.order,
  };
  weighing.saving = true;
  drawWeighing();
  let saved = false;
  try {
    const weighedId = await keepWeights();
    // Left before its weights were kept: the unit is dropped with the panel, nothing is saved.
    if (weighedId === undefined || round !== weighing.round) return;
    const figures = {
      type: unit.type, typeName: unit.typeName, gross: unit.gross.weight, tare: unit.tare.weight, weighed_id: weighedId,
    };
    if (run) {
      weighing.outputs.push(figures);
      clearUnit();
      return;
    }
    const payload = {
      ...figures, weighed_first: unit.order,
      gross_locked_at: unit.gross.lock.at, tare_locked_at: unit.tare.lock.at,
      deductions: checked.rows, iqc_result: iqc, iqc_remarks: remarks || null,
    };
    if (reason !== undefined) payload.reason = reason;
    const ref = await savePrepAction('unit', lot.key, payload);
    if (ref === undefined) return;
    toast(iqc === 'REJECT' ? `Unit rejected: ${kg(net)} to Quarantine.` : `Unit saved: ${kg(net)} net. Weigh the next one.`, 'success');
    keepLabel(lot, 'unit', ref, null, [unit.name]);
    // A unit begun since (the panel closed and opened again) keeps what is locked for it.
    if (round === weighing.round) {
      clearUnit();
      resetInspection();
      saved = true;
    }
    await loadPrep();
  } finally {
    weighing.saving = false;
    if (weighing.kind) drawWeighing();
    // The panel stays for the next unit: what it holds now has nothing left to lose.
    if (saved && weighing.kind) kit.noteSlidePanelDrawn();
  }
}

// The next unit is inspected afresh: Accepted, no remarks.
function resetInspection() {
  const accepted = document.querySelector('input[name="prep-iqc"][value="ACCEPT"]');
  if (accepted) accepted.checked = true;
  const remarks = byId('prep-iqc-remarks');
  if (remarks) remarks.value = '';
}

// ---- the run ----

function runIn() {
  return fineKg(prepSelectedUnits().reduce((sum, unit) => sum + (netOf(unit) || 0), 0));
}

function runOut() {
  return fineKg(weighing.outputs.reduce((sum, output) => sum + output.gross - output.tare, 0));
}

function runVariance() {
  return weighing.outputs.length ? fineKg(runOut() - runIn()) : null;
}

function runTargets(lot) {
  const first = lot.route[0] ? lot.route[0].key : UNLOADING;
  return [
    ...lot.route.filter((stage) => stage.key !== prep.stage && stage.key !== first),
    ...handoffsOf(lot).filter((stage) => stage.key !== 'quarantine'),
  ];
}

function varianceNote(lot) {
  const variance = runVariance();
  const chosen = byId('prep-run-stage') ? byId('prep-run-stage').value : '';
  const stage = lot.route.find((s) => s.key === chosen);
  if (!stage || !variance) return { text: '', bad: false };
  const beyond = Math.abs(variance) > stage.tolerance;
  const end = beyond ? '. Dravenley approves it.' : '.';
  return { text: `${beyond ? 'Beyond' : 'Within'} the ±${kg(stage.tolerance)} allowed at ${capitalised(stage.name)}${end}`, bad: beyond };
}

async function saveRun() {
  const lot = openLot();
  const picked = prepSelectedUnits();
  if (!lot || weighing.saving || !picked.length || !weighing.outputs.length) return;
  const problem = picked.map(notReadyToSign).find(Boolean);
  if (problem) {
    toast(problem, 'error');
    return;
  }
  const toStage = byId('prep-run-stage').value;
  if (!toStage) {
    toast('Choose the stage the units go to.', 'error');
    return;
  }
  const reason = byId('prep-run-reason').value.trim();
  if (runVariance() !== 0 && !reason) {
    toast('Give the reason out and in differ.', 'error');
    return;
  }
  // The run as it stands when saved; the panel may be closed (and another opened) before it answers.
  const panel = weighing.panel;
  const outputs = weighing.outputs.map((output) => ({ ...output }));
  weighing.saving = true;
  drawWeighing();
  const ref = await savePrepAction('run', lot.key, {
    inputs: picked.map((unit) => unit.key),
    outputs,
    to_stage: toStage,
    reason: runVariance() === 0 ? '' : reason,
  });
  weighing.saving = false;
  if (ref === undefined) {
    drawWeighing();
    return;
  }
  drawFooterSave();
  toast('Run saved. Its units are signed in Dravenley.', 'success');
  keepLabel(lot, 'run', ref, stageName(lot, toStage), outputs.map((output) => output.typeName || typeOf(output.type)));
  clearPicks();
  // Its own panel closes (which reloads the screen); a panel opened since stays as it is.
  if (panel === weighing.panel) kit.closeSlidePanel();
  else loadPrep();
}

// ---- drawing ----

function tile(which, title) {
  const weight = weighing[which];
  const next = nextWeight() === which;
  return `<div class="prep-tile${next ? ' is-next' : ''}" id="prep-tile-${which}"><span>${title}</span>
    <b>${weight ? esc(kg(weight.weight)) : '—'}</b>${weight && weight.fromIndicator ? '<small>From the indicator</small>' : ''}</div>`;
}

function typeField() {
  if (weighing.type === 'OTHER') {
    return `<label>Unit<span class="prep-inline"><input id="prep-other-name" maxlength="40" placeholder="Type what the unit is" value="${esc(weighing.otherName)}">
      <button type="button" class="btn btn-ghost-dark" id="prep-type-back">List</button></span></label>`;
  }
  return `<label>Unit<div class="select-wrapper"><select id="prep-unit-type">${PREP_UNIT_TYPES.map(([key, words]) =>
    `<option value="${key}" ${key === weighing.type ? 'selected' : ''}>${words}</option>`).join('')}</select></div></label>`;
}

function recordingField() {
  const locked = !nothingLocked();
  const option = (which, words, hint) => {
    const shown = (nextWeight() || weighing.order) === which;
    const done = !!weighing[which];
    return `<label class="prep-option${done ? ' is-done' : ''}"><input type="radio" name="prep-order" value="${which}"
      ${shown ? 'checked' : ''} ${locked && !shown ? 'disabled' : ''}> <b>${words}</b> <small>${hint}</small></label>`;
  };
  return `<div class="prep-recording"><span>Recording</span>${option('gross', 'Gross', 'The full unit')}${option('tare', 'Tare', 'The empty container')}</div>`;
}

// The bench scale's Live Weight card: the reading, whether it is stable, and why not.
function liveCardHtml() {
  return `<div class="card live-weight prep-live-card" data-scale-card="prep">
    <div class="live-weight-head"><h4 class="up-section-title">Live Weight</h4>
      <span class="status-pill status-idle" data-scale-state>No Scale</span></div>
    <div class="live-weight-reading"><span class="live-weight-value" data-scale-value>—</span>
      <span class="live-weight-unit" data-scale-unit>kg</span></div>
    <p class="live-weight-line" data-scale-source></p></div>`;
}

function lockButtonHtml() {
  return `<button type="button" class="btn btn-primary" id="prep-lock" title="${esc(lockHint())}"
    ${canLock() ? '' : 'disabled'}>${lockLabel()}</button>`;
}

// The Lock button follows every reading, the zero and the locks; the card redraws it.
function drawLockButton() {
  const button = byId('prep-lock');
  if (!button || !weighing.kind) return;
  button.disabled = !canLock();
  button.title = lockHint();
  kit.setText(button, lockLabel());
}

function weighingRest(actionWords) {
  const net = unitNet();
  return `<div class="prep-live">${lockButtonHtml()}</div>
    <div class="prep-tiles">${tile('gross', 'Gross')}${tile('tare', 'Tare')}
      <div class="prep-tile" id="prep-tile-net"><span>Net</span><b>${net === null ? '—' : esc(kg(net))}</b></div></div>
    ${actionWords ? `<button type="button" class="btn btn-primary" id="prep-save-unit" ${saveMarks(canSave())}>${actionWords}</button>` : ''}`;
}

function impuritiesPart() {
  const rows = weighing.impurities.map((row, index) => `<div class="prep-impurity" data-row-key="${rowKeyOf(row)}" data-index="${index}">
    <input class="prep-imp-what" maxlength="60" placeholder="e.g. Stones" value="${esc(row.what || '')}">
    <input class="prep-imp-kg" inputmode="decimal" placeholder="kg" value="${row.kg === null || row.kg === undefined ? '' : esc(String(row.kg))}" ${row.lock ? 'readonly' : ''}>
    <button type="button" class="btn btn-ghost-dark prep-imp-lock" ${row.lock ? 'disabled' : ''}>${row.lock ? 'From Scale' : 'Lock'}</button>
    <button type="button" class="btn btn-ghost-dark prep-imp-remove" aria-label="Remove">×</button></div>`).join('');
  return `<div class="prep-part"><h4>Impurities</h4><div id="prep-impurities">${rows}</div>
    <button type="button" class="btn btn-ghost-dark" id="prep-add-impurity">Add Impurity</button></div>
    <div class="prep-part"><h4>Inspection (IQC)</h4>
      <label class="prep-option"><input type="radio" name="prep-iqc" value="ACCEPT" checked> Accepted</label>
      <label class="prep-option"><input type="radio" name="prep-iqc" value="REJECT"> Rejected</label>
      <label>Remarks<input id="prep-iqc-remarks" maxlength="300" placeholder="What you saw, e.g. Clean and dry"></label></div>`;
}

function runPart(lot) {
  const variance = runVariance();
  const outputs = weighing.outputs.map((output, index) => `<tr data-row-key="${rowKeyOf(output)}"><td>${index + 1}</td><td><span class="prep-out-unit"><span class="ui-icon ui-icon--${unitTypeIcon(output.type)}" aria-hidden="true"></span>${esc(output.typeName || typeOf(output.type))}</span></td>
    <td class="num">${esc(kg(output.gross))}</td><td class="num">${esc(kg(output.tare))}</td>
    <td class="num">${esc(kg(fineKg(output.gross - output.tare)))}</td>
    <td><button type="button" class="btn btn-ghost-dark prep-out-remove" data-index="${index}" aria-label="Remove">×</button></td></tr>`).join('')
    || '<tr class="prep-empty"><td colspan="6">No units weighed out yet</td></tr>';
  const targets = runTargets(lot).map((stage) => `<option value="${esc(stage.key)}">${esc(capitalised(stage.name))}</option>`).join('');
  return `<div class="prep-part"><h4>Out</h4><table class="data-table prep-table" id="prep-outputs"><thead><tr><th>#</th><th>Unit</th>
      <th class="num">Gross</th><th class="num">Tare</th><th class="num">Net</th><th></th></tr></thead><tbody>${outputs}</tbody></table>
    <label class="required_lable"><span>Next Stage<span class="required" aria-hidden="true">*</span></span><div class="select-wrapper"><select id="prep-run-stage"><option value="">Choose the stage</option>${targets}</select></div></label>
    <label id="prep-run-reason-field" ${variance ? '' : 'hidden'} class="${variance ? 'required_lable' : ''}"><span>Variance Reason${variance ? '<span class="required" aria-hidden="true">*</span>' : ''}</span>
      <input id="prep-run-reason" maxlength="300" placeholder="Why out and in differ"></label>
    <p class="prep-note" id="prep-run-note"></p></div>`;
}

function typeOf(type) {
  return unitTypeName(type, null);
}

function drawRunSummary(lot) {
  const variance = runVariance();
  const summary = byId('prep-run-summary');
  if (!summary) return;
  summary.innerHTML = `<div><span>In</span><b id="prep-run-in">${esc(kg(runIn()))}</b></div>
    <div><span>Out</span><b id="prep-run-out">${weighing.outputs.length ? esc(kg(runOut())) : '—'}</b></div>
    <div class="${variance === null ? '' : (variance === 0 ? 'is-good' : 'is-bad')}"><span>Variance</span>
      <b id="prep-run-variance">${variance === null ? '—' : esc(signedKg(variance))}</b></div>`;
  const note = varianceNote(lot);
  const line = byId('prep-run-note');
  kit.setText(line, note.text);
  line.classList.toggle('is-bad', note.bad);
  setSaveUsable(byId('prep-weighing-save'), !weighing.saving && !!prepSelectedUnits().length && !!weighing.outputs.length);
}

// What was weighed, which no field shows: the locks of the gross, the tare and the impurities, and
// the outputs of the run. The side panel asks before closing while this differs from when it opened.
function weighedState() {
  const lockOf = (weight) => (weight ? `${weight.lock.lock_id}:${weight.part}` : '');
  return [lockOf(weighing.gross), lockOf(weighing.tare),
    weighing.impurities.map((row) => (row.lock ? row.lock.lock_id : '')).join(','), weighing.outputs.length].join('|');
}

// Redraws the panel's parts around the Live Weight card, keeping what is typed in the fields the
// state does not hold. The card itself stays, so its scale choice is drawn once per panel. Where
// the focus goes after the redraw is the kit's: the same control as drawn now, else the one that
// stands for it (in a removed row's place, the same control of the row now there).
function drawWeighing() {
  const body = byId('prep-weighing-body');
  const lot = openLot();
  if (!body || !lot) return;
  const keep = {};
  for (const id of ['prep-iqc-remarks', 'prep-run-stage', 'prep-run-reason']) if (byId(id)) keep[id] = byId(id).value;
  const iqc = document.querySelector('input[name="prep-iqc"]:checked');
  byId('prep-weigh-head').innerHTML = `${typeField()}${recordingField()}`;
  byId('prep-weigh-rest').innerHTML = weighingRest(weighing.kind === 'run' ? 'Add to Run' : '');
  byId('prep-weigh-more').innerHTML = weighing.kind === 'unit' ? impuritiesPart() : runPart(lot);
  for (const [id, value] of Object.entries(keep)) if (byId(id)) byId(id).value = value;
  body.setAttribute('data-record-state', weighedState());
  kit.initCustomSelects(body);
  if (iqc) body.querySelector(`input[name="prep-iqc"][value="${iqc.value}"]`).checked = true;
  setSaveUsable(byId('prep-weighing-save'), weighing.kind === 'unit' ? canSave() : true);
  if (weighing.kind === 'run') drawRunSummary(lot);
  bindWeighing(lot);
}

function drawFooterSave() {
  const save = byId('prep-weighing-save');
  const lot = openLot();
  if (!save || !weighing.kind) return;
  if (weighing.kind === 'unit') setSaveUsable(save, canSave());
  else if (lot) drawRunSummary(lot);
}

function redrawFigures() {
  const net = unitNet();
  kit.setText(byId('prep-tile-net').querySelector('b'), net === null ? '—' : kg(net));
  if (weighing.kind === 'unit') setSaveUsable(byId('prep-weighing-save'), canSave());
}

function bindWeighing(lot) {
  const type = byId('prep-unit-type');
  if (type) {
    type.addEventListener('change', () => {
      weighing.type = type.value;
      drawWeighing();
      // Others turns the list into a text box: typing the name is the next step.
      if (weighing.type === 'OTHER' && byId('prep-other-name')) byId('prep-other-name').focus();
    });
  }
  if (byId('prep-other-name')) {
    byId('prep-other-name').addEventListener('input', (event) => {
      weighing.otherName = event.target.value;
      redrawFigures();
      setSaveUsable(byId('prep-save-unit'), canSave());
    });
    byId('prep-type-back').addEventListener('click', () => {
      weighing.type = 'BAG';
      drawWeighing();
      const list = byId('prep-weigh-head').querySelector('.select-trigger');
      if (list) list.focus();
    });
  }
  for (const radio of document.querySelectorAll('input[name="prep-order"]')) {
    radio.addEventListener('change', () => {
      if (!nothingLocked()) return;
      weighing.order = radio.value;
      drawWeighing();
    });
  }
  const lock = byId('prep-lock');
  lock.addEventListener('click', () => settled(kit.holdWhile(lock, lockWeight), drawLockButton));
  const add = byId('prep-save-unit');
  if (add) add.addEventListener('click', () => kit.holdWhile(add, saveUnit));
  if (weighing.kind === 'unit') bindImpurities();
  if (weighing.kind === 'run') {
    for (const button of document.querySelectorAll('.prep-out-remove')) {
      button.addEventListener('click', () => {
        weighing.outputs.splice(Number(button.dataset.index), 1);
        drawWeighing();
      });
    }
    byId('prep-run-stage').addEventListener('change', () => drawRunSummary(lot));
  }
}

function bindImpurities() {
  byId('prep-add-impurity').addEventListener('click', () => {
    if (weighing.impurities.length >= MAX_IMPURITIES) {
      toast('Add up to 10 impurities.', 'error');
      return;
    }
    weighing.impurities.push({ what: '', kg: null, lock: null });
    drawWeighing();
    const rows = document.querySelectorAll('.prep-impurity .prep-imp-what');
    rows[rows.length - 1].focus();
  });
  for (const row of document.querySelectorAll('.prep-impurity')) {
    const item = weighing.impurities[Number(row.dataset.index)];
    row.querySelector('.prep-imp-what').addEventListener('input', (event) => { item.what = event.target.value; });
    row.querySelector('.prep-imp-kg').addEventListener('input', (event) => {
      const typed = event.target.value.replace(/,/g, '').trim();
      item.kg = typed === '' ? null : Number(typed);
      redrawFigures();
    });
    const lock = row.querySelector('.prep-imp-lock');
    lock.addEventListener('click', () => kit.holdWhile(lock, () => lockImpurity(Number(row.dataset.index))));
    row.querySelector('.prep-imp-remove').addEventListener('click', () => {
      weighing.impurities.splice(Number(row.dataset.index), 1);
      drawWeighing();
    });
  }
}

// ---- opening ----

function openPanel(kind, title, subtitle, actionWords) {
  weighing.panel += 1;
  weighing.kind = kind;
  clearUnit();
  weighing.outputs = [];
  weighing.saving = false;
  prep.panelOpen = true;
  kit.openSlidePanel({
    title, subtitle, width: kind === 'run' ? '760px' : '',
    html: `<div id="prep-weighing-body" class="prep-panel-body">
        ${kind === 'run' ? '<div class="prep-summary" id="prep-run-summary"></div>' : ''}
        <div class="prep-weighing">${kind === 'run' ? '<h4>Weigh Out</h4>' : ''}<div id="prep-weigh-head" class="prep-weigh-part"></div>
          ${liveCardHtml()}<div id="prep-weigh-rest" class="prep-weigh-part"></div></div>
        <div id="prep-weigh-more" class="prep-weigh-more"></div></div>
      <div class="prep-panel-footer"><button type="button" class="btn btn-ghost-dark" id="prep-weighing-cancel">Cancel</button>
      <button type="button" class="btn btn-primary" id="prep-weighing-save">${actionWords}</button></div>`,
    onClose: () => {
      weighing.panel += 1;
      weighing.kind = null;
      clearUnit();
      weighing.outputs = [];
      prep.panelOpen = false;
      loadPrep();
    },
  });
  byId('prep-weighing-cancel').addEventListener('click', () => kit.closeSlidePanel());
  const save = byId('prep-weighing-save');
  save.addEventListener('click', () => settled(kit.holdWhile(save, () => (kind === 'unit' ? saveUnit() : saveRun())), drawFooterSave));
  drawWeighing();
  renderScale();
  renderScalePickers(byId('prep-weighing-body'));
}

export function openPrepUnitPanel() {
  const lot = openLot();
  if (!lot) return;
  const sealed = lot.vehicles.find((vehicle) => vehicle.sealed && !vehicle.seal_opening);
  if (sealed) {
    toast(`Take the photo of ${sealed.vehicle_number}'s seal being cut and the doors open before unloading it.`, 'error');
    return;
  }
  if (isUnloaded(lot)) {
    toast(`Unloading of lot ${lot.code || 'Not uploaded yet'} is finished, so no more units can be added.`, 'error');
    return;
  }
  openPanel('unit', 'Add Unit', `Lot ${lot.code || 'Not uploaded yet'}`, 'Save Unit');
}

export function openPrepRunPanel() {
  const lot = openLot();
  if (!lot || !prepSelectedUnits().length) return;
  openPanel('run', 'Record Run', stageName(lot, prep.stage), 'Save Run');
}

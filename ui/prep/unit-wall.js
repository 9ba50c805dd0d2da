// The unit wall of one lot: a lane per stage of its route, then lanes for units sent away, each a
// grid of squares coloured by the unit's state. Units of the console's own lane are picked by
// tapping; a card beside the pointer tells everything about the unit under it.
import {
  PREP_UNIT_STATES, UNLOADING, answersTo, capitalised, consoleLane, fineKg, handoffsOf, kg, netOf, signedKg,
  stageName, unitTypeName,
} from './prep-lots.js';
import { isConsoleMode, openLot, prep } from './prep.js';

const kit = window.Dravenley;
const esc = (text) => kit.escapeHtml(text);
const byId = (id) => document.getElementById(id);
const SHOW_PASSED_KEY = 'prepShowPassed';
const WITNESSES = ['PIC', 'Supervisor', 'HOD'];
// The icon of each unit type, from the screens' icon set (which has no drawing of its own per type).
const TYPE_ICONS = {
  BAG: 'inbox', BIN: 'trash', BOX: 'boxes', DRUM: 'database', TIN: 'database', TRAY: 'layers', CONTAINER: 'rack', OTHER: 'tag',
};
export function unitTypeIcon(type) {
  return TYPE_ICONS[type] || TYPE_ICONS.OTHER;
}

let picks = new Set();
const hooks = { addSquare: () => {}, checkQuality: () => {}, recordRun: () => {} };
export function setWallHooks(given) {
  Object.assign(hooks, given);
}

export function clearPicks() {
  picks = new Set();
}

function showPassed() {
  try {
    return localStorage.getItem(SHOW_PASSED_KEY) === '1';
  } catch {
    return false;
  }
}

function storeShowPassed(on) {
  try {
    localStorage.setItem(SHOW_PASSED_KEY, on ? '1' : '0');
  } catch {
    // the choice lasts for this page only
  }
}

function ownLane(lot) {
  return isConsoleMode() && prep.stage ? consoleLane(lot, prep.stage) : null;
}

function pickable(lot, unit) {
  return !unit.passed && netOf(unit) !== null && (unit.state || 'ok') === 'ok' && !unit.fromRun
    && unit.stage === ownLane(lot);
}

export function prepSelectedUnits() {
  const lot = openLot();
  if (!lot) return [];
  const lane = consoleLane(lot, prep.stage);
  return lot.units.filter((unit) => picks.has(unit.key) && unit.stage === lane && !unit.passed && unit.state !== 'returned');
}

// ---- the loss of the runs ----

function runsInto(lot, stageKey) {
  const runs = new Map();
  for (const unit of lot.units) {
    if (unit.stage !== stageKey || !(unit.parents && unit.parents.length)) continue;
    const id = unit.run_id || unit.key.split(':').slice(0, 2).join(':');
    if (!runs.has(id)) runs.set(id, { outputs: [], parents: unit.parents });
    runs.get(id).outputs.push(unit);
  }
  return [...runs.values()];
}

function runLoss(lot, run) {
  const input = run.parents.reduce((sum, key) => {
    const parent = lot.units.find((unit) => answersTo(unit, String(key)));
    return sum + (parent ? netOf(parent) || 0 : 0);
  }, 0);
  const output = run.outputs.reduce((sum, unit) => sum + (netOf(unit) || 0), 0);
  return fineKg(input - output);
}

function lossCell(lot, stageKey) {
  const runs = runsInto(lot, stageKey);
  const loss = fineKg(runs.reduce((sum, run) => sum + runLoss(lot, run), 0));
  if (!runs.length || loss === 0) return '<span class="prep-loss">—</span>';
  const count = `${runs.length} ${runs.length === 1 ? 'run' : 'runs'}`;
  if (loss > 0) return `<span class="prep-loss is-bad">${esc(`\u2212${kg(loss)}`)}</span><small>${esc(count)}</small>`;
  return `<span class="prep-loss">${esc(`+${kg(-loss)}`)}</span><small>${esc(count)}</small>`;
}

// ---- drawing ----

function squareLabel(unit) {
  const state = unit.passed ? 'Passed on' : (PREP_UNIT_STATES[unit.state || 'ok'] || [unit.state])[0];
  const net = netOf(unit);
  return [unit.code || 'Not uploaded yet', unitTypeName(unit.type, unit.typeName), net === null ? '' : kg(net), state]
    .filter(Boolean).join(', ');
}

function squareHtml(lot, unit) {
  const state = unit.state || 'ok';
  const classes = ['prep-square', `is-${state}`];
  if (unit.passed) classes.push('is-passed');
  if (picks.has(unit.key)) classes.push('is-chosen');
  if (unit.upload !== 'synced') classes.push('is-unsynced');
  if (!pickable(lot, unit)) classes.push('is-fixed');
  return `<button type="button" class="${classes.join(' ')}" data-unit="${esc(unit.key)}" aria-label="${esc(squareLabel(unit))}"><span class="ui-icon ui-icon--${
    unitTypeIcon(unit.type)}" aria-hidden="true"></span></button>`;
}

function laneHtml(lot, stage) {
  const all = lot.units.filter((unit) => unit.stage === stage.key);
  const current = all.filter((unit) => !unit.passed);
  const passed = all.length - current.length;
  const own = stage.key === ownLane(lot);
  const candidates = own ? current.filter((unit) => pickable(lot, unit)) : [];
  const allPicked = candidates.length > 0 && candidates.every((unit) => picks.has(unit.key));
  const shown = showPassed() ? all : current;
  let grid = '';
  if (own) {
    const title = prep.stage === UNLOADING ? 'Add a unit' : 'Record a run';
    grid += `<button type="button" class="prep-square prep-add" title="${title}" aria-label="${title}">+</button>`;
  }
  grid += shown.map((unit) => squareHtml(lot, unit)).join('');
  if (!shown.length) {
    let empty = 'No units here yet';
    if (passed) empty = `All ${passed} passed on`;
    else if (own && prep.stage === UNLOADING) empty = 'Add the first unit of the lot';
    grid += `<span class="prep-lane-empty">${esc(empty)}</span>`;
  }
  const sum = current.length ? `<span class="prep-lane-net">${esc(kg(current.reduce((s, u) => s + (netOf(u) || 0), 0)))}</span>` : '';
  const selectAll = candidates.length ? `<button type="button" class="btn-link prep-select-all">${allPicked ? 'Clear' : 'Select all'}</button>` : '';
  return `<div class="prep-lane${own ? ' is-own' : ''}" data-stage="${esc(stage.key)}">
    <div class="prep-lane-head"><span class="prep-swatch" style="background:${esc(stage.colour || '#64748b')}"></span>
      <b>${esc(capitalised(stage.name))}</b>
      <span class="prep-lane-count">${esc(`${current.length} ${current.length === 1 ? 'unit' : 'units'}`)}</span>
      ${passed ? `<span class="prep-lane-passed">${esc(`${passed} passed`)}</span>` : ''}${sum}${selectAll}</div>
    <div class="prep-grid">${grid}</div>
    <div class="prep-lane-loss">${lossCell(lot, stage.key)}</div></div>`;
}

function legendHtml(lot) {
  const units = lot.units.filter((unit) => showPassed() || !unit.passed);
  const kinds = [
    ['Waiting', units.some((u) => !u.passed && (u.state || 'ok') === 'ok'), 'is-ok'],
    ['Awaiting Quality', units.some((u) => u.state === 'qc_pending'), 'is-qc_pending'],
    ['Held', units.some((u) => u.state === 'held'), 'is-held'],
    ['Returned', units.some((u) => u.state === 'returned'), 'is-returned'],
    ['Passed', showPassed() && units.some((u) => u.passed), 'is-passed'],
    ['Not Synced', units.some((u) => u.upload !== 'synced'), 'is-unsynced'],
    ['Chosen', picks.size > 0, 'is-chosen'],
  ].filter(([, shown]) => shown);
  return `${kinds.map(([words, , mark]) => `<span class="prep-legend-item"><span class="prep-square prep-legend-mark ${mark}"></span>${esc(words)}</span>`).join('')}
    <label class="prep-show-passed"><input type="checkbox" id="prep-show-passed" ${showPassed() ? 'checked' : ''}> Show passed units</label>`;
}

export function renderPrepWall() {
  const lot = openLot();
  const wall = byId('prep-wall');
  if (!lot || !wall) return;
  const sentTo = handoffsOf(lot).filter((stage) => lot.units.some((unit) => unit.stage === stage.key));
  wall.innerHTML = `<div class="prep-lane prep-lane-heading"><span>Stage</span><span>Units</span><span>Loss</span></div>
    ${lot.route.map((stage) => laneHtml(lot, stage)).join('')}
    ${sentTo.length ? `<div class="prep-sent-to">Sent to</div>${sentTo.map((stage) => laneHtml(lot, stage)).join('')}` : ''}`;
  byId('prep-legend').innerHTML = legendHtml(lot);
  drawPickBar(lot);
  bindWall(lot, wall);
  refreshCard(lot);
}

function drawPickBar(lot) {
  const bar = byId('prep-pick-bar');
  const picked = prepSelectedUnits();
  bar.hidden = picked.length === 0;
  if (!picked.length) {
    bar.innerHTML = '';
    return;
  }
  const total = picked.reduce((sum, unit) => sum + (netOf(unit) || 0), 0);
  const action = prep.stage === UNLOADING ? 'Check Quality' : 'Record Run';
  bar.innerHTML = `<span id="prep-pick-count">${esc(`${picked.length} chosen`)}</span><span>${esc(kg(total))}</span>
    <button type="button" class="btn btn-ghost-dark" id="prep-pick-clear">Clear</button>
    <button type="button" class="btn btn-primary" id="prep-pick-go">${action}</button>`;
  byId('prep-pick-clear').addEventListener('click', () => {
    clearPicks();
    renderPrepWall();
  });
  byId('prep-pick-go').addEventListener('click', () => (prep.stage === UNLOADING ? hooks.checkQuality() : hooks.recordRun()));
  void lot;
}

function bindWall(lot, wall) {
  for (const square of wall.querySelectorAll('.prep-square[data-unit]')) {
    square.addEventListener('click', () => {
      const unit = lot.units.find((u) => u.key === square.dataset.unit);
      if (!unit || !pickable(lot, unit)) return;
      if (picks.has(unit.key)) picks.delete(unit.key);
      else picks.add(unit.key);
      renderPrepWall();
    });
    square.addEventListener('mouseenter', (event) => showCard(lot, square.dataset.unit, event));
    square.addEventListener('mousemove', (event) => placeCard(event));
    square.addEventListener('mouseleave', () => scheduleHide());
  }
  wall.addEventListener('mouseleave', hideCard);
  const add = wall.querySelector('.prep-add');
  if (add) add.addEventListener('click', () => hooks.addSquare());
  for (const button of wall.querySelectorAll('.prep-select-all')) {
    button.addEventListener('click', () => {
      const stageKey = button.closest('.prep-lane').dataset.stage;
      const candidates = lot.units.filter((unit) => unit.stage === stageKey && pickable(lot, unit));
      const all = candidates.every((unit) => picks.has(unit.key));
      for (const unit of candidates) {
        if (all) picks.delete(unit.key);
        else picks.add(unit.key);
      }
      renderPrepWall();
    });
  }
  byId('prep-show-passed').addEventListener('change', (event) => {
    storeShowPassed(event.target.checked);
    renderPrepWall();
  });
}

// ---- the hover card ----

let hideTimer = null;
let hovered = null; // the key of the unit the card tells about

function cardNode() {
  let card = byId('prep-hover-card');
  if (!card) {
    card = kit.el('div', { id: 'prep-hover-card', class: 'prep-hover-card', role: 'tooltip' });
    card.hidden = true;
    kit.uiLayer().appendChild(card);
  }
  return card;
}

// A unit's share of its run's loss, or null.
export function varianceShare(lot, unit) {
  if (!unit.run_id) return null;
  const outputs = lot.units.filter((u) => u.run_id === unit.run_id);
  if (!outputs.every((u) => netOf(u) !== null)) return null;
  const input = (unit.parents || []).reduce((sum, key) => {
    const parent = lot.units.find((u) => answersTo(u, String(key)));
    return sum + (parent ? netOf(parent) || 0 : 0);
  }, 0);
  const loss = fineKg(input - outputs.reduce((sum, u) => sum + netOf(u), 0));
  if (loss === 0) return null;
  const stage = lot.route.find((s) => s.key === unit.stage);
  const tolerance = stage ? stage.tolerance : 0;
  return { share: fineKg(-loss / outputs.length), beyond: Math.abs(loss) > tolerance, tolerance };
}

function cardHtml(lot, unit) {
  const rows = [];
  const row = (name, value, bad) => rows.push(`<div class="prep-card-row${bad ? ' is-bad' : ''}"><span>${esc(name)}</span><b>${esc(value)}</b></div>`);
  row('Type', unitTypeName(unit.type, unit.typeName) || '—');
  row('Material', unit.material || lot.material || '—');
  row('Stage', stageName(lot, unit.stage));
  if (netOf(unit) === null) {
    row('Weight', 'Not weighed yet');
  } else {
    row('Gross', kg(unit.gross));
    row('Tare', kg(unit.tare));
    row('Net', kg(netOf(unit)));
  }
  const variance = varianceShare(lot, unit);
  if (variance) row('Variance', `${signedKg(variance.share)}${variance.beyond ? ` (beyond ±${kg(variance.tolerance)})` : ''}`, variance.beyond);
  if (unit.reason) row('Reason', unit.reason);
  if (unit.parents && unit.parents.length) {
    row('From', unit.parents.map((key) => {
      const parent = lot.units.find((u) => answersTo(u, String(key)));
      return parent ? parent.code || 'Not uploaded yet' : String(key);
    }).join(', '));
  }
  const signoff = unit.signoff || {};
  for (const role of WITNESSES) if (signoff[role] && signoff[role].name) row(role, signoff[role].name);
  if (signoff.sent_back) row('Sent back', signoff.sent_back.reason || '');
  else if (unit.sign_next) row('Waiting for', unit.sign_next);
  if (unit.passed) {
    const made = lot.units.filter((u) => (u.parents || []).some((key) => answersTo(unit, String(key))));
    const stages = [...new Set(made.map((u) => stageName(lot, u.stage)))];
    if (stages.length) row('Passed to', stages.join(', '));
  }
  if (unit.upload === 'failed') row('Dravenley', 'Not accepted');
  else if (unit.upload !== 'synced') row('Dravenley', 'Not synced yet');
  return `<div class="prep-card-code">${esc(unit.code || 'Not uploaded yet')}</div>${rows.join('')}`;
}

function showCard(lot, key, event) {
  const unit = lot.units.find((u) => u.key === key);
  if (!unit) return;
  clearTimeout(hideTimer);
  const card = cardNode();
  card.innerHTML = cardHtml(lot, unit);
  card.hidden = false;
  hovered = key;
  placeCard(event);
}

// A wall drawn again (a reload, a pick) under a card still shown: the card tells about the unit as
// it is now, or goes when that unit is no longer on the wall.
function refreshCard(lot) {
  const card = byId('prep-hover-card');
  if (!card || card.hidden) return;
  const unit = lot.units.find((u) => u.key === hovered);
  const drawn = [...byId('prep-wall').querySelectorAll('.prep-square[data-unit]')].some((node) => node.dataset.unit === hovered);
  if (unit && drawn) card.innerHTML = cardHtml(lot, unit);
  else hideUnitCard();
}

// 14 px right of and below the pointer, flipped when within 8 px of the window's edge.
function placeCard(event) {
  const card = cardNode();
  if (card.hidden) return;
  const { x, y } = kit.pagePoint(event);
  const width = card.offsetWidth;
  const height = card.offsetHeight;
  const { width: right, height: bottom } = kit.pageViewport();
  const left = x + 14 + width > right - 8 ? x - 14 - width : x + 14;
  const top = y + 14 + height > bottom - 8 ? y - 14 - height : y + 14;
  card.style.left = `${Math.max(0, left)}px`;
  card.style.top = `${Math.max(0, top)}px`;
}

function scheduleHide() {
  clearTimeout(hideTimer);
  hideTimer = setTimeout(hideCard, 120);
}

function hideCard() {
  clearTimeout(hideTimer);
  hovered = null;
  const card = byId('prep-hover-card');
  if (card) card.hidden = true;
}

// The card goes with the wall: the page calls this whenever it shows something other than a lot.
export function hideUnitCard() {
  hideCard();
}

// The Live Weight card: the reading of the scale a screen weighs with, whether it is stable and
// legal for trade, and why not when something is wrong. The back end pushes readings and statuses
// of the scale each role follows; the card only shows them, and decides when a scale has gone quiet
// so that an old number is never taken for the current weight.
import { CONSOLE_NOT_RUNNING, invoke, isConsoleUnreachable, listen, onConsoleLink } from '../core/bridge.js';
import { toast } from '../core/messages.js';
import { legalBadge } from './hardware.js';

const kit = window.Dravenley;

export const SCALE_SILENT_MS = 3000;
export const INDICATOR_BLOCK_MS = 2000;
const ROLES = ['weighbridge', 'prep'];
const NO_SCALE = {
  weighbridge: 'No weighbridge is set up. Set it up in Settings › Hardware & Legal.',
  prep: 'No weigh scale is set up for Material Preparation and the Refinery. Set it up in Settings › Hardware & Legal.',
};
const WORDS = { overload: 'Overload', underload: 'Underload', error: 'Indicator Error' };
const MODES = { G: 'Gross', N: 'Net', T: 'Tare' };

// Per role: the last accepted reading (with `silent`), the last status, the scale's name, the
// silence timer and when the last net reading came.
export const scales = {};
for (const role of ROLES) scales[role] = { reading: null, status: null, name: '', timer: null, netAt: 0 };

// What else follows the readings: the Lock buttons of the weighing screens (redrawn after every
// card) and the prep role's listeners (the zero seen, the Refinery's canvas host).
const hooks = { locks: {}, prepZero: null, prepCanvas: null };
export function setLockRedraw(role, redraw) {
  hooks.locks[role] = redraw;
}
export function setPrepHooks({ zero, canvas } = {}) {
  if (zero !== undefined) hooks.prepZero = zero;
  if (canvas !== undefined) hooks.prepCanvas = canvas;
}

function roleOf(value) {
  return value === 'prep' ? 'prep' : 'weighbridge';
}

function errorText(failure) {
  return String(failure && failure.message !== undefined ? failure.message : failure);
}

// The live reading of a role: present, not silent.
export function liveReading(role) {
  const reading = scales[roleOf(role)].reading;
  return reading && !reading.silent ? reading : null;
}

// True when a weight may be locked now: a live, stable weight and no error status.
export function scaleReady(role) {
  const scale = scales[roleOf(role)];
  const reading = liveReading(role);
  if (!reading || (scale.status && scale.status.state === 'error')) return false;
  return !!reading.stable && (!reading.state || reading.state === 'weight');
}

function numberText(value) {
  const number = Number(value);
  if (value === null || value === undefined || value === '' || !Number.isFinite(number)) return '—';
  return number.toLocaleString(undefined, { maximumFractionDigits: 6 });
}

// The pill, its tone and the line under the value, first match wins.
function look(role) {
  const scale = scales[role];
  const { reading, status, name } = scale;
  const message = status && status.message ? String(status.message) : '';
  const readingLine = name ? `Reading ${name}` : message || 'Reading the scale';
  if (status && status.state === 'error') return { pill: 'Error', tone: 'status-inactive', line: message };
  if (status && !reading) {
    return { pill: 'Waiting', tone: 'status-pending', line: message || (name ? `Waiting for ${name}` : 'Waiting for the scale') };
  }
  if (reading && reading.silent) {
    return { pill: 'No Signal', tone: 'status-inactive', line: message || 'The scale stopped sending weights. Check its cable.' };
  }
  if (reading && WORDS[reading.state]) return { pill: WORDS[reading.state], tone: 'status-inactive', line: readingLine, word: WORDS[reading.state] };
  if (reading && reading.stable) return { pill: 'Stable', tone: 'status-active', line: readingLine, live: true };
  if (reading) return { pill: 'Settling', tone: 'status-pending', line: readingLine, live: true };
  return { pill: 'No Scale', tone: 'status-idle', line: NO_SCALE[role] };
}

function part(card, name) {
  return card.querySelector(`[data-scale-${name}]`);
}

function drawCard(card) {
  const role = roleOf(card.getAttribute('data-scale-card'));
  const shown = look(role);
  const reading = liveReading(role);
  card.classList.toggle('is-stable', !!reading && !!reading.stable && !shown.word && shown.pill === 'Stable');
  const value = part(card, 'value');
  if (value) {
    kit.setText(value, shown.word || (reading ? numberText(reading.value) : '—'));
    value.classList.toggle('is-word', !!shown.word);
  }
  const unit = part(card, 'unit');
  if (unit) kit.setText(unit, shown.word ? '' : (reading && reading.value_unit) || 'kg');
  const mode = part(card, 'mode');
  if (mode) kit.setText(mode, shown.word || !reading ? '' : MODES[reading.mode] || '');
  const line = part(card, 'source');
  if (line) {
    kit.setText(line, shown.line);
    line.hidden = role === 'prep' && !!reading && !!shown.live;
  }
  const state = part(card, 'state');
  if (state) {
    kit.setText(state, shown.pill);
    state.className = `status-pill ${shown.tone}`;
    state.hidden = !!shown.word;
  }
  const legal = part(card, 'legal');
  if (legal) {
    const badge = legalBadge(reading);
    kit.setText(legal, badge.text);
    legal.className = `status-pill ${badge.tone}`;
    legal.title = badge.title;
    legal.hidden = !reading;
  }
}

// Redraws every card on the page, then the Lock buttons that depend on the readings.
export function renderScale() {
  for (const card of document.querySelectorAll('[data-scale-card]')) drawCard(card);
  for (const role of ROLES) if (hooks.locks[role]) hooks.locks[role]();
}

function armSilence(role) {
  const scale = scales[role];
  clearTimeout(scale.timer);
  const watched = scale.reading;
  scale.timer = setTimeout(() => {
    if (scale.reading !== watched || !watched) return;
    watched.silent = true;
    if (role === 'prep' && hooks.prepCanvas) hooks.prepCanvas(watched);
    renderScale();
  }, SCALE_SILENT_MS);
}

// One `scale-reading` payload.
export function showReading(payload) {
  if (!payload) return;
  const role = roleOf(payload.role);
  const scale = scales[role];
  const now = Date.now();
  if (payload.mode === 'N') scale.netAt = now;
  else if (scale.netAt && now - scale.netAt < INDICATOR_BLOCK_MS) return;
  const reading = {
    role, weight: Number(payload.weight), stable: !!payload.stable,
    value: payload.value === undefined ? null : payload.value, value_unit: payload.value_unit || '',
    mode: payload.mode || '', state: payload.state || 'weight', legal_for_trade: !!payload.legal_for_trade,
    simulator: !!payload.simulator, silent: false,
  };
  scale.reading = reading;
  if (role === 'prep') {
    if (reading.stable && reading.weight === 0 && hooks.prepZero) hooks.prepZero();
    if (hooks.prepCanvas) hooks.prepCanvas(reading);
  }
  armSilence(role);
  renderScale();
}

function showStatus(payload) {
  if (!payload) return;
  const scale = scales[roleOf(payload.role)];
  if (payload.state === 'stopped') {
    scale.status = null;
    scale.reading = null;
    clearTimeout(scale.timer);
  } else {
    scale.status = { state: payload.state, message: payload.message || '' };
  }
  renderScale();
}

async function quietly(name, args, fallback) {
  try {
    return await invoke(name, args);
  } catch (failure) {
    if (isConsoleUnreachable(failure)) throw failure;
    return fallback;
  }
}

// A console that stopped sends no readings: no card may show its last weight as the current one,
// nor a weight be locked; each card says why. Back: the cards read their scales again.
function followConsole(reachable) {
  for (const role of ROLES) {
    const scale = scales[role];
    clearTimeout(scale.timer);
    scale.reading = null;
    scale.status = reachable ? null : { state: 'error', message: CONSOLE_NOT_RUNNING };
  }
  renderScale();
  if (reachable) {
    for (const role of ROLES) followScale(role).catch(() => {});
  }
}

// Reads which scale the role follows and its present state.
export async function followScale(role) {
  const scale = scales[roleOf(role)];
  let choices;
  let listed;
  try {
    choices = await quietly('scale_choices', { role }, []);
    listed = await quietly('device_list', {}, null);
  } catch {
    return;
  }
  const chosen = (Array.isArray(choices) ? choices : []).find((choice) => choice.chosen) || null;
  const devices = (listed && Array.isArray(listed.devices)) ? listed.devices : [];
  const device = chosen ? devices.find((row) => row.config && row.config.id === chosen.id) : null;
  scale.name = chosen ? String(chosen.name || '') : '';
  scale.reading = null;
  clearTimeout(scale.timer);
  const status = device && device.status ? device.status : null;
  if (!device || !status || status.state === 'disconnected') scale.status = null;
  else if (status.state === 'error') scale.status = { state: 'error', message: status.message || '' };
  else scale.status = { state: 'reading', message: status.message || (status.path ? `Reading ${status.path}` : '') };
  renderScale();
}

function optionText(choice) {
  return choice.range ? `${choice.name} (${choice.range})` : String(choice.name || '');
}

// A choice made in one card changes what the role weighs with everywhere: every picker of the role
// on the page is drawn again on the scale now chosen, not only the one that was used.
async function choose(role, select) {
  const text = select.selectedOptions[0] ? select.selectedOptions[0].textContent : '';
  try {
    await invoke('choose_scale', { role, id: select.value });
  } catch (failure) {
    toast(errorText(failure), 'error');
    await drawPickers(document, [role]);
    return;
  }
  await followScale(role);
  await drawPickers(document, [role]);
  toast(`Weighing with ${text || 'the chosen scale'}.`, 'success');
}

// Draws the scale choice into the cards under `root` for each role that has cards there.
export function renderScalePickers(root = document) {
  return drawPickers(root, ROLES);
}

async function drawPickers(root, roles) {
  for (const role of roles) {
    const cards = [...root.querySelectorAll('[data-scale-card]')].filter((card) => roleOf(card.getAttribute('data-scale-card')) === role);
    if (!cards.length) continue;
    let choices;
    try {
      choices = await quietly('scale_choices', { role }, []);
    } catch {
      continue;
    }
    for (const card of cards) {
      for (const old of card.querySelectorAll('.scale-picker')) old.remove();
      if (!Array.isArray(choices) || choices.length < 2) continue;
      // The choice applies at once; a form around the card has nothing to lose by closing.
      const holder = kit.el('label', { class: 'scale-picker', 'data-record-dirty': 'off' });
      holder.appendChild(kit.el('span', { class: 'scale-picker-label' }, 'Scale'));
      const select = kit.el('select', { 'aria-label': 'Scale' });
      for (const choice of choices) {
        const option = kit.el('option', { value: choice.id }, optionText(choice));
        option.selected = !!choice.chosen;
        select.appendChild(option);
      }
      select.addEventListener('change', () => choose(role, select));
      holder.appendChild(kit.el('div', { class: 'select-wrapper' }, select));
      const heading = card.querySelector('h2, h3, .live-weight-head');
      if (heading) heading.after(holder);
      else card.prepend(holder);
      kit.initCustomSelects(holder);
    }
  }
}

// Once, when the page starts.
export async function startLiveWeight() {
  listen('scale-reading', showReading);
  listen('scale-status', showStatus);
  onConsoleLink(followConsole);
  await followScale('weighbridge');
  await followScale('prep');
  await renderScalePickers();
}

// The markup of one card for `role`; `title` heads it.
export function liveWeightCardHtml(role, title) {
  const esc = kit.escapeHtml;
  return `<div class="card live-weight" data-scale-card="${esc(role)}">
    <div class="live-weight-head"><h2 class="up-section-title">${esc(title)}</h2>
      <span class="status-pill status-idle" data-scale-state>No Scale</span>
      <span class="status-pill" data-scale-legal hidden></span></div>
    <div class="live-weight-reading"><span class="live-weight-value" data-scale-value>—</span>
      <span class="live-weight-unit" data-scale-unit>kg</span><span class="live-weight-mode" data-scale-mode></span></div>
    <p class="live-weight-line" data-scale-source></p>
  </div>`;
}

// Settings' Cameras card: the cameras connected to this PC and the weighbridge position each one
// points at. Every weighment takes one photo per row saved here.
import { invoke } from '../core/bridge.js';
import { hideMessage, showMessage } from '../core/messages.js';
import { WB_POSITIONS, positionKey, positionLabel } from '../weighbridge/weighbridge.js';

const kit = window.Dravenley;

const CARD_ID = 'settings-cameras';
const OTHERS = 'others';
const TYPED_MAX = 30;
const FALLBACK = { width: 1280, height: 720, fps: 30, format: 'MJPEG' };
const COLUMNS = ['Position', 'Camera', 'Resolution'];
const EXPLAINED = 'Cameras connected to this PC and where each one points. They take a photo with every weighment; '
  + 'Vehicle Entry picks its camera in its photo window.';
const NO_CAMERA_YET = 'No camera yet. Without one, weighings are flagged for having no photos.';
const NO_CAMERA_FOUND = 'No camera found';

// The card's rows as edited: `position` (a listed key or "others"), `typed` (the text of an
// Others position), `camera` (a name, empty for none), `mode` (the index of the chosen mode of
// the camera, or null for the saved size) and `saved` (the spot the row was read from, or null).
export const cams = { rows: [], connected: [] };

function byId(id) {
  return document.getElementById(id);
}

function isListed(key) {
  return WB_POSITIONS.some(([value]) => value === key);
}

function connectedCamera(name) {
  return cams.connected.find((item) => item.name === name) || null;
}

function modesOf(name) {
  const item = connectedCamera(name);
  return item && Array.isArray(item.modes) ? item.modes : [];
}

export function modeText(mode) {
  return `${mode.width} × ${mode.height}, ${mode.fps} fps`;
}

// The mode a camera starts on: the saved size (at its rate when the camera offers both), else the
// camera's first mode; null when the camera lists no modes.
export function defaultMode(modes, saved) {
  if (!modes.length) return null;
  if (saved) {
    const size = (mode) => Number(mode.width) === Number(saved.width) && Number(mode.height) === Number(saved.height);
    const exact = modes.findIndex((mode) => size(mode) && Number(mode.fps) === Number(saved.fps));
    if (exact >= 0) return exact;
    const sized = modes.findIndex(size);
    if (sized >= 0) return sized;
  }
  return 0;
}

function rowOfSpot(spot) {
  const listed = isListed(spot.position);
  const row = {
    position: listed ? spot.position : OTHERS,
    typed: listed ? '' : positionLabel(spot.position).slice(0, TYPED_MAX),
    camera: String(spot.camera || ''),
    mode: null,
    saved: spot,
  };
  row.mode = defaultMode(modesOf(row.camera), spot);
  return row;
}

// A new row: the first listed position no row uses (Front when all are used), the first
// connected camera.
export function newRow(rows, connected) {
  const used = new Set(rows.filter((row) => row.position !== OTHERS).map((row) => row.position));
  const free = WB_POSITIONS.find(([key]) => !used.has(key));
  const first = connected[0];
  return {
    position: free ? free[0] : WB_POSITIONS[0][0],
    typed: '',
    camera: first ? String(first.name) : '',
    mode: first && Array.isArray(first.modes) && first.modes.length ? 0 : null,
    saved: null,
  };
}

// The spot a row stands for: the chosen mode's size, else the saved spot's, else 1280 × 720 at 30.
export function spotOfRow(row, connected) {
  const item = connected.find((camera) => camera.name === row.camera);
  const modes = item && Array.isArray(item.modes) ? item.modes : [];
  const mode = row.mode !== null && modes[row.mode] ? modes[row.mode] : null;
  const from = mode || row.saved || FALLBACK;
  const pick = (key) => (from[key] !== undefined && from[key] !== null && from[key] !== '' ? from[key] : FALLBACK[key]);
  return {
    position: row.position === OTHERS ? positionKey(row.typed) : row.position,
    camera: row.camera,
    width: Number(pick('width')),
    height: Number(pick('height')),
    fps: Number(pick('fps')),
    format: String(pick('format')),
  };
}

// What is saved, or the sentence refusing it: rows without a camera are left out; an Others row
// needs a typed position that makes a key; one camera per position.
export function camerasToSave(rows, connected) {
  const kept = rows.filter((row) => row.camera);
  const spots = kept.map((row) => spotOfRow(row, connected));
  if (spots.some((spot) => spot.position === '')) return { refusal: 'Type the position for each camera set to Others.' };
  const positions = spots.map((spot) => spot.position);
  if (new Set(positions).size !== positions.length) return { refusal: 'Each position can have one camera.' };
  return { spots };
}

// ---- drawing ----

function selectBox(className, label, options, value, onChange) {
  const select = kit.el('select', { class: className, 'aria-label': label });
  for (const [optionValue, text] of options) select.appendChild(kit.el('option', { value: optionValue }, text));
  select.value = value;
  select.addEventListener('change', () => onChange(select.value));
  return kit.el('div', { class: 'select-wrapper cams-select' }, select);
}

function positionCell(row) {
  if (row.position !== OTHERS) {
    const options = WB_POSITIONS.concat([[OTHERS, 'Others']]);
    return selectBox('cams-position', 'Position', options, row.position, (value) => {
      row.position = value;
      row.typed = '';
      drawRows();
      if (value === OTHERS) focusTyped(row);
    });
  }
  const typed = kit.el('input', {
    type: 'text', class: 'form-control cams-typed', maxlength: String(TYPED_MAX), placeholder: 'Type the position',
    'aria-label': 'Position',
  });
  typed.value = row.typed;
  typed.addEventListener('input', () => {
    row.typed = typed.value;
  });
  const back = kit.el('button', {
    type: 'button', class: 'icon-btn cams-back', title: 'Back to the list', 'aria-label': 'Back to the list',
  }, kit.el('span', { class: 'ui-icon ui-icon--chevron-left', 'aria-hidden': 'true' }));
  back.addEventListener('click', () => {
    row.position = WB_POSITIONS[0][0];
    row.typed = '';
    drawRows();
  });
  return kit.el('div', { class: 'cams-typed-row' }, back, typed);
}

function cameraOptions(row) {
  const options = cams.connected.map((item) => [String(item.name), String(item.name)]);
  if (row.camera && !connectedCamera(row.camera)) options.unshift([row.camera, `${row.camera} (not connected)`]);
  return options.length ? options : [['', NO_CAMERA_FOUND]];
}

function resolutionOptions(row) {
  const modes = modesOf(row.camera);
  if (modes.length) return modes.map((mode, index) => [String(index), modeText(mode)]);
  const saved = row.saved;
  return [['saved', saved && saved.width && saved.height ? `${saved.width} × ${saved.height}` : '-']];
}

function menuFor(tr, row) {
  const add = kit.el('button', { type: 'button', 'data-row-icon': 'plus' }, 'Add Camera');
  add.addEventListener('click', addRow);
  const controls = [add];
  if (row) {
    const remove = kit.el('button', { type: 'button', class: 'btn-danger' }, 'Remove Camera');
    remove.addEventListener('click', () => {
      cams.rows.splice(cams.rows.indexOf(row), 1);
      drawRows();
    });
    controls.push(remove);
  }
  return kit.el('td', { class: 'cams-menu-cell' }, kit.rowActionsMenu(tr, controls));
}

function rowLine(row) {
  const tr = kit.el('tr', { class: 'cams-row' });
  const camera = selectBox('cams-camera', 'Camera', cameraOptions(row), row.camera, (value) => {
    row.camera = value;
    row.mode = defaultMode(modesOf(value), row.saved);
    drawRows();
  });
  const modes = modesOf(row.camera);
  const resolution = selectBox('cams-mode', 'Resolution', resolutionOptions(row),
    modes.length ? String(row.mode ?? 0) : 'saved', (value) => {
      row.mode = value === 'saved' ? null : Number(value);
    });
  tr.append(kit.el('td', null, positionCell(row)), kit.el('td', null, camera), kit.el('td', null, resolution));
  tr.appendChild(menuFor(tr, row));
  return tr;
}

function emptyLine() {
  const tr = kit.el('tr', { class: 'cams-empty' }, kit.el('td', { class: 'muted' }, NO_CAMERA_YET),
    kit.el('td'), kit.el('td'));
  tr.appendChild(menuFor(tr, null));
  return tr;
}

function focusTyped(row) {
  const index = cams.rows.indexOf(row);
  const line = byId('cams-rows') && byId('cams-rows').rows[index];
  const typed = line && line.querySelector('.cams-typed');
  if (typed) typed.focus();
}

function drawRows() {
  const body = byId('cams-rows');
  if (!body) return;
  kit.clear(body);
  if (!cams.rows.length) body.appendChild(emptyLine());
  for (const row of cams.rows) body.appendChild(rowLine(row));
  kit.initCustomSelects(body);
  const count = cams.rows.length;
  kit.setText(byId('cams-count'), count === 1 ? '1 camera set up' : `${count} cameras set up`);
}

function addRow() {
  cams.rows.push(newRow(cams.rows, cams.connected));
  drawRows();
}

async function saveCameras() {
  hideMessage('cams-message');
  const { spots, refusal } = camerasToSave(cams.rows, cams.connected);
  if (refusal) {
    showMessage(refusal, 'error', 'cams-message');
    return;
  }
  try {
    await invoke('save_weighbridge_settings', { settings: { cameras: spots } });
    showMessage('Weighbridge settings saved.', 'info', 'cams-message');
  } catch (failure) {
    showMessage(String(failure && failure.message !== undefined ? failure.message : failure), 'error', 'cams-message');
  }
}

// Fills the card's frame once: the line, "Add Camera", the table, the message and the footer.
function ensureCard() {
  const card = byId(CARD_ID);
  if (!card || byId('cams-rows')) return card;
  const add = kit.el('button', { type: 'button', id: 'cams-add', class: 'btn btn-secondary' },
    kit.el('span', { class: 'ui-icon ui-icon--plus', 'aria-hidden': 'true' }), kit.el('span', { class: 'btn-label' }, 'Add Camera'));
  add.addEventListener('click', addRow);
  const save = kit.el('button', { type: 'button', id: 'cams-save', class: 'btn btn-primary' }, 'Save Cameras');
  // Held while it saves by the kit's marks, not `disabled`: the focus stays on it.
  save.addEventListener('click', () => kit.holdWhile(save, saveCameras));
  const head = kit.el('tr', null, ...COLUMNS.map((name) => kit.el('th', null, name)), kit.el('th', { class: 'cams-menu-head' }));
  card.append(
    kit.el('div', { class: 'cams-head' }, kit.el('p', { class: 'muted settings-card-line' }, EXPLAINED), add),
    kit.el('table', {
      id: 'cams-table', class: 'data-table cams-table', 'data-columns': 'off', 'data-pager': 'off', 'data-row-actions': 'off',
    }, kit.el('thead', null, head), kit.el('tbody', { id: 'cams-rows' })),
    kit.el('p', { id: 'cams-message', class: 'message', hidden: true }),
    kit.el('div', { class: 'settings-card-foot' }, kit.el('span', { id: 'cams-count', class: 'muted' }), save));
  return card;
}

// Run each time Settings opens: the saved spots (a failure leaves the card as it was), then the
// connected cameras (a failure counts as none), one row per spot.
export async function loadWeighbridgeSettings() {
  if (!ensureCard()) return;
  let settings;
  try {
    settings = await invoke('weighbridge_settings');
  } catch {
    return;
  }
  let listed;
  try {
    listed = await invoke('list_cameras');
  } catch {
    listed = [];
  }
  cams.connected = Array.isArray(listed) ? listed.filter((item) => item && item.name) : [];
  const spots = settings && Array.isArray(settings.cameras) ? settings.cameras : [];
  cams.rows = spots.map(rowOfSpot);
  hideMessage('cams-message');
  drawRows();
}

// Home: the tools this console runs, as tiles, and beside them the Today panel of the picked tool:
// today's counts and the latest records, all read from what this console saved, so it works while
// the server cannot be reached.
import { invoke, isConsoleUnreachable, listen } from '../core/bridge.js';
import { shell, showView } from '../core/shell.js';
import { homeLinks } from '../core/home-links.js';
import { RF_PILLS } from '../refinery/refinery-lots.js';
import { kg } from '../vehicle/print-slip.js';
import { momentSort, numberSort } from '../core/sort-values.js';

const kit = window.Dravenley;

export const TOOLS = [
  {
    key: 'vehicle', name: 'Vehicle Entry', icon: 'truck', tone: 'tone-vehicle',
    text: 'Record vehicles at the gate and every move in and out of the plant.',
  },
  {
    key: 'weighment', name: 'Weighbridge', icon: 'scale', tone: 'tone-devices',
    text: 'Weigh a loaded vehicle for its gross, then empty for its tare and net.',
  },
  {
    key: 'prep', name: 'Material Preparation', icon: 'layers', tone: 'tone-prep',
    text: 'Weigh units into lots and record what each stage takes in and puts out.',
  },
  {
    key: 'refinery', name: 'Refinery', icon: 'flame', tone: 'tone-refinery',
    text: 'Start batches from a lot, run each stage and weigh what it gives.',
  },
];
const ALL_KEYS = TOOLS.map((tool) => tool.key);
const MAX_ROWS = 500;

const LISTS = {
  vehicle: {
    title: 'Recent Movements', empty: 'No vehicle has come through this console yet.',
    columns: ['Direction', 'Vehicle', 'Purpose', 'Purchase Order', 'Vendor', 'Driver', 'Date & Time'], numeric: [],
  },
  weighment: {
    title: 'Recent Weighings', empty: 'Nothing has been weighed on this console yet.',
    columns: ['Type', 'Vehicle', 'Weight', 'Net', 'Purchase Order', 'Vendor', 'Date & Time'], numeric: ['Weight', 'Net'],
  },
  prep: {
    title: 'Recent Activity', empty: 'Nothing has been recorded at Material Preparation on this console yet.',
    columns: ['Action', 'Lot', 'Details', 'Date & Time'], numeric: [],
  },
  refinery: {
    title: 'Recent Activity', empty: 'Nothing has been recorded in the Refinery on this console yet.',
    columns: ['Action', 'Lot', 'Details', 'Date & Time'], numeric: [],
  },
};

const PREP_LABELS = {
  lot: 'New Lot', vehicles: 'Add Vehicles', unit: 'Add Unit', quality: 'Quality Check', run: 'Process Run',
  finish: 'Finish Unloading',
};
const DESTINATIONS = { WAREHOUSE: 'Warehouse', VAULT: 'Vault', NEXT_STAGE: 'Next process', WASTE: 'Unable to process' };

// `drawn`: the tool whose panel is shown.
const home = { tool: null, drawn: null, firstLoad: true, drawing: 0 };

function byId(id) {
  return document.getElementById(id);
}

// ---- words and times ----

function capitalised(kind) {
  return String(kind || '').split('_').filter(Boolean)
    .map((word) => word.charAt(0).toUpperCase() + word.slice(1)).join(' ');
}

function timeOf(value) {
  if (value === null || value === undefined || value === '') return NaN;
  if (typeof value === 'number') return value < 1e12 ? value * 1000 : value;
  const moment = Date.parse(String(value));
  return Number.isFinite(moment) ? moment : NaN;
}

export function isToday(value, now = new Date()) {
  const moment = timeOf(value);
  if (!Number.isFinite(moment)) return false;
  const day = new Date(moment);
  return day.getFullYear() === now.getFullYear() && day.getMonth() === now.getMonth() && day.getDate() === now.getDate();
}

function dateTime(value) {
  const moment = timeOf(value);
  if (!Number.isFinite(moment)) return '';
  const when = new Date(moment);
  const day = when.toLocaleDateString(undefined, { day: '2-digit', month: '2-digit', year: 'numeric' });
  const time = when.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit', second: '2-digit' });
  return `${day} ${time}`;
}

// A weight as the Weighbridge writes it, with its number to sort by; empty when there is none, so
// the cell shows "-".
function kilograms(value) {
  const text = kg(value);
  return text === '-' ? '' : { text, sort: numberSort(value) };
}

function lotName(lot) {
  const text = String(lot || '');
  return text === '' || text.startsWith('ref:') ? 'New lot' : text;
}

function count(label, number, tone, opens) {
  return { label, number, tone, opens };
}

// Newest first; of two rows with the same time the one made later comes first.
function newestFirst(rows) {
  const at = (row) => {
    const moment = timeOf(row.at);
    return Number.isFinite(moment) ? moment : -Infinity;
  };
  // The lists arrive newest first: records of the same moment keep that order (the sort is stable).
  return rows.map((row) => [row, at(row)])
    .sort((a, b) => (b[1] === a[1] ? 0 : b[1] - a[1])).slice(0, MAX_ROWS).map(([row]) => row);
}

// ---- Vehicle Entry ----

function parsed(value) {
  if (typeof value !== 'string') return value;
  try {
    return JSON.parse(value);
  } catch {
    return null;
  }
}

function entryDriver(fields) {
  const contacts = parsed(fields.vehicle_contacts);
  const driver = Array.isArray(contacts) ? contacts.find((c) => c && c.role === 'driver') : null;
  if (driver && driver.name) return String(driver.name);
  return fields.driver_name ? String(fields.driver_name) : '';
}

function purposeText(purpose) {
  if (!purpose) return '-';
  const label = homeLinks.purposeLabel && homeLinks.purposeLabel(purpose);
  if (label) return label;
  const words = String(purpose).replace(/_/g, ' ');
  return words.charAt(0).toUpperCase() + words.slice(1);
}

export function vehicleToday(entries, now = new Date()) {
  const moves = [];
  let inside = 0;
  for (const entry of entries) {
    const fields = entry.fields || {};
    const driver = entryDriver(fields);
    const own = [{
      direction: fields.vehicle_direction, text: 'Vehicle Entry', at: entry.recorded_at, order: fields.expected_po,
      vendor: fields.vendor_name, driver,
    }];
    for (const movement of entry.movements || []) {
      const moved = movement.fields || {};
      own.push({
        direction: moved.direction, text: purposeText(moved.purpose), at: movement.recorded_at,
        order: moved.po_reference || fields.expected_po, vendor: moved.vendor_name || fields.vendor_name,
        driver: moved.driver_name || driver,
      });
    }
    if (own[own.length - 1].direction === 'in') inside += 1;
    // Newest first, as the entries come: an entry's latest movement before its earlier ones and the entry.
    for (const move of own.reverse()) moves.push({ ...move, ref: entry.client_ref, vehicle: fields.vehicle_number });
  }
  const today = (direction) => moves.filter((m) => m.direction === direction && isToday(m.at, now)).length;
  return {
    counts: [
      count('In the plant now', inside, 'in', 'vehicle'),
      count('Came in today', today('in'), 'info', 'vehicle'),
      count('Went out today', today('out'), 'out', 'vehicle'),
    ],
    rows: newestFirst(moves.map((m) => ({
      pill: m.direction === 'in' ? ['In', 'status-active'] : ['Out', 'status-medium'], name: m.vehicle,
      cells: [m.text, m.order, m.vendor, m.driver], at: m.at, open: () => openVehicle(m.ref),
    }))),
  };
}

// Shows a tool's view and, once its guard let the person in, opens one record there with the
// opener that tool lent Home (none yet: the tool shows its list).
async function showAndOpen(view, opener, what) {
  await showView(view);
  if (shell.currentView !== view) return;
  const open = homeLinks[opener];
  if (open) await open(what);
}

function openVehicle(ref) {
  return showAndOpen('vehicle', 'openVehicleEntry', ref);
}

// ---- Weighbridge ----

export function weighmentToday(weighments, now = new Date()) {
  const open = weighments.filter((w) => !w.cleared_at);
  const tared = (w) => w.tare !== null && w.tare !== undefined && w.tare !== '';
  const rows = [];
  for (const w of open) {
    const details = w.details || {};
    const opens = () => openWeighment(w.client_ref);
    // Newest first, as the weighings come: the tare, weighed after the gross, before it.
    if (tared(w)) {
      rows.push({
        pill: ['Tare', 'status-active'], name: w.vehicle_number,
        cells: [kilograms(w.tare), kilograms(Number(w.gross) - Number(w.tare)), details.po_reference, details.vendor_name],
        at: w.tare_at, open: opens,
      });
    }
    rows.push({
      pill: ['Gross', 'status-info'], name: w.vehicle_number,
      cells: [kilograms(w.gross), '', details.po_reference, details.vendor_name], at: w.gross_at, open: opens,
    });
  }
  return {
    counts: [
      count('Gross weighed today', open.filter((w) => isToday(w.gross_at, now)).length, 'info', 'weighment'),
      count('Weighed today', open.filter((w) => tared(w) && isToday(w.tare_at, now)).length, 'in', 'weighment'),
      count('Waiting for tare', open.filter((w) => !tared(w)).length, 'wait', 'weighment'),
    ],
    rows: newestFirst(rows),
  };
}

function openWeighment(ref) {
  return showAndOpen('weighment', 'openWeighment', ref);
}

// ---- Material Preparation ----

export function prepToday(actions, now = new Date()) {
  const today = (kind) => actions.filter((a) => a.kind === kind && isToday(a.created_at, now)).length;
  return {
    counts: [
      count('Lots made today', today('lot'), 'info', 'prep'),
      count('Units weighed today', today('unit'), 'in', 'prep'),
      count('Runs saved today', today('run'), 'out', 'prep'),
    ],
    rows: newestFirst(actions.map((a) => ({
      pill: [capitalised(a.kind), 'status-info'], name: lotName(a.lot),
      cells: [PREP_LABELS[a.kind] || capitalised(a.kind)], at: a.created_at, open: () => showView('prep'),
    }))),
  };
}

// ---- Refinery ----

function outputNet(output) {
  const gross = Number(output.gross);
  const tare = Number(output.tare);
  const given = (v) => v !== null && v !== undefined && v !== '';
  const unit = output.unit || 'kg';
  if (given(output.gross) && given(output.tare) && Number.isFinite(gross) && Number.isFinite(tare)) {
    return `${Math.round((gross - tare) * 1000) / 1000} ${unit}`;
  }
  return given(output.quantity) ? `${output.quantity} ${unit}` : '';
}

export function refineryDetails(action) {
  const payload = action.payload || {};
  switch (action.kind) {
    case 'lot': {
      const first = (payload.materials || [])[0];
      return first && (first.name || first.material) ? String(first.name || first.material) : 'New lot';
    }
    case 'run':
      return 'Batch started';
    case 'stage':
      return payload.stage ? `${payload.stage} started` : 'Process started';
    case 'sample': {
      const given = payload.quantity !== null && payload.quantity !== undefined && payload.quantity !== '';
      return given ? `Sample to lab · ${[payload.quantity, payload.unit].filter((p) => p !== null && p !== undefined && p !== '').join(' ')}` : 'Sample to lab';
    }
    case 'reroute':
      return 'Output sent again';
    default: {
      const outputs = payload.outputs || [];
      if (outputs.length === 0) return action.kind === 'complete' ? 'Process completed' : 'No outputs';
      return outputs.map((output) => [
        output.material || output.name, outputNet(output),
        DESTINATIONS[output.destination] || output.destination,
      ].filter((part) => part).join(' · ')).join(', ');
    }
  }
}

export function refineryToday(actions, operatorId, now = new Date()) {
  const own = operatorId ? actions.filter((a) => (a.payload || {}).operator_id === operatorId) : actions;
  const today = own.filter((a) => isToday(a.created_at, now));
  const outputs = today.filter((a) => a.kind === 'complete' || a.kind === 'outputs')
    .reduce((sum, a) => sum + ((a.payload || {}).outputs || []).length, 0);
  return {
    counts: [
      count('Lots made today', today.filter((a) => a.kind === 'lot').length, 'info', 'refinery'),
      count('Batches started today', today.filter((a) => a.kind === 'run').length, 'in', 'refinery'),
      count('Outputs weighed today', outputs, 'out', 'refinery'),
    ],
    rows: newestFirst(own.map((a) => ({
      pill: [RF_PILLS[a.kind] || capitalised(a.kind), 'status-info'], name: lotName(a.lot),
      cells: [refineryDetails(a)], at: a.created_at, open: () => openRefinery(a),
    }))),
  };
}

function openRefinery(action) {
  return showAndOpen('refinery', 'openRefineryLot', action);
}

// ---- reading ----

// A list the console refused counts as none; a console that cannot be reached gave no answer,
// and the panel keeps what it shows.
async function listOf(name, member) {
  try {
    const answer = await invoke(name);
    if (Array.isArray(answer)) return answer;
    return (answer && Array.isArray(answer[member]) ? answer[member] : []);
  } catch (failure) {
    if (isConsoleUnreachable(failure)) throw failure;
    return [];
  }
}

async function quietly(read, fallback) {
  try {
    return await read();
  } catch (failure) {
    if (isConsoleUnreachable(failure)) throw failure;
    return fallback;
  }
}

async function toolToday(tool) {
  switch (tool) {
    case 'vehicle':
      return vehicleToday(await listOf('vehicle_entries', 'entries'));
    case 'weighment':
      return weighmentToday(await listOf('weighments', 'weighments'));
    case 'prep':
      return prepToday(await listOf('unit_wall_actions', 'actions'));
    case 'refinery': {
      const [actions, current] = await Promise.all([
        quietly(homeLinks.refineryActions, []), quietly(() => invoke('operator_current'), null),
      ]);
      return refineryToday(Array.isArray(actions) ? actions : [], current && current.operator_id);
    }
    default:
      return { counts: [], rows: [] };
  }
}

// ---- drawing ----

function waitingCount(status) {
  const pending = status ? Number(status.pending) || 0 : 0;
  const failed = status ? Number(status.failed) || 0 : 0;
  return count('Waiting for Dravenley', pending + failed, pending > 0 || failed > 0 ? 'wait' : 'done', null);
}

function drawCounts(counts) {
  const box = byId('home-stats');
  kit.clear(box);
  for (const stat of counts) {
    const tag = stat.opens ? 'button' : 'div';
    // Known by its label, so that a count drawn anew with another number keeps the focus.
    const element = kit.el(tag, { class: `home-stat home-stat--${stat.tone}`, type: stat.opens ? 'button' : null, 'data-stat': stat.label },
      kit.el('span', { class: 'home-stat-number' }, String(stat.number)),
      kit.el('span', { class: 'home-stat-label' }, stat.label));
    if (stat.opens) element.addEventListener('click', () => showView(stat.opens));
    box.appendChild(element);
  }
}

// Drawn through the kit's list redraw: a sync that comes while the person presses a row waits for
// the click, and the pager counts these rows as soon as they show.
function drawRows(tool, rows) {
  const list = byId('home-recent');
  kit.redrawList(list, () => fillRows(list, tool, rows));
}

function fillRows(list, tool, rows) {
  const spec = LISTS[tool];
  kit.clear(list);
  if (rows.length === 0) {
    list.innerHTML = kit.emptyStateHtml({ compact: true, icon: 'inbox', text: spec.empty });
    return;
  }
  const numeric = (column) => (spec.numeric.includes(column) ? 'num' : null);
  const table = kit.el('table', { class: 'data-table', 'data-columns-key': `console-home-${tool}` },
    kit.el('thead', {}, kit.el('tr', {}, ...spec.columns.map((column) => kit.el('th', { class: numeric(column) }, column)))));
  const body = kit.el('tbody');
  for (const row of rows) {
    // A cell is its text, or its text and the value it sorts by.
    const values = [row.name, ...row.cells, { text: dateTime(row.at), sort: momentSort(timeOf(row.at)) }];
    const tr = kit.el('tr', { class: 'cursor-pointer', tabindex: '0' },
      kit.el('td', {}, kit.el('span', { class: `status-pill ${row.pill[1]}` }, row.pill[0])),
      ...values.map((value, index) => {
        const text = value !== null && typeof value === 'object' ? value.text : value;
        return kit.el('td', { class: numeric(spec.columns[index + 1]), 'data-sort-value': (text && value.sort) || null },
          text === null || text === undefined || text === '' ? '-' : String(text));
      }));
    // The row takes the focus, and Enter or Space opens it as a click does; while its record is
    // being opened a second press of the row runs nothing.
    const open = () => kit.holdWhile(tr, () => row.open());
    tr.addEventListener('click', open);
    tr.addEventListener('keydown', (event) => {
      if ((event.key !== 'Enter' && event.key !== ' ') || event.target !== tr) return;
      event.preventDefault();
      if (!event.repeat) open();
    });
    body.appendChild(tr);
  }
  table.appendChild(body);
  list.appendChild(table);
}

function markTiles() {
  for (const tile of document.querySelectorAll('#home-view .app-tile')) {
    const picked = tile.dataset.tool === home.tool;
    tile.classList.toggle('is-selected', picked);
    tile.setAttribute('aria-pressed', picked ? 'true' : 'false');
  }
}

export async function renderHomeToday() {
  const tools = shell.consoleTools || [];
  if (!tools.includes(home.tool)) home.tool = tools[0] || null;
  markTiles();
  kit.setText(byId('home-today-date'),
    new Date().toLocaleDateString(undefined, { weekday: 'long', month: 'long', day: 'numeric' }));
  const tool = home.tool;
  const drawing = ++home.drawing;
  let today;
  let status;
  try {
    [today, status] = await Promise.all([
      toolToday(tool), quietly(() => invoke('vehicle_sync_status'), null),
    ]);
  } catch (failure) {
    if (!isConsoleUnreachable(failure)) throw failure;
    if (drawing === home.drawing && home.drawn !== null) {
      home.tool = home.drawn;
      markTiles();
    }
    return;
  }
  if (drawing !== home.drawing || tool !== home.tool) return;
  home.drawn = tool;
  drawCounts([...today.counts, waitingCount(status)]);
  byId('home-recent-card').hidden = !tool;
  if (!tool) return;
  kit.setText(byId('home-recent-title'), LISTS[tool].title);
  for (const button of document.querySelectorAll('#home-recent-card [data-home-for]')) {
    button.hidden = button.dataset.homeFor !== tool;
  }
  drawRows(tool, today.rows);
}

export async function loadTools() {
  const first = home.firstLoad;
  home.firstLoad = false;
  let tools;
  try {
    const answer = await invoke('console_tools');
    tools = Array.isArray(answer) ? answer.filter((key) => ALL_KEYS.includes(key)) : ALL_KEYS.slice();
  } catch (failure) {
    if (isConsoleUnreachable(failure)) return;
    tools = ALL_KEYS.slice();
  }
  shell.consoleTools = tools;
  for (const tile of document.querySelectorAll('#home-view .app-tile')) tile.hidden = !tools.includes(tile.dataset.tool);
  if (homeLinks.toolsRead) homeLinks.toolsRead(tools);
  if (first && tools.length === 1 && shell.currentView === 'home') await showView(tools[0]);
  await renderHomeToday();
}

function pick(tool) {
  home.tool = tool;
  renderHomeToday();
}

// Home's own cards go first; what the page already holds there stays below them.
function buildPage(view) {
  const tiles = kit.el('div', { class: 'tool-tiles' });
  for (const tool of TOOLS) {
    const tile = kit.el('button', { type: 'button', class: 'tool-tile app-tile', 'data-tool': tool.key, 'aria-pressed': 'false' },
      kit.el('span', { class: `icon icon--${tool.icon} ${tool.tone}`, 'aria-hidden': 'true' }),
      kit.el('span', { class: 'app-tile-words' },
        kit.el('span', { class: 'app-tile-name' }, tool.name),
        kit.el('span', { class: 'app-tile-text' }, tool.text)));
    tile.addEventListener('click', () => pick(tool.key));
    tile.addEventListener('dblclick', () => showView(tool.key));
    tiles.appendChild(tile);
  }
  const opens = TOOLS.map((tool) => kit.el('button', {
    type: 'button', class: 'btn btn-secondary', 'data-view': tool.key, 'data-home-for': tool.key, hidden: true,
  }, `Open ${tool.name}`));
  const first = view.firstChild;
  view.insertBefore(kit.el('div', { class: 'card home-tools' }, kit.el('h2', { class: 'card-title' }, 'Tools'), tiles), first);
  view.insertBefore(kit.el('div', { id: 'home-today', class: 'home-today' },
    kit.el('div', { class: 'card' },
      kit.el('h2', { class: 'card-title' }, kit.el('span', { class: 'ui-icon ui-icon--calendar', 'aria-hidden': 'true' }),
        'Today', kit.el('span', { id: 'home-today-date', class: 'home-today-date muted' })),
      kit.el('div', { id: 'home-stats', class: 'home-stats' })),
    kit.el('div', { id: 'home-recent-card', class: 'card', hidden: true },
      kit.el('div', { class: 'home-recent-head' },
        kit.el('h2', { class: 'card-title' }, kit.el('span', { class: 'ui-icon ui-icon--history', 'aria-hidden': 'true' }),
          kit.el('span', { id: 'home-recent-title' })),
        kit.el('div', { class: 'home-recent-opens' }, ...opens)),
      kit.el('div', { id: 'home-recent', class: 'home-recent' }))), first);
}

// Builds Home in its view and follows the shell: the panel draws when Home is shown and on each
// finished sync while Home is shown.
export function startHome({ onViewShown }) {
  buildPage(byId('home-view'));
  onViewShown('home', renderHomeToday);
  listen('vehicle-sync', () => {
    if (shell.currentView === 'home') renderHomeToday();
  });
}

// Diagnostics: the side panel a Console Admin opens from a device's row. Simple first: what the
// connection says, the simulator's controls for a simulator, the readings people ask about and the
// live lines the device sends; the rest is folded under Technical Details. The panel follows the
// device's events, polls the raw monitor every 250 ms and stops when it closes. Every text the
// device sends is shown as text. While the console cannot be reached the panel shows no reading
// and asks nothing; it picks up again once the console is back.
import { timeText } from '../core/time-text.js';
import { guarded, hw, setHardwareHooks } from './hardware.js';
import { CONSOLE_NOT_RUNNING, consoleReachable, invoke, isConsoleUnreachable, listen, onConsoleLink } from '../core/bridge.js';
import { toast } from '../core/messages.js';
import { simulatorCard, tip } from './simulator-controls.js';

const kit = window.Dravenley;

const MONITOR_MS = 250;
const MONITOR_KEPT = 800;
const FAILURES_SHOWN = 5;

const diag = {
  id: null,
  device: null,
  row: null,
  since: 0,
  paused: false,
  entries: [],
  reading: null,
  status: null,
  parts: null,
  turn: 0,
};

function sentence(failure) {
  return String(failure && failure.message !== undefined ? failure.message : failure);
}

// Runs a change through the sign-in screens' guarded flow: the answer, or null once it was refused
// (the refusal already shown).
async function run(name, args) {
  const done = await guarded(() => invoke(name, args), {});
  return done ? (done.result ?? '') : null;
}

// ---- what the cards show ----

function number(n) {
  return (Number(n) || 0).toLocaleString();
}

function code(text) {
  return kit.el('code', { class: 'hw-code' }, String(text));
}

function pairs(list) {
  const box = kit.el('dl', { class: 'hw-pairs' });
  for (const [label, value] of list) {
    box.append(kit.el('dt', {}, label), kit.el('dd', {}, value));
  }
  return box;
}

function timeOfDay(ms) {
  const d = new Date(Number(ms));
  if (!Number.isFinite(d.getTime())) return '';
  const two = (n) => String(n).padStart(2, '0');
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}.${String(d.getMilliseconds()).padStart(3, '0')}`;
}

function shortHash(hash) {
  return hash ? `${String(hash).slice(0, 12)}…` : '—';
}

export function readAs(reading) {
  if (!reading) return '—';
  const what = reading.value !== null && reading.value !== undefined && reading.value !== ''
    ? `${reading.value}${reading.unit ? ` ${reading.unit}` : ''}` : String(reading.state ?? '');
  return `${what}${reading.stable ? ' · stable' : ' · moving'}`;
}

function badLines(counters) {
  return (Number(counters.invalid_frames) || 0) + (Number(counters.checksum_failures) || 0) + (Number(counters.parse_failures) || 0);
}

function readingsPairs(status, reading, config) {
  const port = (status && status.path) || (config.serial && config.serial.port) || '—';
  const counters = status && status.counters;
  let lines = '—';
  if (counters) {
    const bad = badLines(counters);
    lines = kit.el('span', {}, number(counters.frames), bad ? kit.el('span', { class: 'hw-bad' }, ` · ${bad} bad`) : null);
  }
  return pairs([
    ['Port', String(port)],
    ['Last Line', reading && reading.raw !== undefined && reading.raw !== null ? code(reading.raw) : '—'],
    ['Read As', readAs(reading)],
    ['Lines', lines],
  ]);
}

export function statusByte(value) {
  if (value === null || value === undefined || value === '') return null;
  const n = typeof value === 'number' ? value : String(value).charCodeAt(0);
  return `${String.fromCharCode(n)} 0x${n.toString(16).toUpperCase().padStart(2, '0')}`;
}

function flagsOn(bits) {
  if (!Array.isArray(bits)) return '—';
  const on = bits.filter((b) => b.on).map((b) => b.label);
  return on.length ? on.join(', ') : 'None';
}

function linesOn(modem) {
  if (!modem) return '—';
  const on = ['cts', 'dsr', 'dcd', 'ri', 'dtr', 'rts'].filter((k) => modem[k]).map((k) => k.toUpperCase());
  return on.length ? on.join(' ') : 'None';
}

function technical(status, reading, seal) {
  const applied = (status && status.applied) || {};
  const mismatches = Array.isArray(applied.mismatches) ? applied.mismatches : [];
  const changed = mismatches.length
    ? kit.el('span', { class: 'hw-lines' }, ...mismatches.map((m) => kit.el('div', {}, `${m.setting}: ${m.wanted} → ${m.got}`)))
    : 'Nothing';
  const byte = reading ? statusByte(reading.status_byte) : null;
  const counters = status && status.counters;
  const lineErrors = counters && counters.line
    ? ['framing', 'parity', 'overrun', 'buffer_overflow', 'marked'].reduce((sum, k) => sum + (Number(counters.line[k]) || 0), 0) : 0;
  const groups = [
    ['Connection', [
      ['Settings', applied.summary || '—'],
      ['Driver Changed', changed],
      ['Received', status && status.last_rx_ms ? timeText(Number(status.last_rx_ms)) : '—'],
      ['Retries', String((status && status.attempts) || 0)],
    ]],
    ['Reading', [
      ['Hex', reading && reading.raw_hex ? code(reading.raw_hex) : '—'],
      ['Status', byte ? code(byte) : '—'],
      ['Flags On', flagsOn(reading && reading.bits)],
      ['Error', (reading && reading.error_code) || '—'],
    ]],
    ['Counters', counters ? [
      ['Bytes In / Out', `${counters.rx_bytes ?? 0} / ${counters.tx_bytes ?? 0}`],
      ['Bad Lines', `${counters.invalid_frames ?? 0} framing · ${counters.checksum_failures ?? 0} checksum · ${counters.parse_failures ?? 0} parse`],
      ['Line Errors', String(lineErrors)],
      ['Noise / Timeouts', `${counters.dropped_bytes ?? 0} / ${counters.poll_timeouts ?? 0}`],
    ] : [['Counters', 'Connect first']]],
    ['Lines and Seal', [
      ['Lines On', linesOn(status && status.modem)],
      ['Config Hash', shortHash(seal && seal.config_hash)],
      ['Seal Hash', shortHash(seal && seal.seal_hash)],
    ]],
  ];
  const box = kit.el('div', { class: 'hw-tech' });
  for (const [title, list] of groups) box.append(kit.el('h4', { class: 'hw-tech-title' }, title), pairs(list));
  const failures = (status && Array.isArray(status.failures) ? status.failures : []).slice(-FAILURES_SHOWN).reverse();
  for (const failure of failures) {
    box.appendChild(kit.el('div', { class: 'hw-failure' }, code(failure.raw ?? ''), kit.el('span', {}, String(failure.reason ?? ''))));
  }
  return box;
}

// ---- the panel ----

function card(title, icon, tipText, ...children) {
  return kit.el('section', { class: 'hw-card' },
    kit.el('div', { class: 'hw-card-title' }, kit.el('span', { class: `ui-icon ui-icon--${icon}`, 'aria-hidden': 'true' }), title,
      tipText ? tip(tipText) : null),
    ...children);
}

function isCurrent(id) {
  return diag.id === id && !!diag.parts && diag.parts.root.isConnected;
}

function drawStatus() {
  if (!diag.parts) return;
  const { head, readings, tech } = diag.parts;
  kit.clear(head);
  const status = diag.status;
  const told = consoleReachable() ? [status && status.message, ...((status && status.notes) || [])] : [CONSOLE_NOT_RUNNING];
  for (const line of told) {
    if (line) head.appendChild(kit.el('div', { class: 'hw-hint' }, String(line)));
  }
  head.hidden = head.childElementCount === 0;
  kit.clear(readings).appendChild(readingsPairs(status, diag.reading, diag.device));
  kit.clear(tech).appendChild(technical(status, diag.reading, diag.row && diag.row.seal));
}

function entryLine(entry) {
  const direction = String(entry.direction ?? '');
  return kit.el('div', { class: `hw-line is-${direction.replace(/[^a-z]/gi, '')}`, 'data-seq': entry.seq },
    kit.el('span', { class: 'hw-line-time' }, timeOfDay(entry.at_ms)),
    kit.el('span', { class: 'hw-line-dir' }, direction.toUpperCase()),
    kit.el('span', { class: 'hw-line-text' }, String(entry.ascii ?? '')),
    kit.el('span', { class: 'hw-line-hex' }, String(entry.hex ?? '')));
}

function drawLines() {
  if (!diag.parts) return;
  const log = diag.parts.log;
  kit.clear(log);
  for (const entry of diag.entries) log.appendChild(entryLine(entry));
  log.scrollTop = log.scrollHeight;
}

// Adds fetched entries after the last one kept, keeping the newest 800.
export function keepEntries(kept, fresh, limit = MONITOR_KEPT) {
  const all = kept.concat(fresh);
  return all.length > limit ? all.slice(all.length - limit) : all;
}

// One loop per opening (`turn`); a console that cannot be reached ends it.
async function pollMonitor(id, turn) {
  if (!isCurrent(id) || turn !== diag.turn) return;
  if (!diag.paused) {
    let fresh = [];
    try {
      const answer = await invoke('device_monitor', { id, since: diag.since });
      fresh = Array.isArray(answer) ? answer : [];
    } catch (failure) {
      if (isConsoleUnreachable(failure)) return;
      fresh = [];
    }
    if (diag.id !== id || turn !== diag.turn) return;
    // Paused while the answer was on its way: the box stands still, and these lines are asked for
    // again after Resume, from the same place.
    if (diag.paused) fresh = [];
    fresh = fresh.filter((entry) => Number(entry.seq) > diag.since);
    if (fresh.length) {
      diag.since = Number(fresh[fresh.length - 1].seq);
      diag.entries = keepEntries(diag.entries, fresh);
      if (isCurrent(id)) drawLines();
    }
  }
  setTimeout(() => pollMonitor(id, turn), MONITOR_MS);
}

async function exportLog(id, redact) {
  const path = await run('monitor_export', { id, redact });
  if (path !== null) toast(`Saved to ${path}`, 'success');
}

function build(row) {
  const config = row.config || {};
  const id = config.id;
  const head = kit.el('div', { class: 'hw-head' });
  const readings = kit.el('div', {});
  const tech = kit.el('div', {});
  const log = kit.el('div', { class: 'hw-log', role: 'log', 'aria-live': 'off' });
  const pause = kit.el('button', { type: 'button', class: 'btn btn-secondary hw-pause' }, 'Pause');
  pause.addEventListener('click', () => {
    diag.paused = !diag.paused;
    kit.setText(pause, diag.paused ? 'Resume' : 'Pause');
  });
  const clear = kit.el('button', { type: 'button', class: 'btn btn-secondary hw-clear' }, 'Clear');
  clear.addEventListener('click', () => kit.holdWhile(clear, async () => {
    try {
      await invoke('device_monitor_clear', { id });
    } catch (failure) {
      toast(sentence(failure), 'error');
      return;
    }
    diag.entries = [];
    if (isCurrent(id)) drawLines();
  }));
  const hide = kit.el('input', { type: 'checkbox', name: 'hide-names', checked: true });
  const exportButton = kit.el('button', { type: 'button', class: 'btn btn-secondary hw-export' }, 'Export Log');
  // Held while the export runs: a double click writes one file.
  exportButton.addEventListener('click', () => kit.holdWhile(exportButton, () => exportLog(id, hide.checked)));
  const details = kit.el('details', { class: 'hw-card hw-details' },
    kit.el('summary', { class: 'hw-card-title' }, kit.el('span', { class: 'ui-icon ui-icon--server', 'aria-hidden': 'true' }), 'Technical Details'),
    tech,
    kit.el('h4', { class: 'hw-tech-title' }, 'Export'),
    kit.el('div', { class: 'hw-row' }, exportButton, kit.el('label', { class: 'hw-sim-tick' }, hide, ' Hide names')));
  const closeButton = kit.el('button', { type: 'button', class: 'btn btn-primary' }, 'Close');
  closeButton.addEventListener('click', () => kit.closeSlidePanel());
  const sim = config.connection === 'simulator'
    ? simulatorCard(config, {
      run, invoke, isCurrent: () => isCurrent(id), gone: isConsoleUnreachable,
      fail: (text) => toast(text, 'error'),
      succeed: (text) => toast(text, 'success'),
    })
    : null;
  // What it holds applies at once (the simulator's controls) or only to an export: closing it loses nothing.
  const root = kit.el('div', { class: 'hw-diag', 'data-record-dirty': 'off' },
    head,
    sim ? sim.node : null,
    card('Readings', 'eye', null, readings),
    card('Live Lines', 'notes', 'Every line the scale sends, as it arrives.', log,
      kit.el('div', { class: 'hw-row' }, pause, clear)),
    details,
    kit.el('div', { class: 'hw-foot' }, closeButton));
  return { root, head, readings, tech, log, sim };
}

// The device rows the page lists; a device not among them opens nothing.
async function deviceRows() {
  try {
    const answer = await invoke('device_list');
    return Array.isArray(answer && answer.devices) ? answer.devices : [];
  } catch {
    return [];
  }
}

// Opens Diagnostics for a device; `rows` are the page's device rows when the caller has them.
export async function openDiagnostics(deviceId, rows) {
  const list = Array.isArray(rows) ? rows : await deviceRows();
  const row = list.find((r) => r && r.config && r.config.id === deviceId);
  if (!row) return;
  // Rows read before the console stopped hold its last status, which is no reading now.
  const status = consoleReachable() ? row.status || null : null;
  Object.assign(diag, {
    id: deviceId, device: row.config, row, since: 0, paused: false, entries: [],
    status, reading: (status && status.last_reading) || null, parts: null, turn: diag.turn + 1,
  });
  kit.openSlidePanel({
    title: 'Diagnostics',
    subtitle: row.config.name || '',
    icon: 'wrench',
    width: 'min(880px, 100%)',
    onClose: () => {
      diag.id = null;
    },
  });
  const parts = build(row);
  diag.parts = parts;
  document.getElementById('slidePanelBody').appendChild(parts.root);
  if (parts.sim) await parts.sim.loadControls();
  if (diag.id !== deviceId) return;
  drawStatus();
  drawLines();
  if (!consoleReachable()) {
    if (parts.sim) parts.sim.stopLive();
    return;
  }
  pollMonitor(deviceId, diag.turn);
  if (parts.sim) parts.sim.startPolling();
}

// The console went away: the last reading and status are no longer true, and the asking stops
// (each loop ends at its first unanswered ask). Back: the panel asks again from where it was.
function followConsole(reachable) {
  if (diag.id === null || !isCurrent(diag.id)) return;
  if (!reachable) {
    diag.turn += 1;
    diag.status = null;
    diag.reading = null;
    drawStatus();
    if (diag.parts.sim) diag.parts.sim.stopLive();
    return;
  }
  drawStatus();
  diag.turn += 1;
  pollMonitor(diag.id, diag.turn);
  if (diag.parts.sim) diag.parts.sim.startPolling();
}

let bound = false;
// Follows the device events for the device shown; called once at start.
export function bindDiagnostics() {
  if (bound) return;
  bound = true;
  setHardwareHooks({ openDiagnostics: (id) => openDiagnostics(id, hw.devices.length ? hw.devices : undefined) });
  onConsoleLink(followConsole);
  listen('device-status', (status) => {
    if (!status || status.device_id !== diag.id || diag.id === null) return;
    diag.status = status;
    if (isCurrent(diag.id)) drawStatus();
  });
  listen('device-reading', (reading) => {
    if (!reading || reading.device_id !== diag.id || diag.id === null) return;
    diag.reading = reading;
    if (isCurrent(diag.id)) drawStatus();
  });
}

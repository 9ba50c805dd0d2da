// The printer simulator's window: the on-screen printer that shows the tickets a printer on the
// simulator connection receives, fed out of its slot a row at a time. It only draws what the back
// end sends. It has no fault switches of its own, so opening it turns off any fault left on:
// otherwise the simulator would hold every ticket with nothing on screen to release it.
import { setHardwareHooks } from './hardware/hardware.js';
import { invoke, listen } from './core/bridge.js';

const kit = window.Dravenley;

const STEP_MS = 70;
const FEED_MAX_MS = 4200;
const MIN_STEPS = 4;

const sim = {
  id: null,
  name: '',
  tickets: [],
  shown: -1,
  switches: null,
  waiting: 0,
  problem: null,
  feeding: false,
  feed: null,
  parts: null,
};

// The sentence of the first switch that stops printing, or null.
export function problemOf(switches) {
  if (!switches) return null;
  if (switches.cover_open) return 'the cover is open';
  if (switches.paper_out) return 'it is out of paper';
  if (switches.offline) return 'it is offline';
  return null;
}

// The feed's steps and length for a ticket of `rows` rows.
export function feedPlan(rows) {
  const steps = Math.max(MIN_STEPS, rows);
  return { steps, ms: Math.min(steps * STEP_MS, FEED_MAX_MS) };
}

// A stand-in picture of a QR code: 21 by 21 modules, the three finder squares in their corners and
// the rest drawn from a sequence seeded by the data's FNV-1a hash, so equal data gives equal pictures.
export function qrModules(data) {
  let seed = 2166136261;
  // Over the first UTF-16 unit of each character: one beyond the basic plane counts by its lead unit.
  for (const character of String(data ?? '')) {
    seed ^= character.charCodeAt(0);
    seed = Math.imul(seed, 16777619) >>> 0;
  }
  const dark = [];
  const finder = (x, y) => {
    const corners = [[0, 0], [14, 0], [0, 14]];
    for (const [cx, cy] of corners) {
      if (x >= cx && x < cx + 7 && y >= cy && y < cy + 7) {
        return Math.max(Math.abs(x - cx - 3), Math.abs(y - cy - 3)) !== 2;
      }
    }
    return null;
  };
  for (let y = 0; y < 21; y++) {
    const row = [];
    for (let x = 0; x < 21; x++) {
      const fixed = finder(x, y);
      if (fixed !== null) {
        row.push(fixed);
      } else {
        seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
        row.push(((seed >>> 16) & 1) === 0);
      }
    }
    dark.push(row);
  }
  return dark;
}

export function qrPath(data) {
  const parts = [];
  qrModules(data).forEach((row, y) => row.forEach((on, x) => {
    if (on) parts.push(`M${x} ${y}h1v1h-1z`);
  }));
  return parts.join('');
}

function qrDrawing(data) {
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  svg.setAttribute('viewBox', '-1 -1 23 23');
  svg.setAttribute('class', 'ps-qr');
  svg.setAttribute('aria-hidden', 'true');
  const back = document.createElementNS(ns, 'rect');
  for (const [k, v] of [['x', -1], ['y', -1], ['width', 23], ['height', 23], ['fill', '#fff']]) back.setAttribute(k, v);
  const path = document.createElementNS(ns, 'path');
  path.setAttribute('d', qrPath(data));
  path.setAttribute('fill', '#000');
  svg.append(back, path);
  return svg;
}

function rowLine(row) {
  const align = ['left', 'center', 'right'].includes(row.align) ? row.align : 'left';
  const line = kit.el('div', { class: `ps-row is-${align}` });
  if (row.kind === 'qr') {
    line.append(qrDrawing(row.data), kit.el('div', { class: 'ps-qr-text' }, `QR: ${row.data ?? ''}`));
    return line;
  }
  const runs = Array.isArray(row.runs) ? row.runs : [];
  let text = '';
  for (const run of runs) {
    const classes = ['ps-run', run.bold ? 'is-bold' : '', run.large ? 'is-large' : ''].filter(Boolean).join(' ');
    line.appendChild(kit.el('span', { class: classes }, String(run.text ?? '')));
    text += String(run.text ?? '');
  }
  if (text === '') {
    kit.clear(line);
    line.appendChild(document.createTextNode('\u00a0'));
  }
  return line;
}

function ticketSheet(ticket) {
  const paper = ticket.paper === '58' ? 'is-58' : 'is-80';
  const body = kit.el('div', { class: `ps-paper ${paper}${ticket.cut ? '' : ' is-attached'}` });
  for (const row of ticket.rows || []) body.appendChild(rowLine(row));
  return kit.el('div', { class: 'ps-sheet' }, body);
}

function close() {
  if (!sim.parts) return;
  sim.parts.overlay.hidden = true;
  kit.closeLayer(sim.parts.overlay);
  sim.id = null;
}

function build() {
  if (sim.parts) return sim.parts;
  const title = kit.el('h2', { class: 'ps-title', id: 'paper-sim-title' });
  const closeButton = kit.el('button', { type: 'button', class: 'ps-close', 'aria-label': 'Close', title: 'Close' }, '×');
  const led = kit.el('span', { class: 'ps-led is-ready', 'aria-hidden': 'true' });
  const state = kit.el('span', { class: 'ps-state' });
  const printer = kit.el('div', { class: 'ps-printer' }, kit.el('span', { class: 'ps-slot' }), led);
  const windowPane = kit.el('div', { class: 'ps-window' });
  const dialog = kit.el('div', { class: 'ps-dialog', role: 'dialog', 'aria-modal': 'true', 'aria-label': 'Printer simulator' },
    kit.el('div', { class: 'ps-head' }, title, closeButton),
    kit.el('div', { class: 'ps-stage' }, printer, windowPane),
    kit.el('div', { class: 'ps-foot' }, state));
  const overlay = kit.el('div', { class: 'paper-sim', id: 'paper-sim' }, dialog);
  overlay.hidden = true;
  overlay.addEventListener('click', (event) => {
    if (event.target === overlay) close();
  });
  closeButton.addEventListener('click', close);
  (document.getElementById('cui-layer') || document.body).appendChild(overlay);
  sim.parts = { overlay, title, led, state, windowPane };
  return sim.parts;
}

function draw() {
  const p = build();
  kit.setText(p.title, sim.name);
  p.led.classList.remove('is-alert', 'is-busy', 'is-ready');
  p.led.classList.add(sim.problem ? 'is-alert' : sim.feeding ? 'is-busy' : 'is-ready');
  const parts = [];
  if (sim.problem) parts.push(`Not printing: ${sim.problem}.`);
  if (sim.waiting > 0) parts.push(`${sim.waiting} waiting`);
  kit.setText(p.state, parts.join(' · '));
  p.state.classList.toggle('is-alert', !!sim.problem);
}

function reducedMotion() {
  return window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
}

function stopFeed() {
  if (sim.feed) {
    const feed = sim.feed;
    sim.feed = null;
    feed.cancel();
  }
}

function showTicket(fed) {
  const p = build();
  stopFeed();
  p.windowPane.classList.remove('is-feeding');
  kit.clear(p.windowPane);
  const ticket = sim.tickets[sim.shown];
  const sheet = ticket ? ticketSheet(ticket) : null;
  if (sheet) p.windowPane.appendChild(sheet);
  p.windowPane.scrollTop = 0;
  if (!sheet || !fed || reducedMotion()) {
    if (sheet) sheet.firstElementChild.classList.add('is-done');
    sim.feeding = false;
    draw();
    return;
  }
  p.windowPane.classList.add('is-feeding');
  sim.feeding = true;
  draw();
  sim.feed = feedOut(sheet, feedPlan((ticket.rows || []).length), () => {
    sim.feed = null;
    p.windowPane.classList.remove('is-feeding');
    sheet.firstElementChild.classList.add('is-done');
    sim.feeding = false;
    draw();
  });
}

// Moves the sheet from fully above the slot to its place in equal steps on the page's timers;
// `done` runs once it rests (the offset removed). Answers a handle whose cancel() stops it.
function feedOut(sheet, { steps, ms }, done) {
  let step = 0;
  let timer = null;
  sheet.style.transform = 'translateY(-100%)';
  const next = () => {
    step += 1;
    if (step >= steps) {
      sheet.style.transform = '';
      timer = null;
      done();
      return;
    }
    sheet.style.transform = `translateY(${(-100 * (steps - step)) / steps}%)`;
    timer = setTimeout(next, ms / steps);
  };
  timer = setTimeout(next, ms / steps);
  return {
    cancel() {
      clearTimeout(timer);
      sheet.style.transform = '';
    },
  };
}

function takeView(view) {
  sim.switches = view && view.switches ? { ...view.switches } : null;
  sim.waiting = Number(view && view.waiting) || 0;
  sim.problem = problemOf(sim.switches);
}

// Opens (or refreshes) the window for a printer: shows its newest ticket, then turns off any fault
// switch left on. True when the window then holds the printer's state as it is now.
export async function openPrinterSimulator(id, name) {
  const p = build();
  const changed = sim.id !== id;
  sim.id = id;
  sim.name = name || '';
  if (changed) {
    sim.tickets = [];
    sim.shown = -1;
    sim.switches = null;
    sim.waiting = 0;
    sim.problem = null;
    showTicket(false);
  }
  if (p.overlay.hidden) {
    p.overlay.hidden = false;
    kit.openLayer(p.overlay, { onEscape: close, isOpen: () => !p.overlay.hidden });
  }
  draw();
  // A failed read of the tickets leaves them as they are; the switches are still read and cleared.
  const view = await invoke('printer_sim_view', { id }).catch(() => null);
  if (sim.id !== id) return false;
  if (view && (changed || !sim.feeding)) {
    sim.tickets = Array.isArray(view.printed) ? view.printed : [];
    sim.shown = sim.tickets.length - 1;
    showTicket(false);
  }
  return clearFaults(id);
}

// Reads the printer's switches again and turns off every one that is on; the back end then prints
// what it held. A refused change is left as it is. True when the state shown was read here.
async function clearFaults(id) {
  let view;
  try {
    view = await invoke('printer_sim_view', { id });
  } catch {
    return false;
  }
  if (sim.id !== id) return false;
  const switches = view && view.switches ? view.switches : {};
  if (Object.values(switches).some(Boolean)) {
    const off = Object.fromEntries(Object.keys(switches).map((key) => [key, false]));
    await invoke('printer_sim_set', { id, switches: off }).catch(() => null);
    view = await invoke('printer_sim_view', { id }).catch(() => view);
    if (sim.id !== id) return false;
  }
  takeView(view);
  draw();
  return true;
}

async function paperArrived(event) {
  if (!event || !event.device_id) return;
  const id = String(event.device_id);
  const current = await openPrinterSimulator(id, String(event.name ?? ''));
  if (sim.id !== id) return;
  const outcome = event.outcome || {};
  // The opening may have turned a fault off since the event was sent: what it read stands.
  if (!current) {
    sim.problem = outcome.problem ? String(outcome.problem) : null;
    sim.waiting = Number(outcome.waiting) || 0;
  }
  const printed = Array.isArray(outcome.printed) ? outcome.printed : [];
  if (printed.length === 0) {
    draw();
    return;
  }
  try {
    const view = await invoke('printer_sim_view', { id });
    if (sim.id !== id) return;
    sim.tickets = Array.isArray(view.printed) ? view.printed : [];
  } catch {
    sim.tickets = sim.tickets.concat(printed);
  }
  sim.shown = sim.tickets.length - 1;
  showTicket(true);
}

let bound = false;
export function bindPrinterSimulator() {
  if (bound) return;
  bound = true;
  setHardwareHooks({ openPrinterSimulator });
  listen('printer-paper', paperArrived);
}

// For the page's own checks: what the window holds now.
export const printerSimulator = {
  state: () => ({ id: sim.id, shown: sim.shown, tickets: sim.tickets.length, feeding: sim.feeding, problem: sim.problem, waiting: sim.waiting }),
};

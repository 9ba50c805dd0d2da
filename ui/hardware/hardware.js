// Hardware & Legal: the console's scales and printers, their protocol profiles and seals, the
// hardware export and import, and the helpers other screens use (the legal badge, the file chooser
// of the exports folder, record card titles). The page only calls the back end's commands and
// follows its events; it touches no hardware and no file itself.
import { invoke, isConsoleUnreachable, listen } from '../core/bridge.js';
import { readExportsFolder } from '../core/exports-folder.js';
import { onViewShown, shell } from '../core/shell.js';
import { toast } from '../core/messages.js';
import { bindSectionList, showSection } from '../core/section-list.js';
import { timeText } from '../core/time-text.js';

const kit = window.Dravenley;
const esc = (text) => kit.escapeHtml(text);

// The page's one state object; the editor, Diagnostics and Settings read it between openings.
export const hw = {
  devices: [],
  // Whether `devices` holds an answer of `device_list` yet (the summary shows "-" until it does).
  listed: false,
  unreadable: 0,
  profiles: [],
  ports: [],
  targets: { usb: [], installed: [] },
  operators: null,
  about: null,
  editing: null,
  diagnostics: null,
};

// What the sign-in screens provide, with stand-ins until they replace them: `guarded(run, {reason})`
// asks the reason first when given, runs the command and gives { result }, or nothing after a
// cancel or a failure (shown); `askReason(sentence)` gives the typed reason, or nothing when
// cancelled. `loadPeople()` and `loadSections()` (the people and log sections) run among the page's
// loads when it opens; a failure they reject with is told like the page's own. The device editor,
// the Diagnostics panel and the printer simulator window plug in the same way.
const hooks = {
  guarded: standInGuarded,
  askReason: standInAskReason,
  openEditor: null,
  openDiagnostics: null,
  openPrinterSimulator: null,
  loadPeople: async () => {
    const people = await quietly('operator_list', null);
    hw.operators = Array.isArray(people) ? people : null;
  },
  loadSections: null,
};
export function setHardwareHooks(given) {
  Object.assign(hooks, given);
}
function openEditor(device) {
  if (hooks.openEditor) hooks.openEditor(device);
}
export function openDiagnostics(id) {
  if (hooks.openDiagnostics) hooks.openDiagnostics(id);
}
export function guarded(run, options) {
  return hooks.guarded(run, options || {});
}

function errorText(failure) {
  return String(failure && failure.message !== undefined ? failure.message : failure);
}

function standInAskReason(sentence) {
  return new Promise((resolve) => {
    let given;
    kit.showModal({
      type: 'info',
      title: 'Reason for the Change',
      message: `<p>${esc(`${sentence} The reason goes into the audit log.`)}</p>`,
      inputs: [{ id: 'hw-reason', label: 'Reason', placeholder: 'e.g. Indicator replaced' }],
      buttons: ['cancel', {
        text: 'Continue',
        onClick: (fields) => {
          given = String(fields['hw-reason'] || '').trim();
          kit.closeModal();
        },
      }],
      // Cancelled, closed or answered: the answer (undefined unless Continue gave one).
      onClose: () => resolve(given),
    });
  });
}

async function standInGuarded(run, { reason } = {}) {
  let given = '';
  if (reason) {
    given = await hooks.askReason(reason);
    if (given === undefined || given === null) return undefined;
  }
  try {
    return { result: await run({ reason: given, approval: null }) };
  } catch (failure) {
    toast(errorText(failure), 'error');
    return undefined;
  }
}

// ---- words ----

const KIND_WORDS = { scale: 'Weighbridge', weigh_scale: 'Weigh Scale', printer: 'Printer', generic: 'Generic Serial' };
const STATES = {
  disconnected: ['Disconnected', 'status-idle'],
  connecting: ['Connecting', 'status-running'],
  connected: ['Connected', 'status-running'],
  receiving: ['Receiving', 'status-active'],
  stale: ['No Data', 'status-pending'],
  error: ['Error', 'status-inactive'],
  reconnecting: ['Reconnecting', 'status-pending'],
};
const PROFILE_STATUSES = {
  draft: ['Draft', 'status-pending'],
  confirmed: ['Confirmed', 'status-active'],
  hardware_verified: ['Hardware Verified', 'status-active'],
};
const LEGAL_LABEL = 'Legal for trade';

export function kindWord(kind) {
  return KIND_WORDS[kind] || String(kind || '');
}

function stateOf(row) {
  return (row.status && row.status.state) || 'disconnected';
}

function isPrinter(row) {
  return row.config && row.config.device_type === 'printer';
}

function isSimulator(config) {
  return !!config && config.connection === 'simulator';
}

function pill(words, tone) {
  return `<span class="status-pill ${tone}">${esc(words)}</span>`;
}

function note(text, warn) {
  return `<span class="hw-note${warn ? ' hw-note--warn' : ''}">${esc(text)}</span>`;
}

function statePill(row) {
  const [words, tone] = STATES[stateOf(row)] || [stateOf(row), 'status-idle'];
  return pill(words, tone);
}

// A simulator connection is never legal for trade; another device is as its saved legal setting says.
function legalNote(row) {
  if (isSimulator(row.config)) return note('Simulator', true);
  return note(row.config && row.config.legal && row.config.legal.legal_for_trade ? LEGAL_LABEL : 'Not legal for trade');
}

function sealNote(row) {
  return row.seal && row.seal.verified ? note('Verified') : note('Changed since verification', true);
}

function usedFor(row) {
  if (isPrinter(row)) {
    if (!row.ticket_printer) return '—';
    return row.auto_print ? 'Tickets (prints by itself)' : 'Tickets (operator prints)';
  }
  const uses = [];
  if (row.primary) uses.push('Weighbridge');
  if (row.prep) uses.push('Material Preparation');
  return uses.length ? uses.join(', ') : '—';
}

export function simulatorProfileName() {
  const found = hw.profiles.find((profile) => profile.source === 'simulator');
  return found ? found.name : 'Simulator';
}

function profileWord(row) {
  const config = row.config;
  if (isPrinter(row)) return config.printer && config.printer.paper === '58' ? 'ESC/POS, 58 mm' : 'ESC/POS, 80 mm';
  if (isSimulator(config)) return simulatorProfileName();
  const found = hw.profiles.find((profile) => profile.id === config.weigh_profile);
  return found ? found.name : config.weigh_profile || '—';
}

// "9600 8N1"; "Any" when the profile names no serial line.
export function serialLine(serial) {
  if (!serial) return 'Any';
  const parity = serial.parity ? String(serial.parity).charAt(0).toUpperCase() : 'N';
  return `${serial.baud_rate} ${serial.data_bits}${parity}${serial.stop_bits}`;
}

// ---- helpers for the other screens ----

export function legalBadge(reading) {
  if (!reading) return { text: '', title: '', tone: '', mode: '' };
  const mode = reading.mode || '';
  if (reading.simulator) return { text: 'Simulator', title: 'Simulator: not legal for trade', tone: 'status-medium', mode };
  if (reading.legal_for_trade) return { text: 'Legal for trade', title: '', tone: 'status-active', mode };
  return { text: 'NOT legal for trade', title: '', tone: 'status-medium', mode };
}

export function infoTooltip(text) {
  return `<span class="help-tooltip" tabindex="0"><span class="ui-icon ui-icon--info help-icon" aria-hidden="true"></span>` +
    `<span class="tooltip-content">${esc(text)}</span></span>`;
}

export function noteHtml(text) {
  return `<p class="sp-note"><span class="ui-icon ui-icon--info" aria-hidden="true"></span>${esc(text)}</p>`;
}

export function cardTitle(icon, title, tip) {
  return `<h2 class="up-section-title"><span class="up-title-icon"><span class="ui-icon ui-icon--${esc(icon)}" aria-hidden="true"></span></span>` +
    `${esc(title)}${tip ? infoTooltip(tip) : ''}</h2>`;
}

export async function chooseFile(extension, title) {
  let files;
  try {
    files = await invoke('export_files', { extension });
  } catch (failure) {
    toast(errorText(failure), 'error');
    return undefined;
  }
  const exports = await readExportsFolder();
  if (!files || !files.length) {
    toast(`Put the .${extension} file in ${exports} first.`, 'error');
    return undefined;
  }
  return new Promise((resolve) => {
    let chosen;
    kit.showModal({
      type: 'info',
      title,
      message: `<p>${esc(`Files in ${exports}.`)}</p>`,
      inputs: [{
        id: 'hw-file', label: 'File', type: 'select', required: true, placeholder: 'Choose the file',
        options: files.map((file) => ({ value: file.name, label: `${file.name} · ${timeText(file.modified)}` })),
      }],
      buttons: ['cancel', {
        text: 'Continue',
        onClick: (fields) => {
          chosen = fields['hw-file'] || undefined;
          kit.closeModal();
        },
      }],
      onClose: () => resolve(chosen),
    });
  });
}

// ---- the page frame ----

const PROFILES_TIP = 'How each scale\'s indicator sends its weight. Make each scale\'s profile on site with brv-weigh learn, then use Import Profile to add the file. A learned profile is a draft: check it on the scale, then Confirm it so Find Settings can choose it.';

function byId(id) {
  return document.getElementById(id);
}

function frameHtml() {
  const stat = (id, label) => `<div class="settings-figure"><span class="settings-figure-label">${esc(label)}</span><span class="settings-figure-value" id="${id}">-</span></div>`;
  return `
    <div class="card settings-summary">
      <span class="settings-summary-icon"><span class="ui-icon ui-icon--console" aria-hidden="true"></span></span><strong id="hw-sum-name">Console</strong>
      ${stat('hw-sum-devices', 'Hardware')}${stat('hw-sum-receiving', 'Receiving')}${stat('hw-sum-profiles', 'Protocol Profiles')}
      ${stat('hw-sum-people', 'People')}${stat('hw-sum-version', 'Console Version')}
    </div>
    <div class="settings-layout">
    <nav class="card settings-nav" aria-label="Sections" id="hw-nav"></nav>
    <div class="settings-sections" id="hw-main">
      <section class="hw-section hw-flat" id="hw-sec-devices" data-title="Hardware">
        <div class="hw-section-head">
          ${cardTitle('scale', 'Hardware')}
          <div class="hw-head-buttons" id="hw-head-buttons">
            <button type="button" class="btn btn-secondary" id="hw-add-sim" data-header-menu data-row-icon="scale">Add Simulation Hardware</button>
            <button type="button" class="btn btn-secondary" id="hw-import" data-header-menu data-row-icon="download">Import Hardware</button>
            <button type="button" class="btn btn-secondary" id="hw-export" data-header-menu data-row-icon="upload">Export Hardware</button>
            <button type="button" class="btn btn-primary" id="hw-add">Add Hardware</button>
          </div>
        </div>
        <p class="hw-notice" id="hw-unreadable" hidden></p>
        <div class="list-header">
          <div class="select-wrapper"><select id="hw-type-filter" data-list-filter="#hw-device-body" data-filter-key="type" aria-label="All Types">
            <option value="">All Types</option><option value="scale">Weighbridge</option><option value="weigh_scale">Weigh Scale</option>
            <option value="printer">Printer</option><option value="generic">Generic Serial</option></select></div>
          <input type="search" class="list-search" placeholder="Search hardware" aria-label="Search hardware" data-list-search="#hw-device-body">
        </div>
        <div class="table-card"><table class="data-table" id="hw-device-table" data-columns-key="console-hardware-list">
          <thead><tr><th>Name</th><th>Used For</th><th>Type</th><th>Port</th><th>Protocol Profile</th><th>Status</th><th>Legal</th><th>Seal</th><th class="actions-header">Actions</th></tr></thead>
          <tbody id="hw-device-body"></tbody></table></div>
      </section>
      <section class="hw-section hw-flat" id="hw-sec-profiles" data-title="Protocol Profiles">
        <div class="hw-section-head">
          ${cardTitle('file', 'Protocol Profiles', PROFILES_TIP)}
          <div class="hw-head-buttons"><button type="button" class="btn btn-primary" id="hw-profile-import">Import Profile</button></div>
        </div>
        <div class="list-header">
          <div class="select-wrapper"><select id="hw-profile-filter" data-list-filter="#hw-profile-body" data-filter-key="status" aria-label="All Statuses">
            <option value="">All Statuses</option><option value="draft">Draft</option><option value="confirmed">Confirmed</option>
            <option value="hardware_verified">Hardware Verified</option></select></div>
          <input type="search" class="list-search" placeholder="Search profiles" aria-label="Search profiles" data-list-search="#hw-profile-body">
        </div>
        <div class="table-card"><table class="data-table" id="hw-profile-table" data-columns-key="console-protocol-profiles">
          <thead><tr><th>Name</th><th>ID</th><th class="num">Version</th><th>Serial Line</th><th>Status</th><th class="actions-header">Actions</th></tr></thead>
          <tbody id="hw-profile-body"></tbody></table></div>
      </section>
      <section class="hw-slot" id="hw-sec-operators" data-title="Operators"></section>
      <section class="hw-slot" id="hw-sec-rules" data-title="Sign-In and Approval Rules"></section>
      <section class="hw-slot" id="hw-sec-about" data-title="About / Legal"></section>
      <section class="hw-section hw-flat" id="hw-sec-seals" data-title="Hardware Seals">
        <div class="hw-section-head"><h2 class="up-section-title"><span class="up-title-icon"><span class="ui-icon ui-icon--lock" aria-hidden="true"></span></span>Hardware Seals<span class="help-tooltip" tabindex="0"><span class="ui-icon ui-icon--info help-icon" aria-hidden="true"></span><span class="tooltip-content" id="hw-seals-tip"></span></span></h2></div>
        <div class="list-header">
          <div class="select-wrapper"><select id="hw-seal-filter" data-list-filter="#hw-seal-body" data-filter-key="seal" aria-label="All Seals">
            <option value="">All Seals</option><option value="verified">Verified</option><option value="changed">Changed</option></select></div>
          <input type="search" class="list-search" placeholder="Search seals" aria-label="Search seals" data-list-search="#hw-seal-body">
        </div>
        <div class="table-card" data-row-actions="off"><table class="data-table" id="hw-seal-table" data-columns-key="console-seals" data-pager="off">
          <thead><tr><th>Hardware</th><th>Legal for Trade</th><th>Configuration Hash</th><th>Seal Hash</th><th>Seal</th></tr></thead>
          <tbody id="hw-seal-body"></tbody></table></div>
      </section>
      <section class="hw-slot" id="hw-sec-audit" data-title="Audit Log"></section>
    </div>
    </div>`;
}

// The section list's icon for each section.
const SECTION_ICONS = {
  'hw-sec-devices': 'scale', 'hw-sec-profiles': 'file', 'hw-sec-operators': 'users', 'hw-sec-rules': 'key',
  'hw-sec-about': 'info', 'hw-sec-seals': 'lock', 'hw-sec-audit': 'history',
};

function drawNav() {
  const nav = byId('hw-nav');
  kit.clear(nav);
  nav.appendChild(kit.el('h2', { class: 'card-title' }, 'Hardware & Legal'));
  for (const section of document.querySelectorAll('#hw-main > section[id^="hw-sec-"]')) {
    nav.appendChild(kit.el('a', {
      href: `#${section.id}`, class: 'settings-link hw-nav-link', 'data-section': section.id, 'data-settings-link': section.id,
    }, kit.el('span', { class: `ui-icon ui-icon--${SECTION_ICONS[section.id] || 'file'}`, 'aria-hidden': 'true' }),
    section.dataset.title || section.id));
  }
}

// ---- the hardware list ----

function actionButton(text, icon, handler, extra = {}) {
  const button = kit.el('button', { type: 'button', class: extra.danger ? 'btn btn-danger' : 'btn btn-secondary', 'data-row-icon': icon || null }, text);
  button.addEventListener('click', handler);
  return button;
}

function running(row) {
  return !!row.status && stateOf(row) !== 'disconnected';
}

function scaleActions(row) {
  const config = row.config;
  const list = [
    actionButton('View Diagnostics', 'eye', () => openDiagnostics(config.id)),
    actionButton('Edit', null, () => editDevice(config.id)),
    running(row)
      ? actionButton('Disconnect', 'plug', () => disconnect(row))
      : actionButton('Connect', 'plug', () => connect(row)),
  ];
  if (config.device_type === 'scale' && !row.primary) {
    list.push(actionButton('Use for Weighbridge', 'scale', () => changeRole(row, 'weighbridge')));
  }
  if (config.device_type === 'weigh_scale' && !row.prep) {
    list.push(actionButton('Use for Material Preparation', 'scale', () => changeRole(row, 'prep')));
  }
  if (!(row.seal && row.seal.verified)) list.push(actionButton('Acknowledge Seal', 'check-circle', () => acknowledgeSeal(row)));
  list.push(actionButton('Remove', null, () => removeDevice(row), { danger: true }));
  return list;
}

function printerActions(row) {
  const config = row.config;
  const list = [
    actionButton('Test Print', 'print', () => testPrint(config.id, false)),
    actionButton('Print Sample Ticket', 'print', () => testPrint(config.id, true)),
    actionButton('Check Status', 'check-circle', () => checkStatus(config.id)),
  ];
  if (isSimulator(config)) {
    list.push(actionButton('Open Printer Simulator', 'eye', () => hooks.openPrinterSimulator && hooks.openPrinterSimulator(config.id, config.name)));
  }
  list.push(actionButton('Edit', null, () => editDevice(config.id)));
  if (row.ticket_printer) {
    list.push(row.auto_print
      ? actionButton('Let Operators Print', 'print', () => setAutoPrint(false))
      : actionButton('Print by Itself', 'print', () => setAutoPrint(true)));
  } else {
    list.push(actionButton('Use for Tickets', 'print', () => useForTickets(row)));
  }
  list.push(actionButton('Remove', null, () => removeDevice(row), { danger: true }));
  return list;
}

function deviceRow(row) {
  const config = row.config || {};
  const printer = isPrinter(row);
  const tr = kit.el('tr', { 'data-device-id': config.id, 'data-filter-type': config.device_type });
  const cell = (html) => {
    const td = kit.el('td');
    td.innerHTML = html;
    tr.appendChild(td);
  };
  cell(`<strong>${esc(config.name)}</strong>`);
  cell(esc(usedFor(row)));
  cell(esc(printer ? 'Printer' : kindWord(config.device_type)));
  cell(esc(row.location || '—'));
  cell(esc(profileWord(row)));
  cell(printer ? note('Used when printing') : statePill(row));
  cell(printer ? '—' : legalNote(row));
  cell(printer ? '—' : sealNote(row));
  const actions = kit.el('td', { class: 'actions-cell' });
  for (const button of printer ? printerActions(row) : scaleActions(row)) actions.appendChild(button);
  tr.appendChild(actions);
  return tr;
}

export function drawDeviceList() {
  const body = byId('hw-device-body');
  if (!body) return;
  const notice = byId('hw-unreadable');
  const unreadable = Number(hw.unreadable) || 0;
  notice.hidden = unreadable === 0;
  kit.setText(notice, unreadable === 1
    ? '1 saved hardware entry could not be read and was kept aside unchanged.'
    : `${unreadable} saved hardware entries could not be read and were kept aside unchanged.`);
  // A device that changes state while its row menu is open, or between a press and its click,
  // waits for the person before the rows are drawn again.
  const devices = hw.devices;
  kit.redrawList(body, () => {
    kit.clear(body);
    if (!devices.length) {
      body.innerHTML = kit.tableEmptyRow('No hardware yet. Use Add Hardware to set up the scale.', 9);
    } else {
      for (const row of devices) body.appendChild(deviceRow(row));
    }
  });
  drawSummary();
}

// A read whose refusal only leaves something out; a console that cannot be reached gave no
// answer at all, and nothing is drawn from it.
async function quietly(name, fallback) {
  try {
    return await invoke(name);
  } catch (failure) {
    if (isConsoleUnreachable(failure)) throw failure;
    return fallback;
  }
}

export async function loadDeviceState() {
  const [list, profiles, ports, targets] = await Promise.all([
    invoke('device_list'),
    quietly('weigh_profile_list', []),
    quietly('ports_list', []),
    quietly('printer_targets', { usb: [], installed: [] }),
  ]);
  hw.devices = (list && list.devices) || [];
  hw.listed = true;
  hw.unreadable = (list && list.unreadable) || 0;
  hw.profiles = profiles || [];
  hw.ports = ports || [];
  hw.targets = { usb: (targets && targets.usb) || [], installed: (targets && targets.installed) || [] };
}

export async function loadHardwareDevices() {
  await loadDeviceState();
  drawDeviceList();
  drawProfiles();
}

// After an action: the list, and the seals (which follow the saved devices).
export async function reloadDevices() {
  try {
    await Promise.all([loadHardwareDevices(), loadAbout().catch(() => undefined)]);
  } catch (failure) {
    toast(errorText(failure), 'error');
  }
}

// ---- row actions ----

async function connect(row) {
  const done = await guarded(() => invoke('device_connect', { id: row.config.id }), {});
  if (done) toast(`Connecting ${row.config.name}.`, 'info');
  await reloadDevices();
}

async function disconnect(row) {
  await guarded(() => invoke('device_disconnect', { id: row.config.id }), {});
  await reloadDevices();
}

async function runGuarded(command, args, reason, success) {
  const done = await guarded(({ reason: given, approval }) => invoke(command, { ...args, reason: given, approval }), { reason });
  if (done && success) toast(typeof success === 'function' ? success(done.result) : success, 'success');
  await reloadDevices();
  return done;
}

function changeRole(row, role) {
  const name = row.config.name;
  return role === 'weighbridge'
    ? runGuarded('device_set_primary', { id: row.config.id, role }, `${name} becomes the scale the Weighbridge screen weighs with.`,
      `${name} now weighs for the Weighbridge.`)
    : runGuarded('device_set_primary', { id: row.config.id, role }, `${name} becomes the scale Material Preparation weighs with.`,
      `${name} now weighs for Material Preparation.`);
}

function useForTickets(row) {
  const name = row.config.name;
  return runGuarded('device_set_ticket_printer', { id: row.config.id }, `${name} becomes the printer tickets are printed on.`,
    `${name} now prints the tickets.`);
}

function setAutoPrint(on) {
  return on
    ? runGuarded('device_set_auto_print', { on }, 'Slips print by themselves when a vehicle entry, weighment or unit is saved.',
      'Slips now print by themselves when saved.')
    : runGuarded('device_set_auto_print', { on }, 'Operators print each slip with its Print button; nothing prints by itself.',
      'Operators now print slips with the Print buttons.');
}

function removeDevice(row) {
  const name = row.config.name;
  return runGuarded('device_delete', { id: row.config.id }, `${name} will be removed from this console.`, `${name} was removed.`);
}

async function acknowledgeSeal(row) {
  const reason = await hooks.askReason(`Acknowledge the current settings of ${row.config.name} as verified.`);
  if (reason === undefined || reason === null) return;
  const done = await guarded(() => invoke('device_seal_ack', { id: row.config.id, reason }), {});
  if (done) toast('Seal acknowledged.', 'success');
  await reloadDevices();
}

export async function testPrint(id, sample) {
  toast('Printing…', 'info');
  const done = await guarded(() => invoke('printer_test', { id, sample }), {});
  if (done) toast(sample ? 'Sample ticket sent to the printer.' : 'Test page sent to the printer.', 'success');
  await reloadDevices();
}

export function printerSentence(status) {
  if (!status || !status.answered) {
    return "The printer took the request but doesn't report its status (installed printers and some models don't).";
  }
  const problems = [];
  if (!status.online) problems.push('offline');
  if (status.cover_open) problems.push('cover open');
  if (status.paper_out) problems.push('out of paper');
  if (status.paper_low) problems.push('paper running low');
  if (status.error) problems.push('in error');
  return problems.length ? `The printer is ${problems.join(', ')}.` : 'The printer is online and ready.';
}

async function checkStatus(id) {
  const done = await guarded(() => invoke('printer_status', { id }), {});
  if (done) {
    const status = done.result || {};
    const bad = status.answered && (status.paper_out || status.cover_open || !status.online);
    toast(printerSentence(status), bad ? 'error' : 'info');
  }
  await reloadDevices();
}

function editDevice(id) {
  const row = hw.devices.find((item) => item.config && item.config.id === id);
  if (row) openEditor(structuredClone(row.config));
}

// ---- the header's actions ----

async function addSimulationHardware() {
  const done = await guarded(({ reason, approval }) => invoke('demo_hardware_add', { reason, approval }),
    { reason: 'Adding the simulation weighbridge, weigh scale and printer (simulators, not legal for trade).' });
  await reloadDevices();
  if (!done) return;
  const names = done.result || [];
  if (!names.length) toast('The simulation hardware is already here.', 'info');
  else toast(`Added ${names.join(', ')}. Open Diagnostics on Simulation - Weighbridge to start.`, 'success');
}

async function exportHardware() {
  const done = await guarded(() => invoke('device_export', { ids: [] }), {});
  if (done) toast(`Saved to ${done.result}`, 'success');
}

async function importHardware() {
  const file = await chooseFile('json', 'Import Hardware');
  if (!file) return;
  const done = await guarded(({ reason, approval }) => invoke('device_import', { file, reason, approval }),
    { reason: 'Hardware settings are being imported from a file.' });
  if (done) {
    const count = Number(done.result) || 0;
    toast(count === 1
      ? '1 hardware entry was imported, switched off until you check them.'
      : `${count} hardware entries were imported, switched off until you check them.`, 'success');
  }
  await reloadDevices();
}

// ---- protocol profiles ----

function profileRow(profile) {
  const tr = kit.el('tr', { 'data-profile-id': profile.id, 'data-filter-status': profile.status });
  const status = PROFILE_STATUSES[profile.status];
  tr.innerHTML = `<td><strong>${esc(profile.name)}</strong></td><td><code>${esc(profile.id)}</code></td>` +
    `<td class="num">${esc(profile.version)}</td><td>${esc(serialLine(profile.serial))}</td>` +
    `<td>${status ? pill(status[0], status[1]) : esc(profile.status)}</td>`;
  const actions = kit.el('td', { class: 'actions-cell' });
  if (profile.status === 'draft') {
    const confirm = actionButton('Confirm', 'check-circle', () => profileChange('weigh_profile_confirm', profile,
      `Protocol profile ${profile.name} will be confirmed, so Find Settings can choose it. Say how it was checked on the scale.`,
      `${profile.name} was confirmed.`));
    confirm.className = 'btn btn-primary';
    actions.appendChild(confirm);
  }
  if (!profile.in_use) {
    actions.appendChild(actionButton('Remove', null, () => profileChange('weigh_profile_remove', profile,
      `Protocol profile ${profile.name} will be deleted from this console. Import its file again to get it back.`,
      `${profile.name} was removed.`), { danger: true }));
  }
  tr.appendChild(actions);
  return tr;
}

export function drawProfiles() {
  const body = byId('hw-profile-body');
  if (!body) return;
  kit.clear(body);
  if (!hw.profiles.length) body.innerHTML = kit.tableEmptyRow('No protocol profiles yet. Use Import Profile to add one.', 6);
  else for (const profile of hw.profiles) body.appendChild(profileRow(profile));
  drawSummary();
}

export async function loadProfiles() {
  let profiles;
  try {
    profiles = await quietly('weigh_profile_list', []);
  } catch {
    return hw.profiles;
  }
  hw.profiles = profiles || [];
  drawProfiles();
  return hw.profiles;
}

async function profileChange(command, profile, reason, success) {
  const done = await guarded(({ reason: given }) => invoke(command, { id: profile.id, reason: given }), { reason });
  if (done) toast(success, 'success');
  await loadProfiles();
}

async function importProfile() {
  const done = await guarded(() => invoke('weigh_profile_import'), {});
  if (done && done.result) {
    const profile = done.result;
    toast(profile.status === 'draft' ? `${profile.name} was imported as a draft.` : `${profile.name} was imported.`, 'success');
  }
  await loadProfiles();
}

// ---- seals and About ----

function shortHash(hash) {
  return hash ? `${String(hash).slice(0, 12)}…` : '—';
}

export function drawSeals() {
  const body = byId('hw-seal-body');
  if (!body) return;
  const about = hw.about || {};
  if (about.notice) kit.setText(byId('hw-seals-tip'), about.notice);
  const devices = about.devices || [];
  kit.clear(body);
  if (!devices.length) {
    body.innerHTML = kit.tableEmptyRow('No hardware yet.', 5);
    return;
  }
  for (const device of devices) {
    const tr = kit.el('tr', { 'data-filter-seal': device.verified ? 'verified' : 'changed', 'data-seal-id': device.id });
    tr.innerHTML = `<td><strong>${esc(device.name)}</strong></td><td>${device.legal_for_trade ? 'Yes' : 'No'}</td>` +
      `<td><code>${esc(shortHash(device.config_hash))}</code></td><td><code>${esc(shortHash(device.seal_hash))}</code></td>` +
      `<td>${device.verified ? pill('Verified', 'status-active') : pill('Changed', 'status-pending')}</td>`;
    body.appendChild(tr);
  }
}

async function loadAbout() {
  hw.about = await invoke('about_legal');
  drawSeals();
  drawSummary();
}

// ---- the summary bar ----

export function drawSummary() {
  if (!byId('hw-sum-devices')) return;
  const receiving = hw.devices.filter((row) => stateOf(row) === 'receiving').length;
  kit.setText(byId('hw-sum-devices'), hw.listed ? hw.devices.length : '-');
  kit.setText(byId('hw-sum-receiving'), hw.listed ? `${receiving} of ${hw.devices.length}` : '-');
  kit.setText(byId('hw-sum-profiles'), hw.profiles.length);
  kit.setText(byId('hw-sum-people'), Array.isArray(hw.operators) ? hw.operators.length : '-');
  kit.setText(byId('hw-sum-version'), hw.about && hw.about.app ? `v${hw.about.app.version}` : '-');
}

// ---- opening the page ----

export async function openHardware(section) {
  const settingsName = byId('summary-name');
  kit.setText(byId('hw-sum-name'), settingsName && settingsName.textContent.trim() ? settingsName.textContent.trim() : 'Console');
  const loads = [loadHardwareDevices(), loadAbout()];
  if (hooks.loadPeople) loads.push(hooks.loadPeople());
  if (hooks.loadSections) loads.push(hooks.loadSections());
  const outcomes = await Promise.allSettled(loads);
  await loadProfiles();
  drawSummary();
  const failed = outcomes.find((outcome) => outcome.status === 'rejected');
  if (failed) toast(errorText(failed.reason), 'error');
  if (section) {
    const target = byId(`hw-sec-${section}`);
    if (target) {
      showSection(byId('hardware-page'), target.id, 'auto');
    }
  }
}

// ---- Settings' read-only list ----

export async function loadHardwareSummary() {
  const body = byId('hw-summary-body');
  if (!body) return;
  let list;
  try {
    list = await quietly('device_list', { devices: [] });
  } catch {
    return;
  }
  const rows = (list && list.devices) || [];
  kit.setText(byId('hw-summary-count'), rows.length === 1 ? '1 piece of hardware' : `${rows.length} pieces of hardware`);
  kit.clear(body);
  if (!rows.length) body.innerHTML = kit.tableEmptyRow('No hardware yet. Add it in Hardware & Legal.', 6);
  for (const row of rows) {
    const printer = isPrinter(row);
    const tr = kit.el('tr');
    tr.innerHTML = `<td><strong>${esc(row.config.name)}</strong></td><td>${esc(usedFor(row))}</td>` +
      `<td>${esc(printer ? 'Printer' : kindWord(row.config.device_type))}</td>` +
      `<td>${printer ? note('Used when printing') : statePill(row)}</td><td>${printer ? '—' : legalNote(row)}</td>` +
      `<td>${printer ? '—' : sealNote(row)}</td>`;
    body.appendChild(tr);
  }
  const alert = byId('hw-alert');
  if (!alert) return;
  const weighing = rows.filter((row) => !isPrinter(row) && (row.primary || row.prep));
  const simulators = weighing.filter((row) => isSimulator(row.config));
  const unverified = weighing.filter((row) => !isSimulator(row.config) && !(row.seal && row.seal.verified));
  const names = (some) => some.map((row) => row.config.name).join(', ');
  let text = '';
  if (simulators.length) {
    text = `${names(simulators)} ${simulators.length > 1 ? 'are simulators' : 'is a simulator'}. Connect and verify a real scale before recording live weights.`;
  } else if (unverified.length) {
    text = `${names(unverified)}: settings changed since the last verification. Verify in Hardware & Legal before recording live weights.`;
  }
  kit.setText(byId('hw-alert-text'), text);
  alert.hidden = text === '';
}

// ---- live status ----

function followStatus(status) {
  if (!status || !status.device_id) return;
  const row = hw.devices.find((item) => item.config && item.config.id === status.device_id);
  if (!row) return;
  const before = stateOf(row);
  row.status = status;
  if (stateOf(row) !== before && shell.currentView === 'hardware') drawDeviceList();
}

// ---- binding ----

let bound = false;

export function bindDevices() {
  if (bound) return;
  const page = byId('hardware-page');
  if (!page) return;
  bound = true;
  page.innerHTML = frameHtml();
  drawNav();
  bindSectionList(page);
  kit.initCustomSelects(page);
  kit.initListFilters(page);
  kit.initListSearch(page);
  const bar = byId('hw-head-buttons');
  const menu = kit.rowActionsMenu(null, [...bar.querySelectorAll('[data-header-menu]')]);
  menu.classList.add('ra--header');
  bar.insertBefore(menu, byId('hw-add'));
  document.addEventListener('click', (event) => {
    const button = event.target.closest && event.target.closest('button[id]');
    if (!button) return;
    const run = {
      'hw-add': () => openEditor(null),
      'hw-add-sim': addSimulationHardware,
      'hw-import': importHardware,
      'hw-export': exportHardware,
      'hw-profile-import': importProfile,
    }[button.id];
    // A second press while the first one's command runs is ignored.
    if (run) kit.holdWhile(button, run);
  });
  // A click on a dressed dropdown inside a label would reach its hidden select through the label
  // and close the list it has just opened.
  document.addEventListener('click', (event) => {
    const trigger = event.target.closest && event.target.closest('.select-trigger');
    if (trigger && trigger.closest('label')) event.preventDefault();
  }, true);
  listen('device-status', followStatus);
  onViewShown('hardware', () => openHardware());
}

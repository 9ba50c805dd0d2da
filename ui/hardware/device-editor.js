// The device editor: the side panel in which a piece of hardware is added or changed, in four parts
// (Device, Connection, Reading, Legal) whose fields follow the device's kind and connection. It
// edits a copy of the device's settings and sends it whole to `device_save`; the back end checks it,
// decides alone whether a typed port or device path may be used, and refuses what it cannot keep.
// Find Settings listens on the chosen port and fills in the serial line and the protocol profile.
import { invoke } from '../core/bridge.js';
import { toast } from '../core/messages.js';
import {
  guarded, hw, infoTooltip, loadProfiles, noteHtml, openDiagnostics, reloadDevices, simulatorProfileName,
  testPrint,
} from './hardware.js';

const kit = window.Dravenley;
const esc = (text) => kit.escapeHtml(text);

const TYPES = [['scale', 'Weighbridge'], ['weigh_scale', 'Weigh scale'], ['printer', 'Printer'], ['generic', 'Generic serial']];
const PRINTER_LINKS = [['serial', 'Serial port'], ['tcp', 'Network'], ['usb_printer', 'USB printer'], ['os_printer', 'Installed printer'], ['simulator', 'Simulator']];
const OTHER_LINKS = [['serial', 'Serial port'], ['tcp', 'Network'], ['simulator', 'Simulator']];
const BAUDS = [1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200];
const PARITIES = [['none', 'None'], ['odd', 'Odd'], ['even', 'Even']];
const STOP_BITS = [['1', '1'], ['2', '2']];
const FLOWS = [['none', 'None'], ['rts_cts', 'RTS/CTS'], ['xon_xoff', 'XON/XOFF']];
const ON_OFF = [['true', 'On'], ['false', 'Off']];
const YES_NO = [['true', 'Yes'], ['false', 'No']];
const PAPERS = [['80', '80 mm (48 characters)'], ['58', '58 mm (32 characters)']];
const PROTOCOLS = [['tcp', 'TCP'], ['udp', 'UDP']];
const OTHER = '__other__';

const FIND_TITLE = 'Listens on the port with the usual settings and names the protocol profile the scale talks with. Keep the scale on, with a weight on it.';
const FIND_LISTENING = 'Listening to the scale. Most scales are found in a second or two; one that sends rarely can take up to a minute. Keep a weight on it.';
const NO_PROFILE = 'Choose the protocol profile the scale talks with, or use Find Settings.';

export function newDevice() {
  return {
    id: '', name: '', device_type: 'scale', enabled: true, connection: 'serial', link: 'rs232',
    serial: {
      port: '', fingerprint: null, baud: 9600, data_bits: 8, parity: 'none', stop_bits: '1', flow: 'none',
      xon_char: 17, xoff_char: 19, xon_limit: 2048, xoff_limit: 512, dtr_on: true, rts_on: true,
      read_timeout_ms: 200, write_timeout_ms: 1000, rs485: null,
    },
    tcp: null, simulator: null, weigh_profile: null, implied_decimals: null, unit: null,
    normalize: {
      resolution: null, rounding: 'half_up', stability: { enabled: false, readings: 5, band: '0', window_ms: 1000 }, stale_ms: 3000,
    },
    reconnect: { initial_ms: 1000, max_ms: 30000, max_attempts: null },
    legal: { legal_for_trade: false, jurisdiction: null, min: null, max: null, e: null },
  };
}

const isScaleKind = (kind) => kind === 'scale' || kind === 'weigh_scale';
const linksOf = (kind) => (kind === 'printer' ? PRINTER_LINKS : OTHER_LINKS);

// The device being edited and the drawing it is in: a Find Settings answer that comes back after
// the panel was closed or drawn again finds another (or no) drawing and is dropped.
const editor = { device: null, drawing: 0, open: false, lastChosen: {} };

export function editorOpen() {
  return editor.open;
}

function byId(id) {
  return document.getElementById(id);
}

// ---- markup ----

// The choices of a list; a saved value not among them is added as a choice of its own.
function options(choices, value) {
  const list = choices.map(([v, text]) => [String(v), text]);
  const current = value === null || value === undefined ? '' : String(value);
  if (current !== '' && !list.some(([v]) => v === current)) list.push([current, current]);
  return list.map(([v, text]) => `<option value="${esc(v)}"${v === current ? ' selected' : ''}>${esc(text)}</option>`).join('');
}

function label(forId, text, { required = false, tip = '' } = {}) {
  return `<label class="hw-label${required ? ' is-required' : ''}" for="${forId}">${esc(text)}${tip ? infoTooltip(tip) : ''}</label>`;
}

function selectField(id, text, choices, value, extra = {}) {
  return `<div class="hw-field${extra.wide ? ' sp-wide' : ''}" id="${id}-field">${label(id, text, extra)}` +
    `<div class="select-wrapper"><select id="${id}" name="${id}">${options(choices, value)}</select></div></div>`;
}

function textField(id, text, value, extra = {}) {
  const attrs = [
    extra.placeholder ? `placeholder="${esc(extra.placeholder)}"` : '',
    extra.maxlength ? `maxlength="${extra.maxlength}"` : '',
    extra.readonly ? 'readonly' : '',
  ].join(' ');
  return `<div class="hw-field${extra.wide ? ' sp-wide' : ''}" id="${id}-field">${label(id, text, extra)}` +
    `<input type="text" id="${id}" name="${id}" value="${esc(value === null || value === undefined ? '' : value)}" ${attrs} autocomplete="off" spellcheck="false"></div>`;
}

function yesNo(value) {
  return value ? 'true' : 'false';
}

// A list with a last "Other…" choice that turns the same box into a text field.
function otherBox(id, text, choices, value, { other, placeholder, required, tip }) {
  const current = value || '';
  const known = choices.some(([v]) => v === current);
  const typing = choices.length === 0 || (current !== '' && !known);
  const list = choices.map(([v, shown]) => `<option value="${esc(v)}"${v === current ? ' selected' : ''}>${esc(shown)}</option>`).join('') +
    `<option value="${OTHER}">${esc(other)}</option>`;
  editor.lastChosen[id] = known ? current : (choices[0] ? choices[0][0] : '');
  return `<div class="hw-field sp-wide hw-other${typing ? ' is-typing' : ''}" id="${id}-field" data-other-box="${id}">` +
    `${label(`${id}-text`, text, { required, tip })}` +
    `<div class="select-wrapper hw-other-list"${typing ? ' hidden' : ''}><select id="${id}" aria-label="${esc(text)}">${list}</select></div>` +
    `<div class="hw-other-typed"${typing ? '' : ' hidden'}><input type="text" id="${id}-text" value="${esc(typing ? current : '')}" placeholder="${esc(placeholder)}" autocomplete="off" spellcheck="false">` +
    (choices.length ? `<button type="button" class="hw-other-back" title="Choose from the list" aria-label="Choose from the list">×</button>` : '') +
    '</div></div>';
}

function otherValue(id) {
  const box = byId(`${id}-field`);
  if (!box) return '';
  if (box.classList.contains('is-typing')) return byId(`${id}-text`).value.trim();
  const value = byId(id).value;
  return value === OTHER ? '' : value;
}

function showListed(id) {
  const box = byId(`${id}-field`);
  const select = byId(id);
  box.classList.remove('is-typing');
  box.querySelector('.hw-other-list').hidden = false;
  box.querySelector('.hw-other-typed').hidden = true;
  byId(`${id}-text`).value = '';
  select.value = editor.lastChosen[id] || (select.options[0] ? select.options[0].value : '');
  select.dispatchEvent(new Event('change', { bubbles: true }));
}

function bindOtherBox(id) {
  const box = byId(`${id}-field`);
  if (!box) return;
  const select = byId(id);
  const text = byId(`${id}-text`);
  select.addEventListener('change', () => {
    if (select.value === OTHER) {
      box.classList.add('is-typing');
      box.querySelector('.hw-other-list').hidden = true;
      box.querySelector('.hw-other-typed').hidden = false;
      text.focus();
    } else {
      editor.lastChosen[id] = select.value;
    }
  });
  const back = box.querySelector('.hw-other-back');
  // The person asked for the list: the focus goes to it, as choosing "Other…" took it to the text.
  if (back) {
    back.addEventListener('click', () => {
      showListed(id);
      const trigger = box.querySelector('.hw-other-list .select-trigger');
      if (trigger) trigger.focus({ preventScroll: true });
    });
  }
  text.addEventListener('blur', () => {
    if (text.value.trim() === '' && select.options.length >= 2 && box.classList.contains('is-typing')) showListed(id);
  });
}

function portChoices() {
  return hw.ports.map((port) => [port.path, port.product ? `${port.path} · ${port.product}` : port.path]);
}

function hex4(value) {
  return Number(value).toString(16).padStart(4, '0').toLowerCase();
}

function portHint(path) {
  const port = hw.ports.find((item) => item.path === path);
  if (!port) return '';
  const parts = [];
  const print = port.fingerprint || {};
  if (port.manufacturer) parts.push(port.manufacturer);
  if (port.product) parts.push(port.product);
  if (print.vid !== null && print.vid !== undefined) parts.push(`VID ${hex4(print.vid)} PID ${hex4(print.pid || 0)}`);
  if (print.serial_number) parts.push(`serial ${print.serial_number}`);
  if (print.interface) parts.push(print.interface);
  if (port.warning) parts.push(port.warning);
  return parts.join(' · ');
}

function deviceHtml(device) {
  const printer = device.device_type === 'printer';
  const interfaceTip = printer
    ? 'Serial port covers RS-232, USB COM and Bluetooth. The simulator reads the same commands a real printer gets and shows the ticket coming out on screen; nothing is printed on paper.'
    : 'Serial port covers RS-232, RS-422, RS-485, USB and Bluetooth. Network is Ethernet or Wi-Fi. The simulator is for testing and training.';
  const title = printer
    ? `<h3 class="hw-part-title">Device${infoTooltip('A printer is reached only when something is printed, so it never blocks its port while idle.')}</h3>`
    : '<h3 class="hw-part-title">Device</h3>';
  return `<div class="hw-part" id="hwe-part-device">${title}<div class="sp-fields sp-fields--two">
    ${textField('hwe-name', 'Name', device.name, { required: true, maxlength: 80, wide: true, placeholder: printer ? 'e.g. Weighbridge ticket printer' : 'e.g. Weighbridge scale' })}
    ${selectField('hwe-type', 'Type', TYPES, device.device_type, { tip: 'Weighbridge: a truck scale. Weigh scale: a platform or bench scale for bags and bins. Printer: a thermal receipt printer (ESC/POS). Generic serial: raw monitor only.' })}
    ${selectField('hwe-connection', 'Interface', linksOf(device.device_type), device.connection, { tip: interfaceTip })}
    ${printer ? '' : selectField('hwe-enabled', 'Connect on startup', YES_NO, yesNo(device.enabled))}
  </div></div>`;
}

function serialHtml(device) {
  const serial = device.serial || {};
  const ports = portChoices();
  return `<div class="hw-serial" id="hwe-serial">
    ${otherBox('hwe-port', 'Port', ports, serial.port, {
    other: 'Other port…', placeholder: '/dev/ttyUSB0 or COM4', required: true,
    tip: ports.length ? '' : 'No serial port was found on this PC. Plug the scale or its adapter in and open this again, or type the port.',
  })}
    <p class="hw-hint" id="hwe-port-hint"></p>
    <details class="hw-advanced" id="hwe-advanced"><summary>Advanced</summary><div class="sp-fields sp-fields--two">
      ${selectField('hwe-baud', 'Baud rate', BAUDS.map((b) => [b, String(b)]), serial.baud)}
      ${selectField('hwe-data-bits', 'Data bits', [[7, '7'], [8, '8']], serial.data_bits)}
      ${selectField('hwe-parity', 'Parity', PARITIES, serial.parity)}
      ${selectField('hwe-stop-bits', 'Stop bits', STOP_BITS, serial.stop_bits)}
      ${selectField('hwe-flow', 'Flow control', FLOWS, serial.flow)}
      ${selectField('hwe-dtr', 'DTR', ON_OFF, yesNo(serial.dtr_on !== false), { tip: 'Some scales send only while DTR is on; some USB devices reset when it changes.' })}
      ${selectField('hwe-rts', 'RTS', ON_OFF, yesNo(serial.rts_on !== false))}
    </div></details>
  </div>`;
}

function printerFieldsHtml(device) {
  const tcp = device.tcp || {};
  const settings = device.printer || { paper: '80', cutter: true, target: '', timeout_ms: 3000 };
  const usb = hw.targets.usb.map((path) => [path, path]);
  const installed = hw.targets.installed.map((name) => [name, name]);
  return `<div class="sp-fields sp-fields--two" id="hwe-printer-net">
      ${textField('hwe-p-host', 'Printer IP address', tcp.host, { required: true, placeholder: 'e.g. 192.168.1.50' })}
      ${textField('hwe-p-port', 'Port', tcp.port === undefined || tcp.port === null ? 9100 : tcp.port)}
    </div>
    <div id="hwe-usb-part">${otherBox('hwe-usb', 'USB printer', usb, device.connection === 'usb_printer' ? settings.target : '', {
    other: 'Other device…', placeholder: '/dev/usb/lp0', required: true,
    tip: usb.length ? '' : 'No USB printer is plugged in. Printers with a USB virtual COM driver show up as serial ports instead.',
  })}</div>
    <div id="hwe-os-part">${otherBox('hwe-os', 'Installed printer', installed, device.connection === 'os_printer' ? settings.target : '', {
    other: 'Other name…', placeholder: 'Printer name', required: true,
    tip: 'The console sends raw ESC/POS through the print queue. On Windows install the printer with its own driver or "Generic / Text Only".',
  })}</div>
    <div class="sp-fields sp-fields--two">
      ${selectField('hwe-paper', 'Paper width', PAPERS, settings.paper || '80')}
      ${textField('hwe-p-timeout', 'Wait for the printer (ms)', settings.timeout_ms === undefined || settings.timeout_ms === null ? 3000 : settings.timeout_ms)}
      ${selectField('hwe-cutter', 'Paper cutter', YES_NO, yesNo(settings.cutter !== false))}
    </div>`;
}

function scaleNetworkHtml(device) {
  const tcp = device.tcp || {};
  return `<div class="sp-fields sp-fields--two" id="hwe-scale-net">
    ${textField('hwe-host', 'IP address or name', tcp.host, {
    required: true, placeholder: 'e.g. 192.168.1.50',
    tip: "For an indicator with an Ethernet or Wi-Fi port, or a serial scale on a serial device server. Its manual or the server's setup page gives the address and port.",
  })}
    ${textField('hwe-tcp-port', 'Port', tcp.port === undefined || tcp.port === null ? 4001 : tcp.port, { required: true, placeholder: 'e.g. 4001' })}
    ${selectField('hwe-tcp-protocol', 'Protocol', PROTOCOLS, tcp.protocol || 'tcp', { tip: 'TCP: the console connects to the scale. UDP: the scale sends to this PC.' })}
  </div>`;
}

function connectionHtml(device, found) {
  const printer = device.device_type === 'printer';
  const find = printer ? '' : `<button type="button" class="btn btn-secondary" id="hwe-find" title="${esc(FIND_TITLE)}"><span class="ui-icon ui-icon--search" aria-hidden="true"></span><span id="hwe-find-text">Find Settings</span></button>`;
  const output = printer ? '' : `<div class="hw-find-out" id="hwe-find-out" aria-live="polite">${found ? foundHtml(found) : ''}</div>`;
  return `<div class="hw-part" id="hwe-part-transport"><div class="hw-part-head"><h3 class="hw-part-title">${printer ? 'Connection and paper' : 'Connection'}</h3>${find}</div>
    ${output}
    ${serialHtml(device)}
    ${printer ? printerFieldsHtml(device) : scaleNetworkHtml(device)}
    <ul class="hw-issues" id="hwe-issues"></ul>
  </div>`;
}

function profileChoices(device) {
  const first = hw.profiles.length ? 'Choose the profile' : 'No profiles yet. Import one under Protocol Profiles.';
  const list = [['', first]].concat(hw.profiles.map((p) => [p.id, p.status === 'draft' ? `${p.name} (draft)` : p.name]));
  return options(list, device.weigh_profile);
}

function readingHtml(device) {
  const stability = (device.normalize && device.normalize.stability) || {};
  return `<div class="hw-part" id="hwe-part-protocol"><h3 class="hw-part-title">Reading</h3><div class="sp-fields sp-fields--two">
    <div class="hw-field sp-wide" id="hwe-profile-field">${label('hwe-profile', 'Protocol profile', {
    required: isScaleKind(device.device_type),
    tip: "How the scale's indicator sends its weight. Find Settings chooses it for you; more profiles are added under Protocol Profiles.",
  })}<div class="select-wrapper"><select id="hwe-profile">${profileChoices(device)}</select></div></div>
    ${textField('hwe-sim-profile', 'Protocol profile', simulatorProfileName(), { readonly: true, wide: true, tip: 'A simulator always reads with the simulator profile.' })}
    <div class="sp-wide hw-stability" id="hwe-stability">
      <h4 class="hw-subhead">Stability${infoTooltip('For scales whose lines carry no stable flag: the console calls the weight stable when this many readings stay within the band for this long. Find Settings turns it on when the scale sends no flag.')}</h4>
      <div class="sp-fields sp-fields--two">
        ${selectField('hwe-stab-enabled', 'Judge if no stable flag', YES_NO, yesNo(stability.enabled))}
        ${textField('hwe-stab-readings', 'Readings', stability.readings === undefined ? 5 : stability.readings)}
        ${textField('hwe-stab-band', 'Within (units)', stability.band === undefined ? '0' : stability.band)}
        ${textField('hwe-stab-window', 'Over (ms)', stability.window_ms === undefined ? 1000 : stability.window_ms)}
      </div>
    </div>
  </div></div>`;
}

function legalHtml(device) {
  const row = hw.devices.find((item) => item.config && item.config.id === device.id && device.id);
  let seal = '<span>After saving</span>';
  if (row) seal = row.seal && row.seal.verified ? '<span>Verified</span>' : '<span class="hw-note hw-note--warn">Changed since verification</span>';
  const hash = row && row.seal && row.seal.config_hash ? row.seal.config_hash : '—';
  return `<div class="hw-part" id="hwe-part-legal"><h3 class="hw-part-title">Legal${infoTooltip('The stamped indicator is the weighing instrument. The console records its value and unit exactly as sent and is not itself certified. A simulator can never be legal for trade.')}</h3>
    <div class="sp-fields sp-fields--two">
      ${selectField('hwe-legal', 'Used for trade', YES_NO, yesNo(device.legal && device.legal.legal_for_trade), { wide: true })}
      <div class="hw-tile"><span class="hw-tile-label">Seal</span><span id="hwe-seal">${seal}</span></div>
      <div class="hw-tile"><span class="hw-tile-label">Config hash</span><code id="hwe-hash">${esc(hash)}</code></div>
    </div></div>`;
}

function formHtml(device, found) {
  const printer = device.device_type === 'printer';
  return `<form class="hw-editor sp-body" id="hw-editor" novalidate>
    ${deviceHtml(device)}
    ${connectionHtml(device, found)}
    ${printer ? '' : readingHtml(device)}
    ${printer ? '' : legalHtml(device)}
    <div class="form-actions form-actions-footer">
      <button type="button" class="btn btn-ghost-dark" id="hwe-cancel">Cancel</button>
      <button type="button" class="btn btn-secondary" id="hwe-save-test">Save and Test</button>
      <button type="button" class="btn btn-primary" id="hwe-save">Save Hardware</button>
    </div>
  </form>`;
}

function foundHtml(found) {
  return (found.message ? noteHtml(found.message) : '') + (found.example ? noteHtml(found.example) : '');
}

// ---- following the form ----

function show(id, on) {
  const node = byId(id);
  if (node) node.hidden = !on;
}

// "Used for trade" is offered only where the console can weigh for trade: a scale on a serial
// port. Anywhere else the back end keeps the device not legal, whatever was chosen.
function tradeAllowed(kind, connection) {
  return isScaleKind(kind) && connection === 'serial';
}

async function follow() {
  const kind = editor.device.device_type;
  const connection = byId('hwe-connection').value;
  const printer = kind === 'printer';
  const serial = connection === 'serial';
  const simulator = connection === 'simulator';
  show('hwe-serial', serial);
  show('hwe-find', serial);
  show('hwe-find-out', serial);
  show('hwe-scale-net', !printer && connection === 'tcp');
  show('hwe-printer-net', printer && connection === 'tcp');
  show('hwe-usb-part', connection === 'usb_printer');
  show('hwe-os-part', connection === 'os_printer');
  show('hwe-profile-field', !printer && !simulator);
  show('hwe-stability', !printer && !simulator);
  show('hwe-sim-profile-field', !printer && simulator);
  show('hwe-legal-field', tradeAllowed(kind, connection));
  show('hwe-rts-field', byId('hwe-flow').value !== 'rts_cts');
  kit.setText(byId('hwe-port-hint'), byId('hwe-port-field').classList.contains('is-typing') ? '' : portHint(otherValue('hwe-port')));
  const issues = byId('hwe-issues');
  if (!serial) {
    kit.clear(issues);
    return;
  }
  const drawing = editor.drawing;
  const device = readForm();
  let found = [];
  try {
    found = await invoke('validate_serial', { config: device.serial });
  } catch {
    found = [];
  }
  if (drawing !== editor.drawing) return;
  kit.clear(issues);
  for (const issue of found || []) issues.appendChild(kit.el('li', { 'data-field': issue.field }, issue.message));
}

// ---- reading the form ----

function number(text, fallback) {
  const trimmed = String(text === null || text === undefined ? '' : text).trim();
  if (trimmed === '') return fallback;
  const value = Number(trimmed);
  return Number.isFinite(value) ? value : fallback;
}

function value(id) {
  const node = byId(id);
  return node ? node.value : '';
}

export function readForm() {
  const saved = editor.device;
  const device = structuredClone(saved);
  const kind = value('hwe-type') || saved.device_type;
  const connection = value('hwe-connection') || saved.connection;
  device.name = value('hwe-name').trim();
  device.device_type = kind;
  device.connection = connection;
  if (byId('hwe-enabled')) device.enabled = value('hwe-enabled') === 'true';
  const serial = { ...(saved.serial || newDevice().serial) };
  if (connection === 'serial') serial.port = otherValue('hwe-port');
  if (serial.port !== (saved.serial && saved.serial.port)) {
    const port = hw.ports.find((item) => item.path === serial.port);
    serial.fingerprint = port ? port.fingerprint : null;
  }
  serial.baud = number(value('hwe-baud'), saved.serial ? saved.serial.baud : 9600);
  serial.data_bits = number(value('hwe-data-bits'), 8);
  serial.parity = value('hwe-parity');
  serial.stop_bits = String(value('hwe-stop-bits'));
  serial.flow = value('hwe-flow');
  serial.dtr_on = value('hwe-dtr') === 'true';
  serial.rts_on = value('hwe-rts') === 'true';
  device.serial = serial;
  if (connection === 'simulator') device.simulator = saved.simulator || { interval_ms: 100, seed: 24301 };
  if (connection === 'simulator') device.weigh_profile = saved.weigh_profile || null;
  else device.weigh_profile = value('hwe-profile') || null;
  const normalize = { ...(saved.normalize || newDevice().normalize) };
  const band = value('hwe-stab-band').trim();
  normalize.stability = {
    enabled: value('hwe-stab-enabled') === 'true',
    readings: number(value('hwe-stab-readings'), 5),
    band: band === '' ? '0' : band,
    window_ms: number(value('hwe-stab-window'), 1000),
  };
  device.normalize = normalize;
  device.legal = { ...(saved.legal || newDevice().legal) };
  device.legal.legal_for_trade = value('hwe-legal') === 'true' && tradeAllowed(kind, connection);
  if (kind !== 'printer' && connection === 'tcp') {
    device.tcp = {
      host: value('hwe-host').trim(), port: number(value('hwe-tcp-port'), 0), protocol: value('hwe-tcp-protocol') || 'tcp',
      connect_timeout_ms: 3000, read_timeout_ms: 600, keepalive: true,
    };
  }
  if (kind === 'printer') {
    device.enabled = true;
    device.weigh_profile = null;
    device.legal.legal_for_trade = false;
    if (connection === 'tcp') {
      device.tcp = {
        host: value('hwe-p-host').trim(), port: number(value('hwe-p-port'), 9100), protocol: 'tcp',
        connect_timeout_ms: 3000, read_timeout_ms: 600, keepalive: false,
      };
    }
    let target = '';
    if (connection === 'usb_printer') target = otherValue('hwe-usb');
    if (connection === 'os_printer') target = otherValue('hwe-os');
    device.printer = {
      paper: value('hwe-paper') || '80', cutter: value('hwe-cutter') === 'true', target,
      timeout_ms: number(value('hwe-p-timeout'), 3000),
    };
  }
  return device;
}

// ---- drawing ----

function panelTitle(device) {
  return device.id
    ? { title: 'Edit Hardware', subtitle: device.name }
    : { title: 'Add Hardware', subtitle: '' };
}

function draw(device, { part, found } = {}) {
  editor.device = device;
  editor.drawing += 1;
  editor.open = true;
  editor.lastChosen = {};
  const names = panelTitle(device);
  const html = formHtml(device, found);
  kit.openSlidePanel({
    title: names.title, subtitle: names.subtitle, icon: device.device_type === 'printer' ? 'print' : 'scale',
    width: 'min(560px, 100%)', html,
    onClose: () => {
      editor.open = false;
      editor.drawing += 1;
    },
  });
  hw.editing = device;
  for (const id of ['hwe-port', 'hwe-usb', 'hwe-os']) bindOtherBox(id);
  const form = byId('hw-editor');
  form.addEventListener('change', (event) => {
    if (event.target.id === 'hwe-type') changeType();
    else follow();
  });
  byId('hwe-cancel').addEventListener('click', () => kit.closeSlidePanel());
  byId('hwe-save').addEventListener('click', () => save(false));
  byId('hwe-save-test').addEventListener('click', () => save(true));
  if (byId('hwe-find')) byId('hwe-find').addEventListener('click', findSettings);
  follow();
  if (found) byId('hwe-advanced').open = true;
  const target = part ? byId(`hwe-part-${part}`) : null;
  if (target) target.scrollIntoView({ block: 'start' });
  else byId('slidePanelBody').scrollTop = 0;
}

function changeType() {
  // The printer's fields are on the form only when it was drawn for a printer; otherwise what was
  // read for them is nothing, and a new printer starts from the printer defaults.
  const printerShown = !!byId('hwe-cutter');
  const device = readForm();
  const kind = value('hwe-type');
  device.device_type = kind;
  if (!linksOf(kind).some(([link]) => link === device.connection)) device.connection = 'serial';
  if (kind !== 'printer' || !printerShown) device.printer = null;
  draw(device);
}

// Opens the editor on a copy of a device's settings (none for a new device), optionally scrolled
// to a part (`transport`, `protocol` or `legal`) and showing a Find Settings result again.
export function openEditor(device, options = {}) {
  draw(device ? structuredClone(device) : newDevice(), options);
}

// ---- saving ----

async function save(andTest) {
  const device = readForm();
  if (isScaleKind(device.device_type) && device.connection !== 'simulator' && !device.weigh_profile) {
    toast(NO_PROFILE, 'error');
    return;
  }
  const done = await guarded(({ reason, approval }) => invoke('device_save', { device, reason, approval }),
    { reason: `Settings of ${device.name || 'this hardware'} are changing.` });
  if (!done) return;
  kit.closeSlidePanel();
  toast(`${device.name} was saved.`, 'success');
  // The list and Hardware Seals both follow the saved device (a new one, a new name).
  await reloadDevices();
  if (!andTest) return;
  const id = done.result && done.result.config ? done.result.config.id : device.id;
  if (device.device_type === 'printer') {
    await testPrint(id, false);
    return;
  }
  const connected = await guarded(() => invoke('device_connect', { id }), {});
  if (connected) openDiagnostics(id);
}


// ---- Find Settings ----

function exampleLine(example) {
  if (!example || example.value === null || example.value === undefined) return '';
  const unit = example.unit ? ` ${example.unit}` : '';
  return `Example reading: ${example.value}${unit} (${example.stable ? 'stable' : 'not stable'})`;
}

// Asks `find_settings` on the chosen port; nothing (and the sentence) when no port is chosen.
function listenOnPort(button) {
  const port = otherValue('hwe-port');
  if (!port) {
    toast("Choose the scale's port first.", 'error');
    return undefined;
  }
  const drawing = editor.drawing;
  kit.setText(byId('hwe-find-text'), 'Finding Settings…');
  byId('hwe-find-out').innerHTML = noteHtml(FIND_LISTENING);
  return invoke('find_settings', { port, deviceId: editor.device.id || null }).catch((failure) => {
    toast(String(failure && failure.message !== undefined ? failure.message : failure), 'error');
    return null;
  }).then((answer) => {
    if (drawing === editor.drawing && editor.open && button.isConnected) kit.setText(byId('hwe-find-text'), 'Find Settings');
    return { answer, drawing };
  });
}

// Find Settings is held while it listens, busy and unusable by the kit's marks rather than
// `disabled`, so the focus stays on it and a second press runs nothing until the answer comes.
async function findSettings() {
  const button = byId('hwe-find');
  const asked = kit.holdWhile(button, () => listenOnPort(button));
  if (!asked) return;
  const { answer, drawing } = await asked;
  if (drawing !== editor.drawing || !editor.open) return;
  byId('hwe-find-out').innerHTML = answer && answer.message ? noteHtml(answer.message) : '';
  if (!answer || !answer.found || !answer.settings) return;
  if (answer.profile_id && !hw.profiles.some((profile) => profile.id === answer.profile_id)) {
    await loadProfiles();
    if (drawing !== editor.drawing || !editor.open) return;
  }
  const example = exampleLine(answer.example);
  const device = readForm();
  const settings = answer.settings;
  device.serial.baud = settings.baud_rate;
  device.serial.data_bits = settings.data_bits;
  device.serial.parity = settings.parity;
  device.serial.stop_bits = String(settings.stop_bits);
  if (answer.profile_id) device.weigh_profile = answer.profile_id;
  if (answer.example && answer.example.device_stability === false) device.normalize.stability.enabled = true;
  draw(device, { part: 'transport', found: { message: answer.message, example } });
}


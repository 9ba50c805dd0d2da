// The console's one page: start-up, the connect screen and the top bar, over the core (the bridge,
// the shell's views, the messages, the sync chip). This module boots every screen and plugs the
// screens that build on another into it; nothing imports it.
import { CONSOLE_NOT_RUNNING, invoke, listen, onConsoleLink } from './core/bridge.js';
import { onViewEscape, onViewShown, serverHost, shell, showView, stayOnView } from './core/shell.js';
import { hideLoader, hideMessage, showLoader, showMessage } from './core/messages.js';
import { onSyncDrawn, startSyncChip } from './core/sync-chip.js';
import { startBell } from './notifications.js';
import { bindPrinterSimulator } from './printer-sim.js';
import { bindDevices, setHardwareHooks } from './hardware/hardware.js';
import { openEditor } from './hardware/device-editor.js';
import { bindDiagnostics } from './hardware/diagnostics.js';
import { plugIntoHardware } from './hardware/hardware-sections.js';
import { startLiveWeight } from './hardware/live-weight.js';
import { bindCameraWindow } from './pictures/camera-window.js';
import { loadFirstPeople, showConsoleAlerts, startOperators } from './operators/operators.js';
import { guarded } from './operators/guarded.js';
import { loadTools, startHome } from './home/home.js';
import { renderSettingsSummary, startSettings } from './settings/settings.js';
import { bindVehicleEntry } from './vehicle/vehicle-entry.js';
import { bindWeighbridge } from './weighbridge/weighbridge.js';
import { bindPrep, plugPrepParts } from './prep/prep.js';
import * as unitWall from './prep/unit-wall.js';
import * as prepWeighing from './prep/prep-weighing.js';
import { bindRefinery, plugCanvasHost } from './refinery/refinery.js';
import * as canvasHost from './refinery/canvas-host.js';

const kit = window.Dravenley;

const LOADER_MIN_MS = 1400;

function byId(id) {
  return document.getElementById(id);
}

function errorText(failure) {
  return String(failure && failure.message !== undefined ? failure.message : failure);
}

// Closing Settings while it is still on its way (its guard asking) only keeps it from opening.
function closeSettings() {
  if (shell.currentView !== 'settings') stayOnView();
  else showView(shell.returnView === 'settings' ? 'home' : shell.returnView);
}

// ---- the footer ----

function stageKind(info) {
  if (info.hardware_test) return 'alpha';
  const stage = String(info.stage || '').trim().toLowerCase();
  return stage === 'alpha' || stage === 'beta' ? stage : 'stable';
}

function fillFooter(info) {
  shell.hardwareTest = !!info.hardware_test;
  const stage = info.hardware_test ? 'Hardware Test' : String(info.stage || '').trim();
  const kind = stageKind(info);
  for (const node of document.querySelectorAll('.product-name')) kit.setText(node, info.name);
  for (const node of document.querySelectorAll('.version')) kit.setText(node, `v${info.version}`);
  for (const node of document.querySelectorAll('.stage-pill')) {
    kit.setText(node, stage.toUpperCase());
    node.className = `stage-pill is-${kind}`;
    node.hidden = stage === '';
  }
}

function emptyVersions() {
  for (const node of document.querySelectorAll('.version')) kit.setText(node, '');
}

// ---- the link badge and the alert banner ----

function markLink(online, text) {
  byId('connected-badge').classList.toggle('is-offline', !online);
  kit.setText(byId('connected-text'), text || (online ? 'Connected' : 'Server unreachable'));
}

// Over the loopback bridge the console may stop under the page: the badge and one banner say so
// until its event stream opens again; the link to the server is then read afresh.
function followConsole(reachable) {
  kit.setText(byId('console-gone-text'), CONSOLE_NOT_RUNNING);
  byId('console-gone').hidden = reachable;
  if (!reachable) {
    markLink(false, 'Console not running');
    return;
  }
  if (shell.hardwareTest) {
    markLink(false, 'Hardware Test');
    return;
  }
  invoke('station_state').then((state) => markLink(!(state && state.offline)), () => {});
}

// ---- the connect screen and the console ----

function showServer(address) {
  const label = byId('server-label');
  label.dataset.server = address;
  kit.setText(label, serverHost(address));
}

function showConnect() {
  byId('app-screen').hidden = true;
  byId('connect-screen').hidden = false;
}

let syncChip = null;

function showConsole(device) {
  shell.consoleDevice = device;
  byId('connect-screen').hidden = true;
  byId('app-screen').hidden = false;
  markLink(true);
  if (syncChip) syncChip.drawCurrent();
  renderSettingsSummary(device);
  loadTools();
}

// Connect is held while its call runs, busy and unusable by the kit's marks rather than `disabled`,
// so the focus stays on it and a second press (or a second Enter in the field) runs nothing.
function connect(event) {
  event.preventDefault();
  const button = byId('submit');
  kit.holdWhile(button, () => runConnect(button));
}

async function runConnect(button) {
  const field = byId('auth-code');
  hideMessage();
  field.setAttribute('aria-invalid', field.value.trim() === '' ? 'true' : 'false');
  kit.setText(button, 'Connecting…');
  showLoader(`Connecting to ${byId('server-label').textContent}…`);
  try {
    const device = await invoke('connect_station', { authCode: field.value });
    field.value = '';
    field.removeAttribute('aria-invalid');
    showConsole(device);
  } catch (failure) {
    showMessage(errorText(failure), 'error');
  } finally {
    hideLoader();
    kit.setText(button, 'Connect');
  }
}

function toggleServerForm(event) {
  event.preventDefault();
  const form = byId('server-form');
  form.hidden = !form.hidden;
  if (!form.hidden) {
    const field = byId('server-url');
    field.value = byId('server-label').dataset.server || '';
    field.focus();
  }
}

async function saveServer(event) {
  event.preventDefault();
  const field = byId('server-url');
  try {
    const saved = await invoke('set_server', { server: field.value });
    showServer(String(saved));
    field.removeAttribute('aria-invalid');
    byId('server-form').hidden = true;
    hideMessage();
  } catch (failure) {
    field.setAttribute('aria-invalid', 'true');
    showMessage(errorText(failure), 'error');
  }
}

function askDisconnect() {
  const organization = shell.consoleDevice && shell.consoleDevice.organization
    ? String(shell.consoleDevice.organization) : 'your organization';
  kit.showModal({
    type: 'danger',
    title: 'Disconnect This Console',
    message: `Unlink this PC from ${kit.escapeHtml(organization)}? Sync any waiting entries first. To connect it again you need a new auth code from your admin.`,
    buttons: ['cancel', 'ok'],
    onConfirm: () => {
      disconnect();
    },
  });
}

// The back end unlinks the console only for a signed-in person while the console has people. The
// call runs through the guarded flow, as every protected change does: "Sign in first." asks for a
// PIN and the call is made again; any other refusal is shown as it is and the console stays.
async function disconnect() {
  kit.closeModal();
  const done = await guarded(async () => {
    showLoader('Disconnecting this console…');
    try {
      return await invoke('disconnect_station');
    } finally {
      hideLoader();
    }
  });
  if (!done) return;
  await showView('home');
  showConnect();
  showMessage('This console is disconnected. Enter an auth code to connect it again.', 'info');
}

function revoked(sentence) {
  showConnect();
  // Nothing of the console stays over the connect screen.
  kit.closeAllLayers();
  showMessage(errorText(sentence), 'error');
}

// ---- the theme button and the page zoom ----

function blockZoom() {
  window.addEventListener('wheel', (event) => {
    if (event.ctrlKey) event.preventDefault();
  }, { passive: false });
  for (const name of ['gesturestart', 'gesturechange', 'gestureend']) {
    document.addEventListener(name, (event) => event.preventDefault(), { passive: false });
  }
  window.addEventListener('keydown', (event) => {
    if ((event.ctrlKey || event.metaKey) && ['+', '=', '-', '_', '0'].includes(event.key)) event.preventDefault();
  });
}

// ---- wiring and start-up ----

function wire() {
  byId('connect-form').addEventListener('submit', connect);
  byId('server-edit').addEventListener('click', toggleServerForm);
  byId('server-form').addEventListener('submit', saveServer);
  // Both follow the view last asked for, so a press right after another acts on what that one
  // is opening rather than on the view it is leaving. The settings button closes Settings only
  // when it is shown: pressed while Settings is still being asked for (its sign-in open or just
  // answered), it leaves that request going.
  byId('settings-btn').addEventListener('click', () => {
    if (shell.nextView !== 'settings') showView('settings');
    else if (shell.currentView === 'settings') closeSettings();
  });
  byId('disconnect').addEventListener('click', askDisconnect);
  byId('theme-btn').addEventListener('click', () => window.consoleTheme.toggle());
  document.addEventListener('click', (event) => {
    const target = event.target.closest && event.target.closest('[data-view]');
    if (target) showView(target.dataset.view);
  });
  // Escape while Settings shows closes it, unless a pop-up is open over it: that one closes first.
  // While another view is already on its way from Settings, it does nothing more.
  onViewEscape('settings', () => {
    if (shell.nextView === 'settings') closeSettings();
  });
  // Settings still on its way (its guard asking) is no layer yet: Escape keeps it from opening.
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && !event.defaultPrevented && shell.nextView === 'settings'
      && shell.currentView !== 'settings') closeSettings();
  });
  window.addEventListener('operator-session-changed', (event) => {
    const detail = event.detail || {};
    if (detail.needsSignIn && !detail.signedIn && shell.currentView !== 'home') showView('home');
  });
  syncChip = startSyncChip();
  startHome({ onViewShown });
  startSettings({ onViewShown, onSyncDrawn });
  startBell({
    button: byId('bell-btn'), badge: byId('bell-count'), dropdown: byId('bell-dropdown'),
    body: byId('bell-dropdown-body'), area: byId('bell'), invoke,
  });
  setHardwareHooks({ openEditor });
  bindDevices();
  bindPrinterSimulator();
  bindDiagnostics();
  plugPrepParts({ unitWall, weighingPanel: prepWeighing });
  bindPrep();
  bindWeighbridge();
  bindRefinery();
  plugCanvasHost(canvasHost);
  bindCameraWindow();
  bindVehicleEntry();
}

async function start() {
  blockZoom();
  const info = invoke('app_info').then(fillFooter, emptyVersions);
  wire();
  listen('station-online', () => markLink(true));
  listen('station-unreachable', () => markLink(false));
  listen('station-revoked', revoked);
  onConsoleLink(followConsole);
  showLoader('Starting…', false);
  const minimum = new Promise((resolve) => setTimeout(resolve, LOADER_MIN_MS));
  let state;
  try {
    state = await invoke('station_state');
  } catch (failure) {
    state = { server: '', device: null, message: errorText(failure) };
  }
  await minimum;
  state = state || {};
  if (state.server) showServer(String(state.server));
  showConsoleAlerts(state);
  await info;
  plugIntoHardware();
  await startOperators();
  await startLiveWeight().catch((failure) => console.error(failure));
  if (shell.hardwareTest) {
    showConsole({ name: 'Hardware Test', device_id: '-', organization: 'Not connected to Dravenley' });
    markLink(false, 'Hardware Test');
    byId('disconnect').hidden = true;
    await showView('hardware');
  } else if (state.device) {
    showConsole(state.device);
    if (state.offline) markLink(false);
    else await loadFirstPeople();
  } else {
    showConnect();
    // The banner is the console's; before a pairing a damaged settings file is told here.
    const told = [state.settings_problem, state.message].filter(Boolean).map(String).join(' ');
    if (told) showMessage(told, 'error');
  }
  hideLoader();
  document.documentElement.dataset.ready = 'true';
}

start();

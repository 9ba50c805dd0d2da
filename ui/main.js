// The console's one page: start-up, the connect screen, the top bar, the views and the footer, over
// the back end's commands (`invoke`) and events (`listen`). Both doors give the page the same global
// API object before this module runs: the window injects it, the loopback bridge serves it as a
// script. A failed command rejects with the back end's one sentence, which is shown unchanged.
import { bindDevices } from './hardware.js';
import { loadTools, startHome } from './home.js';
import { startBell } from './notifications.js';
import { renderSettingsSummary, startSettings } from './settings.js';
import { bindPrinterSimulator } from './printer-sim.js';
import { bindDiagnostics } from './diagnostics.js';
import { bindPrep } from './prep.js';
import { showConsoleAlerts, startOperators } from './operators.js';
import { openPeopleAndLog, plugIntoHardware } from './hardware-sections.js';
import { startLiveWeight } from './live-weight.js';
import { bindWeighbridge } from './weighbridge.js';
import * as canvasHost from './canvas-host.js';
import { bindRefinery, plugCanvasHost } from './refinery.js';
import { bindCameraWindow } from './camera-window.js';
import { bindVehicleEntry } from './vehicle-entry.js';

const api = window.__DRAVENLEY__;
const kit = window.Dravenley;

export function invoke(name, args) {
  return api.core.invoke(name, args || {});
}

export function listen(name, handler) {
  return api.event.listen(name, handler);
}

// Shows a file selected in its folder, where the door offers it.
export function revealItemInDir(path) {
  return api.opener && api.opener.revealItemInDir ? api.opener.revealItemInDir(path) : Promise.resolve(false);
}

const LOADER_MIN_MS = 1400;
const VIEWS = ['home', 'weighment', 'prep', 'refinery', 'hardware', 'vehicle', 'settings'];
const PERSON_VIEWS = ['vehicle', 'weighment', 'prep', 'refinery'];
const ADMIN_VIEWS = ['settings', 'hardware'];

// The shell's state: one copy for the page.
export const shell = {
  hardwareTest: false,
  consoleDevice: null,
  consoleTools: null,
  currentView: 'home',
  returnView: 'home',
};

// Who may enter a view. The operator screens replace these with their sign-in and Console Admin
// checks; each resolves true when the view may be entered.
const guards = {
  requireOperator: async () => true,
  requireConsoleAdmin: async () => true,
};
export function setViewGuards(given) {
  Object.assign(guards, given);
}

// What each view does when it is shown; the screens add theirs, run in the order they were added.
const openings = {};
export function onViewShown(name, opening) {
  (openings[name] = openings[name] || []).push(opening);
}

function byId(id) {
  return document.getElementById(id);
}

function errorText(failure) {
  return String(failure && failure.message !== undefined ? failure.message : failure);
}

// ---- the page operations other screens use ----

export function showMessage(text, kind = 'error', target = 'message') {
  const line = byId(target);
  if (!line) return;
  kit.setText(line, text);
  line.classList.add('message');
  line.classList.toggle('is-error', kind === 'error');
  line.classList.toggle('is-info', kind !== 'error');
  line.hidden = false;
}

export function hideMessage(target = 'message') {
  const line = byId(target);
  if (line) line.hidden = true;
}

export function showLoader(text, overlay = true) {
  kit.setText(byId('loader-text'), text);
  const loader = byId('loader');
  loader.classList.toggle('is-overlay', overlay);
  loader.classList.add('is-visible');
}

export function hideLoader() {
  byId('loader').classList.remove('is-visible', 'is-overlay');
}

export function toast(message, type = 'info') {
  kit.showToast(message, type);
}

// ---- views ----

function holdsRecordDrawer(view) {
  return !!view.querySelector('[id$="-list-container"]:not([data-record-drawer="off"])');
}

export async function showView(name) {
  if (!VIEWS.includes(name)) return;
  const from = shell.currentView;
  if (ADMIN_VIEWS.includes(name) && !ADMIN_VIEWS.includes(from)) {
    if (!(await guards.requireConsoleAdmin())) return;
  }
  if (PERSON_VIEWS.includes(name)) {
    if (!(await guards.requireOperator())) return;
  }
  if (name === 'settings' && from !== 'hardware') shell.returnView = from;
  shell.currentView = name;
  for (const view of VIEWS) {
    const element = byId(`${view}-view`);
    if (element) element.hidden = view !== name;
  }
  const shown = byId(`${name}-view`);
  document.body.classList.toggle('rd-locked', !!shown && holdsRecordDrawer(shown) && !!shown.querySelector('.rd-drawer'));
  byId('settings-btn').classList.toggle('is-active', name === 'settings');
  for (const opening of openings[name] || []) {
    try {
      await opening();
    } catch (failure) {
      console.error(failure);
    }
  }
}

function closeSettings() {
  showView(shell.returnView === 'settings' ? 'home' : shell.returnView);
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

// ---- the connect screen and the console ----

// The host, and the port when given, of an address read as a URL; the text itself otherwise.
export function serverHost(address) {
  try {
    return new URL(address).host || address;
  } catch {
    return address;
  }
}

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

async function connect(event) {
  event.preventDefault();
  const field = byId('auth-code');
  const button = byId('submit');
  hideMessage();
  field.setAttribute('aria-invalid', field.value.trim() === '' ? 'true' : 'false');
  button.disabled = true;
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
    button.disabled = false;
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

// The back end unlinks the console only for a signed-in person while the console has people; its
// refusal is shown as it is and the console stays.
async function disconnect() {
  kit.closeModal();
  showLoader('Disconnecting this console…');
  try {
    await invoke('disconnect_station');
    await showView('home');
    showConnect();
    showMessage('This console is disconnected. Enter an auth code to connect it again.', 'info');
  } catch (failure) {
    toast(errorText(failure), 'error');
  } finally {
    hideLoader();
  }
}

function revoked(sentence) {
  showConnect();
  showMessage(errorText(sentence), 'error');
}

// ---- the sync chip: the upload state of the records this console saved ----

const SYNC_MIN_MS = 2000;
const SAVED_MS = 2500;
const GLYPHS = {
  arrows: '<path d="M4 12a8 8 0 0 1 13.7-5.6L20 8.7M20 4v4.7h-4.7M20 12a8 8 0 0 1-13.7 5.6L4 15.3M4 20v-4.7h4.7"/>',
  cloud: '<path d="M7 18h10.5a4 4 0 0 0 .6-8 6 6 0 0 0-11.6 1.6A3.3 3.3 0 0 0 7 18z"/>',
  tick: '<path d="M9.5 13.5l2 2 3.5-4"/>',
  alert: '<path d="M12 10.5v3M12 15.6v.1"/>',
  slash: '<path d="M4 4l16 16"/>',
};

function glyph(kind) {
  const parts = {
    'is-syncing': ['arrows'], 'is-waiting': ['arrows'], 'is-failed': ['cloud', 'alert'],
    'is-offline': ['cloud', 'slash'], 'is-done': ['cloud', 'tick'],
  }[kind];
  return `<svg viewBox="0 0 24 24" width="18" height="18" fill="none" stroke="currentColor" stroke-width="2"
    stroke-linecap="round" stroke-linejoin="round">${parts.map((p) => GLYPHS[p]).join('')}</svg>`;
}

function shortTime(seconds) {
  const date = new Date(Number(seconds) * 1000);
  if (!Number.isFinite(date.getTime())) return '';
  return date.toLocaleString(undefined, { day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' });
}

// How a status is drawn: the first state that applies.
export function syncLook(status, syncing, justSaved) {
  const failed = Number(status.failed) || 0;
  const pending = Number(status.pending) || 0;
  if (syncing) return { kind: 'is-syncing', text: 'Syncing to Dravenley…', tip: 'Syncing to Dravenley…' };
  if (failed > 0) {
    return {
      kind: 'is-failed', text: `${failed} not accepted`,
      tip: 'Dravenley did not accept some records. Open them to see why. Click to sync the rest.',
    };
  }
  if (pending > 0 && status.online) return { kind: 'is-waiting', text: 'Waiting for Dravenley', tip: 'Click to sync now.' };
  if (pending > 0) {
    return {
      kind: 'is-offline', text: 'Server unreachable, data saved on this PC',
      tip: "Dravenley can't be reached. Everything is saved on this PC and syncs by itself once it is back. Click to try now.",
    };
  }
  const last = status.last_synced_at ? shortTime(status.last_synced_at) : '';
  return {
    kind: 'is-done', text: justSaved ? 'Saved to Dravenley' : '',
    tip: last ? `Everything is in Dravenley. Last upload ${last}. Click to sync now.`
      : 'Everything is in Dravenley. Click to sync now.',
  };
}

const sync = { syncing: false, syncStartedAt: 0, justSaved: false, savedTimer: null, last: null };
const syncDrawers = [];
// Screens that show the upload summary too (Settings' Saved Data card) are called with each status.
export function onSyncDrawn(drawer) {
  syncDrawers.push(drawer);
}

export function renderSync(summary) {
  if (!summary) return;
  sync.last = summary;
  const chip = byId('sync-chip');
  const look = syncLook(summary, sync.syncing, sync.justSaved);
  chip.classList.remove('is-syncing', 'is-failed', 'is-waiting', 'is-offline', 'is-done');
  chip.classList.add(look.kind);
  chip.querySelector('.sync-glyph').innerHTML = glyph(look.kind);
  kit.setText(byId('sync-chip-text'), look.text);
  chip.title = look.tip;
  chip.setAttribute('aria-label', look.text || 'Everything is in Dravenley');
  chip.hidden = false;
  for (const drawer of syncDrawers) drawer(summary);
}

async function readSyncStatus() {
  try {
    return await invoke('vehicle_sync_status');
  } catch {
    return null;
  }
}

function startSyncing() {
  if (!sync.syncing) sync.syncStartedAt = Date.now();
  sync.syncing = true;
  sync.justSaved = false;
  clearTimeout(sync.savedTimer);
  sync.savedTimer = null;
}

async function finishSync(status) {
  const wait = SYNC_MIN_MS - (Date.now() - sync.syncStartedAt);
  if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
  if (!sync.syncing) return;
  sync.syncing = false;
  const summary = status || (await readSyncStatus());
  if (!summary) {
    if (sync.last) renderSync(sync.last);
    return;
  }
  sync.justSaved = !(Number(summary.pending) > 0) && !(Number(summary.failed) > 0);
  renderSync(summary);
  if (sync.justSaved) {
    sync.savedTimer = setTimeout(() => {
      sync.justSaved = false;
      sync.savedTimer = null;
      renderSync(summary);
    }, SAVED_MS);
  }
}

export async function syncNow() {
  if (sync.syncing) return;
  startSyncing();
  renderSync(await readSyncStatus());
  let answer = null;
  try {
    answer = await invoke('sync_vehicle_entries');
  } catch {
    answer = null;
  }
  await finishSync(answer);
}

function startSyncChip() {
  byId('sync-chip').addEventListener('click', syncNow);
  listen('sync-started', async () => {
    startSyncing();
    renderSync(await readSyncStatus());
  });
  listen('vehicle-sync', (status) => finishSync(status && typeof status === 'object' ? status : null));
  return { drawCurrent: async () => renderSync(await readSyncStatus()) };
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
  byId('settings-btn').addEventListener('click', () => {
    if (shell.currentView === 'settings') closeSettings();
    else showView('settings');
  });
  byId('disconnect').addEventListener('click', askDisconnect);
  byId('theme-btn').addEventListener('click', () => window.consoleTheme.toggle());
  document.addEventListener('click', (event) => {
    const target = event.target.closest && event.target.closest('[data-view]');
    if (target) showView(target.dataset.view);
  });
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && !event.defaultPrevented && shell.currentView === 'settings') closeSettings();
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
  bindDevices();
  bindPrinterSimulator();
  bindDiagnostics();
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
  onViewShown('hardware', openPeopleAndLog);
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
  } else {
    showConnect();
    if (state.message) showMessage(String(state.message), 'error');
  }
  hideLoader();
  document.documentElement.dataset.ready = 'true';
}

start();

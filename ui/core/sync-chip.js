// The top bar's sync chip: the upload state of the records this console saved. Screens draw a
// status they read (`renderSync`) or start a run (`syncNow`); Settings' Saved Data card follows each
// drawing (`onSyncDrawn`).
import { invoke, listen } from './bridge.js';

const kit = window.Dravenley;

function byId(id) {
  return document.getElementById(id);
}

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

// The time of the last upload as the chip and Settings show it (day, short month, hours and
// minutes), from the RFC 3339 text the console sends ("2026-12-15T04:48:39Z"); '' when there is
// none or it does not read as a time.
export function uploadTime(value) {
  const moment = typeof value === 'string' ? Date.parse(value) : NaN;
  if (!Number.isFinite(moment)) return '';
  return new Date(moment).toLocaleString(undefined, { day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' });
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
  const last = uploadTime(status.last_synced_at);
  return {
    kind: 'is-done', text: justSaved ? 'Saved to Dravenley' : '',
    tip: last ? `Everything is in Dravenley. Last upload ${last}. Click to sync now.`
      : 'Everything is in Dravenley. Click to sync now.',
  };
}

// Every finish is numbered as it arrives (`arrived`); `drawn` is the number of the status last drawn
// for a finish. `newest` and `newestAt`: what the latest finish of the running sync brought (a
// status, or null to read it) and its number.
const sync = {
  syncing: false, syncStartedAt: 0, justSaved: false, savedTimer: null, last: null, newest: null, newestAt: 0,
  arrived: 0, drawn: 0,
};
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

// A run has begun: the chip shows "Syncing" at once, over the last status it drew, and then the
// counts read now. A read that answers after the sync has ended is older than the finish drawn
// meanwhile, and is not drawn.
async function startSyncing() {
  if (!sync.syncing) {
    sync.syncStartedAt = Date.now();
    sync.newest = null;
  }
  sync.syncing = true;
  sync.justSaved = false;
  clearTimeout(sync.savedTimer);
  sync.savedTimer = null;
  renderSync(sync.last);
  const summary = await readSyncStatus();
  if (sync.syncing) renderSync(summary);
}

// Draws the status a finish brought (number `at`): "Saved" for 2.5 seconds when nothing waits.
function drawFinished(summary, at) {
  sync.drawn = at;
  clearTimeout(sync.savedTimer);
  sync.savedTimer = null;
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

// Runs may end in any order while the chip shows "Syncing"; whichever finish ends the sync draws
// what the latest one brought, never an older run's status. A run that started inside the window
// and ends after it finds no sync marked running: its status is drawn when it is newer than the one
// drawn.
async function finishSync(status) {
  const at = ++sync.arrived;
  if (!sync.syncing) {
    if (status && at > sync.drawn) drawFinished(status, at);
    return;
  }
  sync.newest = status;
  sync.newestAt = at;
  const wait = SYNC_MIN_MS - (Date.now() - sync.syncStartedAt);
  if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
  if (!sync.syncing) return;
  sync.syncing = false;
  if (sync.newest) {
    drawFinished(sync.newest, sync.newestAt);
    return;
  }
  const readAt = ++sync.arrived;
  const summary = await readSyncStatus();
  // A finish drawn while the status was read is newer; a sync started meanwhile draws its own.
  if (sync.syncing || sync.drawn > readAt) return;
  if (!summary) {
    if (sync.last) renderSync(sync.last);
    return;
  }
  drawFinished(summary, readAt);
}

export async function syncNow() {
  if (sync.syncing) return;
  await startSyncing();
  let answer = null;
  try {
    answer = await invoke('sync_vehicle_entries');
  } catch {
    answer = null;
  }
  await finishSync(answer);
}

// Wires the chip (the shell does it once at start); gives what the shell draws the chip with.
export function startSyncChip() {
  byId('sync-chip').addEventListener('click', syncNow);
  listen('sync-started', startSyncing);
  listen('vehicle-sync', (status) => finishSync(status && typeof status === 'object' ? status : null));
  return { drawCurrent: async () => renderSync(await readSyncStatus()) };
}

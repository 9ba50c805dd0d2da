// The lot canvas's host on the Refinery screen: loads the canvas bundle once, hands the canvas a lot
// and the people of its history, routes the canvas's requests to the console's copy of the canvas
// service (`canvas_request`) and turns its refinery steps into refinery actions in the outbox.
//
// The Refinery screen connects its pieces with connectCanvasHost({ rf, rfFetch, rfReloadOps,
// rfFindLot, rfOptions, renderRfLotHeader, closeRfLot }) and shows a lot with rfShowCanvas(lot).
import { takeHookedPhoto } from '../pictures/camera-window.js';
import { setPrepHooks } from '../hardware/live-weight.js';
import { invoke } from '../core/bridge.js';
import { shell, showView } from '../core/shell.js';
import { toast } from '../core/messages.js';
import { lockWithOperator } from '../operators/operators.js';

export const BUILT_IN_BUNDLE = '/vendor/flow-canvas/flow-canvas.js';
export const CANVAS_NOT_LOADED = "The lot's cards could not be loaded. Restart the console and try again.";
export const LOT_GONE = 'This lot is no longer open in Dravenley.';
export const SIGNED_IN_DRAVENLEY =
  'Lots are completed and signed in Dravenley: the Supervisor and the HOD sign there with their own logins.';
export const CANT_RECORD = "The console can't record that step.";
export const NOT_LOCKED = 'The weight was not locked.';
export const PUT_ON_SCALE = 'Put it on the scale first.';
export const TARE_HELD =
  'The indicator is holding a tare and showing the net. Clear its tare, then lock the gross and the tare here.';
const kit = window.Dravenley;
const ROOT_ID = 'refinery-flow-root';
const USERS_ID = 'refinery-flow-users';
const NOBODY = 'console';

const own = { canvasLoading: null, fitWatcher: null, saving: false, lotKey: null, keys: {} };
let screen = {};
let shownCalls = 0;
let photoSource = takeHookedPhoto;

export function connectCanvasHost(pieces) {
  screen = pieces || {};
}

// Where a card's photo comes from: the camera window through its hook unless another source is
// set. `take(label)` resolves with a stamped data URL, or null when the window closed without one.
export function setCanvasPhotoSource(take) {
  photoSource = typeof take === 'function' ? take : null;
}

function rf() {
  return screen.rf || own;
}

function sentence(failure) {
  return String(failure && failure.message !== undefined ? failure.message : failure);
}

// Runs a command; a refusal becomes an Error carrying the command's sentence.
async function command(name, args) {
  try {
    return await invoke(name, args);
  } catch (failure) {
    throw new Error(sentence(failure));
  }
}

// ---- the lot as the canvas reads it ----

export function rfCanvasLot(lot) {
  const idOf = (item) => (item.id !== undefined && item.id !== null && item.id !== '' ? item.id : item.key);
  return {
    ...lot,
    code: lot.key,
    runs: (lot.runs || []).map((run) => ({
      ...run,
      id: idOf(run),
      stages: (run.stages || []).map((stage) => ({
        ...stage,
        id: idOf(stage),
        outputs: (stage.outputs || []).map((output) => ({
          ...output,
          id: output.id !== undefined && output.id !== null && output.id !== '' ? output.id : `ref:${output.key}`,
        })),
      })),
    })),
  };
}

async function findLot(code) {
  const found = screen.rfFindLot ? screen.rfFindLot(code) : null;
  if (found) return found;
  const mapped = (rf().keys || {})[code];
  return mapped && screen.rfFindLot ? screen.rfFindLot(mapped) : null;
}

async function options() {
  try {
    const given = screen.rfOptions ? await screen.rfOptions() : null;
    return given && typeof given === 'object' ? given : {};
  } catch {
    return {};
  }
}

// ---- the people of the canvas's history ----

async function usersMap() {
  const users = {};
  const witnesses = (await options()).witnesses || {};
  for (const people of Object.values(witnesses)) {
    for (const person of Array.isArray(people) ? people : []) {
      if (person && person.user_id !== undefined && person.user_id !== null) users[String(person.user_id)] = person.name;
    }
  }
  try {
    const operators = await invoke('operator_list');
    for (const operator of Array.isArray(operators) ? operators : []) users[String(operator.id)] = operator.name;
  } catch {
    // No operators to name.
  }
  return users;
}

async function currentPerson() {
  try {
    const session = await invoke('operator_current');
    return session && session.operator_id ? String(session.operator_id) : NOBODY;
  } catch {
    return NOBODY;
  }
}

// ---- the bundle ----

function setGlobals() {
  window.FLOW_TRANSPORT = (method, path, body) =>
    command('canvas_request', { method, path, body: body === undefined ? null : body });
  window.REFINERY_HOST = RF_HOST;
  window.FLOW_TAKE_PHOTO = rfTakePhoto;
  window.FLOW_NOTIFY = (message, type) => toast(message, type);
}

// The server's copy runs only when the back end answered a whole pair; else the built-in copy.
function isPair(answer) {
  return !!answer && typeof answer.js === 'string' && answer.js !== '' && typeof answer.css === 'string' && answer.css !== '';
}

// A server copy that failed to start is not run again on this page (the back end answers the kept
// copy again while the server is away): the built-in copy serves from then on.
let serverCopyFailed = false;

// Runs one copy of the bundle and watches it start. It has started once its script ran and
// declared itself ready and, when the root already names a lot, once the canvas drew in the root.
// Until then an error thrown by its own script, at once or in the steps it queued, is a failed
// start, as is a script that cannot be loaded: the script is removed and the promise rejects.
function runCopy(source) {
  const root = document.getElementById(ROOT_ID);
  const drawing = !!root && root.hasAttribute('data-flow-id');
  const script = document.createElement('script');
  script.src = source;
  return new Promise((resolve, reject) => {
    let watching = true;
    const ours = (stack) => typeof stack === 'string' && stack.includes(script.src);
    const thrown = (event) => {
      if (event.filename === script.src || ours(event.error && event.error.stack)) failed();
    };
    const rejected = (event) => {
      if (ours(event.reason && event.reason.stack)) failed();
    };
    const drawn = new MutationObserver(() => {
      if (root.firstElementChild) started();
    });
    function stop() {
      watching = false;
      window.removeEventListener('error', thrown);
      window.removeEventListener('unhandledrejection', rejected);
      drawn.disconnect();
    }
    function started() {
      if (!watching) return;
      stop();
      resolve();
    }
    function failed() {
      if (!watching) return;
      stop();
      script.remove();
      // A copy that declared itself before it failed would keep the next copy from starting.
      delete window.flowCanvasReady;
      reject(new Error(CANVAS_NOT_LOADED));
    }
    window.addEventListener('error', thrown);
    window.addEventListener('unhandledrejection', rejected);
    script.addEventListener('error', failed);
    script.addEventListener('load', () => {
      if (!window.flowCanvasReady) failed();
      else if (!drawing || root.firstElementChild) started();
      else drawn.observe(root, { childList: true });
    });
    document.head.appendChild(script);
  });
}

// Takes away what a server copy that failed to start left: its stylesheet, and the root it may
// have attached itself to (a fresh one takes its place).
function dropServerCopy() {
  serverCopyFailed = true;
  const style = document.getElementById('flow-canvas-style');
  if (style) style.remove();
  const root = document.getElementById(ROOT_ID);
  if (root) root.replaceWith(root.cloneNode(false));
}

export function rfLoadCanvas() {
  const state = rf();
  if (state.canvasLoading) return state.canvasLoading;
  const loading = (async () => {
    setGlobals();
    let pair = null;
    if (!serverCopyFailed) {
      try {
        pair = await invoke('canvas_bundle');
      } catch {
        pair = null;
      }
    }
    if (isPair(pair)) {
      const style = document.createElement('style');
      style.id = 'flow-canvas-style';
      style.textContent = pair.css;
      document.head.appendChild(style);
      try {
        await runCopy(URL.createObjectURL(new Blob([pair.js], { type: 'text/javascript' })));
        return;
      } catch {
        dropServerCopy();
      }
    }
    await runCopy(BUILT_IN_BUNDLE);
  })();
  state.canvasLoading = loading;
  loading.catch(() => {
    if (state.canvasLoading === loading) state.canvasLoading = null;
  });
  return loading;
}

// ---- showing a lot ----

// The lot page without its canvas: the sentence, and Close back to the list (the page's header
// with its Back is hidden while a lot is open).
function failedCard(root, message) {
  const card = document.createElement('div');
  card.className = 'card rf-canvas-missing rf-canvas-failed';
  card.innerHTML = kit.emptyStateHtml({ icon: 'flame', text: message });
  const close = document.createElement('button');
  close.type = 'button';
  close.className = 'btn btn-secondary';
  close.textContent = 'Close';
  close.addEventListener('click', () => RF_HOST.closeLot());
  card.appendChild(close);
  root.replaceChildren(card);
}

// Another lot opened on the screen since this one was asked for?
function isOpenLot(lot) {
  const open = rf().lotKey;
  return open === null || open === undefined || open === lot.key;
}

export async function rfShowCanvas(lot) {
  const call = (shownCalls += 1);
  const shown = rfCanvasLot(lot);
  const users = await usersMap();
  const person = await currentPerson();
  let root = document.getElementById(ROOT_ID);
  if (!root || call !== shownCalls || !isOpenLot(lot)) return;
  // What an earlier failed load left goes before the canvas is tried again.
  if (root.querySelector('.rf-canvas-failed')) root.replaceChildren();
  const list = document.getElementById(USERS_ID);
  if (list) list.textContent = JSON.stringify(users);
  root.setAttribute('data-flow-id', String(shown.code));
  root.setAttribute('data-flow-user', person);
  root.setAttribute('data-record', JSON.stringify({ name: shown.code, template: shown.template, lot: shown }));
  try {
    await rfLoadCanvas();
  } catch (failure) {
    const now = document.getElementById(ROOT_ID);
    if (now) failedCard(now, sentence(failure));
    return;
  }
  // A server copy that failed to start leaves a fresh root in place of the one it was given.
  root = document.getElementById(ROOT_ID) || root;
  if (call !== shownCalls || !isOpenLot(lot)) return;
  document.dispatchEvent(new CustomEvent('refinery:lot', { detail: { lot: shown } }));
  watchSize(root);
  requestAnimationFrame(rfFitCanvas);
}

// ---- sizing the canvas to its panel ----

// The page's zoom reaches the canvas differently in each engine, so the canvas is sized in its own
// pixels: measured at 100 px wide, then scaled to the panel.
export function rfFitCanvas() {
  const root = document.getElementById(ROOT_ID);
  const parent = root && root.parentElement;
  if (!parent || parent.offsetParent === null) return;
  root.style.flex = '';
  root.style.height = '';
  root.style.width = '100px';
  const measured = root.getBoundingClientRect().width;
  const scale = measured / 100 || 1;
  const room = parent.getBoundingClientRect();
  if (room.width < 50) return;
  root.style.width = `${room.width / scale}px`;
  const box = root.getBoundingClientRect();
  const overflow = box.bottom - room.bottom;
  if (overflow > 1) {
    root.style.flex = 'none';
    root.style.height = `${(box.height - overflow) / scale}px`;
  }
}

function watchSize(root) {
  const state = rf();
  if (state.fitWatcher || typeof ResizeObserver !== 'function' || !root.parentElement) return;
  state.fitWatcher = new ResizeObserver(() => rfFitCanvas());
  state.fitWatcher.observe(root.parentElement);
}

// ---- a canvas step as a refinery action ----

const STEP_PATHS = [
  { shape: ['runs'], kind: 'run' },
  { shape: ['runs', 'run', 'stages'], kind: 'stage' },
  { shape: ['runs', 'run', 'stages', 'stage', 'complete'], kind: 'complete' },
  { shape: ['runs', 'run', 'stages', 'stage', 'outputs'], kind: 'outputs' },
  { shape: ['runs', 'run', 'samples'], kind: 'sample' },
  { shape: ['runs', 'run', 'outputs', 'stage', 'reroute'], kind: 'reroute' },
];

function decodedSegment(text) {
  try {
    const value = decodeURIComponent(text);
    return value === '' || value === '.' || value === '..' ? null : value;
  } catch {
    return null;
  }
}

// The action kind, run and stage a step's path names; null for anything the console can't record.
export function stepOfPath(path) {
  if (typeof path !== 'string' || !path.startsWith('/')) return null;
  const parts = path.slice(1).split('/');
  for (const { shape, kind } of STEP_PATHS) {
    if (shape.length !== parts.length) continue;
    const step = { kind, run: null, stage: null };
    const fits = shape.every((word, index) => {
      if (word !== 'run' && word !== 'stage') return parts[index] === word;
      const value = decodedSegment(parts[index]);
      step[word] = value;
      return value !== null;
    });
    if (fits) return step;
  }
  return null;
}

function inputMaterial(lot) {
  const inputs = (lot && lot.inputs) || [];
  const left = inputs.find((input) => Number(input.remaining) > 0);
  const chosen = left || inputs[0];
  return chosen && chosen.material ? String(chosen.material) : '';
}

export async function rfAct(code, path, body = {}, method = 'POST') {
  if (path === '/complete' || String(path).includes('/witness/')) throw new Error(SIGNED_IN_DRAVENLEY);
  const step = method === 'POST' ? stepOfPath(path) : null;
  if (!step) throw new Error(CANT_RECORD);
  const { __weighed: weighed = [], ...payload } = body || {};
  if (step.kind === 'run' && (payload.input_id === undefined || payload.input_id === null || payload.input_id === '')) {
    delete payload.input_id;
    // A lot made on this console has no input ids yet: the server finds the input by its material,
    // the one the canvas named when it chose an input, else the first with something left.
    if (typeof payload.lot !== 'string' || payload.lot.trim() === '') payload.lot = inputMaterial(await findLot(code));
  }
  if (step.kind === 'stage' && Array.isArray(payload.sources) && payload.sources.some((id) => String(id).startsWith('ref:'))) {
    payload.sources = 'waiting';
  }
  const state = rf();
  state.saving = true;
  try {
    await command('save_refinery_action', {
      kind: step.kind, lot: code, run: step.run, stage: step.stage, payload, weighed: Array.isArray(weighed) ? weighed : [],
    });
  } finally {
    state.saving = false;
  }
  if (screen.rfReloadOps) await screen.rfReloadOps();
  const fresh = await findLot(code);
  if (!fresh) return null;
  // Another lot opened while the step was saved keeps its own waiting actions on its page.
  if (screen.renderRfLotHeader && isOpenLot(fresh)) screen.renderRfLotHeader(fresh);
  return rfCanvasLot(fresh);
}

// ---- weights, photos, labels ----

export async function rfLockWeight() {
  const lock = await lockWithOperator((pin) => command('lock_scale_weight', { pin, role: 'prep' }));
  if (!lock) throw new Error(NOT_LOCKED);
  if (!(Number(lock.weight) > 0)) throw new Error(PUT_ON_SCALE);
  // An indicator reports its tare with every lock; only a tare it holds (not 0) makes the weight a net.
  const tare = lock.indicator_tare;
  if (tare !== undefined && tare !== null && tare !== '' && Number(tare) !== 0) throw new Error(TARE_HELD);
  return lock;
}

export async function rfTakePhoto(field = {}) {
  if (!photoSource) return null;
  try {
    return (await photoSource((field && field.label) || 'Photo')) || null;
  } catch {
    return null;
  }
}

export async function rfPrintLabel(label) {
  const printer = await command('print_trace_label', { label });
  toast(`QR label ${label && label.code} printed on ${printer}.`, 'success');
}

// ---- the bench scale's readings ----

export function rfSendReading(reading) {
  let detail = null;
  if (reading && !reading.silent) {
    const weight = Number(reading.weight);
    detail = { weight: Number.isFinite(weight) ? weight : 0, stable: !!reading.stable, unit: 'kg' };
  }
  window.dispatchEvent(new CustomEvent('refinery-scale-reading', { detail }));
}

// ---- the host object ----

export const RF_HOST = {
  async lot(code) {
    if (screen.rfFetch) await screen.rfFetch();
    const found = await findLot(code);
    if (!found) throw new Error(LOT_GONE);
    if (found.key === rf().lotKey && screen.renderRfLotHeader) screen.renderRfLotHeader(found);
    return rfCanvasLot(found);
  },
  options,
  async back() {
    await showView('home');
  },
  async closeLot() {
    if (screen.closeRfLot) await screen.closeRfLot();
  },
  act: rfAct,
  requestSigning: (lot, card, label) => command('refinery_card_signing', { lot, card, label }),
  lockWeight: rfLockWeight,
  printLabel: rfPrintLabel,
  qrImage: (text) => command('qr_image', { text }),
};

// A new person signed in while a lot is open: the canvas is built afresh for them.
window.addEventListener('operator-session-changed', async (event) => {
  if (!event.detail || !event.detail.signedIn) return;
  const state = rf();
  const root = document.getElementById(ROOT_ID);
  if (!state.lotKey || !root || shell.currentView !== 'refinery') return;
  const lot = await findLot(state.lotKey);
  if (!lot) return;
  root.setAttribute('data-flow-user', await currentPerson());
  await rfShowCanvas(lot);
});

setPrepHooks({ canvas: rfSendReading });
